// The display's robot face: its LED table (a matrix filling the screen, the eyes for three
// squashes, the spectrum columns and the sparkles), the face drawn from it, the robot-head glyph
// and the hint line over the display.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/paint/robot_and_stars.h"
#include "editor/theme/layout.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;

// The face is laid out in units in which the LED pitch is 0.043.
constexpr double kFaceUnit = 0.043;
constexpr float kRowShift = 0.5465122f;  // the matrix sits this many pitches above the middle
constexpr Color kWhite{1, 1, 1, 1};

// Tests a face point against the two eyes, y upward. The squash stretches y before the distances
// are taken, so a larger one flattens the eye: its half height is 0.332 / squash, about 0.047 at
// 7, little more than one LED pitch. The holes are measured in the same stretched y and flatten
// along with it.
bool eyeHolds(double x, double y, double squash) {
  const double eyeY = squash * y, holeY = squash * y - 0.116;
  const bool inEye = std::hypot(x + 0.536, eyeY) < 0.332 || std::hypot(x - 0.536, eyeY) < 0.332;
  const bool clearOfHoles =
      std::hypot(x + 0.644, holeY) >= 0.1 && std::hypot(x - 0.428, holeY) >= 0.1;
  return inEye && clearOfHoles;
}

// Spreads n columns over LED columns a..b.
void spread(RobotLeds& t, int n, int a, int b, float cx) {
  const int span = b - a + 1;
  // LED columns per spectrum column. With 44 LED columns for 32, per is 1 and the 12 left over
  // split 6 and 6, so start is a + 6. From 3 upward the last LED column of a group stays dark as a
  // gap. With fewer LED columns than n, per is 0 and empty columns are added, which drawRobot
  // skips.
  const int per = int(std::floor(double(span) / n));
  const int width = per > 2 ? per - 1 : per;
  const int start = a + int(std::floor(double(span - n * per) / 2));
  for (int i = 0; i < n; ++i) {
    std::vector<float> xs;
    for (int k = 0; k < width; ++k)
      xs.push_back(cx + (float(start + i * per + k) + 0.5f) * t.pitch);
    t.columns.push_back(std::move(xs));
  }
}

void buildLeds(RobotLeds& t, Rect s) {
  t = RobotLeds{};
  t.rect = s;
  t.pitch = std::min(s.width / 44.372093f, s.height / 23);
  t.radius = t.pitch * 0.37209302f;
  // Written as a negation so that a NaN pitch is caught along with zero and negative ones.
  if (!(t.pitch > 0)) {
    t.pitch = 0;
    return;
  }
  const float cx = s.x + s.width / 2, cy = s.y + s.height / 2;
  // The farthest an LED centre may lie from the middle, in pitches, with its whole disc on the
  // screen. When the width decides the pitch, a is 21.81 and the columns run from -22 to 21, 44 in
  // all; when the height decides, b is 11.13 and the rows run from -12 to 10. The bounds stay
  // doubles until the count has been checked, since int could overflow.
  const double a = (s.width / 2 - t.radius) / t.pitch, b = (s.height / 2 - t.radius) / t.pitch;
  const double c0 = std::ceil(-0.5 - a), c1 = std::floor(a - 0.5);
  const double r0 = std::ceil(-1.0465121 - b), r1 = std::floor(b - 1.0465121);
  if (c0 > c1 || r0 > r1) return;
  // A flat screen whose height decides a tiny pitch would take millions: none then.
  if ((c1 - c0 + 1) * (r1 - r0 + 1) > kMaxRobotLeds) {
    t.pitch = 0;
    t.radius = 0;
    return;
  }
  const auto at = [&](int c, int k) {
    return Point{cx + (float(c) + 0.5f) * t.pitch, cy - (float(k) + 0.5f + kRowShift) * t.pitch};
  };
  const int first = int(c0), last = int(c1), low = int(r0), high = int(r1);
  for (int k = low; k <= high; ++k) {
    t.rows.push_back(at(0, k).y);
    const double y = (k + 0.5) * kFaceUnit - 0.008;
    for (int c = first; c <= last; ++c) {
      const Point p = at(c, k);
      t.leds.push_back(p);
      const double x = (c + 0.5) * kFaceUnit;
      const double squashes[3] = {1, 2.6, 7};
      for (size_t e = 0; e < 3; ++e)
        if (eyeHolds(x, y, squashes[e])) t.eyes[e].push_back(p);
    }
  }
  // With rows -12 to 10 the nearest is k = -1, about 0.05 of a pitch from the middle: baseRow is
  // 11 and maxLevel 11. maxLevel is the smaller distance to either end, so baseRow + j and baseRow
  // - j stay inside rows for j up to maxLevel.
  for (size_t u = 1; u < t.rows.size(); ++u)
    if (std::abs(t.rows[u] - cy) < std::abs(t.rows[size_t(t.baseRow)] - cy)) t.baseRow = int(u);
  t.maxLevel = std::min(t.baseRow, int(t.rows.size()) - 1 - t.baseRow);
  // From last = 38 on, either side has at least 16 LED columns outside the eyes (-39 to -24 and 23
  // to 38), one for each of its 16 spectrum columns.
  t.wide = last > 37;
  if (t.wide) {
    spread(t, 16, first, -24, cx);
    spread(t, 16, 23, last, cx);
  } else {
    spread(t, 32, first, last, cx);
  }

  // The fixed seed puts the sparkles of a given screen in the same places at every rebuild. One
  // stream serves both sides, so adding, dropping or reordering a draw changes what comes after
  // it.
  Mulberry32 random{0x7E57A5};
  // The outermost LED columns are left out, as the lowest and highest rows are below, so that a
  // cross's four neighbours still fall on the matrix.
  const std::pair<int, int> sides[2] = {{first + 1, -25}, {24, last - 1}};
  for (const auto& [from, to] : sides) {
    const int width = to - from + 1;
    const int count = std::min(width >= 0 ? width / 5 : -1, 9);
    if (count < 1) continue;
    std::vector<std::pair<int, int>> taken;
    const int rowSpan = high - low - 1;
    for (int tries = 0; tries < 400 && int(taken.size()) < count; ++tries) {
      const int c = from + int(std::floor(random.unit() * width));
      const int k = low + 1 + int(std::floor(random.unit() * rowSpan));
      if (rowSpan < 1) continue;
      // Spots lie at least 4 columns or 4 rows apart, so two crosses cannot touch. The 400 tries
      // bound the search, and a crowded side may end with fewer than count.
      const bool apart = std::all_of(taken.begin(), taken.end(), [&](const auto& spot) {
        return std::max(std::abs(spot.first - c), std::abs(spot.second - k)) > 3;
      });
      if (apart) taken.emplace_back(c, k);
    }
    for (size_t i = 0; i < taken.size(); ++i) {
      Sparkle sparkle;
      sparkle.position = at(taken[i].first, taken[i].second);
      sparkle.cross = i < 3;
      sparkle.period = 2.2 + 3.4 * random.unit();
      sparkle.phase = random.unit();
      sparkle.pink = random.unit() < 0.25;
      t.sparkles.push_back(sparkle);
    }
  }
}

