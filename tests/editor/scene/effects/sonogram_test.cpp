// The sonogram pass against its double-precision mirror, and the history texture following the
// editor's ring of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/editor/scene/effects/effects_mirror.h"
#include "tests/editor/scene/effects/effects_rig.h"

namespace effects_test {
namespace {

using Sonogram = editor::Editor::Sonogram;

// Holds kRows rows of kBands levels one after another, the same layout as Sonogram::rows, so a
// plain copy fills the sonogram.
struct Ring {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<Ring> rings() {
  std::vector<Ring> out;
  Ring ramp{"ramp", std::vector<uint8_t>(Sonogram::kRows * Sonogram::kBands)};
  // Band and noise copy the ramp's bytes while they are still zero, which only gives them the
  // size; the loop below writes each byte of all three.
  Ring band{"band", ramp.bytes};
  Ring noise{"noise", ramp.bytes};
  std::mt19937 random(7);
  for (int r = 0; r < Sonogram::kRows; ++r)
    for (int b = 0; b < Sonogram::kBands; ++b) {
      const size_t i = size_t(r) * Sonogram::kBands + size_t(b);
      // Row 100, band 60 gives 120 + 50 = 170. Row 255, band 127 gives 381, which the limit holds
      // at 255; the cast alone would wrap it to 125.
      ramp.bytes[i] = uint8_t(std::min(255, 2 * b + r / 2));
      band.bytes[i] = b == 40 ? 255 : 0;
      noise.bytes[i] = uint8_t(random() & 0xFF);
    }
  out.push_back(std::move(ramp));
  out.push_back(std::move(band));
  out.push_back(std::move(noise));
  return out;
}

class SonogramPass : public RigTest {};

TEST_F(SonogramPass, MatchesTheMirrorForEveryRingAndHead) {
  Rig& rig = Rig::get();
  editor::EffectsLayer& layer = rig.effects();
  struct Head {
    uint64_t rows;
    float phase;
    float head;  // what the uniform must say
  };
  // The expected head is the row count less 3, plus the phase, wrapped into 0 to 256: 103 rows at
  // 0.5 give 100.5, and 2 rows wrap from -1 to 255. The last count must be wrapped before it
  // becomes a float, which can't tell 2^32 + 5 from 2^32.
  const Head heads[] = {{3, 0.25f, 0.25f},   {103, 0.5f, 100.5f},
                        {256, 0.9f, 253.9f}, {2, 0, 255},
                        {0, 0, 253},         {(uint64_t(1) << 32) + 5, 0.5f, 2.5f}};
  for (const Ring& ring : rings()) {
    for (const Head& h : heads) {
      Sonogram sonogram;
      std::copy(ring.bytes.begin(), ring.bytes.end(), sonogram.rows.begin());
      sonogram.rowsWritten = h.rows;
      sonogram.phase = h.phase;
      sonogram.shown = true;
      const Layer::SonogramUniform u = Layer::sonogramUniform(sonogram);
      // The mirror draws from this same uniform, so a wrong head would move both pictures alike
      // and the comparison below wouldn't show it.
      ASSERT_FLOAT_EQ(u.head, h.head) << h.rows;
      // Makes the upload take the whole ring, whatever row count the previous pass left in the
      // shared layer.
      layer.forget();
      WGPUCommandEncoder encoder = rig.encoder();
      layer.renderSonogram(encoder, sonogram);
      rig.submit(encoder);
      const std::vector<uint8_t> drawn = rig.readTexture(layer.atlas(), 0, 256, 256, 4);
      const std::vector<Vec4> expected = drawSonogram(ring.bytes, u);
      double worstColour = 0, worstAlpha = 0;
      int outside = 0, outsideDrawn = 0;
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
          // Pixels at the band's edge are left out, since rounding may put them on either side.
          if (nearBandEdge(u, x, y)) continue;
          const uint8_t* got = drawn.data() + (size_t(y) * 256 + size_t(x)) * 4;
          const Vec4& want = expected[size_t(y) * 256 + size_t(x)];
          // A wholly black mirror pixel stands for one outside the band.
          const bool inBand = want[0] + want[1] + want[2] > 0;
          if (!inBand) {
            ++outside;
            // Adds one for a pixel with any channel set, alpha included, so a black but opaque
            // pixel counts as drawn.
            outsideDrawn += got[0] + got[1] + got[2] + got[3] > 0;
            continue;
          }
          for (int c = 0; c < 3; ++c)
            worstColour = std::max(worstColour, std::abs(got[c] - encoded(want[size_t(c)])));
          worstAlpha = std::max(worstAlpha, std::abs(got[3] - 255 * want[3]));
        }
      const std::string at = std::string(ring.name) + " at head " + std::to_string(h.head);
      EXPECT_LE(worstColour, 2.5) << at;  // rounding plus 8-bit filter weights
      EXPECT_LE(worstAlpha, 8.5) << at;   // the weights' error, five times over through the ridge
      // Without pixels outside the band the next check would pass with nothing tested.
      EXPECT_GT(outside, 1000) << at;
      EXPECT_EQ(outsideDrawn, 0) << at << ": pixels beside the narrowed band must be clear";
      if (h.rows == 103) writePng(std::string("sonogram-") + ring.name, 256, 256, drawn);
    }
  }
}

// One sonogram and one layer go through all the steps, so each step's write count depends on the
// row count the step before left uploaded.
TEST_F(SonogramPass, TheHistoryFollowsTheRingWithTheFewestWrites) {
  Rig& rig = Rig::get();
  editor::EffectsLayer& layer = rig.effects();
  std::mt19937 random(11);
  Sonogram sonogram;
  sonogram.shown = true;
  // Writes `count` rows the way the motion code does: each to slot rowsWritten mod 256.
  const auto writeRows = [&](uint64_t count) {
    for (uint64_t k = 0; k < count; ++k) {
      const size_t slot = size_t(sonogram.rowsWritten % Sonogram::kRows);
      for (int b = 0; b < Sonogram::kBands; ++b)
        sonogram.rows[slot * Sonogram::kBands + size_t(b)] = uint8_t(random() & 0xFF);
      sonogram.rowsWritten += 1;
    }
  };
  // Anything may have changed when the count jumps: the whole ring is new.
  const auto scramble = [&] {
    for (uint8_t& byte : sonogram.rows) byte = uint8_t(random() & 0xFF);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    uint64_t writes;  // texture writes the upload takes
  };
  // The order matters: rowsWritten runs 250, 251, 257, 257, 267, 522, 778, 768, 768. Rows that
  // pass slot 255 need two writes, while 256 new rows fill every slot and go up in one, wherever
  // they start.
  const Step steps[] = {
      {"first upload", [&] { writeRows(250); }, 1},
      {"one more row", [&] { writeRows(1); }, 1},
      {"across the ring's end", [&] { writeRows(6); }, 2},  // 251 .. 256
      {"unchanged", [] {}, 0},
      {"ten rows", [&] { writeRows(10); }, 1},
      {"255 rows", [&] { writeRows(255); }, 2},  // from slot 11 round to slot 9
      {"256 rows", [&] { writeRows(256); }, 1},
      {"backwards",
       [&] {
         // A count below the last uploaded one can't tell which rows are new, so the whole ring is
         // expected again.
         sonogram.rowsWritten -= 10;
         scramble();
       },
       1},
      {"after forget",
       [&] {
         // The count stays at 768, so without the forget this would look like the unchanged step
         // and the scrambled bytes would never reach the texture.
         layer.forget();
         scramble();
       },
       1},
  };
  // The rig is shared, so the layer may still hold another test's history.
  layer.forget();
  for (const Step& step : steps) {
    step.change();
    // The counter is a running total, so each step is judged by its difference.
    const uint64_t before = layer.writes.rowWrites;
    WGPUCommandEncoder encoder = rig.encoder();
    layer.renderSonogram(encoder, sonogram);
    rig.submit(encoder);
    EXPECT_EQ(layer.writes.rowWrites - before, step.writes) << step.what;
    const std::vector<uint8_t> history = rig.readTexture(layer.history(), 0, 128, 256, 1);
    EXPECT_TRUE(std::equal(history.begin(), history.end(), sonogram.rows.begin()))
        << step.what << ": the history differs from the ring";
  }
}

}  // namespace
}  // namespace effects_test
