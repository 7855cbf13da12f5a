// The night sky: the generator and tile seeds, the background list clear of the avoided rects, its
// rebuild when a rect moves, the margin tiles (the grid's nearest star against a plain scan), the
// same lists in another process, and drawing: twinkle steps and the tiles a view shows.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "editor/paint/robot_and_stars.h"
#include "tests/editor/paint/paint_fixture.h"

namespace paint_test {
namespace {

using editor::Star;
namespace sky = editor::sky;

using Stars = PaintTest;

TEST(StarNumbers, GeneratorAndTileSeeds) {
  editor::Minstd random{1};
  uint32_t x = 0;
  for (int i = 0; i < 10000; ++i) x = random.next();
  EXPECT_EQ(x, 1043618065u);
  struct Case {
    int tx, ty;
    uint32_t seed;
  };
  // g = (ty 19349663) xor (tx 73856093) in 32 bits, then g mod (2^31 - 2) + 1.
  for (const Case c : {Case{-1, 0, 2073627558u}, Case{0, 0, 1u}, Case{1, 0, 73856094u},
                       Case{0, 1, 19349664u}, Case{1, 1, 88192195u}}) {
    EXPECT_EQ(sky::tileSeed(c.tx, c.ty), c.seed) << c.tx << ", " << c.ty;
  }
}

bool inside(const std::vector<Rect>& avoid, Point p) {
  for (const Rect& r : avoid)
    if (p.x > r.x - 3.5f && p.x < r.x + r.width + 3.5f && p.y > r.y - 3.5f &&
        p.y < r.y + r.height + 3.5f)
      return true;
  return false;
}

TEST_F(Stars, FiftyFiveBackgroundStarsInTheOpenSky) {
  const std::vector<Rect> avoid = sky::avoidRects();
  ASSERT_EQ(avoid.size(), 15u);
  EXPECT_TRUE(same(avoid[0], editor::displayBezel));
  EXPECT_TRUE(same(avoid[14], {690, 814, 16, 16}));
  const std::span<const Star> stars = editor::backgroundStars();
  ASSERT_EQ(stars.size(), 55u);
  bool sizes[4] = {};
  for (size_t i = 0; i < stars.size(); ++i) {
    const Star& s = stars[i];
    EXPECT_FALSE(inside(avoid, s.position)) << i;
    EXPECT_TRUE(s.position.x >= 3.5f && s.position.x <= 702.5f && s.position.y >= 3.5f &&
                s.position.y <= 826.5f)
        << i;
    ASSERT_TRUE(s.size >= 1 && s.size <= 3) << i;
    sizes[s.size] = true;
    EXPECT_TRUE(s.brightness >= 0.3f && s.brightness <= 0.9f) << i;
    EXPECT_TRUE(s.period >= 4.5 && s.period <= 8.5 && s.phase >= 0 && s.phase <= 12) << i;
    EXPECT_EQ(s.tint, i % 7 == 0 ? 2 : i % 5 == 0 ? 1 : 0) << i;
    EXPECT_EQ(s.twinkles, i % 4 == 0) << i;
  }
  EXPECT_TRUE(sizes[1] && sizes[2] && sizes[3]);
  // The best-candidate scatter spreads them: no two nearly on top of each other.
  for (size_t i = 0; i < stars.size(); ++i)
    for (size_t j = i + 1; j < stars.size(); ++j)
      EXPECT_GT(std::hypot(stars[i].position.x - stars[j].position.x,
                           stars[i].position.y - stars[j].position.y),
                10)
          << i << ", " << j;
}

// A rect that moves rebuilds the list (and so the tiles); moving it back gives the first list
// again.
TEST_F(Stars, AMovedCardRebuildsTheSkyAndItsTiles) {
  const std::vector<Star> before(editor::backgroundStars().begin(),
                                 editor::backgroundStars().end());
  const Point tileStar = editor::marginStars(1, 0)[0].position;
  const int revision = editor::starRevision();
  EXPECT_EQ(editor::starRevision(), revision) << "nothing moved";
  const Rect kept = editor::formantCard;
  editor::formantCard.y += 40;
  const std::span<const Star> moved = editor::backgroundStars();
  EXPECT_EQ(editor::starRevision(), revision + 1);
  bool differs = moved.size() != before.size();
  for (size_t i = 0; !differs && i < moved.size(); ++i)
    differs = !(moved[i].position == before[i].position);
  EXPECT_TRUE(differs);
  editor::formantCard = kept;
  const std::span<const Star> again = editor::backgroundStars();
  EXPECT_EQ(editor::starRevision(), revision + 2);
  ASSERT_EQ(again.size(), before.size());
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].position, before[i].position) << i;
  EXPECT_EQ(editor::marginStars(1, 0)[0].position, tileStar);
}

TEST(StarLists, ACoveredDesignHasNoBackgroundStarsAndDenseTiles) {
  const std::vector<Rect> all{{-10, -10, 800, 900}};
  EXPECT_TRUE(sky::background(all).empty());
  EXPECT_EQ(sky::skyFraction(all), 0);
  // An 8 x 8 hole at (350, 400): a few candidates fit, then none does for 4000 tries.
  const std::vector<Rect> hole{{-10, -10, 800, 406.5f},
                               {-10, 411.5f, 800, 500},
                               {-10, -10, 356.5f, 900},
                               {361.5f, -10, 500, 900}};
  const std::vector<Star> few = sky::background(hole);
  EXPECT_GT(few.size(), 0u);
  EXPECT_LT(few.size(), 55u);
  for (const Star& s : few) EXPECT_FALSE(inside(hole, s.position));

  // At the floor of the sky fraction a tile holds 2,750 stars; the grid finds the same nearest
  // stars as looking at every star placed so far.
  const std::vector<Star> grid = sky::tile(-1, 2, 0);
  const std::vector<Star> scan = sky::tile(-1, 2, 0, sky::Nearest::Scan);
  ASSERT_EQ(grid.size(), 2750u);
  ASSERT_EQ(scan.size(), grid.size());
  for (size_t i = 0; i < grid.size(); ++i) {
    ASSERT_EQ(grid[i].position, scan[i].position) << i;
    ASSERT_EQ(grid[i].size, scan[i].size) << i;
  }
  for (const Star& s : grid) {
    ASSERT_TRUE(s.position.x >= -706 + 3.5f && s.position.x <= -3.5f) << s.position.x;
    ASSERT_TRUE(s.position.y >= 1660 + 3.5f && s.position.y <= 2490 - 3.5f) << s.position.y;
  }
  EXPECT_EQ(sky::tile(0, 1, 0.5f).size(), 110u);
}

