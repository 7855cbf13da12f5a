#include "tarn/gpu_model.h"

#include <algorithm>

#include "tarn/gpu.h"

namespace tarn {

GpuModel::~GpuModel() {
  if (paint) std::erase(paint->users, this);
  destroy(lightmapUvs);
  destroy(lightmap);
  release(materialGroup);
  release(poseGroup);
  // A model made by sharing leaves the buffers and textures to the last holder of the token.
  const bool last = !sharing || sharing.use_count() == 1;
  for (WGPUBuffer* buffer :
       {&positions, &attributes, &indexBuffer, &skinBuffer, &surfaceBuffer, &morphBuffer}) {
    if (last) destroy(*buffer);
    release(*buffer);
  }
  for (WGPUTexture* texture : {&colorTexture, &dataTexture}) {
    if (last) destroy(*texture);
    release(*texture);
  }
}

}  // namespace tarn
