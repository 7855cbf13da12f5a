#pragma once
// The pending BC7 work of a paint's textures (tarn::ModelRenderer::pack): one job per texture,
// layer and mip level, in the order upload makes them (the colour texture's layers in order, each
// layer's levels from 0 up, then the same for the data texture). A job is encoded a row of 4 x 4
// blocks at a time; `next` and `row` say where the work stands. Only the renderer's texture code
// and its tests read these records.
// [main-thread]: the thread that owns the device.

#include <cstdint>
#include <vector>

#include "tarn/gpu_model.h"

namespace tarn {

class ModelRenderer;

// One packing job: one mip level of one layer of one texture.
struct PackingLevel {
  uint32_t texture = 0;  // 0 the colour texture, 1 the data texture
  uint32_t layer = 0;
  uint32_t level = 0;            // mip level
  uint32_t size = 0;             // side of that level, texels
  std::vector<uint8_t> rgba;     // the level's texels, size x size x 4; emptied once encoded
  std::vector<uint8_t> encoded;  // the BC7 blocks so far, row after row, 16 bytes a block
  // Rows of blocks, and blocks a row.
  uint32_t blocks() const { return (size + 3) / 4; }
};

struct GpuModel::Packing {
  const ModelRenderer* renderer = nullptr;  // the renderer whose queue does the work
  std::vector<PackingLevel> jobs;
  uint64_t next = 0;  // the first unfinished job
  uint32_t row = 0;   // its next row of blocks
};

}  // namespace tarn
