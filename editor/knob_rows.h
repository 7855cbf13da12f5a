#pragma once
// The editor's knob rows by name, and the groups they form on the cards.

namespace editor {

// The knob rows: the dials the modulation wires and depth handles reach, then the Output card's
// Ceiling knob, in the order of Editor::kKnobParam (editor.h checks each row's parameter). A row
// indexes the editor's `knobs` and the per-row tables; the first Editor::kTargetRows are the
// modulation targets. Tests take the names with `using namespace editor::knob_rows`.
inline namespace knob_rows {
enum KnobRow : int {
  kCutoffRow,  // the Filter card's knobs, Cutoff the large one
  kResonanceRow,
  kDriveRow,
  kFormantMixRow,  // the Formant card: an arc slider round the ring,
  kVowelRow,       // the vowel ring,
  kFormant1Row,    // the three peaks (their nodes on the display),
  kFormant2Row,
  kFormant3Row,
  kFormantQRow,  // and three more arc sliders
  kFormantGainRow,
  kFormantShiftRow,
  kRepeatPitchRow,  // Repeat's six straight sliders
  kRepeatSizeRow,
  kRepeatCountRow,
  kRepeatDecayRow,
  kRepeatChanceRow,
  kRepeatMixRow,
  kCeilingRow,  // the Output card's Limiter Ceiling knob
};
}  // namespace knob_rows

// The Filter card's three knobs.
constexpr bool isFilterRow(int row) { return row >= kCutoffRow && row <= kDriveRow; }
// The Formant card's eight controls: its four arc sliders, the vowel ring and the three peaks.
constexpr bool isFormantRow(int row) { return row >= kFormantMixRow && row <= kFormantShiftRow; }
// The four arc sliders round the Formant card's ring.
constexpr bool isArcRow(int row) {
  return row == kFormantMixRow || row == kFormantQRow || row == kFormantGainRow ||
         row == kFormantShiftRow;
}
// The three formant peaks, dragged by their nodes on the display.
constexpr bool isPeakRow(int row) { return row >= kFormant1Row && row <= kFormant3Row; }
// The row of peak node `node` (0-2).
constexpr int peakRow(int node) { return kFormant1Row + node; }
// Repeat's six straight sliders.
constexpr bool isRepeatSliderRow(int row) { return row >= kRepeatPitchRow && row <= kRepeatMixRow; }

}  // namespace editor
