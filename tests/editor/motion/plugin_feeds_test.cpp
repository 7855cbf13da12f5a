// The audio displays on the real plug-in, linked into the test host: what the editor makes of the
// audio the plug-in hears and plays, block by block, with the block arrival clock and the frame
// times in the test's hand. A 4 s sweep's sonogram is written to build/pictures/motion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <numeric>

#include "editor/editor.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tests/support/linked_plugin.h"
#include "tests/support/png_file.h"
#include "tools/clap-host/host.h"

namespace motion_test {
namespace {

using editor::Editor;
namespace params = formant::params;

using quenz::test::kMs;
using quenz::test::kRate;

class Feeds : public quenz::test::FedEditorTest {
 protected:
  // `ms` of audio in blocks of at most 480 frames, the input `signal` of the frame since the
  // start on both channels; the frame then runs the editor's audio movers `ms` later.
  void play(double ms, const std::function<float(uint64_t)>& signal) {
    const auto frames = size_t(std::llround(ms * kRate / 1000));
    for (size_t done = 0; done < frames;) {
      const auto n = uint32_t(std::min<size_t>(480, frames - done));
      testhost::Block block(n);
      for (uint32_t j = 0; j < n; ++j) block.in[0][j] = block.in[1][j] = signal(position + j);
      EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
      position += n;
      done += n;
    }
    frame(ms);
  }
  void frame(double ms) {
    now += (long long)(ms * kMs);
    arrival = now;
    editor->followAudio(now, ms / 1000);
    editor->moveSonogram(ms / 1000);
    editor->moveBreath(ms / 1000);
  }
};

float tone(uint64_t j) {
  return float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(j) / kRate));
}

TEST_F(Feeds, AToneAtMinus6DbReadsInItsBandAndTheBypassedOutputMatches) {
  setParam(params::Bypass, 1);
  for (int i = 0; i < 30; ++i) play(10, tone);
  // 1 kHz sits a third of a bin off a bin's centre at 48 kHz: the window reads 0.63 dB low.
  EXPECT_NEAR(editor->rawInputBands[18], -6.65, 0.1);
  for (const int band : {16, 20}) EXPECT_LE(editor->rawInputBands[size_t(band)], -6.65 - 50) << band;
  EXPECT_NEAR(editor->channelPeaks[0], -6.02, 0.01);
  EXPECT_NEAR(editor->channelPeaks[1], -6.02, 0.01);
  EXPECT_NEAR(editor->heldPeaks[0], -6.02, 0.01);
  for (size_t i = 0; i < 32; ++i) {
    if (editor->rawInputBands[i] > -100) {
      EXPECT_NEAR(editor->rawOutputBands[i], editor->rawInputBands[i], 0.05) << i;
    }
  }
  EXPECT_NEAR(editor->channelPeaks[2], -6.02, 0.01);

  // With GPU effects the sonogram's row peaks at fine band 72 (971 to 1026 Hz).
  editor->setEffects(true);
  play(20, tone);
  const uint64_t last = (editor->sonogram.rowsWritten - 1) % Editor::Sonogram::kRows;
  const uint8_t* row = &editor->sonogram.rows[last * Editor::Sonogram::kBands];
  EXPECT_EQ(std::max_element(row, row + 128) - row, 72);
  EXPECT_TRUE(editor->breath.on);
}

TEST_F(Feeds, StoppedAudioFallsSilent) {
  setParam(params::Bypass, 1);
  editor->setEffects(true);
  for (int i = 0; i < 30; ++i) play(10, tone);
  ASSERT_GT(editor->rawInputBands[18], -10);
  ASSERT_TRUE(editor->sonogram.shown);
  ASSERT_TRUE(editor->breath.on);
  // The host stops calling process; the editor's frames go on every 10 ms. When each display
  // goes quiet, in ms after the last audio:
  double silentBands = -1, peaksAtFloor = -1, breathOff = -1, hidden = -1;
  uint64_t firstSilentRow = 0, hiddenAtRow = 0;
  const auto lastRowSilent = [&] {
    const uint64_t last = (editor->sonogram.rowsWritten - 1) % Editor::Sonogram::kRows;
    const uint8_t* row = &editor->sonogram.rows[last * Editor::Sonogram::kBands];
    return std::all_of(row, row + Editor::Sonogram::kBands, [](uint8_t b) { return b == 0; });
  };
  for (double quiet = 10; quiet <= 8000; quiet += 10) {
    frame(10);
    if (silentBands < 0 && editor->rawInputBands[18] == -120) silentBands = quiet;
    if (peaksAtFloor < 0 && editor->channelPeaks[0] == -60) peaksAtFloor = quiet;
    if (breathOff < 0 && !editor->breath.on) breathOff = quiet;
    if (firstSilentRow == 0 && lastRowSilent()) firstSilentRow = editor->sonogram.rowsWritten;
    if (hidden < 0 && !editor->sonogram.shown) {
      hidden = quiet;
      hiddenAtRow = editor->sonogram.rowsWritten;
    }
  }
  EXPECT_EQ(silentBands, 150) << "twice the usual interval, at least 150 ms";
  // 30 dB a second from -6.02 dB.
  EXPECT_NEAR(peaksAtFloor, 1800, 10);
  // The breath goes 3.5 s after the output fell to -56.6 dB, 1.69 s after the audio stopped.
  EXPECT_NEAR(breathOff, 1690 + 3500, 20);
  // The sonogram's column falls to silence, then 256 silent rows scroll before it hides.
  ASSERT_GT(hidden, 0);
  EXPECT_EQ(hiddenAtRow - firstSilentRow + 1, 256u);
  EXPECT_FALSE(editor->sonogramMoving);
}