// The colour of the kSpectrumOutput ramp at t (0..8), its lightness raised by `lift`.
Color rampColour(float t, float lift) {
  // The cap at 7 lets t = 8 land on the last stop with f = 1 instead of reading past it.
  const int seg = std::min(int(std::floor(t)), 7);
  const float f = t - float(seg);
  const HslStop& a = kSpectrumOutput[size_t(seg)];
  const HslStop& b = kSpectrumOutput[size_t(seg) + 1];
  // Takes the short way round the hue circle: from 350 to 10 the difference comes out as 20 rather
  // than -340, and halfway the hue is 0.
  const float hue =
      std::fmod(a.hue + f * (std::fmod(b.hue - a.hue + 540, 360.0f) - 180) + 360, 360.0f);
  const float saturation = a.saturation + f * (b.saturation - a.saturation);
  const float lightness = std::min(a.lightness + f * (b.lightness - a.lightness) + lift, 100.0f);
  return Color::hsla(hue, saturation, lightness, 1);
}

}  // namespace

uint32_t Mulberry32::next() {
  state += 0x6D2B79F5u;
  uint32_t z = state;
  z = (z ^ (z >> 15)) * (z | 1u);
  z ^= z + (z ^ (z >> 7)) * (z | 61u);
  return z ^ (z >> 14);
}

const RobotLeds& robotLeds(Rect screen) {
  static RobotLeds table;
  if (!(table.pitch > 0) || !(table.rect == screen)) buildLeds(table, screen);
  return table;
}

