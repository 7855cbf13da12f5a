// [SECTION] shadow passes · scene draws · glow and normals · shadow mask · haze volumes · lights
#include <algorithm>
#include <cmath>
#include <optional>

#include "tarn/gpu.h"
#include "tarn/gpu_make.h"
#include "tarn/model_extras.h"
#include "tarn/model_records.h"
#include "tarn/model_renderer.h"

namespace tarn {

// ---------------------------------------------------------------------------------------------
// [SECTION] passes

void ModelRenderer::bindBatch(WGPURenderPassEncoder pass, const Batch& batch,
                              const GpuModel*& bound) {
  // `bound` belongs to one pass and starts as null there, because a new pass encoder has no
  // bindings. Consecutive batches of one model share a single set of material, vertex and index
  // bindings.
  if (batch.model == bound) return;
  bound = batch.model;
  wgpuRenderPassEncoderSetBindGroup(pass, 2, bound->materialGroup, 0, nullptr);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, bound->positions, 0, WGPU_WHOLE_SIZE);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 1, bound->attributes, 0, WGPU_WHOLE_SIZE);
  wgpuRenderPassEncoderSetIndexBuffer(pass, bound->indexBuffer, WGPUIndexFormat_Uint32, 0,
                                      WGPU_WHOLE_SIZE);
}

namespace {

// Sets `pipeline` when it differs from the last one set; false for a missing pipeline, whose
// draws are left out.
bool usePipeline(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline,
                 WGPURenderPipeline& current) {
  if (pipeline == nullptr) return false;
  if (pipeline != current) wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  current = pipeline;
  return true;
}

// Expects bindBatch to have set the batch's model on this pass. The last argument is the first
// instance: with `first` 10 and `count` 3 the shader sees instance indices 10, 11 and 12.
void drawBatch(WGPURenderPassEncoder pass, const ModelRenderer::Batch& batch) {
  wgpuRenderPassEncoderDrawIndexed(pass, batch.part->indexCount, batch.count,
                                   batch.part->firstIndex, 0, batch.first);
}

}  // namespace

// Records one depth-only pass per shadow view. The batches of view v are those from
// shadowFirst_[v] up to, but not including, shadowFirst_[v + 1], so shadowFirst_ needs one more
// entry than there are views.
void ModelRenderer::renderShadows(WGPUCommandEncoder encoder, const TimestampsFor& timestamps) {
  // The smallest of the three bounds keeps v within the layers that exist: 6 views with 4 layers
  // give at most 4 passes, and the views after those are left out.
  const uint32_t views = std::min({shadowViews_, shadowLayers_, gpu::kMaxShadowViews});
  for (uint32_t v = 0; v < views; ++v) {
    WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    depth.view = gpu_.shadowLayerViews[v];
    depth.depthLoadOp = WGPULoadOp_Clear;
    depth.depthStoreOp = WGPUStoreOp_Store;
    // 1 is the largest depth, and a texel that no batch covers keeps it. The clear happens even
    // for a view without batches, so its layer holds nothing from an earlier frame.
    depth.depthClearValue = 1.0f;
    WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    desc.depthStencilAttachment = &depth;
    // `timestamps` may be empty. Otherwise it is called once per view with the view's index, and
    // what it returns has to stay valid until the pass has begun.
    if (timestamps) desc.timestampWrites = timestamps(v);
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
    // The dynamic offset of this view's record in the shared buffer: records lie 256 bytes apart,
    // so view 2 starts at byte 512. 256 is also WebGPU's default offset alignment, so a smaller
    // stride could be refused.
    const uint32_t offset = uint32_t(256 * v);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, gpu_.shadowViewGroup, 1, &offset);
    wgpuRenderPassEncoderSetBindGroup(pass, 1, gpu_.drawGroup, 0, nullptr);
    const GpuModel* bound = nullptr;
    WGPURenderPipeline current = nullptr;
    // The clamp keeps the loop inside shadowBatches_ when the recorded range reaches past its end.
    const uint32_t end = std::min<uint32_t>(shadowFirst_[v + 1], uint32_t(shadowBatches_.size()));
    for (uint32_t b = shadowFirst_[v]; b < end; ++b) {
      const Batch& batch = shadowBatches_[b];
      WGPURenderPipeline pipeline =
          batch.variant == 1 ? gpu_.pipelines.shadowMasked : gpu_.pipelines.shadowOpaque;
      // Skipping before bindBatch leaves `bound` untouched, so it still names the model whose
      // buffers are really set.
      if (!usePipeline(pass, pipeline, current)) continue;
      bindBatch(pass, batch, bound);
      drawBatch(pass, batch);
    }
    wgpuRenderPassEncoderEnd(pass);
    release(pass);
  }
}

