#!/usr/bin/env bash
# Runs the editor object's tests under AddressSanitizer and clang's UndefinedBehaviorSanitizer:
# editors made and destroyed on a fake controller and on the real plug-in, the process-wide fonts
# loaded, failed and released, the view, grip and geometry with hostile sizes, the interaction
# tests with a random stream of input for 16 s (the drags and the wheel turn pointer points and
# wheel deltas into steps, slices and counts, and the tests and the stream feed them NaN,
# infinities and 1e30: clang's UBSan checks the float-to-integer conversions that overflow), the
# spectrum analyser and the editor's motion and audio displays. Leak checking is off, as in the
# other checks of the plug-in (the test host's module and Dawn keep process-wide objects).
# Builds only these tests, in the sanitizer build folder that the checks of its kind share.
set -euo pipefail
tree=asan
targets=(editor_test editor_fonts_test editor_plugin_test interaction_test analyser_test
  motion_test)
source "$(dirname "$0")/lib/tree.sh"
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
# The brute-force search of view sizes is the same code on more floats; its run is for the main
# build.
"$build/out/editor_test" --gtest_brief=1 --gtest_filter='-*BruteForce*'
# One process per test, as ctest runs them: each starts without fonts.
for test in $("$build/out/editor_fonts_test" --gtest_list_tests | awk '/^ /{print suite $1} /^[^ ]/{suite=$1}'); do
  "$build/out/editor_fonts_test" --gtest_brief=1 --gtest_filter="$test"
done
"$build/out/editor_plugin_test" --gtest_brief=1
QUENZ_STREAM_SECONDS=16 "$build/out/interaction_test" --gtest_brief=1
"$build/out/analyser_test" --gtest_brief=1
"$build/out/motion_test" --gtest_brief=1
echo "editor asan: clean"
