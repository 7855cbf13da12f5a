// The canvas's recording: culling, the state stacks and their clip-state records, paints, append
// and glyph re-placement.
#include "tarn/ui/canvas.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "tests/canvas/float4_match.h"

namespace {

using canvas_test::f4;
using canvas_test::near4;
using namespace tarn::ui;

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};
constexpr Float4 kWholeRound{0, 0, 100, 100};

// The five records of the clip-state record at `index`.
std::vector<Float4> clipRecord(const Canvas& canvas, size_t index) {
  return {canvas.data.begin() + long(index), canvas.data.begin() + long(index + 5)};
}

TEST(Canvas, ResetAndConstructionStartFromTheWholeCanvas) {
  Canvas fresh;
  EXPECT_EQ(fresh.version, 0u);
  EXPECT_EQ(fresh.width, 1);
  ASSERT_EQ(fresh.clips.size(), 1u);
  EXPECT_EQ(fresh.clips[0].bounds, (Rect{0, 0, 1, 1}));
  // The base entry is never popped, so a clip pushed before any reset pops cleanly.
  fresh.popClip();
  fresh.pushClip({0, 0, 0.5f, 0.5f});
  fresh.popClip();
  fresh.popClip();
  fresh.popTransform();
  fresh.popOpacity();
  fresh.popFilter();
  EXPECT_EQ(fresh.clips.size(), 1u);
  EXPECT_EQ(fresh.transforms.size(), 1u);
  EXPECT_EQ(fresh.opacities.size(), 1u);
  EXPECT_EQ(fresh.filters.size(), 1u);

  Canvas canvas;
  canvas.reset(200, 100);
  canvas.pushTransform(Affine::scale(2));
  canvas.pushOpacity(0.5f);
  canvas.rectangle({0, 0, 10, 10}, kRed);
  const uint64_t version = canvas.version;
  canvas.reset(0, -5);
  EXPECT_EQ(canvas.version, version + 1);
  EXPECT_EQ(canvas.width, 1);
  EXPECT_EQ(canvas.height, 1);
  EXPECT_TRUE(canvas.shapes.empty());
  EXPECT_TRUE(canvas.data.empty());
  ASSERT_EQ(canvas.clips.size(), 1u);
  EXPECT_EQ(canvas.clips[0].bounds, (Rect{0, 0, 1, 1}));
  EXPECT_EQ(canvas.clips[0].round, (Rect{0, 0, 1, 1}));
  EXPECT_EQ(canvas.transforms.size(), 1u);
  EXPECT_EQ(canvas.transforms[0], Affine{});
  EXPECT_EQ(canvas.opacities, std::vector<float>{1});
  EXPECT_EQ(canvas.clipState, -1);
}

// A prepared canvas is an empty recording of its size whose recordings up to the prepared counts
// stay in the memory written then; a canvas with the room already keeps its memory.
TEST(Canvas, PrepareLeavesAnEmptyRecordingWithRoomThatRecordingsStayIn) {
  Canvas canvas;
  canvas.reset(200, 100);
  canvas.rectangle({0, 0, 10, 10}, kRed);
  canvas.prepare(1000, 300, 50);
  EXPECT_TRUE(canvas.shapes.empty());
  EXPECT_TRUE(canvas.data.empty());
  EXPECT_TRUE(canvas.placedGlyphs.empty());
  EXPECT_EQ(canvas.width, 200);
  EXPECT_EQ(canvas.height, 100);
  const Shape* room = canvas.shapes.data();
  for (int i = 0; i < 1000; ++i) canvas.rectangle({float(i % 100), 0, 1, 1}, kBlue);
  EXPECT_EQ(canvas.shapes.size(), 1000u);
  EXPECT_EQ(canvas.shapes.data(), room);
  canvas.prepare(10, 10, 10);
  EXPECT_TRUE(canvas.shapes.empty());
  EXPECT_EQ(canvas.shapes.data(), room);
}

