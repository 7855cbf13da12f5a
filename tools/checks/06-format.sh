#!/usr/bin/env bash
# The shipped C++ sources are laid out as the pinned clang-format (Debian's clang-format-14) lays
# them out with .clang-format: `tools/format --check`, which names every source that differs. A few
# seconds; reads the sources only, the build folder is not used.
#   tools/checks/06-format.sh build
#
# `enforced=false` below would list the differences and pass (for a tree not yet formatted).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
enforced=true

status=0
"$here/tools/format" --check || status=$?
if [ "$status" = 1 ] && [ "$enforced" = false ]; then
  echo "format: not enforced yet (tools/checks/06-format.sh)"
  exit 0
fi
exit "$status"
