// Every factory preset through the real engine on the built-in drum-and-chord loop: the output is
// finite and audible, never above full scale, and "Pad whirl" is held under its limiter ceiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sound/factory_presets.h"
#include "tools/render/render.h"

namespace {

namespace params = formant::params;
namespace presets = formant::presets;
namespace render = formant::render;

constexpr double kRate = 48000.0;

struct Rendered {
  std::vector<float> left, right;
};

Rendered renderInput(const render::Sound& sound, const std::vector<float>& left,
                     const std::vector<float>& right) {
  Rendered out;
  size_t position = 0;
  const bool ok = render::renderStream(
      sound, render::Settings{}, kRate,
      [&](float* l, float* r, size_t frames) {
        const size_t n = std::min(frames, left.size() - position);
        std::copy_n(left.begin() + long(position), n, l);
        std::copy_n(right.begin() + long(position), n, r);
        position += n;
        return n;
      },
      [&](const float* l, const float* r, size_t frames) {
        out.left.insert(out.left.end(), l, l + frames);
        out.right.insert(out.right.end(), r, r + frames);
        return true;
      },
      nullptr);
  EXPECT_TRUE(ok);
  return out;
}

Rendered renderLoop(const render::Sound& sound, int bars) {
  const auto [left, right] = render::demoLoop(kRate, 120.0, bars);
  return renderInput(sound, left, right);
}

// Steady white noise, so that every change of colour in the output comes from the sound's own
// modulation.
Rendered renderNoise(const render::Sound& sound, double seconds) {
  std::vector<float> left(size_t(seconds * kRate)), right(left.size());
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return float(int32_t(state)) / 2147483648.0f * 0.25f;
  };
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = next();
    right[i] = next();
  }
  return renderInput(sound, left, right);
}

// Brightness per window: the energy of the first difference over the energy, which grows with the
// frequencies the filter and the formant peaks let through.
std::vector<double> brightness(const Rendered& out, size_t window) {
  std::vector<double> series;
  for (size_t start = 1; start + window <= out.left.size(); start += window) {
    double energy = 1e-12, edge = 0;
    for (size_t i = start; i < start + window; ++i) {
      energy += double(out.left[i]) * out.left[i];
      const double d = double(out.left[i]) - out.left[i - 1];
      edge += d * d;
    }
    series.push_back(edge / energy);
  }
  return series;
}

// Normalised autocorrelation of a series at `lag`, the first `skip` entries left out.
double autocorrelation(const std::vector<double>& x, size_t lag, size_t skip) {
  double mean = 0;
  const size_t n = x.size() - skip;
  for (size_t i = skip; i < x.size(); ++i) mean += x[i] / double(n);
  double num = 0, den = 0;
  for (size_t i = skip; i < x.size(); ++i) den += (x[i] - mean) * (x[i] - mean);
  for (size_t i = skip; i + lag < x.size(); ++i) num += (x[i] - mean) * (x[i + lag] - mean);
  return num / den * double(n) / double(n - lag);
}

render::Sound withValue(render::Sound sound, params::ParamId id, double value) {
  sound[size_t(params::kParamIndices[id])] = value;
  return sound;
}

float peakOf(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

TEST(PresetRender, EveryPresetSoundsAndStaysInBounds) {
  const auto [inLeft, inRight] = render::demoLoop(kRate, 120.0, 2);
  const float inputPeak = std::max(peakOf(inLeft), peakOf(inRight));
  for (const presets::Preset& preset : presets::kPresets) {
    SCOPED_TRACE(preset.name);
    const Rendered out = renderLoop(preset.values, 2);
    ASSERT_EQ(out.left.size(), inLeft.size());
    double energy = 0;
    for (size_t i = 0; i < out.left.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
      energy += double(out.left[i]) * out.left[i] + double(out.right[i]) * out.right[i];
    }
    EXPECT_GT(std::sqrt(energy / double(2 * out.left.size())), 0.01) << "audible";
    EXPECT_LE(std::max(peakOf(out.left), peakOf(out.right)), 1.0f);

    const double ceilingDb = preset.values[size_t(params::kParamIndices[params::LimiterCeiling])];
    if (ceilingDb < 0) {
      // The loop is louder than the ceiling, so the limiter really holds it there.
      const double ceiling = std::pow(10.0, ceilingDb / 20);
      ASSERT_GT(inputPeak, ceiling);
      EXPECT_LE(std::max(peakOf(out.left), peakOf(out.right)), ceiling * 1.0001);
    }
  }
}

// The sweeps the descriptions promise, heard on steady noise at 120 bpm (a beat is 0.5 s): the
// colour of the output repeats with the LFO's period and not with half of it. Repeat is switched
// off so that only the filter and the formants are measured.
TEST(PresetRender, SweepsRepeatWithTheirLfoPeriod) {
  struct Case {
    const char* key;
    double beats;  // the LFO period the description promises
  } cases[] = {
      {"talk", 1},             // "a quarter-note vowel sweep"
      {"chant", 3},            // "a slow walk through the vowels": 1/2T, a cycle every 3 beats
      {"alien", 2},            // "narrow peaks swept an octave up and down", every half note
      {"z032-smooth-wah", 1},  // "the filter swept each beat"
  };
  constexpr size_t kWindowsPerBeat = 24;  // 20.8 ms windows
  const size_t window = size_t(kRate * 0.5 / kWindowsPerBeat);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const presets::Preset* preset = presets::find(c.key);
    ASSERT_NE(preset, nullptr);
    const auto series =
        brightness(renderNoise(withValue(preset->values, params::Repeat, 0), 8.0), window);
    const size_t period = size_t(c.beats * kWindowsPerBeat);
    const double atPeriod = autocorrelation(series, period, kWindowsPerBeat);
    // A shorter period that divides this one would correlate as well somewhere in between.
    double between = -1;
    for (size_t lag = period / 4; lag <= 3 * period / 4; ++lag) {
      between = std::max(between, autocorrelation(series, lag, kWindowsPerBeat));
    }
    EXPECT_GT(atPeriod, 0.6);
    EXPECT_LT(between, atPeriod - 0.3);
  }
}

