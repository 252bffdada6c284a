#!/usr/bin/env bash
# CI: ionmbe-prepare's benchmark once (200 residues cut from a box of 5000
# waters), so that it keeps working. Its figures are printed, never judged.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ensure-packages.sh
ensure_packages cmake g++ make libssl-dev nlohmann-json3-dev python3-parmed python3-mdanalysis python3-scipy python3-simtk
build=build-ci-gcc
if [ ! -x "$build/ionmbe" ]; then
    build=build-ci-prepare
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DIONMBE_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target ionmbe >/dev/null
fi
bench/prepare --repeat 1 --ionmbe "$build/ionmbe"
