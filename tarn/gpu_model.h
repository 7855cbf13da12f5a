#pragma once
// A tarn::Model made ready for the GPU by one tarn::ModelRenderer: its streams in device buffers,
// its texture layers in array textures, and the CPU tables the frame preparation reads every
// frame. The host owns it; the renderer only borrows it. It must be destroyed while its device is
// alive, before or after the renderer that made it.
//
// Vertex stream 0 (`positions`): three floats a vertex, stride 12. Vertex stream 1
// (`attributes`), stride 32: octahedral normal (2 x snorm16), colour (4 x unorm16), UV (2 x f32),
// emissive rgb and texture layer (4 x f16), roughness and metalness (4 x unorm8, the last two 0).
// `skinBuffer`, `surfaceBuffer` and `morphBuffer` hold the model's records as tarn::Model keeps
// them. A Paint is shared by every GpuModel that draws the same textures; the Packing it may hold
// is the pending BC7 work of those textures.
// [main-thread]: the thread that owns the device.

#include <webgpu/webgpu.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tarn/model.h"

namespace tarn {

struct GpuModel {
  // Minimum xyz, maximum xyz.
  using Box = std::array<float, 6>;

  // One drawable primitive placed on one node.
  struct Part {
    uint32_t node = 0;
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    float cutoff = -1.0f;                        // the alpha cutoff of a masked primitive, else -1
    uint8_t blended = 0;                         // 1 for alpha blending
    uint8_t doubleSided = 0;                     // drawn without back-face culling
    int32_t skin = -1;                           // the node's skin when the primitive is skinned
    std::array<float, 3> min{0.0f, 0.0f, 0.0f};  // box of the positions its indices name
    std::array<float, 3> max{0.0f, 0.0f, 0.0f};
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    uint32_t firstDelta = 0;
    uint32_t targetCount = 0;
    uint32_t firstMorphBounds = 0;  // into `morphBounds`
    uint32_t usedFirst = 0;         // lowest vertex its indices name
    uint32_t usedCount = 0;         // highest - lowest + 1; 0 without indices
    int32_t material = -1;          // -1 the default material
  };

  struct Skin {
    std::vector<int32_t> joints;       // node indices
    std::vector<Matrix4> inverseBind;  // one per joint
  };

  struct Packing;  // pending BC7 work of shared textures

  struct Paint {
    std::vector<uint64_t> written;               // per layer: frame counter + 1 at its last write
    std::vector<std::vector<uint8_t>> previous;  // per layer: the RGBA bytes of that write
    std::vector<GpuModel*> users;                // every GpuModel drawing these textures
    std::shared_ptr<Packing> packing;            // null when nothing is pending
  };

  std::vector<Matrix4> nodeMatrices;  // every node's `world`, in node order
  std::vector<Part> parts;            // opaque and masked parts first, then blended ones
  std::vector<ModelMaterial> materials;
  std::vector<Box> morphBounds;  // per primitive and target: box of its position offsets
  std::vector<Skin> skins;
  std::vector<Box> nodeBounds;  // per node: its mesh's box, or the empty box
  std::vector<int32_t> nodeSkins;
  std::vector<float> weights;           // default morph weights, node after node
  std::vector<uint32_t> weightOffsets;  // per node where its weights begin, then the total
  std::vector<float> lightLengths, lightRadii, lightRims, lightBaked;  // per model light
  uint32_t textureSize = 0;  // side of every layer; 0 without usable textures
  uint32_t textureLayers = 0;
  uint32_t mipLevels = 1;
  std::vector<bool> dataLayers;  // per layer: used as a normal or metallic-roughness map
  std::shared_ptr<Paint> paint = std::make_shared<Paint>();
  // The renderer's frame counter when the frame preparation last gave the model a slot, and the
  // slot: bookkeeping of the renderer that draws it, written through its const instances.
  mutable uint64_t frameStamp = 0;
  mutable uint32_t frameSlot = 0;

  WGPUBuffer positions = nullptr;
  WGPUBuffer attributes = nullptr;
  WGPUBuffer indexBuffer = nullptr;  // 32-bit indices
  WGPUBuffer skinBuffer = nullptr;
  WGPUBuffer surfaceBuffer = nullptr;
  WGPUBuffer morphBuffer = nullptr;
  bool hasSurfaces = false;
  WGPUTexture colorTexture = nullptr;  // all layers (RGBA8Unorm, viewed as sRGB for colour)
  WGPUTexture dataTexture = nullptr;   // all layers with data mips; only when a layer is both
  WGPUBuffer lightmapUvs = nullptr;    // made by ModelRenderer::attachLightmap
  WGPUTexture lightmap = nullptr;
  float lightmapRange = 0.0f;  // factor of the baked texels, copied by attachLightmap
  bool lightmapIndirect = false;
  WGPUBindGroup materialGroup = nullptr;  // made by ModelRenderer::bindModel
  WGPUBindGroup poseGroup = nullptr;
  // Held by every GpuModel sharing these buffers and textures; sharing a model gives the source
  // one too, so it is shared state rather than part of the source's value.
  mutable std::shared_ptr<uint8_t> sharing;

  GpuModel() = default;
  ~GpuModel();
  GpuModel(const GpuModel&) = delete;
  GpuModel& operator=(const GpuModel&) = delete;
};

}  // namespace tarn
