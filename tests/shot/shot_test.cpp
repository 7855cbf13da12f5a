// quenz-shot's library on the real plug-in: one shooter (one Xvfb, one device) for the program,
// each test opening its own editor in it. Pictures land in build/pictures/shot.
#include "tools/shot/shot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "editor/editor.h"
#include "editor/theme/theme.h"
#include "editor/theme/layout.h"
#include "tests/support/shooter.h"
#include "tools/clap-host/x11/x_server.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using shot::Options;
using shot::Picture;
using shot::Shooter;

const std::filesystem::path kPictures = QUENZ_PICTURES_DIR;

class ShotTest : public quenz::test::ShooterTest {
 protected:
  ShotTest() : ShooterTest({2600, 2100}, kPictures) {}
  void run(const std::string& line) {
    std::string error;
    std::optional<shot::Step> step = shot::parseStep(line, error);
    ASSERT_TRUE(step.has_value()) << line << ": " << error;
    ASSERT_TRUE(shooter().run(*step, error)) << line << ": " << error;
  }
};

Options scaled(double scale) {
  Options o;
  o.scale = scale;
  o.frames = 1;
  return o;
}
Options sized(uint32_t w, uint32_t h) {
  Options o;
  o.width = w;
  o.height = h;
  o.frames = 1;
  return o;
}
Options fromSettings(double editorSize) {
  Options o;
  o.editorSize = editorSize;
  o.frames = 1;
  return o;
}

// The picture's size follows the host's size and scale and the settings file, and a script's size
// and scale steps change the next shot; every shot step writes its own file.
TEST_F(ShotTest, SizesFollowTheHostTheSettingsAndTheScript) {
  struct Case {
    const char* name;
    Options options;
    uint32_t width, height;
  };
  for (const Case& c :
       {Case{"default", scaled(1), 847, 996}, Case{"scale 2", scaled(2), 1694, 1992},
        Case{"editor-size 1.5", fromSettings(1.5), 1271, 1494},
        Case{"host size", sized(1200, 996), 1200, 996}}) {
    SCOPED_TRACE(c.name);
    open(c.options);
    const Picture picture = capture();
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
  }

  open(scaled(1));
  const std::filesystem::path wide = kPictures / "script-wide.png";
  const std::filesystem::path doubled = kPictures / "script-wide-scale-2.png";
  std::filesystem::remove(wide);
  std::filesystem::remove(doubled);
  run("size 1200 996");
  run("shot " + wide.string());
  run("scale 2");
  run("shot " + doubled.string());
  std::string error;
  for (const auto& [file, w, h] :
       {std::tuple{wide, 1200u, 996u}, std::tuple{doubled, 2400u, 1992u}}) {
    std::optional<Picture> read = shot::readPng(file, error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->width, w) << file;
    EXPECT_EQ(read->height, h) << file;
  }
  EXPECT_EQ(Shooter::networkRequests(), 0) << "an editor opening fetched nothing";
}

// The file holds exactly what the preview capture handed over, which is what the X server shows in
// the plug-in's window (read through the shooter's own connection, not the plug-in's).
TEST_F(ShotTest, ThePngHoldsTheCapturedBytesWhichTheScreenShows) {
  Options still = scaled(1);
  still.robot = false;  // the spectrum holds still where the robot would move every 80 ms
  open(still);
  const std::filesystem::path file = kPictures / "capture.png";
  std::string error;
  // The screen may already show a newer frame than the one read back while something animates
  // (the stars twinkle): tries, for up to 30 s on a loaded machine, for one frame the two agree on.
  bool agreed = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!agreed && std::chrono::steady_clock::now() < until) {
    const Picture captured = capture();
    std::optional<testhost::XServer::Picture> screen = shooter().xServer().image(shooter().child());
    ASSERT_TRUE(screen.has_value());
    ASSERT_TRUE(shot::writePng(file, captured, error)) << error;
    std::optional<Picture> read = shot::readPng(file, error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_EQ(read->width, captured.width);
    ASSERT_EQ(read->height, captured.height);
    ASSERT_TRUE(read->rgba == captured.rgba) << "the PNG differs from the capture";
    ASSERT_EQ(screen->width, captured.width);
    ASSERT_EQ(screen->height, captured.height);
    agreed = screen->rgba == captured.rgba;
  }
  EXPECT_TRUE(agreed) << "the capture never matched the window's pixels";
}

// A theme's colour as its built-in text gives it (not through the theme the process applied), as
// 8-bit sRGB.
std::array<int, 3> themeBytes(int theme, const char* key) {
  tarn::ui::Color c;
  editor::themetext::colourIn(editor::baseThemeText(), key, c);
  editor::themetext::colourIn(editor::kBuiltInThemes[size_t(theme)].ownText(), key, c);
  return quenz::test::encoded(c);
}

// Within 1 of 255 on each channel.
::testing::AssertionResult shows(const Picture& p, std::pair<int, int> at, std::array<int, 3> rgb) {
  return quenz::test::shows(p, at, rgb, 1);
}

// Points of the display's card between its edge and its screen's well (left, top and right):
// nothing but the card's face is drawn there.
std::vector<std::pair<float, float>> bezelPoints() {
  const tarn::ui::Rect b = editor::displayBezel;
  return {{b.x + 4, b.y + b.height / 2},
          {b.x + b.width / 2, b.y + 5},
          {b.x + b.width - 4, b.y + b.height / 2}};
}

