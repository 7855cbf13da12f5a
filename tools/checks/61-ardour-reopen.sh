#!/usr/bin/env bash
# A VST3 project reopens with the sound it was saved with, in Ardour 7.3 (ardour7-lua, headless,
# on the dummy backend). One session, three tracks, each with the plug-in on "Growl" chosen from
# Ardour's preset list (what Ardour saves as its last preset, and sets again before the plug-in's
# state when it reopens the project), then:
#   "No Edit"      nothing more: the project reopens unchanged;
#   "One Edit"     Cutoff set to 0.3;
#   "Three Edits"  Cutoff 0.3, Drive 0.4 (two values Growl sets) and LFO Rate 1 (one it leaves).
# Reopened, every value Ardour reads (after a second of processing) is the one it saved, and the
# project saved again holds the same values, the same plug-in state and the same "changed since
# the preset" mark: nothing was lost, nothing marked modified, as far as Lua can see.
# The same through the CLAP test host: a preset loaded, edits, the state saved and loaded after
# the same preset (plugin_test).
# HOME, Ardour's configuration, the plug-in's settings and presets are temporary; the run has no
# network (a network namespace of its own when it can have one).
#
#   tools/checks/61-ardour-reopen.sh build
set -euo pipefail
tree=main
targets=(quenz_vst3 plugin_test)
source "$(dirname "$0")/lib/tree.sh"
source "$(dirname "$0")/lib/ardour.sh"
ardour_offline "$0" "$@"

for tool in ardour7-lua python3; do
  command -v "$tool" >/dev/null || { echo "ardour-reopen: $tool is missing (tools/setup)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
started=$SECONDS
fail() {
  echo "ardour-reopen: FAILED: $*"
  exit 1
}
ardour_home "$work" "$build/out" || fail "Ardour's scan of the plug-in failed"

# Each scene: its track's name and its edits, as plain values by parameter name.
scenes='{
  ["No Edit"] = {},
  ["One Edit"] = {{"Cutoff", 0.3}},
  ["Three Edits"] = {{"Cutoff", 0.3}, {"Drive", 0.4}, {"LFO Rate", 1}},
}'

cat >"$work/make.lua" <<LUA
$ardour_lua_engine
local session = create_session(arg[1], "reopen", 48000)
assert(session, "no session")
for name, edits in pairs($scenes) do
  local tracks = session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local plugin = ARDOUR.LuaAPI.new_plugin(session, "quenz", ARDOUR.PluginType.VST3, "")
  assert(not plugin:isnil(), "the plug-in was not found")
  local route = tracks:front()
  assert(route:add_processor_by_index(plugin, 0, nil, true) == 0, "not added")
  local proc = route:nth_plugin(0)
  local p = proc:to_insert():plugin(0)
  assert(p:load_preset(p:preset_by_label("Growl")), "Growl did not load")
  ARDOUR.LuaAPI.usleep(200000)
  local index = {}
  for i = 0, p:parameter_count() - 1 do index[p:parameter_label(i)] = i end
  for _, edit in ipairs(edits) do
    assert(index[edit[1]], "no parameter " .. edit[1])
    assert(ARDOUR.LuaAPI.set_processor_param(proc, index[edit[1]], edit[2]))
  end
  ARDOUR.LuaAPI.usleep(200000)
end
session:save_state("", false, false, false, false, false)
close_session()
print("session made")
LUA

# Every value Ardour reads of each track's plug-in, in its parameter order, one line each:
# track, index, name, value.
cat >"$work/reopen.lua" <<LUA
$ardour_lua_engine
local session = load_session(arg[1], "reopen")
assert(session, "the session did not load")
ARDOUR.LuaAPI.usleep(1000000)
for name in pairs($scenes) do
  local proc = session:route_by_name(name):nth_plugin(0)
  local p = proc:to_insert():plugin(0)
  for i = 0, p:parameter_count() - 1 do
    local value = ARDOUR.LuaAPI.get_processor_param(proc, i, true)
    print(string.format("value\t%s\t%d\t%s\t%.9g", name, i, p:parameter_label(i), value))
  end
end
session:save_state("reopened", false, false, false, false, false)
close_session()
print("session reopened")
LUA

