/*
 * Turns a preset and textual settings into a sound, then plays a stereo stream through the plug-in
 * with it. A caller takes a Sound from presetSound, changes it with applyOverrides and hands it to
 * renderStream, which loads the module, restores the sound as plug-in state, activates and
 * processes block by block. Audio is pulled from a Reader and pushed to a Writer, so neither input
 * nor output has to be held whole here.
 */
#include "tools/render/render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "assistant/control_names.h"
#include "assistant/controls_reference.h"
#include "engine/numbers.h"
#include "engine/value_text.h"
#include "sound/factory_presets.h"
#include "sound/state_format.h"
#include "tools/clap-host/host.h"

namespace formant::render {

namespace {

namespace mcp = formant::mcp;

// Also the largest block size announced to the plug-in at activation, so no block may be longer.
constexpr size_t kChunk = 1024;  // frames per process call

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

const params::ParamDef* findByName(const std::string& name) {
  const std::string wanted = lower(name);
  for (const params::ParamDef& def : params::kParams) {
    if (lower(def.name) == wanted) return &def;
  }
  return nullptr;
}

}  // namespace

std::optional<Sound> presetSound(const std::string& name) {
  // The load key as the host would give it, else the name shown in menus in any case.
  if (const presets::Preset* preset = presets::find(name.c_str())) return preset->values;
  const std::string wanted = lower(name);
  for (const presets::Preset& preset : presets::kPresets) {
    if (lower(preset.name) == wanted) return preset.values;
  }
  return std::nullopt;
}

std::vector<std::string> presetNames() {
  std::vector<std::string> names;
  for (const presets::Preset& preset : presets::kPresets) names.emplace_back(preset.name);
  return names;
}

bool applyOverrides(Sound& sound, const std::vector<std::string>& texts, std::string* error) {
  auto fail = [error](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  // Every setting is read before any is applied, so that a refused one leaves the sound as it was.
  // A Repeat Rate decides Repeat Triplet unless Repeat Triplet is given too, as in the assistant's
  // set-sound tool.
  std::vector<std::pair<params::ParamId, double>> changes;
  bool rateGiven = false, rateTriplet = false, tripletGiven = false;
  for (const std::string& text : texts) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return fail("\"" + text + "\" is not id=value");
    const std::string key = trim(text.substr(0, equals));
    const std::string valueText = trim(text.substr(equals + 1));

    const params::ParamDef* def = nullptr;
    const char* end = nullptr;
    const double number = numbers::parse(key.c_str(), &end, false);
    // A whole number within the id range selects by id; anything else, such as 3.5 or an empty
    // key, is looked up as a name.
    if (!key.empty() && *end == '\0' && number == std::floor(number) && number >= 0 &&
        number <= params::kMaxParamId) {
      def = params::findParam(static_cast<unsigned>(number));
    } else {
      def = findByName(key);
    }
    if (def == nullptr) return fail("no parameter \"" + key + "\"");

    const std::string range = def->name + std::string(", which takes ") + mcp::rangeOf(*def);
    std::optional<double> value;
    bool outside = false;
    // The three branches share one outcome: `value` set means accepted, `outside` means beyond the
    // limits, and neither means unreadable text. The checks after them choose the message from
    // that.
    if (def->id == params::RepeatRate) {
      if (const auto rate = mcp::parseRepeatRate(valueText)) {
        value = rate->rate;
        rateGiven = true;
        rateTriplet = rate->triplet.value_or(false);
      }
    } else if (mcp::isSettable(def->id)) {
      value = mcp::parseControlValueInRange(def->id, valueText, &outside);
    } else {
      // The parameters the assistant leaves alone read as the host's typed values do.
      double asked = 0;
      if (params::parseParamUnclamped(def->id, valueText.c_str(), &asked, false)) {
        // The range is tested before rounding, and the negated form also turns NaN away. With a
        // stepped range of 0 to 3, 2.6 becomes 3 but 3.2 is refused.
        outside = !(asked >= def->min && asked <= def->max);
        if (!outside) value = def->stepped ? std::round(asked) : asked;
      }
    }
    if (outside) return fail("\"" + valueText + "\" is outside the range of " + range);
    if (!value) return fail("\"" + valueText + "\" is no value of " + range);
    if (def->id == params::RepeatTriplet) tripletGiven = true;
    changes.emplace_back(def->id, *value);
  }
  const auto at = [&sound](params::ParamId id) -> double& {
    // A Sound is ordered by parameter index, not by id, so ids go through kParamIndices.
    return sound[static_cast<size_t>(params::kParamIndices[id])];
  };
  for (const auto& [id, value] : changes) at(id) = value;
  // A triplet rate switches Repeat Triplet on even against an explicit Off; a straight rate
  // switches it off only when Repeat Triplet wasn't given. Done after the loop, so the order of
  // the settings doesn't matter.
  if (rateGiven && (rateTriplet || !tripletGiven)) at(params::RepeatTriplet) = rateTriplet ? 1 : 0;
  return true;
}

clap_event_transport transportAt(double beats, const Settings& settings) {
  clap_event_transport t = testhost::transportEvent(settings.tempo, beats);
  const double perBar = settings.beatsPerBar > 0 ? settings.beatsPerBar : 4.0;
  // The time signature whose numerator x 4 / denominator is the beats per bar (7/8 for 3.5).
  uint16_t denominator = 4;
  while (denominator < 64 && std::fmod(perBar * denominator / 4, 1.0) != 0) denominator *= 2;
  // For 3.5 beats per bar, 3.5 quarters isn't whole, so the denominator doubles to 8 and the
  // numerator becomes 7. At beat 8 the bar number is then 2, and that bar started at beat 7.
  t.tsig_num = static_cast<uint16_t>(std::lround(perBar * denominator / 4));
  t.tsig_denom = denominator;
  t.bar_start = testhost::beatTime(std::floor(beats / perBar) * perBar);
  t.bar_number = static_cast<int32_t>(beats / perBar);
  return t;
}

// Uses the state extension, so the whole sound arrives in one call before activation instead of as
// separate parameter events.
bool loadSound(testhost::Host& host, const Sound& sound, std::string* error) {
  auto* state = host.extension<clap_plugin_state>(CLAP_EXT_STATE);
  if (!state) {
    if (error) *error = "the plug-in offers no state extension";
    return false;
  }
  state::Values values{};
  std::copy(sound.begin(), sound.end(), values.begin());
  testhost::InStream source(state::saveState(values, nullptr));
  if (!state->load(host.plugin(), source.stream())) {
    if (error) *error = "the plug-in refused the sound";
    return false;
  }
  return true;
}

// /proc/self/exe links to the running program, so the plug-in is found beside it whatever the
// working directory. If the link can't be read, the bare file name is used instead.
std::string builtPlugin() {
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::string("quenz.clap") : (self.parent_path() / "quenz.clap").string();
}

bool renderStream(const Sound& sound, const Settings& settings, double sampleRate,
                  const Reader& read, const Writer& write, const Progress& progress,
                  std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  const std::string path = settings.plugin.empty() ? builtPlugin() : settings.plugin;
  std::string why;
  std::optional<testhost::Module> module = testhost::Module::load(path, why);
  if (!module) return fail(why);
  testhost::Host host;
  if (!host.create(*module, "com.reravezadav.quenz")) return fail(path + ": no quenz plug-in");

  if (!loadSound(host, sound, &why)) return fail(path + ": " + why);

  if (!host.activate(sampleRate, 1, kChunk) || !host.startProcessing())
    return fail("the plug-in did not start");
  auto* latency = host.extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  // Asked for after activation, when CLAP makes the latency valid. The same count is dropped at
  // the front and fed as silence at the end, so the output is as long as the input: 4096 frames
  // with a latency of 1500 become 5596 processed and 4096 written.
  uint64_t skip = settings.compensateLatency && latency ? latency->get(host.plugin()) : 0;
  uint64_t flushFrames = skip;  // silence fed after the input so its tail comes out
  uint64_t done = 0;
  const double beatsPerFrame = std::clamp(settings.tempo, 1.0, 10000.0) / 60.0 / sampleRate;
  std::vector<float> inL(kChunk), inR(kChunk);
  testhost::Block block(kChunk);
  for (;;) {
    // The reader is called again on each flush pass, so it must keep returning 0 after its end.
    size_t n = read(inL.data(), inR.data(), kChunk);
    if (n == 0) {
      if (flushFrames == 0) break;
      n = static_cast<size_t>(std::min<uint64_t>(flushFrames, kChunk));
      std::fill(inL.begin(), inL.begin() + n, 0.0f);
      std::fill(inR.begin(), inR.begin() + n, 0.0f);
      flushFrames -= n;
    }
    block.resize(static_cast<uint32_t>(n));
    std::copy_n(inL.begin(), n, block.in[0].begin());
    std::copy_n(inR.begin(), n, block.in[1].begin());
    // The position comes from the running total instead of a sum of block lengths in beats, so
    // rounding doesn't build up. At 120 bpm and 48000 Hz, 24000 frames make one beat.
    block.transport = transportAt(static_cast<double>(done) * beatsPerFrame, settings);
    if (host.process(block) != CLAP_PROCESS_CONTINUE) return fail("the plug-in refused a block");
    // With 1500 frames to skip, the first block of 1024 is dropped whole, the second loses 476 and
    // writes 548, and later ones pass in full.
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skip, n));
    skip -= dropped;
    if (n > dropped &&
        !write(block.out[0].data() + dropped, block.out[1].data() + dropped, n - dropped))
      return fail("writing the output failed");
    done += n;
    if (progress) progress(done);
  }
  host.stopProcessing();
  return true;
}

}  // namespace formant::render
