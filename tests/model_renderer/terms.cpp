/*
 * Builds small scenes, renders them offscreen and turns the results into float pictures that tests
 * can compare with values worked out on the CPU. The shoot() call drives it: stage() writes a
 * scene's draws, lights and frame through the renderer's peer, an optional normals pass fills
 * textures that the scene pass then reads, and the targets come back as half floats. Device and
 * renderers are process-wide and built on first use, so whatever a shot binds must be unbound
 * before it returns. The quad, ray and projection helpers give the matching geometry in closed
 * form, and TermTest turns device errors into test failures.
 */
#include "tests/model_renderer/terms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarn/gpu_make.h"

namespace terms {

// Statics are destroyed in reverse order of construction, so the device outlives a renderer only
// if this ran first. TermTest::SetUp sees to that by calling it before a test body runs.
tarn::test::Gpu& gpu() {
  static tarn::test::Gpu device;
  return device;
}

tarn::ModelRenderer& renderer() {
  static std::unique_ptr<modeltest::TestRenderer> made;
  if (!made) {
    tarn::ModelRendererOptions options;
    options.reversedDepth = true;
    options.linearOutput = true;
    options.normals = options.motion = true;
    options.shadowSize = 512;
    options.probeSize = 16;
    // The mask 1 | 2 | 4 is 7, so variants 0, 1 and 2 are compiled and the others declined. The
    // half float format keeps values above 1, which an 8-bit target would clip.
    made = modeltest::buildRenderer(gpu(), WGPUTextureFormat_RGBA16Float, 1, options, 1 | 2 | 4);
  }
  return *made->renderer;
}

// Unlike renderer(), this leaves motion at the options' default, and shoot() reads that flag back
// from the renderer to decide whether to attach a second colour target. Only variant 0 is
// compiled.
tarn::ModelRenderer& stillRenderer() {
  static std::unique_ptr<modeltest::TestRenderer> made;
  if (!made) {
    tarn::ModelRendererOptions options;
    options.reversedDepth = true;
    options.linearOutput = true;
    options.normals = true;
    options.shadowSize = 16;
    options.probeSize = 16;
    made = modeltest::buildRenderer(gpu(), WGPUTextureFormat_RGBA16Float, 1, options, 1);
  }
  return *made->renderer;
}

// A null renderer means the shared one, which is built here if nothing has used it yet. Pass the
// renderer the scene will be shot with, since the model is made against it.
std::unique_ptr<tarn::GpuModel> upload(const tarn::Model& model, tarn::ModelRenderer* r) {
  return modeltest::makeGpuModel(r != nullptr ? *r : renderer(), model);
}

// Scales before clamping to 0..1, so a small scale brings bright values into range. With scale 1,
// 0.5 becomes 127.5 and is stored as 128. Alpha stays at the 255 the buffer was filled with.
void Picture::write(const std::string& name, float scale) const {
  std::vector<uint8_t> bytes(size_t(width) * height * 4, 255);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    for (uint32_t k = 0; k < std::min<uint32_t>(channels, 3); ++k) {
      bytes[i * 4 + k] =
          uint8_t(std::lround(std::clamp(values[i * channels + k] * scale, 0.0f, 1.0f) * 255));
    }
    // The fill left blue at 255, which would tint a two-channel motion picture.
    if (channels < 3) bytes[i * 4 + 2] = 0;
  }
  modeltest::writePng(modeltest::picturePath(name), width, height, bytes);
}

namespace {

// The channel count must match the texture's format, as it sets the texel size: 8 bytes for
// RGBA16Float, 4 for RG16Float.
Picture readHalves(WGPUTexture texture, uint32_t width, uint32_t height, uint32_t channels) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  std::vector<uint8_t> raw = modeltest::readTexture(gpu(), texture, width, height, 2 * channels);
  p.values.resize(raw.size() / 2);
  for (size_t i = 0; i < p.values.size(); ++i) {
    uint16_t h;
    std::memcpy(&h, raw.data() + 2 * i, 2);
    p.values[i] = modeltest::halfToFloat(h);
  }
  return p;
}

// One usage set serves the different roles: drawn into, sampled by a later pass, copied out for
// readback, and written from the CPU by FloatTexture. The caller owns the result.
WGPUTexture makeTexture(uint32_t width, uint32_t height, WGPUTextureFormat format) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {width, height, 1};
  desc.format = format;
  desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
               WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  return wgpuDeviceCreateTexture(gpu().device, &desc);
}

// Consumes the encoder, so callers must not use or release it afterwards. It does not wait; the
// queue's submission order is what lets the scene pass see the finished normals.
void submit(WGPUCommandEncoder encoder) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(gpu().device);
  wgpuQueueSubmit(queue, 1, &commands);
  tarn::release(commands);
  tarn::release(queue);
  tarn::release(encoder);
}

