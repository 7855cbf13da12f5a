#pragma once
// The parameter table: the one description of a sound's 74 values that every part of Quenz uses.
//
// - A parameter has an id (`ParamId`, 1..75 without 18: the host's parameter id and the id in saved
//   sounds, never renumbered) and an index (0..73: its position in `kParams` and in every array of
//   74 values). `kParamIndices` maps id -> index; `kParams[i].id` maps back.
// - `kHostParamIndices` lists the 64 indices the host sees, in host order; the other ten belong to
//   the sound but are edited only in the editor.
// - Seventeen knobs are modulation targets (`Target`), each with an LFO depth and an envelope
//   depth; `kTargetKnobs`, `kTargetDepths`, `kTargetEnvs` and their inverses `knobTarget`,
//   `depthTarget`, `envTarget` map between them. Code names a target, never its number.
// - Repeat Pattern, Vowel Steps and Vowel Step Octaves pack many small values into one whole
// number;
//   the helpers at the end read and write their fields.
//
// Everything here is constant data and pure functions, usable from any thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace formant::params {

// Unscoped on purpose: an id is a number first (the host's id, a table subscript), so it converts
// to an unsigned integer implicitly; `ParamId::Cutoff` and `Cutoff` both name it.
enum ParamId : std::uint32_t {
  Cutoff = 1,
  Resonance = 2,
  Drive = 3,
  FormantMix = 4,
  Formant1 = 5,
  Formant2 = 6,
  Formant3 = 7,
  FormantQ = 8,
  FormantGain = 9,
  Repeat = 10,
  RepeatRate = 11,
  RepeatSize = 12,
  RepeatPitch = 13,
  RepeatMix = 14,
  Limiter = 15,
  LimiterCeiling = 16,
  LfoRate = 17,
  // 18 names no parameter.
  CutoffLfo = 19,
  ResonanceLfo = 20,
  DriveLfo = 21,
  FormantMixLfo = 22,
  Formant1Lfo = 23,
  Formant2Lfo = 24,
  Formant3Lfo = 25,
  FormantQLfo = 26,
  FormantGainLfo = 27,
  Mix = 28,
  Vowel = 29,
  VowelLfo = 30,
  EnvRelease = 31,
  CutoffEnv = 32,
  ResonanceEnv = 33,
  DriveEnv = 34,
  FormantMixEnv = 35,
  Formant1Env = 36,
  Formant2Env = 37,
  Formant3Env = 38,
  FormantQEnv = 39,
  FormantGainEnv = 40,
  VowelEnv = 41,
  FilterMode = 42,
  Bypass = 43,
  FilterBypass = 44,
  FormantBypass = 45,
  FormantShift = 46,
  FormantShiftLfo = 47,
  FormantShiftEnv = 48,
  Oversampling = 49,
  RepeatReverse = 50,
  RepeatDecay = 51,
  RepeatTriplet = 52,
  RepeatChance = 53,
  RepeatCount = 54,
  RepeatPitchMode = 55,
  OutputLevel = 56,
  RepeatPitchLfo = 57,
  RepeatSizeLfo = 58,
  RepeatCountLfo = 59,
  RepeatDecayLfo = 60,
  RepeatChanceLfo = 61,
  RepeatMixLfo = 62,
  RepeatPitchEnv = 63,
  RepeatSizeEnv = 64,
  RepeatCountEnv = 65,
  RepeatDecayEnv = 66,
  RepeatChanceEnv = 67,
  RepeatMixEnv = 68,
  RepeatPattern = 69,
  FilterBite = 70,
  Sub = 71,
  VowelSteps = 72,
  VowelGlide = 73,
  VowelStepsBypass = 74,
  VowelStepOctaves = 75,
};

// The modulation targets: the order of kTargetKnobs, kTargetDepths and kTargetEnvs below and of
// every per-target array. Unscoped in a namespace of its own, so that a target subscripts those
// arrays (`knobs[Target::Cutoff]`) while its names stay apart from the parameter ids.
namespace target {
enum Target : std::size_t {
  Cutoff,
  Resonance,
  Drive,
  FormantMix,
  Formant1,
  Formant2,
  Formant3,
  FormantQ,
  FormantGain,
  Vowel,
  FormantShift,
  RepeatPitch,
  RepeatSize,
  RepeatCount,
  RepeatDecay,
  RepeatChance,
  RepeatMix,
};
}  // namespace target
using target::Target;

