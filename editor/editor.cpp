#include "editor/editor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "engine/params.h"
#include "plugin/sound/editor_controller.h"

namespace editor {

namespace {

bool positiveFinite(float v) { return std::isfinite(v) && v > 0; }

// The view margins above and below the design, points.
float marginTop = 0, marginBottom = 0;

}  // namespace

Editor::Editor(EditorController& c) : controller(c), themeWatch(ThemeWatch::fromEnvironment()) {}

Editor::~Editor() { controller.cameraPictureWanted(false); }

bool Editor::tick() {
  const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  if (seenThemeRevision != themeRevision()) {
    // Another theme was chosen: lay the preview file over it at once.
    seenThemeRevision = themeRevision();
    themeWatch.forget();
    relayout = true;
    repaint = true;
  }
  followTheme(now);
  return std::exchange(repaint, false);
}

bool Editor::moving() const { return false; }

void Editor::followTheme(long long now) {
  if (!themeWatch.follow(now)) return;
  relayout = true;
  repaint = true;
}

void Editor::setOverlay(bool on) {
  if (on == overlay_) return;
  overlay_ = on;
  repaint = true;
}

bool Editor::typesValue(int index) const {
  if (index < 0 || index >= int(formant::params::kParamCount)) return false;
  using formant::params::ParamId;
  switch (formant::params::kParams[size_t(index)].id) {
    case ParamId::Vowel:
    case ParamId::VowelSteps:
    case ParamId::VowelStepOctaves:
      return false;
    default:
      return true;
  }
}

bool Editor::typeValue(int) { return false; }

void Editor::setViewSize(float width, float height) {
  if (!(width > 0 && height > 0)) return;
  if (width == view_.width && height == view_.height) return;
  view_ = {width, height};
  repaint = true;
}

void Editor::releaseFont() {}

// ---- Geometry -----------------------------------------------------------------------------------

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

Editor::Point Editor::layoutPoint(float width, float height, float x, float y) {
  const Fit fit = fitView(width, height);
  return {(x - fit.x) / fit.scale, (y - fit.y) / fit.scale};
}

Editor::Size Editor::viewSizeAt(float scale) {
  const float s = std::isfinite(scale) ? std::clamp(scale, kMinScale, kMaxScale) : kDefaultScale;
  return {std::round(kDesignWidth * s), std::round(kDesignHeight * s)};
}

Editor::Size Editor::adjustViewSize(float width, float height, float currentWidth,
                                    float currentHeight) {
  if (!std::isfinite(width) || !std::isfinite(height)) return viewSizeAt(kDefaultScale);
  const float w = std::round(width), h = std::round(height);
  // The scales that round to exactly w x h, within the allowed range.
  const float low = std::max({(w - 0.5f) / kDesignWidth, (h - 0.5f) / kDesignHeight, kMinScale});
  const float high = std::min({(w + 0.5f) / kDesignWidth, (h + 0.5f) / kDesignHeight, kMaxScale});
  if (low <= high) return {w, h};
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

}  // namespace editor
