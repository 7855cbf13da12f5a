/*
 * Forwards test calls to the members of one borrowed renderer and keeps no state of its own, so
 * short-lived peers over the same renderer see the same data. Writers copy records to GPU buffers
 * through the queue, while setters replace the CPU lists, counters and bound views. Getters return
 * live references and borrowed handles, not snapshots. Growing the posed buffer or changing a view
 * rebinds groups, so fetch handles again after such calls. The write methods use the queue
 * directly, so a recorder given to setWriter doesn't see them.
 */
#pragma once
// The tests' way into a tarn::ModelRenderer: writes the frame's GPU records (the frame uniform,
// lights, clusters, draw records, instances, posed vertices, shadow views) from the records of
// tarn/model_records.h and sets the draw lists the passes read, as the frame preparation does,
// so that the passes and the shader can be checked without it; and reads what the frame
// preparation decided (its lists, records and counters), with its queue writes sent to a
// recorder of the test's.

#include <span>
#include <vector>

#include "tarn/gpu.h"
#include "tarn/model_records.h"
#include "tarn/model_renderer.h"

namespace tarn {

// Holds the renderer by reference and takes no ownership: the renderer must outlive the peer, and
// what a peer sets stays set after the peer is gone.
class ModelRendererPeer {
 public:
  using Batch = ModelRenderer::Batch;
  using Prepared = ModelRenderer::Prepared;
  using PoseJob = ModelRenderer::PoseJob;

  explicit ModelRendererPeer(ModelRenderer& renderer) : r_(renderer) {}

  WGPUDevice device() const { return r_.device_; }
  WGPUQueue queue() const { return r_.gpu_.queue; }

  void writeFrame(const gpu::Frame& frame) { write(r_.gpu_.frameUniform, 0, &frame, sizeof frame); }
  // The glow uniform is a separate buffer, so a frame changed through writeFrame alone leaves the
  // glow pass with the earlier record.
  void writeGlowFrame(const gpu::Frame& frame) {
    write(r_.gpu_.glowUniform, 0, &frame, sizeof frame);
  }
  // An empty span writes nothing and leaves earlier records in the buffer; the tests pass the
  // light count to the frame record separately.
  void writeLights(std::span<const gpu::Light> lights) {
    write(r_.gpu_.lightBuffer, 0, lights.data(), lights.size_bytes());
  }
  // Cells of `wordsPerCell` words, packed as the shader reads them.
  void writeClusters(std::span<const uint32_t> words) {
    // The buffer isn't grown here, so the words must fit it. With 40 lights the picture tests pack
    // 2 words per cell: 6144 x 2 words, 49152 bytes, with word w of cell c at index 2c + w.
    write(r_.gpu_.clusterBuffer, 0, words.data(), words.size_bytes());
  }
  // Reserves room for the records and as many instances, then writes both.
  void writeDraws(std::span<const gpu::Draw> draws, std::span<const uint32_t> instances) {
    // Reserve before reading the buffer handles below, so that the writes go to the buffers that
    // are current after any growth.
    r_.reserveDraws(uint32_t(draws.size()), uint32_t(instances.size()));
    r_.writtenDraws_.clear();  // the frame preparation's copy no longer matches the buffer
    write(r_.gpu_.drawBuffer, 0, draws.data(), draws.size_bytes());
    write(r_.gpu_.instanceBuffer, 0, instances.data(), instances.size_bytes());
  }
  // Capacity counts vertices and only grows here: from 100, writing 150 makes a buffer for exactly
  // 150, and a later 120 reuses it. Growing drops the old contents.
  void writePosed(std::span<const gpu::Posed> vertices) {
    if (vertices.size() > r_.posedCapacity_) {
      destroy(r_.gpu_.posedBuffer);
      r_.gpu_.posedBuffer = make(vertices.size_bytes(), WGPUBufferUsage_Storage);
      r_.posedCapacity_ = uint32_t(vertices.size());
      // A bind group keeps the buffer it was made with, so without this the draws would still
      // refer to the destroyed one.
      r_.bindDraws();
    }
    write(r_.gpu_.posedBuffer, 0, vertices.data(), vertices.size_bytes());
  }
  // One matrix per shadow view; reserves the layers.
  void writeShadowViews(std::span<const Matrix4> views) {
    for (size_t v = 0; v < views.size(); ++v) {
      // Matrices start 256 bytes apart, so view 2 is at byte 512. Only the 64 bytes of the matrix
      // are written; the rest of each step is left as it was.
      write(r_.gpu_.shadowViewBuffer, 256 * v, views[v].data(), sizeof(Matrix4));
    }
    r_.shadowViews_ = uint32_t(views.size());
    // With no views one layer is still reserved, while the view count stays 0.
    r_.reserveShadows(std::max<uint32_t>(r_.shadowViews_, 1));
  }

