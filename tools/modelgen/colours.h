#pragma once
// Colours of the base theme as the generator uses them: model materials take linear RGB, the
// previews sRGB.

#include <array>
#include <cmath>

namespace modelgen {

// sRGB from hue (degrees), saturation and lightness (percent).
inline std::array<float, 3> hsl(double hue, double saturation, double lightness) {
  const double s = saturation / 100.0, l = lightness / 100.0;
  const double c = (1.0 - std::fabs(2.0 * l - 1.0)) * s;
  const double h = std::fmod(hue, 360.0) / 60.0;
  const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
  const double m = l - c / 2.0;
  double r = 0.0, g = 0.0, b = 0.0;
  if (h < 1.0)
    r = c, g = x;
  else if (h < 2.0)
    r = x, g = c;
  else if (h < 3.0)
    g = c, b = x;
  else if (h < 4.0)
    g = x, b = c;
  else if (h < 5.0)
    r = x, b = c;
  else
    r = c, b = x;
  return {static_cast<float>(r + m), static_cast<float>(g + m), static_cast<float>(b + m)};
}

inline std::array<float, 3> linear(std::array<float, 3> srgb) {
  for (float& v : srgb)
    v = v <= 0.04045f ? v / 12.92f : static_cast<float>(std::pow((v + 0.055) / 1.055, 2.4));
  return srgb;
}

// The base theme's colours of the 3D models (sRGB).
inline const std::array<float, 3> kLips = hsl(276.1, 76.5, 53.0);
inline const std::array<float, 3> kInside = hsl(275.0, 80.6, 7.3);
inline const std::array<float, 3> kTongue = hsl(330.9, 52.4, 42.3);
inline const std::array<float, 3> kCap = hsl(283.3, 40.0, 25.3);
inline const std::array<float, 3> kNameViolet = hsl(271.9, 100.0, 73.3);
inline const std::array<float, 3> kNamePink = hsl(331.9, 100.0, 72.7);
inline const std::array<float, 3> kTrack = hsl(276.5, 59.2, 20.8);
inline const std::array<float, 3> kBezel = {0.56f, 0.54f, 0.62f};

}  // namespace modelgen
