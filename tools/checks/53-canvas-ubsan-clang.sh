#!/usr/bin/env bash
# Runs the canvas tests under clang's UndefinedBehaviorSanitizer, whose checks include
# float-to-integer conversions that overflow: the shape builders turn caller-given sizes into
# page, block and cell numbers, and the tests feed them NaN, infinities and 1e30. Builds only
# that target, in the folder the checks of its kind share.
set -euo pipefail
source "$(dirname "$0")/lib/ubsan-clang.sh"
ubsan_build canvas_test
"$build/out/canvas_test" --gtest_brief=1
echo "canvas ubsan (clang): clean"
