#!/usr/bin/env bash
# CI: the C++ code (src, tests, bench, fuzz) is formatted by clang-format with
# the settings of .clang-format. With --fix it formats it instead of checking.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ensure-packages.sh
ensure_packages clang-format

mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if [ "${1:-}" = --fix ]; then
    clang-format -i "${files[@]}"
else
    clang-format --dry-run --Werror "${files[@]}"
fi
echo "C++ format: ${#files[@]} files clean"
