/*
 * Converts parameter values to display text and typed text back to values. On the way out, a
 * switch on the parameter id picks the wording, then the text is composed in a scratch array, has
 * its decimal point normalised and is cut to the caller's buffer. On the way in, the clamping
 * parser calls the unclamped one, which tries switch words or names first and plain numbers last.
 * Cutoff and release are held as positions on an exponential scale, so the formulas that read them
 * must stay inverses of those that write them. No state is kept between calls.
 */
#include "engine/value_text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/numbers.h"

namespace formant::params {
namespace {

using numbers::plainPoint;

// Long enough for "%.0f" of any finite double with a unit: texts are composed here, made plain and
// then cut to the caller's buffer, so a cut never splits a multi-byte separator.
constexpr std::size_t kScratch = 400;

// Size 0 must return first, because size - 1 would wrap to a huge length. With size 4, "632 Hz"
// becomes "632" plus the NUL and the result is 3.
int copyOut(const char* text, char* buffer, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

__attribute__((format(printf, 3, 4))) int writeText(char* buffer, std::size_t size,
                                                    const char* format, ...) {
  if (size == 0) return 0;
  char scratch[kScratch];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  // A negative result means formatting failed, so the scratch text is emptied rather than passing
  // on undefined content.
  if (n < 0) scratch[0] = '\0';
  plainPoint(scratch);
  return copyOut(scratch, buffer, size);
}

// Nearest whole number, halves away from zero; NaN reads as 0 and huge values saturate, so the
// conversion is always defined.
long rounded(double value) {
  // NaN has to be caught before the clamp, which would hand it through unchanged to lround.
  if (std::isnan(value)) return 0;
  return std::lround(std::clamp(value, -1e18, 1e18));
}

// Turns a value into a table index that is always in bounds, provided count is at least 1. With
// three names, 2.6 rounds to 3 and is held at 2; negative values and NaN give 0.
std::size_t choice(double value, std::size_t count) {
  return static_cast<std::size_t>(std::clamp(rounded(value), 0L, static_cast<long>(count) - 1));
}

// Position 0 is 20 Hz, 0.5 about 632 Hz and 1 is 20 kHz. parseParamUnclamped holds the inverse, so
// the two constants must change together; the same goes for releaseMs, which runs from 10 to 1000
// ms.
double cutoffHz(double position) { return 20.0 * std::pow(1000.0, position); }
double releaseMs(double position) { return 10.0 * std::pow(100.0, position); }

int formatVowel(double value, char* buffer, std::size_t size) {
  const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
  const double h = 4 * v;
  // At v = 1, h is 4; holding i at 3 keeps i + 1 inside the five names, and percent then comes to
  // 100, which selects the last one.
  const int i = std::min(static_cast<int>(h), 3);
  const long percent = rounded((h - i) * 100);
  if (percent == 0) return writeText(buffer, size, "%s", kVowelNames[i]);
  // Rounding can also reach 100 just below a vowel: 0.249 gives h = 0.996, shown as the next name
  // alone.
  if (percent == 100) return writeText(buffer, size, "%s", kVowelNames[i + 1]);
  return writeText(buffer, size, "%s-%s %ld%%", kVowelNames[i], kVowelNames[i + 1], percent);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` begins `text`, ignoring ASCII case.
bool startsWith(const char* text, const char* name) {
  // A text shorter than the name ends the loop safely, since its NUL differs from the name's next
  // character.
  for (; *name; ++name, ++text) {
    if (lower(*text) != lower(*name)) return false;
  }
  return true;
}

// Lists the ids whose typed number is divided by 100. It has to agree with the ids that
// formatParam multiplies by 100 in its default case, or a displayed text would not read back as
// the same value.
bool isPercent(unsigned id) {
  switch (id) {
    case Resonance:
    case Drive:
    case FormantMix:
    case RepeatMix:
    case Mix:
    case RepeatDecay:
    case RepeatChance:
    case VowelGlide:
      return true;
    default:
      return depthTarget(id) >= 0 || envTarget(id) >= 0;
  }
}

// Step 4 of reading a typed text: the parameter's names. Returns 1 when a name was read into
// `*value`, -1 when the text is refused, 0 when no name matched.
int parseName(ParamId id, const char* text, double* value, bool triplet) {
  switch (id) {
    case RepeatRate:
      for (std::size_t i = 0; i < kRateNames.size(); ++i) {
        if (!startsWith(text, kRateNames[i])) continue;
        *value = static_cast<double>(i);
        const char next = text[std::strlen(kRateNames[i])];
        // A "T" with triplet off gives -1 rather than 0, so that the caller stops instead of going
        // on to read the text as a number.
        return !triplet && (next == 't' || next == 'T') ? -1 : 1;
      }
      return 0;
    case LfoRate: {
      int best = -1;
      std::size_t bestLength = 0;
      for (std::size_t i = 0; i < kLfoRateNames.size(); ++i) {
        const std::size_t length = std::strlen(kLfoRateNames[i]);
        // The longest matching name wins, so a name that begins another one cannot hide it,
        // whatever the table order.
        if (length > bestLength && startsWith(text, kLfoRateNames[i])) {
          best = static_cast<int>(i);
          bestLength = length;
        }
      }
      if (best < 0) return 0;
      *value = best;
      return 1;
    }
    case Vowel: {
      const char* letter = std::strchr("aeiou", lower(text[0]));
      // strchr also finds the terminating NUL, so an empty text needs its own test or it would
      // count as a sixth letter.
      if (text[0] == '\0' || !letter) return 0;
      double n = static_cast<double>(letter - "aeiou");
      // "E-I 50%": the second letter is implied by the first; only the percentage is read.
      if (text[1] == '-' && text[2] != '\0') {
        const char* end = nullptr;
        const double percent = numbers::parse(text + 3, &end, true);
        // "E-I 50%" gives n = 1 + 0.5, stored as 1.5 * 0.25 = 0.375. Without a readable percentage
        // the first vowel stands.
        if (end != text + 3) n += percent / 100;
      }
      *value = std::clamp(n * 0.25, 0.0, 1.0);
      return 1;
    }
    case FilterMode:
      for (std::size_t i = 0; i < kFilterModeNames.size(); ++i) {
        if (startsWith(text, kFilterModeNames[i])) {
          *value = static_cast<double>(i);
          return 1;
        }
      }
      return 0;
    case Oversampling:
      // The factor's digit alone is enough: "2x", "4", "1x".
      if (text[0] == '1' || text[0] == '2' || text[0] == '4') {
        *value = text[0] == '1' ? 0 : text[0] == '2' ? 1 : 2;
        return 1;
      }
      if (startsWith(text, kOversamplingNames[0])) {
        *value = 0;
        return 1;
      }
      return 0;
    case RepeatPitchMode:
      for (std::size_t i = 0; i < kRepeatPitchModeNames.size(); ++i) {
        if (startsWith(text, kRepeatPitchModeNames[i])) {
          *value = static_cast<double>(i);
          return 1;
        }
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int formatHz(double hz, char* buffer, std::size_t size) {
  if (hz < 1000) return writeText(buffer, size, "%.0f Hz", hz);
  return writeText(buffer, size, "%.2f kHz", hz / 1000);
}

int formatParam(ParamId id, double value, char* buffer, std::size_t size, bool triplet) {
  if (size == 0) return 0;
  if (isSwitch(id)) return writeText(buffer, size, "%s", kSwitchNames[value >= 0.5 ? 1 : 0]);
  switch (id) {
    case Cutoff:
      return formatHz(cutoffHz(value), buffer, size);
    case Formant1:
    case Formant2:
    case Formant3:
      return formatHz(value, buffer, size);
    case FormantQ:
      return writeText(buffer, size, "%.1f", value);
    case FormantGain:
      return writeText(buffer, size, "%+.1f dB", value);
    case RepeatRate:
      return writeText(buffer, size, "%s%s", kRateNames[choice(value, kRateNames.size())],
                       triplet ? "T" : "");
    case RepeatSize:
      return writeText(buffer, size, "%.3f beat", value);
    case RepeatPitch: {
      const long semitones = rounded(value);
      // Zero is written without a sign: "+3 st", "-3 st", but "0 st".
      return writeText(buffer, size, semitones != 0 ? "%+ld st" : "%ld st", semitones);
    }
    case LimiterCeiling:
    case OutputLevel:
      return writeText(buffer, size, "%.1f dB", value);
    case LfoRate:
      return writeText(buffer, size, "%s", kLfoRateNames[choice(value, kLfoRateNames.size())]);
    case Vowel:
      return formatVowel(value, buffer, size);
    case EnvRelease: {
      const double ms = releaseMs(value);
      // The limit is 999.5 because "%.0f" would round anything from there up to "1000 ms"; such
      // values read "1.00 s" instead.
      if (ms < 999.5) return writeText(buffer, size, "%.0f ms", ms);
      return writeText(buffer, size, "%.2f s", ms / 1000);
    }
    case FilterMode:
      return writeText(buffer, size, "%s",
                       kFilterModeNames[choice(value, kFilterModeNames.size())]);
    case FormantShift:
      return writeText(buffer, size, "%+.1f st", value);
    case Oversampling:
      return writeText(buffer, size, "%s",
                       kOversamplingNames[choice(value, kOversamplingNames.size())]);
    case RepeatCount:
      return writeText(buffer, size, "%ldx", rounded(value));
    case RepeatPitchMode:
      return writeText(buffer, size, "%s", kRepeatPitchModeNames[value >= 0.5 ? 1 : 0]);
    case RepeatPattern:
    case VowelSteps:
    case VowelStepOctaves:
      return writeText(buffer, size, "%.0f", value);
    default:
      return writeText(buffer, size, "%.0f%%", value * 100);
  }
}

int formatParamNumber(ParamId id, double value, char* buffer, std::size_t size, bool triplet) {
  if (size == 0) return 0;
  if (isSwitch(id)) return formatParam(id, value, buffer, size, triplet);
  switch (id) {
    case Cutoff:
      return writeText(buffer, size, "%.0f", cutoffHz(value));
    case Formant1:
    case Formant2:
    case Formant3:
    case RepeatPattern:
    case VowelSteps:
    case VowelStepOctaves:
      return writeText(buffer, size, "%.0f", value);
    case FormantQ:
    case FormantGain:
    case LimiterCeiling:
    case FormantShift:
    case OutputLevel: {
      double tenths = std::round(value * 10) / 10;
      // A value of -0.04 rounds to negative zero, which compares equal to 0 and is replaced here
      // by positive zero.
      if (tenths == 0) tenths = 0;  // no "-0.0"
      return writeText(buffer, size, "%.1f", tenths);
    }
    case RepeatSize:
      return writeText(buffer, size, "%.3f", value);
    case RepeatPitch:
    case RepeatCount:
      return writeText(buffer, size, "%ld", rounded(value));
    case EnvRelease:
      return writeText(buffer, size, "%.0f", releaseMs(value));
    case RepeatRate:
    case LfoRate:
    case Vowel:
    case FilterMode:
    case Oversampling:
    case RepeatPitchMode:
      return formatParam(id, value, buffer, size, triplet);
    default:
      return writeText(buffer, size, "%.0f", value * 100);
  }
}

bool parseParam(ParamId id, const char* text, double* out, bool triplet) {
  double value = 0;
  // Parsing goes into a local, so `*out` stays untouched on failure. Success also proves that the
  // id has a definition, which is why the next line dereferences findParam without a check.
  if (!out || !parseParamUnclamped(id, text, &value, triplet)) return false;
  const ParamDef& def = *findParam(id);
  value = std::clamp(value, def.min, def.max);
  if (def.stepped) value = std::round(value);
  *out = value;
  return true;
}

bool parseParamUnclamped(ParamId id, const char* text, double* out, bool triplet) {
  const ParamDef* def = findParam(id);
  if (!def || !text || !out) return false;
  while (*text == ' ') ++text;

  if (isSwitch(id)) {
    // The second letter tells "on" from "off". Anything else falls through to the number reader,
    // so "1" and "0" work too.
    const char second = lower(text[0]) == 'o' ? lower(text[1]) : '\0';
    if (second == 'n' || second == 'f') {
      *out = second == 'n' ? 1 : 0;
      return true;
    }
  } else {
    // Names go before numbers because a digit can be a name: "2" for Oversampling means index 1,
    // not the value 2.
    const int named = parseName(id, text, out, triplet);
    if (named != 0) return named > 0;
  }

  const char* end = nullptr;
  double number = numbers::parse(text, &end, true);
  if (end == text) return false;
  while (*end == ' ') ++end;
  // At the end of the text this is NUL, which matches no unit, so the number is taken in the base
  // unit.
  const char unit = lower(*end);

  double value = number;
  if (isPercent(id)) {
    value = number / 100;
  } else if (id == Formant1 || id == Formant2 || id == Formant3) {
    value = unit == 'k' ? number * 1000 : number;
  } else if (id == Cutoff) {
    const double hz = unit == 'k' ? number * 1000 : number;
    // Inverts cutoffHz: "2k" gives log(100) / log(1000), about 0.667. The floor of 0.001 Hz keeps
    // zero and negative input out of the logarithm.
    value = std::log(std::max(hz, 0.001) / 20) / std::log(1000.0);
  } else if (id == EnvRelease) {
    // Only a unit starting with "s" means seconds; "ms" starts with "m" and stays in milliseconds.
    // "0.5 s" becomes 500 ms, position about 0.85.
    const double ms = unit == 's' ? number * 1000 : number;
    value = std::log(std::max(ms, 0.001) / 10) / std::log(100.0);
  }
  *out = value;
  return true;
}

}  // namespace formant::params
