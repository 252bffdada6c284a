#!/usr/bin/env bash
# CI: the Python code is formatted by black and clean for flake8, with the
# settings of pyproject.toml and setup.cfg: the tools' package
# (python/ionmbe_tools) and their commands (python/ionmbe-*),
# the tests and their support, the benchmarks' drivers and the examples.
# With --fix it formats them instead of checking.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ensure-packages.sh
ensure_packages black flake8

commands=(python/ionmbe-prepare python/ionmbe-psi4 python/ionmbe-submit python/ionmbe-report python/ionmbe-jobs)
mapfile -t files < <({ git ls-files 'python/ionmbe_tools/*.py' 'tests/*.py' 'bench/*.py' 'examples/*.py'
    printf '%s\n' "${commands[@]}"; } | sort -u)
if [ "${1:-}" = --fix ]; then
    black --quiet "${files[@]}"
else
    black --check "${files[@]}"
fi
flake8 "${files[@]}"
echo "python lint: ${#files[@]} files clean"
