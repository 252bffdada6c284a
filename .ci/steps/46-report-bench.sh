#!/usr/bin/env bash
# ionmbe-report's benchmark at a small size (60 residues), so that it keeps
# working; its figures are printed, never judged. The full size: bench/report
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ensure-packages.sh
ensure_packages cmake g++ make libssl-dev nlohmann-json3-dev python3-parmed python3-matplotlib
build=build-ci-gcc
if [ ! -x "$build/ionmbe" ]; then
    build=build-ci-report
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DIONMBE_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target ionmbe >/dev/null
fi
bench/report --residues 60 --radius 8.5 --repeat 1 --ionmbe "$build/ionmbe"
