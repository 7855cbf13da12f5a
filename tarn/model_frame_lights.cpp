// [SECTION] the camera and sky of the frame uniform · the sky's light · lights · the camera's
// frustum · cascades · shadow candidates and views · shadow-mask channels · clusters · writes
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarn/gpu.h"
#include "tarn/model_maths.h"
#include "tarn/model_renderer.h"

namespace tarn {

using maths::Box;
using maths::V3;

namespace {

// The extra 0.03 radians widen the cube faces so that neighbours overlap at their shared edges:
// the tangent comes to about 1.062 instead of 1, leaving some 6% beyond the 45-degree border for
// filtering.
constexpr float kCubeHalfAngle = 0.8153982f;  // 45 degrees plus 0.03 radians
constexpr float kNoSceneReach = 100.0f;       // metres an unbounded view reaches without a scene

V3 asV3(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }
gpu::Vec4 vec4(const std::array<float, 3>& a, float w) { return {a[0], a[1], a[2], w}; }

float largest(const V3& v) { return std::max({v[0], v[1], v[2]}); }

// What the camera's view-projection sees, un-projected: the four corners of its near and far
// depth planes, and the centres of both. A far plane at infinity (an infinite projection)
// un-projects to points with w = 0, directions rather than places; such a plane is placed
// where the scene ends along them (100 m without a scene), so that cascades, shadow views and
// clusters stay finite.
struct Frustum {
  // Stays false when the matrix has no inverse, a near point lies at infinity or a result is not
  // finite. The other members then mean nothing, so callers test this first.
  bool valid = false;
  std::array<V3, 4> near{}, far{};  // corners (-1, -1), (1, -1), (1, 1), (-1, 1)
  V3 direction{};                   // unit, from the near corners' average to the far ones'
  float nearDistance = 0;           // of the corner averages along `direction` from the eye
  float farDistance = 0;
  // Kept apart from `direction` because the two can differ: an infinite view averages its four
  // unit edges there, while this is the single ray through the middle. Cascades use the corner
  // axis, cluster slices the centre axis.
  V3 centreDirection{};  // unit, from the near plane's centre to the far plane's
  float centreNear = 0, centreFar = 0;
};

bool finite(const V3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Un-projects (x, y, depth) to a place; false for a point at infinity, whose direction, oriented
// forward by the fourth row (where w grows), goes to `out` instead.
bool unproject(const Matrix4& inverse, const Matrix4& viewProjection, float x, float y, float depth,
               V3& out) {
  const std::array<float, 4> h = maths::clip(inverse, {x, y, depth});
  const float size = std::max({std::fabs(h[0]), std::fabs(h[1]), std::fabs(h[2])});
  // The test is relative to the largest coordinate, so the overall scale of the matrix does not
  // matter. With h = (2000, 0, 0, 0.001) the limit is 0.002, and the point counts as infinitely
  // far.
  if (std::fabs(h[3]) > 1e-6f * size && h[3] != 0.0f) {
    out = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    return true;
  }
  V3 d = {h[0], h[1], h[2]};
  // With w = 0 a homogeneous point and its negative name the same point, so the inverse may hand
  // back either sign. Without the flip an infinite view could look backward.
  if (maths::dot(d, {viewProjection[3], viewProjection[7], viewProjection[11]}) < 0.0f) {
    d = maths::scale(d, -1.0f);
  }
  out = maths::normalised(d);
  return false;
}

// The depth of the scene's farthest corner along `direction` from the eye; 100 m without one.
float reachAlong(const Box& scene, const V3& eye, const V3& direction) {
  if (scene.empty()) return kNoSceneReach;
  // Starting from minus infinity lets a scene wholly behind the eye give a negative reach. Callers
  // rely on that: `frustum` raises it above the near distance, and `placeShadows` then finds no
  // room for cascades.
  float reach = -maths::kInfinity;
  for (int c = 0; c < 8; ++c) {
    reach = std::max(reach, maths::dot(maths::sub(scene.corner(c), eye), direction));
  }
  return reach;
}

// Moves `from` along `edge` until its depth along `direction` is `depth`.
V3 toDepth(const V3& from, V3 edge, const V3& eye, const V3& direction, float depth) {
  // The edge need not be unit length, because the step is divided by its forward part. From depth
  // 1 to depth 9 along an edge whose forward part is 0.5, the point moves 16 edge lengths. A
  // sideways, backward or NaN edge is replaced by `direction`, which avoids dividing by about
  // zero.
  const float along = maths::dot(edge, direction);
  if (!(along > 1e-6f)) edge = direction;  // an edge that does not go forward
  const float now = maths::dot(maths::sub(from, eye), direction);
  return maths::add(from, maths::scale(edge, (depth - now) / maths::dot(edge, direction)));
}

Frustum frustum(const Matrix4& viewProjection, bool reversed, const V3& eye, const Box& scene) {
  Frustum f;
  Matrix4 inverse;
  if (!invert(viewProjection, inverse)) return f;
  // Reversed depth puts the near plane at 1 and the far plane at 0. Mixing them up would make the
  // near points of an infinite projection come out unbounded, and the frustum would be refused.
  const float nearDepth = reversed ? 1.0f : 0.0f, farDepth = reversed ? 0.0f : 1.0f;
  static constexpr float kX[5] = {-1, 1, 1, -1, 0}, kY[5] = {-1, -1, 1, 1, 0};

  // Four corners, then the centre (index 4).
  std::array<V3, 5> nears{}, fars{};
  std::array<bool, 5> bounded{};
  for (size_t i = 0; i < 5; ++i) {
    if (!unproject(inverse, viewProjection, kX[i], kY[i], nearDepth, nears[i])) return f;
    bounded[i] = unproject(inverse, viewProjection, kX[i], kY[i], farDepth, fars[i]);
  }
  // One unbounded corner is enough to treat the whole far plane as infinite. The centre point is
  // left out here and decided on its own further down.
  const bool infinite = !(bounded[0] && bounded[1] && bounded[2] && bounded[3]);
  V3 nearAverage{};
  for (size_t i = 0; i < 4; ++i)
    nearAverage = maths::add(nearAverage, maths::scale(nears[i], 0.25f));
  if (!infinite) {
    V3 farAverage{};
    for (size_t i = 0; i < 4; ++i)
      farAverage = maths::add(farAverage, maths::scale(fars[i], 0.25f));
    // `near` and `far` distances are measured from the eye along this axis, not from the near
    // plane, so they can be compared directly with the cascade splits and with `reachAlong`.
    f.direction = maths::normalised(maths::sub(farAverage, nearAverage));
    f.nearDistance = maths::dot(maths::sub(nearAverage, eye), f.direction);
    f.farDistance = maths::dot(maths::sub(farAverage, eye), f.direction);
    for (size_t i = 0; i < 4; ++i) {
      f.near[i] = nears[i];
      f.far[i] = fars[i];
    }
  } else {
    // The edges as directions; the far plane where the scene ends along their mean.
    std::array<V3, 4> edges;
    V3 sum{};
    for (size_t i = 0; i < 4; ++i) {
      // A far point at infinity already holds a unit direction, so it is taken as it is; a bounded
      // one is turned into a unit edge, giving the four equal weight in the sum.
      edges[i] = bounded[i] ? maths::normalised(maths::sub(fars[i], nears[i])) : fars[i];
      sum = maths::add(sum, edges[i]);
    }
    f.direction = maths::normalised(sum);
    f.nearDistance = maths::dot(maths::sub(nearAverage, eye), f.direction);
    // The lower bound keeps the far plane beyond the near one when the scene ends before it. With
    // near at 0.1 and a scene reach of -5, far becomes 0.1001 + 0.001 = 0.1011.
    f.farDistance = std::max(reachAlong(scene, eye, f.direction), f.nearDistance * 1.001f + 1e-3f);
    for (size_t i = 0; i < 4; ++i) {
      f.near[i] = nears[i];
      f.far[i] = toDepth(nears[i], edges[i], eye, f.direction, f.farDistance);
    }
  }
  if (bounded[4]) {
    f.centreDirection = maths::normalised(maths::sub(fars[4], nears[4]));
    f.centreNear = maths::dot(maths::sub(nears[4], eye), f.centreDirection);
    f.centreFar = maths::dot(maths::sub(fars[4], eye), f.centreDirection);
  } else {
    f.centreDirection = fars[4];
    f.centreNear = maths::dot(maths::sub(nears[4], eye), f.centreDirection);
    f.centreFar =
        std::max(reachAlong(scene, eye, f.centreDirection), f.centreNear * 1.001f + 1e-3f);
  }
  // Degenerate matrices can pass the inversion and still yield NaN or infinity in the averages and
  // divisions above. One such value refuses the whole result, so it does not spread into shadow
  // matrices or cluster slices.
  bool ok = finite(f.direction) && finite(f.centreDirection) && std::isfinite(f.nearDistance) &&
            std::isfinite(f.farDistance) && std::isfinite(f.centreNear) &&
            std::isfinite(f.centreFar);
  for (size_t i = 0; i < 4; ++i) ok = ok && finite(f.near[i]) && finite(f.far[i]);
  f.valid = ok;
  return f;
}

// A right-handed view from `position` looking along unit `forward`: rows right, up, -forward.
Matrix4 lookAlong(const V3& position, const V3& forward, const V3& upHint) {
  V3 right = maths::cross(forward, upHint);
  // For a unit `forward` and hint this means a sine below 1e-6, where normalising the cross
  // product would be meaningless. The substitute axis is X unless `forward` is itself close to X,
  // so the second product has a usable length.
  if (maths::dot(right, right) < 1e-12f) {
    // The hint lies along the view: any perpendicular does.
    const V3 other = std::fabs(forward[0]) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
    right = maths::cross(forward, other);
  }
  right = maths::normalised(right);
  const V3 up = maths::cross(right, forward);
  Matrix4 m{};
  // Matrices are stored by column, so element `k * 4 + r` is row r of column k. That is why each
  // axis is spread over three columns here.
  for (int k = 0; k < 3; ++k) {
    m[size_t(k) * 4 + 0] = right[size_t(k)];
    m[size_t(k) * 4 + 1] = up[size_t(k)];
    m[size_t(k) * 4 + 2] = -forward[size_t(k)];
  }
  // These put `position` at the origin of the view. The last one is positive because the third row
  // holds the negated `forward`; points ahead therefore have negative z, as `perspective` expects.
  m[12] = -maths::dot(right, position);
  m[13] = -maths::dot(up, position);
  m[14] = maths::dot(forward, position);
  m[15] = 1.0f;
  return m;
}

// Expects a unit vector. Above 0.99, about 8 degrees from vertical, Y would lie nearly along the
// view and make a poor up hint, so Z takes over.
V3 upFor(const V3& forward) { return std::fabs(forward[1]) > 0.99f ? V3{0, 0, 1} : V3{0, 1, 0}; }

// Depth 0 at `near`, 1 at `far` (or at infinity when far is not finite).
Matrix4 perspective(float tangent, float near, float far) {
  // Shadow views use this forward depth whatever `reversedDepth` says for the camera. With near 1
  // and far 3 both z terms are -1.5: a point 1 ahead gives (1.5 - 1.5) / 1 = 0, one 3 ahead gives
  // (4.5 - 1.5) / 3 = 1.
  Matrix4 p{};
  p[0] = 1.0f / tangent;
  p[5] = 1.0f / tangent;
  if (std::isfinite(far)) {
    p[10] = far / (near - far);
    p[14] = near * far / (near - far);
  } else {
    p[10] = -1.0f;
    p[14] = -near;
  }
  p[11] = -1.0f;
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] camera, sky and fog

void ModelRenderer::writeCamera(const Frame& frame) {
  // Clears the whole uniform before filling it, so this has to run ahead of `writeSky`,
  // `prepareLights` and `writeFrame`, which add to the same struct. They depend on the zeros: a
  // sun w of 0 means no sun, and a slot entry of 0 means no light.
  gpu::Frame& f = frame_;
  f = gpu::Frame{};
  Matrix4 jittered = frame.viewProjection;
  // Adding a multiple of the w row to the x and y rows shifts the image by the same amount at
  // every depth after the divide. A point with w = 5 and jitter 0.001 moves 0.005 before the
  // divide and 0.001 after it.
  for (int c = 0; c < 4; ++c) {
    const float w = jittered[size_t(c) * 4 + 3];
    jittered[size_t(c) * 4 + 0] += frame.jitter[0] * w;
    jittered[size_t(c) * 4 + 1] += frame.jitter[1] * w;
  }
  f.viewProjection = jittered;
  f.eye = vec4(frame.eye, frame.exposure);
  f.sky = vec4(frame.skyColor, 0.0f);
  f.ground = vec4(frame.groundColor, 0.0f);
  // Keeps the signed fraction: 2.25 gives 0.25 and -1.25 gives -0.25. An infinite input becomes
  // NaN in the subtraction and ends as 0 on the next line.
  float turn = frame.shadowTurn - std::trunc(frame.shadowTurn);
  if (!std::isfinite(turn)) turn = 0.0f;
  f.shadowTexel = {1.0f / float(options_.shadowSize), std::max(options_.shadowBlur, 1.0f), turn,
                   0.0f};

  // `begin` has already raised the counter, so the first frame sees 1 and uses its own matrix as
  // the previous one. Both stored matrices are without jitter, and the old one must be read before
  // the next line replaces it.
  f.previousViewProjection = frameCounter_ < 2 ? frame.viewProjection : previousViewProjection_;
  previousViewProjection_ = frame.viewProjection;
  // Inverts the jittered matrix, since that is the one stored as `viewProjection` and the pair has
  // to agree.
  if (!invert(jittered, f.inverseViewProjection)) f.inverseViewProjection = maths::kIdentity;

  drawSky_ = frame.showSky;
  f.zenith = vec4(frame.zenith, 0.0f);
  f.horizon = vec4(frame.horizon, frame.sunHalo);
  // The fourth component is the cosine of the sun's angular radius. A radius of 0, below 0 or NaN
  // stores 2, which lies above the cosine of any angle.
  f.nadir = vec4(frame.nadir, frame.sunRadius > 0.0f ? std::cos(frame.sunRadius) : 2.0f);
  f.fog = {std::max(frame.fogDensity, 0.0f), frame.fogHeight, std::max(frame.fogFalloff, 0.0f),
           std::clamp(frame.fogMaximum, 0.0f, 1.0f)};
  // The third component is filled in by `prepareLights` with the number of live lights, just as
  // the fourth component of `sky` receives the number of lights used.
  f.temporal = {frame.mipBias, frame.reactive ? 1.0f : 0.0f, 0.0f, 0.0f};
  f.occlusion = {frame.occlusion != nullptr ? 1.0f : 0.0f,
                 frame.indirect != nullptr && frame.indirectGeometry != nullptr
                     ? std::clamp(frame.indirectStrength, 0.0f, 1.0f)
                     : 0.0f,
                 frame.surfaces != nullptr ? 1.0f : 0.0f,
                 std::clamp(frame.bakedOcclusion, 0.0f, 1.0f)};

  // Reset here and counted up by `prepareLights`; `writeFrame` then stores the total in the
  // uniform.
  volumeLights_ = 0;
  for (size_t c = 0; c < placed_.size() && c < gpu::kMaxReflections; ++c) {
    const PlacedCube& cube = placed_[c];
    gpu::Reflection& r = f.reflections[c];
    r.low = vec4(cube.low, cube.fade);
    // Six layers belong to one cube, so slot 2 starts at layer 12.
    r.high = vec4(cube.high, 6.0f * float(cube.slot));
    r.position = vec4(cube.position, float(probeMips_) - 1.0f);
    // An out-of-range slot keeps the zero irradiance left by the reset.
    if (cube.slot < slots_.size()) r.irradiance = slots_[cube.slot].irradiance;
  }

  // The optional views: a reference held on each bound one; the group is rebuilt on change.
  const bool screenReflections =
      frame.reflectStrength > 0.0f && frame.surfaces != nullptr && frame.lastScene != nullptr;
  const FrameViews wanted = {frame.occlusion, frame.indirect, frame.indirectGeometry,
                             frame.surfaces, screenReflections ? frame.lastScene : nullptr};
  if (wanted.occlusion != views_.occlusion || wanted.indirect != views_.indirect ||
      wanted.indirectGeometry != views_.indirectGeometry || wanted.surfaces != views_.surfaces ||
      wanted.lastScene != views_.lastScene) {
    // The new references are taken before the old ones are dropped. A view present in both sets
    // would otherwise lose what might be its last reference in between, and be destroyed while
    // still wanted.
    for (WGPUTextureView view : {wanted.occlusion, wanted.indirect, wanted.indirectGeometry,
                                 wanted.surfaces, wanted.lastScene}) {
      if (view != nullptr) wgpuTextureViewAddRef(view);
    }
    for (WGPUTextureView* view : {&views_.occlusion, &views_.indirect, &views_.indirectGeometry,
                                  &views_.surfaces, &views_.lastScene}) {
      release(*view);
    }
    views_ = wanted;
    bindFrame();
  }

  f.haze = {std::max(frame.hazeDensity, 0.0f), frame.hazeHeight, std::max(frame.hazeFalloff, 0.0f),
            std::clamp(frame.hazeScattering, -0.95f, 0.95f)};
  // The strength is 0 under the same condition that leaves `lastScene` out of the bound views, so
  // the two cannot disagree. The other values are kept within working ranges, for example 4 to 64
  // steps.
  f.reflect = {screenReflections ? std::clamp(frame.reflectStrength, 0.0f, 1.0f) : 0.0f,
               std::max(frame.reflectDistance, 0.1f),
               float(std::clamp<uint32_t>(frame.reflectSteps, 4, 64)),
               std::max(frame.reflectThickness, 0.01f)};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] the sun and the sky's light

std::array<gpu::Vec4, 9> ModelRenderer::skyIrradiance(const SkyColours& sky) {
  // Integrates the sky over the sphere numerically and projects it onto nine spherical-harmonic
  // terms. The factors of the cosine lobe are already folded in, which is why the result can be
  // evaluated as plain polynomials of the normal.
  const bool sun = sky.sun[3] > 0.0f;
  double sums[9][3] = {};
  constexpr int kDirections = 2048;
  for (int k = 0; k < kDirections; ++k) {
    // Equal steps in y cut the sphere into bands of equal area, and the golden angle below spreads
    // the points around them. Each sample therefore weighs the same, and a plain mean is enough.
    // The samples run from y = 0.9995 to -0.9995, missing both poles.
    const double y = 1.0 - (2.0 * k + 1.0) / kDirections;
    const double r = std::sqrt(std::max(1.0 - y * y, 0.0));
    const double phi = 2.39996314 * k;
    const double x = r * std::cos(phi), z = r * std::sin(phi);
    double colour[3];
    for (int c = 0; c < 3; ++c) {
      const double horizon = sky.horizon[size_t(c)];
      if (y >= 0.0) {
        colour[c] = horizon + (sky.zenith[size_t(c)] - horizon) * std::sqrt(std::min(y, 1.0));
      } else {
        // Below the horizon a smoothstep reaches the nadir colour at y = -0.3 and holds it from
        // there down. At y = -0.15, t is 0.5 and the two colours mix half and half.
        const double t = std::clamp(y / -0.3, 0.0, 1.0);
        colour[c] = horizon + (sky.nadir[size_t(c)] - horizon) * t * t * (3.0 - 2.0 * t);
      }
    }
    if (sun) {
      // The clamp matters because the power is even: a negative cosine would otherwise raise a
      // second halo opposite the sun.
      const double facing = std::max(x * sky.sun[0] + y * sky.sun[1] + z * sky.sun[2], 0.0);
      const double halo = sky.horizon[3] * std::pow(facing, 16.0);
      for (int c = 0; c < 3; ++c) colour[c] += sky.sunColor[size_t(c)] * halo;
    }
    // Each factor joins the squared normalisation of its harmonic, the sphere's area and the
    // lobe's weight (1, 2/3 or 1/4) divided by pi. The linear terms get 3 * 2/3 = 2, the xy kind
    // 15 * 1/4 = 3.75. A uniform sky of 1 thus gives 1 in the first entry and about 0 in the rest.
    const double basis[9] = {1.0,
                             2.0 * x,
                             2.0 * y,
                             2.0 * z,
                             3.75 * x * y,
                             3.75 * y * z,
                             3.75 * x * z,
                             0.3125 * (3.0 * y * y - 1.0),
                             0.9375 * (x * x - z * z)};
    for (int b = 0; b < 9; ++b) {
      for (int c = 0; c < 3; ++c) sums[b][c] += basis[b] * colour[c];
    }
  }
  std::array<gpu::Vec4, 9> out{};
  for (int b = 0; b < 9; ++b) {
    for (int c = 0; c < 3; ++c) out[size_t(b)][size_t(c)] = float(sums[b][c] / kDirections);
  }
  return out;
}

// Runs after `writeCamera`, whose zenith, horizon and nadir it reads back as part of the sky's
// key. The first light of kind 0 becomes the sun; further ones still light the scene through their
// records but do not affect the sky. Without one, `sun` and `sunColor` stay zero.
void ModelRenderer::writeSky(const Frame& frame) {
  gpu::Frame& f = frame_;
  for (const Light& light : frame.lights) {
    if (light.kind != 0) continue;
    // Light directions point the way the light travels, while the sky needs the direction toward
    // the sun, hence the negation.
    const V3 toward = maths::scale(maths::normalised(asV3(light.direction)), -1.0f);
    f.sun = vec4(toward, 1.0f);
    const float scale = light.intensity * frame.lightScale;
    f.sunColor = {light.color[0] * scale, light.color[1] * scale, light.color[2] * scale, 0.0f};
    break;
  }
  if (!(frame.environment > 0.0f)) return;
  const SkyColours wanted = {f.zenith, f.horizon, f.nadir, f.sun, f.sunColor};
  const bool same = wanted.zenith == sky_.zenith && wanted.horizon == sky_.horizon &&
                    wanted.nadir == sky_.nadir && wanted.sun == sky_.sun &&
                    wanted.sunColor == sky_.sunColor;
  // The 2048-sample integral and the bake are repeated on a change of colours or sun, not per
  // frame. A bake that returns false leaves `skyValid_` false, so the next frame tries again even
  // under an unchanged sky.
  if (!skyValid_ || !same) {
    sky_ = wanted;
    skyIrradiance_ = skyIrradiance(sky_);
    skyValid_ = bakeEnvironment();
  }
  f.environment = {std::min(frame.environment, 1.0f), float(kEnvironmentMips - 1), 0.0f, 0.0f};
  f.irradiance = skyIrradiance_;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] lights, shadow views and clusters

void ModelRenderer::prepareLights(const Frame& frame) {
  // Slots are fixed first, since the records, masks, cluster bits and shadow candidates all refer
  // to a light by its slot. Records are built next, then shadows, mask channels and clusters,
  // which read them.
  gpu::Frame& f = frame_;
  const std::span<const Light> lights = frame.lights;
  const V3 eye = asV3(frame.eye);

  // Order: live lights first, then baked ones by their number; equal numbers keep their order.
  lightOrder_.resize(lights.size());
  for (uint32_t i = 0; i < lights.size(); ++i) lightOrder_[i] = i;
  // Comparing the indices on a tie gives a total order, so the unstable sort still yields the same
  // slots each time. Baked numbers {2, 0, 1, 0} give the order 1, 3, 2, 0.
  std::sort(lightOrder_.begin(), lightOrder_.end(), [&](uint32_t a, uint32_t b) {
    return lights[a].baked != lights[b].baked ? lights[a].baked < lights[b].baked : a < b;
  });
  // Lights past the limit are dropped from the end of the order, so those with the highest baked
  // numbers go first and live ones last.
  const uint32_t used = uint32_t(std::min<size_t>(lights.size(), gpu::kMaxLights));
  lightsUsed_ = used;
  uint32_t live = 0;
  for (const Light& light : lights) live += light.baked == 0 ? 1 : 0;
  f.sky[3] = float(used);
  // Live lights fill the front of the order, so the slots below this number are exactly the live
  // ones in use.
  f.temporal[2] = float(std::min(used, live));

  // The shader's records.
  lightRecords_.resize(used);
  for (uint32_t slot = 0; slot < used; ++slot) {
    const Light& light = lights[lightOrder_[slot]];
    if (light.baked >= 1 && light.baked <= 255) {
      // Stored as slot + 1 so that 0 can mean no light. Baked number 6 lands in element 1,
      // component 2; when two lights share a number, the later slot stays.
      f.bakedLights[light.baked / 4][light.baked % 4] = slot + 1;
    }
    const float scale = light.intensity * frame.lightScale;
    const V3 colour = {light.color[0] * scale, light.color[1] * scale, light.color[2] * scale};
    float range = light.range;
    if (!(range > 0.0f) && light.kind != 0 && frame.lightCutoff > 0.0f) {
      // Where the exposed intensity falls below the cutoff.
      const float brightest = std::max(largest(colour), 0.0f);
      // Solves brightest * exposure / range² = cutoff for the range: 100 at exposure 1 with a
      // cutoff of 0.01 reaches 100 units. The tiny minimum keeps a black light's range above 0,
      // which would otherwise read as unlimited.
      range = std::max(std::sqrt(brightest * std::max(frame.exposure, 0.0f) / frame.lightCutoff),
                       0.0001f);
    }
    gpu::Light& r = lightRecords_[slot];
    r.position = vec4(light.position, range);
    r.direction = vec4(maths::normalised(asV3(light.direction)), float(light.kind));
    r.color = {colour[0], colour[1], colour[2], std::max(light.contactReach, 0.0f)};
    const float cosInner = std::cos(light.innerCone), cosOuter = std::cos(light.outerCone);
    // The inner cosine is raised to at least the outer one, so an inner cone set wider than the
    // outer collapses to a hard edge. The third component is a sine for kind 0, whose radius is an
    // angle, and a plain length for other kinds.
    r.cones = {std::max(cosInner, cosOuter), cosOuter,
               light.kind == 0 ? std::sin(std::min(std::max(light.radius, 0.0f), 1.5f))
                               : std::max(light.radius, 0.0f),
               std::max(light.haze, 0.0f)};
    // A first component of -1 means no shadow views. `placeShadows` replaces it with the index of
    // the light's first view.
    r.shadow = {-1.0f, 0.0f, 0.0f, 0.0f};
    r.extent = vec4(light.axis, std::max(light.rim, 0.0f));
    if (light.haze > 0.0f && frame.hazeDensity > 0.0f && volumeLights_ < 8) {
      f.volumeLights[volumeLights_ / 4][volumeLights_ % 4] = slot;
      volumeLights_ += 1;
    }
  }

  // Has to sit between the records and the mask channels: it reads range, direction and colour
  // from the former, and the latter test the view index it assigns.
  placeShadows(frame);

  // Shadow-mask channels: lights with shadow views first, then those with contact shadows only.
  maskedLights_ = 0;
  if (options_.maskedShadows) {
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t slot = 0; slot < used && maskedLights_ < 16; ++slot) {
        const gpu::Light& r = lightRecords_[slot];
        // The second pass asks for a light without views, so none is given two channels. When the
        // 16 run out, contact-only lights are the ones that go without.
        const bool wants =
            pass == 0 ? r.shadow[0] >= 0.0f : r.shadow[0] < 0.0f && r.color[3] > 0.0f;
        if (!wants) continue;
        const uint32_t word = slot / 4;
        // Four slots share a 32-bit word, one byte each, holding channel + 1. Slot 6 taking
        // channel 2 adds 3 << 16 to word 1, and the next line stores the way back: entry 2 of
        // `maskLights` becomes 7.
        f.shadowSlots[word / 4][word % 4] |= (maskedLights_ + 1) << (8 * (slot % 4));
        f.maskLights[maskedLights_ / 4][maskedLights_ % 4] = slot + 1;
        maskedLights_ += 1;
      }
    }
  }