void Editor::drawRobot(Canvas& canvas) {
  const RobotLeds& t = robotLeds(displayScreen);
  const float r = t.radius;
  const Color dim = Color::mix(kScreenBack, kWhite, 0.049f);
  for (const Point& p : t.leds) canvas.circle(p, r, dim);

  const float eye = robotIdle[0], sparkle = robotIdle[1];
  if (eye > 0) {
    // Exact comparisons: robotEye has to hold 1 or 2.6f itself to pick the first two shapes, and a
    // value in between shows the closed eye.
    const size_t set = robotEye == 1 ? 0 : robotEye == 2.6f ? 1 : 2;
    const Color ink = Color::hex(0xF4E0FC, eye);
    for (const Point& p : t.eyes[set]) canvas.circle(p, r, ink);
  }
  if (sparkle > 0) {
    for (const Sparkle& s : t.sparkles) {
      const double v =
          0.5 * std::sin(2 * std::numbers::pi * (robotClock / s.period + s.phase)) + 0.5;
      // The cube keeps a sparkle dim for much of its period: the level runs from 0.16 to 1 and is
      // about 0.27 halfway up the sine.
      const float level = float(0.84 * v * v * v + 0.16);
      const unsigned hex = s.pink ? 0xFF70B6 : 0xF4E0FC;
      canvas.circle(s.position, r, Color::hex(hex, level * sparkle));
      const float g = (level - 0.55f) / 0.45f;
      if (s.cross && g > 0) {
        const Color ink = Color::hex(hex, g * sparkle * 0.7f);
        const Point p = s.position;
        for (const Point q : {Point{p.x - t.pitch, p.y}, Point{p.x + t.pitch, p.y},
                              Point{p.x, p.y - t.pitch}, Point{p.x, p.y + t.pitch}})
          canvas.circle(q, r, ink);
      }
    }
  }

  // The output spectrum, growing from the middle row up and down alike.
  const size_t columns = std::min<size_t>(t.columns.size(), outputBands.size());
  for (size_t i = 0; i < columns; ++i) {
    const std::vector<float>& xs = t.columns[i];
    const float share = std::clamp((outputBands[i] + 78) / 78, 0.0f, 1.0f);
    // The level counts the middle row, hence maxLevel + 1: a band at -39 has share 0.5 and, with
    // maxLevel 11, level 6, which lights baseRow and 5 rows on either side, the outermost in the
    // tip colour.
    const int level = int(std::round(share * float(t.maxLevel + 1)));
    if (level <= 0 || xs.empty()) continue;
    const float position = std::min((float(i) + 0.5f) / 32, 1.0f) * 8;
    const Color body = rampColour(position, 12), tip = rampColour(position, 30);
    for (int j = 0; j < level; ++j) {
      const Color ink = j == level - 1 ? tip : body;
      for (const float x : xs) canvas.circle({x, t.rows[size_t(t.baseRow + j)]}, r, ink);
      if (j > 0)
        for (const float x : xs) canvas.circle({x, t.rows[size_t(t.baseRow - j)]}, r, ink);
    }
  }
}

void drawRobotHead(Canvas& canvas, float x, float y, float scale, Color ink, Color hole) {
  const auto at = [&](float rx, float ry, float rw, float rh) {
    return Rect{x + rx * scale, y + ry * scale, rw * scale, rh * scale};
  };
  const auto point = [&](float px, float py) {
    return tarn::ui::Point{x + px * scale, y + py * scale};
  };
  const float tab = 40 * scale;
  for (const Rect& r : {at(197, 8, 172, 162), at(410, 8, 173, 162), at(634, 8, 434, 162)})
    canvas.box(r, ink, {tab, tab, 0, 0});
  const float corner = 240 * scale;
  canvas.ring(at(0, 100, 1280, 700), ink, {corner, corner, corner, corner},
              {92 * scale, 123 * scale, 92 * scale, 123 * scale});
  canvas.box(at(300, 760, 680, 132), ink, {0, 0, 44 * scale, 44 * scale});
  // The hole is a disc painted over the ink, not a cut, so it has to follow its eye, and `hole`
  // should be the colour behind the head.
  canvas.circle(point(372, 446), 166 * scale, ink);
  canvas.circle(point(318, 388), 50 * scale, hole);
  canvas.circle(point(908, 446), 166 * scale, ink);
  canvas.circle(point(854, 388), 50 * scale, hole);
  canvas.box(at(588, 552, 104, 66), ink, {0, 0, 48 * scale, 48 * scale});
}

void Editor::drawHint(Canvas& canvas) {
  if (hint.title.empty() || !uiFont) return;
  const Rect s = displayScreen;
  const float x0 = s.x + 12;
  const float w1 = tarn::ui::measureText(hint.title, *uiFont, smallTextSize);
  const float keysX = x0 + w1 + 10;
  // The keys get the room between the title and the right margin at most. On a screen 200 wide
  // with a title of 180, keysX is 202 from the left and the limit 188, so w2 is -14.
  float w2 = 0;
  if (!hint.keys.empty())
    w2 = std::min(tarn::ui::measureText(hint.keys, *uiFont, smallTextSize),
                  s.x + s.width - 12 - keysX);
  // A title reaching the right margin leaves no room: the keys are left out.
  const bool keys = !hint.keys.empty() && w2 > 0;
  const float y = s.y + s.height - 22;
  const float right = keys ? keysX + w2 : x0 + w1;
  canvas.box({x0 - 6, y - 2, right - x0 + 12, 19}, withAlpha(kScreenBack, 0.85f), {6, 6, 6, 6});
  label(canvas, {x0, y, w1 + 1, 15}, hint.title.c_str(), smallTextSize, kHintText,
        tarn::ui::Align::Left, false);
  if (keys)
    label(canvas, {keysX, y, w2 + 1, 15}, hint.keys.c_str(), smallTextSize, kHintFaintText,
          tarn::ui::Align::Left, false);
}

}  // namespace editor
