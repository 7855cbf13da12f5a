// Pointer dispatch: who gets a press, a move, a release or a cancel, in a fixed order (an open
// value or rename field, the delete question, the reset gesture, the resize grip, then the
// controls), with the fine-drag point, the depth-handle click, the modulation wire and the hover
// state that painting and hints read; and the queries of what lies under a point.
//
// Points are design pixels. A point that is not a finite number never reaches a control.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "editor/theme/layout.h"
#include "engine/params.h"

namespace editor {

namespace {

namespace params = formant::params;
using tarn::ui::Controls;
using tarn::ui::PointerPhase;

constexpr int kRepeatPattern = params::kParamIndices[params::RepeatPattern];
constexpr int kVowelSteps = params::kParamIndices[params::VowelSteps];
constexpr int kVowelStepOctaves = params::kParamIndices[params::VowelStepOctaves];
constexpr int kFormantQ = params::kParamIndices[params::FormantQ];
constexpr int kLfoRate = params::kParamIndices[params::LfoRate];
constexpr int kMix = params::kParamIndices[params::Mix];
constexpr int kOutputLevel = params::kParamIndices[params::OutputLevel];
constexpr int kVowelGlide = params::kParamIndices[params::VowelGlide];
constexpr int kEnvRelease = params::kParamIndices[params::EnvRelease];

constexpr float kClickTravel = 3;  // design pixels a depth-handle press may move and stay a click
constexpr float kNodeReach = 10;   // how near a peak node a point must be
constexpr float kDropReach = 30;   // how near a knob a dropped wire must land

bool finite(tarn::ui::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

float distance(tarn::ui::Point a, tarn::ui::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Left and top edges included.
bool inside(const tarn::ui::Rect& r, tarn::ui::Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

bool isDepth(int index) {
  if (index < 0 || size_t(index) >= params::kParamCount) return false;
  const params::ParamId id = params::kParams[size_t(index)].id;
  return params::depthTarget(id) >= 0 || params::envTarget(id) >= 0;
}

// A value's place in its parameter's range, 0..1 (NaN as 0).
float position(int index, double value) {
  const params::ParamDef& def = params::kParams[size_t(index)];
  const double t = (value - def.min) / (def.max - def.min);
  return float(t >= 0 ? (t <= 1 ? t : 1) : 0);
}

}  // namespace

// ---- The pointer --------------------------------------------------------------------------------

bool Editor::pointer(int phaseNumber, float x, float y, unsigned modifiers) {
  if (phaseNumber < 0 || phaseNumber > 3) return false;
  const PointerPhase phase = PointerPhase(phaseNumber);
  const bool press = phase == PointerPhase::Press, move = phase == PointerPhase::Move;
  const bool ends = phase == PointerPhase::Release || phase == PointerPhase::Cancel;
  const Point at{x, y};

  if (press) startPress();
  if (relayout) layout();
  const bool layerWasOpen = layerOpen();
  const PointerHover before = pointerHover();
  leaveKeyboardHighlights(at);
  if (move) notePressTravel(at);
  if (press && pressTakenBeforeControls(at, modifiers)) {
    noteInput();
    return true;
  }
  if (resizeGripTakes(phase, at)) {
    noteInput();
    return true;
  }
  placeDragPoint(phase, at, modifiers);
  if (ends) finishDragsOnRelease(phase);
  passToControls(phase);
  keepAskFieldFocus();
  if (!press) followWire(at);
  if (ends) endPress(phase);
  if (phase == PointerPhase::Cancel) closeMenusOnCancel();
  // A press that ended may have changed the list under the controls' hover.
  const bool laidOut = layoutAfterPointer(layerWasOpen) || ends;
  refreshHover(at, move && !laidOut);
  if (pointerHover() != before || overlayOn) repaint = true;
  noteInput();
  return true;
}

// ---- Its stages, in order -----------------------------------------------------------------------

void Editor::startPress() {
  clipboardToken.reset();  // a pending paste is dropped
  // The press starts from the values shown: a set since the last follow is in the controls.
  if (!controlsFresh || gestureParam != controlsGesture) followControls();
}

Editor::PointerHover Editor::pointerHover() const {
  return {hoveredNode(), hoveredFormantPart, hoveredHandleZone, hoveredStepKnob()};
}

void Editor::leaveKeyboardHighlights(Point at) {
  // A moving pointer takes over from the menus' keyboard highlights.
  if ((dialMenu.highlighted >= 0 || presetHighlight >= 0) &&
      !(at.x == pointerAt.x && at.y == pointerAt.y)) {
    dialMenu.highlighted = -1;
    presetHighlight = -1;
    repaint = true;
  }
  pointerAt = at;
}

void Editor::notePressTravel(Point at) {
  // A depth handle's press becomes a drag once it moves more than kClickTravel.
  if (pressedDepth >= 0 && !pressMoved && distance(at, pressPoint) > kClickTravel)
    pressMoved = true;
}

bool Editor::pressTakenBeforeControls(Point at, unsigned modifiers) {
  // An open value or rename field commits, or is cancelled when its text is refused.
  if ((typing == Typing::Rename || typing == Typing::Value) && !inside(fieldBox, at)) {
    finishTyping(true);
    if (typing != Typing::None) finishTyping(false);
    return true;
  }
  // The delete question closes unless it is answered.
  if (deletingPreset >= 0) {
    const Control* hit = controls.hitControl(at.x, at.y);
    if (hit != &deleteYes && hit != &deleteNo) {
      deletingPreset = -1;
      relayout = true;
      layout();
      repaint = true;
      return true;
    }
  }
  depthClickRemoved = false;
  if (wheelGesture) end();
  // The reset gesture.
  return (modifiers & (kCommand | kOption)) != 0 && putBack(at.x, at.y);
}

bool Editor::resizeGripTakes(PointerPhase phase, Point at) {
  // A drag that started keeps the pointer until it ends, whatever opens; its end, like every
  // press's, closes a gesture the wheel opened meanwhile.
  if (gripDragging) {
    if (phase == PointerPhase::Move) {
      if (finite(at)) dragResizeGrip(at);
    } else if (phase == PointerPhase::Release || phase == PointerPhase::Cancel) {
      releaseResizeGrip(at, phase == PointerPhase::Cancel);
      end();
    }
    return true;
  }
  if (layerOpen() || !controller.editorResizable()) return false;
  if (phase == PointerPhase::Press && pressResizeGrip(at)) return true;
  const bool over = inside(resizeGripBounds(), at);
  if (over != gripHovered) {
    gripHovered = over;
    repaint = true;
  }
  return false;
}

void Editor::placeDragPoint(PointerPhase phase, Point at, unsigned modifiers) {
  // The point the controls get: during a fine drag it moves a tenth of the pointer's way.
  fineFactor = 1;
  if (phase == PointerPhase::Press) {
    pressHint = currentHint();
    pressing = true;
    rawPoint = dragPoint = at;
    return;
  }
  if (!((phase == PointerPhase::Move || phase == PointerPhase::Release) && pressing)) {
    dragPoint = at;
    return;
  }
  const bool node = draggedNode >= 0;
  if ((modifiers & kShift) != 0 && (gestureParam >= 0 || node) && gestureParam != kRepeatPattern &&
      gestureParam != kVowelSteps && gestureParam != kVowelStepOctaves && wireSource < 0)
    fineFactor = 0.1f;
  // The Formant card's arcs, and its ring unless dragged relatively, apply the factor themselves.
  const int part = pressedFormantPart;
  const bool absolute = isArcRow(part) || (part == kVowelRow && !vowelDrag.relative);
  if (absolute || !finite(at) || !finite(rawPoint) || !finite(dragPoint)) {
    dragPoint = at;
  } else {
    dragPoint.x += (at.x - rawPoint.x) * fineFactor;
    dragPoint.y += (at.y - rawPoint.y) * fineFactor;
  }
  rawPoint = at;
}

void Editor::finishDragsOnRelease(PointerPhase phase) {
  // The drags that take a last step on the release; a cancel only lets go.
  const bool release = phase == PointerPhase::Release;
  pressing = false;
  if (gestureParam == kRepeatPattern && release && dragPoint.x != stripDrag.lastX &&
      finite(dragPoint))
    dragRepeatStrip(dragPoint, false);
  if (gestureParam == kVowelSteps) {
    if (release && laneDrag.step >= 0 && finite(dragPoint) &&
        !(dragPoint.x == laneDrag.last.x && dragPoint.y == laneDrag.last.y))
      dragVowelSteps(dragPoint, false);
    if (release) {
      releaseVowelSteps();
    } else {
      laneDrag.mode = 0;
      laneDrag.step = -1;
    }
  }
  if (stepKnobDrag >= 0) {
    if (release && finite(dragPoint) &&
        !(dragPoint.x == stepKnobState.last.x && dragPoint.y == stepKnobState.last.y))
      dragStepKnob(dragPoint, false);
    stepKnobDrag = -1;
    repaint = true;
  }
}

void Editor::passToControls(PointerPhase phase) {
  // The controls run their press and drag handlers. A release or cancel at a point that is no
  // number cannot reach them: the press is dropped instead of left hanging.
  if (finite(dragPoint))
    controls.pointer(phase, 0, dragPoint.x, dragPoint.y, false);
  else if (phase == PointerPhase::Release || phase == PointerPhase::Cancel)
    controls.cancelPointer();
}

void Editor::keepAskFieldFocus() {
  // An open ask field keeps the keyboard.
  if ((typing == Typing::AskQuestion || typing == Typing::AskKey) && controls.focused != &field)
    controls.focus(&field);
}

void Editor::followWire(Point at) {
  // The wire's free end follows the pointer.
  if (wireSource < 0) return;
  wireEnd = at;
  pinWire();
  repaint = true;
}

void Editor::endPress(PointerPhase phase) {
  const bool release = phase == PointerPhase::Release;
  // A click on a depth handle (kClickTravel or less) removes that modulation.
  if (pressedDepth >= 0 && !pressMoved && release) {
    set(pressedDepth, 0);
    if (pressedHandle) pressedHandle->value = 0;
    depthClickRemoved = true;
  }
  pressedDepth = -1;
  pressedHandle = nullptr;
  pressMoved = false;
  pressedFormantPart = -1;
  draggedNode = -1;
  nodeDrag.axis = 0;
  stepKnobDrag = -1;
  end();
  if (wireSource >= 0) {
    if (release) {
      const int row = dropTarget();
      if (row >= 0) attach(row, wireSource);
    }
    wireSource = -1;
    layout();
    repaint = true;
  }
}

void Editor::closeMenusOnCancel() {
  // A lost press closes the menus.
  if (!layerOpen()) return;
  presetMenuOpen = false;
  settingsMenuOpen = false;
  repaint = true;
}

bool Editor::layoutAfterPointer(bool layerWasOpen) {
  if (layerOpen() == layerWasOpen && !relayout) return false;
  layout();
  return true;
}

void Editor::refreshHover(Point at, bool controlsHoverIt) {
  // The hover of the Formant card and of its beside handles. A move that reached the controls at
  // the pointer itself left what lies under it in their hover.
  const Control* under = controlsHoverIt && dragPoint.x == at.x && dragPoint.y == at.y
                             ? controls.hovered
                             : controls.hitControl(at.x, at.y);
  hoveredFormantPart = formantControl(under) ? formantPartAt(at) : -1;
  hoveredHandleZone = layerOpen() || cardTurn > 0 ? -1 : besideArcAt(at);
}

bool Editor::doubleClick(float x, float y) {
  if (relayout) layout();
  bool used = false;
  if (depthClickRemoved) {
    depthClickRemoved = false;
    end();
    used = true;
  } else if (const Dial dial = dialAt(x, y); dial.index >= 0 && isDepth(dial.index)) {
    end();
    used = true;
  } else {
    used = putBack(x, y);
  }
  noteInput();
  return used;
}

void Editor::leave() {
  controls.pointer(PointerPhase::Move, -1, -1, -1, false);
  pointerAt = {-1, -1};
  if (overlayOn) repaint = true;
  if (!gripDragging && gripHovered) {
    gripHovered = false;
    repaint = true;
  }
  if (hoveredFormantPart >= 0 || hoveredHandleZone >= 0) {
    hoveredFormantPart = hoveredHandleZone = -1;
    repaint = true;
  }
  noteInput();
}

void Editor::noteInput() {
  if (controls.version != paintedControlsVersion) {
    paintedControlsVersion = controls.version;
    repaint = true;
  }
}

// ---- The reset gesture --------------------------------------------------------------------------

bool Editor::putBack(float x, float y) {
  const Point at{x, y};
  if (!layerOpen() && controller.editorResizable() && inside(resizeGripBounds(), at)) {
    resizeToDefault();
    return true;
  }
  const Control* hit = controls.hitControl(x, y);
  if (hit == &peaksControl) {
    const int node = nodeAt(at);
    if (node < 0) return false;
    end();
    const int row = peakRow(node), index = kKnobParam[size_t(row)];
    const double value = params::kParams[size_t(index)].defaultValue;
    set(index, value);
    knobs[size_t(row)].value = position(index, value);
    return true;
  }
  if (hit == &octaveKnobs) {
    const int step = stepKnobAt(at);
    if (step < 0) return false;
    stepKnobDrag = -1;
    end();
    set(kVowelStepOctaves, double(params::withStepOctave(
                               params::packedBits(values[size_t(kVowelStepOctaves)]), step, 0)));
    return true;
  }
  const Dial dial = dialAt(x, y);
  if (dial.index < 0 || isDepth(dial.index)) return false;
  end();
  const double value = params::kParams[size_t(dial.index)].defaultValue;
  if (dial.control) dial.control->value = position(dial.index, value);
  set(dial.index, value);
  return true;
}

// ---- What lies under a point --------------------------------------------------------------------

Editor::Dial Editor::dialAt(float x, float y) {
  Control* hit = controls.hitControl(x, y);
  if (!hit) return {};
  for (int row = 0; row < kKnobRows; ++row) {
    if (hit != &knobs[size_t(row)]) continue;
    if (isFormantRow(row)) {
      const int part = formantPartAt({x, y});
      if (part < 0) return {};
      return {&knobs[size_t(part)], kKnobParam[size_t(part)]};
    }
    return {hit, kKnobParam[size_t(row)]};
  }
  for (int row = 0; row < kTargetRows; ++row) {
    if (hit == &lfoHandles[size_t(row)]) return {hit, lfoIndex(row)};
    if (hit == &envHandles[size_t(row)]) return {hit, envIndex(row)};
  }
  if (hit == &peaksControl)
    return nodeAt({x, y}) >= 0 ? Dial{&knobs[kFormantQRow], kFormantQ} : Dial{};
  if (hit == &lfoRate) return {hit, kLfoRate};
  if (hit == &mixKnob) return {hit, kMix};
  if (hit == &outputFader) return {hit, kOutputLevel};
  if (hit == &glideControl) return {hit, kVowelGlide};
  if (hit == &envRelease) return {hit, kEnvRelease};
  return {};
}

Editor::Rect Editor::vowelGlideLabelBounds() {
  const float left = stepsCard.x + stepsCard.width - 48 - 60;  // the glide's left end
  const float reach = kBarThumbRadius + 46;
  return {left - reach, stepsCard.y + kCardHeader - 7.5f, reach, 15};
}

Editor::Dial Editor::contextDial(float x, float y) {
  if (settingsMenuOpen || cardBack || presetMenuOpen) return {};
  const Dial dial = dialAt(x, y);
  if (dial.index >= 0) {
    if (controls.hitControl(x, y) == &peaksControl || isDepth(dial.index)) return {};
    return dial;
  }
  if (controls.hitControl(x, y) == &peaksControl) return {};
  if (inside(vowelGlideLabelBounds(), {x, y})) return {&glideControl, kVowelGlide};
  return {};
}

bool Editor::takesPress(float x, float y) {
  if (layerOpen() || typing != Typing::None || deletingPreset >= 0) return true;
  const Control* hit = controls.hitControl(x, y);
  if (!hit) return false;
  if (hit == &peaksControl && nodeAt({x, y}) < 0) return false;
  if (hit == &octaveKnobs && stepKnobAt({x, y}) < 0) return false;
  return true;
}

bool Editor::takesTouchHold(float x, float y) {
  if (typing != Typing::None || layerOpen() || deletingPreset >= 0) return false;
  if (relayout) layout();
  const Point at{x, y};
  if (const Dial dial = contextDial(x, y); dial.index >= 0) {
    if (dial.index == kVowelSteps || dial.index == kVowelStepOctaves)
      return !controller.hostParamMenu(dial.index).empty();
    return true;
  }
  if (presetMenuOpen) return false;
  const Control* hit = controls.hitControl(x, y);
  // The sequencer card opens the steps menu, but not on the lane, its switch or a step's knob.
  if (inside(stepsCard, at)) {
    if (hit == &laneControl || hit == &stepsBypass) return false;
    if (hit == &octaveKnobs && stepKnobAt(at) >= 0) return false;
    return true;
  }
  // The display opens its menu where nothing else takes the press.
  if (inside(displayScreen, at)) return hit == nullptr || (hit == &peaksControl && nodeAt(at) < 0);
  return false;
}

int Editor::dropTarget() {
  if (wireSource < 0) return -1;
  const Point p = wireEnd;
  if (cardTurn <= 0) {
    const int part = formantPartAt(p);
    if (part >= 0) return part;
  }
  for (int row = kRepeatPitchRow; row <= kRepeatMixRow; ++row)
    if (inside(sliderBounds(row), p)) return row;
  int best = -1;
  float nearest = kDropReach;
  for (int row : {kCutoffRow, kResonanceRow, kDriveRow, kRepeatPitchRow, kRepeatSizeRow,
                  kRepeatCountRow, kRepeatDecayRow, kRepeatChanceRow, kRepeatMixRow}) {
    const Point c = isFilterRow(row) ? knobCenter(row) : sliderPoint(row, 0.5f);
    const float d = distance(p, c);
    if (d <= nearest) {  // the later row wins a tie
      nearest = d;
      best = row;
    }
  }
  return best;
}

int Editor::hoveredNode() const {
  if (draggedNode >= 0) return draggedNode;
  if (controls.hovered != &peaksControl) return -1;  // hovered only while listed
  return nodeAt(pointerAt);
}

int Editor::hoveredStepKnob() const {
  if (stepKnobDrag >= 0) return stepKnobDrag;
  if (controls.hovered != &octaveKnobs) return -1;
  return stepKnobAt(pointerAt);
}

// ---- What painting asks -------------------------------------------------------------------------

bool Editor::formantControl(const Control* c) const {
  if (!c) return false;
  for (int row = kFormantMixRow; row <= kFormantShiftRow; ++row)
    if (c == &knobs[size_t(row)]) return true;
  return false;
}

bool Editor::formantHot(int row) const {
  if (row < 0 || row >= kKnobRows) return false;
  if (kKnobParam[size_t(row)] == gestureParam) return true;
  if (gestureParam >= 0 || wireSource >= 0) return false;
  return hoveredFormantPart == row;
}

bool Editor::modulationRevealed(int row) const {
  if (row < 0 || row >= kKnobRows) return false;
  const int index = kKnobParam[size_t(row)];
  if (index == gestureParam) return true;
  if (isFormantRow(row)) {
    if (gestureParam < 0 && wireSource < 0 &&
        (hoveredFormantPart == row || hoveredHandleZone == row))
      return true;
  } else if ((controls.state(knobs[size_t(row)]) & (Controls::kHovered | Controls::kPressed)) !=
             0) {
    return true;
  }
  if (row >= kTargetRows) return false;
  constexpr uint32_t kHot = Controls::kHovered | Controls::kPressed;
  if (((controls.state(lfoHandles[size_t(row)]) | controls.state(envHandles[size_t(row)])) &
       kHot) != 0)
    return true;
  return gestureParam >= 0 && (gestureParam == lfoIndex(row) || gestureParam == envIndex(row));
}

bool Editor::handlesShown(int row) const { return modulationRevealed(row); }

bool Editor::stretchCalm(int row, int which) const {
  const Control& tile = which == 0 ? lfoWireSource : envWireSource;
  const bool hot = (controls.state(tile) & (Controls::kHovered | Controls::kPressed)) != 0;
  return !hot && wireSource != which && !modulationRevealed(row);
}

tarn::ui::Color Editor::stretchColor(int row, int source) const {
  tarn::ui::Color c = source == 0 ? kGold : kPink;
  c.alpha = stretchCalm(row, source) ? 0.8f : 1.0f;
  return c;
}

std::pair<float, float> Editor::stretchWidth(int row, int source) const {
  return {stretchCalm(row, source) ? 1.2f : 2.0f, 2.0f};
}

// ---- The wire -----------------------------------------------------------------------------------

void Editor::bendWire() {
  const Point s = wireSource == 0 ? lfoSourceCenter() : envSourceCenter();
  const Point m = wire.control, e = wireEnd;
  for (int i = 0; i < 24; ++i) {
    const float t = float(i) / 23, u = 1 - t;
    wire.curve[size_t(i)] = {u * u * s.x + 2 * t * u * m.x + t * t * e.x,
                             u * u * s.y + 2 * t * u * m.y + t * t * e.y};
  }
}

void Editor::pinWire() {
  if (wireSource < 0) return;
  if (wire.laid)
    bendWire();
  else
    layWire();
}

}  // namespace editor
