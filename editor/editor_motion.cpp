// The frame's movers in their least form: nothing moves yet, so each leaves its state as it is
// and reports no motion. The dragged wire is laid straight from its socket to its end; whether the
// vowel steps sound and whether anything animates are answered in full.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "editor/editor.h"
#include "engine/params.h"

namespace editor {

namespace {

namespace params = formant::params;

constexpr int kVowelSteps = params::kParamIndices[params::VowelSteps];
constexpr int kVowelStepsBypass = params::kParamIndices[params::VowelStepsBypass];
constexpr int kBypass = params::kParamIndices[params::Bypass];

// A pattern parameter's bits; 0 for a value that is not a count.
uint64_t bits(double v) {
  if (!(v >= 0)) return 0;
  if (v >= 18446744073709551615.0) return ~uint64_t{0};
  return uint64_t(v);
}

}  // namespace

void Editor::stepWire(double) {}

void Editor::layWire() {
  if (wireSource < 0) return;
  const Point s = wireSource == 0 ? lfoSourceCenter() : envSourceCenter();
  wire.control = {(s.x + wireEnd.x) / 2, (s.y + wireEnd.y) / 2};
  wire.velocity = {};
  wire.time = 0;
  wire.laid = true;
  for (int i = 0; i < 24; ++i) {
    const float t = float(i) / 23;
    wire.curve[size_t(i)] = {s.x + (wireEnd.x - s.x) * t, s.y + (wireEnd.y - s.y) * t};
  }
}

void Editor::turnAboutCard(double) {}
void Editor::glowCards(double) {}
void Editor::moveRobot(long long, double) {}
void Editor::moveParticles(double) {}
void Editor::twinkleStars(long long) {}

bool Editor::vowelStepsOn() const {
  if (values[size_t(kVowelStepsBypass)] >= 0.5) return false;
  // Sixteenth steps of the heard bar; the sequencer looks back from step 0 over at most 32.
  const double b = timing.beatsPerBar;
  int64_t steps = 16;
  if (b > 0)
    steps = std::isfinite(b) ? std::max<int64_t>(int64_t(std::min(std::ceil(4 * b - 1e-6), 1e9)), 1)
                             : 1048576;
  const int64_t last = std::min<int64_t>(steps, 1048576), looked = std::min<int64_t>(steps, 32);
  const uint64_t pattern = bits(values[size_t(kVowelSteps)]);
  for (int64_t k = 0; k < looked; ++k) {
    const int64_t step = k == 0 ? 0 : last - k;
    const unsigned vowel = unsigned(pattern >> (3 * (step % 16))) & 7;
    if (vowel >= 1 && vowel <= 5) return true;
  }
  return false;
}

// Least form: the value with the eased LFO and envelope; the Vowel's sequencer glide comes with
// the sequencer's motion.
float Editor::drawnPosition(int row) const {
  if (row < 0 || row >= kKnobRows) return 0;
  const int p = kKnobParam[size_t(row)];
  const params::ParamDef& def = params::kParams[size_t(p)];
  const double span = double(def.max) - double(def.min);
  const double scaled = span > 0 ? (values[size_t(p)] - def.min) / span : 0;
  const float base = scaled >= 0 ? float(std::min(scaled, 1.0)) : 0.0f;  // NaN as 0
  const float lfo = lfoDepth(row), env = envDepth(row);
  if (row >= kTargetRows || p == gestureParam || !(lfo > 0 || env != 0)) return base;
  const float v = base + shownLfo * lfo + shownEnv * env;
  return v >= 0 ? std::min(v, 1.0f) : 0.0f;
}

bool Editor::moving() const {
  if (wireSource >= 0) return true;
  if (scopeMoving || playheadMoving || audioMoving || particlesMoving || sonogramMoving ||
      breath.on)
    return true;
  if (values[size_t(kBypass)] >= 0.5) return true;
  if (modelFadeStart || modelFadeTime != kUnset) return true;
  if (cardTurn != (cardBack ? 1.0f : 0.0f)) return true;
  if (robotMoving) return true;
  for (const float glow : cardGlows)
    if (glow != 0 && glow != 1) return true;
  return lfoModulates() || envModulates();
}

}  // namespace editor
