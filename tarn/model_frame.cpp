// [SECTION] begin · joints and morph weights · instances to draw records · their uploads
//
// begin runs its phases in a fixed order every frame:
//   1. texture work, then the frame's reflection probes (model_environment.cpp);
//   2. reset: counters, lists, the frame number, the view direction of the depth keys;
//   3-5. joints and morph weights, then one draw record and one Prepared entry per shown part,
//      the scene box, and their uploads (this file);
//   6-7. the frame uniform's camera, sky and fog, the sun and the sky's light;
//   8-9. lights, shadow views, clusters, the frame uniform and shadow views written
//      (model_frame_lights.cpp);
//   10-11. visibility, the draw limit, pose jobs, sorting, batches, the diffed draw records, the
//      instance list, then the pose pass (model_batches.cpp).
// Every list keeps its storage from frame to frame, so a steady scene allocates nothing.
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

V3 asV3(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

// The node matrices an instance poses its model with.
std::span<const Matrix4> nodesOf(const ModelRenderer::Instance& instance) {
  const GpuModel& model = *instance.model;
  return instance.nodes.size() == model.nodeMatrices.size() ? instance.nodes
                                                            : std::span(model.nodeMatrices);
}

std::span<const float> weightsOf(const ModelRenderer::Instance& instance) {
  const GpuModel& model = *instance.model;
  return instance.weights.size() == model.weights.size() ? instance.weights
                                                         : std::span(model.weights);
}

bool hiddenNode(const ModelRenderer::Instance& instance, uint32_t node) {
  return node < instance.hidden.size() && instance.hidden[node] != 0;
}

// A layer index of a material as the draw record takes it: -1 unless it names a layer.
int32_t layerOrNone(int32_t layer, uint32_t layers) {
  return layer >= 0 && uint32_t(layer) < layers ? layer : -1;
}

}  // namespace

void ModelRenderer::write(WGPUBuffer buffer, uint64_t offset, const void* data, uint64_t size) {
  if (size > 0 && buffer != nullptr) writer_(buffer, offset, data, size);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] begin

void ModelRenderer::begin(const Frame& frame, std::span<const Instance> instances,
                          WGPUCommandEncoder poseInto) {
  // 1. Texture work, then the probes (the slots' `used` stamps take last frame's number).
  if (!packQueue_.empty()) pack(options_.packBudget);
  makeMips();
  placeReflections(frame);

  // 2. Reset.
  counters_ = {};
  prepared_.clear();
  instanceStarts_.clear();
  draws_.clear();
  modelSlots_ = 0;
  frameCounter_ += 1;
  // Depth keys run along the fourth row of the view-projection, which points forward for any
  // perspective projection (also one with an infinite far plane, whose reversed third row is 0);
  // an orthographic one has none there, and its third row does (backward when reversed).
  const Matrix4& vp = frame.viewProjection;
  V3 direction = {vp[3], vp[7], vp[11]};
  if (!(maths::length(direction) > 0.0f)) {
    const float sign = options_.reversedDepth ? -1.0f : 1.0f;
    direction = {vp[2] * sign, vp[6] * sign, vp[10] * sign};
  }
  depthDirection_ = maths::normalised(direction);
  cameraPlanes_ = maths::clipPlanes(vp);

  // 3-5.
  gatherJoints(instances);
  prepareParts(frame, instances);
  uploadJoints();
  // 6-7.
  writeCamera(frame);
  writeSky(frame);
  // 8-9.
  prepareLights(frame);
  writeFrame(frame);
  // 10-11.
  orderDraws();
  buildBatches();
  uploadDraws();
  pose(poseInto);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] joints and morph weights

