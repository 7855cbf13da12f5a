// The frame step allocates nothing once running, every one of its movers busy: new audio analysed,
// the wire springing, the card turning, glows, robot, particles, stars, sonogram and breath.
#include <gtest/gtest.h>

#include "editor/paint/robot_and_stars.h"
#include "editor/theme/layout.h"
#include "tests/engine/count_allocations.h"
#include "tests/editor/motion/audio_fixture.h"

namespace motion_test {
namespace {

using editor::Editor;

TEST(Movers, AllocateNothingWhenEveryOneIsBusy) {
  // A screen on which the robot stands across the spectrum columns: its eyes ease too.
  Keep screen(editor::displayScreen);
  editor::displayScreen = {30, 66, 200, 100};
  const bool robotWas = Editor::robotShown();
  Editor::showRobot(true);

  AudioController host;
  auto editor = editor_test::makeEditor(host);
  editor->setEffects(true);
  editor->setViewSize(1600, 996);  // tiles beside the design
  editor->wireSource = 0;
  editor->cardBack = true;
  editor->pointerAt = {editor::filterCard.x + 5, editor::filterCard.y + 5};
  host.play(20000, [](uint64_t j) { return sine(j, 440 + double(j % 7), 0.5); });
  host.lfo = 0.3f;

  long long now = 1'000'000'000;
  const auto frame = [&](int i) {
    now += 16 * kMs;
    editor->wireEnd = {100.0f + float(i % 50), 300};
    editor->frame(now);
  };
  frame(0);
  host.play(768, [](uint64_t j) { return sine(j, 3000, 0.5); });
  frame(1);  // the first analysis reads the whole window
  host.copied = 0;
  // New audio every frame; the fake's rings have room for it all.
  host.in.reserve(host.in.size() + 2 * 768 * 60);
  host.out.reserve(host.out.size() + 2 * 768 * 60);
  const auto tone = [](uint64_t j) { return sine(j, 3000, 0.5); };
  gAllocations = 0;
  gCounting = true;
  for (int i = 2; i < 62; ++i) {
    host.play(768, tone);
    frame(i);
  }
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_TRUE(editor->audioMoving && editor->sonogramMoving && editor->breathMoving &&
              editor->particlesMoving && editor->wire.laid);
  EXPECT_EQ(host.copied, 60 * 768u) << "the new frames read each time";
  Editor::showRobot(robotWas);
}

}  // namespace
}  // namespace motion_test
