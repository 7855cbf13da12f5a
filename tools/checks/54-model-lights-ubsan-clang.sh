#!/usr/bin/env bash
# Runs the model renderer's CPU light tests under clang's UndefinedBehaviorSanitizer, whose checks
# include float-to-integer conversions that overflow: the light clusters turn projected positions,
# depths and radii into column, row and slice numbers, and the tests feed them NaN, infinities
# and 1e30. Builds only that target, in the folder the checks of its kind share.
set -euo pipefail
tree=asan
targets=(model_lights_test)
source "$(dirname "$0")/lib/tree.sh"
# The build has AddressSanitizer too; this check looks for undefined behaviour, not leaks.
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
"$build/out/model_lights_test" --gtest_brief=1
echo "model lights ubsan (clang): clean"