inline constexpr std::size_t kParamCount = 74;
inline constexpr std::size_t kHostParamCount = 64;
inline constexpr std::uint32_t kMaxParamId = 75;
inline constexpr std::size_t kTargetCount = Target::RepeatMix + 1;

struct ParamDef {
  ParamId id;
  const char* name;   // display name
  const char* group;  // section; the host shows it as the parameter's module
  double min;
  double max;
  double defaultValue;  // value in the Init sound
  bool stepped;         // always a whole number
  bool choices;         // the whole numbers are named choices
};

// 2^48 - 1 and 2^32 - 1: the packed parameters' ranges, exact in a double.
inline constexpr double kMax48Bits = 281474976710655.0;
inline constexpr double kMax32Bits = 4294967295.0;

// Index order is id order, except that Mix (id 28) sits at index 16, after Limiter Ceiling.
inline constexpr std::array<ParamDef, kParamCount> kParams{{
    {Cutoff, "Cutoff", "Filter", 0, 1, 1, false, false},
    {Resonance, "Resonance", "Filter", 0, 1, 0.15, false, false},
    {Drive, "Drive", "Filter", 0, 1, 0.25, false, false},
    {FormantMix, "Formant Mix", "Formant", 0, 1, 0.25, false, false},
    {Formant1, "Formant 1", "Formant", 80, 1200, 730, false, false},
    {Formant2, "Formant 2", "Formant", 400, 3500, 1090, false, false},
    {Formant3, "Formant 3", "Formant", 1000, 4500, 2440, false, false},
    {FormantQ, "Formant Q", "Formant", 1, 30, 4, false, false},
    {FormantGain, "Formant Gain", "Formant", -12, 12, 0, false, false},
    {Repeat, "Repeat", "Repeat", 0, 1, 0, true, true},
    {RepeatRate, "Repeat Rate", "Repeat", 0, 4, 2, true, true},
    {RepeatSize, "Repeat Size", "Repeat", 0.05, 0.2, 0.05, false, false},
    {RepeatPitch, "Repeat Pitch", "Repeat", -24, 24, 0, true, false},
    {RepeatMix, "Repeat Mix", "Repeat", 0, 1, 0.5, false, false},
    {Limiter, "Limiter", "Limiter", 0, 1, 1, true, true},
    {LimiterCeiling, "Limiter Ceiling", "Limiter", -12, 0, 0, false, false},
    {Mix, "Mix", "Mix", 0, 1, 1, false, false},
    {LfoRate, "LFO Rate", "LFO", 0, 5, 3, true, true},
    {CutoffLfo, "Cutoff LFO", "LFO", 0, 1, 0, false, false},
    {ResonanceLfo, "Resonance LFO", "LFO", 0, 1, 0, false, false},
    {DriveLfo, "Drive LFO", "LFO", 0, 1, 0, false, false},
    {FormantMixLfo, "Formant Mix LFO", "LFO", 0, 1, 0, false, false},
    {Formant1Lfo, "Formant 1 LFO", "LFO", 0, 1, 0, false, false},
    {Formant2Lfo, "Formant 2 LFO", "LFO", 0, 1, 0, false, false},
    {Formant3Lfo, "Formant 3 LFO", "LFO", 0, 1, 0, false, false},
    {FormantQLfo, "Formant Q LFO", "LFO", 0, 1, 0, false, false},
    {FormantGainLfo, "Formant Gain LFO", "LFO", 0, 1, 0, false, false},
    {Vowel, "Vowel", "Formant", 0, 1, 0, false, false},
    {VowelLfo, "Vowel LFO", "LFO", 0, 1, 0, false, false},
    // 0.58804562 is the knob position of 150 ms under the release mapping 10 * 100^x ms.
    {EnvRelease, "Env Release", "Env", 0, 1, 0.58804562, false, false},
    {CutoffEnv, "Cutoff Env", "Env", -1, 1, 0, false, false},
    {ResonanceEnv, "Resonance Env", "Env", -1, 1, 0, false, false},
    {DriveEnv, "Drive Env", "Env", -1, 1, 0, false, false},
    {FormantMixEnv, "Formant Mix Env", "Env", -1, 1, 0, false, false},
    {Formant1Env, "Formant 1 Env", "Env", -1, 1, 0, false, false},
    {Formant2Env, "Formant 2 Env", "Env", -1, 1, 0, false, false},
    {Formant3Env, "Formant 3 Env", "Env", -1, 1, 0, false, false},
    {FormantQEnv, "Formant Q Env", "Env", -1, 1, 0, false, false},
    {FormantGainEnv, "Formant Gain Env", "Env", -1, 1, 0, false, false},
    {VowelEnv, "Vowel Env", "Env", -1, 1, 0, false, false},
    {FilterMode, "Filter Mode", "Filter", 0, 2, 0, true, true},
    {Bypass, "Bypass", "Global", 0, 1, 0, true, true},
    {FilterBypass, "Filter Bypass", "Filter", 0, 1, 0, true, true},
    {FormantBypass, "Formant Bypass", "Formant", 0, 1, 0, true, true},
    {FormantShift, "Formant Shift", "Formant", -12, 12, 0, false, false},
    {FormantShiftLfo, "Formant Shift LFO", "LFO", 0, 1, 0, false, false},
    {FormantShiftEnv, "Formant Shift Env", "Env", -1, 1, 0, false, false},
    {Oversampling, "Oversampling", "Global", 0, 2, 0, true, true},
    {RepeatReverse, "Repeat Reverse", "Repeat", 0, 1, 0, true, true},
    {RepeatDecay, "Repeat Decay", "Repeat", 0, 1, 0, false, false},
    {RepeatTriplet, "Repeat Triplet", "Repeat", 0, 1, 0, true, true},
    {RepeatChance, "Repeat Chance", "Repeat", 0, 1, 1, false, false},
    {RepeatCount, "Repeat Count", "Repeat", 2, 32, 8, true, false},
    {RepeatPitchMode, "Repeat Pitch Mode", "Repeat", 0, 1, 1, true, true},
    {OutputLevel, "Output Level", "Output", -36, 0, 0, false, false},
    {RepeatPitchLfo, "Repeat Pitch LFO", "LFO", 0, 1, 0, false, false},
    {RepeatSizeLfo, "Repeat Size LFO", "LFO", 0, 1, 0, false, false},
    {RepeatCountLfo, "Repeat Count LFO", "LFO", 0, 1, 0, false, false},
    {RepeatDecayLfo, "Repeat Decay LFO", "LFO", 0, 1, 0, false, false},
    {RepeatChanceLfo, "Repeat Chance LFO", "LFO", 0, 1, 0, false, false},
    {RepeatMixLfo, "Repeat Mix LFO", "LFO", 0, 1, 0, false, false},
    {RepeatPitchEnv, "Repeat Pitch Env", "Env", -1, 1, 0, false, false},
    {RepeatSizeEnv, "Repeat Size Env", "Env", -1, 1, 0, false, false},
    {RepeatCountEnv, "Repeat Count Env", "Env", -1, 1, 0, false, false},
    {RepeatDecayEnv, "Repeat Decay Env", "Env", -1, 1, 0, false, false},
    {RepeatChanceEnv, "Repeat Chance Env", "Env", -1, 1, 0, false, false},
    {RepeatMixEnv, "Repeat Mix Env", "Env", -1, 1, 0, false, false},
    {RepeatPattern, "Repeat Pattern", "Repeat", 0, kMax48Bits, 0, true, false},
    {FilterBite, "Filter Bite", "Filter", 0, 1, 0, true, true},
    {Sub, "Sub", "Output", 0, 1, 0, true, true},
    {VowelSteps, "Vowel Steps", "Formant", 0, kMax48Bits, 0, true, false},
    {VowelGlide, "Vowel Glide", "Formant", 0, 1, 0.4, false, false},
    {VowelStepsBypass, "Vowel Steps Bypass", "Formant", 0, 1, 0, true, true},
    {VowelStepOctaves, "Vowel Step Octaves", "Formant", 0, kMax32Bits, 0, true, false},
}};

