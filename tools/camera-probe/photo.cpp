#include "tools/camera-probe/photo.h"

#include <openssl/evp.h>
#include <png.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace camera_photo {

std::optional<Image> readPng(const std::filesystem::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  png.format = PNG_FORMAT_RGB;
  Image image;
  image.width = static_cast<int32_t>(png.width);
  image.height = static_cast<int32_t>(png.height);
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

bool writePng(const std::filesystem::path& path, const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = image.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  return png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
}

std::string sha256Of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof(buffer));
    EVP_DigestUpdate(context, buffer, static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::optional<Image> astronaut(std::string& error) {
  const std::string sum = sha256Of(kAstronautPath);
  if (sum.empty()) {
    error = std::string(kAstronautPath) + " is missing (Debian package python3-skimage)";
    return std::nullopt;
  }
  if (sum != kAstronautSha256) {
    error = std::string(kAstronautPath) + " is not the expected photo (sha256 " + sum + ")";
    return std::nullopt;
  }
  auto photo = readPng(kAstronautPath);
  if (!photo) error = std::string("cannot read ") + kAstronautPath;
  return photo;
}

Placement pillarboxed(const Image& photo, int32_t width, int32_t height) {
  return {width / 2.0, height / 2.0, static_cast<double>(height) / photo.height, 0, false};
}

Placement faceAt(const Image& photo, double faceWidth, double x, double y) {
  const double scale = faceWidth / kAstronautFaceWidth;
  return {x - (kAstronautFaceX - photo.width / 2.0) * scale,
          y - (kAstronautFaceY - photo.height / 2.0) * scale, scale, 0, false};
}

namespace {

struct Turn {
  double cosine, sine;
};

Turn turnOf(const Placement& p) {
  const double radians = p.degrees * std::numbers::pi / 180;
  return {std::cos(radians), std::sin(radians)};
}

}  // namespace

void placePoint(const Image& photo, const Placement& placement, double x, double y, double& fx,
                double& fy) {
  // Photo coordinates about its centre, mirrored, turned clockwise (y down), scaled, moved.
  double u = x - photo.width / 2.0, v = y - photo.height / 2.0;
  if (placement.mirrored) u = -u;
  const Turn t = turnOf(placement);
  const double tu = u * t.cosine - v * t.sine, tv = u * t.sine + v * t.cosine;
  fx = placement.centreX + tu * placement.scale;
  fy = placement.centreY + tv * placement.scale;
}

Image place(const Image& photo, int32_t width, int32_t height, const Placement& placement) {
  Image frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  const Turn t = turnOf(placement);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The frame pixel's centre back in the photo, blended from the four nearest photo pixels.
      const double fx = x + 0.5 - placement.centreX, fy = y + 0.5 - placement.centreY;
      const double tu = (fx * t.cosine + fy * t.sine) / placement.scale;
      const double tv = (-fx * t.sine + fy * t.cosine) / placement.scale;
      const double u = placement.mirrored ? -tu : tu;
      const double px = u + photo.width / 2.0 - 0.5, py = tv + photo.height / 2.0 - 0.5;
      if (px < -0.5 || py < -0.5 || px > photo.width - 0.5 || py > photo.height - 0.5) continue;
      const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(px)), 0, photo.width - 1);
      const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor(py)), 0, photo.height - 1);
      const int32_t x1 = std::min(x0 + 1, photo.width - 1);
      const int32_t y1 = std::min(y0 + 1, photo.height - 1);
      const double ax = std::clamp(px - x0, 0.0, 1.0), ay = std::clamp(py - y0, 0.0, 1.0);
      uint8_t* out = frame.at(x, y);
      for (int c = 0; c < 3; ++c) {
        const double top = photo.at(x0, y0)[c] * (1 - ax) + photo.at(x1, y0)[c] * ax;
        const double bottom = photo.at(x0, y1)[c] * (1 - ax) + photo.at(x1, y1)[c] * ax;
        out[c] =
            static_cast<uint8_t>(std::clamp(std::lround(top * (1 - ay) + bottom * ay), 0L, 255L));
      }
    }
  }
  return frame;
}

}  // namespace camera_photo
