// The editor's two clocks: the 15 ms timer's tick, which runs the tick step at most every 25 ms
// unless something changed or moves, and the frame step, which the tick step runs itself unless a
// display link drives the frames. Both only set the repaint flag; painting clears it.
//
// Times are steady-clock nanoseconds; kUnset marks a time that has not been taken yet.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "engine/params.h"

namespace editor {

namespace {

constexpr long long kTickInterval = 25'000'000;   // ns: the tick step's least interval
constexpr long long kWheelQuiet = 250'000'000;    // ns without wheel steps that end its gesture
constexpr long long kAskingNote = 3'000'000'000;  // ns each asking note shows
constexpr long long kNoteTime = 4'000'000'000;    // ns a platform's note shows on the hint line
constexpr long long kCaretHalf = 500'000'000;     // ns the caret is shown, then hidden
constexpr long long kMeterHold = 30'000'000;      // ns a new reading holds before it decays
constexpr double kMeterDecayStep = 0.033;         // s in which the shown reduction falls by 0.75
constexpr long long kHeardLag = 25'000'000;       // ns between what is produced and what is heard
constexpr double kEase = 0.12;                    // s: the LFO and envelope displays' time constant
constexpr long long kPulse = 1'600'000'000;       // ns: one bypass pulse
constexpr long long kModelFade = 200'000'000;     // ns of the models' fade-in

constexpr size_t kMeterReadings = 64;
constexpr int kBypass = formant::params::kParamIndices[formant::params::Bypass];
constexpr int kRepeat = formant::params::kParamIndices[formant::params::Repeat];

// The shown reduction after `elapsed` ns of decay: 0.75 every 33 ms. A clock that went back
// decays nothing.
float decayed(float shown, long long elapsed) {
  if (elapsed <= 0 || shown == 0) return shown;
  return float(shown * std::pow(0.75, double(elapsed) * 1e-9 / kMeterDecayStep));
}

bool sameColumn(const formant::ScopeColumn& a, const formant::ScopeColumn& b) {
  return a.level == b.level && a.repeat == b.repeat;
}

}  // namespace

bool Editor::due(long long now) const {
  if (lastTickTime == kUnset || now - lastTickTime >= kTickInterval) return true;
  if (seenThemeRevision != themeRevision() || seenHintsRevision != hintsRevision() ||
      seenDisplayRevision != displayRevision())
    return true;
  return !displayLinkDrives && moving();
}

bool Editor::tick() {
  const long long now = steadyNow();
  if (!due(now)) return repaint;
  return tickAt(now);
}

bool Editor::tickAt(long long now) {
  // 1-2. Time since the last tick (none for the first, or after the clock went back); a wheel
  // gesture ends after 250 ms of tick time without wheel steps.
  const long long dt = lastTickTime == kUnset || now < lastTickTime ? 0 : now - lastTickTime;
  lastTickTime = now;
  wheelQuiet += dt;
  if (wheelGesture && wheelQuiet >= kWheelQuiet) end();

  // 3-4. The sound and the assistant.
  follow();
  followAsked(false);

  // 5. While a request runs, its notes change every 3 s, in the order drawn when it started.
  if (asked.state == EditorController::Asked::kAsking) {
    if (askStartedAt == kUnset || askStartedAt > now) askStartedAt = now;
    const int32_t note = int32_t((now - askStartedAt) / kAskingNote % 10);
    if (note != askNoteIndex) {
      askNoteIndex = note;
      repaint = true;
    }
  }

  // The hint line follows the pointer and the state; a note shows for its time first.
  if (!note.title.empty()) {
    if (noteUntil == kUnset || noteUntil - kNoteTime > now) noteUntil = now + kNoteTime;
    if (now >= noteUntil) note = {};
  }
  if (Hint fresh = currentHint(); fresh != hint) {
    hint = std::move(fresh);
    repaint = true;
  }

  // 6. The caret blinks from its last change: shown for half a second, hidden for the next.
  if (typing != Typing::None) {
    if (caretBlinkStart == kUnset || caretBlinkStart > now || field.text != seenFieldText ||
        field.caret != seenCaret || field.anchor != seenAnchor) {
      caretBlinkStart = now;
      if (field.text != seenFieldText) seenFieldText = field.text;
      seenCaret = field.caret;
      seenAnchor = field.anchor;
    }
    const bool shown = (now - caretBlinkStart) / kCaretHalf % 2 == 0;
    if (shown != caretShown) {
      caretShown = shown;
      repaint = true;
    }
  }

  // 7-8. What every editor of the process shares: the theme (with the preview file laid over a
  // newly chosen one at once), the hints, the robot and LED mouth switches.
  if (seenThemeRevision != themeRevision()) {
    seenThemeRevision = themeRevision();
    themeWatch.forget();
    relayout = true;
    repaint = true;
  }
  if (seenHintsRevision != hintsRevision()) {
    seenHintsRevision = hintsRevision();
    repaint = true;
  }
  if (seenDisplayRevision != displayRevision()) {
    seenDisplayRevision = displayRevision();
    relayout = true;  // the robot hides the formant peaks
    repaint = true;
  }
  followTheme(now);

  // 9-11.
  if (relayout) layout();
  followMeter(now);
  if (!displayLinkDrives) frame(now);
  return repaint;
}

void Editor::followMeter(long long now) {
  std::array<float, kMeterReadings> readings;
  const int64_t before = lastMeterCount;
  const int64_t count = int64_t(controller.readMeter(readings.data(), readings.size()));
  lastMeterCount = count;
  float r;
  if (before != -1 && count > before) {
    // The largest reduction among the new readings (the newest 64 at most), in dB.
    const size_t fresh = size_t(std::min<int64_t>(count - before, int64_t(kMeterReadings)));
    double loudest = 0;
    for (size_t i = kMeterReadings - fresh; i < kMeterReadings; ++i) {
      const float g = readings[i];
      if (!std::isfinite(g)) continue;
      loudest = std::max(loudest, -20 * std::log10(std::max(double(g), 1e-6)));
    }
    lastMeterTime = now;
    const float old = decayed(shownReduction, now - lastMeterDecayTime);
    lastMeterDecayTime = now;
    r = std::max(float(loudest), old);
  } else if (now - lastMeterTime < kMeterHold) {
    r = shownReduction;  // held: the decay time stays, so the first decay takes the whole time
  } else {
    r = decayed(shownReduction, now - lastMeterDecayTime);
    lastMeterDecayTime = now;
  }
  if (r < 0.05f) r = 0;
  if (r != shownReduction) {
    shownReduction = r;
    repaint = true;
  }
}

bool Editor::frame(long long now) {
  // 1. Seconds since the last frame; 0 for the first and for a clock that went back.
  const long long previous = lastFrameTime;
  const double dt = previous == kUnset ? 0.0 : std::max(double(now - previous) * 1e-9, 0.0);
  lastFrameTime = now;

  // 2-3.
  stepWire(dt);
  turnAboutCard(dt);
  glowCards(dt);

  // 4-6. The LFO and the envelope as heard, eased; their movement shows only where a depth is set.
  const bool lfoActive = lfoModulates(), envActive = envModulates();
  const float lfo = controller.lfoValue(now), env = controller.envValue(now);
  if (lfo != lfoTarget) {
    lfoTarget = lfo;
    repaint = true;
  }
  if (env != envTarget) {
    envTarget = env;
    repaint = true;
  }
  const double k = previous == kUnset ? 1.0 : 1 - std::exp(-dt / kEase);
  const auto ease = [k](float& shown, float target) {
    const float before = shown;
    shown = float(shown + (double(target) - shown) * k);
    if (std::abs(shown - target) <= 0.0001f || !std::isfinite(shown)) shown = target;
    return shown != before;
  };
  if (ease(shownLfo, lfoTarget) && lfoActive) repaint = true;
  if (ease(shownEnv, envTarget) && envActive) repaint = true;

  // 7. The scope: copied only when new columns came and they differ from those shown.
  std::array<formant::ScopeColumn, std::tuple_size_v<decltype(scope)>> columns{};
  const uint64_t count = controller.readScope(columns.data(), columns.size());
  if (count != lastScopeCount) {
    lastScopeCount = count;
    if (!std::equal(columns.begin(), columns.end(), scope.begin(), sameColumn)) {
      scope = columns;
      scopeFlat = std::all_of(scope.begin(), scope.end(), [&](const formant::ScopeColumn& c) {
        return sameColumn(c, scope[0]);
      });
      repaint = true;
    }
  }

  // 8. The column heard now, at most 12 behind the newest; it moves only over a scope that shows
  // something.
  const double heard = controller.scopeHeard(now - kHeardLag);
  const double newest = double(count);
  const double position = heard >= 0 ? std::max(newest - 12, std::min(heard - 1, newest)) : newest;
  scopeMoving = position != scopePosition && !scopeFlat;
  scopePosition = position;
  if (scopeMoving) repaint = true;

  // 9. The heard timing. Its beat matters only while something shows a playhead: Repeat or the
  // vowel steps.
  HeardTiming heardNow;
  const bool ok = controller.timingHeard(now - kHeardLag, heardNow);
  const auto restDiffers = [&] {
    return heardNow.beatsPerBar != timing.beatsPerBar || heardNow.tempo != timing.tempo ||
           heardNow.transportBeat != timing.transportBeat || heardNow.offset != timing.offset;
  };
  const bool playhead = values[size_t(kRepeat)] >= 0.5 || vowelStepsOn();
  if (playhead && ok && timingKnown) {
    playheadMoving = heardNow.beat != timing.beat;
    if (playheadMoving || restDiffers()) repaint = true;
    timing = heardNow;
  } else {
    playheadMoving = false;
    if (ok != timingKnown) {
      repaint = true;
      timingKnown = ok;
      if (ok) timing = heardNow;
    } else if (ok) {
      if (restDiffers()) repaint = true;
      timing = heardNow;
    }
  }

  // 10-12.
  followAudio(now, dt);
  moveRobot(now, dt);
  moveParticles(dt);
  moveSonogram(dt);
  moveBreath(dt);

  // 13. While the global Bypass is on, a slow pulse every 1.6 s.
  float pulse = 0;
  if (values[size_t(kBypass)] >= 0.5) {
    long long p = now % kPulse;
    if (p < 0) p += kPulse;
    pulse = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(p) / double(kPulse)));
  }
  if (pulse != bypassPulse) {
    bypassPulse = pulse;
    repaint = true;
  }

  // 14. The models fade in over 200 ms once asked to.
  if (modelFadeStart) {
    modelFadeStart = false;
    modelFadeTime = now;
  }
  if (modelFadeTime != kUnset) {
    const double f = std::clamp(double(now - modelFadeTime) / double(kModelFade), 0.0, 1.0);
    modelFade = float(1 - (1 - f) * (1 - f));
    repaint = true;
    if (f >= 1) modelFadeTime = kUnset;
  }

  // 15.
  twinkleStars(now);
  return repaint;
}

void Editor::followTheme(long long now) {
  if (!themeWatch.follow(now)) return;
  relayout = true;
  repaint = true;
}

}  // namespace editor
