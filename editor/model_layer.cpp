/*
 * Holds the device and callback from initialize until release clears them; render has an empty
 * body, and the callback is stored but not called.
 */
#include "editor/model_layer.h"

#include <utility>

namespace editor {

void ModelLayer::initialize(WGPUDevice device, std::function<void()> onChange) {
  release();
  device_ = device;
  onChange_ = std::move(onChange);
}

void ModelLayer::release() {
  device_ = nullptr;
  onChange_ = nullptr;
}

void ModelLayer::render(WGPUCommandEncoder, std::span<const float>,
                        std::span<const Editor::KnobFace>, float, tarn::CanvasRenderer&) {}

}  // namespace editor
