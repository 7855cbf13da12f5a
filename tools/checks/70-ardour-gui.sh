#!/usr/bin/env bash
# Ardour 7.3's GUI hosting the VST3 on a private Xvfb with openbox, checked by pixels:
#   (a) the editor shows on the first open;
#   (b) while it is open and the transport rolls, Ardour's own window keeps repainting (its
#       clocks and playhead change between two pictures);
#   (c) closing the editor's window (Ardour hides it) stops its drawing: Ardour's CPU falls back
#       to what it was before the editor opened, and opening it again shows the editor at once;
#   (e) the first open, in a fresh HOME with empty shader caches (ours and Mesa's), never holds
#       Ardour: its toolbar, whose clock moves while the transport rolls, pictured every 0.25 s
#       for 15 s from the double click that opens the editor (quenz-window-watch), never stands
#       still for more than 0.5 s.
# Figures it reports besides: the first open's longest stand-still in seconds, and the CPU of
# Ardour's GUI thread (its main thread, which also runs the plug-in's editor callbacks) while
# rolling before the editor opens, with it open and after closing it, over the same spans as the
# process's CPU.
# The session is made with ardour7-lua on the dummy backend. HOME, Ardour's configuration (the
# dummy backend shown, announcements off), the plug-in's settings (update check off) and presets
# are temporary; the run has no network (a network namespace of its own when it can have one).
# Pictures: <build>/ardour-gui/*.png.
# Runs alone: (c) compares Ardour's CPU before and after, which a build or check beside it skews.
#
#   tools/checks/70-ardour-gui.sh build
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
source "$(dirname "$0")/lib/ardour.sh"
# No network: everything below runs in a network namespace of its own.
ardour_offline "$0" "$@"

for tool in ardour ardour7-lua Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "ardour-gui: $tool is missing (tools/setup)"; exit 1; }
done
# ImageMagick's own programs (another convert may come first on PATH).
import=/usr/bin/import convert=/usr/bin/convert compare=/usr/bin/compare
for tool in $import $convert $compare; do
  [ -x "$tool" ] || { echo "ardour-gui: $tool is missing (tools/setup)"; exit 1; }
done

quiet() { local out; out=$("$@" 2>&1) || { echo "$out"; return 1; }; }
# QUENZ_ARDOUR_VST3_DIR: another folder holding quenz.vst3 (figures of another build by hand).
if [ -n "${QUENZ_ARDOUR_VST3_DIR:-}" ]; then
  # Absolute: Ardour's configuration names it, and the check runs from a temporary home.
  bundle_dir=$(cd "$QUENZ_ARDOUR_VST3_DIR" && pwd)
  [ -d "$bundle_dir/quenz.vst3" ] || { echo "ardour-gui: no quenz.vst3 in $bundle_dir"; exit 1; }
else
  quiet nice cmake --build "$main_build" --target quenz_vst3
  bundle_dir="$main_build/out"
  # Ardour takes its scan's record as current only when it is newer than the module by a whole
  # second: a module linked just now would be passed over.
  sleep 1
fi
quiet nice cmake --build "$main_build" --target quenz-window-watch
watch_tool="$main_build/out/quenz-window-watch"
pictures="$main_build/ardour-gui"
rm -rf "$pictures"
mkdir -p "$pictures"

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
started=$SECONDS
fail() {
  echo "ardour-gui: FAILED: $*"
  echo "--- Ardour's log (last lines)"
  tail -n 30 "$work/ardour.log" 2>/dev/null || true
  exit 1
}

ardour_home "$work" "$bundle_dir" || fail "the scan failed"

