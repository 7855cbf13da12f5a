#pragma once
// Double-precision mirrors of the model shader's functions, written from their definitions, for
// the tests to hold the GPU against (and to check against integrals computed independently).

#include <algorithm>
#include <array>
#include <cmath>

namespace shading {

constexpr double kPi = 3.14159265358979323846;

using V3 = std::array<double, 3>;

inline double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 mul(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double length(const V3& a) { return std::sqrt(dot(a, a)); }
inline V3 normalise(const V3& a) { return mul(a, 1.0 / length(a)); }
inline double saturate(double x) { return std::clamp(x, 0.0, 1.0); }
inline double smoothstep(double e0, double e1, double x) {
  double t = saturate((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// The cosine of a sphere of radius^2 / d^2 = size seen as a disc facing the point, clipped at
// the horizon, relative to its centre's.
inline double sizedCosine(double nl, double size) {
  double s = std::min(size / (1 + size), 0.9999);
  double e = kPi * s * std::max(nl, 0.0);
  if (nl * nl <= s) {
    double sine = std::sqrt(std::max(1 - nl * nl, 1e-6));
    double x = std::sqrt(1 / s - 1);
    double y = std::clamp(-x * nl / sine, -1.0, 1.0);
    double edge = sine * std::sqrt(1 - y * y);
    e = (nl * std::acos(y) - x * edge) * s + std::atan(edge / x);
  }
  return std::max(e, 0.0) / (kPi * size);
}

// A tube from position - e to position + e seen from p with normal n; `nearest` the tube's point
// nearest p, `radius` its thickness.
inline double tubeCosine(const V3& position, const V3& e, double radius, const V3& p, const V3& n,
                         const V3& nearest) {
  V3 a = sub(sub(position, e), p), b = sub(add(position, e), p);
  double na = dot(n, a), nb = dot(n, b);
  if (na <= 0 && nb <= 0) return 0;
  if (na < 0) {
    a = add(a, mul(sub(b, a), -na / (nb - na)));
  } else if (nb < 0) {
    b = add(b, mul(sub(a, b), -nb / (na - nb)));
  }
  double la = std::max(length(a), 1e-4), lb = std::max(length(b), 1e-4);
  double thick = std::max(radius, 0.01);
  double value = (dot(n, a) / la + dot(n, b) / lb) * length(sub(b, a)) /
                 std::max(la * lb + dot(a, b), 2 * thick * thick);
  V3 to = sub(nearest, p);
  return value / (2 * length(e)) * std::max(dot(to, to), 1e-4);
}

inline double tubeShare(const V3& position, const V3& e, const V3& p) {
  double half = length(e);
  V3 rel = sub(p, position);
  double along = dot(rel, e) / half;
  double h2 = std::max(dot(rel, rel) - along * along, 1e-4), h = std::sqrt(h2);
  double mean = (std::atan((half - along) / h) + std::atan((half + along) / h)) / (2 * half * h);
  double past = std::abs(along) - std::min(std::abs(along), half);
  return mean * std::max(h2 + past * past, 1e-4);
}

inline V3 tubeNearest(const V3& position, const V3& e, const V3& p) {
  return add(position, mul(e, std::clamp(dot(sub(p, position), e) / dot(e, e), -1.0, 1.0)));
}

// Height fog: density, base height, falloff, maximum.
inline double fogAmount(const V3& eye, const V3& p, std::array<double, 4> fog) {
  if (fog[0] <= 0) return 0;
  V3 ray = sub(p, eye);
  double k = fog[2];
  double lowest = eye[1] - fog[1] + std::min(ray[1], 0.0);
  double rise = k * std::abs(ray[1]);
  double depth = fog[0] * length(ray) * std::exp(std::min(-k * lowest, 80.0));
  if (rise > 1e-4) depth *= (1 - std::exp(-rise)) / rise;
  return std::min(1 - std::exp(-depth), fog[3]);
}

inline double ggx(double nh, double alpha2) {
  double q = nh * nh * (alpha2 - 1) + 1;
  return alpha2 / (kPi * q * q);
}

inline double smith(double nl, double nv, double alpha2) {
  return 0.5 / (nl * std::sqrt(nv * nv * (1 - alpha2) + alpha2) +
                nv * std::sqrt(nl * nl * (1 - alpha2) + alpha2));
}

inline double henyeyGreenstein(double cosTheta, double g) {
  double base = std::max(1 + g * g - 2 * g * cosTheta, 1e-4);
  return (1 - g * g) / (4 * kPi * std::pow(base, 1.5));
}

// The split-sum scale and bias of f0.
inline std::array<double, 2> environmentTerms(double rough, double nv) {
  double c[4] = {rough * -1 + 1, rough * -0.0275 + 0.0425, rough * -0.572 + 1.04,
                 rough * 0.022 - 0.04};
  double k = std::min(c[0] * c[0], std::exp2(-9.28 * nv)) * c[0] + c[1];
  return {-1.04 * k + c[2], 1.04 * k + c[3]};
}

// A point light's direct light at p by glTF 2.0 metallic-roughness, apart: Lambert x (1 - F),
// and GGX x height-correlated Smith x Schlick times the shader's energy compensation, each times
// the cosine and the light's intensity over the squared distance. `variance` is the shader's
// widening of the lobe by the normal's change across a pixel.
struct Direct {
  V3 diffuse{}, specular{};
};
inline Direct pointLightTerms(V3 p, V3 n, V3 eye, V3 lightPosition, double intensity, V3 base,
                              double metal, double roughness, double variance) {
  V3 v = normalise(sub(eye, p));
  V3 toLight = sub(lightPosition, p);
  double d2 = dot(toLight, toLight);
  V3 l = normalise(toLight);
  V3 hv = normalise(add(l, v));
  double nl = dot(n, l), nv = std::max(dot(n, v), 1e-4);
  double nh = std::max(dot(n, hv), 0.0), vh = std::max(dot(v, hv), 0.0);
  double a = std::clamp(roughness, 0.04, 1.0);
  a *= a;
  double rough = std::pow(std::min(a * a + variance, 1.0), 0.25);
  double alpha = rough * rough, alpha2 = alpha * alpha;
  auto terms = environmentTerms(rough, nv);
  Direct out;
  if (nl <= 0) return out;
  for (int k = 0; k < 3; ++k) {
    double f0 = 0.04 + (base[k] - 0.04) * metal;
    double diffuse = base[k] * (1 - metal);
    double f = f0 + (1 - f0) * std::pow(1 - vh, 5);
    double compensation = 1 + f0 * (1 / (terms[0] + terms[1]) - 1);
    double specular = ggx(nh, alpha2) * smith(nl, nv, alpha2) * f;
    out.diffuse[k] = (1 - f) * diffuse / kPi * nl * intensity / d2;
    out.specular[k] = specular * compensation * nl * intensity / d2;
  }
  return out;
}

inline V3 brdfRadiance(V3 p, V3 n, V3 eye, V3 lightPosition, double intensity, V3 base,
                       double metal, double roughness, double variance) {
  Direct d = pointLightTerms(p, n, eye, lightPosition, intensity, base, metal, roughness, variance);
  return add(d.diffuse, d.specular);
}

// The shader's ambient and reflected light at a surface without direct light: the diffuse colour
// under `hemisphere` x `ambient` plus `bounce`, and the split-sum specular of `reflected` x
// `reflectance`, cut at the horizon of the geometric normal g. `roughness` is after the specular
// antialiasing.
inline V3 ambientRadiance(V3 n, V3 g, V3 v, V3 base, double metal, double roughness, V3 hemisphere,
                          V3 ambient, V3 bounce, V3 reflected, double reflectance) {
  const double nv = std::max(dot(n, v), 1e-4);
  const V3 r = sub(mul(n, 2 * dot(n, v)), v);
  const auto terms = environmentTerms(roughness, nv);
  const double horizon = saturate(1 + 1.3 * dot(r, g));
  V3 out{};
  for (int k = 0; k < 3; ++k) {
    const double f0 = 0.04 + (base[k] - 0.04) * metal;
    const double diffuse = base[k] * (1 - metal);
    const double specular = f0 * terms[0] + terms[1];
    const double compensation = 1 + f0 * (1 / (terms[0] + terms[1]) - 1);
    out[k] = diffuse * (1 - specular) * (hemisphere[k] * ambient[k] + bounce[k]) +
             specular * compensation * reflected[k] * reflectance * horizon * horizon;
  }
  return out;
}

// Nine spherical-harmonic coefficients (rgb) at n, as the shader's sh().
inline V3 sphericalHarmonics(const std::array<V3, 9>& c, V3 n) {
  const double x = n[0], y = n[1], z = n[2];
  const double basis[9] = {1, x, y, z, x * y, y * z, x * z, 3 * y * y - 1, x * x - z * z};
  V3 out{};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 9; ++i) out[k] += c[i][k] * basis[i];
    out[k] = std::max(out[k], 0.0);
  }
  return out;
}

inline double luminance(V3 c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// Khronos PBR Neutral.
inline V3 neutral(V3 c) {
  double low = std::min({c[0], c[1], c[2]});
  double offset = low < 0.08 ? low - 6.25 * low * low : 0.04;
  for (double& v : c) v -= offset;
  double peak = std::max({c[0], c[1], c[2]});
  if (peak < 0.76) return c;
  double compressed = 1 - 0.24 * 0.24 / (peak - 0.52);
  double g = 1 - 1 / (0.15 * (peak - compressed) + 1);
  for (double& v : c) v = (v * compressed / peak) * (1 - g) + compressed * g;
  return c;
}

inline double srgb(double c) {
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// The sky along d: zenith, horizon (w halo), nadir (w cos of the disc), sun (w 1), sun colour.
struct Sky {
  std::array<double, 4> zenith{}, horizon{}, nadir{}, sun{}, sunColor{};
};
inline V3 skyColour(const Sky& sky, V3 d) {
  d = normalise(d);
  auto mix = [](const std::array<double, 4>& a, const std::array<double, 4>& b, double t) {
    return V3{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
  };
  V3 c = mix(sky.horizon, sky.zenith, std::pow(saturate(d[1]), 0.5));
  if (d[1] < 0) c = mix(sky.horizon, sky.nadir, smoothstep(0, 0.3, -d[1]));
  if (sky.sun[3] > 0) {
    double s = std::max(dot(d, {sky.sun[0], sky.sun[1], sky.sun[2]}), 0.0);
    double disc = sky.nadir[3] < 1
                      ? smoothstep(sky.nadir[3], sky.nadir[3] + (1 - sky.nadir[3]) * 0.15, s)
                      : 0.0;
    double gain = sky.horizon[3] * std::pow(s, 16.0) + 8 * disc;
    for (int k = 0; k < 3; ++k) c[k] += sky.sunColor[k] * gain;
  }
  return c;
}

}  // namespace shading
