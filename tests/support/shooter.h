#pragma once
// What the picture tests through quenz-shot's library share: one shooter (one Xvfb, one device)
// for the whole test program, started by the first test with the screen its fixture asks for and
// stopped when the program's tests end; opening, capturing and saving a picture with the errors
// reported; and reading a pixel against a theme colour written 8-bit sRGB. Header only; link
// quenz_shot.
//
//   class MyPictures : public quenz::test::ShooterTest {
//    protected:
//     MyPictures() : ShooterTest({1800, 2100}, QUENZ_PICTURES_DIR) {}
//   };

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tarn/ui/types.h"
#include "tools/shot/shot.h"

namespace quenz::test {

// The program's one shooter; null until a ShooterTest starts it.
inline std::unique_ptr<shot::Shooter>& sharedShooter() {
  static std::unique_ptr<shot::Shooter> shooter;
  return shooter;
}
struct ReleaseShooter : ::testing::Environment {
  void TearDown() override { sharedShooter().reset(); }
};
inline ::testing::Environment* const releaseShooter =
    ::testing::AddGlobalTestEnvironment(new ReleaseShooter);

class ShooterTest : public ::testing::Test {
 protected:
  // `screen`: the Xvfb screen in pixels, used by whichever test starts the shooter; `pictures`:
  // the folder the pictures land in, made if missing.
  ShooterTest(std::pair<uint32_t, uint32_t> screen, std::filesystem::path pictures)
      : screen_(screen), pictures_(std::move(pictures)) {}

  void SetUp() override {
    if (!sharedShooter()) {
      std::string error;
      sharedShooter() = shot::Shooter::start(screen_, error);
      ASSERT_TRUE(sharedShooter()) << error;
    }
    std::filesystem::create_directories(pictures_);
  }
  shot::Shooter& shooter() { return *sharedShooter(); }
  void open(const shot::Options& options) {
    std::string error;
    ASSERT_TRUE(shooter().open(options, error)) << error;
  }
  // The window's picture; an empty one (the failure reported) when it cannot be read.
  shot::Picture capture() {
    std::string error;
    std::optional<shot::Picture> picture = shooter().capture(error);
    EXPECT_TRUE(picture.has_value()) << error;
    return picture.value_or(shot::Picture{});
  }
  // Writes `picture` as `name`.png in the pictures folder.
  void save(const shot::Picture& picture, const std::string& name) {
    std::string error;
    EXPECT_TRUE(shot::writePng(pictures_ / (name + ".png"), picture, error)) << error;
  }

 private:
  std::pair<uint32_t, uint32_t> screen_;
  std::filesystem::path pictures_;
};

// A colour as the canvas writes it: 8-bit encoded sRGB.
inline std::array<int, 3> encoded(tarn::ui::Color c) {
  const auto byte = [](float v) { return int(std::lround(tarn::ui::linearToSrgb(v) * 255)); };
  return {byte(c.red), byte(c.green), byte(c.blue)};
}

// The pixel `at` of `p` shows `rgb`, each channel within `tolerance` (of 255).
inline ::testing::AssertionResult shows(const shot::Picture& p, std::pair<int, int> at,
                                        std::array<int, 3> rgb, int tolerance = 2) {
  const std::array<int, 4> got = p.at(uint32_t(at.first), uint32_t(at.second));
  for (size_t c = 0; c < 3; ++c)
    if (std::abs(got[c] - rgb[c]) > tolerance)
      return ::testing::AssertionFailure()
             << "(" << at.first << ", " << at.second << ") is " << got[0] << " " << got[1] << " "
             << got[2] << ", not " << rgb[0] << " " << rgb[1] << " " << rgb[2];
  return ::testing::AssertionSuccess();
}

}  // namespace quenz::test
