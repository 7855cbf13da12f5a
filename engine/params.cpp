#include "engine/params.h"

namespace formant::params {
namespace {

// The table's shape is checked where it is written, so that a slip fails the build instead of
// waiting for a test to notice.

constexpr bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
// Whether `name` is `knob` followed by `suffix`.
constexpr bool named(const char* name, const char* knob, const char* suffix) {
  while (*knob != '\0' && *name == *knob) ++name, ++knob;
  return *knob == '\0' && same(name, suffix);
}
constexpr bool whole(double x) { return x == static_cast<double>(static_cast<long long>(x)); }
// The index of `id`, -1 for none. (Not findParam: a sanitizer build cannot compare its pointer
// with null in a constant expression.)
constexpr int indexOf(unsigned id) { return id <= kMaxParamId ? kParamIndices[id] : -1; }

// Ids: unique, every one of 1..75 but 18, and the index order is the id order except that Mix
// sits at index 16.
constexpr bool idsCoverTheRange() {
  for (std::size_t i = 0; i < kParams.size(); ++i) {
    if (kParamIndices[kParams[i].id] != static_cast<std::int32_t>(i)) return false;  // a twin
  }
  for (std::uint32_t id = 1; id <= kMaxParamId; ++id) {
    if ((kParamIndices[id] < 0) != (id == 18)) return false;
  }
  return kParamIndices[0] == -1;
}
constexpr bool indexOrderIsIdOrderButMix() {
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < kParams.size(); ++i) {
    if (i == 16) continue;
    if (kParams[i].id <= previous) return false;
    previous = kParams[i].id;
  }
  return kParams[16].id == Mix;
}
static_assert(idsCoverTheRange(), "two records share an id, or an id is missing");
static_assert(indexOrderIsIdOrderButMix());
static_assert(kParams.back().id == VowelStepOctaves);

// Records: unique names in the known groups, default inside the range, stepped ranges whole, every
// choice parameter stepped.
constexpr bool knownGroup(const char* group) {
  for (const char* known :
       {"Filter", "Formant", "Repeat", "Limiter", "Mix", "LFO", "Env", "Global", "Output"}) {
    if (same(group, known)) return true;
  }
  return false;
}
constexpr bool recordsAreConsistent() {
  for (std::size_t i = 0; i < kParams.size(); ++i) {
    const ParamDef& p = kParams[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (same(p.name, kParams[j].name)) return false;
    }
    if (!knownGroup(p.group)) return false;
    if (!(p.min < p.max && p.min <= p.defaultValue && p.defaultValue <= p.max)) return false;
    if (p.stepped && !(whole(p.min) && whole(p.max) && whole(p.defaultValue))) return false;
    if (p.choices && !p.stepped) return false;
  }
  return true;
}
static_assert(recordsAreConsistent());
// The packed parameters' ranges are exact in a double.
static_assert(kMax48Bits == static_cast<double>((std::uint64_t{1} << 48) - 1));
static_assert(kMax32Bits == static_cast<double>((std::uint64_t{1} << 32) - 1));
static_assert(findParam(RepeatPattern)->max == kMax48Bits);
static_assert(findParam(VowelSteps)->max == kMax48Bits);
static_assert(findParam(VowelStepOctaves)->max == kMax32Bits);

// The host's list: rising indices, so the ten hidden parameters are exactly the ones left out.
constexpr bool hostIndicesRise() {
  for (std::size_t i = 0; i < kHostParamIndices.size(); ++i) {
    const std::int32_t index = kHostParamIndices[i];
    if (index < 0 || index >= static_cast<std::int32_t>(kParamCount)) return false;
    if (i > 0 && kHostParamIndices[i - 1] >= index) return false;
  }
  return true;
}
static_assert(hostIndicesRise());

// Modulation targets: a parameter is at most one of knob, LFO depth and envelope depth; the depths
// carry their knob's name and their own ranges; no knob is a choice; the inverses agree with the
// tables for every id, also those past the table.
constexpr bool targetsAreConsistent() {
  for (const ParamDef& p : kParams) {
    const int kinds =
        int{knobTarget(p.id) >= 0} + int{depthTarget(p.id) >= 0} + int{envTarget(p.id) >= 0};
    if (kinds > 1) return false;
  }
  for (std::size_t t = 0; t < kTargetCount; ++t) {
    if (indexOf(kTargetKnobs[t]) < 0 || indexOf(kTargetDepths[t]) < 0 ||
        indexOf(kTargetEnvs[t]) < 0) {
      return false;
    }
    const ParamDef* knob = &kParams[indexOf(kTargetKnobs[t])];
    const ParamDef* depth = &kParams[indexOf(kTargetDepths[t])];
    const ParamDef* env = &kParams[indexOf(kTargetEnvs[t])];
    if (knob->choices) return false;
    if (!named(depth->name, knob->name, " LFO") || !named(env->name, knob->name, " Env")) {
      return false;
    }
    if (depth->min != 0 || depth->max != 1 || depth->defaultValue != 0) return false;
    if (env->min != -1 || env->max != 1 || env->defaultValue != 0) return false;
    if (!same(depth->group, "LFO") || !same(env->group, "Env")) return false;
  }
  for (unsigned id = 0; id <= 255; ++id) {
    int knob = -1, depth = -1, env = -1;
    for (std::size_t t = 0; t < kTargetCount; ++t) {
      if (kTargetKnobs[t] == id) knob = static_cast<int>(t);
      if (kTargetDepths[t] == id) depth = static_cast<int>(t);
      if (kTargetEnvs[t] == id) env = static_cast<int>(t);
    }
    if (knobTarget(id) != knob || depthTarget(id) != depth || envTarget(id) != env) return false;
  }
  return true;
}
static_assert(targetsAreConsistent());
// The engine reads Formant 1 to 3 as consecutive targets.
static_assert(Target::Formant2 == Target::Formant1 + 1 && Target::Formant3 == Target::Formant1 + 2);

// Switches: the on/off choices except Repeat Pitch Mode, ten of them.
constexpr bool switchesAreTheOnOffChoices() {
  int count = 0;
  for (unsigned id = 0; id <= 255; ++id) {
    const int index = indexOf(id);
    const bool onOff = index >= 0 && kParams[index].choices && kParams[index].min == 0 &&
                       kParams[index].max == 1 && id != RepeatPitchMode;
    if (isSwitch(id) != onOff) return false;
    count += isSwitch(id) ? 1 : 0;
  }
  return count == 10;
}
static_assert(switchesAreTheOnOffChoices());

// Choices: one name per whole value, from 0; the beat tables follow their names.
constexpr bool namesFit(ParamId id, std::size_t names) {
  const ParamDef* p = findParam(id);
  return p->choices && p->min == 0 && p->max + 1 == static_cast<double>(names);
}
static_assert(namesFit(RepeatRate, kRateNames.size()));
static_assert(namesFit(LfoRate, kLfoRateNames.size()));
static_assert(namesFit(FilterMode, kFilterModeNames.size()));
static_assert(namesFit(Oversampling, kOversamplingNames.size()));
static_assert(namesFit(RepeatPitchMode, kRepeatPitchModeNames.size()));
static_assert(namesFit(Repeat, kSwitchNames.size()));
static_assert(kRateBeats.size() == kRateNames.size());
static_assert(kLfoCyclesPerBeat.size() == kLfoRateNames.size());
constexpr bool beatTablesRise() {
  for (std::size_t i = 1; i < kRateBeats.size(); ++i) {
    if (kRateBeats[i] != 2 * kRateBeats[i - 1]) return false;  // each rate doubles the last
  }
  for (std::size_t i = 1; i < kLfoCyclesPerBeat.size(); ++i) {
    if (!(kLfoCyclesPerBeat[i - 1] < kLfoCyclesPerBeat[i])) return false;  // slowest first
  }
  return kLfoCyclesPerBeat[0] == 1.0 / 3.0;
}
static_assert(beatTablesRise());

}  // namespace
}  // namespace formant::params
