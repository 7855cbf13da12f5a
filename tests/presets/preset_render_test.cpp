// Every factory preset through the real engine on the built-in drum-and-chord loop: the output is
// finite and audible, never above full scale, and "Pad whirl" is held under its limiter ceiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "plugin/factory_presets.h"
#include "tools/render/render.h"

namespace {

namespace params = formant::params;
namespace presets = formant::presets;
namespace render = formant::render;

constexpr double kRate = 48000.0;

struct Rendered {
  std::vector<float> left, right;
};

// Streams the loop through the renderer with two callbacks: the source hands over the next frames,
// fewer at the end and then 0, and the sink appends each block to the result.
Rendered renderLoop(const render::Sound& sound, int bars) {
  const auto [left, right] = render::demoLoop(kRate, 120.0, bars);
  Rendered out;
  size_t position = 0;
  const bool ok = render::renderStream(
      sound, render::Settings{}, kRate,
      [&](float* l, float* r, size_t frames) {
        // position never passes left.size(), so this unsigned subtraction cannot wrap.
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
  // EXPECT rather than ASSERT, since ASSERT_TRUE returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(ok);
  return out;
}

// Gives 0 for no samples and passes over NaN, as std::max keeps peak when the comparison is false;
// the test therefore checks for finite samples first.
float peakOf(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

TEST(PresetRender, EveryPresetSoundsAndStaysInBounds) {
  // Same rate, tempo and bars as in renderLoop, so lengths and peaks can be compared.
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
    // RMS over both channels, hence twice the frame count; 0.01 is -40 dBFS.
    EXPECT_GT(std::sqrt(energy / double(2 * out.left.size())), 0.01) << "audible";
    EXPECT_LE(std::max(peakOf(out.left), peakOf(out.right)), 1.0f);

    const double ceilingDb = preset.values[size_t(params::kParamIndices[params::LimiterCeiling])];
    if (ceilingDb < 0) {
      // The loop is louder than the ceiling, so the limiter really holds it there.
      const double ceiling = std::pow(10.0, ceilingDb / 20);
      ASSERT_GT(inputPeak, ceiling);
      // A ceiling of -6 dB, for example, gives about 0.5012; the factor leaves 0.01 % for
      // rounding.
      EXPECT_LE(std::max(peakOf(out.left), peakOf(out.right)), ceiling * 1.0001);
    }
  }
}

}  // namespace
