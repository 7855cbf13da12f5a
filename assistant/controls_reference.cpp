/*
 * Builds the reference text from two sources: ranges, defaults and names come from the parameter
 * table, while the prose and the grouping into sections are written out here. `Server::controls`
 * walks `sections()` in order and writes one line per control through `appendRange`, `appendText`
 * and `descriptionOf`, then the depth lines a section asks for. The depth controls are not listed
 * by hand but picked from the table by `appendDepths`. The only state is the section list, built
 * once and never changed, so the order in that list is the order the model reads.
 */
#include "assistant/controls_reference.h"

#include <cstddef>

#include "assistant/control_names.h"
#include "assistant/server.h"
#include "engine/value_text.h"

namespace formant::mcp {
namespace {

using namespace params;

// formatParam's texts fit 16 bytes; the reference uses the same 64 as the tools' replies.
constexpr std::size_t kTextBytes = 64;

// Formats into a buffer on the stack and appends exactly the count `formatParam` returns. That
// count is used as it stands, so it must be the number of characters written: neither negative nor
// above `kTextBytes`.
void appendText(std::string& out, ParamId id, double value) {
  char text[kTextBytes];
  const int n = formatParam(id, value, text, sizeof text, false);
  out.append(text, static_cast<std::size_t>(n));
}

// A bare number counts in the control's unit, so 0.35 for a percentage means about a third of one
// percent, not 35%. These rules have to agree with what `parseControlValue` accepts: a unit or a
// form changed there needs changing here too.
constexpr char kHeader[] =
    "Write values as quenz shows them (\"800 Hz\", \"1.2 kHz\", \"35%\", \"-3 dB\", \"+5 st\", "
    "\"150 ms\", \"1/8\", \"On\"), or as a bare number in the control's unit (Hz, %, dB, st, ms, "
    "beats). Percentages are percent: 35 or \"35%\", never 0.35. Names, as Filter Mode's, Repeat "
    "Rate's and Vowel's, are written as listed, never as a number.\n";

// Choices must sit one apart from `min` to `max`, because the loop steps by 1 and asks for a text
// at each stop: a range of 0 to 2 gives three names and two commas. Small whole numbers are exact
// in a double, so the last choice is reached.
void appendRange(std::string& out, const ParamDef& def) {
  if (def.choices) {
    for (double v = def.min; v <= def.max; v += 1) {
      if (v > def.min) out += ", ";
      appendText(out, def.id, v);
    }
    return;
  }
  appendText(out, def.id, def.min);
  out += " to ";
  appendText(out, def.id, def.max);
}

// The LFO or the Env depths the reference lists, in table order.
void appendDepths(std::string& out, bool lfo) {
  // Does two jobs: it shows whether a comma is due, and after the loop it lends its range to the
  // whole line. One range is written for all the names, so every depth listed together must share
  // the same `min` and `max`.
  const ParamDef* last = nullptr;
  std::string names;
  for (const ParamDef& def : kParams) {
    // The target lookups sort depths from other parameters, and `isSettable` then drops the
    // Formant 1-3 depths, which the tools would refuse.
    const bool depth = lfo ? depthTarget(def.id) >= 0 : envTarget(def.id) >= 0;
    if (!depth || !isSettable(def.id)) continue;
    if (last) names += ", ";
    names += def.name;
    last = &def;
  }
  // Without a depth to list there is no range to take either, so nothing is written.
  if (!last) return;
  out += "- Depths, ";
  appendText(out, last->id, last->min);
  out += " to ";
  appendText(out, last->id, last->max);
  // This default is fixed text, unlike the controls' defaults, which are read from the table. A
  // depth given another default there would need this line changed.
  out += ", default 0%: ";
  out += names;
  out += ".\n";
}

}  // namespace

// Returns string literals, so the pointer stays valid for good and the caller frees nothing. The
// figures in the sentences are typed in, not computed, and must be kept in step with the engine
// and the table by hand. A control added to `sections()` needs a case here, or its line ends after
// the default.
const char* descriptionOf(ParamId id) {
  switch (id) {
    case params::Cutoff:
      return "The filter's corner. Down for darker and muffled, up for brighter; at 20 kHz a "
             "lowpass is wide open.";
    case params::Resonance:
      return "Emphasis at the cutoff: more for a squelchy, vocal filter, none for a smooth one. "
             "The filter stays broad even at 100%.";
    case params::Drive:
      return "Saturation inside the filter: warmth at a little, grit and growl at a lot.";
    case params::FormantMix:
      return "How much of the three peaks is mixed in: what makes it talk. 0% none, 100% only the "
             "peaks.";
    case params::Formant1:
      return "The first peak's frequency at Vowel A; Vowel moves it from there. Usually left "
             "alone.";
    case params::Formant2:
      return "The second peak's frequency at Vowel A. Usually left alone.";
    case params::Formant3:
      return "The third peak's frequency at Vowel A. Usually left alone.";
    case params::FormantQ:
      return "How narrow the peaks are: low is soft and breathy, high is sharp, nasal and ringing. "
             "Each peak rises Q times above the input, so high Q wants Formant Gain down.";
    case params::FormantGain:
      return "The peaks' level, to tame them when Q is high.";
    case params::Repeat:
      return "Switches Repeat on (it's off by default).";
    case params::RepeatRate:
      return "How often a slice starts, on the host's beat grid. \"1/8T\" is a triplet, and "
             "switches Repeat Triplet on; \"1/8\" switches it off, unless Repeat Triplet is set "
             "too.";
    case params::RepeatSize:
      return "How long the slice that's looped is, in beats: short for a buzz, long for a "
             "phrase-like stutter.";
    case params::RepeatPitch:
      return "Transposes the repeats, in semitones.";
    case params::RepeatMix:
      return "The repeats against the input while they play.";
    case params::Limiter:
      return "Holds peaks under the ceiling. Best left on.";
    case params::LimiterCeiling:
      return "The limiter's ceiling.";
    case params::LfoRate:
      return "The LFO's speed in cycles per beat, locked to the host's tempo: 1/2T is one every "
             "three beats, the slowest; 1/4 one a beat; 1/8 two a beat, the fastest.";
    case params::Mix:
      return "The whole effect against the dry input: 0% dry, 100% all effect.";
    // Five vowels leave four stretches of a quarter each, so "A-E 40%" is stored as 0.4 x 0.25 =
    // 0.1.
    case params::Vowel:
      return "Walks the peaks through the vowels A, E, I, O and U. Between two it's written as how "
             "far along: \"A-E 40%\". At A the peaks are where Formant 1-3 put them.";
    case params::EnvRelease:
      return "How fast the envelope falls back after a hit: 10 ms is snappy, 1 s slow and smooth. "
             "It rises within about 3 ms.";
    case params::FilterMode:
      return "LP keeps what's below Cutoff (the default), HP what's above it, BP a broad band "
             "round it.";
    case params::FilterBypass:
      return "On switches the Filter section off.";
    case params::FormantBypass:
      return "On switches the Formant section off.";
    case params::FormantShift:
      return "Moves all three peaks together, after Vowel: up for a smaller, brighter voice, down "
             "for a bigger, darker one.";
    case params::RepeatReverse:
      return "On plays the repeats backwards, a rewind.";
    // Each pass is scaled by what the decay leaves: at 30% that is 0.7, then 0.7 x 0.7 = 0.49; at
    // 100% the factor is 0, so only the first pass sounds.
    case params::RepeatDecay:
      return "Takes each repeat down from the one before: at 30% the next plays at 70%, then 49%. "
             "100% leaves only the first pass, a gate.";
    case params::RepeatTriplet:
      return "On starts slices two thirds as far apart: three in the time of two.";
    case params::RepeatChance:
      return "How likely each grid line is to start a slice: 100% every time, less for a stutter "
             "now and then.";
    case params::RepeatCount:
      return "How many times a slice plays, the input's first pass included: how long each stutter "
             "lasts before the input comes back.";
    case params::RepeatPitchMode:
      return "Tape plays pitched repeats faster or slower, shorter as they go up; Stretch keeps "
             "each one the slice's length.";
    case params::OutputLevel:
      return "Turns the output down, after the limiter, to sit with the rest of the mix.";
    case params::FilterBite:
      return "On puts an overdrive ahead of the filter that Drive pushes: aggressive, fuzzy, "
             "biting, where Drive alone is warm. Off is the default.";
    case params::Sub:
      return "On keeps the sub bass out of the effect: everything under 110 Hz passes untouched, "
             "and only what's above it is filtered, voiced and repeated. For a bass or a full mix "
             "whose low end should stay solid. Off is the default.";
    default:
      return "";
  }
}

// Every id listed here must be in the parameter table, since `controls()` uses what `findParam`
// returns without a check.
const std::vector<Section>& sections() {
  // The two trailing flags are `lfoDepths` and `envDepths`, in that order; sections that leave
  // them out get false for both.
  static const std::vector<Section> kSections{
      {"Filter",
       "A filter with drive.",
       {FilterBypass, FilterMode, Cutoff, Resonance, Drive, FilterBite}},
      {"Formant",
       "Three resonant peaks, as a voice's formants are, mixed in: the part that talks.",
       {FormantBypass, FormantMix, Vowel, FormantShift, FormantQ, FormantGain, Formant1, Formant2,
        Formant3}},
      {"Repeat",
       "A stutter on the host's beat grid: each grid line records a slice of the input and loops "
       "it.",
       {Repeat, RepeatRate, RepeatTriplet, RepeatSize, RepeatPitch, RepeatPitchMode, RepeatCount,
        RepeatDecay, RepeatChance, RepeatReverse, RepeatMix}},
      {"LFO",
       "A saw locked to the host's tempo: it drops on the beat and rises. A control follows it by "
       "its LFO depth, swinging that far either way from where it's set, as a share of its "
       "travel: 25% is a quarter each way.",
       {LfoRate},
       true,
       false},
      {"Envelope",
       "The input's level, from -48 dBFS to 0 dBFS. A control follows it by its Env depth, -100% "
       "to 100% of its travel: up on loud hits for an auto-wah or a vowel that opens, or down with "
       "a minus.",
       {EnvRelease},
       false,
       true},
      {"Output", "After the three sections.", {Mix, Sub, Limiter, LimiterCeiling, OutputLevel}},
  };
  return kSections;
}

// Shares `appendRange` with the reference, so a range quoted elsewhere reads the same as the one
// the model was given.
std::string rangeOf(const ParamDef& def) {
  std::string out;
  appendRange(out, def);
  return out;
}

// A control's line has the form "- name: range; default value. description", and a blank line
// parts the sections.
std::string Server::controls() const {
  std::string out;
  // Only spares regrowth while appending; a longer text still fits.
  out.reserve(8192);
  out += kHeader;
  for (const Section& section : sections()) {
    out += '\n';
    out += section.name;
    out += ": ";
    out += section.blurb;
    out += '\n';
    for (const ParamId id : section.controls) {
      const ParamDef& def = *findParam(id);
      out += "- ";
      out += def.name;
      out += ": ";
      appendRange(out, def);
      out += "; default ";
      appendText(out, id, def.defaultValue);
      out += ". ";
      out += descriptionOf(id);
      out += '\n';
    }
    // Depths come after the section's own controls, in one line for all of them.
    if (section.lfoDepths) appendDepths(out, true);
    if (section.envDepths) appendDepths(out, false);
  }
  return out;
}

}  // namespace formant::mcp
