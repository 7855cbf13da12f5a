# Ardour 7.3 for the checks that drive it. Sourced; defines functions only.

# ardour_offline SCRIPT ARGS...: runs the calling check again, its builds done, in a network
# namespace of its own (only a loopback that is down; X speaks over its Unix socket) when it can
# have one; returns when it already runs in one or cannot. Call it before anything starts Ardour.
ardour_offline() {
  if [ -z "${QUENZ_ARDOUR_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    exec env QUENZ_ARDOUR_NETNS=1 QUENZ_TREE_READY=1 unshare -n "$@"
  fi
}

# ardour_home WORK BUNDLE_DIR: a home for Ardour and the plug-in under WORK, exported: Ardour's
# configuration (the dummy backend shown and chosen, so its engine starts without the dialog; no
# announcements; VST3 plug-ins from BUNDLE_DIR; no first-run wizard), the plug-in's settings
# (update check off) and presets folder, and no session bus. Then Ardour's VST3 scan of
# BUNDLE_DIR/quenz.vst3, through whose cache Ardour finds the plug-in. Fails with the scanner's
# output when the scan fails.
ardour_home() {
  local work=$1 bundle_dir=$2
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
  export XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/runtime"
  export QUENZ_SETTINGS_DIR="$work/settings" QUENZ_PRESETS_DIR="$work/presets"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
  mkdir -p "$XDG_CONFIG_HOME/ardour7" "$XDG_RUNTIME_DIR" "$QUENZ_SETTINGS_DIR" "$QUENZ_PRESETS_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  echo "update-check off" >"$QUENZ_SETTINGS_DIR/Settings.txt"
  cat >"$XDG_CONFIG_HOME/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="check-announcements" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="plugin-path-vst3" value="$bundle_dir"/>
    <Option name="show-plugin-scan-window" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device=""
               output-device="" sample-rate="48000" buffer-size="1024" n-periods="0"
               input-latency="0" output-latency="0" lm-input="" lm-output="" active="1"
               use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML
  touch "$XDG_CONFIG_HOME/ardour7/.a7"
  LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f -q \
    "$bundle_dir/quenz.vst3" >"$work/scan.log" 2>&1 || { cat "$work/scan.log"; return 1; }
}

# The Lua lines that start Ardour's dummy backend at 48 kHz, 1024 frames, for ardour7-lua scripts.
ardour_lua_engine='assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
AudioEngine:set_device_name("Silence")
AudioEngine:set_sample_rate(48000)
AudioEngine:set_buffer_size(1024)'
