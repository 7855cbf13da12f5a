#!/usr/bin/env bash
# Runs the controls tests under AddressSanitizer and UndefinedBehaviorSanitizer, the seeded
# random run among them for 20 s: controls appear, vanish, are freed and re-made while pointer,
# key, text, gamepad and accessibility events arrive and handlers rebuild the list, so a pointer
# kept into a freed control or a stale item shows here. QUENZ_CONTROLS_SEED picks another seed.
# Builds only that test, in the sanitizer build folder that the checks of its kind share, beside the main build.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-asan"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENZ_SANITIZE=address \
  -DQUENZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target controls_test
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QUENZ_CONTROLS_RANDOM_SECONDS=${QUENZ_CONTROLS_RANDOM_SECONDS:-20}
export QUENZ_CONTROLS_SEED=${QUENZ_CONTROLS_SEED:-1}
"$build/out/controls_test" --gtest_brief=1
echo "controls asan (seed $QUENZ_CONTROLS_SEED): clean"