session="$work/session"
timeout 120 ardour7-lua "$work/make.lua" "$session" >"$work/make.log" 2>&1 &&
  grep -q "session made" "$work/make.log" || { cat "$work/make.log"; fail "no session"; }
timeout 120 ardour7-lua "$work/reopen.lua" "$session" >"$work/reopen.log" 2>&1 &&
  grep -q "session reopened" "$work/reopen.log" || { cat "$work/reopen.log"; fail "no reopening"; }

python3 - "$session/reopen.ardour" "$session/reopened.ardour" "$work/reopen.log" <<'PY' || fail "see above"
import struct, sys
import xml.etree.ElementTree as ET

def f32(text):
    return struct.unpack("f", struct.pack("f", float(text)))[0]

def plugins(path):
    found = {}
    for route in ET.parse(path).getroot().iter("Route"):
        for node in route.iter("vst3"):
            found[route.get("name")] = node
    return found

saved, again = plugins(sys.argv[1]), plugins(sys.argv[2])
read = {}
for line in open(sys.argv[3]):
    if line.startswith("value\t"):
        _, track, index, name, value = line.rstrip("\n").split("\t")
        read.setdefault(track, []).append((name, value))
edits = {"No Edit": {}, "One Edit": {"Cutoff": 0.3},
         "Three Edits": {"Cutoff": 0.3, "Drive": 0.4, "LFO Rate": 1}}
problems = []
for track, made in edits.items():
    if track not in saved or track not in again or track not in read:
        problems.append(f"{track}: the plug-in is missing from a session or from what Lua read")
        continue
    before, after = saved[track], again[track]
    ports = [(p.get("id"), p.get("value")) for p in before.findall("Port")]
    names = [name for name, _ in read[track]]
    if len(ports) != len(read[track]):
        problems.append(f"{track}: {len(ports)} saved values, {len(read[track])} read")
        continue
    label = before.get("last-preset-label")
    if label != "Growl":
        problems.append(f"{track}: saved with the preset {label!r}, not Growl")
    for name, value in made.items():
        saved_value = ports[names.index(name)][1]
        if f32(saved_value) != f32(value):
            problems.append(f"{track}: {name} was saved as {saved_value}, not {value}")
    for (id, saved_value), (name, value) in zip(ports, read[track]):
        if f32(saved_value) != f32(value):
            problems.append(f"{track}: {name} (id {id}) reads {value} after reopening; "
                            f"the project saved {saved_value}")
    for (id, saved_value), port in zip(ports, after.findall("Port")):
        if port.get("value") != saved_value:
            problems.append(f"{track}: saved again, {names[ports.index((id, saved_value))]} "
                            f"(id {id}) is {port.get('value')}, not {saved_value}")
    for attribute in ("last-preset-uri", "last-preset-label", "parameter-changed-since-last-preset"):
        if before.get(attribute) != after.get(attribute):
            problems.append(f"{track}: saved again, {attribute} is {after.get(attribute)!r}, "
                            f"not {before.get(attribute)!r}")
    if before.findtext("chunk", "").strip() != after.findtext("chunk", "").strip():
        problems.append(f"{track}: saved again, the plug-in's state differs from the saved one")
    changed = before.get("parameter-changed-since-last-preset")
    if changed != ("1" if made else "0"):
        problems.append(f"{track}: saved with parameter-changed-since-last-preset={changed!r}")
for problem in problems:
    print("ardour-reopen: " + problem)
if problems:
    sys.exit(1)
print("ardour-reopen: every value, the plug-in's state and the preset mark survive reopening "
      "(no edit, one edit, three edits)")
PY

# The CLAP side: preset-load, edits, the state saved and loaded after the same preset.
"$build/out/plugin_test" --gtest_brief=1 \
  --gtest_filter='PresetLoad.AStateLoadedAfterItsPresetKeepsTheEditsMadeSince' >"$work/clap.log" 2>&1 ||
  { cat "$work/clap.log"; fail "the CLAP round trip"; }
echo "ardour-reopen: the CLAP round trip keeps its edits too"
echo "ardour-reopen: passed in $((SECONDS - started)) s"
