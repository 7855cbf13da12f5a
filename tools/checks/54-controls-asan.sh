#!/usr/bin/env bash
# Runs the controls tests under AddressSanitizer and UndefinedBehaviorSanitizer, the seeded
# random run among them for 20 s: controls appear, vanish, are freed and re-made while pointer,
# key, text, gamepad and accessibility events arrive and handlers rebuild the list, so a pointer
# kept into a freed control or a stale item shows here. QUENZ_CONTROLS_SEED picks another seed.
# Builds only that test, in the sanitizer build folder that the checks of its kind share, beside the main build.
set -euo pipefail
tree=asan
targets=(controls_test)
source "$(dirname "$0")/lib/tree.sh"
export QUENZ_CONTROLS_RANDOM_SECONDS=${QUENZ_CONTROLS_RANDOM_SECONDS:-20}
export QUENZ_CONTROLS_SEED=${QUENZ_CONTROLS_SEED:-1}
"$build/out/controls_test" --gtest_brief=1
echo "controls asan (seed $QUENZ_CONTROLS_SEED): clean"
