/*
 * Passes each frame description through three slots, next_ to input_ to spent_, so that its
 * painting buffers circulate between the host and the renderer. take() fills the first, update()
 * shifts it on and swaps its canvas with the overlay drawn before, and drawnInput() empties the
 * last. update() settles what the frame depends on (the glyph copy, the camera layer, the redraw
 * flags) before render() records any pass. Flags, glyph pages and camera pixels come once, so a
 * description that is replaced undrawn hands them to its successor.
 */
#include "editor/scene/editor_scene.h"

#include <algorithm>
#include <array>
#include <vector>

#include "editor/editor.h"
#include "tarn/gpu.h"
#include "tarn/log.h"

namespace editor {

namespace {

// The pixels hold `count` tightly packed RGBA layers: 256 x 4 = 1024 bytes a row and 262,144 bytes
// a layer, so the two grain layers take 524,288 bytes.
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

// The static palette is shared by all calls without a lock, so they must stay on one thread.
void describeFrame(const Editor& editor, FrameInput& in) {
  in.themeRevision = Editor::themeRevision();
  in.weights = Editor::vowelWeights(editor.drawnVowel);
  in.knobFaces = editor.knobFaces;
  in.look = ModelLayer::Look::current();
  in.effects = editor.gpuEffects;
  in.sonogram = editor.sonogram;
  in.breath = editor.breath;
  // The palette follows the theme: made again only when it changed.
  static EffectsLayer::Palette palette;
  static int paletteRevision = -1;
  if (paletteRevision != in.themeRevision) {
    palette = EffectsLayer::palette();
    paletteRevision = in.themeRevision;
  }
  in.palette = palette;
}

void FrameInput::takeOver(FrameInput& replaced) {
  redrawAll = redrawAll || replaced.redrawAll;
  newEditor = newEditor || replaced.newEditor;
  // Requests add up: 1 here and 2 in the replaced description ask for 3 read-backs of the same
  // frame.
  captures += replaced.captures;
  // Pixels are inherited only under an equal count. Under a newer count they would pass for a
  // picture they are not.
  if (cameraPixels.empty() && replaced.cameraCount == cameraCount)
    cameraPixels = std::move(replaced.cameraPixels);
  if (glyphsReset) return;  // every page is in this one
  // The replaced one's pages first; this one's are newer.
  std::vector<GlyphPage> pages = std::move(replaced.glyphPages);
  // Older pages 0 and 2 with newer pages 2 and 3 give page 0 from the older description and pages
  // 2 and 3 from the newer.
  for (GlyphPage& page : glyphPages) {
    auto same = std::find_if(pages.begin(), pages.end(),
                             [&](const GlyphPage& p) { return p.index == page.index; });
    if (same != pages.end())
      *same = std::move(page);
    else
      pages.push_back(std::move(page));
  }
  glyphPages = std::move(pages);
  // This description's own flag is false here, so an older reset is carried on; without it, pages
  // from before the clear would stay in the scene's copy.
  glyphsReset = replaced.glyphsReset;
}

EditorScene::EditorScene() : glyphs_(std::make_shared<tarn::ui::GlyphAtlas>(0)) {
  // Dividing the view by its fit scale gives the canvas size in design units.
  const float s = Editor::fitView(kDefaultViewWidth, kDefaultViewHeight).scale;
  setSize(kDefaultViewWidth / s, kDefaultViewHeight / s);
  keepPicture(true);
  // The glyphs are placed where the painting is made; here the painting only samples them.
  placesGlyphs(false);
}

EditorScene::~EditorScene() {
  pictureShown = false;
  tarn::release(queue);
  tarn::destroy(grain);
}

float EditorScene::pixelScale() const { return pixelWidth > 0 ? float(pixelWidth) / width : 1.0f; }

void EditorScene::take(std::unique_ptr<FrameInput> input) {
  if (input == nullptr) return;
  if (next_ != nullptr) {
    input->takeOver(*next_);
    // Replaced unseen: painted into again, like a drawn one.
    if (spent_ == nullptr) spent_ = std::move(next_);
  }
  models.setLook(input->look);
  // When spent_ was already full, the replaced description is still in next_ and is freed by this
  // assignment.
  next_ = std::move(input);
}

void EditorScene::dropWaiting() {
  if (next_ == nullptr) return;
  // Later descriptions carry just the pages written after this one, so its pages and its full
  // redraw go into the scene now.
  takeGlyphs(*next_);
  if (next_->redrawAll) redrawAll();
  spent_ = std::move(next_);
}

EditorScene::Layers EditorScene::layers() const {
  return {models.pending(), models.mouthReady(), models.knobReady(), models.nameReady(),
          effects.compiled()};
}

// The canvas scene comes first because makeGrain() binds the grain only when renderer() is not
// null.
void EditorScene::initialize(const tarn::RenderContext& context) {
  tarn::logMessage(tarn::LogLevel::Info, "Quenz editor: device ready");
  tarn::CanvasScene::initialize(context);
  makeGrain(context.device);
  models.initialize(context.device, {}, context.thread);
  effects.initialize(context.device, {}, context.thread);
}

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
  // Layer 2 is not written here: WebGPU reads a fresh texture as zeros, so it is blank until a
  // camera picture arrives.
  writeLayers(queue, grain, 0, 2, pixels.data());
  // The new texture holds no camera picture. With the count back at 0, showCameraPicture() uploads
  // the kept pixels again.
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

// The waiting and drawn descriptions, the glyph copy and cameraPixels_ live in ordinary memory and
// outlast the device, so a later initialize() can go on from them.
bool EditorScene::releaseDevice() {
  models.release();
  effects.release();
  const bool released = tarn::CanvasScene::releaseDevice();
  pictureShown = false;
  tarn::release(queue);
  tarn::destroy(grain);
  return released;
}

void EditorScene::takeGlyphs(FrameInput& input) {
  tarn::ui::GlyphAtlas& atlas = *glyphs_;
  if (input.glyphsReset) atlas.pages.clear();
  // Sized before the loop, which skips a page whose index lies past the end.
  if (atlas.pages.size() < input.glyphPageCount) atlas.pages.resize(input.glyphPageCount);
  for (FrameInput::GlyphPage& page : input.glyphPages) {
    if (page.index >= atlas.pages.size()) continue;
    tarn::ui::GlyphAtlas::Page& copy = atlas.pages[page.index];
    copy.pixels.swap(page.pixels);
    copy.version = page.version;
    page.index = UINT32_MAX;  // taken: what the buffer holds now is an old page's
  }
  atlas.version = std::max(atlas.version, input.glyphVersion);
  atlas.generation = input.glyphGeneration;
  atlas.maxPages = int32_t(std::max(atlas.pages.size(), size_t(atlas.maxPages)));
  // The page buffers go back with the description, to be painted into again.
  input.glyphsReset = false;
}

void EditorScene::update(float) {
  base.reset(width, height);
  if (next_ != nullptr) {
    FrameInput& in = *next_;
    takeGlyphs(in);
    if (in.redrawAll) redrawAll();
    if (in.newEditor) {
      effects.forget();
      // Two editors can reach the same picture count, so the old count is dropped; otherwise the
      // new editor's picture could be taken for one already uploaded.
      uploadedPictureCount = 0;
      cameraCount_ = 0;
      cameraPixels_.clear();
      if (pictureShown) {
        pictureShown = false;
        clearPicture();
      }
    }
    in.redrawAll = in.newEditor = false;
    setSize(in.width, in.height);
    // The painting becomes the overlay; the overlay drawn before goes back to be painted into.
    std::swap(overlay, in.overlay);
    // The result is above every version seen on either canvas, so a swapped canvas cannot look
    // unchanged: a last version of 7 with canvases at 5 and 3 gives 8.
    overlayVersion_ = std::max(overlayVersion_, std::max(overlay.version, in.overlay.version)) + 1;
    overlay.version = overlayVersion_;
    // The painting arrives pointing at the host's atlas; its glyphs are turned to the scene's
    // copy, which takeGlyphs() has just updated.
    if (overlay.glyphAtlas) overlay.glyphAtlas = glyphs_;
    // input_ must move out before next_ moves in, or the description drawn before would be freed
    // instead of going back.
    spent_ = std::move(input_);
    input_ = std::move(next_);
  }
  // With nothing new waiting, the last description stays in input_ and is drawn again.
  if (input_ == nullptr) return;
  // A new theme or scale changes nearly every pixel: drawn whole rather than compared.
  const int theme = input_->themeRevision;
  // paintedScale starts at 0, which differs from any real scale, so the first paint is a whole
  // one.
  if (theme != paintedTheme || pixelScale() != paintedScale) redrawAll();
  paintedTheme = theme;
  paintedScale = pixelScale();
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
  FrameInput& in = *input_;
  // The picture stays here for a new device, as the host's thread hands each one over once.
  if (!in.cameraPixels.empty()) {
    // The swap leaves the previous picture's buffer in the description, where clearing it keeps
    // its capacity for reuse.
    cameraPixels_.swap(in.cameraPixels);
    cameraCount_ = in.cameraCount;
    in.cameraPixels.clear();
  }
  if (in.cameraOn && in.cameraCount != 0) {
    // Only a new picture of exactly 256 x 256 RGBA goes up; anything else keeps the last one.
    if (grain != nullptr && queue != nullptr && in.cameraCount != uploadedPictureCount &&
        cameraCount_ == in.cameraCount && cameraPixels_.size() == kPictureBytes) {
      writeLayers(queue, grain, kPictureLayer, 1, cameraPixels_.data());
      textureChanges().layerChanged(0, kPictureLayer);
      pictureUploads += 1;
      uploadedPictureCount = in.cameraCount;
      pictureShown = true;
    }
  } else if (pictureShown) {
    pictureShown = false;
    // Forgetting the count lets the same picture go up again when the camera is turned back on,
    // since clearPicture() wipes it from the layer.
    uploadedPictureCount = 0;
    clearPicture();
  }
}

void EditorScene::render(WGPUCommandEncoder encoder, WGPUTextureView view) {
  tarn::CanvasRenderer* canvasRenderer = renderer();
  if (canvasRenderer != nullptr && input_ != nullptr) {
    const FrameInput& in = *input_;
    // Both layers are recorded before the canvas passes, which sample their textures from the same
    // encoder.
    models.render(encoder, in.weights, in.knobFaces, pixelScale(), in.look, *canvasRenderer);
    effects.render(encoder, {in.effects, &in.sonogram, &in.breath, in.palette}, *canvasRenderer);
    // What the canvas must draw again where it shows them: the picture's areas as fractions of
    // it, grown by a pixel of the picture for its filtering.
    const float pw = ModelLayer::kPictureWidth, ph = ModelLayer::kPictureHeight;
    // One output pixel in design units, at most 1: a scale of 2 gives 0.5, and a scale of 0.5
    // still gives 1.
    const float pixel = 1.0f / std::max(1.0f, pixelScale());
    for (const tarn::ui::Rect& area : models.changedAreas()) {
      const tarn::ui::Rect grown = area.inset(-pixel);
      textureChanges().previewChanged(
          {grown.x / pw, grown.y / ph, grown.width / pw, grown.height / ph});
    }
    // Bit n stands for layer n, so a mask of 2 marks the smoke and leaves the sonogram alone.
    for (uint32_t layer = 0; layer < 2; ++layer)
      if ((effects.drawnLayers() >> layer & 1) != 0) textureChanges().layerChanged(1, layer);
  }
  tarn::CanvasScene::render(encoder, view);
}

}  // namespace editor
