// The camera picture: the image area found on the probe, the mirrored square, the outlines.
#include "camera/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/camera-probe/photo.h"

namespace {

using camera_photo::Image;
using formant::camera::ImageArea;
using formant::camera::imageAreaOf;
using formant::camera::kPictureBytes;
using formant::camera::kPictureSide;
using formant::camera::outlineOf;
using formant::camera::PictureMaker;
using formant::camera::pictureOf;
using formant::mouth::Point;

// A lively picture (no row or column anywhere near dark) with black bars: `top` and `bottom`
// probe rows, `left` and `right` probe columns, each bar rounded up to whole pixels (on 1280 x 720
// a probe row is 5.625 pixels, a probe column 10).
Image barred(int32_t width, int32_t height, int top, int bottom, int left = 0, int right = 0,
             uint8_t bar = 0) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 3);
  const double row = height / 128.0, column = width / 128.0;
  const int topPixels = static_cast<int>(std::ceil(top * row));
  const int bottomPixels = static_cast<int>(std::ceil(bottom * row));
  const int leftPixels = static_cast<int>(std::ceil(left * column));
  const int rightPixels = static_cast<int>(std::ceil(right * column));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = image.at(x, y);
      const bool inBar =
          y < topPixels || y >= height - bottomPixels || x < leftPixels || x >= width - rightPixels;
      p[0] = inBar ? bar : static_cast<uint8_t>(60 + (x * 7 + y * 3) % 150);
      p[1] = inBar ? bar : static_cast<uint8_t>(80 + (x + y) % 90);
      p[2] = inBar ? bar : static_cast<uint8_t>(100 + (y * 5) % 120);
    }
  }
  return image;
}

void expectArea(const ImageArea& a, const ImageArea& b) {
  EXPECT_NEAR(a.left, b.left, 1e-9);
  EXPECT_NEAR(a.bottom, b.bottom, 1e-9);
  EXPECT_NEAR(a.width, b.width, 1e-9);
  EXPECT_NEAR(a.height, b.height, 1e-9);
}

TEST(ImageArea, BarsOfWholeProbeRows) {
  struct Case {
    const char* what;
    int top, bottom, left, right;
    uint8_t bar;
    ImageArea area;
  };
  const double H = 720, W = 1280;
  const Case cases[] = {
      {"8 and 8 rows", 8, 8, 0, 0, 0, {0, H * 9 / 128, W, H * 110 / 128}},
      {"8 and 9: one apart", 8, 9, 0, 0, 0, {0, H * 10 / 128, W, H * 108 / 128}},
      {"8 and 10: two apart", 8, 10, 0, 0, 0, {0, 0, W, H}},
      {"38 and 38: 76 together", 38, 38, 0, 0, 0, {0, H * 39 / 128, W, H * 50 / 128}},
      {"40 and 40: more than 76", 40, 40, 0, 0, 0, {0, 0, W, H}},
      {"2 and 2", 2, 2, 0, 0, 0, {0, H * 3 / 128, W, H * 122 / 128}},
      {"1 and 1: too thin", 1, 1, 0, 0, 0, {0, 0, W, H}},
      {"bars of level 3 are dark", 8, 8, 0, 0, 3, {0, H * 9 / 128, W, H * 110 / 128}},
      {"bars of level 4 are picture", 8, 8, 0, 0, 4, {0, 0, W, H}},
      {"pillarbox, 16 columns", 0, 0, 16, 16, 0, {W * 17 / 128, 0, W * 94 / 128, H}},
      {"both", 8, 8, 16, 16, 0, {W * 17 / 128, H * 9 / 128, W * 94 / 128, H * 110 / 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image image = barred(1280, 720, c.top, c.bottom, c.left, c.right, c.bar);
    expectArea(imageAreaOf(image.frame()), c.area);
  }
  // The worked example: bottom 720 x 9/128 = 50.625, height 618.75.
  const ImageArea a = imageAreaOf(barred(1280, 720, 8, 8).frame());
  EXPECT_DOUBLE_EQ(a.bottom, 50.625);
  EXPECT_DOUBLE_EQ(a.height, 618.75);
}

TEST(ImageArea, AllDarkOrNothing) {
  const Image black = camera_photo::place(Image{1, 1, 3, {0, 0, 0}}, 1280, 720, {});
  expectArea(imageAreaOf(black.frame()), {0, 0, 1280, 720});
  expectArea(imageAreaOf({}), {0, 0, 0, 0});
  // The black frame still makes a (black, opaque) picture.
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(pictureOf(black.frame(), pixels));
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[3], 255);
}

// Dots at known frame points land where outlineOf puts them, in a picture that is mirrored: the
// frame's left half (red) shows on the picture's right.
TEST(Picture, MirroredSquareOfTheAreaWithOutlinesOnIt) {
  Image frame = barred(1280, 720, 8, 8);
  for (int32_t y = 45; y < 675; ++y) {
    for (int32_t x = 0; x < 1280; ++x) {
      uint8_t* p = frame.at(x, y);
      p[0] = x < 640 ? 160 : 40;
      p[1] = 40;
      p[2] = x < 640 ? 40 : 160;
    }
  }
  // Dots of 5 x 5 white pixels, centred on frame pixels; their frame points (origin lower left)
  // are the pixel centres.
  const int dots[][2] = {{640, 360}, {420, 200}, {880, 520}, {700, 130}};
  std::vector<Point> points;
  for (const auto& d : dots) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) std::fill_n(frame.at(d[0] + dx, d[1] + dy), 3, 255);
    points.push_back({d[0] + 0.5, 720 - d[1] - 0.5});
  }
  const ImageArea area = imageAreaOf(frame.frame());
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(pictureOf(frame.frame(), area, pixels));
  ASSERT_EQ(pixels.size(), kPictureBytes);
  std::vector<float> outline;
  outlineOf(points, area, outline);
  ASSERT_EQ(outline.size(), 2 * points.size());

  for (size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    // The brightness-weighted centre of the white near where the outline says.
    const double ex = outline[2 * i] * kPictureSide, ey = outline[2 * i + 1] * kPictureSide;
    double sum = 0, sx = 0, sy = 0;
    for (int y = static_cast<int>(ey) - 6; y <= static_cast<int>(ey) + 6; ++y) {
      for (int x = static_cast<int>(ex) - 6; x <= static_cast<int>(ex) + 6; ++x) {
        if (x < 0 || y < 0 || x >= kPictureSide || y >= kPictureSide) continue;
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * kPictureSide + x) * 4];
        const double white = std::max(0, std::min({p[0], p[1], p[2]}) - 40);
        sum += white;
        sx += white * (x + 0.5);
        sy += white * (y + 0.5);
      }
    }
    ASSERT_GT(sum, 0);
    EXPECT_NEAR(sx / sum, ex, 1.0);
    EXPECT_NEAR(sy / sum, ey, 1.0);
  }
  // Mirrored: the picture's left shows the frame's right (blue), its right the frame's left.
  const uint8_t* left = &pixels[(128 * kPictureSide + 10) * 4];
  const uint8_t* right = &pixels[(128 * kPictureSide + 245) * 4];
  EXPECT_GT(left[2], left[0]);
  EXPECT_GT(right[0], right[2]);
  // The square is 618.75 pixels of the area's middle: the frame's bars are not in it.
  for (int x : {0, 128, 255}) {
    EXPECT_GT(pixels[(0 * kPictureSide + x) * 4 + 1], 30);
    EXPECT_GT(pixels[(255 * kPictureSide + x) * 4 + 1], 30);
  }
}

