#!/usr/bin/env bash
# Dependencies point down: a library includes only headers of its own layer and the layers below.
#   engine/        the effect engine: engine/ only
#   plugin/sound/  the sound state: engine/ and itself
#   tarn/          Tarn: tarn/ only
#   everything but the CLAP shell (plugin/, plugin/clap/) and the tests, benchmarks and tools
#   that drive it: nothing of the shell's own headers (plugin/*.h outside plugin/sound/)
# A violation is how a library cycle starts (a lower library defining a higher one's members), so
# it fails here before any link does. Reads the sources only; the build folder is not used.
#   tools/checks/05-layers.sh build
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"

status=0
# includes FOLDER: every `#include "dir/..."` of the folder's sources as "file: header".
includes() {
  grep -rnoE '^#include "[a-z0-9_]+/[^"]+"' "$1" --include=*.h --include=*.cpp |
    sed -E 's/:[0-9]+:#include "([^"]+)"/: \1/'
}
# only FOLDER PATTERN: each header the folder includes must match the extended regex.
only() {
  local bad
  bad=$(includes "$1" | grep -vE ": ($2)" || true)
  if [ -n "$bad" ]; then
    echo "$1 includes from a layer above it:" >&2
    echo "$bad" >&2
    status=1
  fi
}

only engine 'engine/'
only plugin/sound 'engine/|plugin/sound/'
only tarn 'tarn/'

shell=$(git ls-files '*.h' '*.cpp' | grep -vE '^(plugin/[^/]+$|plugin/clap/|tests/|bench/|tools/)' |
  xargs -r grep -nE '^#include "plugin/[^/"]+"' || true)
if [ -n "$shell" ]; then
  echo "the CLAP shell's headers are included below it:" >&2
  echo "$shell" >&2
  status=1
fi

[ "$status" = 0 ] && echo "layers: dependencies point down"
exit "$status"