void ModelRenderer::gatherJoints(std::span<const Instance> instances) {
  joints_.clear();
  weights_.clear();
  previousJoints_.clear();
  previousWeights_.clear();
  skinJoints_.clear();
  instanceSkins_.assign(instances.size(), 0);
  instanceWeights_.assign(instances.size(), -1);
  instanceRanges_.assign(instances.size(), {});
  for (size_t i = 0; i < instances.size(); ++i) {
    const Instance& instance = instances[i];
    if (instance.model == nullptr) continue;
    const GpuModel& model = *instance.model;

    const std::span<const float> weights = weightsOf(instance);
    const uint32_t firstJoint = uint32_t(joints_.size()), firstWeight = uint32_t(weights_.size());
    if (uint64_t(weights_.size()) + weights.size() <= options_.maxMorphWeights) {
      instanceWeights_[i] = int64_t(weights_.size());
      weights_.insert(weights_.end(), weights.begin(), weights.end());
    }

    instanceSkins_[i] = uint32_t(skinJoints_.size());
    const std::span<const Matrix4> nodes = nodesOf(instance);
    for (const GpuModel::Skin& skin : model.skins) {
      if (uint64_t(joints_.size()) + skin.joints.size() > options_.maxJoints) {
        skinJoints_.push_back(-1);
        continue;
      }
      skinJoints_.push_back(int32_t(joints_.size()));
      for (size_t j = 0; j < skin.joints.size(); ++j) {
        const int32_t node = skin.joints[j];
        const Matrix4& placed =
            node >= 0 && size_t(node) < nodes.size() ? nodes[size_t(node)] : maths::kIdentity;
        const Matrix4& bind = j < skin.inverseBind.size() ? skin.inverseBind[j] : maths::kIdentity;
        joints_.push_back(maths::multiply(maths::multiply(instance.transform, placed), bind));
      }
    }
    const uint32_t addedJoints = uint32_t(joints_.size()) - firstJoint;
    const uint32_t addedWeights = uint32_t(weights_.size()) - firstWeight;
    instanceRanges_[i] = {firstJoint, addedJoints, firstWeight, addedWeights};

    if (!options_.motion) continue;
    // Last frame's pose of the same instance when it was drawn then with the same shape of
    // joints and weights; otherwise it stands still at this frame's.
    const Remembered* last = nullptr;
    if (instance.key != 0) {
      auto found = remembered_.find(instance.key);
      if (found != remembered_.end()) last = &found->second;
    }
    if (last != nullptr && last->model == &model && last->frame + 1 == frameCounter_ &&
        last->joints.size() == addedJoints && last->weights.size() == addedWeights) {
      previousJoints_.insert(previousJoints_.end(), last->joints.begin(), last->joints.end());
      previousWeights_.insert(previousWeights_.end(), last->weights.begin(), last->weights.end());
    } else {
      previousJoints_.insert(previousJoints_.end(), joints_.begin() + firstJoint, joints_.end());
      previousWeights_.insert(previousWeights_.end(), weights_.begin() + firstWeight,
                              weights_.end());
    }
  }
}

void ModelRenderer::uploadJoints() {
  write(gpu_.jointBuffer, 0, joints_.data(), joints_.size() * sizeof(Matrix4));
  write(gpu_.morphBuffer, 0, weights_.data(), weights_.size() * sizeof(float));
  if (!options_.motion) return;
  for (auto entry = remembered_.begin(); entry != remembered_.end();) {
    entry = entry->second.frame != frameCounter_ ? remembered_.erase(entry) : std::next(entry);
  }
  write(gpu_.jointBuffer, uint64_t(options_.maxJoints) * sizeof(Matrix4), previousJoints_.data(),
        previousJoints_.size() * sizeof(Matrix4));
  write(gpu_.morphBuffer, uint64_t(options_.maxMorphWeights) * sizeof(float),
        previousWeights_.data(), previousWeights_.size() * sizeof(float));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] instances to draw records