TEST_F(Feeds, ReadsEveryHalfSecondFallSilentAfter750Ms) {
  for (int i = 0; i < 5; ++i) play(500, tone);
  ASSERT_GT(editor->rawInputBands[18], -10);
  double quiet = 0;
  while (editor->rawInputBands[18] > -120 && quiet < 2000) {
    frame(10);
    quiet += 10;
  }
  EXPECT_EQ(quiet, 750);
}

// The sonogram's ring as a picture: the newest row at the bottom, band 0 on the left, each cell
// 4 x 2 pixels in the sonogram's colours.
void writeSonogram(const Editor::Sonogram& s, const std::string& name) {
  constexpr int kCellW = 4, kCellH = 2;
  const int width = Editor::Sonogram::kBands * kCellW, height = Editor::Sonogram::kRows * kCellH;
  std::vector<uint8_t> rgba(size_t(width * height * 4));
  for (int r = 0; r < Editor::Sonogram::kRows; ++r) {
    // Row r of the picture: the (256 - r)-th newest row.
    const uint64_t age = uint64_t(Editor::Sonogram::kRows - 1 - r);
    const uint64_t slot = (s.rowsWritten - 1 - age) % Editor::Sonogram::kRows;
    for (int b = 0; b < Editor::Sonogram::kBands; ++b) {
      const float level = s.rows[slot * Editor::Sonogram::kBands + size_t(b)] / 255.0f;
      tarn::ui::Color c = Editor::sonogramColor(level);
      const float light = level;  // silence dark, loud bright
      const uint8_t px[4] = {uint8_t(std::lround(tarn::ui::linearToSrgb(c.red * light) * 255)),
                             uint8_t(std::lround(tarn::ui::linearToSrgb(c.green * light) * 255)),
                             uint8_t(std::lround(tarn::ui::linearToSrgb(c.blue * light) * 255)),
                             255};
      for (int y = 0; y < kCellH; ++y)
        for (int x = 0; x < kCellW; ++x)
          std::memcpy(&rgba[size_t(((r * kCellH + y) * width + b * kCellW + x) * 4)], px, 4);
    }
  }
  ASSERT_TRUE(quenz::test::writeRgbaPng(QUENZ_PICTURES_DIR, name, uint32_t(width),
                                        uint32_t(height), rgba));
}

TEST_F(Feeds, ALogSweepClimbsTheSonogramInAStraightLine) {
  setParam(params::Bypass, 1);
  editor->setEffects(true);
  // 20 Hz to 20 kHz in 4 s: log2 of the frequency rises evenly, and so does the band.
  const double seconds = 4, octaves = std::log2(1000.0);
  double phase = 0;
  uint64_t at = 0;
  const auto sweep = [&](uint64_t j) {
    for (; at <= j; ++at) {
      const double t = std::min(double(at) / kRate, seconds);
      phase += 2 * std::numbers::pi * 20 * std::exp2(octaves * t / seconds) / kRate;
    }
    return float(0.5 * std::sin(phase));
  };
  play(100, [](uint64_t) { return 0.0f; });
  std::vector<double> times, bands;
  for (double t = 0; t < seconds * 1000; t += 1000.0 / 60) {
    play(1000.0 / 60, sweep);
    const long peak = std::max_element(editor->sonogramBands.begin(), editor->sonogramBands.end()) -
                      editor->sonogramBands.begin();
    // The analysis window is 85 ms long: skip its first fill and the top where the sweep ends.
    if (t > 200 && t < 3800) {
      times.push_back(t / 1000);
      bands.push_back(double(peak));
    }
  }
  // A straight line through the peaks: 128 bands over 3 decades, 32 bands a second.
  const double n = double(times.size());
  const double mt = std::accumulate(times.begin(), times.end(), 0.0) / n;
  const double mb = std::accumulate(bands.begin(), bands.end(), 0.0) / n;
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    sxy += (times[i] - mt) * (bands[i] - mb);
    sxx += (times[i] - mt) * (times[i] - mt);
  }
  const double slope = sxy / sxx;
  EXPECT_NEAR(slope, 32, 1);
  double worst = 0;
  for (size_t i = 0; i < times.size(); ++i)
    worst = std::max(worst, std::abs(bands[i] - (mb + slope * (times[i] - mt))));
  EXPECT_LE(worst, 3) << "bands off the line";
  writeSonogram(editor->sonogram, "sweep");
}

}  // namespace
}  // namespace motion_test
