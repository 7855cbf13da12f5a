#!/usr/bin/env bash
# A longer soak of the engine than the test suite's: 200 s of audio at each of 44.1, 48 and
# 96 kHz with random sounds and automation bursts (about 40 s of CPU). Uses the main build's
# program.
set -euo pipefail
tree=main
targets=(engine_soak_test)
source "$(dirname "$0")/lib/tree.sh"
QUENZ_SOAK_SECONDS=200 timeout 300 "$build/out/engine_soak_test" --gtest_brief=1
echo "engine soak: clean"