  // Clusters, binned over the camera's depth from its near to its far plane.
  spheres_.resize(used);
  for (uint32_t slot = 0; slot < used; ++slot) {
    const gpu::Light& r = lightRecords_[slot];
    // The sphere is grown by the length of the light's axis so that it covers an extended light
    // from end to end. Lights of kind 0 and those without a range get radius 0 below, as they have
    // no bounded reach.
    const float reach = r.position[3] + maths::length({r.extent[0], r.extent[1], r.extent[2]});
    spheres_[slot] = {{r.position[0], r.position[1], r.position[2]},
                      r.direction[3] != 0.0f && r.position[3] > 0.0f ? reach : 0.0f};
  }
  // Without an invertible view-projection the slicing falls back to fixed depths.
  const Frustum camera =
      frustum(frame.viewProjection, options_.reversedDepth, eye, Box{sceneMin_, sceneMax_});
  Vec3 direction{0.0f, 0.0f, -1.0f};
  float near = 0.05f, far = kNoSceneReach;
  if (camera.valid) {
    direction = {camera.centreDirection[0], camera.centreDirection[1], camera.centreDirection[2]};
    near = camera.centreNear;
    far = camera.centreFar;
  }
  // The cells follow the jittered matrix the frame is drawn with, while the depth limits come from
  // the unjittered one.
  clusters_.bin(f.viewProjection, {eye[0], eye[1], eye[2]}, direction, near, far, spheres_);
  const std::array<std::array<float, 4>, 2> grid = clusters_.parameters();
  f.clusterView = grid[0];
  f.clusterGrid = grid[1];