namespace detail {
constexpr std::array<std::int32_t, kMaxParamId + 1> makeParamIndices() {
  std::array<std::int32_t, kMaxParamId + 1> indices{};
  for (auto& index : indices) index = -1;
  for (std::size_t i = 0; i < kParams.size(); ++i) {
    indices[kParams[i].id] = static_cast<std::int32_t>(i);
  }
  return indices;
}
}  // namespace detail

// Parameter index by id (0..75); -1 for 0 and 18, which name no parameter.
inline constexpr std::array<std::int32_t, kMaxParamId + 1> kParamIndices =
    detail::makeParamIndices();

// The indices the host sees, in host order (host position -> parameter index). Hidden: Formant 1-3
// LFO and Env, Oversampling, Repeat Pattern, Vowel Steps and Vowel Step Octaves.
inline constexpr std::array<std::int32_t, kHostParamCount> kHostParamIndices{
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 48, 49, 50,
    51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 68, 69, 71, 72};

// Choice names, indexed by the whole-number value.
inline constexpr std::array<const char*, 2> kSwitchNames{"Off", "On"};
inline constexpr std::array<const char*, 5> kRateNames{"1/16", "1/8", "1/4", "1/2", "1/1"};
inline constexpr std::array<const char*, 6> kLfoRateNames{"1/2T", "1/2",  "1/4T",
                                                          "1/4",  "1/8T", "1/8"};
