/*
 * The asset name is dropped here; a scene overrides this to use it.
 */
#include "tarn/render_scene.h"

namespace tarn {

bool RenderScene::loadAsset(std::string_view, std::span<const std::byte> bytes) {
  return load(bytes);
}

}  // namespace tarn
