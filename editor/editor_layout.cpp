// The hit regions: which controls a press, the hover and the keyboard focus can reach now, and
// where, on the 706 x 830 design canvas. One layer is listed at a time, the top one open: the
// settings menu, a dial's menu, the turned card's back, or the main panel with the header and the
// preset menu. Controls added later lie on top and win a press.
//
// The places that depend only on the theme (and the widths measured in its fonts) are kept until
// the theme's layout or the fonts change, so that laying out again costs little more than listing.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "editor/editor_fonts.h"
#include "editor/theme/layout.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

using tarn::ui::Point;
using tarn::ui::Rect;

constexpr Rect kWholeCanvas{0, 0, kDesignWidth, kDesignHeight};
constexpr float kUnmeasuredBypass = 56;  // the width "Bypass" is taken to have without the font

Rect inset(const Rect& r, float by) {
  return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by};
}

// The part of `r` inside `clip`; its height is 0 or less when nothing is.
Rect cut(const Rect& r, const Rect& clip) {
  const float x0 = std::max(r.x, clip.x), y0 = std::max(r.y, clip.y);
  const float x1 = std::min(r.x + r.width, clip.x + clip.width);
  const float y1 = std::min(r.y + r.height, clip.y + clip.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

float Editor::askPanelTop() {
  const Rect& card = formantCard;
  return std::round(card.y + (card.height - 214) / 2 - 44);
}

Editor::Rect Editor::askFieldBox() {
  const Rect& card = formantCard;
  return {card.x + 24, askPanelTop() + 124, card.width - 48, 28};
}

const Editor::Places& Editor::placesNow() {
  const uint64_t generation = themeLayoutGeneration();
  const bool ui = uiFont.has_value(), title = fonts::title().has_value();
  if (places.generation == generation && places.uiFont == ui && places.titleFont == title)
    return places;
  Places& p = places;
  p.generation = generation;
  p.uiFont = ui;
  p.titleFont = title;

  // The header: the ask button, undo and redo sit where "Bypass" at the header's size leaves room.
  const float b = ui ? tarn::ui::measureText("Bypass", *uiFont, headerTextSize) : kUnmeasuredBypass;
  p.askButton = {std::round((1043 - b) / 2), 17, 26, 26};
  const float f = 1133 - b;
  for (const float g : {0.0f, 34.0f}) {
    const float x = g + std::round((f - g - 56) / 2);
    auto& pair = g == 0 ? p.undo : p.undoBesideAsk;
    pair[0] = {x, 17, 26, 26};
    pair[1] = {x + 30, 17, 26, 26};
  }
  p.themeButton = themeButtonBounds();

  // The knob rows: the vowel ring's box, the sliders' boxes, and the knobs with the ring of their
  // track and their name and value below.
  for (int row = 0; row < kKnobRows; ++row) {
    Rect& r = p.knobs[size_t(row)];
    if (row == kVowelRow) {
      r = vowelBoxBounds();
    } else if (isArcRow(row) || isRepeatSliderRow(row)) {
      r = sliderBounds(row);
    } else if (isFilterRow(row) || row == kCeilingRow) {
      const Point c = knobCenter(row);
      const bool large = row == kCutoffRow;
      const float h = large ? 30 : 21, t = large ? kLargeKnobTrack : kSmallKnobTrack,
                  d = large ? 41 : 33;
      r = {c.x - h, c.y - t - 4, 2 * h, t + 4 + d + 8};
    } else {
      r = {};
    }
  }
  const Point m = mixCenter();
  p.mix = {m.x - 21, m.y - kSmallKnobTrack - 4, 42, kSmallKnobTrack + 4 + 41};

  // The depth handles: 10 x 10 round their centres; under the Filter knobs they reach down over the
  // knob's labels.
  for (int row = 0; row < kTargetRows; ++row) {
    for (int which = 0; which < 2; ++which) {
      const Point h = handleCenter(row, which);
      Rect r{h.x - 5, h.y - 5, 10, 10};
      if (isFilterRow(row)) {
        const float bottom = knobCenter(row).y + (row == kCutoffRow ? 41 : 33) - 6;
        r.height = bottom - r.y;
      }
      p.handles[size_t(row)][size_t(which)] = r;
    }
  }
  return p;
}

void Editor::dropField() {
  clipboardToken.reset();
  typing = Typing::None;
  controls.focus(nullptr);
}

void Editor::layout() {
  relayout = false;

  // Text state whose layer has closed.
  if (!presetMenuOpen) {
    deletingPreset = -1;
    presetHighlight = -1;
    presetFindText.clear();
    if (typing == Typing::Rename) dropField();
  }
  const bool askPanel =
      cardBack && askPanelShown && asked.state != EditorController::Asked::kUnavailable;
  if ((typing == Typing::AskQuestion || typing == Typing::AskKey) && !askPanel) {
    dropField();
    fieldError = false;
  }

  const Places& at = placesNow();
  controls.begin(kDesignWidth, kDesignHeight, uiFont ? *uiFont : fallbackFont);

  if (settingsMenuOpen) {
    controls.add(settingsBackdrop, kWholeCanvas);
    controls.add(settingsButton, at.themeButton);
    for (int i = 0; i < kThemeCount; ++i) controls.add(themeRows[size_t(i)], themeOptionBounds(i));
    controls.add(hintsRow, hintsSwitchBounds());
    for (int i = 0; i < 3; ++i) controls.add(oversamplingPills[size_t(i)], oversamplingBounds(i));
    controls.add(aboutRow, aboutRowBounds());
    if (!newerVersion.empty()) controls.add(updateRow, updateRowBounds());
    if (cameraState.state != 0) controls.add(cameraRow, cameraRowBounds());
    endLayout();
    return;
  }

  if (dialMenu.dial != -1) {
    controls.add(dialMenuBackdrop, kWholeCanvas);
    const Rect viewport = inset(dialMenu.box, 4);
    for (DialMenuRow& row : dialMenu.rows) {
      if ((row.item.kind != 0 && row.item.kind != 1) || !row.item.enabled) continue;
      const Rect r = cut(row.rect, viewport);
      if (r.height > 0) controls.add(row.control, r);
    }
    endLayout();
    return;
  }

  if (cardBack) {
    controls.add(cardBackdrop, kWholeCanvas);
    if (askPanel) {
      const Rect& card = formantCard;
      const float y = askPanelTop() + 228;
      const bool noKey = asked.state == EditorController::Asked::kNoKey;
      controls.add(cardPanel, card);
      const float w = noKey || askKeyPage ? 252 : 120;
      controls.add(sendButton, {std::round(card.x + (card.width - w) / 2), y, 120, 30});
      if (noKey || askKeyPage) {
        const char* label = noKey ? "Get a key" : "Forget key";
        if (keyButton.label != label) keyButton.label = label;
        controls.add(keyButton, {std::round(card.x + (card.width + 12) / 2), y, 120, 30});
      }
      if (!noKey) {
        controls.add(keyIcon, {card.x + 8, card.y + 6, 26, 26});
        if (!askKeyPage) {
          for (int i = 0; i < 4; ++i) {
            const Rect r = askSuggestionBounds(i);
            if (r.width > 0) controls.add(chips[size_t(i)], r);
          }
        }
      }
    }
    controls.add(cardClose, aboutCloseBounds());
    endLayout();
    return;
  }

  // The header, over the main panel or the preset menu.
  if (presetMenuOpen) controls.add(presetMenuBackdrop, kWholeCanvas);
  controls.add(presetBox, {293, 18, 120, 24});
  controls.add(presetArrows[0], {265, 18, 24, 24});
  controls.add(presetArrows[1], {417, 18, 24, 24});
  controls.add(loadButton, {231, 17, 26, 26});
  controls.add(saveButton, {449, 17, 26, 26});
  const bool assistant = asked.state != EditorController::Asked::kUnavailable;
  if (assistant && !presetMenuOpen) controls.add(askButton, at.askButton);

  if (presetMenuOpen) {
    // A list that shrank since it was scrolled shows its last rows.
    const int n = int(presetNames.size());
    firstPresetRow = std::clamp(firstPresetRow, 0, std::max(n - kShownUserRows, 0));
    const int s = firstPresetRow;
    const bool users = s < n;
    for (int i = 0; i < kFactoryRows; ++i)
      controls.add(factoryRows[size_t(i)], factoryRowBounds(i, users));
    const int shown = std::min(n - s, kShownUserRows);
    const bool scrolls = n > shown;  // the buttons make room for the scroll bar
    for (int k = 0; k < shown; ++k) {
      const size_t i = size_t(s + k);
      if (i < presetRowButtons.size()) controls.add(presetRowButtons[i], presetRowBounds(k));
      if (i < renameButtons.size()) controls.add(renameButtons[i], presetRenameBounds(k, scrolls));
      if (i < deleteButtons.size()) controls.add(deleteButtons[i], presetDeleteBounds(k, scrolls));
    }
    controls.add(saveAsRow, presetActionBounds(0, users));
    controls.add(importRow, presetActionBounds(1, users));
    if (deletingPreset >= s && deletingPreset < s + shown) {
      controls.add(deleteYes, deleteAnswerBounds(deletingPreset - s, 0));
      controls.add(deleteNo, deleteAnswerBounds(deletingPreset - s, 1));
    }
    endLayout();
    return;
  }

  // The main panel.
  const auto& undo = assistant ? at.undoBesideAsk : at.undo;
  controls.add(undoButtons[0], undo[0]);
  controls.add(undoButtons[1], undo[1]);
  controls.add(settingsButton, at.themeButton);
  for (int i = 0; i < 5; ++i) controls.add(ratePills[size_t(i)], rateBounds(i));
  for (int i = 0; i < 3; ++i) controls.add(modePills[size_t(i)], modeBounds(i));
  controls.add(filterBite, biteBounds());
  controls.add(subSwitch, subBounds());
  controls.add(repeatSwitch, repeatBounds());
  controls.add(repeatTriplet, repeatTripletBounds());
  controls.add(repeatReverse, repeatReverseBounds());
  controls.add(pitchModePills[0], repeatPitchModeBounds(0));
  controls.add(pitchModePills[1], repeatPitchModeBounds(1));
  controls.add(randomizeRepeatButton, repeatRandomizeBounds());
  controls.add(stripControl, repeatStripBounds());
  controls.add(laneControl, vowelStepsBounds());
  controls.add(octaveKnobs, vowelStepKnobsBounds());
  controls.add(glideControl, vowelGlideBounds());
  controls.add(stepsBypass, vowelStepsBypassBounds());
  const bool turning = cardTurn > 0;
  controls.add(filterBypass, filterBypassBounds());
  if (!turning) controls.add(formantBypass, formantBypassBounds());
  controls.add(bypassButton, bypassBounds());
  controls.add(limiterSwitch, limiterBounds());
  controls.add(reductionMeter, {reductionMeterX - 8, meterReadoutY - 7, reductionMeterWidth + 16,
                                meterNameY + 8 - (meterReadoutY - 7)});
  controls.add(outputFader, outputFaderBounds());
  controls.add(lfoRateArrows[0], lfoRateArrowBounds(0));
  controls.add(lfoRateArrows[1], lfoRateArrowBounds(1));
  controls.add(lfoRate, {lfoTile.x + 28, lfoTile.y + 132, lfoTile.width - 56, 22});
  controls.add(envRelease, {envTile.x + 8, envTile.y + 132, envTile.width - 16, 22});
  controls.add(lfoWireSource, {lfoTile.x + lfoTile.width - 24, lfoTile.y + 8, 20, 20});
  controls.add(envWireSource, {envTile.x + envTile.width - 24, envTile.y + 8, 20, 20});

  // The knob rows; the peaks are reached through their nodes ("Formant peaks"), and the Formant
  // card's rows are out of reach while it turns.
  const auto listed = [turning](int row) {
    return !isPeakRow(row) && !(turning && isFormantRow(row));
  };
  for (int row = 0; row < kKnobRows; ++row)
    if (listed(row)) controls.add(knobs[size_t(row)], at.knobs[size_t(row)]);
  controls.add(mixKnob, at.mix);
  if (!robotShown()) controls.add(peaksControl, displayScreen);

  // A depth handle only where its depth is set, or while it is being edited, so that it stays
  // under the pointer while its value passes 0.
  for (int row = 0; row < kTargetRows; ++row) {
    if (!listed(row)) continue;
    if (lfoDepth(row) != 0 || lfoIndex(row) == gestureParam)
      controls.add(lfoHandles[size_t(row)], at.handles[size_t(row)][0]);
    if (envDepth(row) != 0 || envIndex(row) == gestureParam)
      controls.add(envHandles[size_t(row)], at.handles[size_t(row)][1]);
  }
  endLayout();
}

void Editor::endLayout() {
  if (typing != Typing::None) {
    Rect box = fieldBox;
    if (typing == Typing::AskQuestion) {
      // The clear button sits at the field's right end; the field stops where it begins.
      const Rect& card = formantCard;
      const float x = card.x + card.width - 49;
      controls.add(clearButton, {x, askPanelTop() + 127, 22, 22});
      box.width = x - box.x;
    }
    controls.add(field, box);
  }
  controls.end();
}

}  // namespace editor
