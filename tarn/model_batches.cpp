// [SECTION] visibility per view · the draw limit · compaction · pose jobs · the radix sort ·
// the posed-vertex buffer · camera and shadow batches · diffed draw records · the pose pass
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "tarn/gpu.h"
#include "tarn/gpu_make.h"
#include "tarn/model_maths.h"
#include "tarn/model_renderer.h"

namespace tarn {

namespace {

constexpr uint64_t kDrawBytes = sizeof(gpu::Draw);
constexpr uint64_t kJobSlot = 256;  // the dynamic-offset stride of the job buffer
constexpr uint32_t kBridge = 8;     // unchanged records a write runs over rather than split

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] visibility, the draw limit, pose jobs, sorting

void ModelRenderer::orderDraws() {
  const uint32_t count = uint32_t(prepared_.size());
  const uint32_t views = shadowViews_;
  const uint32_t allViews = views == 0 ? 0 : ((1u << views) - 1) << 1;

  // 1. Who sees each part: bit 0 the camera, bit 1 + v shadow view v (blended parts cast none).
  // An instance's parts are tried together first: when the box around them all lies outside a
  // view's plane, so does each part's; when it lies inside every plane, so does each part's.
  masks_.resize(count);
  for (uint32_t i = 0; i < count; ++i) masks_[i] = prepared_[i].visible ? 1u : 0u;
  if (views > 0) {
    for (size_t n = 0; n + 1 < instanceStarts_.size(); ++n) {
      const uint32_t first = instanceStarts_[n], end = instanceStarts_[n + 1];
      maths::Box all;
      bool anyEmpty = false;
      for (uint32_t i = first; i < end; ++i) {
        const Prepared& entry = prepared_[i];
        if (entry.part->blended != 0) continue;
        maths::Box box{entry.min, entry.max};
        if (box.empty()) {
          masks_[i] |= allViews;
          anyEmpty = true;
        } else {
          all.join(box);
        }
      }
      if (all.empty()) continue;
      for (uint32_t v = 0; v < views; ++v) {
        const maths::Side side = maths::side(viewPlanes_[v], all);
        if (side == maths::Side::Outside) continue;
        for (uint32_t i = first; i < end; ++i) {
          const Prepared& entry = prepared_[i];
          if (entry.part->blended != 0) continue;
          const maths::Box box{entry.min, entry.max};
          if (anyEmpty && box.empty()) continue;
          if (side == maths::Side::Inside || !maths::outside(viewPlanes_[v], box)) {
            masks_[i] |= 2u << v;
          }
        }
      }
    }
  }

  // 2. Over the limit, what the camera sees goes first, then what only casts shadows.
  kept_.resize(count);
  for (uint32_t i = 0; i < count; ++i) kept_[i] = i;
  if (count > options_.maxDraws) {
    auto rank = [&](uint32_t i) { return (masks_[i] & 1) != 0 ? 0 : masks_[i] != 0 ? 1 : 2; };
    std::sort(kept_.begin(), kept_.end(), [&](uint32_t a, uint32_t b) {
      const int ra = rank(a), rb = rank(b);
      return ra != rb ? ra < rb : a < b;
    });
    counters_.dropped += count - options_.maxDraws;
    kept_.resize(options_.maxDraws);
    std::sort(kept_.begin(), kept_.end());
  }

  // 3. Compaction: kept records move down to their draw index (never over one still to move).
  const uint32_t kept = uint32_t(kept_.size());
  for (uint32_t p = 0; p < kept; ++p) {
    Prepared& entry = prepared_[kept_[p]];
    entry.drawIndex = p;
    if (entry.recordOffset != p * kDrawBytes) {
      draws_[p] = draws_[entry.recordOffset / kDrawBytes];
      entry.recordOffset = uint32_t(p * kDrawBytes);
    }
    if (!entry.visible) counters_.culled += 1;
    counters_.dropped += entry.skipped;
  }
  draws_.resize(kept);

  // 4. Pose jobs for the skinned and morphed parts somebody sees, in preparation order.
  poseJobs_.clear();
  posed_ = 0;
  for (uint32_t p = 0; p < kept; ++p) {
    const uint32_t i = kept_[p];
    const Prepared& entry = prepared_[i];
    // Only a part with a skin or morph targets can have either in its record.
    if ((entry.part->skin < 0 && entry.part->targetCount == 0) || entry.part->usedCount == 0 ||
        masks_[i] == 0) {
      continue;
    }
    gpu::Draw& draw = draws_[p];
    const bool skinned = draw.params[3] > 0.0f;
    if (!skinned && draw.morph[1] == 0) continue;
    const uint32_t vertices = entry.part->usedCount;
    if (posedLimit_ - posed_ < vertices) {
      counters_.dropped += 1;  // drawn from its own vertices
      continue;
    }
    draw.posed = {uint32_t(posed_) + 1, entry.part->usedFirst, 0, 0};
    PoseJob job;
    job.model = draw.model;
    job.normal0 = draw.normal0;
    job.normal1 = draw.normal1;
    job.normal2 = draw.normal2;
    job.previous = draw.previous;
    job.span = {entry.part->usedFirst, vertices, uint32_t(posed_),
                skinned ? uint32_t(draw.params[2]) + 1 : 0};
    job.morph = draw.morph;
    job.flags = {(entry.model->hasSurfaces ? 1u : 0u) | (options_.motion ? 2u : 0u), 0, 0, 0};
    poseJobs_.push_back({entry.model, job});
    posed_ += vertices;
  }

  // 5. Sort: opaque parts by variant, model, part, then nearest first; blended parts after them,
  // farthest first. A stable radix sort on bytes, skipping every byte all keys agree on.
  keys_.resize(kept);
  for (uint32_t p = 0; p < kept; ++p) {
    const uint32_t i = kept_[p];
    const Prepared& entry = prepared_[i];
    const bool blended = entry.part->blended != 0;
    std::array<uint64_t, 3>& key = keys_[p];
    key[0] = blended ? (uint64_t(1) << 63) | (uint64_t(maths::orderable(-entry.depth)) << 3) |
                           (entry.variant & 7)
                     : entry.variant & 7;
    key[1] = (uint64_t(entry.modelSlot) << 32) | entry.partIndex;
    key[2] = (blended ? 0 : uint64_t(maths::orderable(entry.depth)) << 32) | i;
  }
  // Opaque keys (bit 63 clear) come before blended ones whatever their other bits, so the two
  // groups are split first and each sorted on the bytes that differ within it.
  keyScratch_.resize(kept);
  uint32_t opaque = 0;
  for (const std::array<uint64_t, 3>& key : keys_) opaque += (key[0] >> 63) == 0 ? 1 : 0;
  {
    uint32_t front = 0, back = opaque;
    for (const std::array<uint64_t, 3>& key : keys_) {
      keyScratch_[(key[0] >> 63) == 0 ? front++ : back++] = key;
    }
    keys_.swap(keyScratch_);
  }
  radixSort(0, opaque);
  radixSort(opaque, kept);
  for (uint32_t p = 0; p < kept; ++p) kept_[p] = uint32_t(keys_[p][2] & 0xFFFFFFFFu);

  // 6. The posed-vertex buffer grows to fit and shrinks once three quarters stay empty.
  uint64_t capacity = posedCapacity_;
  if (posed_ > capacity) {
    capacity = std::min<uint64_t>(std::bit_ceil(posed_), posedLimit_);
  } else if (capacity > 64 && posed_ <= capacity / 4) {
    capacity = std::min<uint64_t>(
        std::max<uint64_t>(2 * std::bit_ceil(std::max<uint64_t>(posed_, 1)), 64), posedLimit_);
  }
  if (capacity != posedCapacity_) {
    destroy(gpu_.posedBuffer);
    gpu_.posedBuffer = makeBuffer(capacity * sizeof(gpu::Posed),
                                  WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    posedCapacity_ = uint32_t(capacity);
    bindDraws();
    release(gpu_.poseGroup);
  }
}

// Sorts keys_[first, end) ascending, stable, least significant byte first: word 3 before word 2
// before word 1, skipping every byte position on which all these keys agree. The keys arrive in
// prepared order and every pass is stable, so the prepared index (word 3's low four bytes) needs
// no pass of its own. Each pass's buckets are counted in one read of the keys.
void ModelRenderer::radixSort(uint32_t first, uint32_t end) {
  if (end - first < 2) return;
  const auto keys = std::span(keys_).subspan(first, end - first);
  std::array<uint64_t, 3> all = {~uint64_t(0), ~uint64_t(0), ~uint64_t(0)}, any = {0, 0, 0};
  for (const std::array<uint64_t, 3>& key : keys) {
    for (size_t w = 0; w < 3; ++w) {
      all[w] &= key[w];
      any[w] |= key[w];
    }
  }
  any[2] &= ~uint64_t(0xFFFFFFFF);
  all[2] &= ~uint64_t(0xFFFFFFFF);
  std::array<uint8_t, 24> passes;
  uint32_t passCount = 0;
  for (int w = 2; w >= 0; --w) {
    const uint64_t differs = all[size_t(w)] ^ any[size_t(w)];
    for (int byte = 0; byte < 8; ++byte) {
      if (((differs >> (byte * 8)) & 0xFF) != 0) passes[passCount++] = uint8_t(w * 8 + byte);
    }
  }
  histograms_.resize(passCount);
  for (auto& histogram : histograms_) histogram.fill(0);
  for (const std::array<uint64_t, 3>& key : keys) {
    for (uint32_t pass = 0; pass < passCount; ++pass) {
      histograms_[pass][(key[passes[pass] / 8] >> ((passes[pass] % 8) * 8)) & 0xFF] += 1;
    }
  }
  std::span<std::array<uint64_t, 3>> from = keys,
                                     to = std::span(keyScratch_).subspan(first, end - first);
  for (uint32_t pass = 0; pass < passCount; ++pass) {
    const uint32_t w = passes[pass] / 8, shift = (passes[pass] % 8) * 8;
    std::array<uint32_t, 256>& start = histograms_[pass];
    uint32_t sum = 0;
    for (uint32_t& bucket : start) {
      const uint32_t n = bucket;
      bucket = sum;
      sum += n;
    }
    for (const std::array<uint64_t, 3>& key : from) to[start[(key[w] >> shift) & 0xFF]++] = key;
    std::swap(from, to);
  }
  // An odd number of passes leaves the keys in the scratch list.
  if (from.data() != keys.data()) std::copy(from.begin(), from.end(), keys.begin());
}

// ---------------------------------------------------------------------------------------------
// [SECTION] batches

namespace {

// Appends one instance of `entry` to `batches`, joining the last batch of this pass when it
// draws the same part the same way and its instances end where this one goes.
void addInstance(std::vector<ModelRenderer::Batch>& batches, size_t passStart,
                 std::vector<uint32_t>& instances, const ModelRenderer::Prepared& entry,
                 uint32_t variant) {
  const uint32_t at = uint32_t(instances.size());
  if (batches.size() > passStart) {
    ModelRenderer::Batch& last = batches.back();
    if (last.model == entry.model && last.part == entry.part && last.variant == variant &&
        last.first + last.count == at) {
      last.count += 1;
      instances.push_back(entry.drawIndex);
      return;
    }
  }
  batches.push_back({entry.model, entry.part, variant, at, 1, entry.depth});
  instances.push_back(entry.drawIndex);
}

}  // namespace

void ModelRenderer::buildBatches() {
  batches_.clear();
  instances_.clear();
  for (const uint32_t i : kept_) {
    const Prepared& entry = prepared_[i];
    if ((masks_[i] & 1) != 0 && entry.part->blended == 0) {
      addInstance(batches_, 0, instances_, entry, entry.variant);
    }
  }
  // Opaque batches by pipeline, then nearest first; their creation order breaks ties.
  opaqueBatches_ = uint32_t(batches_.size());
  std::sort(batches_.begin(), batches_.end(), [](const Batch& a, const Batch& b) {
    if (a.variant != b.variant) return a.variant < b.variant;
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.first < b.first;
  });
  for (const uint32_t i : kept_) {
    const Prepared& entry = prepared_[i];
    if ((masks_[i] & 1) != 0 && entry.part->blended != 0) {
      addInstance(batches_, opaqueBatches_, instances_, entry, entry.variant);
    }
  }

  shadowBatches_.clear();
  for (uint32_t v = 0; v < shadowViews_; ++v) {
    shadowFirst_[v] = uint32_t(shadowBatches_.size());
    for (const uint32_t i : kept_) {
      if ((masks_[i] & (2u << v)) == 0) continue;
      const Prepared& entry = prepared_[i];
      addInstance(shadowBatches_, shadowFirst_[v], instances_, entry,
                  entry.part->cutoff >= 0.0f ? 1u : 0u);
    }
  }
  for (uint32_t v = shadowViews_; v < shadowFirst_.size(); ++v) {
    shadowFirst_[v] = uint32_t(shadowBatches_.size());
  }
  counters_.batches = uint32_t(batches_.size() + shadowBatches_.size());
}

// ---------------------------------------------------------------------------------------------
// [SECTION] uploads

void ModelRenderer::uploadDraws() {
  const uint32_t kept = uint32_t(draws_.size());
  reserveDraws(kept, uint32_t(instances_.size()));

  // Only records that differ from what the GPU holds, in runs that bridge short gaps.
  const size_t bytes = size_t(kept) * kDrawBytes;
  const size_t old = writtenDraws_.size();
  if (old < bytes) writtenDraws_.resize(bytes, 0);
  counters_.drawBytes = 0;
  auto flush = [&](uint32_t first, uint32_t end) {
    const size_t at = size_t(first) * kDrawBytes, size = size_t(end - first) * kDrawBytes;
    write(gpu_.drawBuffer, at, draws_.data() + first, size);
    std::memcpy(writtenDraws_.data() + at, draws_.data() + first, size);
    counters_.drawBytes += size;
  };
  uint32_t runStart = 0, runEnd = 0;  // the current run, [start, end); empty at record 0
  for (uint32_t r = 0; r < kept; ++r) {
    const size_t at = size_t(r) * kDrawBytes;
    const bool changed = at + kDrawBytes > old ||
                         std::memcmp(writtenDraws_.data() + at, &draws_[r], kDrawBytes) != 0;
    if (!changed) continue;
    if (r > runEnd + kBridge) {
      if (runEnd > runStart) flush(runStart, runEnd);
      runStart = r;
    }
    runEnd = r + 1;
  }
  if (runEnd > runStart) flush(runStart, runEnd);

  write(gpu_.instanceBuffer, 0, instances_.data(), instances_.size() * sizeof(uint32_t));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] the pose pass

void ModelRenderer::pose(WGPUCommandEncoder into) {
  if (poseJobs_.empty() || gpu_.pipelines.pose == nullptr) return;
  const uint32_t jobs = uint32_t(poseJobs_.size());
  if (jobs > jobCapacity_) {
    const uint32_t capacity = std::bit_ceil(std::max<uint32_t>(jobs, 16));
    destroy(gpu_.jobBuffer);
    gpu_.jobBuffer = makeBuffer(uint64_t(capacity) * kJobSlot,
                                WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    jobCapacity_ = capacity;
    release(gpu_.poseGroup);
  }
  if (gpu_.poseGroup == nullptr) {
    gpu_.poseGroup = make::group(
        device_, gpu_.poseLayouts[0],
        {make::bind(0, gpu_.jobBuffer, 0, sizeof(PoseJob)), make::bind(1, gpu_.posedBuffer),
         make::bind(2, gpu_.jointBuffer), make::bind(3, gpu_.morphBuffer)});
  }
  jobBytes_.assign(size_t(jobs) * kJobSlot, 0);
  for (uint32_t j = 0; j < jobs; ++j) {
    std::memcpy(jobBytes_.data() + size_t(j) * kJobSlot, &poseJobs_[j].second, sizeof(PoseJob));
  }
  write(gpu_.jobBuffer, 0, jobBytes_.data(), jobBytes_.size());

  // A submission of its own costs the frame a second one, and its command buffer is made and
  // released every frame: the frame's encoder takes the pass when there is one.
  WGPUCommandEncoder encoder =
      into != nullptr ? into : wgpuDeviceCreateCommandEncoder(device_, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, gpu_.pipelines.pose);
  const GpuModel* bound = nullptr;
  for (uint32_t j = 0; j < jobs; ++j) {
    const uint32_t offset = uint32_t(j * kJobSlot);
    wgpuComputePassEncoderSetBindGroup(pass, 0, gpu_.poseGroup, 1, &offset);
    const GpuModel* model = poseJobs_[j].first;
    if (model != bound) {
      wgpuComputePassEncoderSetBindGroup(pass, 1, model->poseGroup, 0, nullptr);
      bound = model;
    }
    wgpuComputePassEncoderDispatchWorkgroups(pass, (poseJobs_[j].second.span[1] + 63) / 64, 1, 1);
  }
  wgpuComputePassEncoderEnd(pass);
  release(pass);
  if (into != nullptr) return;
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu_.queue, 1, &commands);
  release(commands);
  release(encoder);
}

}  // namespace tarn