  // Uploads: as many words per cell as the light count needs, then the light records.
  if (used == 0) return;
  const uint32_t words = (used + 31) / 32;
  // The light count decides the stride: 40 lights take (40 + 31) / 32 = 2 words per cell. At full
  // width the grid is uploaded as it stands; below that, the leading words of each cell are packed
  // together. Anything reading the buffer needs the same stride, which follows from the count in
  // `sky[3]`.
  if (words == gpu::kClusterWords) {
    write(gpu_.clusterBuffer, 0, clusters_.words.data(), clusters_.words.size() * 4);
  } else {
    packedClusters_.resize(size_t(gpu::kClusterCells) * words);
    for (uint32_t cell = 0; cell < gpu::kClusterCells; ++cell) {
      std::memcpy(packedClusters_.data() + size_t(cell) * words,
                  clusters_.words.data() + size_t(cell) * gpu::kClusterWords, words * 4);
    }
    write(gpu_.clusterBuffer, 0, packedClusters_.data(), packedClusters_.size() * 4);
  }
  write(gpu_.lightBuffer, 0, lightRecords_.data(), lightRecords_.size() * sizeof(gpu::Light));
}

// Ranks the shadow-casting lights, hands out views until the budget is used, and writes a matrix
// and parameters per view. It needs the scene box from `prepareParts` and the records from
// `prepareLights`; with an empty scene no light qualifies.
void ModelRenderer::placeShadows(const Frame& frame) {
  gpu::Frame& f = frame_;
  const std::span<const Light> lights = frame.lights;
  const V3 eye = asV3(frame.eye);
  const Box scene{sceneMin_, sceneMax_};
  const uint32_t cascades = std::clamp<uint32_t>(options_.cascades, 1, 4);
  const float size = float(options_.shadowSize);
  shadowViews_ = 0;
  counters_.views = 0;

  // The camera's frustum and the directional cascade splits; none without a scene.
  Frustum camera;
  if (!scene.empty()) camera = frustum(frame.viewProjection, options_.reversedDepth, eye, scene);
  float near = 0.0f, far = 0.0f, end = 0.0f;
  std::array<float, 5> splits{};  // split 0 is 0
  if (camera.valid) {
    near = camera.nearDistance;
    far = camera.farDistance;
    const float reach = frame.shadowDistance > 0.0f ? frame.shadowDistance
                                                    : reachAlong(scene, eye, camera.direction);
    // A negative or short reach can bring `end` down to `near` or below. Directional lights are
    // then skipped by the `near < end` test among the candidates.
    end = std::min(far, reach);
    for (uint32_t i = 1; i <= cascades; ++i) {
      const float t = float(i) / float(cascades);
      const float linear = near + t * (end - near);
      const float logarithmic = near > 0.0f ? near * std::pow(end / near, t) : linear;
      // Nine parts logarithmic to one part linear, which gives near cascades finer texels. With
      // near 1, end 100 and two cascades, the first split is 0.1 * 50.5 + 0.9 * 10 = 14.05. Where
      // `near` is not positive the logarithm has no meaning, and the linear value stands in.
      splits[i] = 0.1f * linear + 0.9f * logarithmic;
      f.cascadeSplits[i - 1] = splits[i];
    }
  }

  // Candidates by importance.
  candidates_.clear();
  // The camera's six planes (left, right, bottom, top from the fourth row plus or minus the first
  // and second, near from the third, far from the fourth minus the third).
  const maths::Planes& planes = cameraPlanes_;
  for (uint32_t slot = 0; slot < lightsUsed_; ++slot) {
    const Light& light = lights[lightOrder_[slot]];
    const gpu::Light& r = lightRecords_[slot];
    if (!light.castsShadows || scene.empty()) continue;
    if (!(largest({r.color[0], r.color[1], r.color[2]}) > 0.0f)) continue;
    const V3 direction = {r.direction[0], r.direction[1], r.direction[2]};
    // A kind 2 light needs a direction unless its cone is too wide for one view: an outer angle of
    // 1.5 gives 3.1 > 3 and a cube, 1.4 gives 2.9 and a single view. The same test picks the view
    // count further down, and the two have to stay in step.
    const bool directed = light.kind == 0 ||
                          (light.kind == 2 && !(2.0f * light.outerCone + 0.1f > 3.0f)) ||
                          light.kind > 2;
    if (directed && !(maths::length(direction) > 0.5f)) continue;  // no way to look along it
    if (light.kind == 0 && !(near < end)) continue;
    // Bounded lights score at most 1, so 2 puts directional lights ahead of them when the budget
    // is shared out.
    float importance = 2.0f;
    if (light.kind != 0) {
      const V3 centre = {r.position[0], r.position[1], r.position[2]};
      const float reach = r.position[3] + maths::length({r.extent[0], r.extent[1], r.extent[2]});
      if (!(reach > 0.0f)) {
        importance = 1.0f;
      } else {
        bool seen = true;
        for (const std::array<float, 4>& plane : planes) {
          const float normal = maths::length({plane[0], plane[1], plane[2]});
          // An infinite projection can have a far plane with no normal; it cannot cull anything.
          // The others are not assumed to be unit planes, which is why the reach below is scaled
          // by the normal's length.
          if (normal == 0.0f) continue;
          const float value =
              plane[0] * centre[0] + plane[1] * centre[1] + plane[2] * centre[2] + plane[3];
          if (value < -reach * normal) seen = false;
        }
        if (!seen) continue;
        const V3 away = maths::sub(centre, eye);
        // With the eye inside the reach this is 1, and it falls with the square of the distance: a
        // reach of 5 seen from 10 away gives 25 / 100 = 0.25.
        importance = reach * reach / std::max(reach * reach, maths::dot(away, away));
      }
    }
    // NaN would break the ordering `std::sort` requires.
    if (std::isnan(importance)) continue;
    candidates_.push_back({importance, slot});
  }
  std::sort(candidates_.begin(), candidates_.end(), [](const auto& a, const auto& b) {
    // Equal scores fall back to the slot, so the choice between equally important lights does not
    // change from one run to the next.
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });

  // Views, within the budget.
  const float offsetBase = 3.0f / size;
  uint32_t views = 0;
  for (const auto& [importance, slot] : candidates_) {
    const Light& light = lights[lightOrder_[slot]];
    gpu::Light& r = lightRecords_[slot];
    const bool cube = light.kind == 1 || (light.kind == 2 && 2.0f * light.outerCone + 0.1f > 3.0f);
    const uint32_t need = light.kind == 0 ? cascades : cube ? 6 : 1;
    // Skips this light but goes on with the rest: with two views left, a cube needing six is
    // passed over and a later narrow spot can still take one.
    if (views + need > gpu::kMaxShadowViews) continue;
    r.shadow[0] = float(views);
    const V3 forward = {r.direction[0], r.direction[1], r.direction[2]};

    if (light.kind == 0) {
      r.shadow[1] = float(cascades);
      // Supplies just the light's axes, so it is placed at the origin. The translation is worked
      // out per cascade from the snapped centre.
      const Matrix4 view = lookAlong({0, 0, 0}, forward, upFor(forward));
      const V3 right = {view[0], view[4], view[8]}, up = {view[1], view[5], view[9]};
      for (uint32_t k = 0; k < cascades; ++k) {
        // Starts a fifth of the previous cascade's length early, leaving an overlap to blend in.
        // With splits at 10 and 30 the third cascade starts at 30 - 0.2 * 20 = 26.
        const float start = k == 0 ? near : splits[k] - 0.2f * (splits[k] - splits[k - 1]);
        const float stop = splits[k + 1];
        std::array<V3, 8> corners;
        const float span = far - near;
        for (size_t e = 0; e < 4; ++e) {
          const V3 edge = maths::sub(camera.far[e], camera.near[e]);
          // Depth grows linearly along a frustum edge, so a fraction of the near-to-far span finds
          // the slice's corner on it.
          const float a = span != 0.0f ? (start - near) / span : 0.0f;
          const float b = span != 0.0f ? (stop - near) / span : 0.0f;
          corners[e] = maths::add(camera.near[e], maths::scale(edge, a));
          corners[e + 4] = maths::add(camera.near[e], maths::scale(edge, b));
        }
        V3 centre{};
        for (const V3& c : corners) centre = maths::add(centre, c);
        centre = maths::scale(centre, 0.125f);
        float radius = 0.0f;
        for (const V3& c : corners) radius = std::max(radius, maths::length(maths::sub(c, centre)));
        // A sphere's size does not depend on how the camera turns, and rounding up to sixteenths
        // absorbs rounding noise: 5.03 becomes 5.0625. A steady radius keeps the texel size
        // steady, which the snapping below depends on; the minimum avoids dividing by zero.
        radius = std::max(std::ceil(radius * 16.0f) / 16.0f, 1.0f / 16.0f);
        float back = radius;
        for (int c = 0; c < 8; ++c) {
          // Pulls the near side back to the scene corner closest to the light, so that casters
          // standing outside the slice still reach its shadow map.
          back = std::max(back, -maths::dot(maths::sub(scene.corner(c), centre), forward));
        }
        const float texel = 2.0f * radius / size;
        // Moves the centre in whole texels. Without this, shadow edges would crawl as the camera
        // moves. A radius of 8 on a 1024 map gives steps of 0.015625.
        const float x = std::floor(maths::dot(right, centre) / texel) * texel;
        const float y = std::floor(maths::dot(up, centre) / texel) * texel;
        // The box runs from `back` plus a tenth of the radius before the centre to one radius
        // behind it; `m[14]` shifts depth 0 to that front side.
        const float depth = back + 1.1f * radius;
        Matrix4 m{};
        for (int a = 0; a < 3; ++a) {
          m[size_t(a) * 4 + 0] = right[size_t(a)] / radius;
          m[size_t(a) * 4 + 1] = up[size_t(a)] / radius;
          m[size_t(a) * 4 + 2] = forward[size_t(a)] / depth;
        }
        m[12] = -x / radius;
        m[13] = -y / radius;
        m[14] = (back + 0.1f * radius - maths::dot(forward, centre)) / depth;
        m[15] = 1.0f;
        shadowMatrices_[views + k] = m;
        // The first value is one and a half texels in world units. The second tells these parallel
        // views (0) from the perspective ones below (1).
        f.shadowParams[views + k] = {1.5f * texel, 0.0f, depth, 2.0f * radius};
      }
    } else {
      const V3 position = {r.position[0], r.position[1], r.position[2]};
      float reach = 0.0f;
      if (r.position[3] > 0.0f) {
        reach = r.position[3] + maths::length({r.extent[0], r.extent[1], r.extent[2]});
      } else {
        for (int c = 0; c < 8; ++c) {
          // Without a range the view has to reach the farthest corner of the scene, with a little
          // to spare so that geometry there is not cut by the far plane.
          reach = std::max(reach, maths::length(maths::sub(scene.corner(c), position)));
        }
        reach += 0.1f;
      }
      // Tied to the reach so the ratio of far to near stays within 10000, with a floor of 0.02: a
      // reach of 500 gives 0.05.
      const float nearDepth = std::max(reach * 0.0001f, 0.02f);
      r.shadow[2] = nearDepth;
      r.shadow[3] = reach;
      if (cube) {
        r.shadow[1] = 6.0f;
        static constexpr V3 kAxes[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                        {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
        const float tangent = std::tan(kCubeHalfAngle);
        const Matrix4 projection = perspective(tangent, nearDepth, reach);
        for (uint32_t face = 0; face < 6; ++face) {
          // The two faces along Y need another up vector, as Y would be parallel to their view.
          const V3 up = face == 2 || face == 3 ? V3{0, 0, 1} : V3{0, 1, 0};
          shadowMatrices_[views + face] =
              maths::multiply(projection, lookAlong(position, kAxes[face], up));
          // The same one and a half texels as for cascades, but at distance 1: a texel there is 2
          // * tangent / size wide, and the width grows in proportion to the distance.
          f.shadowParams[views + face] = {tangent * offsetBase, 1.0f, tangent, 0.0f};
        }
      } else {
        // The 0.05 radians give the cone's rim some border for filtering. For kind 2, wider cones
        // have gone to the cube path, so the angle stays near 1.5 at most, short of the right
        // angle where the tangent blows up.
        const float tangent = std::tan(light.outerCone + 0.05f);
        shadowMatrices_[views] = maths::multiply(perspective(tangent, nearDepth, reach),
                                                 lookAlong(position, forward, upFor(forward)));
        f.shadowParams[views] = {tangent * offsetBase, 1.0f, tangent, 0.0f};
      }
    }
    views += need;
  }
  for (uint32_t v = 0; v < views; ++v) {
    f.shadowMatrices[v] = shadowMatrices_[v];
    // The planes are taken from the final matrices, so culling against a view matches what it
    // covers.
    viewPlanes_[v] = maths::clipPlanes(shadowMatrices_[v]);
  }
  shadowViews_ = views;
  counters_.views = views;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] writing the frame uniform and the shadow views

void ModelRenderer::writeFrame(const Frame& frame) {
  // Comes after `prepareLights`, because the view count, the light tables and the cluster
  // parameters in the uniform are complete only then.
  reserveShadows(std::max<uint32_t>(shadowViews_, 1));
  gpu::Frame& f = frame_;
  f.volume = {std::max(frame.marchDistance, 0.1f),
              float(std::clamp<uint32_t>(frame.marchSteps, 1, 128)), float(volumeLights_),
              std::max(frame.hazeStart, 0.0f)};
  write(gpu_.frameUniform, 0, &f, sizeof(gpu::Frame));
  if (gpu_.glowUniform != nullptr) {
    // A second copy of the uniform with the jitter and the mip bias taken out; the remaining
    // fields are the same as in the main one.
    gpu::Frame glow = f;
    glow.viewProjection = frame.viewProjection;
    if (!invert(frame.viewProjection, glow.inverseViewProjection)) {
      glow.inverseViewProjection = maths::kIdentity;
    }
    glow.temporal[0] = 0.0f;
    write(gpu_.glowUniform, 0, &glow, sizeof(gpu::Frame));
  }
  for (uint32_t v = 0; v < shadowViews_; ++v) {
    // Views sit 256 bytes apart although a matrix takes 64, which fits WebGPU's default alignment
    // for dynamic uniform offsets. With no views the upload size is 0 and `write` does nothing.
    std::memcpy(viewBytes_.data() + size_t(v) * 256, shadowMatrices_[v].data(), sizeof(Matrix4));
  }
  write(gpu_.shadowViewBuffer, 0, viewBytes_.data(), uint64_t(shadowViews_) * 256);
}

}  // namespace tarn
