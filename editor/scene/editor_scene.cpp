#include "editor/scene/editor_scene.h"

#include <algorithm>
#include <array>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/gpu_view.h"
#include "tarn/gpu.h"
#include "tarn/log.h"

namespace editor {

namespace {

void writeLayers(WGPUQueue queue, WGPUTexture texture, uint32_t first, uint32_t count,
                 const uint8_t* pixels) {
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture;
  destination.origin = {0, 0, first};
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.bytesPerRow = EditorScene::kGrainSize * 4;
  layout.rowsPerImage = EditorScene::kGrainSize;
  const WGPUExtent3D extent{EditorScene::kGrainSize, EditorScene::kGrainSize, count};
  wgpuQueueWriteTexture(queue, &destination, pixels, size_t(EditorScene::kPictureBytes) * count,
                        &layout, &extent);
}

}  // namespace

EditorScene::EditorScene(Editor* editor) : shownEditor(editor) {
  const float s = Editor::fitView(kDefaultViewWidth, kDefaultViewHeight).scale;
  setSize(kDefaultViewWidth / s, kDefaultViewHeight / s);
  keepPicture(true);
}

EditorScene::~EditorScene() {
  pictureShown = false;
  tarn::release(queue);
  tarn::destroy(grain);
}

float EditorScene::pixelScale() const { return pixelWidth > 0 ? float(pixelWidth) / width : 1.0f; }

void EditorScene::show(Editor* editor) {
  if (editor != shownEditor) {
    effects.forget();
    uploadedPictureCount = 0;
    if (pictureShown) {
      pictureShown = false;
      clearPicture();
    }
  }
  shownEditor = editor;
  if (editor == nullptr) return;
  editor->setModelsComing(models.pending());
  editor->setMouthModel(models.mouthReady());
  editor->setKnobModel(models.knobReady());
  editor->setNameModel(models.nameReady());
  editor->setEffects(effects.compiled());
}

void EditorScene::initialize(const tarn::RenderContext& context) {
  tarn::logMessage(tarn::LogLevel::Info, "Quenz editor: device ready");
  tarn::CanvasScene::initialize(context);
  makeGrain(context.device);
  models.initialize(
      context.device, [this] { show(shownEditor); }, context.thread);
  effects.initialize(
      context.device, [this] { show(shownEditor); }, context.thread);
}

void EditorScene::initialized() { show(shownEditor); }

void EditorScene::makeGrain(WGPUDevice device) {
  tarn::release(queue);
  tarn::destroy(grain);
  const std::vector<uint8_t> pixels = Editor::grainPixels();
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {kGrainSize, kGrainSize, 3};
  desc.format = WGPUTextureFormat_RGBA8UnormSrgb;
  desc.usage =
      WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc;
  grain = wgpuDeviceCreateTexture(device, &desc);
  queue = wgpuDeviceGetQueue(device);
  writeLayers(queue, grain, 0, 2, pixels.data());
  uploadedPictureCount = 0;
  WGPUTextureViewDescriptor viewDesc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  viewDesc.dimension = WGPUTextureViewDimension_2DArray;
  WGPUTextureView view = wgpuTextureCreateView(grain, &viewDesc);
  if (renderer() != nullptr) renderer()->bindAtlas(view, 0, false);
  tarn::release(view);
}

void EditorScene::resize(uint32_t w, uint32_t h) {
  tarn::CanvasScene::resize(w, h);
  pixelWidth = w;
}

bool EditorScene::releaseDevice() {
  models.release();
  effects.release();
  show(shownEditor);
  const bool released = tarn::CanvasScene::releaseDevice();
  pictureShown = false;
  tarn::release(queue);
  tarn::destroy(grain);
  return released;
}

void EditorScene::update(float) {
  base.reset(width, height);
  if (shownEditor == nullptr) return;
  // A new theme or scale changes nearly every pixel: drawn whole rather than compared.
  const int theme = Editor::themeRevision();
  if (theme != paintedTheme || pixelScale() != paintedScale) redrawAll();
  paintedTheme = theme;
  paintedScale = pixelScale();
  shownEditor->setPixelScale(pixelScale());
  shownEditor->paint(overlay, width, height);
  showCameraPicture();
}

void EditorScene::clearPicture() {
  if (grain == nullptr || queue == nullptr) return;
  static const std::vector<uint8_t> zeros(kPictureBytes, 0);
  writeLayers(queue, grain, kPictureLayer, 1, zeros.data());
  textureChanges().layerChanged(0, kPictureLayer);
  pictureClears += 1;
}

void EditorScene::showCameraPicture() {
  const Editor& editor = *shownEditor;
  if (editor.cameraPictureOn && !editor.cameraPicture.pixels.empty()) {
    // Only a new picture of exactly 256 x 256 RGBA goes up; anything else keeps the last one.
    if (grain != nullptr && queue != nullptr && editor.cameraPictureCount != uploadedPictureCount &&
        editor.cameraPicture.pixels.size() == kPictureBytes) {
      writeLayers(queue, grain, kPictureLayer, 1, editor.cameraPicture.pixels.data());
      textureChanges().layerChanged(0, kPictureLayer);
      pictureUploads += 1;
      uploadedPictureCount = editor.cameraPictureCount;
      pictureShown = true;
    }
  } else if (pictureShown) {
    pictureShown = false;
    uploadedPictureCount = 0;
    clearPicture();
  }
}

void EditorScene::render(WGPUCommandEncoder encoder, WGPUTextureView view) {
  tarn::CanvasRenderer* canvasRenderer = renderer();
  if (canvasRenderer != nullptr && shownEditor != nullptr) {
    const std::array<float, 5> weights = Editor::vowelWeights(shownEditor->drawnVowel);
    models.render(encoder, weights, shownEditor->knobFaces, pixelScale(), *canvasRenderer);
    effects.render(encoder, *shownEditor, *canvasRenderer);
    // What the canvas must draw again where it shows them: the picture's areas as fractions of
    // it, grown by a pixel of the picture for its filtering.
    const float pw = ModelLayer::kPictureWidth, ph = ModelLayer::kPictureHeight;
    const float pixel = 1.0f / std::max(1.0f, pixelScale());
    for (const tarn::ui::Rect& area : models.changedAreas()) {
      const tarn::ui::Rect grown = area.inset(-pixel);
      textureChanges().previewChanged(
          {grown.x / pw, grown.y / ph, grown.width / pw, grown.height / ph});
    }
    for (uint32_t layer = 0; layer < 2; ++layer)
      if ((effects.drawnLayers() >> layer & 1) != 0) textureChanges().layerChanged(1, layer);
  }
  tarn::CanvasScene::render(encoder, view);
}

}  // namespace editor