// The records of the scene: one draw per item part, batches of the seen items for the camera and
// of the casting ones for each shadow view.
void stage(tarn::ModelRenderer& r, const Scene& scene, bool surfaces) {
  tarn::ModelRendererPeer peer(r);
  std::vector<modeltest::Placed> placed;
  for (const Item& item : scene.items) placed.push_back({item.model, item.transform});
  modeltest::Prepared prepared = modeltest::prepare(placed, uint32_t(scene.shadowViews.size()));
  // Which item each draw came from.
  std::vector<size_t> owner;
  // Relies on prepare() emitting draws in item order, one per part. Items with 2 and 1 parts give
  // owner {0, 0, 1}, so a batch whose first is 2 belongs to item 1.
  for (size_t i = 0; i < scene.items.size(); ++i) {
    owner.insert(owner.end(), scene.items[i].model->parts.size(), i);
  }
  auto keep = [&](std::vector<tarn::ModelRenderer::Batch>& batches, auto wanted) {
    // Only batches are erased. Draws and instances stay in place, so the indices held by the
    // remaining batches are still valid.
    std::erase_if(batches, [&](const auto& b) { return !wanted(scene.items[owner[b.first]]); });
  };
  keep(prepared.opaque, [](const Item& item) { return item.seen; });
  keep(prepared.blended, [](const Item& item) { return item.seen; });
  for (size_t v = 0; v < prepared.shadows.size(); ++v) {
    // Bit v of casts stands for shadow view v: a value of 2 casts in view 1 and not in view 0.
    keep(prepared.shadows[v], [v](const Item& item) { return (item.casts >> v & 1u) != 0; });
  }
  // Runs before apply() uploads the draws, so a test's edits reach the GPU.
  if (scene.draws) scene.draws(prepared.draws);
  modeltest::apply(peer, prepared);
  peer.writeShadowViews(scene.shadowViews);

  std::vector<tarn::LightClusters::Sphere> spheres;
  for (const auto& l : scene.lights) {
    spheres.push_back({{l.position[0], l.position[1], l.position[2]}, 0.0f});
  }
  const Camera& c = scene.camera;
  tarn::LightClusters clusters;
  clusters.bin(c.viewProjection, c.eye, c.forward, c.near, c.far, spheres);
  // One bit per light, rounded up to whole words: 32 lights need 1 word, 33 need 2. The minimum of
  // 1 keeps the buffer from being empty when there are no lights.
  const uint32_t words = std::max<uint32_t>(1, (uint32_t(scene.lights.size()) + 31) / 32);
  // Setting all the bits lists every light in every cell, so a shot does not depend on which
  // lights the binning would have kept. The binned clusters are used only to fill the frame
  // record.
  std::vector<uint32_t> packed(size_t(tarn::gpu::kClusterCells) * words, ~0u);
  peer.writeClusters(packed);
  peer.writeLights(scene.lights);
  tarn::gpu::Frame frame =
      modeltest::frameRecord(c, uint32_t(scene.lights.size()), clusters, r.shadowSize());
  for (size_t v = 0; v < scene.shadowViews.size(); ++v) {
    frame.shadowMatrices[v] = scene.shadowViews[v];
  }
  if (surfaces) frame.occlusion[2] = 1;
  // Runs after the other frame fields are set, so a test can override any of them, and before the
  // write that uploads them.
  if (scene.frame) scene.frame(frame);
  peer.writeFrame(frame);
}

}  // namespace

