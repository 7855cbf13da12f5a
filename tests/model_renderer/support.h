#pragma once
// What the model renderer's tests share: test models written and read back through our model
// writer, a GpuModel made from a Model the way the renderer's upload lays out its streams, camera
// and record builders, a small frame preparation that turns placed models into draw records and
// batches, and an offscreen stage that renders one scene pass and reads it back.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarn/gpu_model.h"
#include "tarn/light_clusters.h"
#include "tarn/model.h"
#include "tarn/model_records.h"
#include "tarn/model_renderer.h"
#include "tarn/pipeline_compiler.h"
#include "tests/model_renderer/peer.h"
#include "tests/model_renderer/shading.h"
#include "tests/renderer/gpu_support.h"

namespace modeltest {

using tarn::Matrix4;
using tarn::Vec3;

// ---- Models (each written as TARNMDL2 and read back) ------------------------------------------
tarn::Model sphereModel(uint32_t rings, uint32_t segments, const tarn::ModelMaterial& material,
                        bool doubleSided = false);
// The cube from -1 to 1, outward faces counter-clockwise.
tarn::Model cubeModel(const tarn::ModelMaterial& material, bool doubleSided = false);
// A square of side `size` in the y = 0 plane facing +y.
tarn::Model planeModel(float size, const tarn::ModelMaterial& material);
// A quad from -1 to 1 in the z = 0 plane facing +z, alpha-masked at `cutoff`, textured with one
// 16 x 16 layer whose left half has alpha `leftAlpha` (bytes) and right half 255.
tarn::Model maskedQuadModel(float cutoff, uint8_t leftAlpha);
// Reads `model` back from the TARNMDL2 bytes our writer makes of it.
tarn::Model roundTrip(const tarn::Model& model);

// ---- GPU models -------------------------------------------------------------------------------
// The model's streams, indices and textures in device buffers laid out as the renderer's upload
// makes them (one mip), its parts and node matrices, and its bind groups.
std::unique_ptr<tarn::GpuModel> makeGpuModel(tarn::ModelRenderer& renderer,
                                             const tarn::Model& model);

// A renderer whose pipelines compile asynchronously through a tarn::PipelineCompiler, as a host
// would build them, declining the variants (of the main, over-the-normals, glow and normals
// tables) whose bit is not set in `variants` (the sum of 1 << variant). Construction waits until
// every pipeline is published.
struct TestRenderer {
  std::unique_ptr<tarn::PipelineCompiler> compiler;  // outlives the renderer's makers
  std::unique_ptr<tarn::ModelRenderer> renderer;
  bool published = false;
};
std::unique_ptr<TestRenderer> buildRenderer(tarn::test::Gpu& gpu, WGPUTextureFormat format,
                                            uint32_t samples, tarn::ModelRendererOptions options,
                                            uint32_t variants = 0xFF);

// ---- Maths -----------------------------------------------------------------------------------
Matrix4 identity();
Matrix4 multiply(const Matrix4& a, const Matrix4& b);
Matrix4 translation(float x, float y, float z);
Matrix4 scaling(float x, float y, float z);
std::array<double, 4> transform(const Matrix4& m, std::array<double, 4> v);

struct Camera {
  Matrix4 view{};
  Matrix4 projection{};
  Matrix4 viewProjection{};
  Vec3 eye;
  Vec3 forward;
  float near = 0.1f, far = 100.0f;
};
// A perspective camera, WebGPU clip depth 0..1, reversed (1 near) when asked.
Camera lookAt(Vec3 eye, Vec3 target, float fovY, float aspect, float near, float far,
              bool reversed);
// An orthographic view for shadows: depth 0 near.
Matrix4 orthographic(Vec3 eye, Vec3 target, float halfWidth, float near, float far);

// The ray from the eye through a pixel's centre.
struct Ray {
  shading::V3 origin, direction;
};
Ray pixelRay(const Camera& camera, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// The distance along the ray to its nearest hit with an axis-aligned box, if any.
std::optional<double> hitBox(const Ray& ray, shading::V3 low, shading::V3 high);

// ---- Records ---------------------------------------------------------------------------------
// The frame uniform for a camera: exposure 1, no ambient, no sun, no fog, shadow texel of a
// `shadowSize` map, clusters of `clusters`.
tarn::gpu::Frame frameRecord(const Camera& camera, uint32_t lights,
                             const tarn::LightClusters& clusters, uint32_t shadowSize = 1024);
tarn::gpu::Light pointLight(Vec3 position, Vec3 colour, float intensity);
tarn::gpu::Light directionalLight(Vec3 direction, Vec3 colour, float intensity);

// One placed model of a scene.
struct Placed {
  tarn::GpuModel* model = nullptr;
  Matrix4 transform = identity();
};

// The records of a scene: one draw per part of each placed model, one instance per draw,
// camera batches (opaque first) and, for `shadowViews` views, every opaque part in every view.
struct Prepared {
  std::vector<tarn::gpu::Draw> draws;
  std::vector<uint32_t> instances;
  std::vector<tarn::ModelRenderer::Batch> opaque, blended;
  std::vector<std::vector<tarn::ModelRenderer::Batch>> shadows;
};
Prepared prepare(std::span<const Placed> scene, uint32_t shadowViews = 0);
// Writes the prepared records and sets the renderer's lists.
void apply(tarn::ModelRendererPeer& peer, const Prepared& prepared);

// ---- Offscreen stage -------------------------------------------------------------------------
struct Target {
  WGPUTexture colour = nullptr;
  WGPUTexture depth = nullptr;
  WGPUTextureView colourView = nullptr;
  WGPUTextureView depthView = nullptr;
  uint32_t width = 0, height = 0;
  WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
  Target(WGPUDevice device, uint32_t width, uint32_t height, WGPUTextureFormat format);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
};

// Copies one layer of a texture's mip to memory: rows packed, `bytesPerTexel` each.
std::vector<uint8_t> readTexture(tarn::test::Gpu& gpu, WGPUTexture texture, uint32_t width,
                                 uint32_t height, uint32_t bytesPerTexel, uint32_t layer = 0,
                                 uint32_t mip = 0);
// Every texel of one mip of `layers` layers from `first` as floats, layer after layer, rows top
// first, through a compute pass (for textures that cannot be copied from).
std::vector<std::array<float, 4>> readLayers(tarn::test::Gpu& gpu, WGPUTexture texture,
                                             uint32_t mip, uint32_t first, uint32_t layers);
// A buffer's first `size` bytes.
std::vector<uint8_t> readBuffer(tarn::test::Gpu& gpu, WGPUBuffer buffer, uint64_t size);
float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);

// Renders shadows (when the renderer has views) and one scene pass into `target`, clearing colour
// to `clear` and depth to the far value; submits and waits.
void renderScene(tarn::test::Gpu& gpu, tarn::ModelRenderer& renderer, Target& target,
                 std::array<double, 4> clear, bool reversedDepth);

// Writes RGBA8 pixels (or RGBA16F read back, shown through a simple clamp) as a PNG.
bool writePng(const std::string& path, uint32_t width, uint32_t height,
              std::span<const uint8_t> rgba);
std::string picturePath(const std::string& name);  // under build/model-pictures/

}  // namespace modeltest
