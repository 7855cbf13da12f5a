/*
 * Works out in double precision what the smoke's compute stages, its shading and the sonogram
 * should give, as expected values for the GPU's results. The smoke stages share one Fluid and pass
 * data through it: the first scratch component carries the curl to the confinement, the second the
 * divergence to the pressure iterations, and the projection uses the resulting pressure. The order
 * in substep therefore matters, and its last act is to copy the advected fields back for the next
 * substep. runStage runs a single stage without that copy. The sonogram and smoke shading keep no
 * state and depend only on their arguments.
 */
#include "tests/editor/scene/effects/effects_mirror.h"

#include <algorithm>
#include <cmath>

namespace effects_test {

namespace {

// Row-major index with both coordinates clamped, so a neighbour off the grid reads the edge cell:
// x = -1 gives column 0. Stages that need another boundary value test for the edge themselves.
int cell(int x, int y) { return std::clamp(y, 0, N - 1) * N + std::clamp(x, 0, N - 1); }

// Smoothstep. The edges must differ but may be given in falling order: ease(1, 0.97, x) is 1 up to
// 0.97 and drops to 0 at 1.
double ease(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

struct Lips {
  double reach;
  Vec2 outward;
};

// The reach is 1 on the ellipse of the mouth, less inside and more outside; outward is the unit
// normal of the ellipse through the point. The 1e-6 keeps the length above zero at the exact
// centre, where outward becomes (0, 1).
Lips lips(const Layer::BreathUniform& u, double px, double py) {
  const double sx = (px - u.centre[0]) / u.mouth[0], sy = (py - u.centre[1]) / u.mouth[1];
  const double nx = sx / u.mouth[0], ny = sy / u.mouth[1] + 1e-6;
  const double n = std::hypot(nx, ny);
  return {std::hypot(sx, sy), {nx / n, ny / n}};
}

// Bilinear over a field of K components, the position clamped to the grid and the far corners
// read through the clamped index.
template <size_t K>
std::array<double, K> bilinear(const std::vector<std::array<double, K>>& field, double qx,
                               double qy) {
  const double px = std::clamp(qx, 0.0, double(N - 1)), py = std::clamp(qy, 0.0, double(N - 1));
  const double cx = std::floor(px), cy = std::floor(py);
  const double fx = px - cx, fy = py - cy;
  const int x = int(cx), y = int(cy);
  std::array<double, K> out{};
  for (size_t k = 0; k < K; ++k) {
    const double top = mix(field[size_t(cell(x, y))][k], field[size_t(cell(x + 1, y))][k], fx);
    const double bottom =
        mix(field[size_t(cell(x, y + 1))][k], field[size_t(cell(x + 1, y + 1))][k], fx);
    out[k] = mix(top, bottom, fy);
  }
  return out;
}

void forces(Fluid& f, const Layer::BreathUniform& u) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const size_t i = size_t(cell(x, y));
      const Lips l = lips(u, x, y);
      // Distance from the lip line in band widths, so the breath is strongest on the line and
      // falls to 1/e one band to either side.
      const double off = (l.reach - 1) / u.band;
      const double angle = std::atan2(y - double(u.centre[1]), x - double(u.centre[0]));
      const double lobes = 0.5 + 0.5 * std::sin(5 * angle + 2.1 * u.time) *
                                     std::sin(3 * angle - 1.3 * double(u.time));
      // The lobes stay within 0 .. 1, so the flicker runs from 0.15 to 1 and no part of the ring
      // goes fully quiet.
      const double flicker = 0.15 + 0.85 * ease(0.35, 1, lobes);
      const double breathed = std::exp(-off * off) * u.strength * flicker;
      Vec2& v = f.velocity[i];
      Vec4& d = f.dye[i];
      // The lift uses the density from before this step's emission, which is added at the end of
      // the loop.
      v[1] -= double(u.dt) * u.buoyancy * d[3];
      const Vec2 around{-l.outward[1], l.outward[0]};
      for (int k = 0; k < 2; ++k)
        v[size_t(k)] +=
            double(u.dt) * breathed *
            (double(u.push) * l.outward[size_t(k)] + double(u.spin) * around[size_t(k)]);
      const double amount = double(u.dt) * breathed * u.emission;
      // Colour is stored multiplied by density: both grow by the same amount, so dividing them
      // gives the breath's colour back, as shadeSmoke does.
      for (int k = 0; k < 3; ++k) d[size_t(k)] += double(u.colour[size_t(k)]) * amount;
      d[3] += amount;
    }
}

// Central differences of the velocity. At an edge the clamped index reads the cell itself, which
// leaves half of a one-sided difference.
void measureCurl(Fluid& f) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const auto& v = f.velocity;
      f.scratch[size_t(cell(x, y))][0] =
          0.5 * ((v[size_t(cell(x + 1, y))][1] - v[size_t(cell(x - 1, y))][1]) -
                 (v[size_t(cell(x, y + 1))][0] - v[size_t(cell(x, y - 1))][0]));
    }
}