TEST(Canvas, CullsShapesThatOnlyTouchTheClip) {
  // The clip is x 50..100 and y 20..60; quads are mapped through a scale of 2 first, or turned
  // a quarter, (x, y) -> (100 - y, x).
  const Affine turn{0, 1, -1, 0, 100, 0};
  struct Case {
    const char* what;
    Rect quad;  // local units
    bool recorded;
    Affine transform = Affine::scale(2);
  };
  const Case cases[] = {
      {"turned, touches left", {25, 50, 10, 10}, false, turn},  // x 40..50
      {"turned, overlaps left", {25, 49.99f, 10, 10}, true, turn},
      {"turned, touches bottom", {60, 10, 10, 10}, false, turn},  // y 60..70
      {"touches left", {20, 10, 5, 10}, false},                   // max x 50
      {"overlaps left", {20, 10, 5.01f, 10}, true},
      {"touches right", {50, 10, 5, 10}, false},  // min x 100
      {"overlaps right", {49.99f, 10, 5, 10}, true},
      {"touches top", {30, 0, 5, 10}, false},  // max y 20
      {"overlaps top", {30, 0, 5, 10.01f}, true},
      {"touches bottom", {30, 30, 5, 10}, false},  // min y 60
      {"inside", {30, 15, 1, 1}, true},
      {"zero width", {30, 15, 0, 1}, false},
      {"negative height", {30, 15, 1, -1}, false},
  };
  for (const Case& c : cases) {
    Canvas canvas;
    canvas.reset(200, 200);
    canvas.pushClip({50, 20, 50, 40});
    canvas.pushTransform(c.transform);
    const uint64_t version = canvas.version;
    canvas.add(ShapeKind::Box, c.quad);
    EXPECT_EQ(canvas.shapes.size(), c.recorded ? 1u : 0u) << c.what;
    EXPECT_EQ(canvas.version, version + (c.recorded ? 1 : 0)) << c.what;
    EXPECT_EQ(canvas.data.size(), c.recorded ? 5u : 0u) << c.what;
  }
}

TEST(Canvas, AddRecordsTheTransformKindAndClipState) {
  Canvas canvas;
  canvas.reset(100, 100);
  canvas.pushTransform(Affine{2, 0.5f, -0.5f, 3, 7, 9});
  Shape& shape = canvas.add(ShapeKind::Arc, {1, 2, 3, 4});
  EXPECT_TRUE(near4(shape.quad, {1, 2, 3, 4}));  // local units, untransformed
  EXPECT_TRUE(near4(shape.transform, {2, 0.5f, -0.5f, 3}));
  EXPECT_TRUE(near4(shape.placement, {7, 9, 6, 0}));
  EXPECT_TRUE(near4(shape.fill, {1, 1, 1, 1}));  // the default record otherwise
  // With no clip pushed the record describes the whole canvas at opacity 1, no filter.
  const std::vector<Float4> record = clipRecord(canvas, 0);
  EXPECT_TRUE(near4(record[0], kWholeRound));
  EXPECT_TRUE(near4(record[1], kWholeRound));
  EXPECT_TRUE(near4(record[2], {}));
  EXPECT_TRUE(near4(record[3], {}));
  EXPECT_TRUE(near4(record[4], {1, 1, 1, 0}));

  canvas.add(ShapeKind::Backdrop, {1, 2, 3, 4});
  EXPECT_EQ(canvas.backdrops, 1);
}

