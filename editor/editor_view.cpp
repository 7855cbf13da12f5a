// The design canvas in the view: the fit, the allowed view sizes, the view margins, the view size
// the window reports and the resize grip.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"

namespace editor {

namespace {

bool positiveFinite(float v) { return std::isfinite(v) && v > 0; }

// The view margins above and below the design, points; process-wide.
float marginTop = 0, marginBottom = 0;

float clampedScale(float scale) {
  return std::isfinite(scale) ? std::clamp(scale, Editor::kMinScale, Editor::kMaxScale)
                              : Editor::kDefaultScale;
}

bool contains(const tarn::ui::Rect& r, tarn::ui::Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

}  // namespace

Editor::Fit Editor::fitView(float width, float height) {
  if (!positiveFinite(width) || !positiveFinite(height)) return {};
  float usable = height, base = 0;
  if (height > marginTop + marginBottom) {
    usable = height - marginTop - marginBottom;
    base = marginTop;
  }
  Fit fit;
  fit.scale = std::min(usable / kDesignHeight, width / kDesignWidth);
  fit.x = (width - kDesignWidth * fit.scale) / 2;
  fit.y = base + (usable - kDesignHeight * fit.scale) / 2;
  return fit;
}

float Editor::viewMarginTop() { return marginTop; }
float Editor::viewMarginBottom() { return marginBottom; }

tarn::ui::Point Editor::layoutPoint(float width, float height, float x, float y) {
  const Fit fit = fitView(width, height);
  return {(x - fit.x) / fit.scale, (y - fit.y) / fit.scale};
}

Editor::Size Editor::viewSizeAt(float scale) {
  const float s = clampedScale(scale);
  return {std::round(kDesignWidth * s), std::round(kDesignHeight * s)};
}

Editor::Size Editor::adjustViewSize(float width, float height, float currentWidth,
                                    float currentHeight) {
  const float w = std::round(width), h = std::round(height);
  // The scales that round to w x h, within the allowed range; NaN makes the interval empty. The
  // interval's ends are where rounding turns, so a scale inside it is tried for real.
  const double low = std::max(
      {(double(w) - 0.5) / kDesignWidth, (double(h) - 0.5) / kDesignHeight, double(kMinScale)});
  const double high = std::min(
      {(double(w) + 0.5) / kDesignWidth, (double(h) + 0.5) / kDesignHeight, double(kMaxScale)});
  if (low <= high) {
    const Size proposal{w, h};
    for (double s : {(low + high) / 2, low, high}) {
      if (viewSizeAt(float(s)) == proposal) return proposal;
    }
  }
  float t;
  if (currentWidth > 0 && currentHeight > 0) {
    const bool widthLed =
        std::abs(width / currentWidth - 1) >= std::abs(height / currentHeight - 1);
    t = widthLed ? width / kDesignWidth : height / kDesignHeight;
  } else {
    t = std::min(width / kDesignWidth, height / kDesignHeight);
  }
  return viewSizeAt(t);
}

void Editor::setViewMargin(float top, float bottom) {
  marginTop = std::isfinite(top) && top > 0 ? top : 0;
  marginBottom = std::isfinite(bottom) && bottom > 0 ? bottom : 0;
}

tarn::ui::Rect Editor::resizeGripBounds() { return {690, 814, 16, 16}; }

// ---- The view size and the grip ----------------------------------------------------------------

void Editor::setViewSize(float width, float height) {
  if (!positiveFinite(width) || !positiveFinite(height)) return;
  if (width == view.width && height == view.height) return;
  view = {width, height};
  repaint = true;
}

bool Editor::resizeEditor(Size size) {
  if (size == view) return true;
  // Converting anything else to a 32-bit size would be undefined; such a size is never asked.
  constexpr float kLimit = 4294967296.0f;
  const auto fits = [](float v) { return std::isfinite(v) && v >= 0 && v < kLimit; };
  if (!fits(size.width) || !fits(size.height)) return false;
  return controller.resizeEditor(uint32_t(size.width), uint32_t(size.height));
}

bool Editor::pressResizeGrip(tarn::ui::Point p) {
  if (!contains(resizeGripBounds(), p) || layerOpen() || !controller.editorResizable())
    return false;
  const Fit fit = fitView(view.width, view.height);
  gripDrag.press = {p.x * fit.scale + fit.x, p.y * fit.scale + fit.y};
  const auto beyond = [](float v) { return v <= 1 ? 0.0f : v; };
  gripDrag.extra = {beyond(view.width - std::round(kDesignWidth * fit.scale)),
                    beyond(view.height - std::round(kDesignHeight * fit.scale))};
  gripDrag.part = {view.width - gripDrag.extra.width, view.height - gripDrag.extra.height};
  gripDragging = true;
  repaint = true;
  return true;
}

void Editor::dragResizeGrip(tarn::ui::Point p) {
  if (!gripDragging) return;
  const Fit fit = fitView(view.width, view.height);
  const float x = p.x * fit.scale + fit.x, y = p.y * fit.scale + fit.y;
  // The size the design would fill, projected on its diagonal (1187336 = 706² + 830²).
  const float wanted = x + gripDrag.part.width - gripDrag.press.x;
  const float tall = y + gripDrag.part.height - gripDrag.press.y;
  float s = (kDesignWidth * wanted + kDesignHeight * tall) / 1187336.0f;
  if (std::abs(s / kDefaultScale - 1) < 0.02f) s = kDefaultScale;
  s = clampedScale(s);
  const Size size{gripDrag.extra.width + std::round(kDesignWidth * s),
                  gripDrag.extra.height + std::round(kDesignHeight * s)};
  if (size == view) return;
  // A refusal leaves the view as it is; the next move asks again.
  resizeEditor(size);
}

void Editor::releaseResizeGrip(tarn::ui::Point p, bool cancelled) {
  gripDragging = false;
  gripHovered = !cancelled && contains(resizeGripBounds(), p);
  repaint = true;
}

void Editor::resizeToDefault() {
  gripDragging = false;
  const Size size{kDefaultViewWidth, kDefaultViewHeight};
  if (!(view == size)) resizeEditor(size);
  repaint = true;
}

}  // namespace editor
