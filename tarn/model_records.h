#pragma once
// The records the model shaders read, byte for byte as model.wgsl, model-skin.wgsl and
// environment.wgsl declare them. These are a CPU-GPU interface: every offset below is binding, and
// the static_asserts pin each one, so a field moved on one side fails the build instead of
// shading with the wrong numbers. Matrices are 4 x 4 column-major floats; vectors are four 32-bit
// components (the WGSL vec4f, vec4u, vec4i).

#include <array>
#include <cstddef>
#include <cstdint>

#include "tarn/model.h"

namespace tarn::gpu {

using Vec4 = std::array<float, 4>;
using UVec4 = std::array<uint32_t, 4>;
using IVec4 = std::array<int32_t, 4>;

inline constexpr uint32_t kMaxLights = 256;      // records in the light buffer
inline constexpr uint32_t kMaxShadowViews = 16;  // matrices in the frame and the view buffer
inline constexpr uint32_t kMaxReflections = 4;   // placed probe cubes per frame
inline constexpr uint32_t kClusterColumns = 16;
inline constexpr uint32_t kClusterRows = 16;
inline constexpr uint32_t kClusterSlices = 24;
inline constexpr uint32_t kClusterWords = 8;  // 256 lights, one bit each
inline constexpr uint32_t kClusterCells = kClusterColumns * kClusterRows * kClusterSlices;

// One light of the frame (storage, binding 6 of the frame group; the live lights first).
struct Light {
  Vec4 position{};   // xyz world position; w range in metres, 0 for none
  Vec4 direction{};  // xyz unit direction of travel; w kind: 0 directional, 1 point, 2 spot
  Vec4 color{};      // rgb colour x intensity x light scale; w contact-shadow reach, metres
  Vec4 cones{};      // x cos inner, y cos outer, z radius (directional: sine of the disc), w haze
  Vec4 shadow{};     // x first shadow view (-1 none), y cascades (6: a cube), z, w near, far depth
  Vec4 extent{};     // xyz half a tube's length along its axis; w rim strength
};

// A placed reflection probe cube.
struct Reflection {
  Vec4 low{};                        // xyz box minimum; w metres it fades in over
  Vec4 high{};                       // xyz box maximum; w first layer in the probe cube array
  Vec4 position{};                   // xyz capture point; w last mip
  std::array<Vec4, 9> irradiance{};  // at the capture point, in the order sh() reads them
};

// The frame uniform (binding 0 of the frame group).
struct Frame {
  Matrix4 viewProjection{};  // this frame's (jittered) view-projection
  Vec4 eye{};                // camera position; w exposure
  Vec4 sky{};                // ambient from above; w light count
  Vec4 ground{};             // ambient from below
  Vec4 shadowTexel{};        // x one shadow texel in UV, y blur radius in texels, z turn
  Vec4 cascadeSplits{};      // view depth where each directional cascade ends
  std::array<Matrix4, kMaxShadowViews> shadowMatrices{};
  // Per view: x normal offset (m), y > 0 offset grows with the distance from the light, z a
  // perspective view's half-angle tangent or a cascade's depth (m), w a cascade's width (m).
  std::array<Vec4, kMaxShadowViews> shadowParams{};
  Matrix4 inverseViewProjection{};
  Vec4 zenith{};
  Vec4 horizon{};  // w the sun halo's strength
  Vec4 nadir{};    // w cosine of the sun disc's radius (above 1: no disc)
  Vec4 fog{};      // density, base height, falloff, maximum
  Vec4 sun{};      // xyz toward the sun, w 1 when there is a sun
  Vec4 sunColor{};
  Vec4 temporal{};  // x mip bias (log2), y 1 marks changed layers in alpha, z lights of baked
  // Lightmap atlas number k: entry k / 4, component k % 4 holds light slot + 1, 0 when absent.
  std::array<UVec4, 64> bakedLights{};
  Vec4 clusterView{};  // xyz cluster view direction; w nearest slice distance
  Vec4 clusterGrid{};  // slices per e-fold, columns, rows, slices
  Vec4 environment{};  // x how much the prefiltered sky replaces sky/ground, y its last mip
  std::array<Vec4, 9> irradiance{};
  Matrix4 previousViewProjection{};  // last frame's, unjittered
  // x 1: binding 7 holds occlusion; y bounce strength; z 1: binding 10 holds distances; w how
  // much occlusion darkens baked light.
  Vec4 occlusion{};
  std::array<Reflection, kMaxReflections> reflections{};
  Vec4 haze{};    // density at the base, base height, falloff, forward-scattering g
  Vec4 volume{};  // march distance, steps, volumetric light count, haze start
  std::array<UVec4, 2> volumeLights{};
  Vec4 reflect{};  // screen reflections: strength, distance, steps, thickness
  // Light i: byte i % 4 of component (i / 4) % 4 of entry i / 16 holds its mask channel + 1.
  std::array<UVec4, 16> shadowSlots{};
  std::array<UVec4, 4> maskLights{};  // per mask layer and channel: light index + 1
};

// One draw record (storage, binding 0 of the draw group).
struct Draw {
  Matrix4 model{};
  Vec4 normal0{}, normal1{}, normal2{};  // columns of the normal matrix
  Vec4 params{};   // x alpha cutoff (-1 none), y > 0 blended, z first joint, w skinned
  Vec4 surface{};  // x > 0 surface stream, y lightmap range, z probe flags, w reflection + 1
  UVec4 morph{};   // first weight, target count, first delta - first vertex, vertex count
  std::array<UVec4, 2> written{};  // a bit per texture layer written this frame
  Vec4 baseColor{};
  Vec4 emissive{};
  Vec4 pbr{};    // roughness, metalness, normal scale, occlusion strength
  IVec4 maps{};  // base colour, normal, metallic-roughness, emissive layers; -1 the vertex's
  Matrix4 previous{};
  UVec4 posed{};  // x first posed vertex + 1 (0: not posed), y the part's first vertex
  std::array<Vec4, 9> probe{};
};

// One posed vertex (storage, binding 2 of the draw group).
struct Posed {
  Vec4 position{};  // world, w 1
  Vec4 normal{};    // w 0, not normalised
  Vec4 tangent{};   // w handedness
  Vec4 previous{};  // world position last frame, w 1
};

// One mip's sky for the environment prefilter (environment.wgsl).
struct Sky {
  Vec4 zenith{};
  Vec4 horizon{};  // w the sun halo's strength
  Vec4 nadir{};
  Vec4 sun{};  // xyz toward the sun, w 1 when there is one
  Vec4 sunColor{};
  Vec4 level{};  // roughness, size, samples, 0
};

// One probe mip for the probe prefilter (probes.wgsl).
struct Level {
  float roughness = 0.0f;
  float size = 0.0f;
  float samples = 0.0f;
  float sourceSize = 0.0f;
};

static_assert(sizeof(Light) == 96);
static_assert(offsetof(Light, shadow) == 64 && offsetof(Light, extent) == 80);
static_assert(sizeof(Reflection) == 192 && offsetof(Reflection, irradiance) == 48);
static_assert(sizeof(Frame) == 4064);
static_assert(offsetof(Frame, eye) == 64 && offsetof(Frame, sky) == 80);
static_assert(offsetof(Frame, ground) == 96 && offsetof(Frame, shadowTexel) == 112);
static_assert(offsetof(Frame, cascadeSplits) == 128 && offsetof(Frame, shadowMatrices) == 144);
static_assert(offsetof(Frame, shadowParams) == 1168);
static_assert(offsetof(Frame, inverseViewProjection) == 1424);
static_assert(offsetof(Frame, zenith) == 1488 && offsetof(Frame, horizon) == 1504);
static_assert(offsetof(Frame, nadir) == 1520 && offsetof(Frame, fog) == 1536);
static_assert(offsetof(Frame, sun) == 1552 && offsetof(Frame, sunColor) == 1568);
static_assert(offsetof(Frame, temporal) == 1584 && offsetof(Frame, bakedLights) == 1600);
static_assert(offsetof(Frame, clusterView) == 2624 && offsetof(Frame, clusterGrid) == 2640);
static_assert(offsetof(Frame, environment) == 2656 && offsetof(Frame, irradiance) == 2672);
static_assert(offsetof(Frame, previousViewProjection) == 2816);
static_assert(offsetof(Frame, occlusion) == 2880 && offsetof(Frame, reflections) == 2896);
static_assert(offsetof(Frame, haze) == 3664 && offsetof(Frame, volume) == 3680);
static_assert(offsetof(Frame, volumeLights) == 3696 && offsetof(Frame, reflect) == 3728);
static_assert(offsetof(Frame, shadowSlots) == 3744 && offsetof(Frame, maskLights) == 4000);
static_assert(sizeof(Draw) == 480);
static_assert(offsetof(Draw, normal0) == 64 && offsetof(Draw, params) == 112);
static_assert(offsetof(Draw, surface) == 128 && offsetof(Draw, morph) == 144);
static_assert(offsetof(Draw, written) == 160 && offsetof(Draw, baseColor) == 192);
static_assert(offsetof(Draw, emissive) == 208 && offsetof(Draw, pbr) == 224);
static_assert(offsetof(Draw, maps) == 240 && offsetof(Draw, previous) == 256);
static_assert(offsetof(Draw, posed) == 320 && offsetof(Draw, probe) == 336);
static_assert(sizeof(Posed) == 64 && offsetof(Posed, previous) == 48);
static_assert(sizeof(Sky) == 96 && offsetof(Sky, level) == 80);
static_assert(sizeof(Level) == 16);

}  // namespace tarn::gpu
