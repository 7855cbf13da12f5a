#!/usr/bin/env bash
# Runs the presets folder tests under AddressSanitizer and UndefinedBehaviorSanitizer: file
# reading with its size bounds, name cutting at UTF-8 boundaries, the trash and the operations
# with their forked writers. Builds only that test, in the sanitizer build folder that the checks of its kind share, beside the main build.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-asan"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENZ_SANITIZE=address \
  -DQUENZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target presets_folder_test
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$build/out/presets_folder_test" --gtest_brief=1
echo "presets asan: clean"
