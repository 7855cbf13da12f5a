#!/usr/bin/env bash
# Dependencies point down: each folder includes only headers of its own layer and the layers below.
#
#   plugin/            the CLAP shell: everything below
#   assistant/         the assistant and window link: the platform layer, the sound state, Tarn
#   platform/linux/    the Linux layer: the editor (it hosts its window), the camera, the sound state
#   editor/  camera/   the editor; the mouth camera: the sound state, the engine, Tarn (the editor)
#   sound/  tarn/ui/   the sound state: the engine; Tarn's UI toolkit: Tarn
#   engine/  tarn/     the effect engine; Tarn's foundation and renderer: nothing of ours
#   platform/*.h       plain constants and interfaces every layer may use (the system's name, the
#                      camera's frame source, the HTTPS POST's request): nothing of ours
#   assets/            the embedded models and fonts: nothing of ours
#
# Inside the editor, only editor/scene/ reaches Tarn's renderer and WebGPU (tarn/*.h outside
# tarn/ui/), and nothing outside editor/scene/ includes it. The CLAP shell's own headers
# (plugin/*.h) are included by nothing but the shell and the tests, benchmarks and tools that
# drive it. A violation is how a library cycle starts (a lower library defining a higher one's
# members), so it fails here before any link does. Reads the sources only; the build folder is
# not used.
#   tools/checks/05-layers.sh build
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"

status=0
# includes FILES...: every `#include "dir/..."` of the files as "file: header".
includes() {
  grep -noE '^#include "[a-z0-9_]+/[^"]+"' "$@" /dev/null |
    sed -E 's/:[0-9]+:#include "([^"]+)"/: \1/'
}
# sources FOLDER [EXCLUDED]: the folder's tracked sources, without those under EXCLUDED (a regex).
sources() {
  git ls-files "$1" | grep -E '\.(h|cpp)$' | { [ -n "${2:-}" ] && grep -vE "$2" || cat; }
}
# only FOLDER PATTERN [EXCLUDED]: each header the folder includes must match the extended regex.
only() {
  local files bad
  files=$(sources "$1" "${3:-}")
  [ -z "$files" ] && return
  # shellcheck disable=SC2086
  bad=$(includes $files | grep -vE ": ($2)" || true)
  if [ -n "$bad" ]; then
    echo "$1 includes from a layer above it:" >&2
    echo "$bad" >&2
    status=1
  fi
}

base='platform/[a-z0-9_]+\.h'
only engine 'engine/'
only tarn 'tarn/' '^tarn/ui/'
only tarn/ui 'tarn/'
only assets 'assets/'
only platform "$base" '^platform/linux/'
only sound "engine/|sound/"
only camera "engine/|sound/|$base|camera/"
only editor "engine/|sound/|tarn/|assets/|$base|editor/"
only platform/linux "engine/|sound/|tarn/|assets/|$base|editor/|camera/|platform/linux/"
only assistant "engine/|sound/|tarn/|$base|platform/linux/|assistant/"

# The editor's GPU side stays in editor/scene/.
only editor "engine/|sound/|tarn/ui/|assets/|$base|editor/(theme|paint|interaction|motion)/|editor/[a-z0-9_]+\.h" \
  '^editor/scene/'

shell=$(git ls-files '*.h' '*.cpp' | grep -vE '^(plugin/|tests/|bench/|tools/)' |
  xargs -r grep -nE '^#include "plugin/' || true)
if [ -n "$shell" ]; then
  echo "the CLAP shell's headers are included below it:" >&2
  echo "$shell" >&2
  status=1
fi

[ "$status" = 0 ] && echo "layers: dependencies point down"
exit "$status"