void confine(Fluid& f, const Layer::BreathUniform& u) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const auto curlAt = [&](int cx, int cy) { return f.scratch[size_t(cell(cx, cy))][0]; };
      const double curl = curlAt(x, y);
      double tx = std::abs(curlAt(x + 1, y)) - std::abs(curlAt(x - 1, y));
      double ty = std::abs(curlAt(x, y + 1)) - std::abs(curlAt(x, y - 1));
      // The small term avoids dividing by zero where the curl's strength is even, and there the
      // push comes out as zero.
      const double length = std::hypot(tx, ty) + 1e-5;
      tx /= length;
      ty /= length;
      Vec2& v = f.velocity[size_t(cell(x, y))];
      // The push runs at right angles to the slope of the curl's strength, and the sign of the
      // curl picks the side. Velocity can change in place because the loop reads only the scratch
      // field.
      v[0] += double(u.dt) * u.vorticity * curl * ty;
      v[1] += double(u.dt) * u.vorticity * curl * -tx;
    }
}

void measureDivergence(Fluid& f) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const auto& v = f.velocity;
      const size_t i = size_t(cell(x, y));
      // Beyond the left, right and bottom edges the flow counts as zero, like a wall; the top
      // repeats its own cell and so is open. A uniform upward flow of -3 gives 0 in the top row
      // but 1.5 in the bottom one.
      const double left = x == 0 ? 0 : v[size_t(cell(x - 1, y))][0];
      const double right = x == N - 1 ? 0 : v[size_t(cell(x + 1, y))][0];
      const double top = y == 0 ? v[i][1] : v[size_t(cell(x, y - 1))][1];
      const double bottom = y == N - 1 ? 0 : v[size_t(cell(x, y + 1))][1];
      f.scratch[i][1] = 0.5 * (right - left + bottom - top);
    }
}

void jacobi(Fluid& f, int group) {
  // The two pressure buffers swap roles by group, since each new value must come from the previous
  // iteration's neighbours only.
  const std::vector<double>& p = group == 0 ? f.pressure : f.pressureOut;
  std::vector<double>& out = group == 0 ? f.pressureOut : f.pressure;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const size_t i = size_t(cell(x, y));
      // Pressure is held at 0 above the open top, while the other sides repeat the edge cell.
      // project must use the same rule, or it would subtract a different gradient from the one
      // solved for.
      const double above = y == 0 ? 0 : p[size_t(cell(x, y - 1))];
      out[i] = 0.25 * (p[size_t(cell(x - 1, y))] + p[size_t(cell(x + 1, y))] + above +
                       p[size_t(cell(x, y + 1))] - f.scratch[i][1]);
    }
}

void project(Fluid& f, int group) {
  const std::vector<double>& p = group == 0 ? f.pressure : f.pressureOut;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const double above = y == 0 ? 0 : p[size_t(cell(x, y - 1))];
      Vec2& v = f.velocity[size_t(cell(x, y))];
      v[0] -= 0.5 * (p[size_t(cell(x + 1, y))] - p[size_t(cell(x - 1, y))]);
      v[1] -= 0.5 * (p[size_t(cell(x, y + 1))] - above);
      // No flow passes through the side walls or the floor; the top row keeps its vertical speed.
      if (x == 0 || x == N - 1) v[0] = 0;
      if (y == N - 1) v[1] = 0;
    }
}