TEST(Canvas, StateChangesWriteFreshClipRecords) {
  Canvas canvas;
  canvas.reset(100, 100);
  canvas.rectangle({0, 0, 10, 10}, kRed);
  canvas.rectangle({20, 0, 10, 10}, kRed);
  EXPECT_EQ(canvas.shapes[1].placement.w, 0);  // shared
  EXPECT_EQ(canvas.data.size(), 5u);

  canvas.pushOpacity(0.5f);
  canvas.pushOpacity(2);  // clamped to 1, times 0.5
  canvas.pushFilter({2, 0.5f});
  canvas.pushFilter({1.5f, -3});  // saturation at least 0
  canvas.rectangle({0, 0, 10, 10}, kRed);
  EXPECT_EQ(canvas.shapes[2].placement.w, 5);
  EXPECT_TRUE(near4(canvas.data[9], {0.5f, 3, 0, 0}));

  canvas.popFilter();
  canvas.popFilter();
  canvas.popOpacity();
  canvas.popOpacity();
  canvas.rectangle({0, 0, 10, 10}, kRed);
  EXPECT_EQ(canvas.shapes[3].placement.w, 10);  // the first record is not reused
  EXPECT_TRUE(near4(canvas.data[14], {1, 1, 1, 0}));

  // A transform needs no record of its own: each shape carries it.
  canvas.pushTransform(Affine::translate(5, 5));
  canvas.rectangle({0, 0, 10, 10}, kRed);
  EXPECT_EQ(canvas.shapes[4].placement.w, 10);
  EXPECT_EQ(canvas.data.size(), 15u);
}

TEST(Canvas, TheCulledPlaceholderTakesWritesWithoutEffect) {
  Canvas canvas;
  canvas.reset(100, 100);
  canvas.rectangle({0, 0, 10, 10}, kRed);
  const uint64_t version = canvas.version;
  const size_t records = canvas.data.size();
  canvas.pushOpacity(0);
  Shape& culled = canvas.add(ShapeKind::Box, {0, 0, 10, 10});
  culled.fill = {9, 9, 9, 9};
  canvas.setPaint(culled, Paint::linear(90, {{kRed, 0}, {kBlue, 1}}), {0, 0, 10, 10});
  canvas.box({0, 0, 10, 10}, kRed, {}, {2, 2, 2, 2}, kBlue);
  EXPECT_EQ(canvas.shapes.size(), 1u);
  EXPECT_EQ(canvas.version, version);
  EXPECT_EQ(canvas.data.size(), records);
  EXPECT_TRUE(near4(canvas.shapes[0].fill, f4(kRed)));
  // The next culled shape starts from the default record again.
  EXPECT_TRUE(near4(canvas.add(ShapeKind::Box, {0, 0, 1, 1}).fill, {1, 1, 1, 1}));
}

TEST(Canvas, ClipsScaleRoundingAndKeepItThroughPlainClips) {
  Canvas canvas;
  canvas.reset(400, 400);
  canvas.pushTransform(Affine::scale(2));
  canvas.pushClip({10, 20, 50, 60}, {10, 10, 10, 10}, {1, 2, 3, 4});
  const Canvas::Clip rounded = canvas.clips.back();
  EXPECT_EQ(rounded.bounds, (Rect{20, 40, 100, 120}));
  EXPECT_EQ(rounded.round, (Rect{20, 40, 100, 120}));
  EXPECT_EQ(rounded.radii, (Radii{20, 20, 20, 20}));
  EXPECT_EQ(rounded.feather, (Insets{2, 4, 6, 8}));

  canvas.pushClip({0, 0, 30, 100});
  canvas.pushClip({25, 0, 100, 100});
  const Canvas::Clip inner = canvas.clips.back();
  EXPECT_EQ(inner.bounds, (Rect{50, 40, 10, 120}));
  EXPECT_EQ(inner.round, rounded.round);
  EXPECT_EQ(inner.radii, rounded.radii);
  EXPECT_EQ(inner.feather, rounded.feather);

  canvas.rectangle({25, 25, 1, 1}, kRed);
  const std::vector<Float4> record = clipRecord(canvas, 0);
  EXPECT_TRUE(near4(record[0], {50, 40, 60, 160}));  // left, top, right, bottom
  EXPECT_TRUE(near4(record[1], {20, 40, 120, 160}));
  EXPECT_TRUE(near4(record[2], {20, 20, 20, 20}));
  EXPECT_TRUE(near4(record[3], {2, 4, 6, 8}));

  // Radii that overlap are scaled down together, as for boxes: 30 + 30 across 40 becomes 20.
  canvas.pushClip({0, 0, 50, 20}, {15, 15, 15, 15});
  EXPECT_EQ(canvas.clips.back().radii, (Radii{20, 20, 20, 20}));

  // A clip that does not overlap leaves nothing to draw.
  canvas.pushClip({200, 200, 10, 10});
  canvas.rectangle({200, 200, 10, 10}, kRed);
  EXPECT_EQ(canvas.shapes.size(), 1u);
}