void ModelRenderer::prepareParts(const Frame& frame, std::span<const Instance> instances) {
  Box scene;
  const V3 eye = asV3(frame.eye);
  for (size_t i = 0; i < instances.size(); ++i) {
    const Instance& instance = instances[i];
    if (instance.model == nullptr) continue;
    const GpuModel& model = *instance.model;
    const std::span<const Matrix4> nodes = nodesOf(instance);
    const size_t nodeCount = model.nodeMatrices.size();

    std::array<uint32_t, 8> written{};
    if (frame.reactive && model.paint) {
      const std::vector<uint64_t>& stamps = model.paint->written;
      for (size_t l = 0; l < std::min<size_t>(stamps.size(), 256); ++l) {
        if (stamps[l] == frameCounter_) written[l / 32] |= 1u << (l % 32);
      }
    }

    const Remembered* last = nullptr;
    if (options_.motion && instance.key != 0) {
      auto found = remembered_.find(instance.key);
      if (found != remembered_.end() && found->second.model == &model &&
          found->second.frame + 1 == frameCounter_ &&
          found->second.partMatrices.size() == model.parts.size()) {
        last = &found->second;
      }
    }

    nodeWorld_.resize(nodeCount);
    nodeDone_.assign(nodeCount, 0);
    auto world = [&](uint32_t node) -> const Matrix4& {
      if (node >= nodeCount) return instance.transform;
      if (nodeDone_[node] == 0) {
        nodeWorld_[node] = maths::multiply(instance.transform,
                                           node < nodes.size() ? nodes[node] : maths::kIdentity);
        nodeDone_[node] = 1;
      }
      return nodeWorld_[node];
    };

    const size_t firstPrepared = prepared_.size();
    instanceStarts_.push_back(uint32_t(firstPrepared));
    for (uint32_t p = 0; p < model.parts.size(); ++p) {
      const GpuModel::Part& part = model.parts[p];
      if (hiddenNode(instance, part.node)) continue;
      const Matrix4& placed = world(part.node);
      const uint32_t index = uint32_t(prepared_.size());
      // Built here, where it is hot, and copied out once.
      gpu::Draw draw;
      draw.model = placed;
      draw.previous =
          last != nullptr && last->partMatrices[p][15] != 0.0f ? last->partMatrices[p] : placed;

      // A world matrix the GPU already holds at this record's place keeps its normal matrix.
      const size_t at = size_t(index) * sizeof(gpu::Draw);
      if (writtenDraws_.size() >= at + sizeof(gpu::Draw) &&
          std::memcmp(writtenDraws_.data() + at, placed.data(), sizeof(Matrix4)) == 0) {
        std::memcpy(&draw.normal0, writtenDraws_.data() + at + offsetof(gpu::Draw, normal0),
                    3 * sizeof(gpu::Vec4));
      } else {
        const std::array<V3, 3> normal = maths::normalMatrix(placed);
        draw.normal0 = {normal[0][0], normal[0][1], normal[0][2], 0.0f};
        draw.normal1 = {normal[1][0], normal[1][1], normal[1][2], 0.0f};
        draw.normal2 = {normal[2][0], normal[2][1], normal[2][2], 0.0f};
      }

      // The material: a replacement, the model's own, or the neutral default.
      static const ModelMaterial kDefault{};
      const ModelMaterial& material =
          part.material < 0                                   ? kDefault
          : size_t(part.material) < instance.materials.size() ? instance.materials[part.material]
          : size_t(part.material) < model.materials.size()    ? model.materials[part.material]
                                                              : kDefault;
      draw.baseColor = material.baseColor;
      draw.emissive = {material.emissive[0], material.emissive[1], material.emissive[2], 0.0f};
      draw.pbr = {material.roughness, material.metalness, material.normalScale,
                  material.occlusionStrength};
      draw.maps = {layerOrNone(material.baseColorLayer, model.textureLayers),
                   layerOrNone(material.normalLayer, model.textureLayers),
                   layerOrNone(material.metallicRoughnessLayer, model.textureLayers),
                   layerOrNone(material.emissiveLayer, model.textureLayers)};
      for (int w = 0; w < 8; ++w) draw.written[w / 4][w % 4] = written[size_t(w)];

      uint8_t skipped = 0;
      Box local;
      local.min = part.min;
      local.max = part.max;

      // Morphs: this instance's weights of the part's node, and the box they can reach.
      if (part.targetCount > 0) {
        const uint32_t node = part.node;
        const std::array<uint32_t, 4>& range = instanceRanges_[i];
        const bool fits =
            instanceWeights_[i] >= 0 && node + 1 < model.weightOffsets.size() &&
            uint64_t(model.weightOffsets[node]) + part.targetCount <= range[3] &&
            uint64_t(part.firstMorphBounds) + part.targetCount <= model.morphBounds.size();
        if (!fits) {
          skipped += 1;
        } else {
          const uint32_t first = uint32_t(instanceWeights_[i]) + model.weightOffsets[node];
          draw.morph = {first, part.targetCount, part.firstDelta - part.firstVertex,
                        part.vertexCount};
          for (uint32_t t = 0; t < part.targetCount; ++t) {
            const float w = weights_[first + t];
            const GpuModel::Box& delta = model.morphBounds[part.firstMorphBounds + t];
            for (int k = 0; k < 3; ++k) {
              const float low = delta[size_t(k)], high = delta[size_t(k) + 3];
              local.min[k] += w >= 0.0f ? w * low : w * high;
              local.max[k] += w >= 0.0f ? w * high : w * low;
            }
          }
        }
      }

      // The skin, or the part's own place.
      bool mirrored = false;
      Box box;
      bool skinned = false;
      if (part.skin >= 0) {
        const int32_t entry = size_t(part.skin) < model.skins.size()
                                  ? skinJoints_[instanceSkins_[i] + uint32_t(part.skin)]
                                  : -1;
        if (entry < 0) {
          skipped += 1;
        } else {
          skinned = true;
          draw.params[2] = float(entry);
          draw.params[3] = 1.0f;
          mirrored = maths::determinant3(joints_[size_t(entry)]) < 0.0f;
          const size_t count = model.skins[size_t(part.skin)].joints.size();
          for (size_t j = 0; j < count; ++j) {
            box.join(maths::transformBox(joints_[size_t(entry) + j], local));
          }
        }
      }
      if (!skinned) {
        mirrored = maths::determinant3(placed) < 0.0f;
        box = maths::transformBox(placed, local);
      }
      draw.params[0] = part.cutoff;
      draw.params[1] = part.blended != 0 ? 1.0f : 0.0f;
      if (part.skin >= 0 || part.targetCount > 0) scene.join(box);

      // Camera culling; a box empty across the screen is drawn.
      Prepared entry;
      const bool across = box.min[0] <= box.max[0] && box.min[1] <= box.max[1];
      entry.visible = !across || !maths::outside(cameraPlanes_, box);

      // Probe light and the reflection probe at the box's centre.
      float flags = model.lightmapIndirect ? 2.0f : 0.0f;
      float reflection = 0.0f;
      const V3 centre = box.centre();
      if (across) {
        for (const ProbeSet& set : frame.probes) {
          if (set.probes == nullptr) continue;
          std::array<float, 27> sh;
          const Vec3 local = {centre[0] - set.offset[0], centre[1] - set.offset[1],
                              centre[2] - set.offset[2]};
          if (!set.probes->irradiance(local, sh)) continue;
          for (int k = 0; k < 9; ++k)
            draw.probe[size_t(k)] = {sh[3 * k], sh[3 * k + 1], sh[3 * k + 2], 0.0f};
          flags += 1.0f;
          break;
        }
        float smallest = maths::kInfinity;
        for (size_t c = 0; c < placed_.size(); ++c) {
          const PlacedCube& cube = placed_[c];
          bool inside = true;
          for (int k = 0; k < 3; ++k) {
            inside = inside && cube.low[k] <= centre[k] && centre[k] <= cube.high[k];
          }
          const float volume = (cube.high[0] - cube.low[0]) * (cube.high[1] - cube.low[1]) *
                               (cube.high[2] - cube.low[2]);
          if (inside && (reflection == 0.0f || volume < smallest)) {
            smallest = volume;
            reflection = float(c + 1);
          }
        }
      }
      draw.surface = {model.hasSurfaces ? 1.0f : 0.0f,
                      model.lightmap != nullptr ? model.lightmapRange : 0.0f, flags, reflection};

      if (model.frameStamp != frameCounter_) {
        model.frameStamp = frameCounter_;
        model.frameSlot = modelSlots_++;
      }
      const float depth = maths::dot(depthDirection_, maths::sub(centre, eye));

      entry.model = &model;
      entry.part = &part;
      entry.recordOffset = uint32_t(at);
      entry.variant = (mirrored ? kMirrored : 0) | (part.doubleSided != 0 ? 0 : kSingleSided) |
                      (part.blended != 0 ? kBlended : 0);
      entry.modelSlot = model.frameSlot;
      entry.partIndex = p;
      entry.depth = std::isnan(depth) ? 0.0f : depth;  // NaN would not order
      entry.min = box.min;
      entry.max = box.max;
      entry.skipped = skipped;
      prepared_.push_back(entry);
      draws_.push_back(draw);
    }

    if (options_.motion && instance.key != 0) {
      Remembered& kept = remembered_[instance.key];
      kept.model = &model;
      kept.frame = frameCounter_;
      kept.partMatrices.assign(model.parts.size(), Matrix4{});
      for (size_t e = firstPrepared; e < prepared_.size(); ++e) {
        kept.partMatrices[prepared_[e].partIndex] = draws_[e].model;
      }
      const std::array<uint32_t, 4>& range = instanceRanges_[i];
      kept.joints.assign(joints_.begin() + range[0], joints_.begin() + range[0] + range[1]);
      kept.weights.assign(weights_.begin() + range[2], weights_.begin() + range[2] + range[3]);
    }

    // Rigid parts reach the scene box through their nodes.
    for (uint32_t n = 0; n < nodeCount && n < model.nodeBounds.size(); ++n) {
      if (n < model.nodeSkins.size() && model.nodeSkins[n] >= 0) continue;
      if (hiddenNode(instance, n)) continue;
      const GpuModel::Box& bounds = model.nodeBounds[n];
      Box local;
      local.min = {bounds[0], bounds[1], bounds[2]};
      local.max = {bounds[3], bounds[4], bounds[5]};
      if (local.empty()) continue;
      scene.join(maths::transformBox(world(n), local));
    }
  }
  instanceStarts_.push_back(uint32_t(prepared_.size()));
  sceneMin_ = scene.min;
  sceneMax_ = scene.max;
}

}  // namespace tarn