  // Opaque and blended batches share one list, split at opaqueBatches_: 3 opaque and 2 blended
  // give indices 0 to 2 and 3 to 4. The count is taken before the move empties the argument.
  void setBatches(std::vector<Batch> opaque, const std::vector<Batch>& blended) {
    r_.opaqueBatches_ = uint32_t(opaque.size());
    r_.batches_ = std::move(opaque);
    r_.batches_.insert(r_.batches_.end(), blended.begin(), blended.end());
  }
  // Flattens the views into one list with start offsets: views of 2, 0 and 3 batches give offsets
  // 0, 2, 2, 5, and view v runs from entry v up to entry v + 1. The 17 offsets allow at most 16
  // views, which isn't checked.
  void setShadowBatches(const std::vector<std::vector<Batch>>& views) {
    r_.shadowBatches_.clear();
    r_.shadowFirst_.fill(0);
    for (size_t v = 0; v < views.size(); ++v) {
      r_.shadowFirst_[v] = uint32_t(r_.shadowBatches_.size());
      r_.shadowBatches_.insert(r_.shadowBatches_.end(), views[v].begin(), views[v].end());
    }
    // The closing offset gives the last view its end; with no views it is entry 0.
    r_.shadowFirst_[views.size()] = uint32_t(r_.shadowBatches_.size());
  }
  // Stays in force until set again, so a test on a shared renderer should turn the sky off when
  // done.
  void setSky(bool draw, const ModelRenderer::SkyColours& colours) {
    r_.drawSky_ = draw;
    r_.sky_ = colours;
  }
  void setMaskedLights(uint32_t count) { r_.maskedLights_ = count; }
  void setVolumeLights(uint32_t count) { r_.volumeLights_ = count; }
  void setFrameCounter(uint64_t frame) { r_.frameCounter_ = frame; }
  // The renderer holds a reference on each bound view.
  void setSurfaces(WGPUTextureView surfaces) { setView(r_.views_.surfaces, surfaces); }
  void setOcclusion(WGPUTextureView occlusion) { setView(r_.views_.occlusion, occlusion); }
  void setLastScene(WGPUTextureView lastScene) { setView(r_.views_.lastScene, lastScene); }
  // Each setView call rebinds, so the first one briefly pairs the new light with the old geometry.
  void setIndirect(WGPUTextureView light, WGPUTextureView geometry) {
    setView(r_.views_.indirect, light);
    setView(r_.views_.indirectGeometry, geometry);
  }

  // ---- The frame preparation -------------------------------------------------------------
  // Sends every buffer write of begin, the pose pass and the sky bake to `writer` instead of
  // the queue; an empty writer restores the queue.
  void setWriter(QueueWriter writer) {
    if (!writer) {
      WGPUQueue queue = r_.gpu_.queue;
      // Captures the queue handle rather than the peer, because the writer outlives this call and
      // often the peer too. No reference is added to the queue.
      writer = [queue](WGPUBuffer buffer, uint64_t offset, const void* data, uint64_t size) {
        wgpuQueueWriteBuffer(queue, buffer, offset, data, size);
      };
    }
    r_.writer_ = std::move(writer);
  }
  // The list getters return the renderer's own storage; copy whatever must survive the next change
  // to it.
  const std::vector<Prepared>& prepared() const { return r_.prepared_; }
  const std::vector<gpu::Draw>& draws() const { return r_.draws_; }
  const gpu::Frame& frame() const { return r_.frame_; }
  const std::vector<gpu::Light>& lights() const { return r_.lightRecords_; }
  const std::vector<Batch>& batches() const { return r_.batches_; }
  uint32_t opaqueBatches() const { return r_.opaqueBatches_; }
  const std::vector<Batch>& shadowBatches() const { return r_.shadowBatches_; }
  const std::array<uint32_t, 17>& shadowFirst() const { return r_.shadowFirst_; }
  const std::vector<uint32_t>& instances() const { return r_.instances_; }
  const std::vector<uint32_t>& masks() const { return r_.masks_; }
  const std::vector<uint32_t>& kept() const { return r_.kept_; }
  const std::vector<std::pair<const GpuModel*, PoseJob>>& poseJobs() const { return r_.poseJobs_; }
  const std::vector<Matrix4>& joints() const { return r_.joints_; }
  const std::vector<Matrix4>& previousJoints() const { return r_.previousJoints_; }
  const std::vector<float>& weights() const { return r_.weights_; }
  const std::vector<int32_t>& skinJoints() const { return r_.skinJoints_; }
  Matrix4 shadowMatrix(uint32_t view) const { return r_.shadowMatrices_[view]; }
  bool drawSky() const { return r_.drawSky_; }
  uint32_t maskedLights() const { return r_.maskedLights_; }
  uint32_t volumeLights() const { return r_.volumeLights_; }
  uint32_t jobCapacity() const { return r_.jobCapacity_; }
  uint64_t posedCount() const { return r_.posed_; }
  void setPosedLimit(uint64_t limit) { r_.posedLimit_ = limit; }
  const std::array<float, 3>& sceneMin() const { return r_.sceneMin_; }
  const std::array<float, 3>& sceneMax() const { return r_.sceneMax_; }
  // The handle getters add no reference, so callers must not release what they get.
  WGPUBuffer frameUniform() const { return r_.gpu_.frameUniform; }
  WGPUBuffer lightBuffer() const { return r_.gpu_.lightBuffer; }
  WGPUBuffer clusterBuffer() const { return r_.gpu_.clusterBuffer; }
  WGPUBuffer shadowViewBuffer() const { return r_.gpu_.shadowViewBuffer; }
  WGPUBuffer jointBuffer() const { return r_.gpu_.jointBuffer; }
  WGPUBuffer morphBuffer() const { return r_.gpu_.morphBuffer; }
  WGPUBuffer posedBuffer() const { return r_.gpu_.posedBuffer; }
  WGPUBuffer jobBuffer() const { return r_.gpu_.jobBuffer; }
  WGPUBuffer environmentUniform() const { return r_.gpu_.environmentUniform; }
  WGPUBindGroup frameGroup() const { return r_.gpu_.frameMain; }