// Draws into a pass the caller has begun and will end. The batch list is in two parts, opaque then
// blended, with the sky between them. `overNormals` changes the pipelines of the opaque part
// alone.
void ModelRenderer::draw(WGPURenderPassEncoder pass, bool overNormals) {
  wgpuRenderPassEncoderSetBindGroup(pass, 0, gpu_.frameMain, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 1, gpu_.drawGroup, 0, nullptr);
  const GpuModel* bound = nullptr;
  WGPURenderPipeline current = nullptr;
  // The index where the blended batches start, held within the list for both loops: with 10
  // batches and opaqueBatches_ at 7, the first loop draws 0 to 6 and the second 7 to 9.
  const uint32_t opaque = std::min<uint32_t>(opaqueBatches_, uint32_t(batches_.size()));
  for (uint32_t b = 0; b < opaque; ++b) {
    const Batch& batch = batches_[b];
    WGPURenderPipeline pipeline = gpu_.pipelines.main[batch.variant & 7];
    // This table is indexed by the low two bits, so variants 1 and 5 share an entry here while
    // `main` keeps them apart. Where the entry is null the batch falls back to its `main` pipeline
    // instead of vanishing.
    if (overNormals && gpu_.pipelines.overNormals[batch.variant & 3] != nullptr) {
      pipeline = gpu_.pipelines.overNormals[batch.variant & 3];
    }
    if (!usePipeline(pass, pipeline, current)) continue;
    bindBatch(pass, batch, bound);
    drawBatch(pass, batch);
  }
  // The sky after the opaque geometry (it is drawn only where nothing is nearer) and before the
  // blended geometry, which blends over it.
  if (drawSky_ && usePipeline(pass, gpu_.pipelines.sky, current)) {
    // The sky needs no vertex or index buffer and leaves group 2 alone, so `bound` stays true for
    // the blended batches. `current` now holds the sky's pipeline, which makes the next batch set
    // its own again.
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  }
  // Blended batches are drawn in list order, and the result of blending can depend on that order,
  // so it must survive any regrouping by pipeline or model.
  for (uint32_t b = opaque; b < batches_.size(); ++b) {
    const Batch& batch = batches_[b];
    if (!usePipeline(pass, gpu_.pipelines.main[batch.variant & 7], current)) continue;
    bindBatch(pass, batch, bound);
    drawBatch(pass, batch);
  }
}

// The shared body of drawGlow and drawNormals: the opaque batches again, with another frame group
// and a table of four pipelines. Blended batches and the sky take no part. A null table entry
// leaves out the batches that would use it.
void ModelRenderer::drawOpaque(WGPURenderPassEncoder pass, WGPUBindGroup frameGroup,
                               const std::array<WGPURenderPipeline, 4>& pipelines) {
  wgpuRenderPassEncoderSetBindGroup(pass, 0, frameGroup, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 1, gpu_.drawGroup, 0, nullptr);
  const GpuModel* bound = nullptr;
  WGPURenderPipeline current = nullptr;
  const uint32_t opaque = std::min<uint32_t>(opaqueBatches_, uint32_t(batches_.size()));
  for (uint32_t b = 0; b < opaque; ++b) {
    const Batch& batch = batches_[b];
    if (!usePipeline(pass, pipelines[batch.variant & 3], current)) continue;
    bindBatch(pass, batch, bound);
    drawBatch(pass, batch);
  }
}

