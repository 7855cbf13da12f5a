// The edit gesture: at most one gesture is open on the controller at a time, so that its undo
// history records one step per drag, per wheel burst or per single action, and the host sees one
// gesture begin and end per parameter. Every value sent also goes into the mirror at once.
#include <cmath>

#include "editor/editor.h"
#include "engine/params.h"
#include "sound/randomize.h"

namespace editor {

namespace {

using namespace formant::params;

// Per knob row 0-16: the kParams index of its LFO depth (depths) or envelope depth.
constexpr std::array<int, Editor::kTargetRows> depthIndices(
    const std::array<ParamId, kTargetCount>& table) {
  std::array<int, Editor::kTargetRows> out{};
  for (int row = 0; row < Editor::kTargetRows; ++row) {
    const int target = knobTarget(kParams[size_t(Editor::kKnobParam[size_t(row)])].id);
    out[size_t(row)] = target < 0 ? -1 : kParamIndices[table[size_t(target)]];
  }
  return out;
}
constexpr auto kLfoIndices = depthIndices(kTargetDepths);
constexpr auto kEnvIndices = depthIndices(kTargetEnvs);
static_assert(kLfoIndices[kCutoffRow] == kParamIndices[CutoffLfo]);
static_assert(kEnvIndices[kVowelRow] == kParamIndices[VowelEnv]);

bool isDepth(int index) {
  if (index < 0 || size_t(index) >= kParamCount) return false;
  const ParamId id = kParams[size_t(index)].id;
  return depthTarget(id) >= 0 || envTarget(id) >= 0;
}

}  // namespace

int Editor::lfoIndex(int row) {
  return row >= 0 && row < kTargetRows ? kLfoIndices[size_t(row)] : -1;
}
int Editor::envIndex(int row) {
  return row >= 0 && row < kTargetRows ? kEnvIndices[size_t(row)] : -1;
}

float Editor::lfoDepth(int row) const {
  const int index = lfoIndex(row);
  return index < 0 ? 0.0f : float(values[size_t(index)]);
}
float Editor::envDepth(int row) const {
  const int index = envIndex(row);
  return index < 0 ? 0.0f : float(values[size_t(index)]);
}

uint64_t Editor::attachedHandles() const {
  uint64_t bits = 0;
  for (int row = 0; row < kTargetRows; ++row) {
    if (lfoDepth(row) != 0) bits |= uint64_t{1} << row;
    if (envDepth(row) != 0) bits |= uint64_t{1} << (row + kTargetRows);
  }
  return bits;
}

void Editor::end() {
  if (gestureParam >= 0) {
    controller.endEdit(gestureParam);
    // A depth left at exactly 0 loses its handle at the next layout.
    if (isDepth(gestureParam) && values[size_t(gestureParam)] == 0) {
      relayout = true;
      repaint = true;
    }
  }
  gestureParam = -1;
  wheelGesture = false;
  wheelRemainder = 0;
  if (stepKnobDrag >= 0) {
    stepKnobDrag = -1;
    repaint = true;
  }
}

void Editor::begin(int param) {
  if (param < 0 || size_t(param) >= kParamCount) return;
  end();  // the open gesture always ends first, also on the same parameter
  gestureParam = param;
  controller.beginEdit(param);
}

void Editor::set(int param, double value) {
  if (param < 0 || size_t(param) >= kParamCount) return;
  const ParamDef& def = kParams[size_t(param)];
  double v = std::isnan(value) ? def.min : std::fmin(std::fmax(value, def.min), def.max);
  if (def.stepped) v = std::round(v);
  if (gestureParam >= 0 && gestureParam != param) end();
  if (gestureParam == param) {
    if (v != values[size_t(param)]) controller.edit(param, v);
  } else {
    controller.beginEdit(param);
    controller.edit(param, v);
    controller.endEdit(param);
  }
  if (v != values[size_t(param)]) {
    values[size_t(param)] = v;
    mirrorChanged();
  }
  controlsFresh = false;  // the control may hold the value before clamping and rounding
  repaint = true;
}

void Editor::openGesture(int param) {
  gestureParam = param;
  controller.beginEdit(param);
}

void Editor::attach(int row, int source) {
  const int depth = source == 0 ? lfoIndex(row) : source == 1 ? envIndex(row) : -1;
  if (depth < 0) return;
  if (values[size_t(depth)] == 0) set(depth, source == 0 ? 0.25 : 0.5);
  (source == 0 ? lfoHandles : envHandles)[size_t(row)].value = float(values[size_t(depth)]);
  layout();  // the handle appears
}

void Editor::undoStep(bool redo) {
  end();
  if (redo ? controller.redo() : controller.undo()) {
    follow();
    repaint = true;
  }
}

void Editor::randomize(formant::presets::Dice dice) {
  end();
  controller.randomize(dice);
  follow();
  repaint = true;
}

}  // namespace editor