void advect(Fluid& f, const Layer::BreathUniform& u) {
  const double dt = u.dt;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const size_t i = size_t(cell(x, y));
      const Vec2 v = f.velocity[i];
      // Traces back along the flow and reads what was there. Results go to the output fields
      // because later cells still need the old values.
      Vec2 carried = bilinear(f.velocity, x - dt * v[0], y - dt * v[1]);
      for (double& c : carried) c *= u.velocityKeep;
      f.velocityOut[i] = carried;
      const Lips l = lips(u, x, y);
      // Smoke alone drifts outward from the mouth, not the velocity: nothing up to a reach of 0.7,
      // the full drift from 1.1.
      const double drift = u.drift * ease(0.7, 1.1, l.reach);
      const double edge = std::min(std::min(x, y), std::min(N - 1 - x, N - 1 - y));
      Vec4 smoke = bilinear(f.dye, x - dt * (v[0] + drift * l.outward[0]),
                            y - dt * (v[1] + drift * l.outward[1]));
      // Smoke fades towards the border: factor 0 in the edge cells, 0.25 one cell in, 1 from four
      // cells in.
      for (double& c : smoke) c *= double(u.dyeKeep) * std::clamp(edge / 4, 0.0, 1.0);
      f.dyeOut[i] = smoke;
    }
}

}  // namespace

// The group chooses the pressure buffer and matters only to Jacobi and Project. After Advect the
// results are in the output fields alone.
void runStage(Fluid& fluid, const Layer::BreathUniform& u, Layer::Stage stage, int group) {
  switch (stage) {
    case Layer::Stage::Forces:
      return forces(fluid, u);
    case Layer::Stage::MeasureCurl:
      return measureCurl(fluid);
    case Layer::Stage::Confine:
      return confine(fluid, u);
    case Layer::Stage::MeasureDivergence:
      return measureDivergence(fluid);
    case Layer::Stage::Jacobi:
      return jacobi(fluid, group);
    case Layer::Stage::Project:
      return project(fluid, group);
    case Layer::Stage::Advect:
      return advect(fluid, u);
  }
}

void substep(Fluid& fluid, const Layer::BreathUniform& u) {
  forces(fluid, u);
  measureCurl(fluid);
  confine(fluid, u);
  measureDivergence(fluid);
  // Passes alternate between the buffers, starting from the pressure the last substep left. The
  // count must be even for the final pass to write the buffer that project reads with group 0.
  for (int k = 0; k < Layer::kJacobiIterations; ++k) jacobi(fluid, k % 2);
  project(fluid, 0);
  advect(fluid, u);
  fluid.velocity = fluid.velocityOut;
  fluid.dye = fluid.dyeOut;
}

namespace {

struct Place {
  double uvx, up, depth, x;
};

Place placeOf(const Layer::SonogramUniform& u, int px, int py) {
  Place p;
  p.uvx = (px + 0.5) / u.size;
  p.up = 1 - (py + 0.5) / u.size;
  // Perspective: depth is 0 at the bottom and 1 at the top whatever the horizon, and rises slowly
  // at first. With a horizon of 0.5, halfway up is a depth of 1/3.
  p.depth = p.up * (1 - double(u.horizon)) / (1 - p.up * u.horizon);
  // Rows narrow with depth about the middle, so x leaves 0 .. 1 beside a narrowed row.
  p.x = 0.5 + (p.uvx - 0.5) / (1 - u.narrowing * p.depth);
  return p;
}

}  // namespace

// drawSonogram colours a pixel just inside 0 .. 1 and leaves one just outside empty, so a tiny
// rounding difference in x here can change the whole pixel.
bool nearBandEdge(const Layer::SonogramUniform& u, int px, int py) {
  const double x = placeOf(u, px, py).x;
  return std::abs(x) < 1e-5 || std::abs(x - 1) < 1e-5;
}

