#!/usr/bin/env bash
# Installs the main build three ways, as a user would, and checks what lands:
#   1. the README's install commands (the block after its tools/checks/15-install.sh comment), run
#      twice in a new, empty home, with `build` naming the main build folder;
#   2. the targets install-clap and install-vst3, built with HOME naming another new home: the
#      files must land there, whoever configured the build;
#   3. `cmake --install` into a new prefix.
# Every home and the prefix must then hold a CLAP module with Dawn's library beside it and a VST3
# bundle with its own copy, and the prefix bin/quenz-mcp. Every installed program and module must
# have no run path but $ORIGIN, name no folder of the build, and find each library it needs beside
# itself or on the system: a quenz.clap copied alone finds no Dawn, and quenz-mcp needs none of the
# plug-in's libraries and starts (--help) with an empty environment. Finally the installed
# quenz.clap plays a bar through quenz-render. Takes a few seconds; builds nothing under tools/test.
set -euo pipefail
tree=main
targets=(quenz_clap quenz_vst3 quenz-mcp quenz-render)
source "$(dirname "$0")/lib/tree.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$main_build" && pwd -P)

work=$(mktemp -d "${TMPDIR:-/tmp}/quenz-install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "install: $*" >&2
  status=1
}
# quiet COMMAND...: runs it, printing its output only when it fails.
quiet() { local out; out=$("$@" 2>&1) || { echo "$out" >&2; return 1; }; }

# has_plugins HOME_OR_FOLDERS CLAP_FOLDER VST3_FOLDER: both formats, complete, where they belong.
has_plugins() {
  local clap=$1 vst3=$2
  for file in "$clap/quenz.clap" "$clap/libwebgpu_wrapper.so" \
    "$vst3/quenz.vst3/Contents/x86_64-linux/quenz.so" \
    "$vst3/quenz.vst3/Contents/x86_64-linux/libwebgpu_wrapper.so"; do
    [ -f "$file" ] || fail "${file#"$work"/} is missing"
  done
  [ ! -e "$vst3/quenz.vst3/quenz.vst3" ] || fail "${vst3#"$work"/}/quenz.vst3 holds a second bundle"
  [ ! -e "$vst3/Contents" ] || fail "${vst3#"$work"/} itself became the bundle"
}

# 1. The README's commands, in a home that has neither ~/.clap nor ~/.vst3, then again over them.
readme_commands=$(awk '/<!-- tools\/checks\/15-install.sh /{marked=1; next}
  marked && /^```/{if (inside) exit; inside=1; next}
  inside {print}' "$root/README.md")
[ -n "$readme_commands" ] || fail "the README's install block was not found"
mkdir -p "$work/readme/home" "$work/readme/checkout"
ln -s "$build" "$work/readme/checkout/build"
for run in first again; do
  if ! (cd "$work/readme/checkout" && HOME="$work/readme/home" bash -euo pipefail \
    -c "$readme_commands") >"$work/readme.log" 2>&1; then
    fail "the README's install commands failed ($run run):"
    cat "$work/readme.log" >&2
  fi
done
has_plugins "$work/readme/home/.clap" "$work/readme/home/.vst3"

# 2. The install targets for another user than the one who configured the build.
mkdir -p "$work/targets/home"
HOME="$work/targets/home" quiet cmake --build "$build" --target install-clap install-vst3 ||
  fail "the install targets failed"
has_plugins "$work/targets/home/.clap" "$work/targets/home/.vst3"

# 3. cmake --install into a prefix.
prefix="$work/prefix"
quiet cmake --install "$build" --prefix "$prefix" || fail "cmake --install failed"
has_plugins "$prefix/lib/clap" "$prefix/lib/vst3"
[ -x "$prefix/bin/quenz-mcp" ] || fail "bin/quenz-mcp is not installed"

# Run paths and libraries of everything installed.
mapfile -t elves < <(find "$work/readme/home" "$work/targets/home" "$prefix" -type f \
  -exec sh -c 'head -c 4 "$1" | grep -q "ELF" && echo "$1"' sh {} \;)
[ "${#elves[@]}" -ge 13 ] || fail "only ${#elves[@]} programs and modules were installed"
for elf in "${elves[@]}"; do
  name=${elf#"$work"/}
  paths=$(readelf -d "$elf" | sed -nE 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]/\2/p')
  case "$paths" in
    "" | '$ORIGIN') ;;
    *) fail "$name: run path $paths" ;;
  esac
  if grep -qF "$build" "$elf"; then fail "$name names the build folder $build"; fi
  [ "$(basename "$elf")" = libwebgpu_wrapper.so ] && continue
  resolved=$(env -u LD_LIBRARY_PATH ldd "$elf" 2>&1) || true
  if grep -q 'not found' <<<"$resolved"; then fail "$name: $(grep 'not found' <<<"$resolved")"; fi
  if grep -qF "$build" <<<"$resolved"; then fail "$name: loads from the build folder"; fi
done

# The built quenz.clap copied without Dawn's library finds none.
mkdir "$work/alone"
cp "$build/out/quenz.clap" "$work/alone/"
alone=$(env -u LD_LIBRARY_PATH ldd "$work/alone/quenz.clap" 2>&1 || true)
grep -q 'libwebgpu_wrapper.so => not found' <<<"$alone" ||
  fail "a quenz.clap copied alone still finds Dawn's library: $(grep webgpu <<<"$alone")"

# quenz-mcp: the C and C++ runtimes, and nothing of the plug-in's.
mcp="$prefix/bin/quenz-mcp"
needed=""
if [ -x "$mcp" ]; then
  needed=$(readelf -d "$mcp" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | tr '\n' ' ')
  for library in webgpu harfbuzz curl v4l X11 Xi Xss xkbcommon systemd secret dlib glib; do
    if grep -qi "$library" <<<"$needed"; then fail "bin/quenz-mcp links $library: $needed"; fi
  done
  help_status=0
  usage=$(env -i "$mcp" --help </dev/null 2>&1) || help_status=$?
  if [ "$help_status" != 0 ] || ! grep -q '^usage: quenz-mcp' <<<"$usage"; then
    fail "bin/quenz-mcp --help: exit $help_status: $usage"
  fi
fi

# The installed module plays: one bar through it, from the prefix.
export HOME="$work/render-home" QUENZ_SETTINGS_DIR="$work/settings"
export QUENZ_PRESETS_DIR="$work/presets"
if ! quiet "$build/out/quenz-render" --plugin "$prefix/lib/clap/quenz.clap" --bars 1 \
  --out "$work/bar.wav"; then
  fail "the installed quenz.clap does not play"
fi

[ "$status" = 0 ] && echo "install: the README's commands, the install targets for another home" \
  "and cmake --install give complete plug-ins with \$ORIGIN run paths; quenz-mcp needs only" \
  "the runtimes: $needed"
exit "$status"
