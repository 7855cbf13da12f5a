// What the host keeps of the sound: the state extension (the sound in the host's project, as
// FFMT bytes) and the preset-load extension (a factory preset the host names by its key).
#include <cstring>
#include <vector>

#include "plugin/plugin.h"
#include "sound/factory_presets.h"

namespace plugin {

namespace {

constexpr size_t kMaxState = 65536;  // bytes of saved state accepted
constexpr size_t kPiece = 256;       // bytes asked of the host's stream per read

bool stateSave(const clap_plugin* p, const clap_ostream* stream) {
  if (!stream) return false;
  const std::vector<uint8_t> bytes = Plugin::from(p).savedState();
  size_t done = 0;
  while (done < bytes.size()) {
    const int64_t n = stream->write(stream, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::min(size_t(n), bytes.size() - done);  // a host claiming more wrote it all
  }
  return done == bytes.size();
}

// Nothing reaches the sound until the whole state is read: a failing or oversized stream leaves
// it as it was.
bool stateLoad(const clap_plugin* p, const clap_istream* stream) {
  if (!stream) return false;
  std::vector<uint8_t> buffer;
  uint8_t piece[kPiece];
  for (;;) {
    const int64_t n = stream->read(stream, piece, sizeof(piece));
    if (n < 0 || buffer.size() > kMaxState) return false;
    if (n == 0) return Plugin::from(p).restoreState(buffer.data(), buffer.size());
    buffer.insert(buffer.end(), piece, piece + std::min<size_t>(size_t(n), sizeof(piece)));
  }
}

// Factory presets live inside the plug-in: a location of kind "plug-in" with no path, and the
// preset's key.
bool presetFromLocation(const clap_plugin* p, uint32_t kind, const char* location,
                        const char* key) {
  return Plugin::from(p).loadPresetFromHost(kind, location, key);
}

}  // namespace

const clap_plugin_state kState{stateSave, stateLoad};
const clap_plugin_preset_load kPresetLoad{presetFromLocation};

bool Plugin::loadPresetFromHost(uint32_t kind, const char* location, const char* key) {
  if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && !location) {
    if (const formant::presets::Preset* preset = formant::presets::find(key)) {
      loadPreset(int(preset - formant::presets::kPresets.data()));
      return true;
    }
  }
  if (hostPresetLoad) hostPresetLoad->on_error(host, kind, location, key, 0, "No such preset");
  return false;
}

void Plugin::factoryPresetLoaded(int index) {
  if (hostPresetLoad && index >= 0 && size_t(index) < formant::presets::kPresets.size())
    hostPresetLoad->loaded(host, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                           formant::presets::kPresets[size_t(index)].key);
}

}  // namespace plugin