TEST(Canvas, PixelScaleIsTheTransformsAreaScale) {
  Canvas canvas;
  EXPECT_FLOAT_EQ(canvas.pixelScale(), 1);
  canvas.pushTransform(Affine::rotate(30) * Affine::scale(3));
  EXPECT_FLOAT_EQ(canvas.pixelScale(), 3);
  canvas.pushTransform(Affine::scale(1, 0));  // degenerate: a tiny floor, never 0
  EXPECT_GT(canvas.pixelScale(), 0);
}

TEST(SetPaint, ResolvesAutomaticOffsets) {
  struct Case {
    std::vector<float> given, want;
  };
  const Case cases[] = {
      {{-1, -1, -1}, {0, 0.5f, 1}},
      {{0.2f, -1, -1, 0.8f}, {0.2f, 0.4f, 0.6f, 0.8f}},
      {{0.5f, 0.3f}, {0.5f, 0.5f}},
      {{0.3f, -1}, {0.3f, 1}},
      {{1.5f, -1}, {1.5f, 1.5f}},  // the last is at least the first
      {{-1}, {0}},
      // The last becomes 1, and the run before it spreads between 0.9 and 1.
      {{0, -1, 0.9f, -1, -1, -1}, {0, 0.45f, 0.9f, 0.93333333f, 0.96666667f, 1}},
  };
  for (const Case& c : cases) {
    Paint paint = Paint::linear(90, {});
    for (float offset : c.given) paint.stops[paint.count++] = {kRed, offset};
    Canvas canvas;
    canvas.reset(100, 100);
    Shape& shape = canvas.add(ShapeKind::Box, {0, 0, 10, 10});
    canvas.setPaint(shape, paint, {0, 0, 10, 10});
    ASSERT_EQ(shape.paint.z, float(c.want.size()));
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_NEAR(canvas.data[size_t(shape.paint.y) + 2 * i + 1].x, c.want[i], 1e-6f)
          << "stop " << i << " of " << c.given.size();
  }
}

TEST(SetPaint, GradientGeometryAndStops) {
  const Rect box{0, 0, 100, 50};
  const GradientStop stops[] = {{kRed, 0}, {kBlue, 1}};
  struct Case {
    const char* what;
    Paint paint;
    Float4 geometry;
  };
  const Case cases[] = {
      {"linear 90: left to right", Paint::linear(90, {stops[0], stops[1]}), {0, 25, 100, 25}},
      {"linear 0: upward", Paint::linear(0, {stops[0], stops[1]}), {50, 50, 50, 0}},
      {"linear 180: downward", Paint::linear(180, {stops[0], stops[1]}), {50, 0, 50, 50}},
      // Half length L = (100·sin 45 + 50·cos 45)/2 = 53.033; the ends are the centre (50, 25)
      // ∓ L·(sin 45, -cos 45) = ∓ (37.5, -37.5).
      {"linear 45", Paint::linear(45, {stops[0], stops[1]}), {12.5f, 62.5f, 87.5f, -12.5f}},
      // The ellipse through the corners: half sizes times √2.
      {"radial ellipse", Paint::radial({stops[0], stops[1]}), {50, 25, 70.7107f, 35.3553f}},
      {"radial circle",
       Paint::radial({stops[0], stops[1]}, 0.5f, 0.5f, true),
       {50, 25, 55.9017f, 55.9017f}},
      // Off centre the farther side counts: 75 to the right.
      {"radial off centre",
       Paint::radial({stops[0], stops[1]}, 0.25f),
       {25, 25, 106.0660f, 35.3553f}},
      {"conic", Paint::conic({stops[0], stops[1]}, 90, 0.2f, 0.6f), {20, 30, 1.5707963f, 0}},
      {"checker", Paint::checker(kRed, kBlue, 6), {0, 0, 6, 0}},
  };
  for (const Case& c : cases) {
    Canvas canvas;
    canvas.reset(200, 200);
    Shape& shape = canvas.add(ShapeKind::Box, box);
    canvas.setPaint(shape, c.paint, box);
    EXPECT_TRUE(near4(shape.geometry, c.geometry)) << c.what;
    EXPECT_TRUE(near4(shape.paint, {float(c.paint.kind), 5, 2, 0})) << c.what;
    EXPECT_TRUE(near4(shape.fill, f4(kRed))) << c.what;
  }
}

