// The default drawing on the GPU (lavapipe where there is no GPU): a set of controls in their
// states, drawn offscreen by the canvas renderer, written to build/pictures/controls/controls.png
// for the eye and checked at known pixels: track, fill and thumb colours, a disabled control at
// 45 % alpha, the focus ring 2 px outside, the caret early and late in its blink, a pressed button
// at 96 % of its size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tarn/gpu.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/controls.h"
#include "tests/canvas_gpu/gpu_canvas.h"
#include "tests/controls/fixtures.h"

namespace tarn::ui::test {
namespace {

using canvas_test::Gpu;
using canvas_test::Image;

constexpr uint32_t kWidth = 760, kHeight = 540;
constexpr uint32_t kBackground = 0x2A1E38;

// The pieces of the picture. Each panel is a Controls of its own, so that hover, a pointer press,
// visible focus and three focused text fields can all show at once; all draw into one canvas.
struct Picture {
  Controls buttons, pressedPanel, values, selection, composition, caretOn, caretOff, fields, area,
      icons;
  Control plain, hovered, focused, quiet, small, pressed, toggleOff, toggleOn, toggleDim;
  Control slider0, slider50, slider100, sliderDim, knobMin, knobMid, knobMax, segLeft, segMid,
      segRight;
  Control selected, composed, caretShown, caretHidden, placeholder;
  Control list;
  std::vector<Control> listButtons = std::vector<Control>(12);
  Control gear;

  static void frame(Controls& ui, const std::vector<std::pair<Control*, Rect>>& items,
                    Control* parent = nullptr) {
    ui.begin(float(kWidth), float(kHeight), uiFont());
    for (const auto& [c, r] : items) ui.add(*c, r, parent && c != parent ? parent : nullptr);
    ui.end();
  }

  Picture() {
    plain.label = "Plain";
    hovered.label = "Hover";
    focused.label = "Focus";
    quiet.label = "Quiet";
    quiet.quiet = true;
    small.label = "Small";
    small.small = true;
    frame(buttons, {{&plain, {20, 20, 120, 40}},
                    {&hovered, {160, 20, 120, 40}},
                    {&focused, {300, 20, 120, 40}},
                    {&quiet, {440, 20, 120, 40}},
                    {&small, {580, 26, 80, 28}}});
    buttons.hoverAt(170, 30);
    buttons.focusState(&focused, false);

    pressed.label = "Pressed";
    for (Control* t : {&toggleOff, &toggleOn, &toggleDim}) t->kind = ControlKind::Toggle;
    toggleOff.label = "Off";
    toggleOn.label = "On";
    toggleOn.on = toggleDim.on = true;
    toggleDim.label = "Dim";
    toggleDim.disabled = true;
    frame(pressedPanel, {{&pressed, {20, 80, 120, 40}},
                         {&toggleOff, {160, 80, 180, 40}},
                         {&toggleOn, {360, 80, 180, 40}},
                         {&toggleDim, {560, 80, 160, 40}}});
    pressedPanel.pointer(PointerPhase::Press, 0, 30, 90, false);

    for (Control* s : {&slider0, &slider50, &slider100, &sliderDim}) s->kind = ControlKind::Slider;
    slider50.value = sliderDim.value = 50;
    slider100.value = 100;
    sliderDim.disabled = true;
    for (Control* k : {&knobMin, &knobMid, &knobMax}) k->kind = ControlKind::Knob;
    knobMid.value = 50;
    knobMax.value = 100;
    for (Control* s : {&segLeft, &segMid, &segRight}) s->segment = true;
    segLeft.label = "LP";
    segMid.label = "HP";
    segRight.label = "BP";
    segLeft.joinRight = segMid.joinLeft = segMid.joinRight = segRight.joinLeft = true;
    segMid.fillColor = Color::hex(0x6A3A8C);
    frame(values, {{&slider0, {20, 140, 220, 30}},
                   {&slider50, {260, 140, 220, 30}},
                   {&slider100, {500, 140, 220, 30}},
                   {&sliderDim, {20, 180, 220, 30}},
                   {&knobMin, {280, 180, 60, 60}},
                   {&knobMid, {360, 180, 60, 60}},
                   {&knobMax, {440, 180, 60, 60}},
                   {&segLeft, {530, 194, 64, 32}},
                   {&segMid, {594, 194, 64, 32}},
                   {&segRight, {658, 194, 64, 32}}});
    values.hoverAt(600, 200);

    const auto field = [](Controls& ui, Control& c, const char* text, Rect r) {
      c.kind = ControlKind::TextField;
      c.text = text;
      frame(ui, {{&c, r}});
      ui.focus(&c);
    };
    field(selection, selected, "Selected words here", {20, 260, 340, 40});
    selected.anchor = 0;
    selected.caret = 9;
    field(composition, composed, "Compose here", {380, 260, 340, 40});
    composed.caret = composed.anchor = 8;
    composition.compose(
        "\xC3\xBC"
        "ber",
        2);
    field(caretOn, caretShown, "Caret", {20, 320, 340, 40});
    caretShown.caret = caretShown.anchor = 5;
    caretOn.blink = 0.25f;
    field(caretOff, caretHidden, "Caret", {380, 320, 340, 40});
    caretHidden.caret = caretHidden.anchor = 5;
    caretOff.blink = 0.75f;
    placeholder.kind = ControlKind::TextField;
    placeholder.placeholder = "Search presets";
    frame(fields, {{&placeholder, {20, 380, 340, 40}}});

    list.kind = ControlKind::ScrollArea;
    list.contentHeight = 400;
    list.contentWidth = 500;
    list.value = 100;
    list.scrollX = 150;
    std::vector<std::pair<Control*, Rect>> listItems{{&list, {380, 380, 220, 140}}};
    for (size_t i = 0; i < listButtons.size(); ++i) {
      listButtons[i].label = "Row " + std::to_string(i + 1);
      listItems.push_back({&listButtons[i],
                           {380 + 10 + float(i % 3) * 160, 380 + 10 + float(i / 3) * 90, 150, 80}});
    }
    frame(area, listItems, &list);

    gear.icon = 3;
    gear.label = "Settings";
    icons.icons.firstPage = 0;
    icons.icons.atlas = 1;
    frame(icons, {{&gear, {640, 390, 48, 48}}});
    icons.hoverAt(660, 410);
  }