TEST(Picture, NothingToRender) {
  const Image frame = barred(64, 48, 0, 0);
  struct Case {
    const char* what;
    ImageArea area;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"beside the frame", {100, 0, 50, 48}},
      {"thinner than a pixel", {10, 10, 0.5, 20}},
      {"empty", {0, 0, 0, 0}},
      {"not a number", {nan, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(pictureOf(frame.frame(), c.area, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(pictureOf(formant::camera::Frame{}, out));
  // A frame smaller than the picture is enlarged: still 256 x 256.
  EXPECT_TRUE(pictureOf(frame.frame(), out));
  EXPECT_EQ(out.size(), kPictureBytes);
}

TEST(Outline, CornersOfTheSquare) {
  // A wide area: the square is its middle 400 x 400.
  const ImageArea area{100, 50, 600, 400};
  std::vector<float> out{9, 9, 9};
  outlineOf(std::vector<Point>{{200, 50}, {600, 450}, {400, 250}}, area, out);
  const std::vector<float> expected{1, 1, 0, 0, 0.5f, 0.5f};
  ASSERT_EQ(out.size(), expected.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;
  outlineOf({}, area, out);
  EXPECT_TRUE(out.empty());
}

// The area is found again every 30 pictures, and at once when the frame size changes.
TEST(PictureMaker, KeepsTheAreaThirtyPictures) {
  const Image bars = barred(1280, 720, 8, 8), open = barred(1280, 720, 0, 0);
  const Image smaller = barred(640, 360, 0, 0);
  PictureMaker maker;
  std::vector<uint8_t> pixels;
  std::vector<float> outer, inner;
  ASSERT_TRUE(maker.make(bars.frame(), {}, {}, pixels, outer, inner));
  EXPECT_DOUBLE_EQ(maker.area().bottom, 50.625);
  for (int i = 2; i <= 30; ++i) {
    ASSERT_TRUE(maker.make(open.frame(), {}, {}, pixels, outer, inner));
    EXPECT_DOUBLE_EQ(maker.area().bottom, 50.625) << i;
  }
  ASSERT_TRUE(maker.make(open.frame(), {}, {}, pixels, outer, inner));
  EXPECT_DOUBLE_EQ(maker.area().bottom, 0);

  ASSERT_TRUE(maker.make(bars.frame(), {}, {}, pixels, outer, inner));
  EXPECT_DOUBLE_EQ(maker.area().bottom, 0);  // the same size: the area stays
  ASSERT_TRUE(maker.make(smaller.frame(), {}, {}, pixels, outer, inner));
  expectArea(maker.area(), {0, 0, 640, 360});
  EXPECT_EQ(pixels.size(), kPictureBytes);
}

}  // namespace