// "A resonant filter that opens on each hit": on the drum loop the output is far brighter than
// the same sound without its envelope depth on the Cutoff.
TEST(PresetRender, WahOpensOnHits) {
  const presets::Preset* wah = presets::find("wah");
  ASSERT_NE(wah, nullptr);
  const size_t window = size_t(kRate * 0.01);
  const auto opened = brightness(renderLoop(wah->values, 2), window);
  const auto steady =
      brightness(renderLoop(withValue(wah->values, params::CutoffEnv, 0), 2), window);
  double sumOpened = 0, sumSteady = 0;
  for (size_t i = 0; i < opened.size(); ++i) {
    sumOpened += opened[i];
    sumSteady += steady[i];
  }
  EXPECT_GT(sumOpened, 1.5 * sumSteady);
}

// The repeats the descriptions promise, heard as the difference that switching Repeat on makes on
// the drum loop at 120 bpm: a grid cell is repeated when that difference is loud in it. Presets
// whose repeats are short for their grid leave the end of every cell untouched.
TEST(PresetRender, RepeatsFollowTheirGridAndChance) {
  struct Case {
    const char* key;
    double gridBeats;
    double fewest, most;  // the share of grid cells that repeat
    int cleanFrom;        // eighths of a cell from which no repeat sounds; 8: not checked
  } cases[] = {
      {"chant", 4, 0.2, 0.8, 3},                   // "a bar's start repeated half the time"
      {"growl", 4, 1, 1, 2},                       // "each bar's start repeated"
      {"rewind", 1, 1, 1, 6},                      // "each beat's start ... four times"
      {"stutter", 0.5, 1, 1, 8},                   // "eighth-note repeats"
      {"scramble", 0.5, 0.25, 0.75, 8},            // "eighth notes ... half the time"
      {"glitch", 0.25, 0.25, 0.65, 8},             // "sixteenth-note chops, about half the time"
      {"dive", 2, 1, 1, 8},                        // "half-note repeats"
      {"z015-a-little-repeat", 4.0 / 3, 1, 1, 3},  // "half-note triplets"
      {"z017-by-chance", 0.5, 0.05, 0.4, 8},       // "now and then"
      {"z026-modem", 1, 0.1, 0.5, 8},              // "now and then, a beat"
      {"z030-robots-in-distance", 0.5, 0.5, 0.85, 8},  // "more often than not"
      {"z031-rolling-down", 0.25, 0.45, 0.85, 8},      // "about two times in three"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const presets::Preset* preset = presets::find(c.key);
    ASSERT_NE(preset, nullptr);
    const int bars = c.gridBeats >= 4 ? 8 : 4;
    const Rendered on = renderLoop(preset->values, bars);
    const Rendered off = renderLoop(withValue(preset->values, params::Repeat, 0), bars);
    ASSERT_EQ(on.left.size(), off.left.size());

    const size_t cell = size_t(std::lround(c.gridBeats * kRate * 0.5));
    int cells = 0, repeated = 0;
    for (size_t start = 0; start + cell <= on.left.size(); start += cell, ++cells) {
      double loudest = 0, tail = 0;
      for (int part = 0; part < 8; ++part) {
        double difference = 0, energy = 1e-12;
        for (size_t i = start + part * cell / 8; i < start + (part + 1) * cell / 8; ++i) {
          const double d = double(on.left[i]) - off.left[i];
          difference += d * d;
          energy += double(off.left[i]) * off.left[i];
        }
        loudest = std::max(loudest, difference / energy);
        if (part >= c.cleanFrom) tail = std::max(tail, difference / energy);
      }
      repeated += loudest > 0.05;
      EXPECT_LT(tail, 0.001) << "cell " << cells;
    }
    const double share = double(repeated) / cells;
    EXPECT_GE(share, c.fewest) << repeated << " of " << cells;
    EXPECT_LE(share, c.most) << repeated << " of " << cells;
  }
}

}  // namespace
