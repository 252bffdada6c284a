#!/usr/bin/env bash
# CI: the unit tests of ionmbe-psi4 (engine stubbed) and of ionmbe-submit
# (Slurm stubbed), the kf-water workflow end to end with ionmbe and the real
# Psi4, and ionmbe-submit against a real single-node Slurm that the test
# starts and stops itself.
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
/usr/bin/python3 -m unittest -v test_runner test_submit
export IONMBE="$PWD/../../$build/ionmbe"
IONMBE_E2E_REQUIRED=1 /usr/bin/python3 -m unittest -v test_end_to_end
IONMBE_SLURM_REQUIRED=1 /usr/bin/python3 -m unittest -v test_slurm
