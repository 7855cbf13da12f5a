// The Modulation card's tiles (hint, sockets, LFO dot, envelope curve and meter, the settings'
// texts), the depth handles and the dragged wire at rest.
#include <clocale>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/editor/paint/sections/fixture.h"

namespace sections_test {
namespace {

// Paints the Modulation card or a single depth handle from values set on the editor, then finds
// the recorded shapes by kind, size and colour and checks their geometry. ModulationTest covers
// the card and its two tiles, and HandleTest draws one handle by itself at a fixed point. The wire
// test paints nothing: it sets the wire's source and end, calls layWire() and reads the curve.
// Values, targets and the wire's state must be set before the paint or layWire() that is to use
// them.
class ModulationTest : public SectionsTest {
 protected:
  void drawCard() { draw([&] { editor->drawModulation(canvas); }); }
  // Matches radius and colour together, since several circles share one or the other. The result
  // keeps the paint order and points into canvas.shapes, so it holds only until the next draw.
  std::vector<const Shape*> circles(float radius, Color colour) const {
    std::vector<const Shape*> out;
    for (const Shape& s : canvas.shapes)
      if (isCircle(s) && near(radiusOf(s), radius, 1e-4f) && nearColor(fillOf(s), colour))
        out.push_back(&s);
    return out;
  }
  std::vector<const Shape*> linesIn(Color colour) const {
    std::vector<const Shape*> out;
    for (const Shape* s : ofKind(canvas, ShapeKind::Line))
      if (nearColor(fillOf(*s), colour)) out.push_back(s);
    return out;
  }
  // Has to equal the rect the label was recorded with, because labelAt accepts a difference of no
  // more than 0.001 a side.
  Rect lfoPill() const {
    const Rect t = editor::lfoTile;
    return {t.x + 8, t.y + 132, t.width - 16, 22};
  }
  Rect envPill() const {
    const Rect t = editor::envTile;
    return {t.x + 8, t.y + 132, t.width - 16, 22};
  }
};

TEST_F(ModulationTest, HintFollowsTheDraggedWire) {
  const Rect card = editor::modulationCard;
  // The hint is 120 wide and ends 12 short of the card's right edge. Its 20 of height are centred
  // on the line kCardHeader below the card's top.
  const Rect hint{card.x + card.width - 132, card.y + editor::kCardHeader - 10, 120, 20};
  const struct {
    int source;
    // Source -1 means that no wire is dragged. Source 0 lights the gold halo and source 1 the pink
    // one, never both.
    const char* text;
  } cases[] = {{-1, "drag onto a control"}, {0, "drop on a control"}, {1, "drop on a control"}};
  for (const auto& c : cases) {
    editor->wireSource = c.source;
    drawCard();
    EXPECT_EQ(labelAt(hint), c.text) << c.source;
    // A dragged wire's source keeps its jack's halo wherever the pointer is.
    EXPECT_EQ(circles(9, withAlpha(editor::kGold, 0.3f)).size(), c.source == 0 ? 1u : 0u);
    EXPECT_EQ(circles(9, withAlpha(editor::kPink, 0.3f)).size(), c.source == 1 ? 1u : 0u);
  }
}

TEST_F(ModulationTest, SocketsSitInTheTilesCorners) {
  drawCard();
  // The LFO's socket is painted first, so jack[0] belongs to it and jack[1] to the envelope.
  const auto jack = circles(2.88f, editor::kWellBack);
  ASSERT_EQ(jack.size(), 2u);
  EXPECT_NEAR(centreOf(*jack[0]).x, 547, 1e-3f);
  EXPECT_NEAR(centreOf(*jack[0]).y, 528, 1e-3f);
  EXPECT_NEAR(centreOf(*jack[1]).x, editor::envTile.x + editor::envTile.width - 14, 1e-3f);
}

TEST_F(ModulationTest, LfoDotClimbsTheFirstRamp) {
  const Rect t = editor::lfoTile;
  // The ramp climbs from the graph's left foot (x0, yb) to its top halfway across (xm, yt), with
  // 18 kept free at either side of the tile.
  const float x0 = t.x + 18, xm = x0 + (t.width - 36) / 2, yt = t.y + 50, yb = t.y + 104;
  const struct {
    // p is the way up the ramp, (lfo + 1) / 2 held to 0..1: 0 gives 0.5, and 3 stops at 1. NaN is
    // expected to count as 0, which puts the dot halfway up.
    float lfo, p;
  } cases[] = {{-1, 0}, {0, 0.5f}, {1, 1}, {3, 1}, {NAN, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lfo);
    editor->lfoTarget = c.lfo;
    drawCard();
    const auto dot = circles(3, editor::kGoldLight);
    ASSERT_EQ(dot.size(), 1u);
    EXPECT_NEAR(centreOf(*dot[0]).x, x0 + c.p * (xm - x0), 1e-3f);
    EXPECT_NEAR(centreOf(*dot[0]).y, yb + c.p * (yt - yb), 1e-3f);
  }
  EXPECT_EQ(linesIn(Color::mix(editor::kScreenBack, editor::kGold, 0.85f)).size(), 3u);
}

TEST_F(ModulationTest, EnvelopeCurveAndMeter) {
  const Rect t = editor::envTile;
  const float yb = t.y + 104;
  // The decay's constant of 0.08, used at the end of this test, is the one expected for release 0.
  editor->values[index(params::EnvRelease)] = 0;
  const struct {
    // The height is level x 54: 0.01 gives 0.54, 0.5 gives 27, and 2 is held to the full 54. NaN
    // must leave the meter empty.
    float level, height;
  } cases[] = {{0, 0}, {0.5f / 54, 0}, {0.01f, 0.54f}, {0.5f, 27}, {2, 54}, {NAN, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    editor->envTarget = c.level;
    drawCard();
    const auto track = boxesAt({t.x + t.width - 14, t.y + 50, 4, 54});
    ASSERT_FALSE(track.empty());
    // The fill grows upwards from the foot. At full height its rect is the same as the track's, so
    // only the pink colour can tell the two apart.
    const auto fill = boxesAt({t.x + t.width - 14, yb - c.height, 4, c.height});
    bool pink = false;
    for (const Shape* s : fill) pink = pink || nearColor(fillOf(*s), editor::kPink);
    EXPECT_EQ(pink, c.height > 0);
  }
  // 66 points: a straight rise and 64 steps of decay, the last at e^(-1/0.08) of the height.
  const auto curve = linesIn(Color::mix(editor::kScreenBack, editor::kPink, 0.85f));
  // 66 points are joined by 65 lines: curve[0] is the rise, and curve[1] to curve[64] are the
  // decay.
  ASSERT_EQ(curve.size(), 65u);
  EXPECT_NEAR(lineFrom(*curve[0]).y, yb, 1e-3f);
  EXPECT_NEAR(lineTo(*curve[0]).y, yb - 54, 1e-3f);
  EXPECT_NEAR(lineTo(*curve[64]).y, yb - 54 * std::exp(-1 / 0.08f), 1e-3f);
  // This is 24 short of the tile's right edge, which leaves a gap of 10 before the meter.
  EXPECT_NEAR(lineTo(*curve[64]).x, t.x + 18 + t.width - 42, 1e-3f);
}

TEST_F(ModulationTest, SettingsPillsWriteRateAndRelease) {
  const struct {
    double rate;
    // 2.5 rounds to entry 3 and -0.2 to entry 0. 5.4 and 9 read the same, because one rounds to
    // the last entry and the other is held to it.
    const char* text;
  } rates[] = {{2.5, "1/4"}, {5.4, "1/8"}, {-0.2, "1/2T"}, {9, "1/8"}};
  for (const auto& c : rates) {
    editor->values[index(params::LfoRate)] = c.rate;
    drawCard();
    EXPECT_EQ(labelAt(lfoPill()), c.text) << c.rate;
  }
  // Release: 10 x 100^value ms; seconds from 999.5 ms, with a point in any locale.
  const double at999_4 = std::log(99.94) / std::log(100.0);
  const struct {
    double release;
    const char* text;
  } releases[] = {{0, "10 ms"}, {at999_4, "999 ms"}, {1, "1.00 s"}, {-1, "10 ms"}, {NAN, "10 ms"}};
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    // setlocale returns null for a locale the machine does not have, and that round is skipped.
    // German writes a decimal comma, which would turn 1.00 s into 1,00 s if the text followed the
    // locale.
    if (!std::setlocale(LC_NUMERIC, locale)) continue;
    for (const auto& c : releases) {
      editor->values[index(params::EnvRelease)] = c.release;
      drawCard();
      EXPECT_EQ(labelAt(envPill()), c.text) << locale << " " << c.release;
    }
  }
  // The locale belongs to the whole process, so leaving it changed would reach the tests that run
  // later.
  std::setlocale(LC_NUMERIC, "C");
}

class HandleTest : public SectionsTest {
 protected:
  // The slot's dark line drawn for `value`, or nullptr when the handle is hidden.
  const Shape* slotFor(int depth, bool revealed, float value) {
    draw([&] {
      editor->drawHandle(canvas, centre, editor->lfoHandles[editor::kCutoffRow], depth,
                         editor::kGold, revealed, value);
    });
    const Shape* slot = nullptr;
    for (const Shape* s : ofKind(canvas, ShapeKind::Line))
      if (nearColor(fillOf(*s), withAlpha(editor::kWellBack, 0.8f))) slot = s;
    return slot;
  }
  Point centre{100, 100};
  // The parameter's index serves both as the slot in editor->values and as the number by which
  // drawHandle and gestureParam know the depth.
  const int depth = int(index(params::CutoffLfo));
};

TEST_F(HandleTest, ShownWhileSetAndRevealedOrEdited) {
  const struct {
    double depth;
    bool revealed;
    int gesture;
    int index;
    // A handle shows when its depth is set and it is revealed, or while its own depth is being
    // edited, even at 0. An index outside the table, -1 or 9999, hides it in either case.
    bool shown;
  } cases[] = {{0.3, true, -1, 0, true},   {0.3, false, -1, 0, false}, {0, true, -1, 0, false},
               {0, false, 1, 0, true},     {0, false, 1, -1, false},   {0.3, true, -1, -1, false},
               {0.3, true, -1, 9999, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " " << c.revealed << " " << c.index);
    editor->values[size_t(depth)] = c.depth;
    // For index -1 without a gesture, gestureParam is -1 too. The two being equal must not pass
    // for an edit of that handle.
    editor->gestureParam = c.gesture == 1 ? depth : c.index == -1 ? -1 : c.gesture;
    // Index 0 in the table stands for the real depth parameter; other numbers are passed on as
    // they are.
    const int at = c.index == 0 ? depth : c.index;
    EXPECT_EQ(slotFor(at, c.revealed, 0.5f) != nullptr, c.shown);
  }
}

TEST_F(HandleTest, SlotTurnsSeventyDegreesEitherWayAndClamps) {
  editor->values[size_t(depth)] = 0.5;
  const struct {
    // The angle is (value - 0.5) x 140 degrees, with the value held to 0..1: 0 gives -70 and 1
    // gives 70. NaN is expected to turn the slot as 0 does.
    float value, degrees;
  } cases[] = {{0, -70}, {0.5f, 0}, {1, 70}, {-0.3f, -70}, {4, 70}, {NAN, -70}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Shape* slot = slotFor(depth, true, c.value);
    ASSERT_NE(slot, nullptr);
    const Point a = lineFrom(*slot), b = lineTo(*slot);
    // Measured from straight up and growing clockwise, hence x before the negated y. It relies on
    // the line being recorded from foot to tip; the other way round would read 180 degrees off.
    const float got = std::atan2(b.x - a.x, -(b.y - a.y)) * 180 / std::numbers::pi_v<float>;
    EXPECT_NEAR(got, c.degrees, 1e-3f);
    EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 2 * 0.72f * 4, 1e-3f);  // not hot: r = 4
  }
}

TEST_F(SectionsTest, WireAtRestHangsByLengthAndDirection) {
  editor->wireSource = 0;
  const Point s = Editor::lfoSourceCenter();
  // The sag is how far the bend hangs below the middle of the straight line from socket to end.
  // Each call also leaves wireEnd and the laid wire in place for the checks that follow it.
  const auto sagFor = [&](Point end) {
    editor->wireEnd = end;
    editor->layWire();
    return editor->wire.control.y - (s.y + end.y) / 2;
  };
  // A wire without length has no direction, yet it must give a sag of 0 and put all its points on
  // the socket.
  EXPECT_EQ(sagFor(s), 0);
  for (const Point p : editor->wire.curve) EXPECT_TRUE(nearRect({p.x, p.y, 0, 0}, {s.x, s.y, 0, 0}));
  const float across = sagFor({s.x - 300, s.y});
  EXPECT_NEAR(across, 2 * std::sqrt(0.375f * 300 * 57), 1e-2f);
  EXPECT_NEAR(across, 160.2f, 0.05f);
  // A wire straight down sags half as much as a level one of equal length, about 80.1 against
  // 160.2. This is the wire the remaining checks read.
  EXPECT_NEAR(sagFor({s.x, s.y + 300}), across / 2, 1e-2f);
  // The curve runs from the socket through the bend to the end.
  const Point m = editor->wire.control;
  EXPECT_TRUE(nearRect({editor->wire.curve[0].x, editor->wire.curve[0].y, 0, 0}, {s.x, s.y, 0, 0}));
  EXPECT_TRUE(nearRect({editor->wire.curve[23].x, editor->wire.curve[23].y, 0, 0},
                       {s.x, s.y + 300, 0, 0}));
  EXPECT_TRUE(nearRect(Rect{editor->wireBendAtRest().x, editor->wireBendAtRest().y, 0, 0},
                       Rect{m.x, m.y, 0, 0}));
  EXPECT_FALSE(editor->wire.curve[11].y == s.y + 150);  // bent, not straight
}

}  // namespace
}  // namespace sections_test