// Every number of the lists, exactly.
std::string digest() {
  std::ostringstream out;
  const auto put = [&](std::span<const Star> stars) {
    for (const Star& s : stars) {
      char line[200];
      std::snprintf(line, sizeof line, "%a %a %d %a %d %d %a %a\n", double(s.position.x),
                    double(s.position.y), s.size, double(s.brightness), s.tint, int(s.twinkles),
                    s.period, s.phase);
      out << line;
    }
  };
  put(editor::backgroundStars());
  put(editor::marginStars(-1, 0));
  put(editor::marginStars(3, -2));
  return out.str();
}

// Run by the test below in a second process: writes the digest to the file it names.
TEST_F(Stars, WriteDigest) {
  const char* path = std::getenv("QUENZ_STAR_DIGEST");
  if (!path) GTEST_SKIP() << "only in the second process";
  std::ofstream(path) << digest();
}

TEST_F(Stars, AnotherProcessMakesTheSameLists) {
  const std::string here = digest();
  ASSERT_FALSE(here.empty());
  const std::string path = ::testing::TempDir() + "quenz_star_digest.txt";
  std::remove(path.c_str());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "QUENZ_STAR_DIGEST='" + path + "' '" + self +
                              "' --gtest_filter=Stars.WriteDigest > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(path);
  std::stringstream there;
  there << in.rdbuf();
  EXPECT_EQ(there.str(), here);
  std::remove(path.c_str());
}

// Drawing at scale 1 with no margins: each background star is one disc, in list order.
TEST_F(Stars, TwinkleStepsChangeBrightnessAndSizeAndAStarPastThemHasNone) {
  editor->view = {706, 830};
  editor->setPixelScale(1);
  editor->twinkleSteps = {1, 2, 3};  // fewer than the stars: the rest are at step 0
  canvas.reset(706, 830);
  editor->drawStars(canvas);
  const std::vector<Drawn> shapes = drawn(canvas);
  const std::span<const Star> stars = editor::backgroundStars();
  ASSERT_EQ(shapes.size(), stars.size());
  for (size_t i = 0; i < 6; ++i) {
    const Star& s = stars[i];
    float b = s.brightness, d = float(s.size);
    switch (i) {
      case 0:
        b *= 0.35f, d = std::max(std::round(d * 0.75f), 1.0f);
        break;
      case 1:
        b = 1, d = std::round(d * 1.45f);
        break;
      case 2:
        b *= 0.55f, d = std::max(std::round(d * 0.85f), 1.0f);
        break;
      default:
        break;
    }
    const float u = std::max(d / 1.2f, 1.0f);
    const Point c{std::round(s.position.x - u / 2) + u / 2,
                  std::round(s.position.y - u / 2) + u / 2};
    const Color tint = s.tint == 2   ? editor::kNamePink
                       : s.tint == 1 ? editor::kNameViolet
                                     : Color{1, 1, 1, 1};
    EXPECT_TRUE(
        discOf(c, u * 1.128379f / 2, editor::withAlpha(tint, b * editor::kStarOpacity))(shapes[i]))
        << i << ": " << show(shapes[i].rect) << " alpha " << shapes[i].fill.alpha;
  }
}

// The tiles beside the design: up to four each way, whatever the margin.
TEST_F(Stars, AViewShowsAtMostFourTilesEachWay) {
  struct Case {
    Editor::Size view;
    bool across;  // the margins are beside the design, else above and below
    int tiles;
  };
  // 1,412 x 996: scale 1.2, 282.5 design pixels each side: one tile. 20,000 wide: 7,980: four.
  for (const Case c :
       {Case{{847, 996}, true, 0}, Case{{1412, 996}, true, 1}, Case{{20000, 996}, true, 4},
        Case{{847, 4000}, false, 2}, Case{{847, 30000}, false, 4}}) {
    editor->view = c.view;
    canvas.reset(100000, 100000);
    canvas.pushTransform({1, 0, 0, 1, 50000, 50000});
    editor->drawStars(canvas);
    float low = 0, high = 0;
    for (const Drawn& d : drawn(canvas)) {
      const float v = c.across ? d.rect.x + d.rect.width / 2 : d.rect.y + d.rect.height / 2;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    const float tile = c.across ? 706 : 830;
    EXPECT_GT(low, -tile * float(c.tiles) - 1) << c.view.width << " x " << c.view.height;
    EXPECT_LT(high, tile * float(c.tiles + 1) + 1) << c.view.width << " x " << c.view.height;
    if (c.tiles > 0) {
      EXPECT_LT(low, -tile * float(c.tiles - 1)) << c.view.width << " x " << c.view.height;
      EXPECT_GT(high, tile * float(c.tiles)) << c.view.width << " x " << c.view.height;
    }
  }
}

}  // namespace
}  // namespace paint_test
