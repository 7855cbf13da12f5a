#pragma once
// The tests' and the benchmark's way into an editor::ModelLayer: its three models with their
// renderers and uploads, what it drew with, and its frame steps.

#include "editor/scene/model_layer.h"

namespace editor {

class ModelLayerPeer {
 public:
  enum class Which { Mouth, Knob, Name };

  explicit ModelLayerPeer(ModelLayer& layer) : l_(layer) {}

  ModelLayer::Shown& shown(Which which) {
    return which == Which::Mouth ? l_.mouth_ : which == Which::Knob ? l_.knob_ : l_.name_;
  }
  tarn::ModelRenderer* renderer(Which which) { return shown(which).renderer.get(); }
  tarn::GpuModel* uploaded(Which which) { return shown(which).uploaded.get(); }
  tarn::Model* model(Which which) { return shown(which).model.get(); }
  WGPUTexture colourTarget() const { return l_.targets_.colour; }
  const std::vector<tarn::ModelRenderer::Light>& knobLights() const { return l_.knobLights_; }
  const std::vector<tarn::ModelRenderer::Instance>& knobInstances() const {
    return l_.knobInstances_;
  }
  const std::vector<tarn::ModelMaterial>& mouthMaterials() const { return l_.mouthMaterials_; }
  int32_t mouthNode() const { return l_.mouthNode_; }
  WGPURenderPipeline shrinkPipeline() const { return l_.shrinkPipeline_; }

  // The frame steps as render runs them, with the theme's colours; each pose pass on its own.
  void beginMouth(std::span<const float> weights, float aspect) {
    l_.colours_ = Editor::modelColors();
    l_.beginMouth(nullptr, weights, aspect);
  }
  void beginKnobs(std::span<const Editor::KnobFace> faces) {
    l_.colours_ = Editor::modelColors();
    l_.beginKnobs(nullptr, faces);
  }
  void beginName(float aspect) {
    l_.colours_ = Editor::modelColors();
    l_.beginName(nullptr, aspect);
  }

 private:
  ModelLayer& l_;
};

}  // namespace editor
