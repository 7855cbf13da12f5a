#!/usr/bin/env bash
# Runs the menu painters' tests under AddressSanitizer and UndefinedBehaviorSanitizer: `shortened`
# over stray continuation bytes and a 64 KiB text, preset menus whose user list shrank under them,
# dial menus scrolled past their rows, the overlay's lists and the ask panel's texts. Builds only
# that test, in the sanitizer build folder that the checks of its kind share, beside the main build.
set -euo pipefail
tree=asan
targets=(menus_test)
source "$(dirname "$0")/lib/tree.sh"
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
"$build/out/menus_test" --gtest_brief=1
echo "menus asan: clean"