inline constexpr std::array<const char*, 3> kFilterModeNames{"LP", "HP", "BP"};
inline constexpr std::array<const char*, 3> kOversamplingNames{"Off", "2x", "4x"};
inline constexpr std::array<const char*, 2> kRepeatPitchModeNames{"Tape", "Stretch"};
inline constexpr std::array<const char*, 5> kVowelNames{"A", "E", "I", "O", "U"};

// The Repeat grid in beats by Repeat Rate (a sixteenth to a whole note).
inline constexpr std::array<double, 5> kRateBeats{0.25, 0.5, 1, 2, 4};
// LFO cycles per beat by LFO Rate, matching kLfoRateNames: "1/2T" is one cycle every three beats.
inline constexpr std::array<double, 6> kLfoCyclesPerBeat{1.0 / 3.0, 0.5, 0.75, 1, 1.5, 2};

// Per modulation target: the knob, its LFO depth (0..1) and its envelope depth (-1..1).
inline constexpr std::array<ParamId, kTargetCount> kTargetKnobs{
    Cutoff,     Resonance,   Drive,       FormantMix,   Formant1,     Formant2,
    Formant3,   FormantQ,    FormantGain, Vowel,        FormantShift, RepeatPitch,
    RepeatSize, RepeatCount, RepeatDecay, RepeatChance, RepeatMix};
inline constexpr std::array<ParamId, kTargetCount> kTargetDepths{
    CutoffLfo,     ResonanceLfo,   DriveLfo,       FormantMixLfo,   Formant1Lfo,     Formant2Lfo,
    Formant3Lfo,   FormantQLfo,    FormantGainLfo, VowelLfo,        FormantShiftLfo, RepeatPitchLfo,
    RepeatSizeLfo, RepeatCountLfo, RepeatDecayLfo, RepeatChanceLfo, RepeatMixLfo};
inline constexpr std::array<ParamId, kTargetCount> kTargetEnvs{
    CutoffEnv,     ResonanceEnv,   DriveEnv,       FormantMixEnv,   Formant1Env,     Formant2Env,
    Formant3Env,   FormantQEnv,    FormantGainEnv, VowelEnv,        FormantShiftEnv, RepeatPitchEnv,
    RepeatSizeEnv, RepeatCountEnv, RepeatDecayEnv, RepeatChanceEnv, RepeatMixEnv};

// Each target's name stands for its knob; its depths are tied to the knob by name (params.cpp).
static_assert(kTargetKnobs[Target::Cutoff] == Cutoff);
static_assert(kTargetKnobs[Target::Resonance] == Resonance);
static_assert(kTargetKnobs[Target::Drive] == Drive);
static_assert(kTargetKnobs[Target::FormantMix] == FormantMix);
static_assert(kTargetKnobs[Target::Formant1] == Formant1);
static_assert(kTargetKnobs[Target::Formant2] == Formant2);
static_assert(kTargetKnobs[Target::Formant3] == Formant3);
static_assert(kTargetKnobs[Target::FormantQ] == FormantQ);
static_assert(kTargetKnobs[Target::FormantGain] == FormantGain);
static_assert(kTargetKnobs[Target::Vowel] == Vowel);
static_assert(kTargetKnobs[Target::FormantShift] == FormantShift);
static_assert(kTargetKnobs[Target::RepeatPitch] == RepeatPitch);
static_assert(kTargetKnobs[Target::RepeatSize] == RepeatSize);
static_assert(kTargetKnobs[Target::RepeatCount] == RepeatCount);
static_assert(kTargetKnobs[Target::RepeatDecay] == RepeatDecay);
static_assert(kTargetKnobs[Target::RepeatChance] == RepeatChance);
static_assert(kTargetKnobs[Target::RepeatMix] == RepeatMix);

