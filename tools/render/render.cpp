#include "tools/render/render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "engine/apply_param.h"
#include "engine/engine.h"
#include "engine/numbers.h"
#include "engine/value_text.h"
#include "plugin/factory_presets.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace formant::render {

namespace {

constexpr size_t kChunk = 1024;  // the most frames the engine is given at once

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

// Flush-to-zero and denormals-are-zero for the render, as a host's audio thread would have.
class FlushDenormals {
 public:
  FlushDenormals() {
#if defined(__SSE__)
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ | 0x8040);
#endif
  }
  ~FlushDenormals() {
#if defined(__SSE__)
    _mm_setcsr(saved_);
#endif
  }

 private:
  [[maybe_unused]] unsigned saved_ = 0;
};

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

bool applyOverride(Sound& sound, const std::string& text, std::string* error) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    if (error) *error = "\"" + text + "\" is not id=value";
    return false;
  }
  const std::string key = trim(text.substr(0, equals));
  const std::string valueText = trim(text.substr(equals + 1));

  const params::ParamDef* def = nullptr;
  const char* end = nullptr;
  const double number = numbers::parse(key.c_str(), &end, false);
  if (!key.empty() && *end == '\0' && number == std::floor(number) && number >= 0 &&
      number <= params::kMaxParamId) {
    def = params::findParam(static_cast<unsigned>(number));
  } else {
    def = findByName(key);
  }
  if (def == nullptr) {
    if (error) *error = "no parameter \"" + key + "\"";
    return false;
  }

  const size_t index = static_cast<size_t>(params::kParamIndices[def->id]);
  const bool triplet = sound[params::kParamIndices[params::RepeatTriplet]] >= 0.5;
  double value = numbers::parse(valueText.c_str(), &end, false);
  const bool plainNumber = !valueText.empty() && *end == '\0' && std::isfinite(value);
  if (!plainNumber && !params::parseParam(def->id, valueText.c_str(), &value, triplet)) {
    if (error) *error = "\"" + valueText + "\" is no value of " + def->name;
    return false;
  }
  value = std::clamp(value, def->min, def->max);
  if (def->stepped) value = std::round(value);
  sound[index] = value;
  return true;
}

bool renderStream(const Sound& sound, const Settings& settings, double sampleRate,
                  const Reader& read, const Writer& write, const Progress& progress) {
  FlushDenormals flush;
  auto engine = std::make_unique<engine::Engine>();
  for (size_t i = 0; i < params::kParamCount; ++i) {
    params::applyParam(*engine, params::kParams[i].id, sound[i]);
  }
  // A host playing from the start of bar 1.
  engine->clock.tempo = std::clamp(settings.tempo, 1.0, 10000.0);
  engine->clock.beatsPerBar = settings.beatsPerBar > 0 ? settings.beatsPerBar : 4.0;
  engine->clock.barOrigin = 0.0;
  engine->clock.beatPosition = 0.0;
  engine->clock.playing = true;
  engine->prepare(sampleRate);

  uint64_t skip = settings.compensateLatency ? engine->latency() : 0;
  uint64_t flushFrames = skip;  // silence fed after the input so its tail comes out
  uint64_t done = 0;
  std::vector<float> inL(kChunk), inR(kChunk), outL(kChunk), outR(kChunk);
  for (;;) {
    size_t n = read(inL.data(), inR.data(), kChunk);
    if (n == 0) {
      if (flushFrames == 0) break;
      n = static_cast<size_t>(std::min<uint64_t>(flushFrames, kChunk));
      std::fill(inL.begin(), inL.begin() + n, 0.0f);
      std::fill(inR.begin(), inR.begin() + n, 0.0f);
      flushFrames -= n;
    }
    engine->process(inL.data(), inR.data(), outL.data(), outR.data(), 0, static_cast<uint32_t>(n));
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skip, n));
    skip -= dropped;
    if (n > dropped && !write(outL.data() + dropped, outR.data() + dropped, n - dropped)) {
      return false;
    }
    done += n;
    if (progress) progress(done);
  }
  return true;
}

}  // namespace formant::render
