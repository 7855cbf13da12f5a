#!/usr/bin/env bash
# Builds the VST 3 SDK's validator from third_party/vst3sdk (in a folder of its own: the SDK's
# CMake sets directory-wide compile options) and runs it on the quenz.vst3 bundle of the main
# build, the normal test set and the extensive one. Passes only when the validator exits 0,
# reports every test passed and its "Scan Programs" lists the 34 factory presets.
set -euo pipefail
tree=main
targets=(quenz_vst3)
source "$(dirname "$0")/lib/tree.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
sdk_build="$main_build/../build-vst3sdk"

# Quiet unless it fails.
quiet() { local out; out=$("$@" 2>&1) || { echo "$out"; return 1; }; }

quiet cmake -S "$root/third_party/vst3sdk" -B "$sdk_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
  -DSMTG_RUN_VST_VALIDATOR=OFF
quiet cmake --build "$sdk_build" -j "$(nproc)" --target validator
validator="$sdk_build/bin/Release/validator"

bundle="$main_build/out/quenz.vst3"

# The plug-in reads settings and user presets at start-up; keep the run out of the real home.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config"
export QUENZ_SETTINGS_DIR="$scratch/settings" QUENZ_PRESETS_DIR="$scratch/presets"

status=0
for mode in "" -e; do
  log="$scratch/validator${mode}.log"
  rc=0
  "$validator" $mode "$bundle" >"$log" 2>&1 || rc=$?
  result=$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n 1 || true)
  echo "validator ${mode:-(normal)}: exit $rc, ${result:-no result line}"
  if [ "$rc" -ne 0 ] || ! grep -qE ', 0 tests failed$' <<<"$result"; then
    cat "$log"
    status=1
  fi
  # One program list of the factory presets, every program named.
  lists=$(grep -cE 'Programlist [0-9]+ \(id=[0-9]+\): +"Factory Presets" \(34 programs\)' "$log" || true)
  programs=$(grep -cE 'Programlist 000->Program [0-9]+: "[^"]+"' "$log" || true)
  echo "validator ${mode:-(normal)}: scan programs: $lists list(s), $programs program(s)"
  if [ "$lists" -lt 1 ] || [ "$programs" -ne $((34 * lists)) ]; then
    grep -E 'Programlist|programs' "$log" || true
    status=1
  fi
done
exit $status