void ModelRenderer::drawGlow(WGPURenderPassEncoder pass) {
  if (options_.glow && gpu_.frameGlow != nullptr) {
    drawOpaque(pass, gpu_.frameGlow, gpu_.pipelines.glow);
  }
}

void ModelRenderer::drawNormals(WGPURenderPassEncoder pass) {
  if (options_.normals) drawOpaque(pass, gpu_.frameNormals, gpu_.pipelines.normals);
}

// Fills the shadow mask, which packs four lights into each layer of an array texture, with one
// pass per layer in use. The texture is kept between calls and made again when the size changes.
void ModelRenderer::maskShadows(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t width,
                                uint32_t height, const WGPUPassTimestampWrites* timestamps) {
  // WebGPU allows no texture with a zero side, so an empty target returns before the old mask is
  // touched.
  if (width == 0 || height == 0 || gpu_.pipelines.mask == nullptr) return;
  if (gpu_.maskTexture == nullptr || width != maskWidth_ || height != maskHeight_) {
    // Must come before the new handles are stored, since they overwrite the old ones.
    releaseMask();
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {width, height, kMaskLayers};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
    gpu_.maskTexture = wgpuDeviceCreateTexture(device_, &desc);
    // The array view exposes all layers together for sampling, while the views made below cover
    // one layer each, because a colour attachment has to be a single layer.
    gpu_.maskArrayView = make::view(gpu_.maskTexture, WGPUTextureViewDimension_2DArray);
    for (uint32_t l = 0; l < kMaskLayers; ++l) {
      gpu_.maskLayerViews[l] =
          make::view(gpu_.maskTexture, WGPUTextureViewDimension_2D, 0, 1, l, 1);
    }
    maskWidth_ = width;
    maskHeight_ = height;
    // Called once the new views exist: a bind group keeps the views it was made with, so one made
    // earlier would still name the old mask.
    bindFrame();
  }
  // Lights beyond four per layer get no mask. This comes after the texture is made, so the mask
  // has the right size even in a frame with no masked lights.
  const uint32_t lights = std::min<uint32_t>(maskedLights_, 4 * kMaskLayers);
  if (lights == 0 || gpu_.frameMask == nullptr) return;

  WGPUBindGroup depthGroup = make::group(device_, gpu_.maskLayout, {make::bind(0, depth)});
  // Rounds up to whole layers: 4 lights need (4 + 3) / 4 = 1 layer, 5 lights need 2.
  const uint32_t layers = (lights + 3) / 4;
  for (uint32_t l = 0; l < layers; ++l) {
    WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    colour.view = gpu_.maskLayerViews[l];
    colour.loadOp = WGPULoadOp_Clear;
    colour.storeOp = WGPUStoreOp_Store;
    // Whatever the draw leaves unwritten reads as 1 in all four channels.
    colour.clearValue = {1.0, 1.0, 1.0, 1.0};
    WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &colour;
    // One pass takes both timestamps; of several, the first the beginning and the last the end.
    WGPUPassTimestampWrites writes = WGPU_PASS_TIMESTAMP_WRITES_INIT;
    if (timestamps != nullptr) {
      writes.querySet = timestamps->querySet;
      if (l == 0) writes.beginningOfPassWriteIndex = timestamps->beginningOfPassWriteIndex;
      if (l + 1 == layers) writes.endOfPassWriteIndex = timestamps->endOfPassWriteIndex;
      desc.timestampWrites = &writes;
    }
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
    wgpuRenderPassEncoderSetPipeline(pass, gpu_.pipelines.mask);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, gpu_.frameMask, 0, nullptr);
    // Groups 1 and 2 carry nothing for this pipeline. A draw needs a group at each index its
    // pipeline layout names, so emptyGroup fills the gap between 0 and 3.
    wgpuRenderPassEncoderSetBindGroup(pass, 1, gpu_.emptyGroup, 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 2, gpu_.emptyGroup, 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 3, depthGroup, 0, nullptr);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, l);  // the layer is the instance
    wgpuRenderPassEncoderEnd(pass);
    release(pass);
  }
  // The recorded passes hold their own references to the group, so it can be released before the
  // encoder is finished.
  release(depthGroup);
}

