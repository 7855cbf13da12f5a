// The Output card's meters on the real plug-in linked into the test host, the arrival clock and
// the frame times in the test's hand: what the readouts and columns show of the audio the plug-in
// hears and plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <optional>
#include <string>

#include "editor/editor.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tarn/ui/canvas.h"
#include "tests/support/linked_plugin.h"
#include "tools/clap-host/host.h"

namespace displays_test {
namespace {

using editor::Editor;
namespace params = formant::params;

using quenz::test::kMs;
using quenz::test::kRate;

class MetersOnThePlugin : public quenz::test::FedEditorTest {
 protected:
  void SetUp() override {
    Editor::useTheme(0);
    FedEditorTest::SetUp();
    if (HasFatalFailure()) return;
    editor->setOverlay(true);
    editor->cardGlows[4] = 1;
  }
  // 10 ms blocks of a sine of `amplitude` on both inputs; the output's peak is measured here. The
  // editor's tick step (the limiter's meter, then the frame with the audio follower) runs as each
  // block arrives.
  void play(int blocks, double amplitude) {
    for (int b = 0; b < blocks; ++b) {
      testhost::Block block(480);
      for (uint32_t j = 0; j < 480; ++j)
        block.in[0][j] = block.in[1][j] = float(
            amplitude * std::sin(2 * std::numbers::pi * 1000 * double(position + j) / kRate));
      EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
      for (uint32_t j = 0; j < 480; ++j)
        for (int c = 0; c < 2; ++c) outputPeak = std::max(outputPeak, std::fabs(block.out[c][j]));
      position += 480;
      now += 10 * kMs;
      arrival = now;
      editor->tickAt(now);
    }
  }
  std::string labelAt(tarn::ui::Rect rect) const {
    for (const auto& [r, text] : editor->labelRecords)
      if (std::fabs(r.x - rect.x) < 1e-3f && std::fabs(r.y - rect.y) < 1e-3f &&
          std::fabs(r.width - rect.width) < 1e-3f)
        return text.substr(1, text.size() - 2);
    return "";
  }
  void draw() {
    canvas.reset(706, 830);
    editor->labelRecords.clear();
    editor->drawMeters(canvas);
  }
  // The height of the bar drawn in the column at `x`; 0 when none.
  float barIn(float x) const {
    for (const tarn::ui::Shape& s : canvas.shapes)
      if (uint8_t(s.placement.z) == 0 &&
          std::fabs(s.box.x - s.box.z - (x + editor::kLevelInset)) < 1e-3f &&
          std::fabs(2 * s.box.z - (9 - 2 * editor::kLevelInset)) < 1e-3f)
        return 2 * s.box.w;
    return 0;
  }

  float outputPeak = 0;
  tarn::ui::Canvas canvas;
};

TEST_F(MetersOnThePlugin, ASineAtMinus6DbReadsAndFillsItsColumns) {
  setParam(params::Limiter, 0);
  play(30, 0.5);  // -6.02 dBFS
  draw();
  const float inputMiddle = 566 + 11, outputMiddle = 602 + 11;
  EXPECT_EQ(labelAt({inputMiddle - 18, editor::meterReadoutY - 6, 36, 12}), "-6.0");
  const float p = editor->channelPeaks[0];
  EXPECT_NEAR(barIn(566), (p + 60) / 60 * 89, 0.25);
  EXPECT_NEAR(barIn(566), (-6.0206f + 60) / 60 * 89, 0.25);
  // "out" reads the peak of the audio the plug-in returned.
  const double measured = 20 * std::log10(double(outputPeak));
  const std::string out = labelAt({outputMiddle - 18, editor::meterReadoutY - 6, 36, 12});
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(std::stod(out), measured, 0.1) << out;
  EXPECT_EQ(barIn(editor::reductionMeterX), 0) << "no reduction with the Limiter off";
}

TEST_F(MetersOnThePlugin, LoudInputWithTheLimiterOnShowsItsReduction) {
  setParam(params::Limiter, 1);
  setParam(params::LimiterCeiling, -12);
  play(30, 1);
  draw();
  EXPECT_GT(editor->shownReduction, 3);
  EXPECT_NEAR(barIn(editor::reductionMeterX), std::min(editor->shownReduction / 12, 1.0f) * 89,
              1e-3);
  char want[16];
  std::snprintf(want, sizeof want, "%.1f", double(-editor->shownReduction));
  EXPECT_EQ(labelAt({editor::reductionMeterX + 4.5f - 18, editor::meterReadoutY - 6, 36, 12}),
            want);
}

}  // namespace
}  // namespace displays_test
