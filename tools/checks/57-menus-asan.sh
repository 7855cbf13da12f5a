#!/usr/bin/env bash
# Runs the menu painters' tests under AddressSanitizer and UndefinedBehaviorSanitizer: `shortened`
# over stray continuation bytes and a 64 KiB text, preset menus whose user list shrank under them,
# dial menus scrolled past their rows, the overlay's lists and the ask panel's texts. Builds only
# that test, in the sanitizer build folder that the checks of its kind share, beside the main build.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-asan"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENZ_SANITIZE=address \
  -DQUENZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${QUENZ_CHECK_JOBS:-4}" --target menus_test
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$build/out/menus_test" --gtest_brief=1
echo "menus asan: clean"