TEST(SetPaint, StopsArePremultipliedInSrgbEncodingWithChannelsClamped) {
  Canvas canvas;
  canvas.reset(100, 100);
  Shape& shape = canvas.add(ShapeKind::Box, {0, 0, 10, 10});
  canvas.setPaint(shape,
                  Paint::linear(90, {{{0.5f, 2, -1, 0.5f}, 0.25f}, {{0.25f, 0, 1, 1.5f}, 0.75f}}),
                  {0, 0, 10, 10});
  ASSERT_EQ(canvas.data.size(), 9u);
  // encode(0.5) = 1.055·0.5^(1/2.4) - 0.055 = 0.735357; times alpha 0.5. Green 2 -> 1, blue -1 ->
  // 0.
  EXPECT_TRUE(near4(canvas.data[5], {0.3676785f, 0.5f, 0, 0.5f}));
  EXPECT_TRUE(near4(canvas.data[6], {0.25f, 0, 0, 0}));
  // encode(0.25) = 0.537099; alpha 1.5 -> 1.
  EXPECT_TRUE(near4(canvas.data[7], {0.5370987f, 0, 1, 1}));
  EXPECT_TRUE(near4(canvas.data[8], {0.75f, 0, 0, 0}));
}

TEST(SetPaint, OnlyTheLastRecordedShapeGetsAGradient) {
  const Paint gradient = Paint::linear(90, {{kRed, 0}, {kBlue, 1}});
  Canvas canvas;
  canvas.reset(100, 100);
  Shape& first = canvas.add(ShapeKind::Box, {0, 0, 10, 10});
  canvas.add(ShapeKind::Box, {0, 0, 10, 10});
  canvas.setPaint(canvas.shapes[0], gradient, {0, 0, 10, 10});
  (void)first;
  EXPECT_TRUE(near4(canvas.shapes[0].paint, {}));
  EXPECT_TRUE(near4(canvas.shapes[0].fill, f4(kRed)));  // solid in the first stop's colour
  EXPECT_EQ(canvas.data.size(), 5u);

  canvas.pushClip({50, 50, 10, 10});
  Shape& culled = canvas.add(ShapeKind::Box, {0, 0, 10, 10});
  canvas.setPaint(culled, gradient, {0, 0, 10, 10});
  EXPECT_EQ(canvas.data.size(), 5u);
}

TEST(Canvas, DataBeyondExactFloatIndicesIsNeverAddressed) {
  const Paint gradient = Paint::linear(90, {{kRed, 0}, {kBlue, 1}});
  Canvas canvas;
  canvas.reset(100, 100);
  // Four records short of the limit: a clip-state record (five) does not fit.
  canvas.data.resize(Canvas::kMaxDataRecords - 4);
  canvas.rectangle({0, 0, 10, 10}, kRed);
  EXPECT_TRUE(canvas.shapes.empty());
  // Eight short: the record fits, the two stops (four records) do not.
  canvas.data.resize(Canvas::kMaxDataRecords - 8);
  canvas.box({0, 0, 10, 10}, gradient);
  ASSERT_EQ(canvas.shapes.size(), 1u);
  EXPECT_EQ(canvas.shapes[0].placement.w, float(Canvas::kMaxDataRecords - 8));
  EXPECT_TRUE(near4(canvas.shapes[0].paint, {}));
  EXPECT_TRUE(near4(canvas.shapes[0].fill, f4(kRed)));
  EXPECT_EQ(canvas.data.size(), Canvas::kMaxDataRecords - 3);
  canvas.data = {};
}

