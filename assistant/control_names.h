#pragma once
// Control names and values as a language model writes them for the set-sound tool.
//
//   auto id = formant::mcp::controlNamed("cut-off");                  // Cutoff
//   auto value = formant::mcp::parseControlValue(*id, "1.2 kHz");     // the stored position
//   auto rate = formant::mcp::parseRepeatRate("1/8 triplet");         // {1, triplet}
//
// Names match on their ASCII letters and digits without case; values are read by the rules of
// their control's kind and anything else is refused (nothing), never guessed at. Only ASCII
// letters change case here, whatever the process locale: a Turkish locale maps 'I' and 'i' to
// other letters in the C library's case functions, which are therefore never used.
//
// Thirteen parameters of the table are not controls here (the Formant 1-3 depths, Bypass,
// Oversampling, Repeat Pattern and the vowel sequencer's four): they are neither named nor read.
//
// Every function is pure, allocates at most a copy of the text it reads, and may be called from
// any thread but the audio thread.

#include <optional>
#include <string_view>

#include "engine/params.h"

namespace formant::mcp {

// Whether the assistant names and sets parameter `id`.
constexpr bool isSettable(unsigned id) {
  switch (id) {
    case params::Formant1Lfo:
    case params::Formant2Lfo:
    case params::Formant3Lfo:
    case params::Formant1Env:
    case params::Formant2Env:
    case params::Formant3Env:
    case params::Bypass:
    case params::Oversampling:
    case params::RepeatPattern:
    case params::VowelSteps:
    case params::VowelGlide:
    case params::VowelStepsBypass:
    case params::VowelStepOctaves:
      return false;
    default:
      // The index table, not findParam: a pointer compared with null is no constant expression
      // under -fsanitize=null.
      return id <= params::kMaxParamId && params::kParamIndices[id] >= 0;
  }
}

// The id of the settable control called `name` (see controlNamed), 0 for none.
unsigned controlIdNamed(std::string_view name);

// The settable control called `name`: the first parameter of the table, then the first extra
// name ("peak 2", "release" ...), whose letters and digits equal the name's, lower-cased. A name
// without any ASCII letter or digit names nothing. (Inline, so that the optional is made in the
// caller's registers: returned from a call it goes through memory.)
inline std::optional<params::ParamId> controlNamed(std::string_view name) {
  const unsigned id = controlIdNamed(name);
  if (id == 0) return std::nullopt;
  return static_cast<params::ParamId>(id);
}

// Equal length and equal bytes once every ASCII capital is lower-cased.
bool sameName(std::string_view a, std::string_view b);

// The stored value of `text` for settable control `id`, Repeat Rate excepted (see
// parseRepeatRate): a switch word, a vowel, an LFO rate, a choice's name, or a number with one of
// the control's units. Clamped to the range and rounded when the control is stepped. Nothing for
// text that cannot be read and for an id that names no settable control.
std::optional<double> parseControlValue(params::ParamId id, std::string_view text);

// As parseControlValue, for a caller that refuses a value outside the control's range instead of
// clamping it (the command-line tools, which say the range rather than play another value than
// the one asked for): a number beyond the range gives nothing and sets `*outside`, which is
// otherwise cleared.
std::optional<double> parseControlValueInRange(params::ParamId id, std::string_view text,
                                               bool* outside);

// A Repeat Rate: the note's index (0 "1/16" .. 4 "1/1") and, when the text gives one, whether it
// asks for triplets ("1/8T", "1/8 triplet") or for straight notes ("1/8 straight").
struct RepeatRateChoice {
  double rate = 0;
  std::optional<bool> triplet;
};
std::optional<RepeatRateChoice> parseRepeatRate(std::string_view text);

// "on", "true", "1" give 1; "off", "false", "0" give 0 (any case).
std::optional<double> parseSwitch(std::string_view text);

// An LFO Rate name ("1/4T") or a note with "t", "triplet" or " straight" after it: 0..5.
std::optional<double> parseLfoRate(std::string_view text);

// A vowel letter, or two neighbouring vowels and how far along: "A-E 40%" gives 0.1. 0..1.
std::optional<double> parseVowel(std::string_view text);

// Whether `unit` (already trimmed) may follow a number written for control `id`. No unit always
// may; units compare without case.
bool validNumericUnit(params::ParamId id, std::string_view unit);

}  // namespace formant::mcp
