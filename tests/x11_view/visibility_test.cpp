// Drawing follows what can be seen: the frames a view submits while it is hidden, unmapped from
// above or covered, and the fresh frame when it can be seen again. Frames are counted on the GPU
// view; the editor's wish for frames is a repaint asked on every tick.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "editor/scene/gpu_view.h"
#include "tests/x11_view/view_harness.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace x11_view_test {
namespace {

// Pumps until the view has ticked `ticks` more times: what the server said before reached it.
void pumpTicks(View& view, uint32_t ticks) {
  const uint32_t until = view.window->gpuView()->ticks + ticks;
  EXPECT_TRUE(pumpUntil([&] { return view.window->gpuView()->ticks >= until; }));
}

// How long a repaint takes to become a frame now: frames wait for the GPU to finish the last one.
Clock::duration frameTime(View& view) {
  editor::GpuView& gpu = *view.window->gpuView();
  const int frames = gpu.framesSubmitted;
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(pumpUntil([&] {
    view.window->repaint();
    return gpu.framesSubmitted > frames;
  }));
  return Clock::now() - start;
}

TEST(X11Visibility, NothingIsDrawnUnseenAndOneFreshFrameComesBack) {
  Display* d = xServer().display();
  unsigned long cover = 0, above = 0;
  struct Case {
    const char* what;
    std::function<void(View&)> hide, show;
    bool drawsMeanwhile;
  };
  const std::vector<Case> cases = {
      {"hidden by the plug-in (gui.hide)", [](View& v) { v.window->setVisible(false); },
       [](View& v) { v.window->setVisible(true); }, false},
      {"the host's window unmapped", [&](View& v) { XUnmapWindow(d, v.parent); },
       [&](View& v) { XMapWindow(d, v.parent); }, false},
      {"a window above the host's unmapped",
       [&](View& v) {
         above = xServer().window(kWidth + 20, kHeight + 20, 0, 0);
         XReparentWindow(d, v.parent, above, 10, 10);
         XSync(d, False);
         pumpTicks(v, 2);
         XUnmapWindow(d, above);
       },
       [&](View&) { XMapWindow(d, above); }, false},
      {"covered by a window in front",
       [&](View&) { cover = xServer().window(kWidth + 40, kHeight + 40, 0, 0); },
       [&](View&) {
         xServer().destroyWindow(cover);
         cover = 0;
       },
       false},
      {"partly covered", [&](View&) { cover = xServer().window(200, 200, 100, 100); },
       [&](View&) {
         xServer().destroyWindow(cover);
         cover = 0;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    View view;
    editor::GpuView& gpu = *view.window->gpuView();
    view.window->repaint();
    ASSERT_TRUE(pumpUntil([&] { return gpu.framesSubmitted > 0; }, 60s)) << "no first frame";

    // Three times what a frame takes now, and 20 ticks at least, of asking for frames (the
    // meters move) would draw one if anything did.
    const Clock::duration asking = std::max<Clock::duration>(3 * frameTime(view), 300ms);
    c.hide(view);
    XSync(d, False);
    pumpTicks(view, 2);
    // A frame handed over before the window went out of sight may still be drawn: counted from
    // when the renderer's thread has heard.
    gpu.sync(0.05);
    const int before = gpu.framesSubmitted;
    const uint32_t ticks = gpu.ticks + 20;
    const Clock::time_point until = Clock::now() + asking;
    EXPECT_TRUE(pumpUntil([&] {
      view.window->repaint();
      return gpu.ticks >= ticks && Clock::now() >= until;
    }, 60s));
    if (c.drawsMeanwhile)
      EXPECT_GT(gpu.framesSubmitted, before);
    else
      EXPECT_EQ(gpu.framesSubmitted, before);

    // Nothing asks for a frame any more: the window draws its fresh one itself.
    pumpTicks(view, 2);
    gpu.sync(0.05);
    const int hidden = gpu.framesSubmitted;
    c.show(view);
    XSync(d, False);
    EXPECT_TRUE(pumpUntil([&] { return gpu.framesSubmitted > hidden; }, 20s))
        << "no fresh frame once it can be seen";
    // And one is enough.
    pumpTicks(view, 10);
    EXPECT_LE(gpu.framesSubmitted, hidden + 2);

    if (above != 0) {
      XReparentWindow(d, view.parent, DefaultRootWindow(d), 0, 0);
      xServer().destroyWindow(above);
      above = 0;
    }
    XSync(d, False);
  }
}

}  // namespace
}  // namespace x11_view_test