  void draw(Canvas& canvas) const {
    canvas.reset(float(kWidth), float(kHeight));
    canvas.rectangle({0, 0, float(kWidth), float(kHeight)}, Color::hex(kBackground));
    for (const Controls* ui : {&buttons, &pressedPanel, &values, &selection, &composition, &caretOn,
                               &caretOff, &fields, &area, &icons})
      ui->draw(canvas);
  }
};

// One 256 x 256 page of bitmap icons (64-texel cells): a white gear in cell 2.
struct IconPage {
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
  IconPage() {
    std::vector<uint8_t> texels(256 * 256 * 4, 0);
    for (int y = 0; y < 64; ++y)
      for (int x = 128; x < 192; ++x) {
        const double dx = x + 0.5 - 160, dy = y + 0.5 - 32;
        const double r = std::hypot(dx, dy), a = std::atan2(dy, dx);
        const double outer = 22 + 5 * (std::cos(8 * a) > 0 ? 1 : 0);  // eight teeth
        const double cover = std::clamp(outer - r + 0.5, 0.0, 1.0) * std::clamp(r - 9.5, 0.0, 1.0);
        uint8_t* p = texels.data() + (size_t(y) * 256 + size_t(x)) * 4;
        p[0] = p[1] = p[2] = 255;
        p[3] = uint8_t(std::lround(cover * 255));
      }
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {256, 256, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    texture = wgpuDeviceCreateTexture(Gpu::get().device(), &desc);
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = texture;
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = 256 * 4;
    layout.rowsPerImage = 256;
    const WGPUExtent3D extent{256, 256, 1};
    wgpuQueueWriteTexture(Gpu::get().queue(), &dst, texels.data(), texels.size(), &layout, &extent);
    WGPUTextureViewDescriptor viewDesc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
    viewDesc.dimension = WGPUTextureViewDimension_2DArray;
    view = wgpuTextureCreateView(texture, &viewDesc);
  }
  ~IconPage() {
    tarn::release(view);
    tarn::destroy(texture);
  }
};

// Colour channels of a pixel against a colour, within a tolerance of 8-bit steps.
testing::AssertionResult pixelIs(const Image& image, uint32_t x, uint32_t y, uint32_t rgb,
                                 int tolerance = 2) {
  const uint8_t* p = image.at(x, y);
  const int want[3] = {int(rgb >> 16) & 255, int(rgb >> 8) & 255, int(rgb) & 255};
  for (int c = 0; c < 3; ++c)
    if (std::abs(p[c] - want[c]) > tolerance)
      return testing::AssertionFailure()
             << "pixel (" << x << ", " << y << ") is " << int(p[0]) << ", " << int(p[1]) << ", "
             << int(p[2]) << ", " << int(p[3]) << "; want " << want[0] << ", " << want[1] << ", "
             << want[2];
  return testing::AssertionSuccess();
}

// `over` at `alpha` blended over `under`, as the target blends: in sRGB-encoded values.
uint32_t blend(uint32_t over, double alpha, uint32_t under) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const double c = alpha * ((over >> shift) & 255) + (1 - alpha) * ((under >> shift) & 255);
    out |= uint32_t(std::lround(c)) << shift;
  }
  return out;
}

class ControlsPicture : public canvas_test::GpuTest {};

TEST_F(ControlsPicture, DefaultDrawingOnTheGpu) {
  ASSERT_TRUE(Gpu::get().ready()) << Gpu::get().error();
  Picture picture;
  Canvas canvas;
  picture.draw(canvas);
  ASSERT_TRUE(canvas.glyphAtlas);

  auto renderer = canvas_test::makeRenderer(WGPUTextureFormat_RGBA8Unorm, true);
  IconPage icons;
  renderer->bindAtlas(icons.view, 1, false);
  uint64_t bytes = 0;
  renderer->uploadGlyphs(canvas.glyphAtlas, bytes);
  canvas_test::Target target(kWidth, kHeight, WGPUTextureFormat_RGBA8Unorm);
  CanvasRenderer::Target buffers;
  WGPUCommandEncoder encoder = Gpu::get().encoder();
  ASSERT_TRUE(renderer->render(encoder, target.view, canvas, buffers, bytes, nullptr, false));
  Gpu::get().submit(encoder);
  const Image image = target.image();
  canvas_test::writePng(image, "controls");

  const Controls& ui = picture.values;
  // Sliders: track centre line y = 155. At 0 % the track shows; at 50 % the fill, then the thumb.
  EXPECT_TRUE(pixelIs(image, 200, 155, ui.track));
  EXPECT_TRUE(pixelIs(image, 320, 155, ui.accent));
  EXPECT_TRUE(pixelIs(image, 370, 155, ui.foreground));
  EXPECT_TRUE(pixelIs(image, 440, 155, ui.track));
  EXPECT_TRUE(pixelIs(image, 710, 155, ui.foreground));  // the thumb at 100 %
  // The disabled slider's thumb at 45 % over the background, above its track.
  EXPECT_TRUE(pixelIs(image, 130, 189, blend(ui.foreground, 0.45, kBackground), 3));

  // The focus ring: the two pixels just left of the focused button, not the third.
  EXPECT_TRUE(pixelIs(image, 299, 40, ui.focusRing, 4));
  EXPECT_TRUE(pixelIs(image, 298, 40, ui.focusRing, 4));
  EXPECT_TRUE(pixelIs(image, 296, 40, kBackground));
  EXPECT_TRUE(pixelIs(image, 300, 40, ui.edgeHover));  // the emphasised border within

  // The caret right after "Caret" (1.5 px wide): drawn at blink 0.25, not at 0.75.
  const float caretX = 20 + 10 + measureText("Caret", uiFont(), 16);
  const auto column = uint32_t(std::ceil(caretX));
  EXPECT_GT(image.at(column, 340)[0], 0xC0) << "no caret at x " << column;
  EXPECT_TRUE(pixelIs(image, column + 360, 340, ui.fieldFace));

  // A pressed button is 96 % of its size, its edge 2.4 px in: the pixel 1 px in is background,
  // where a plain button has its face; 4 px in the pressed one shows its own face.
  EXPECT_TRUE(pixelIs(image, 21, 100, kBackground));
  EXPECT_TRUE(pixelIs(image, 22, 40, ui.face));
  EXPECT_TRUE(pixelIs(image, 24, 100, ui.faceHover));
}

}  // namespace
}  // namespace tarn::ui::test