// ---------------------------------------------------------------------------------------------
// Append

TEST(Append, RebasesClipAndStopIndicesByTheDataSize) {
  const Paint gradient = Paint::linear(90, {{kRed, 0}, {kBlue, 1}});
  Canvas first;
  first.reset(100, 100);
  first.box({0, 0, 10, 10}, gradient);  // records 0..4 clip, 5..8 stops
  Canvas second;
  second.reset(100, 100);
  second.rectangle({0, 0, 10, 10}, kRed);
  second.pushOpacity(0.5f);
  second.box({0, 0, 10, 10}, gradient);  // clip at 5, stops at 10
  second.backdrop({0, 0, 10, 10}, {}, {});
  const uint64_t version = first.version;
  first.append(second);

  ASSERT_EQ(first.shapes.size(), 4u);
  ASSERT_EQ(first.data.size(), 9u + second.data.size());
  EXPECT_EQ(first.shapes[1].placement.w, 9);
  EXPECT_EQ(first.shapes[2].placement.w, 14);
  EXPECT_EQ(first.shapes[2].paint.y, 19);
  EXPECT_EQ(first.shapes[1].paint.y, 0);  // a solid paint has no stops to move
  EXPECT_TRUE(near4(first.data[9 + 10], second.data[10]));
  EXPECT_EQ(first.backdrops, 1);
  EXPECT_EQ(first.version, version + 1);
}

TEST(Append, ItselfAppendsTheRecordingAsItWas) {
  Canvas canvas;
  canvas.reset(100, 100);
  canvas.box({0, 0, 10, 10}, Paint::linear(90, {{kRed, 0}, {kBlue, 1}}));
  canvas.pushOpacity(0.5f);
  canvas.rectangle({5, 5, 10, 10}, kBlue);
  const std::vector<Shape> shapes = canvas.shapes;
  const std::vector<Float4> data = canvas.data;
  canvas.append(canvas);
  ASSERT_EQ(canvas.shapes.size(), 4u);
  ASSERT_EQ(canvas.data.size(), 2 * data.size());
  for (size_t i = 0; i < data.size(); ++i)
    EXPECT_TRUE(near4(canvas.data[data.size() + i], data[i]));
  const float d = float(data.size());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(canvas.shapes[2 + i].placement.w, shapes[i].placement.w + d);
    EXPECT_TRUE(near4(canvas.shapes[2 + i].quad, shapes[i].quad));
  }
  EXPECT_EQ(canvas.shapes[2].paint.y, shapes[0].paint.y + d);
}

// ---------------------------------------------------------------------------------------------
// Glyphs

// A font stand-in: every glyph is a box of its own size, placed once per atlas generation.
class BoxGlyphs : public GlyphSource {
 public:
  BoxGlyphs(std::shared_ptr<GlyphAtlas> atlas, std::map<uint32_t, int> sides)
      : atlas_(std::move(atlas)), sides_(std::move(sides)) {}

  void shape(std::string_view, size_t, size_t, bool, std::vector<ShapedGlyph>&) const override {}

  Placed place(uint32_t glyph) const override {
    if (generation_ != atlas_->generation) {
      placed_.clear();
      generation_ = atlas_->generation;
    }
    auto found = placed_.find(glyph);
    if (found != placed_.end()) return found->second;
    const int side = sides_.at(glyph);
    Placed result;
    result.uv = {0, 0, float(side), float(side)};
    int page = -1;
    Rect rect;
    if (atlas_->add(side, side, std::vector<uint8_t>(size_t(2 * side * side), 7), page, rect)) {
      result.page = page;
      result.uv = rect;
      placed_[glyph] = result;
    }
    ++places;
    return result;
  }

  const std::shared_ptr<GlyphAtlas>& atlas() const override { return atlas_; }

  mutable int places = 0;

 private:
  std::shared_ptr<GlyphAtlas> atlas_;
  std::map<uint32_t, int> sides_;
  mutable std::map<uint32_t, Placed> placed_;
  mutable uint64_t generation_ = 0;
};