  WGPUTexture shadowTexture() const { return r_.gpu_.shadowTexture; }
  WGPUTexture environmentTexture() const { return r_.gpu_.environmentTexture; }
  WGPUTexture reflectionTexture() const { return r_.gpu_.reflectionTexture; }
  WGPUTexture maskTexture() const { return r_.gpu_.maskTexture; }
  WGPUBuffer drawBuffer() const { return r_.gpu_.drawBuffer; }
  WGPUBuffer instanceBuffer() const { return r_.gpu_.instanceBuffer; }
  // The same group as frameGroup. Comparing handles from before and after a call shows whether the
  // groups were remade.
  WGPUBindGroup frameMain() const { return r_.gpu_.frameMain; }
  WGPUBindGroup frameMask() const { return r_.gpu_.frameMask; }
  WGPUBindGroup frameGlow() const { return r_.gpu_.frameGlow; }
  WGPURenderPipeline mainPipeline(uint32_t variant) const {
    return r_.gpu_.pipelines.main[variant];
  }
  WGPURenderPipeline overNormalsPipeline(uint32_t variant) const {
    return r_.gpu_.pipelines.overNormals[variant];
  }
  WGPUComputePipeline environmentPipeline() const { return r_.gpu_.pipelines.environment; }
  void dropEnvironmentPipeline() { release(r_.gpu_.pipelines.environment); }
  void dropProbePipelines() { release(r_.gpu_.pipelines.probePrefilter); }
  uint32_t posedCapacity() const { return r_.posedCapacity_; }
  size_t writtenDraws() const { return r_.writtenDraws_.size(); }
  // Swaps the CPU copy of the written draws for zeros of the given length without touching the
  // draw buffer.
  void setWrittenDraws(size_t bytes) { r_.writtenDraws_.assign(bytes, 0); }

 private:
  // The new view gains its reference before the old one is released, so setting the view already
  // held can't destroy it. Null empties the slot.
  void setView(WGPUTextureView& kept, WGPUTextureView view) {
    if (view != nullptr) wgpuTextureViewAddRef(view);
    release(kept);
    kept = view;
    // Must follow the assignment, since existing groups still hold the previous view.
    r_.bindFrame();
  }
  void write(WGPUBuffer buffer, uint64_t offset, const void* data, size_t size) {
    // Empty writes are skipped, so an empty span's null pointer never reaches the queue. WebGPU
    // needs offset and size to be multiples of 4.
    if (size > 0) wgpuQueueWriteBuffer(r_.gpu_.queue, buffer, offset, data, size);
  }
  // A size of 0 becomes 4, as an empty buffer can't be bound. CopyDst is added because queue
  // writes require it. The caller owns the result.
  WGPUBuffer make(uint64_t size, WGPUBufferUsage usage) {
    WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
    desc.size = std::max<uint64_t>(size, 4);
    desc.usage = usage | WGPUBufferUsage_CopyDst;
    return wgpuDeviceCreateBuffer(r_.device_, &desc);
  }

  ModelRenderer& r_;
};

}  // namespace tarn
