#!/usr/bin/env bash
# CI: the accuracy benchmark in its short form (the kf-water example, the
# default distances under both triple rules and the default four bodies,
# with Psi4), so that it keeps working. Its figures are printed, never
# judged. The full form: bench/accuracy
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ensure-packages.sh
ensure_packages cmake g++ make libssl-dev nlohmann-json3-dev python3-parmed python3-simtk psi4
build=build-ci-gcc
if [ ! -x "$build/ionmbe" ]; then
    build=build-ci-accuracy
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DIONMBE_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target ionmbe >/dev/null
fi
bench/accuracy --smoke -j "$(nproc)" --ionmbe "$build/ionmbe"