// Each theme reaches the picture through the settings file, the plug-in and the window: the
// panel's colour in the star-free corner, the card's on the display's card at the points the fit
// maps; in a wide and a tall view the bands beside the design are the panel's, and the card sits
// where the fit puts it.
TEST_F(ShotTest, EachThemesPanelAndCardsShowItsColours) {
  for (int theme = 0; theme < editor::Editor::kThemeCount; ++theme) {
    const std::string name = editor::Editor::themeName(theme);
    SCOPED_TRACE(name);
    Options options = scaled(1);
    options.theme = name;
    open(options);
    const Picture picture = capture();
    ASSERT_EQ(picture.width, 847u);
    EXPECT_TRUE(shows(picture, {1, 1}, themeBytes(theme, "kBackground")));
    for (const auto& [x, y] : bezelPoints())
      EXPECT_TRUE(shows(picture, shooter().pixelOf(x, y), themeBytes(theme, "kCard")));
  }

  struct Band {
    uint32_t width, height;
    std::array<std::pair<int, int>, 4> pixels;  // in the bands
  };
  const int nebula = editor::Editor::themeNamed("Nebula");
  for (const Band& band : {Band{1200, 996, {{{0, 10}, {170, 500}, {1030, 500}, {1199, 985}}}},
                           Band{847, 1400, {{{10, 0}, {400, 195}, {400, 1205}, {836, 1399}}}}}) {
    SCOPED_TRACE(std::to_string(band.width) + " x " + std::to_string(band.height));
    Options options = sized(band.width, band.height);
    options.theme = "Nebula";
    open(options);
    const Picture picture = capture();
    ASSERT_EQ(picture.width, band.width);
    ASSERT_EQ(picture.height, band.height);
    for (const auto& at : band.pixels)
      EXPECT_TRUE(shows(picture, at, themeBytes(nebula, "kBackground")));
    for (const auto& [x, y] : bezelPoints())
      EXPECT_TRUE(shows(picture, shooter().pixelOf(x, y), themeBytes(nebula, "kCard")));
    std::string error;
    EXPECT_TRUE(shot::writePng(kPictures / ("bands-" + std::to_string(band.width) + "x" +
                                            std::to_string(band.height) + ".png"),
                               picture, error))
        << error;
  }
}

// With --x11 a move reaches the real window: the pointer, asked by a connection of its own, sits
// on the window pixel that the design point maps to, at any scale and in a wide view.
TEST_F(ShotTest, AnX11MoveLandsOnThePixelTheDesignPointMapsTo) {
  Display* outside = XOpenDisplay(shooter().xServer().name().c_str());
  ASSERT_NE(outside, nullptr);
  struct Case {
    Options options;
    double viewWidth, viewHeight, scale;
  };
  for (Case c : {Case{scaled(1), 847, 996, 1}, Case{scaled(2), 847, 996, 2},
                 Case{sized(1200, 996), 1200, 996, 1}}) {
    SCOPED_TRACE(std::to_string(c.viewWidth) + " x " + std::to_string(c.viewHeight) + " at " +
                 std::to_string(c.scale));
    c.options.x11 = true;
    open(c.options);
    run("move 353 415");
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = -1, y = -1;
    unsigned mask = 0;
    ASSERT_TRUE(
        XQueryPointer(outside, shooter().child(), &root, &child, &rootX, &rootY, &x, &y, &mask));
    const editor::Editor::Fit fit =
        editor::Editor::fitView(float(c.viewWidth), float(c.viewHeight));
    EXPECT_EQ(x, int(std::floor((fit.x + 353 * fit.scale) * c.scale)));
    EXPECT_EQ(y, int(std::floor((fit.y + 415 * fit.scale) * c.scale)));
  }
  XCloseDisplay(outside);
}

// A held card turn and withheld models: edge-on the Formant card is not drawn and the panel shows
// at its centre; turned, its About card's close cross; the header's name is the flat one, violet
// at its left end.
TEST_F(ShotTest, AHeldCardTurnAndWithheldModels) {
  const int nebula = editor::Editor::themeNamed("Nebula");
  const tarn::ui::Rect f = editor::formantCard;
  Options options = scaled(1);
  options.theme = "Nebula";
  options.withholdModels = true;
  options.cardTurn = 0.5f;
  open(options);
  ASSERT_FALSE(shooter().editor()->nameModelReady);
  Picture picture = capture();
  EXPECT_TRUE(shows(picture, shooter().pixelOf(f.x + f.width / 2, f.y + f.height / 2),
                    themeBytes(nebula, "kBackground")));
  std::string error;
  EXPECT_TRUE(shot::writePng(kPictures / "turn-0.5-no-models.png", picture, error)) << error;

  options.cardTurn = 1;
  open(options);
  picture = capture();
  EXPECT_FLOAT_EQ(shooter().editor()->cardTurn, 1);
  const auto cross = shooter().pixelOf(f.x + f.width - 21, f.y + 19);
  const std::array<int, 4> got = picture.at(uint32_t(cross.first), uint32_t(cross.second));
  const std::array<int, 3> dim = themeBytes(nebula, "kDimText");
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], dim[c], 3) << c;
  EXPECT_TRUE(shot::writePng(kPictures / "turn-1-no-models.png", picture, error)) << error;
}

}  // namespace