# The session: one stereo track with the plug-in, on the dummy backend.
cat >"$work/session.lua" <<LUA
local folder = arg[1]
$ardour_lua_engine
local session = create_session(folder, "check", 48000)
assert(session, "no session")
local tracks = session:new_audio_track(2, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no track")
local plugin = ARDOUR.LuaAPI.new_plugin(session, "quenz", ARDOUR.PluginType.VST3, "")
assert(not plugin:isnil(), "the plug-in was not found")
assert(tracks:front():add_processor_by_index(plugin, 0, nil, true) == 0, "not added")
session:save_state("", false, false, false, false, false)
close_session()
print("session made")
LUA
session="$work/session"
timeout 120 ardour7-lua "$work/session.lua" "$session" >"$work/lua.log" 2>&1 ||
  { cat "$work/lua.log"; fail "ardour7-lua could not make the session"; }
grep -q "session made" "$work/lua.log" || { cat "$work/lua.log"; fail "no session"; }

# The X server and the window manager.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 2400x1400x24 -nolisten tcp -noreset \
  >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <&"$display_fd" || fail "Xvfb did not start"
export DISPLAY=":$number"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# Ardour, on the session.
ardour -a -n "$session/check.ardour" >"$work/ardour.log" 2>&1 &
ardour_pid=$!
pids+=("$ardour_pid")

# The first window whose name matches, waited for up to $2 seconds; its id.
window() {
  local name=$1 limit=$2 id
  for ((i = 0; i < limit * 4; i++)); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$ardour_pid" 2>/dev/null || return 1
    sleep 0.25
  done
  return 1
}
main=$(window '^check - Ardour' 90) || fail "Ardour's main window did not open"

# utime + stime, in clock ticks, of a /proc stat file (the fields after the command's name,
# which may hold spaces and parentheses).
ticks() {
  local stat fields
  stat=$(<"$1")
  read -ra fields <<<"${stat##*) }"
  echo $((fields[11] + fields[12]))
}
# CPU over $1 seconds, in % of a core: Ardour's process (whole percent) and, measured over the
# same span, its GUI thread (the main thread, whose id is the process's; one decimal).
cpu() {
  local hz a b ga gb
  hz=$(getconf CLK_TCK)
  a=$(ticks "/proc/$ardour_pid/stat")
  ga=$(ticks "/proc/$ardour_pid/task/$ardour_pid/stat")
  sleep "$1"
  b=$(ticks "/proc/$ardour_pid/stat")
  gb=$(ticks "/proc/$ardour_pid/task/$ardour_pid/stat")
  echo "$(((b - a) * 100 / hz / $1)) $(awk -v t=$((gb - ga)) -v hz="$hz" -v s="$1" \
    'BEGIN { printf "%.1f", t * 100 / hz / s }')"
}
shot() { $import -window "$1" "$2" 2>/dev/null; }
# Distinct colours in the middle of a picture (the editor's picture has hundreds; a grey or
# black window one or two).
colours() { $convert "$1" -gravity center -crop 60%x60%+0+0 +repage -format %k info: 2>/dev/null; }
differing() { $compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1 || true; }
# QUENZ_ARDOUR_FIGURES=N (figures by hand, not part of the check): the share of N samples of
# Ardour's main thread, taken with gdb, that were inside the plug-in.
inside_share() {
  local n=${QUENZ_ARDOUR_FIGURES:-0} hits=0
  for ((i = 0; i < n; i++)); do
    gdb -p "$ardour_pid" -batch -nx -ex 'thread 1' -ex 'bt 64' 2>/dev/null | grep -q 'quenz\.so' &&
      hits=$((hits + 1))
    sleep 0.2
  done
  echo "$((hits * 100 / n)) % of $n samples"
}

echo "ardour-gui: Ardour is up after $((SECONDS - started)) s"
# The main window at the left, out of the editor's way.
xdotool windowmove --sync "$main" 0 40 2>/dev/null || xdotool windowmove "$main" 0 40
sleep 1
# The transport rolls from here on: the clocks and the playhead move.
xdotool windowactivate --sync "$main" key space
sleep 2
read -r quiet_cpu quiet_gui <<<"$(cpu 3)"

# The mixer (its button at the right end of the toolbar), then a double click on the plug-in in
# the track's strip; the places are those of Ardour's default layout on this screen. The editor
# window goes to the right of Ardour's. With an argument, that command starts in the background
# just before the double click (its process id in $watch_pid).
open_editor() {
  xdotool windowactivate --sync "$main"
  xdotool mousemove --window "$main" 1326 72 click 1
  sleep 2
  if [ $# -gt 0 ]; then
    "$@" &
    watch_pid=$!
    pids+=("$watch_pid")
  fi
  xdotool mousemove --window "$main" 332 207 click --repeat 2 --delay 80 1
  editor=$(window 'quenz' 30) || { shot root "$pictures/no-editor.png"; fail "the editor's window did not open (no-editor.png)"; }
  xdotool windowmove "$editor" 1420 40
}
# Waits until the editor's picture shows in $1.png, at most $2 seconds; the colours counted.
editor_shows() {
  local n=0
  for ((i = 0; i < $2 * 2; i++)); do
    shot "$editor" "$pictures/$1.png"
    n=$(colours "$pictures/$1.png")
    [ "${n:-0}" -gt 200 ] && { echo "$n"; return 0; }
    sleep 0.5
  done
  echo "$n"
  return 1
}

# ---- (a) the editor shows on the first open, and (e) it never holds Ardour on the way
# Nothing compiled yet, neither by the plug-in nor by Mesa's lavapipe.
rm -rf "$XDG_CACHE_HOME/Quenz" "$XDG_CACHE_HOME"/mesa_shader_cache*
# Ardour's toolbar: the top 100 pixels of its window, clocks included.
eval "$(xdotool getwindowgeometry --shell "$main")"
open_editor "$watch_tool" "$main" 0 0 "$WIDTH" 100 0.25 15 >"$work/watch.log" 2>&1
n=$(editor_shows first-open 40) || fail "(a) the editor stays blank on the first open ($n colours, first-open.png)"
echo "ardour-gui: (a) the editor shows on the first open ($n colours)"
wait "$watch_pid" || fail "(e) Ardour's toolbar could not be pictured: $(cat "$work/watch.log")"
[ -d "$XDG_CACHE_HOME/Quenz" ] || fail "(e) the plug-in kept no compiled shaders in $XDG_CACHE_HOME/Quenz"
still=$(sed -n 's/.*longest stand-still \([0-9.]*\) s.*/\1/p' "$work/watch.log")
[ -n "$still" ] || fail "(e) no stand-still measured: $(cat "$work/watch.log")"
echo "ardour-gui: Ardour's longest stand-still on the first open: $still s"
# The verdict comes at the end, after (b) and (c) have run.
held=""
if awk -v s="$still" 'BEGIN { exit !(s <= 0.5) }'; then
  echo "ardour-gui: (e) Ardour never stood still for more than 0.5 s on the first open ($(cat "$work/watch.log"))"
else
  held="(e) Ardour's window stood still for $still s during the first open ($(cat "$work/watch.log"))"
  echo "ardour-gui: $held"
fi

# ---- (b) Ardour's window repaints while the editor is open and the transport rolls
# The first open's pipeline compilation is let through first (the plug-in logs its end).
for ((i = 0; i < 240; i++)); do
  grep -q "the 3D models' pipelines" "$work/ardour.log" && break
  sleep 0.25
done
# Then lavapipe's own: with Mesa's cache empty, its queue thread compiles the shader code of the
# first frames as it runs them, for seconds on two cores, and the editor's picture stands still
# meanwhile. Its frames flow again (the editor's displays move while rolling) once that is done;
# (c) below measures what closing the editor stops, not that compile.
# Flowing: its picture changed in each of three seconds in a row (one frame after a stall is
# not enough), waited for up to 90 s.
shot "$editor" "$pictures/flowing-1.png"
moving=0
for ((i = 1; i <= 90 && moving < 3; i++)); do
  sleep 1
  shot "$editor" "$pictures/flowing-2.png"
  if [ "$(differing "$pictures/flowing-1.png" "$pictures/flowing-2.png")" -gt 0 ] 2>/dev/null; then
    moving=$((moving + 1))
  else
    moving=0
  fi
  mv "$pictures/flowing-2.png" "$pictures/flowing-1.png"
done
echo "ardour-gui: the editor's frames flow $i s after the models' pipelines"
sleep 2
# Its clocks move every tenth of a second: a loaded machine is given up to 10 s for a change.
shot "$main" "$pictures/rolling-1.png"
waited=0
for ((waited = 1; waited <= 10; waited++)); do
  sleep 1
  shot "$main" "$pictures/rolling-2.png"
  changed=$(differing "$pictures/rolling-1.png" "$pictures/rolling-2.png")
  [ "${changed:-0}" -gt 0 ] && break
done
[ "${changed:-0}" -gt 0 ] || fail "(b) Ardour's window did not repaint in 10 s while rolling"
read -r open_cpu open_gui <<<"$(cpu 3)"
if [ "${QUENZ_ARDOUR_FIGURES:-0}" -gt 0 ]; then
  echo "ardour-gui: figures: editor open and rolling: $(cpu 10 | cut -d' ' -f1) % CPU; main thread inside the plug-in: $(inside_share)"
fi
echo "ardour-gui: (b) Ardour repaints while the editor is open ($changed pixels changed within $waited s)"

# ---- (c) closing the editor's window stops its drawing
xdotool windowactivate --sync "$editor" key alt+F4
for ((i = 0; i < 40; i++)); do
  xdotool search --onlyvisible --name 'quenz' >/dev/null 2>&1 || break
  sleep 0.25
done
xdotool search --onlyvisible --name 'quenz' >/dev/null 2>&1 && fail "(c) the editor's window did not close"
sleep 1
# The least of three 3-second spans: a loaded machine's stray second does not count. The GUI
# thread's figure is that of the span kept.
read -r closed_cpu closed_gui <<<"$(cpu 3)"
for _ in 1 2; do
  [ "$closed_cpu" -le $((quiet_cpu + 25)) ] && break
  read -r now now_gui <<<"$(cpu 3)"
  [ "$now" -lt "$closed_cpu" ] && { closed_cpu=$now; closed_gui=$now_gui; }
done
echo "ardour-gui: Ardour's CPU: $quiet_cpu % before the editor, $open_cpu % with it, $closed_cpu % after closing it"
echo "ardour-gui: GUI thread $open_gui % of a core rolling with the editor open, $closed_gui % closed ($quiet_gui % before the editor)"
[ "$closed_cpu" -le $((quiet_cpu + 25)) ] ||
  fail "(c) the closed editor still costs $((closed_cpu - quiet_cpu)) % of a core"
open_editor
n=$(editor_shows reopened 10) || fail "(c) the editor opened again is blank ($n colours, reopened.png)"
echo "ardour-gui: (c) closing the editor stops its drawing; opened again it shows at once"
[ -z "$held" ] || fail "$held"
echo "ardour-gui: passed in $((SECONDS - started)) s; pictures in $pictures"
