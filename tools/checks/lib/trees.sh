# The builds the checks share, one folder per kind beside the main build folder, so that what
# several checks of a kind run compiles once. Sourced by tools/test and lib/tree.sh; it only
# defines functions.
#   asan         clang, AddressSanitizer and UndefinedBehaviorSanitizer with every   build-asan
#                report fatal (clang's UBSan includes float-to-integer conversions
#                that overflow, which GCC's lacks), -O1, with the libFuzzer targets
#                (QUENZ_FUZZ): the fuzzers and every ASan and UBSan check
#   tsan         g++, ThreadSanitizer, -O1                                           build-tsan
#   main         the main build itself, which tools/test configures and builds whole
# None builds the benchmarks, nor lists a test program's cases after linking it (no CTest runs
# there). Their debug information is line tables (-g1): enough for the sanitizers' reports to
# name files and lines, and much cheaper to make than -g.

trees_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

# tree_folder MAIN_BUILD KIND: the kind's folder.
tree_folder() {
  case "$2" in
    main) echo "$1" ;;
    asan | tsan) echo "$1/../build-$2" ;;
    *) echo "no build kind '$2' (asan, tsan, main)" >&2; return 1 ;;
  esac
}

# tree_configure MAIN_BUILD KIND: configures the kind's folder; quiet unless CMake fails.
tree_configure() {
  local folder out
  folder=$(tree_folder "$1" "$2") || return 1
  local options=(-S "$trees_root" -B "$folder" -G Ninja -DQUENZ_BUILD_BENCH=OFF
    -DQUENZ_SANITIZE_DEBUG=-g1 -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)
  case "$2" in
    main) return 0 ;;
    asan)
      options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZ_SANITIZE=address -DQUENZ_FUZZ=ON
        "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fno-sanitize-recover=all") ;;
    tsan) options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZ_SANITIZE=thread) ;;
  esac
  out=$(cmake "${options[@]}" 2>&1) || { echo "$out" >&2; return 1; }
}

# tree_build MAIN_BUILD KIND TARGET...: builds those targets in the kind's folder, with
# $QUENZ_CHECK_JOBS jobs (default: every core).
tree_build() {
  local folder
  folder=$(tree_folder "$1" "$2") || return 1
  cmake --build "$folder" -j "${QUENZ_CHECK_JOBS:-$(nproc)}" --target "${@:3}"
}