Shot shoot(const Scene& scene, uint32_t width, uint32_t height) {
  tarn::ModelRenderer& r = scene.renderer != nullptr ? *scene.renderer : renderer();
  tarn::ModelRendererPeer peer(r);
  // Records are written once, and both the normals pass and the scene pass draw from them.
  stage(r, scene, scene.normalsPass);
  const bool moving = r.options().motion;
  Shot shot;
  WGPUTexture normals = nullptr, motion = nullptr;
  WGPUTextureView normalsView = nullptr;
  if (scene.normalsPass) {
    normals = makeTexture(width, height, WGPUTextureFormat_RGBA16Float);
    if (moving) motion = makeTexture(width, height, WGPUTextureFormat_RG16Float);
    WGPUTexture depth = makeTexture(width, height, WGPUTextureFormat_Depth32Float);
    normalsView = tarn::make::view(normals, WGPUTextureViewDimension_2D);
    WGPUTextureView motionView =
        moving ? tarn::make::view(motion, WGPUTextureViewDimension_2D) : nullptr;
    WGPUTextureView depthView = tarn::make::view(depth, WGPUTextureViewDimension_2D);
    WGPURenderPassColorAttachment colours[2] = {WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT,
                                                WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT};
    colours[0].view = normalsView;
    colours[1].view = motionView;
    for (auto& c : colours) {
      c.loadOp = WGPULoadOp_Clear;
      c.storeOp = WGPUStoreOp_Store;
    }
    WGPURenderPassDepthStencilAttachment depthAttachment =
        WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    depthAttachment.view = depthView;
    depthAttachment.depthLoadOp = WGPULoadOp_Clear;
    depthAttachment.depthStoreOp = WGPUStoreOp_Store;
    // With reversed depth 0 is the far value, matching the true passed to renderScene() below. A
    // renderer supplied by the scene must use reversed depth too.
    depthAttachment.depthClearValue = 0.0f;
    WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    desc.colorAttachmentCount = moving ? 2 : 1;
    desc.colorAttachments = colours;
    desc.depthStencilAttachment = &depthAttachment;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
    r.drawNormals(pass);
    wgpuRenderPassEncoderEnd(pass);
    tarn::release(pass);
    submit(encoder);
    tarn::release(motionView);
    tarn::release(depthView);
    // Only this pass needs the depth texture, and WebGPU lets submitted work finish with it. The
    // normals and motion textures must live on until they are read back.
    tarn::destroy(depth);
  }
  peer.setSurfaces(normalsView);
  peer.setOcclusion(scene.occlusion);
  peer.setIndirect(scene.indirect, scene.indirectGeometry);
  peer.setLastScene(scene.lastScene);

  // The target takes the renderer's own format, which must be RGBA16Float because the readback
  // expects four halves per texel.
  modeltest::Target target(gpu().device, width, height, r.format());
  modeltest::renderScene(gpu(), r, target, {0, 0, 0, 0}, true);
  shot.colour = readHalves(target.colour, width, height, 4);
  if (scene.normalsPass) {
    shot.normals = readHalves(normals, width, height, 4);
    if (moving) shot.motion = readHalves(motion, width, height, 2);
  }
  // The views go back to the placeholders before their textures go.
  peer.setSurfaces(nullptr);
  peer.setOcclusion(nullptr);
  peer.setIndirect(nullptr, nullptr);
  peer.setLastScene(nullptr);
  tarn::release(normalsView);
  tarn::destroy(normals);
  tarn::destroy(motion);
  return shot;
}

// Calls texel(x, y) row by row and stores the results as halves, so expected values should allow
// for half precision rounding.
FloatTexture::FloatTexture(uint32_t width, uint32_t height,
                           const std::function<std::array<float, 4>(uint32_t, uint32_t)>& texel) {
  texture_ = makeTexture(width, height, WGPUTextureFormat_RGBA16Float);
  view_ = tarn::make::view(texture_, WGPUTextureViewDimension_2D);
  std::vector<uint16_t> halves(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const std::array<float, 4> v = texel(x, y);
      for (int k = 0; k < 4; ++k) {
        halves[(size_t(y) * width + x) * 4 + size_t(k)] = modeltest::floatToHalf(v[size_t(k)]);
      }
    }
  }
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture_;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // Four halves make 8 bytes per texel. Queue writes, unlike buffer copies, need no 256-byte row
  // alignment, so the rows can be packed tightly. The data is copied during the call, so the
  // vector may go afterwards.
  layout.bytesPerRow = width * 8;
  layout.rowsPerImage = height;
  WGPUExtent3D size = {width, height, 1};
  WGPUQueue queue = wgpuDeviceGetQueue(gpu().device);
  wgpuQueueWriteTexture(queue, &destination, halves.data(), halves.size() * 2, &layout, &size);
  tarn::release(queue);
}

// Safe to run once shoot() has returned, because it resets the bindings it took from the scene.
FloatTexture::~FloatTexture() {
  tarn::release(view_);
  tarn::destroy(texture_);
}

tarn::ModelMaterial material(V3 base, double roughness, double metalness) {
  tarn::ModelMaterial m;
  m.baseColor = {float(base[0]), float(base[1]), float(base[2]), 1};
  m.roughness = float(roughness);
  m.metalness = float(metalness);
  m.emissive = {0, 0, 0};
  return m;
}

