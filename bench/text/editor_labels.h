#pragma once
// The editor's labels as the text code sees them in a frame: parameter and section names, menu
// rows, value texts and hints (the benchmark shapes them; the text tests draw them into the
// atlas), and a paragraph of help text for layout.

#include <array>
#include <string_view>

namespace tarn::ui::bench {

inline constexpr std::array kEditorLabels{
    // Parameters and sections.
    "Cutoff", "Resonance", "Drive", "Formant Mix", "Formant 1", "Formant 2", "Formant 3",
    "Formant Q", "Formant Gain", "Formant Shift", "Repeat", "Repeat Rate", "Repeat Size",
    "Repeat Pitch", "Repeat Mix", "Repeat Count", "Repeat Decay", "Repeat Chance",
    "Repeat Reverse", "Repeat Triplet", "Repeat Pitch Mode", "Limiter", "Limiter Ceiling", "Mix",
    "LFO Rate", "Cutoff LFO", "Resonance LFO", "Drive LFO", "Formant Mix LFO", "Vowel",
    "Vowel LFO", "Env Release", "Cutoff Env", "Resonance Env", "Drive Env", "Vowel Env",
    "Filter Mode", "Bypass", "Filter Bypass", "Formant Bypass", "Oversampling", "Output Level",
    "Filter Bite", "Sub", "Vowel Steps", "Vowel Glide", "Vowel Steps Bypass",
    "Vowel Step Octaves", "Filter", "Formant", "LFO", "Env", "Output", "Global", "Tape",
    "Stretch", "Camera", "Limiter", "Gain reduction", "Formant peaks", "Vowel steps",
    "Repeat sections", "Repeat every 1/8", "Oversampling 2x", "Filter LP",
    // Menus and buttons.
    "Choose preset", "Load preset", "Save preset", "Save As", "Next preset", "Previous preset",
    "Prompt to preset", "Generate", "Randomize", "Randomize Repeat", "Undo", "Redo", "Import",
    "Export", "Delete", "Clear", "Cancel", "Close", "Close menu", "Close preset menu",
    "Close theme menu", "Choose theme", "Aurora", "Comet", "Eclipse", "Nebula", "Nova", "Umbra",
    "Show hints", "API key", "Get a key", "Forget key", "Update available", "About quenz",
    "Faster LFO", "Slower LFO", "Init", "Wah Sweep", "Vowel Talk", "Stutter Gate",
    "Tape Stop Fill", "Bitter Sweet", "Night Drive", "Formant Choir",
    // Values.
    "1/16", "1/8", "1/4", "1/2", "1/1", "1/2T", "1/4T", "1/8T", "Off", "On", "LP", "HP", "BP",
    "2x", "4x", "730 Hz", "1090 Hz", "2440 Hz", "1.20 kHz", "4.0", "-6.0 dB", "+3.5 dB",
    "0.0 dB", "-36.0 dB", "25%", "50%", "100%", "15%", "+12 st", "-24 st", "8", "32",
    "0.58 s", "A", "E", "I", "O", "U",
    // Hints.
    "LFO: drag onto a control", "Envelope: drag onto a control", "Cutoff: drag along its arc",
    "Mix: drag along the slider", "Vowel: drag round the vowels",
    "Formant peaks: drag one across for its frequency, up or down",
};

// About 550 bytes of help text, one paragraph.
inline constexpr std::string_view kHelpParagraph =
    "Quenz runs your sound through a drive and a resonant filter, then through three vowel "
    "formants that move with the Vowel control, the LFO and the envelope follower. Repeat "
    "catches a slice of the beat and plays it again at the rate you choose, reversed, in "
    "triplets or pitched, while the limiter keeps the output under its ceiling. Drag the LFO "
    "or the envelope onto a knob to modulate it; hold Shift for fine steps, double-click a "
    "knob to reset it, and type a prompt into the ask bar to turn words into a preset. "
    "Everything you change can be undone.";

}  // namespace tarn::ui::bench