// Marches the volumes into `light` and `distance`, and makes the group through which
// compositeVolumes reads them. It therefore has to be recorded before compositeVolumes in the same
// frame.
void ModelRenderer::marchVolumes(WGPUCommandEncoder encoder, WGPUTextureView depth,
                                 WGPUTextureView light, WGPUTextureView distance, uint32_t width,
                                 uint32_t height, const WGPUPassTimestampWrites* timestamps) {
  if (volumeLights_ == 0 || gpu_.pipelines.march == nullptr) return;
  // The layout is shared with the composite step and wants three textures. `light` and `distance`
  // are attachments of this pass and cannot be sampled in it, so placeholders take their bindings.
  WGPUBindGroup marchGroup = make::group(device_, gpu_.volumeLayout,
                                         {make::bind(0, depth), make::bind(1, gpu_.placeholderView),
                                          make::bind(2, gpu_.placeholderView)});
  // Made again on each call because the caller may pass other views than last time; the previous
  // group is released first so that it does not leak.
  release(gpu_.compositeGroup);
  gpu_.compositeGroup =
      make::group(device_, gpu_.volumeLayout,
                  {make::bind(0, depth), make::bind(1, light), make::bind(2, distance)});

  WGPURenderPassColorAttachment colours[2] = {WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT,
                                              WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT};
  colours[0].view = light;
  colours[0].clearValue = {0.0, 0.0, 0.0, 1.0};  // no light, full transmittance
  colours[1].view = distance;
  colours[1].clearValue = {0.0, 0.0, 0.0, 0.0};
  for (WGPURenderPassColorAttachment& colour : colours) {
    colour.loadOp = WGPULoadOp_Clear;
    colour.storeOp = WGPUStoreOp_Store;
  }
  WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  desc.colorAttachmentCount = 2;
  desc.colorAttachments = colours;
  desc.timestampWrites = timestamps;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
  // Limits the drawing to width x height texels from the top left corner. The clear above is not
  // limited by it and covers the whole attachments.
  wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f);
  wgpuRenderPassEncoderSetPipeline(pass, gpu_.pipelines.march);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, gpu_.frameMain, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 1, gpu_.emptyGroup, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 2, gpu_.emptyGroup, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 3, marchGroup, 0, nullptr);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  release(pass);
  release(marchGroup);
}

// Draws the marched result into the caller's pass. It changes the pipeline and all four groups, so
// whatever is drawn afterwards in that pass must set its own.
void ModelRenderer::compositeVolumes(WGPURenderPassEncoder pass) {
  // compositeGroup outlives the frame that made it, so the light count is tested too: without
  // volume lights marchVolumes returns early and the group would show an older result.
  if (volumeLights_ == 0 || gpu_.compositeGroup == nullptr || gpu_.pipelines.composite == nullptr) {
    return;
  }
  wgpuRenderPassEncoderSetPipeline(pass, gpu_.pipelines.composite);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, gpu_.frameMain, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 1, gpu_.emptyGroup, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 2, gpu_.emptyGroup, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 3, gpu_.compositeGroup, 0, nullptr);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] lights

namespace {

// a x b for column-major matrices: the product applies b first, then a. The result is built in a
// separate matrix, so either operand may be the one the caller assigns to.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 out{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      out[column * 4 + row] = sum;
    }
  }
  return out;
}

// Used by placeLights for a light whose node is in neither the given matrices nor the model.
constexpr Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Column `c` of `m` (xyz), the image of a direction along axis c.
std::array<float, 3> column(const Matrix4& m, int c) {
  return {m[c * 4 + 0], m[c * 4 + 1], m[c * 4 + 2]};
}

