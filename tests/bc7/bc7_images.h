#pragma once
// The five test pictures of the BC7 codec, shared by its tests and its benchmark, and the PSNR
// they are judged by. Each is RGBA8, row by row, alpha 255 unless said:
//   ramp    red 255x/1023, green 255y/1023, blue 255(x+y)/2046 (integer division)
//   tiles   7-texel squares in eight colours, ((x/7) + 3(y/7)) mod 8
//   plasma  round(127.5 + 127.5 sin t) for t = x/10, y/15 + x/40, (x+y)/25
//   alpha   the ramp with alpha round(127.5 + 127.5 sin(x/9) sin(y/11))
//   noise   the top byte of s <- 1664525 s + 1013904223 from s = 1, for R, G, B in row order

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bc7test {

enum class Picture { Ramp, Tiles, Plasma, Alpha, Noise };
constexpr std::array<Picture, 5> kPictures = {Picture::Ramp, Picture::Tiles, Picture::Plasma,
                                              Picture::Alpha, Picture::Noise};

inline const char* name(Picture picture) {
  switch (picture) {
    case Picture::Ramp: return "ramp";
    case Picture::Tiles: return "tiles";
    case Picture::Plasma: return "plasma";
    case Picture::Alpha: return "alpha";
    case Picture::Noise: return "noise";
  }
  return "";
}

inline std::vector<uint8_t> make(Picture picture, uint32_t width, uint32_t height) {
  static constexpr uint8_t kTileColours[8][3] = {{230, 40, 40},  {40, 200, 60},  {30, 60, 220},
                                                 {240, 220, 30}, {200, 40, 200}, {30, 210, 210},
                                                 {250, 250, 250}, {20, 20, 20}};
  auto wave = [](double t) { return uint8_t(std::lround(127.5 + 127.5 * std::sin(t))); };
  std::vector<uint8_t> rgba(size_t(width) * height * 4, 255);
  uint32_t s = 1;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
      switch (picture) {
        case Picture::Ramp:
        case Picture::Alpha:
          p[0] = uint8_t(255 * x / 1023);
          p[1] = uint8_t(255 * y / 1023);
          p[2] = uint8_t(255 * (x + y) / 2046);
          if (picture == Picture::Alpha) {
            p[3] = uint8_t(std::lround(127.5 + 127.5 * std::sin(x / 9.0) * std::sin(y / 11.0)));
          }
          break;
        case Picture::Tiles: {
          const uint8_t* c = kTileColours[(x / 7 + 3 * (y / 7)) % 8];
          p[0] = c[0], p[1] = c[1], p[2] = c[2];
          break;
        }
        case Picture::Plasma:
          p[0] = wave(x / 10.0);
          p[1] = wave(y / 15.0 + x / 40.0);
          p[2] = wave((x + y) / 25.0);
          break;
        case Picture::Noise:
          for (int c = 0; c < 3; ++c) {
            s = 1664525u * s + 1013904223u;
            p[c] = uint8_t(s >> 24);
          }
          break;
      }
    }
  }
  return rgba;
}

// 10 log10(255^2 / mean squared error) over the first `channels` channels; infinity when equal.
inline double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b, int channels) {
  double sum = 0.0;
  size_t count = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    for (int c = 0; c < channels; ++c) {
      const double d = double(a[i + c]) - double(b[i + c]);
      sum += d * d;
      count += 1;
    }
  }
  if (sum == 0.0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

inline int channels(Picture picture) { return picture == Picture::Alpha ? 4 : 3; }

}  // namespace bc7test
