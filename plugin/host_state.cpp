// The state extension: the sound in the host's project, as FFMT bytes.
#include <vector>

#include "plugin/plugin.h"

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
    done += size_t(n);
  }
  return done == bytes.size();
}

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

}  // namespace

const clap_plugin_state kState{stateSave, stateLoad};

}  // namespace plugin
