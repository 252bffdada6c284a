#!/usr/bin/env bash
# ionmbe-report's benchmark at a small size (60 residues), so that it keeps
# working; its figures are printed, never judged. The full size: bench/report
set -euo pipefail
cd "$(dirname "$0")/../.."
ionmbe=build-ci-gcc/ionmbe
[ -x "$ionmbe" ] || ionmbe=build/ionmbe
bench/report --residues 60 --radius 8.5 --repeat 1 --ionmbe "$ionmbe"
