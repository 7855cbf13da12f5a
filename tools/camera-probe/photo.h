#pragma once
// Camera frames made from a photo, for the camera's tests, its benchmark and the probe tool: PNG
// in and out, a file's SHA-256, and a photo placed into a frame (scaled, turned, mirrored, on
// black) as a camera would see it.
//
// The test photo is "astronaut.png" of Debian's python3-skimage (a public-domain NASA portrait),
// read from where the package installs it and never copied into Quenz.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/frame_source.h"

namespace camera_photo {

inline constexpr const char* kAstronautPath =
    "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
inline constexpr const char* kAstronautSha256 =
    "88431cd9653ccd539741b555fb0a46b61558b301d4110412b5bc28b5e3ea6cb5";

// Where the astronaut's face is in the photo, and how wide the face detector's box around it is
// (photo pixels): a placement of scale s shows the face about 94 s pixels wide.
inline constexpr double kAstronautFaceX = 224;
inline constexpr double kAstronautFaceY = 125;
inline constexpr double kAstronautFaceWidth = 94;

// 8-bit pixels, top row first, rows packed.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 3;  // 3 RGB or 4 RGBA
  std::vector<uint8_t> pixels;

  uint8_t* at(int32_t x, int32_t y) {
    return &pixels[(static_cast<size_t>(y) * width + x) * channels];
  }
  const uint8_t* at(int32_t x, int32_t y) const {
    return &pixels[(static_cast<size_t>(y) * width + x) * channels];
  }
  // The image as a camera frame (3 channels only).
  formant::camera::Frame frame() const {
    return {pixels.data(), width, height, static_cast<size_t>(width) * 3};
  }
};

// Reads a PNG as RGB; nothing when it cannot be read.
std::optional<Image> readPng(const std::filesystem::path& path);
// Writes an RGB or RGBA image as PNG; false on failure.
bool writePng(const std::filesystem::path& path, const Image& image);
// The file's SHA-256 in lower-case hex; empty when it cannot be read.
std::string sha256Of(const std::filesystem::path& path);

// The astronaut photo after checking its SHA-256; nothing (with the reason in `error`) when it is
// missing or not the pinned file.
std::optional<Image> astronaut(std::string& error);

// How a photo lies in a frame: its centre at (centreX, centreY) frame pixels, `scale` frame
// pixels per photo pixel, turned `degrees` clockwise as seen, and mirrored left to right first
// when asked. Everything outside the photo is black.
struct Placement {
  double centreX = 0, centreY = 0;
  double scale = 1;
  double degrees = 0;
  bool mirrored = false;
};
Image place(const Image& photo, int32_t width, int32_t height, const Placement& placement);

// The photo fitted to the frame's height and centred: pillarboxed into a wider frame.
Placement pillarboxed(const Image& photo, int32_t width, int32_t height);

// The astronaut's face `faceWidth` pixels wide with its centre at (x, y) of the frame.
Placement faceAt(const Image& photo, double faceWidth, double x, double y);

// The frame pixel a photo point (x, y) lands on under a placement.
void placePoint(const Image& photo, const Placement& placement, double x, double y, double& fx,
                double& fy);

}  // namespace camera_photo