// Records one glyph shape the way text drawing does: uv and clamp box in page units, atlas slot 2,
// and the placement record beside it.
void recordGlyph(Canvas& canvas, const std::shared_ptr<const GlyphSource>& source, uint32_t glyph,
                 Rect at) {
  const GlyphSource::Placed placed = source->place(glyph);
  Shape& shape = canvas.add(ShapeKind::Texture, at);
  const Float4 uv{placed.uv.x / 256, placed.uv.y / 256, (placed.uv.x + placed.uv.width) / 256,
                  (placed.uv.y + placed.uv.height) / 256};
  shape.uv = uv;
  shape.box = uv;
  shape.texture = {float(std::max(placed.page, 0)), 2, 4, 0};
  shape.fill = f4(kRed);
  shape.stroke = f4(kBlue);
  uint32_t index = 0;
  while (index < canvas.glyphSources.size() && canvas.glyphSources[index] != source) ++index;
  if (index == canvas.glyphSources.size()) canvas.glyphSources.push_back(source);
  canvas.glyphAtlas = source->atlas();
  canvas.placedGlyphs.push_back({uint32_t(canvas.shapes.size() - 1),
                                 index,
                                 glyph,
                                 uint8_t(placed.page < 0),
                                 source->atlas()->generation,
                                 {placed.uv.x, placed.uv.y},
                                 kRed,
                                 kBlue});
}

TEST(PlaceGlyphs, FollowsTheAtlasThroughClearsAndOverflow) {
  auto atlas = std::make_shared<GlyphAtlas>(2);
  auto source = std::make_shared<BoxGlyphs>(atlas, std::map<uint32_t, int>{{1, 20}, {2, 100}});
  Canvas canvas;
  canvas.reset(300, 300);
  recordGlyph(canvas, source, 1, {0, 0, 10, 10});   // (0, 0): a shelf of 20 rows
  recordGlyph(canvas, source, 2, {20, 0, 10, 10});  // (0, 20): a new shelf of 100
  ASSERT_EQ(canvas.placedGlyphs[1].origin, (Point{0, 20}));
  const Float4 uv = canvas.shapes[1].uv;

  // Same generation: nothing to do.
  uint64_t version = canvas.version;
  EXPECT_FALSE(canvas.placeGlyphs());
  EXPECT_EQ(canvas.version, version);

  // Cleared and refilled differently: glyph 2 lands at (30, 0) of page 1.
  atlas->clear();
  int page;
  Rect rect;
  ASSERT_TRUE(atlas->add(256, 256, std::vector<uint8_t>(2 * 256 * 256), page, rect));
  ASSERT_TRUE(atlas->add(30, 100, std::vector<uint8_t>(2 * 30 * 100), page, rect));
  EXPECT_TRUE(canvas.placeGlyphs());
  EXPECT_EQ(canvas.version, version + 1);
  const Float4 moved{uv.x + 30.0f / 256, uv.y - 20.0f / 256, uv.z + 30.0f / 256,
                     uv.w - 20.0f / 256};
  EXPECT_TRUE(near4(canvas.shapes[1].uv, moved));
  EXPECT_TRUE(near4(canvas.shapes[1].box, moved));
  EXPECT_EQ(canvas.shapes[1].texture.x, 1);
  EXPECT_EQ(canvas.placedGlyphs[1].origin, (Point{30, 0}));
  EXPECT_EQ(canvas.shapes[0].texture.x, 1);  // glyph 1 found room on page 1 too

  // Cleared and filled up: refused, so hidden and marked missing.
  atlas->clear();
  ASSERT_TRUE(atlas->add(256, 256, std::vector<uint8_t>(2 * 256 * 256), page, rect));
  ASSERT_TRUE(atlas->add(256, 256, std::vector<uint8_t>(2 * 256 * 256), page, rect));
  EXPECT_TRUE(canvas.placeGlyphs());
  EXPECT_TRUE(atlas->overflowed);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(canvas.placedGlyphs[i].missing, 1);
    EXPECT_TRUE(near4(canvas.shapes[i].fill, {}));
    EXPECT_TRUE(near4(canvas.shapes[i].stroke, {}));
  }
  EXPECT_TRUE(near4(canvas.shapes[1].uv, moved));  // not moved while missing

  // settle clears the overflowed atlas; the glyphs come back with their colours, at the top left.
  EXPECT_TRUE(atlas->settle(30));
  EXPECT_TRUE(canvas.placeGlyphs());
  EXPECT_EQ(canvas.placedGlyphs[1].missing, 0);
  EXPECT_TRUE(near4(canvas.shapes[1].fill, f4(kRed)));
  EXPECT_TRUE(near4(canvas.shapes[1].stroke, f4(kBlue)));
  EXPECT_EQ(canvas.shapes[1].texture.x, 0);
  EXPECT_EQ(canvas.placedGlyphs[1].origin, (Point{0, 20}));  // below glyph 1's shelf, as at first
  EXPECT_TRUE(near4(canvas.shapes[1].uv, uv));

  version = canvas.version;
  const int places = source->places;
  EXPECT_FALSE(canvas.placeGlyphs());
  EXPECT_EQ(canvas.version, version);
  EXPECT_EQ(source->places, places);
}

