#pragma once
// Writes a test's picture to look at: 8-bit RGBA, rows top first, as `<folder>/<name>.png`.

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quenz::test {

// Makes the folder when missing; false when the file could not be written.
inline bool writeRgbaPng(const std::filesystem::path& folder, const std::string& name,
                         uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  if (rgba.size() < size_t(width) * height * 4) return false;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, (folder / (name + ".png")).c_str(), 0, rgba.data(), 0,
                                 nullptr) != 0;
}

}  // namespace quenz::test
