#!/usr/bin/env bash
# Runs the editor's interaction tests under clang's UndefinedBehaviorSanitizer, whose checks
# include float-to-integer conversions that overflow: the drags and the wheel turn pointer points
# and wheel deltas into steps, slices and counts, and the tests and the seeded random stream of
# input (8 s here) feed them NaN, infinities and 1e30. Builds only that target, in the folder the
# checks of its kind share.
set -euo pipefail
tree=ubsan-clang
targets=(interaction_test)
source "$(dirname "$0")/lib/tree.sh"
QUENZ_STREAM_SECONDS=8 "$build/out/interaction_test" --gtest_brief=1
echo "interaction ubsan (clang): clean"