TEST(Append, DifferentGlyphAtlasesDropOnlyTheGlyphShapes) {
  auto atlasA = std::make_shared<GlyphAtlas>(1), atlasB = std::make_shared<GlyphAtlas>(1);
  auto sourceA = std::make_shared<BoxGlyphs>(atlasA, std::map<uint32_t, int>{{1, 8}});
  auto sourceB = std::make_shared<BoxGlyphs>(atlasB, std::map<uint32_t, int>{{1, 8}, {2, 9}});

  Canvas other;
  other.reset(100, 100);
  other.rectangle({0, 0, 10, 10}, kRed);
  recordGlyph(other, sourceB, 1, {10, 0, 10, 10});
  other.textureQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 0, 0, TextureMode::Filtered, kRed, {0, 0, 1, 1});
  recordGlyph(other, sourceB, 2, {20, 0, 10, 10});

  // Same atlas: every shape, with the glyph records following their shapes and sources.
  Canvas same;
  same.reset(100, 100);
  recordGlyph(same, sourceA, 1, {0, 0, 10, 10});
  same.glyphAtlas = atlasB;
  same.glyphSources.push_back(sourceA);  // a second source slot, so the offset shows
  same.append(other);
  ASSERT_EQ(same.shapes.size(), 5u);
  ASSERT_EQ(same.placedGlyphs.size(), 3u);
  EXPECT_EQ(same.placedGlyphs[1].shape, 2u);
  EXPECT_EQ(same.placedGlyphs[1].source, 2u);
  EXPECT_EQ(same.placedGlyphs[2].shape, 4u);
  EXPECT_EQ(same.placedGlyphs[2].glyph, 2u);
  EXPECT_EQ(same.glyphSources.size(), 3u);

  // Different atlas: the two glyph shapes go; the rectangle and the slot-0 texture stay.
  Canvas different;
  different.reset(100, 100);
  recordGlyph(different, sourceA, 1, {0, 0, 10, 10});
  different.append(other);
  ASSERT_EQ(different.shapes.size(), 3u);
  EXPECT_EQ(different.shapes[1].placement.z, float(ShapeKind::Box));
  EXPECT_EQ(different.shapes[2].placement.z, float(ShapeKind::Texture));
  EXPECT_EQ(different.shapes[2].texture.y, 0);
  EXPECT_EQ(different.placedGlyphs.size(), 1u);
  EXPECT_EQ(different.glyphSources.size(), 1u);
  EXPECT_EQ(different.glyphAtlas, atlasA);

  // A canvas without an atlas takes the other's.
  Canvas empty;
  empty.reset(100, 100);
  empty.append(other);
  EXPECT_EQ(empty.glyphAtlas, atlasB);
  EXPECT_EQ(empty.placedGlyphs.size(), 2u);
}

}  // namespace