std::vector<Vec4> drawSonogram(std::span<const uint8_t> ring, const Layer::SonogramUniform& u) {
  const int bands = int(u.bands), rows = int(u.rows);
  // The history texture read through the sampler: linear, clamped across, repeating down.
  const auto sampled = [&](double x, double v) {
    const double tx = x * bands - 0.5, ty = v * rows - 0.5;
    const double fx0 = std::floor(tx), fy0 = std::floor(ty);
    const double fx = tx - fx0, fy = ty - fy0;
    const auto at = [&](long i, long j) {
      const long column = std::clamp(i, 0l, long(bands - 1));
      // The remainder of a negative number is negative in C++, hence the second step: with 8 rows,
      // -1 becomes row 7.
      const long row = ((j % rows) + rows) % rows;
      return ring[size_t(row * bands + column)] / 255.0;
    };
    const long i = long(fx0), j = long(fy0);
    return mix(mix(at(i, j), at(i + 1, j), fx), mix(at(i, j + 1), at(i + 1, j + 1), fx), fy);
  };
  const auto level = [&](double x, double v) {
    const double step = 1.0 / u.rows;
    return 0.5 * sampled(x, v) + 0.25 * sampled(x, v - step) + 0.25 * sampled(x, v + step);
  };
  const int size = int(u.size);
  std::vector<Vec4> out(size_t(size) * size);
  for (int py = 0; py < size; ++py)
    for (int px = 0; px < size; ++px) {
      const Place p = placeOf(u, px, py);
      const double x = p.x;
      if (x < 0 || x > 1) continue;  // transparent
      // Depth 0 falls on the centre of the head row and greater depths go back from it. The result
      // may be negative, which the repeating rows absorb.
      const double v = (u.head - p.depth * u.depthRows + 0.5) / u.rows;
      const double here = level(x, v);
      const double apart = 2.5 / u.bands;
      // How far the level stands above the mean of its two sides, less a threshold of 0.03: 0.6
      // between 0.4 and 0.5 gives 0.12.
      const double ridge =
          std::max(here - (level(x - apart, v) + level(x + apart, v)) / 2 - 0.03, 0.0);
      const double lit = 1.3 * here * here + 5 * ridge;
      const double fade = std::pow(1 - p.depth, 1.4) * ease(0, 0.03, x) * ease(1, 0.97, x);
      const double place = std::clamp(x, 0.0, 1.0) * 32;
      // At x = 1 the place is 32; capping the entry at 31 makes the blend end on entry 32, so the
      // palette needs 33 entries.
      const double entry = std::min(std::floor(place), 31.0);
      const auto& a = u.palette[size_t(entry)];
      const auto& b = u.palette[size_t(entry) + 1];
      Vec4& o = out[size_t(py) * size + size_t(px)];
      for (int c = 0; c < 3; ++c)
        o[size_t(c)] =
            std::min(mix(a[size_t(c)], b[size_t(c)], place - entry) * (1 + 2.5 * ridge), 1.0);
      o[3] = std::clamp(lit * fade * u.strength, 0.0, 1.0);
    }
  return out;
}

std::vector<Vec4> shadeSmoke(std::span<const Vec4> dye) {
  const std::vector<Vec4> field(dye.begin(), dye.end());
  std::vector<Vec4> out(size_t(Layer::kSize) * Layer::kSize);
  for (uint32_t py = 0; py < Layer::kSize; ++py)
    for (uint32_t px = 0; px < Layer::kSize; ++px) {
      // Two pixels span one cell, with centres aligned: pixel 1 reads 0.25, and pixel 0 would read
      // -0.25 and is clamped to 0.
      const double qx = std::clamp((px + 0.5) * 0.5 - 0.5, 0.0, 127.0);
      const double qy = std::clamp((py + 0.5) * 0.5 - 0.5, 0.0, 127.0);
      const Vec4 d = bilinear(field, qx, qy);
      const double density = std::max(d[3], 0.0);
      // Leaves the pixel transparent black and keeps the division below away from zero.
      if (density < 1e-4) continue;
      Vec4& o = out[size_t(py) * Layer::kSize + px];
      for (int c = 0; c < 3; ++c)
        o[size_t(c)] = std::min(d[size_t(c)] / density * (1.25 + 0.6 * ease(0.4, 2, density)), 1.0);
      // Opacity nears 0.04 but never passes it; a density of 1 gives about 0.031.
      o[3] = 0.04 * (1 - std::exp(-1.1 * density * density - 0.4 * density));
    }
  return out;
}

// The sRGB curve scaled to 0 .. 255 and left unrounded, so a comparison with stored bytes includes
// their rounding: 0.5 gives about 187.5.
double encoded(double linear) {
  const double c = std::clamp(linear, 0.0, 1.0);
  return 255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055);
}

}  // namespace effects_test
