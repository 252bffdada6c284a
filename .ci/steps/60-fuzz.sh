#!/usr/bin/env bash
# CI: every libFuzzer target for about 30 s (in parallel), from its seed
# corpus; any finding fails the build. A longer session: fuzz/run -p 300
set -euo pipefail
cd "$(dirname "$0")/../.."
IONMBE_FUZZ_BUILD=build-ci-fuzz fuzz/run -p 30
