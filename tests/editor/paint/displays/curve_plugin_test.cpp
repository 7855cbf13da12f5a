// The display's response curve on the real plug-in linked into the test host, against what the
// plug-in does to sine probes: small cosines through the whole process call, the latency it
// reports taken off, the complex response fitted to the output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/editor.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/paint/displays/shapes.h"
#include "tests/response/sine_probe.h"
#include "tests/support/linked_plugin.h"
#include "tools/clap-host/host.h"

namespace displays_test {
namespace {

using editor::Editor;
namespace params = formant::params;

constexpr double kRate = 48000;
constexpr double kAmplitude = 0.001;  // small enough for the drive to stay linear

struct Sound {
  const char* name;
  std::vector<std::pair<params::ParamId, double>> values;
};

// The curve's 480 points sit at 20 x 1000^(i / 479) Hz; these are some of them, across the range.
constexpr int kProbedPoints[] = {30, 90, 150, 200, 250, 290, 330, 370, 420, 460};

class CurveOnThePlugin : public quenz::test::LinkedPluginTest {
 protected:
  void SetUp() override {
    Editor::useTheme(0);
    Editor::showRobot(false);
    LinkedPluginTest::SetUp();
  }
  void TearDown() override {
    Editor::useTheme(0);
    LinkedPluginTest::TearDown();
  }

  // Feeds kAmplitude x cos(2 pi f n / rate) on both inputs long enough to settle, and fits the
  // left output's response with the reported latency taken off.
  std::complex<double> probe(double frequency) {
    const double w = 2 * std::numbers::pi * frequency / kRate;
    const size_t settle = size_t(0.4 * kRate);
    const size_t measure = std::max(size_t(0.05 * kRate), size_t(3 / frequency * kRate));
    const size_t delay = plugin().reportedLatency();
    const size_t frames = settle + measure + delay;
    std::vector<double> output;
    output.reserve(frames + 480);
    for (size_t start = 0; start < frames; start += 480) {
      testhost::Block block(480);
      for (uint32_t j = 0; j < 480; ++j)
        block.in[0][j] = block.in[1][j] = float(kAmplitude * std::cos(w * double(start + j)));
      EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
      for (uint32_t j = 0; j < 480; ++j) output.push_back(block.out[0][j] / kAmplitude);
    }
    return formant::testing::fitResponse(output, w, settle, measure, delay);
  }
};

// For each sound, the level each probed point of the drawn curve stands for (its y on the
// curve's scale, +24 dB at the top to -36 at the bottom) is the level measured through the
// plug-in, within 0.1 dB; below the scale's floor both are under -36 dB.
TEST_F(CurveOnThePlugin, EachDrawnPointStandsForTheLevelThePluginPlays) {
  const Sound sounds[] = {
      {"resonant lowpass with formants",
       {{params::Cutoff, 0.55},
        {params::Resonance, 0.7},
        {params::FormantMix, 0.6},
        {params::Vowel, 0.25}}},
      {"highpass, formants bypassed",
       {{params::FilterMode, 1},
        {params::Cutoff, 0.4},
        {params::Resonance, 0.5},
        {params::FormantBypass, 1}}},
      {"bandpass at part mix with Sub",
       {{params::FilterMode, 2},
        {params::Cutoff, 0.5},
        {params::Resonance, 0.6},
        {params::Mix, 0.6},
        {params::Sub, 1}}},
  };
  const Rect screen = editor::displayScreen;
  const double top = screen.y + 12, bottom = screen.y + screen.height - 18;
  for (const Sound& sound : sounds) {
    SCOPED_TRACE(sound.name);
    // Drive low, no oversampling, nothing after the filters that is not linear.
    std::vector<std::pair<params::ParamId, double>> values = {{params::Drive, 0.05},
                                                              {params::Oversampling, 0},
                                                              {params::FilterBite, 0},
                                                              {params::Limiter, 0},
                                                              {params::Repeat, 0}};
    values.insert(values.end(), sound.values.begin(), sound.values.end());
    host.deactivate();
    for (const auto& [id, value] : values) plugin().edit(params::kParamIndices[id], value);
    ASSERT_TRUE(host.activate(kRate, 1, 4096));

    Editor editor(plugin());
    Canvas canvas;
    const std::vector<Point> points = curveStroke(editor, canvas);
    ASSERT_EQ(points.size(), 480u);
    for (const int i : kProbedPoints) {
      const double hz = 20 * std::pow(1000.0, i / 479.0);
      const double measured = formant::testing::db(probe(hz));
      const double drawn = 24 - 60 * (double(points[size_t(i)].y) - top) / (bottom - top);
      if (measured < -36) {
        EXPECT_NEAR(points[size_t(i)].y, bottom, 1e-3) << hz << " Hz, measured " << measured;
        continue;
      }
      EXPECT_NEAR(drawn, measured, 0.1) << hz << " Hz";
    }
  }
}

}  // namespace
}  // namespace displays_test
