// The GPU view's headless warm-up, on a device of its own (so a program of its own).
#include <gtest/gtest.h>

#include <chrono>

#include "editor/scene/editor_scene.h"
#include "editor/scene/gpu_view.h"

namespace {

using editor::GpuView;

TEST(GpuViewWarm, DrawsOneFrameOnceBothLayersCompiledAndGivesUpOnAFailedOne) {
  EXPECT_FALSE(GpuView::warm(0)) << "no time, no device";
  EXPECT_EQ(GpuView::warmFrames(), 0);

  EXPECT_TRUE(GpuView::warm(30));
  EXPECT_EQ(GpuView::warmFrames(), 1);

  // A layer that cannot compile ends the wait at once instead of running out the time. A new
  // device and the other layer's pipelines may take a loaded machine over 15 s: the time is two
  // minutes, half of it is the bound.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      GpuView::warm(120, [](editor::EditorScene& scene) { scene.effects.brokenStage = "shade"; }));
  EXPECT_EQ(GpuView::warmFrames(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
