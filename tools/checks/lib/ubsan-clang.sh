# Sourced by the *-ubsan-clang.sh checks (with the check's own arguments): the build they share
# under clang's UndefinedBehaviorSanitizer, in build-ubsan-clang beside the main build folder,
# every check fatal. Configures that folder, exports UBSAN_OPTIONS, and defines
#   ubsan_build TARGET...  builds only those targets there ($QUENZ_CHECK_JOBS jobs, default 4)
# and sets $build, the folder whose out/ holds the programs.
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build="$main_build/../build-ubsan-clang"

flags="-fsanitize=undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUENZ_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=undefined" >/dev/null
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

ubsan_build() {
  cmake --build "$build" -j "${QUENZ_CHECK_JOBS:-4}" --target "$@"
}