float length(const std::array<float, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

// Returns one value per light, in the order of model.lights, so that placeLights can match them by
// index. A light with no node, no such extra or a value that is not positive gets 0.
std::vector<float> ModelRenderer::lightExtra(const Model& model, std::string_view key) {
  std::vector<float> values;
  values.reserve(model.lights.size());
  for (const ModelLight& light : model.lights) {
    float value = 0.0f;
    if (light.node < model.nodes.size()) {
      std::optional<double> found = extraNumber(model.nodes[light.node].extras, key);
      // Tested after the conversion to float: a double such as 1e-60 becomes 0 and counts as
      // absent, and a value that is not a number fails the comparison.
      if (found && float(*found) > 0.0f) value = float(*found);
    }
    values.push_back(value);
  }
  return values;
}

// Turns the model's lights into the renderer's, placed in the world. The four lists run parallel
// to model.lights; one that is shorter or empty leaves the remaining lights with the defaults of
// Light.
std::vector<ModelRenderer::Light> ModelRenderer::placeLights(
    const Model& model, std::span<const Matrix4> nodeMatrices, const Matrix4& transform,
    std::span<const float> lengths, std::span<const float> radii, std::span<const float> rims,
    std::span<const float> baked) {
  std::vector<Light> lights;
  lights.reserve(model.lights.size());
  for (size_t i = 0; i < model.lights.size(); ++i) {
    const ModelLight& source = model.lights[i];
    // The caller's matrix comes first, then the world matrix stored in the model, then the
    // identity. With 3 matrices given for a model of 8 nodes, a light on node 5 uses the stored
    // one.
    const Matrix4& node = source.node < nodeMatrices.size()  ? nodeMatrices[source.node]
                          : source.node < model.nodes.size() ? model.nodes[source.node].world
                                                             : kIdentity;
    const Matrix4 m = multiply(transform, node);
    Light light;
    light.kind = source.kind;
    light.position = column(m, 3);
    // A light shines along its node's -Z.
    std::array<float, 3> z = column(m, 2);
    const float zLength = length(z);
    // A node scaled to nothing has no direction to normalise; its zero vector is passed on rather
    // than divided by 0.
    for (int k = 0; k < 3; ++k) light.direction[k] = zLength != 0.0f ? -z[k] / zLength : -z[k];
    light.color = source.color;
    light.intensity = source.intensity;
    light.range = source.range;
    light.innerCone = source.innerCone;
    light.outerCone = source.outerCone;
    light.castsShadows = true;
    // `axis` is half the tube, from its middle to one end. Length 2 on a node whose X column is
    // (0, 3, 0) gives (0, 1, 0): the node's scale turns into no extra length. If X has no length,
    // `axis` keeps its default.
    if (i < lengths.size() && lengths[i] > 0.0f) {
      std::array<float, 3> x = column(m, 0);  // a tube lies along its node's X
      const float xLength = length(x);
      if (xLength > 0.0f) {
        for (int k = 0; k < 3; ++k) light.axis[k] = x[k] / xLength * lengths[i] * 0.5f;
      }
    }
    if (i < radii.size()) light.radius = radii[i];
    if (i < rims.size()) light.rim = rims[i];
    // Takes whole numbers from 0 to 255 and leaves the default otherwise: 3 is stored, 2.5 and 300
    // are not. The range test also keeps the cast to an unsigned integer defined.
    if (i < baked.size() && baked[i] >= 0.0f && baked[i] <= 255.0f &&
        baked[i] == std::floor(baked[i])) {
      light.baked = uint32_t(baked[i]);
    }
    lights.push_back(light);
  }
  return lights;
}

std::vector<ModelRenderer::Light> ModelRenderer::lights(const Model& model,
                                                        std::span<const Matrix4> nodeMatrices,
                                                        const Matrix4& transform) {
  // Looks the extras up on each call. The temporary lists live until placeLights returns, and the
  // lights it returns hold copies of their values.
  return placeLights(model, nodeMatrices, transform, lightExtra(model, "tarn_length"),
                     lightExtra(model, "tarn_radius"), lightExtra(model, "tarn_rim"),
                     lightExtra(model, "tarn_baked"));
}

std::vector<ModelRenderer::Light> ModelRenderer::lights(const GpuModel& uploaded,
                                                        const Model& model,
                                                        const Matrix4& transform) {
  // Uses the node matrices held by the uploaded model, for a caller that has no pose of its own.
  return lights(uploaded, model, uploaded.nodeMatrices, transform);
}

std::vector<ModelRenderer::Light> ModelRenderer::lights(const GpuModel& uploaded,
                                                        const Model& model,
                                                        std::span<const Matrix4> nodeMatrices,
                                                        const Matrix4& transform) {
  // Takes the values kept with the upload instead of searching the extras again. They are matched
  // by index, so `model` must have the same lights in the same order as the one uploaded.
  return placeLights(model, nodeMatrices, transform, uploaded.lightLengths, uploaded.lightRadii,
                     uploaded.lightRims, uploaded.lightBaked);
}

// Inverts a general 4 x 4 matrix, projections included, from 2 x 2 minors in double precision.
// Returns false and leaves `out` as it was when there is no inverse, so the caller must check the
// result.
bool invert(const Matrix4& m, Matrix4& out) {
  // a(r, c) is row r, column c.
  auto a = [&](int r, int c) { return double(m[c * 4 + r]); };
  // 2 x 2 minors of the top two rows and of the bottom two rows.
  const double s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
  const double s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
  const double s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
  const double s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
  const double s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
  const double s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
  const double c5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
  const double c4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
  const double c3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
  const double c2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
  const double c1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
  const double c0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
  // Each minor of the top rows is paired with the one of the bottom rows over the other two
  // columns. For a diagonal of 2, 2, 2, 1: s0 = 4, c5 = 2, the rest 0, so det = 8.
  const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // Refuses an exact 0 alone, besides not a number; a nearly singular matrix still passes and may
  // give very large elements.
  if (det == 0.0 || std::isnan(det)) return false;
  const double k = 1.0 / det;
  double inv[4][4];  // inv[r][c]
  // The adjugate over the determinant: columns 0 and 1 use the bottom minors, columns 2 and 3 the
  // top ones. In the diagonal example inv[0][0] = 2 x 2 / 8 = 0.5.
  inv[0][0] = (a(1, 1) * c5 - a(1, 2) * c4 + a(1, 3) * c3) * k;
  inv[0][1] = (-a(0, 1) * c5 + a(0, 2) * c4 - a(0, 3) * c3) * k;
  inv[0][2] = (a(3, 1) * s5 - a(3, 2) * s4 + a(3, 3) * s3) * k;
  inv[0][3] = (-a(2, 1) * s5 + a(2, 2) * s4 - a(2, 3) * s3) * k;
  inv[1][0] = (-a(1, 0) * c5 + a(1, 2) * c2 - a(1, 3) * c1) * k;
  inv[1][1] = (a(0, 0) * c5 - a(0, 2) * c2 + a(0, 3) * c1) * k;
  inv[1][2] = (-a(3, 0) * s5 + a(3, 2) * s2 - a(3, 3) * s1) * k;
  inv[1][3] = (a(2, 0) * s5 - a(2, 2) * s2 + a(2, 3) * s1) * k;
  inv[2][0] = (a(1, 0) * c4 - a(1, 1) * c2 + a(1, 3) * c0) * k;
  inv[2][1] = (-a(0, 0) * c4 + a(0, 1) * c2 - a(0, 3) * c0) * k;
  inv[2][2] = (a(3, 0) * s4 - a(3, 1) * s2 + a(3, 3) * s0) * k;
  inv[2][3] = (-a(2, 0) * s4 + a(2, 1) * s2 - a(2, 3) * s0) * k;
  inv[3][0] = (-a(1, 0) * c3 + a(1, 1) * c1 - a(1, 2) * c0) * k;
  inv[3][1] = (a(0, 0) * c3 - a(0, 1) * c1 + a(0, 2) * c0) * k;
  inv[3][2] = (-a(3, 0) * s3 + a(3, 1) * s1 - a(3, 2) * s0) * k;
  inv[3][3] = (a(2, 0) * s3 - a(2, 1) * s1 + a(2, 2) * s0) * k;
  // Written after the last read of m, so `out` may be the same matrix as `m`. The indices turn
  // inv[r][c] into column-major order.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = float(inv[r][c]);
  }
  return true;
}

}  // namespace tarn
