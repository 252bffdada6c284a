#!/usr/bin/env bash
# The benchmark at its smallest size, so that it keeps working. Its figures
# are printed, never judged.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
IONMBE_BENCH_BUILD=build-ci-bench bench/run --smallest --dir "$root"
