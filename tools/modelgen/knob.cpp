// The knob: a metal bezel ring round a domed cap with a raised pointer bar, all closed solids
// turned round the +z axis. The outer radius is 1, a large knob's disc (20 design units); the
// top of the pointer is at z = 0.43, low enough that with the editor's 14 degree tilt the knob
// reaches 0.99 of its radius toward the top of its cell.
#include "tools/modelgen/colours.h"
#include "tools/modelgen/modelgen.h"
#include "tools/modelgen/surface.h"

namespace modelgen {

namespace {

constexpr int kSegments = 96;        // steps round the axis
constexpr int kPointerEnd = 12;      // steps round each rounded end of the pointer
constexpr double kCapRadius = 0.84;  // the cap's side
constexpr double kPointerWidth = 0.12;
constexpr double kPointerFrom = 0.24, kPointerTo = 0.64;  // centres of its rounded ends, +y
constexpr double kPointerBottom = 0.33, kPointerTop = 0.43;

}  // namespace

tarn::Model makeKnob() {
  tarn::Model model;
  model.materials = {material("Knob Cap", linear(kCap), 0.55f, 0.0f),
                     material("Knob Pointer", {1.0f, 1.0f, 1.0f}, 0.35f, 0.0f),
                     material("Knob Bezel", linear(kBezel), 0.3f, 1.0f)};

  // The cap: a flat bottom, a straight side, a rounded shoulder and a shallow dome.
  const ProfilePoint cap[] = {{0.0, 0.0},
                              {kCapRadius, 0.0, true},
                              {kCapRadius, 0.26, true},
                              {0.834, 0.305},
                              {0.815, 0.342},
                              {0.785, 0.368},
                              {0.74, 0.382},
                              {0.6, 0.39},
                              {0.4, 0.396},
                              {0.2, 0.399},
                              {0.0, 0.4}};
  Surface capSurface;
  lathe(capSurface, cap, kSegments, false);
  addPrimitive(model, capSurface, 0);

  // The pointer: a bar with rounded ends from near the centre toward +y, sunk into the dome.
  std::vector<V3> outline;
  const double r = kPointerWidth / 2.0;
  for (int k = 0; k <= kPointerEnd; ++k) {  // the far end, from +x over the top to -x
    const double a = kPi * k / kPointerEnd;
    outline.push_back({r * std::cos(a), kPointerTo + r * std::sin(a), 0.0});
  }
  for (int k = 0; k <= kPointerEnd; ++k) {  // the near end, from -x under to +x
    const double a = kPi + kPi * k / kPointerEnd;
    outline.push_back({r * std::cos(a), kPointerFrom + r * std::sin(a), 0.0});
  }
  Surface pointer;
  convexPrism(pointer, outline, kPointerBottom, kPointerTop, 40.0);
  addPrimitive(model, pointer, 1);

  // The bezel: a ring round the cap's foot with a rounded top, a closed loop of the profile.
  const ProfilePoint bezel[] = {{0.86, 0.0, true}, {1.0, 0.0, true}, {1.0, 0.05, true},
                                {0.99, 0.085},     {0.965, 0.108},   {0.93, 0.12},
                                {0.895, 0.115},    {0.87, 0.1},      {0.86, 0.08, true}};
  Surface bezelSurface;
  lathe(bezelSurface, bezel, kSegments, true);
  addPrimitive(model, bezelSurface, 2);

  finishModel(model, "Knob", "", {}, "Knob", "");
  return model;
}

}  // namespace modelgen
