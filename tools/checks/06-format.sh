#!/usr/bin/env bash
# The shipped C++ sources are laid out as the pinned clang-format (Debian's clang-format-14) lays
# them out with .clang-format: `tools/format --check`, which names every source that differs. A few
# seconds; reads the sources only, the build folder is not used.
#   tools/checks/06-format.sh build
#
# Until the tree has been formatted once (`tools/format`, in a commit of its own), the differences
# are listed and the check passes; `enforced=true` below turns it on.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
enforced=false

status=0
"$here/tools/format" --check || status=$?
if [ "$status" = 1 ] && [ "$enforced" = false ]; then
  echo "format: not enforced yet (tools/checks/06-format.sh)"
  exit 0
fi
exit "$status"
