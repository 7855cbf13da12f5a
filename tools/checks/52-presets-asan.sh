#!/usr/bin/env bash
# Runs the presets folder tests under AddressSanitizer and UndefinedBehaviorSanitizer: file
# reading with its size bounds, name cutting at UTF-8 boundaries, the trash and the operations
# with their forked writers. Builds only that test, in the sanitizer build folder that the checks of its kind share, beside the main build.
set -euo pipefail
tree=asan
targets=(presets_folder_test)
source "$(dirname "$0")/lib/tree.sh"
"$build/out/presets_folder_test" --gtest_brief=1
echo "presets asan: clean"
