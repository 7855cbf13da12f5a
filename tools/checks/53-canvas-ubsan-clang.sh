#!/usr/bin/env bash
# Runs the canvas tests under clang's UndefinedBehaviorSanitizer, whose checks include
# float-to-integer conversions that overflow: the shape builders turn caller-given sizes into
# page, block and cell numbers, and the tests feed them NaN, infinities and 1e30. Builds only
# that target, in the folder the checks of its kind share.
set -euo pipefail
tree=asan
targets=(canvas_test)
source "$(dirname "$0")/lib/tree.sh"
# The build has AddressSanitizer too; this check looks for undefined behaviour, not leaks.
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
"$build/out/canvas_test" --gtest_brief=1
echo "canvas ubsan (clang): clean"