namespace detail {
constexpr int findTarget(const std::array<ParamId, kTargetCount>& table, unsigned id) {
  for (std::size_t t = 0; t < table.size(); ++t) {
    if (table[t] == id) return static_cast<int>(t);
  }
  return -1;
}
}  // namespace detail

// The target whose knob is `id`, or -1.
constexpr int knobTarget(unsigned id) { return detail::findTarget(kTargetKnobs, id); }
// The target whose LFO depth is `id`, or -1.
constexpr int depthTarget(unsigned id) { return detail::findTarget(kTargetDepths, id); }
// The target whose envelope depth is `id`, or -1.
constexpr int envTarget(unsigned id) {
  return id < CutoffEnv || id > RepeatMixEnv ? -1 : detail::findTarget(kTargetEnvs, id);
}

// The ten on/off parameters. Repeat Pitch Mode has named choices but is no switch.
constexpr bool isSwitch(unsigned id) {
  switch (id) {
    case Repeat:
    case Limiter:
    case Bypass:
    case FilterBypass:
    case FormantBypass:
    case RepeatReverse:
    case RepeatTriplet:
    case FilterBite:
    case Sub:
    case VowelStepsBypass:
      return true;
    default:
      return false;
  }
}

// The record of `id`, or null when the id names no parameter.
constexpr const ParamDef* findParam(unsigned id) {
  if (id > kMaxParamId || kParamIndices[id] < 0) return nullptr;
  return &kParams[static_cast<std::size_t>(kParamIndices[id])];
}

// ---- Packed parameters --------------------------------------------------------------------------
// Repeat Pattern: bit n rests the n-th twelfth of a beat of a four-beat bar (bit 0 the downbeat).
// Vowel Steps: 16 sixteenth-note steps of 3 bits (0 empty, 1..5 A..U, 6 and 7 empty).
// Vowel Step Octaves: 16 steps of 2 bits (1 an octave up, 2 an octave down, 0 and 3 neither).

inline constexpr int kPatternSlots = 48;
inline constexpr int kPatternSlotsPerBeat = 12;
inline constexpr int kVowelStepCount = 16;

// A packed parameter's value as its bits: negative and NaN give 0, values beyond 64 bits saturate.
constexpr std::uint64_t packedBits(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(value);
}

namespace detail {
constexpr unsigned wrap(long long n, long long period) {
  return static_cast<unsigned>(((n % period) + period) % period);
}
}  // namespace detail

// Whether twelfth `slot` of the bar rests; the slot is taken modulo 48.
constexpr bool patternRest(std::uint64_t pattern, long long slot) {
  return (pattern >> detail::wrap(slot, kPatternSlots)) & 1u;
}
constexpr std::uint64_t withPatternRest(std::uint64_t pattern, long long slot, bool rest) {
  const std::uint64_t bit = std::uint64_t{1} << detail::wrap(slot, kPatternSlots);
  return rest ? pattern | bit : pattern & ~bit;
}

// The vowel of step `step` (modulo 16): 0 none, 1..5 for A..U.
constexpr int stepVowel(std::uint64_t steps, long long step) {
  const int bits = static_cast<int>((steps >> (3 * detail::wrap(step, kVowelStepCount))) & 7u);
  return bits <= 5 ? bits : 0;
}
// `vowel` 0..5 (anything else clears the step).
constexpr std::uint64_t withStepVowel(std::uint64_t steps, long long step, int vowel) {
  const unsigned shift = 3 * detail::wrap(step, kVowelStepCount);
  const std::uint64_t bits = vowel >= 0 && vowel <= 5 ? static_cast<std::uint64_t>(vowel) : 0;
  return (steps & ~(std::uint64_t{7} << shift)) | (bits << shift);
}

// The octave move of step `step` (modulo 16): +1 up, -1 down, 0 none.
constexpr int stepOctave(std::uint64_t octaves, long long step) {
  const auto bits = (octaves >> (2 * detail::wrap(step, kVowelStepCount))) & 3u;
  return bits == 1 ? 1 : bits == 2 ? -1 : 0;
}
// `octave` > 0 up, < 0 down, 0 none.
constexpr std::uint64_t withStepOctave(std::uint64_t octaves, long long step, int octave) {
  const unsigned shift = 2 * detail::wrap(step, kVowelStepCount);
  const std::uint64_t bits = octave > 0 ? 1 : octave < 0 ? 2 : 0;
  return (octaves & ~(std::uint64_t{3} << shift)) | (bits << shift);
}

}  // namespace formant::params
