// The editor's first paint, which rasterises every glyph it shows, with and without a raster
// budget (run by hand: build/out/first_paint_bench [budget ms, default 8] [trials, default 5]).
//
// Each trial gives one editor fonts loaded afresh (an empty atlas of their own) before each way:
// - unbudgeted: one paint and placeGlyphs, as the editor paints today;
// - budgeted: ticks of { RasterBudget; paint; placeGlyphs } until no glyph is pending, as the
// host's
//   thread would run them.
// It prints each way's time per tick (median over the trials, and the worst), the ticks the
// budgeted way took, and whether its last recording has the same glyph shapes as the unbudgeted
// one (the stars and twinkles in between are the editor's own and are not compared).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "editor/editor.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/fake_controller.h"

namespace {

using Clock = std::chrono::steady_clock;
using editor::Editor;
using tarn::ui::Canvas;
using tarn::ui::RasterBudget;
using tarn::ui::Shape;
using tarn::ui::ShapeKind;

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

bool glyphShape(const Shape& s) {
  return s.placement.z == float(ShapeKind::Texture) && s.texture.y == 2;
}

// The two recordings' glyph shapes (run-time atlas textures) in order, equal float for float.
bool sameGlyphs(const Canvas& a, const Canvas& b) {
  std::vector<const Shape*> x, y;
  for (const Shape& s : a.shapes)
    if (glyphShape(s)) x.push_back(&s);
  for (const Shape& s : b.shapes)
    if (glyphShape(s)) y.push_back(&s);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (!(x[i]->quad == y[i]->quad && x[i]->uv == y[i]->uv && x[i]->box == y[i]->box &&
          x[i]->texture == y[i]->texture && x[i]->fill == y[i]->fill &&
          x[i]->stroke == y[i]->stroke && x[i]->params == y[i]->params))
      return false;
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double budgetMs = argc > 1 ? std::atof(argv[1]) : 8;
  const int trials = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const auto budget = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double, std::milli>(budgetMs));

  editor_test::FakeController controller;
  std::vector<double> plain, firstTick, worstTick, ticks, glyphs;
  size_t shapes = 0;
  int same = 0;
  for (int t = 0; t < trials; ++t) {
    // A new editor each time, with its fonts loaded afresh: everything cold, as in a new window.
    Canvas unbudgeted;
    {
      Editor::releaseFont();
      Editor e(controller);
      const Editor::Fit fit = Editor::fitView(e.view.width, e.view.height);
      const Clock::time_point start = Clock::now();
      e.paint(unbudgeted, e.view.width / fit.scale, e.view.height / fit.scale);
      unbudgeted.placeGlyphs();
      plain.push_back(milliseconds(Clock::now() - start));
    }

    Editor::releaseFont();
    Editor e(controller);
    const Editor::Fit fit = Editor::fitView(e.view.width, e.view.height);
    Canvas canvas;
    double first = 0, worst = 0;
    int n = 0;
    uint32_t rasterised = 0;
    do {
      const Clock::time_point start = Clock::now();
      {
        RasterBudget scope(budget);
        e.paint(canvas, e.view.width / fit.scale, e.view.height / fit.scale);
        canvas.placeGlyphs();
        rasterised += scope.rasterised;
      }
      const double ms = milliseconds(Clock::now() - start);
      if (n == 0) first = ms;
      worst = std::max(worst, ms);
      ++n;
    } while (canvas.glyphsPending() && n < 1000);
    firstTick.push_back(first);
    worstTick.push_back(worst);
    ticks.push_back(n);
    glyphs.push_back(rasterised);
    shapes = canvas.shapes.size();
    same += sameGlyphs(canvas, unbudgeted) ? 1 : 0;
  }

  std::printf("first paint, %d trials, %zu shapes (%s)\n", trials, shapes, "median / worst, ms");
  std::printf("  unbudgeted:        %7.1f / %7.1f\n", median(plain),
              *std::max_element(plain.begin(), plain.end()));
  std::printf("  budget %.1f ms: first tick %7.1f / %7.1f, any tick %7.1f / %7.1f\n", budgetMs,
              median(firstTick), *std::max_element(firstTick.begin(), firstTick.end()),
              median(worstTick), *std::max_element(worstTick.begin(), worstTick.end()));
  std::printf("  ticks until no glyph is pending: %.0f (median), glyphs rasterised %.0f\n",
              median(ticks), median(glyphs));
  std::printf("  last recording's glyph shapes equal the unbudgeted ones: %d of %d trials\n", same,
              trials);
  return same == trials ? 0 : 1;
}
