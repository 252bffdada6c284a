#!/usr/bin/env bash
# CI: ionmbe-submit against a real single-node Slurm that the test starts
# and stops itself, on the kf-water example with ionmbe and Psi4.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ensure-packages.sh
ensure_packages cmake g++ make psi4 slurm-wlm munge

build=build-ci-gcc
if [ ! -x "$build/ionmbe" ]; then
    build=build-ci-runner
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DIONMBE_TESTS=OFF
    cmake --build "$build" -j "$(nproc)"
fi

cd tests/runner
IONMBE="$PWD/../../$build/ionmbe" IONMBE_SLURM_REQUIRED=1 /usr/bin/python3 -m unittest -v test_slurm
