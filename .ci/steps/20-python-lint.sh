#!/usr/bin/env bash
# CI: the Python code (tools, tests, examples, benchmarks) is formatted by
# black and clean for flake8, with the settings of pyproject.toml and
# setup.cfg. With --fix it formats them instead of checking.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ensure-packages.sh
ensure_packages black flake8

# The tools and the benchmarks' drivers are Python scripts without the .py suffix.
mapfile -t files < <({ git ls-files '*.py'; git ls-files tools bench | while read -r f; do
    head -n 1 "$f" | grep -q '^#!.*python' && echo "$f"; done; } | sort -u)
if [ "${1:-}" = --fix ]; then
    black --quiet "${files[@]}"
else
    black --check "${files[@]}"
fi
flake8 "${files[@]}"
echo "python lint: ${#files[@]} files clean"
