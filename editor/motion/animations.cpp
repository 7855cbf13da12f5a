// The editor's small animations: the dragged wire's spring, the Formant card's turn, the cards'
// hover glows, the robot, the particles and the stars; and the playhead and sequencer queries.
//
// Eased values approach their targets by 1 - exp(-dt / tau) a frame, so any split of a stretch of
// time into frames gives the same value, and snap to the target once within a small distance.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "editor/motion/motion.h"
#include "editor/paint/robot_and_stars.h"
#include "editor/theme/layout.h"
#include "engine/params.h"

namespace editor {

namespace {

constexpr double kSpringStep = 1.0 / 240;  // s
constexpr double kLongestWireFrame = 0.1;  // s of spring a frame may run (24 steps)

// dt as the movers take it: not negative, not NaN.
double frameTime(double dt) { return dt > 0 && std::isfinite(dt) ? dt : 0; }

// Eases `value` toward `target` by the factor k; snaps within `snap`. Whether it changed.
bool ease(float& value, float target, double k, float snap) {
  if (value == target) return false;
  float next = float(value + (double(target) - value) * k);
  if (std::abs(next - target) < snap || !std::isfinite(next)) next = target;
  const bool changed = next != value;
  value = next;
  return changed;
}

bool contains(tarn::ui::Rect r, tarn::ui::Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// The eye's squash at a fraction p of its 11-second cycle: four blinks, each half closed for
// 0.004, closed for 0.008 and half open again for 0.006 of the cycle.
float eyeAt(double p) {
  for (const double start : {0.22, 0.61, 0.84, 0.866}) {
    if (p < start || p >= start + 0.018) continue;
    return p < start + 0.004 ? 2.6f : p < start + 0.012 ? 7.0f : 2.6f;
  }
  return 1;
}

// A twinkling star's step at the stars' clock: 0, or 1 to 3 near the end of its period.
uint8_t twinkleStep(const Star& star, double clock) {
  if (!star.twinkles || !(star.period > 0)) return 0;
  const double f = std::fmod(clock + star.phase, star.period) / star.period;
  return f < 0.70 ? 0 : f < 0.76 ? 1 : f < 0.84 ? 2 : f < 0.92 ? 3 : 0;
}

}  // namespace

// ---- The wire -----------------------------------------------------------------------------------

Editor::Point Editor::wireBendAtRest() const {
  if (wireSource < 0) return lfoSourceCenter();
  return motion::wireBendAtRest(wireSource == 0 ? lfoSourceCenter() : envSourceCenter(), wireEnd);
}

void Editor::layWire() {
  if (wireSource < 0) return;
  const Point s = wireSource == 0 ? lfoSourceCenter() : envSourceCenter();
  wire.control = wireBendAtRest();
  wire.velocity = {};
  wire.time = 0;
  wire.laid = true;
  for (int i = 0; i < 24; ++i) {
    const float t = float(i) / 23, u = 1 - t;
    wire.curve[size_t(i)] = {u * u * s.x + 2 * t * u * wire.control.x + t * t * wireEnd.x,
                             u * u * s.y + 2 * t * u * wire.control.y + t * t * wireEnd.y};
  }
}

void Editor::stepWire(double dt) {
  if (wireSource < 0) {
    wire.laid = false;
    return;
  }
  if (!wire.laid) layWire();
  // A stalled frame runs at most 0.1 s of spring.
  wire.time += std::min(frameTime(dt), kLongestWireFrame);
  const Point s = wireSource == 0 ? lfoSourceCenter() : envSourceCenter();
  if (wire.time >= kSpringStep) {
    // Critically damped at 16 rad/s: x'' = 256 (rest - x) - 32 x', semi-implicit steps.
    const Point rest = wireBendAtRest();
    Point q = wire.control, v = wire.velocity;
    while (wire.time >= kSpringStep) {
      wire.time -= kSpringStep;
      v.x += float((256.0 * (rest.x - q.x) - 32.0 * v.x) / 240);
      v.y += float((256.0 * (rest.y - q.y) - 32.0 * v.y) / 240);
      q.x += float(v.x / 240.0);
      q.y += float(v.y / 240.0);
    }
    wire.control = q;
    wire.velocity = v;
  }
  const Point q = wire.control;
  for (int i = 0; i < 24; ++i) {
    const float t = float(i) / 23, u = 1 - t;
    wire.curve[size_t(i)] = {u * u * s.x + 2 * t * u * q.x + t * t * wireEnd.x,
                             u * u * s.y + 2 * t * u * q.y + t * t * wireEnd.y};
  }
  repaint = true;
}

// ---- Cards --------------------------------------------------------------------------------------

void Editor::turnAboutCard(double dt) {
  const float target = cardBack ? 1.0f : 0.0f;
  if (cardTurn == target) return;
  const float step = float(frameTime(dt) / 0.45);
  cardTurn =
      target > cardTurn ? std::min(cardTurn + step, target) : std::max(cardTurn - step, target);
  // Back at the front: the Formant controls go back into the hit list.
  if (cardTurn <= 0) layout();
  repaint = true;
}

void Editor::glowCards(double dt) {
  int hovered = -1;
  if (!layerOpen() && cardTurn <= 0 && pointerAt.x >= 0) {
    const std::array<tarn::ui::Rect, 5> cards{filterCard, formantCard, repeatCard, modulationCard,
                                              outputCard};
    for (int i = 0; i < 5; ++i)
      if (contains(cards[size_t(i)], pointerAt)) hovered = i;
  }
  const double k = 1 - std::exp(-frameTime(dt) / 0.08);
  for (int i = 0; i < 5; ++i)
    if (ease(cardGlows[size_t(i)], i == hovered ? 1.0f : 0.0f, k, 0.01f)) repaint = true;
}

// ---- Robot, particles and stars -----------------------------------------------------------------

void Editor::moveRobot(long long now, double dt) {
  robotMoving = false;
  if (!robotShown()) {
    robotIdle = {1, 1};
    robotIdleStep = -1;
    return;
  }
  dt = frameTime(dt);
  const RobotLeds& leds = robotLeds(displayScreen);
  bool lit = false;
  for (const float db : outputBands) {
    const float level = std::clamp((db + 78) / 78, 0.0f, 1.0f);
    if (level > 0 && std::lround(level * float(leds.maxLevel + 1)) > 0) lit = true;
  }
  const std::array<float, 2> targets{leds.wide || !lit ? 1.0f : 0.0f, lit ? 0.0f : 1.0f};
  const std::array<double, 2> k{1 - std::exp(-dt / 0.2), 1 - std::exp(-2 * dt)};
  for (size_t i = 0; i < 2; ++i) {
    if (ease(robotIdle[i], targets[i], k[i], 0.01f)) repaint = true;
    if (robotIdle[i] != targets[i]) robotMoving = true;
  }
  const double cycle = double(now) * 1e-9 / 11;
  const float eye = eyeAt(cycle - std::floor(cycle));
  if (eye != robotEye) {
    robotEye = eye;
    repaint = true;
  }
  robotClock = double(now) * 1e-9;
  if (robotIdle[1] > 0) {
    const int64_t step = now / 80'000'000;  // every 80 ms
    if (step != robotIdleStep) {
      robotIdleStep = step;
      repaint = true;
    }
  }
}

void Editor::moveParticles(double dt) {
  dt = frameTime(dt);
  const float louder = std::max(channelPeaks[2], channelPeaks[3]);
  const float target = std::clamp((louder + 60) / 54, 0.0f, 1.0f);
  const bool changed = ease(particleLevel, target, 1 - std::exp(-dt / 0.35), 0.002f);
  particlesMoving = changed || particleLevel > 0;
  // Louder output, faster particles.
  particleClock += dt * particleLevel;
  if (particlesMoving) repaint = true;
}

void Editor::twinkleStars(long long now) {
  starClock = double(now) * 1e-9;
  const Fit fit = fitView(view.width, view.height);
  const float left = fit.x / fit.scale;
  const float top = fit.y / fit.scale;
  const float margin = std::max(top, view.height / fit.scale - kDesignHeight - top);
  const int tilesX = left > 0.5f ? int(std::min(std::ceil(left / kDesignWidth), 4.0f)) : 0;
  const int tilesY = margin > 0.5f ? int(std::min(std::ceil(margin / kDesignHeight), 4.0f)) : 0;

  const std::span<const Star> background = backgroundStars();
  size_t count = background.size();
  for (int ty = -tilesY; ty <= tilesY; ++ty)
    for (int tx = -tilesX; tx <= tilesX; ++tx)
      if (tx != 0 || ty != 0) count += marginStars(tx, ty).size();
  // Grows only with the view: more tiles beside it hold more stars.
  twinkleSteps.resize(count, 0);

  if (!moving()) {
    // The stars only twinkle while something else animates.
    if (std::any_of(twinkleSteps.begin(), twinkleSteps.end(), [](uint8_t s) { return s != 0; }))
      repaint = true;
    std::fill(twinkleSteps.begin(), twinkleSteps.end(), uint8_t{0});
    return;
  }
  const float reachX = left + 3, reachY = top + 3;
  const float bottom = (view.height - fit.y) / fit.scale + 3;
  size_t at = 0;
  const auto follow = [&](std::span<const Star> stars) {
    for (const Star& star : stars) {
      const uint8_t step = twinkleStep(star, starClock);
      if (step != twinkleSteps[at]) {
        twinkleSteps[at] = step;
        const tarn::ui::Point p = star.position;
        if (p.x >= -reachX && p.x <= kDesignWidth + reachX && p.y >= -reachY && p.y <= bottom)
          repaint = true;
      }
      ++at;
    }
  };
  follow(background);
  for (int ty = -tilesY; ty <= tilesY; ++ty)
    for (int tx = -tilesX; tx <= tilesX; ++tx)
      if (tx != 0 || ty != 0) follow(marginStars(tx, ty));
}

// ---- Playhead and sequencer ---------------------------------------------------------------------

bool Editor::vowelStepsOn() const { return motion::vowelStepsOn(values, timing.beatsPerBar); }

double Editor::playheadBeats() const { return timingKnown ? motion::playheadBeats(timing) : -1; }

formant::engine::VowelStep Editor::steppedVowel() const {
  return motion::steppedVowel(values, timingKnown ? &timing : nullptr);
}

float Editor::drawnPosition(int row) const {
  if (row < 0 || row >= kKnobRows) return 0;
  const int p = kKnobParam[size_t(row)];
  const formant::params::ParamDef& def = formant::params::kParams[size_t(p)];
  const double span = def.max - def.min;
  const double scaled = span > 0 ? (values[size_t(p)] - def.min) / span : 0;
  const float base = scaled >= 0 ? float(std::min(scaled, 1.0)) : 0.0f;  // NaN as 0
  const bool edited = p == gestureParam;
  const float lfo = lfoDepth(row), env = envDepth(row);
  const bool modulated = row < kTargetRows && !edited && (lfo > 0 || env != 0);
  const float m = modulated ? shownLfo * lfo + shownEnv * env : 0.0f;
  const auto unit = [](float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; };
  if (p == formant::params::kParamIndices[formant::params::Vowel] && !edited) {
    const formant::engine::VowelStep step = steppedVowel();
    if (step.vowel != 0) {
      // A step found with no vowel before it (a long bar) glides from its own vowel.
      float to = float(step.vowel - 1) / 4;
      float from = step.fromVowel != 0 ? float(step.fromVowel - 1) / 4 : to;
      if (modulated) {
        from = unit(from + m);
        to = unit(to + m);
      }
      return from + (to - from) * float(step.progress);
    }
  }
  return modulated ? unit(base + m) : base;
}

bool Editor::moving() const {
  using namespace formant::params;
  if (wireSource >= 0) return true;
  if (scopeMoving || playheadMoving || audioMoving || particlesMoving || sonogramMoving ||
      breath.on)
    return true;
  if (values[size_t(kParamIndices[Bypass])] >= 0.5) return true;
  if (modelFadeStart || modelFadeTime != kUnset) return true;
  if (cardTurn != (cardBack ? 1.0f : 0.0f)) return true;
  if (robotMoving) return true;
  for (const float glow : cardGlows)
    if (glow != 0 && glow != 1) return true;
  return lfoModulates() || envModulates();
}

}  // namespace editor