tarn::Model quadModel(const tarn::ModelMaterial& m, uint32_t layers, const Texel& texel,
                      int normalLayer) {
  // The uvs run between the centres of the outermost texels instead of 0 to 1, so filtering at the
  // quad's edge does not reach past the texture. v is lo at y = 1, which puts texel row 0 at the
  // top. quadUv() must use the same mapping.
  const float lo = 0.5f / kSide, hi = 1 - lo;
  tarn::Model model;
  const std::array<std::array<float, 4>, 4> corners = {
      {{-1, -1, lo, hi}, {1, -1, hi, hi}, {1, 1, hi, lo}, {-1, 1, lo, lo}}};
  for (const auto& c : corners) {
    tarn::ModelVertex v;
    v.position = {c[0], c[1], 0};
    v.normal = {0, 0, 1};
    v.uv = {c[2], c[3]};
    model.vertices.push_back(v);
    // Surface vertices run parallel to the vertices, one for each corner. A negative normalLayer
    // leaves them out and turns surfaceMaps off.
    if (normalLayer >= 0) {
      tarn::ModelSurfaceVertex s;
      s.normalLayer = float(normalLayer);
      model.surfaceVertices.push_back(s);
    }
  }
  model.indices = {0, 1, 2, 0, 2, 3};
  tarn::ModelPrimitive primitive;
  primitive.indexCount = 6;
  primitive.vertexCount = 4;
  primitive.doubleSided = true;
  primitive.surfaceMaps = normalLayer >= 0;
  primitive.material = 0;
  model.primitives.push_back(primitive);
  model.materials.push_back(m);
  tarn::ModelMesh mesh;
  mesh.primitiveCount = 1;
  model.meshes.push_back(mesh);
  tarn::ModelNode node;
  node.mesh = 0;
  node.world = modeltest::identity();
  model.nodes.push_back(node);
  model.textureSize = kSide;
  model.textureLayers = layers;
  for (uint32_t layer = 0; layer < layers; ++layer) {
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        const std::array<uint8_t, 4> t = texel(layer, x, y);
        model.texels.insert(model.texels.end(), t.begin(), t.end());
      }
    }
  }
  return model;
}

// Repeats the interpolation of quadModel() for a point on the quad: (0, 0) gives (0.5, 0.5), and
// the top left corner (-1, 1) gives (lo, lo).
std::array<double, 2> quadUv(V3 q) {
  const double lo = 0.5 / kSide, hi = 1 - lo;
  return {lo + (q[0] + 1) / 2 * (hi - lo), lo + (1 - q[1]) / 2 * (hi - lo)};
}

V3 eyeOf(const Camera& c) { return {c.eye.x, c.eye.y, c.eye.z}; }

std::optional<V3> onSphere(const Camera& camera, uint32_t x, uint32_t y, uint32_t width,
                           uint32_t height) {
  const modeltest::Ray ray = modeltest::pixelRay(camera, x, y, width, height);
  const double b = shading::dot(ray.origin, ray.direction);
  // For the unit sphere at the origin and a unit direction, this is 1 - d², where d is the ray's
  // distance from the centre. From (0, 0, 3) looking along -z, b is -3 and disc is 1, so the hit
  // is at distance 2, at (0, 0, 1).
  const double disc = b * b - (shading::dot(ray.origin, ray.origin) - 1);
  // Rejects misses and also the rim, where d exceeds about 0.92.
  if (disc < 0.15) return std::nullopt;
  return shading::add(ray.origin, shading::mul(ray.direction, -b - std::sqrt(disc)));
}

// The normal need not be unit length, since its scale cancels in the division. Rays parallel to
// the plane, and planes at or behind the origin, give no hit.
std::optional<V3> hitPlane(const modeltest::Ray& ray, V3 point, V3 normal) {
  const double along = shading::dot(ray.direction, normal);
  if (std::abs(along) < 1e-12) return std::nullopt;
  const double t = shading::dot(shading::sub(point, ray.origin), normal) / along;
  if (t <= 0) return std::nullopt;
  return shading::add(ray.origin, shading::mul(ray.direction, t));
}

// Returns pixel coordinates with y down, then clip w. Clip centre lands on (50, 50) in a 100 x 100
// image, while pixel centres lie at half values. The point's w must not be zero.
std::array<double, 3> project(const Matrix4& viewProjection, V3 p, uint32_t width,
                              uint32_t height) {
  auto clip = modeltest::transform(viewProjection, {p[0], p[1], p[2], 1});
  return {(clip[0] / clip[3] * 0.5 + 0.5) * width, (0.5 - clip[1] / clip[3] * 0.5) * height,
          clip[3]};
}

::testing::AssertionResult near(const float* got, V3 want, double relative, double absolute) {
  for (int k = 0; k < 3; ++k) {
    // The two tolerances add up: want 2 with relative 0.01 and absolute 0.001 allows 0.021. The
    // absolute part is all that remains when want is 0.
    if (std::abs(got[k] - want[k]) > relative * std::abs(want[k]) + absolute) {
      return ::testing::AssertionFailure()
             << "channel " << k << ": got " << got[k] << ", want " << want[k];
    }
  }
  return ::testing::AssertionSuccess();
}

void TermTest::SetUp() {
  ASSERT_NE(gpu().device, nullptr);
  // The device is shared, so errors left by earlier work must not count against this test.
  gpu().errors.clear();
}

void TermTest::TearDown() {
  // Delivers pending callbacks first, so that errors they report are in the list before it is
  // checked.
  wgpuInstanceProcessEvents(gpu().instance);
  for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
}

}  // namespace terms
