# The builds the checks share, one folder per kind beside the main build folder, so that what
# several checks of a kind run compiles once. Sourced by tools/test and lib/tree.sh; it only
# defines functions.
#   asan         g++, AddressSanitizer and UndefinedBehaviorSanitizer, -O1         build-asan
#   tsan         g++, ThreadSanitizer, -O1                                         build-tsan
#   ubsan-clang  clang, UndefinedBehaviorSanitizer with every check fatal, -O2     build-ubsan-clang
#   fuzz         clang, the libFuzzer targets (QUENZ_FUZZ) under ASan and UBSan    build-fuzz
#   main         the main build itself, which tools/test configures and builds whole
# None builds the benchmarks. Their debug information is line tables (-g1): enough for the
# sanitizers' reports to name files and lines, and much cheaper to make than -g.

trees_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

# tree_folder MAIN_BUILD KIND: the kind's folder.
tree_folder() {
  case "$2" in
    main) echo "$1" ;;
    asan | tsan | ubsan-clang | fuzz) echo "$1/../build-$2" ;;
    *) echo "no build kind '$2' (asan, tsan, ubsan-clang, fuzz, main)" >&2; return 1 ;;
  esac
}

# tree_configure MAIN_BUILD KIND: configures the kind's folder; quiet unless CMake fails.
tree_configure() {
  local folder out
  folder=$(tree_folder "$1" "$2") || return 1
  local options=(-S "$trees_root" -B "$folder" -G Ninja -DQUENZ_BUILD_BENCH=OFF
    -DQUENZ_SANITIZE_DEBUG=-g1)
  case "$2" in
    main) return 0 ;;
    asan) options+=(-DCMAKE_BUILD_TYPE=Release -DQUENZ_SANITIZE=address) ;;
    tsan) options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZ_SANITIZE=thread) ;;
    ubsan-clang)
      local flags="-fsanitize=undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1"
      options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_CXX_FLAGS=$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=undefined) ;;
    fuzz)
      options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZ_SANITIZE=address -DQUENZ_FUZZ=ON
        "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fno-sanitize-recover=all") ;;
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
