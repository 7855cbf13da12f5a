# Sourced by each check that runs programs of a shared build, with the check's own arguments,
# after the check has named what it needs:
#   tree=asan                          the kind of build (lib/trees.sh lists them)
#   targets=(engine_test quenz_clap)   every CMake target it runs or loads
#   source "$(dirname "$0")/lib/tree.sh"
# Configures the kind's folder beside the main build folder and builds those targets there, and
# sets $build to the folder (the programs are in $build/out). For the asan kind it also exports
# UBSAN_OPTIONS, every report fatal with its stack.
# Under tools/test the check is first asked for its needs (QUENZ_CHECK_PLAN=1: prints the kind
# and targets, and the check ends there); tools/test then builds the targets of all checks of a
# kind at once and runs the check with QUENZ_TREE_READY=1, which skips configuring and building.
# Run alone, a check configures and builds what it needs itself.
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/trees.sh"
: "${tree:?a check sets tree= before it sources lib/tree.sh}"
if [ "${#targets[@]}" = 0 ]; then
  echo "a check sets targets=(...) before it sources lib/tree.sh" >&2
  exit 2
fi

if [ -n "${QUENZ_CHECK_PLAN:-}" ]; then
  echo "$tree ${targets[*]}"
  exit 0
fi
if [ -z "${QUENZ_TREE_READY:-}" ]; then
  tree_configure "$main_build" "$tree"
  tree_build "$main_build" "$tree" "${targets[@]}"
fi
build=$(cd "$(tree_folder "$main_build" "$tree")" && pwd)
if [ "$tree" = asan ]; then
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fi
