// The audio displays' state: what the plug-in hears and plays, analysed into the spectrum's bands,
// the meters' peaks, the sonogram's rows and the breath from the mouth.
//
// Levels on screen rise at once and fall by 1 - exp(-4 dt) a frame; channel peaks fall 30 dB a
// second; held peaks stay a second after their last rise. Nothing here allocates.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "editor/editor.h"
#include "editor/theme/keys.h"

namespace editor {

namespace {

constexpr long long kMs = 1'000'000;  // ns
constexpr float kFloorDb = -78;       // the shown bands' floor
constexpr float kPeakFloorDb = -60;
constexpr float kBreathThreshold = 0.004f;

double frameTime(double dt) { return dt > 0 && std::isfinite(dt) ? dt : 0; }

// The display tilt of band i of n, dB: +4.5 dB an octave above 1 kHz, less below.
template <size_t N>
std::array<float, N> tilts() {
  std::array<float, N> t;
  for (size_t i = 0; i < N; ++i)
    t[i] = float(4.5 * std::log2(20 * std::pow(1000.0, (double(i) + 0.5) / N) / 1000));
  return t;
}
const std::array<float, 32> kTilt = tilts<32>();
const std::array<float, 128> kFineTilt = tilts<128>();

// The largest |sample| of each channel over n interleaved stereo frames; samples that are not
// finite are left out.
void framePeaks(const float* frames, size_t n, float& left, float& right) {
  float l = 0, r = 0;
  for (size_t j = 0; j < n; ++j) {
    const float a = std::abs(frames[2 * j]), b = std::abs(frames[2 * j + 1]);
    if (a <= std::numeric_limits<float>::max()) l = std::max(l, a);
    if (b <= std::numeric_limits<float>::max()) r = std::max(r, b);
  }
  left = l;
  right = r;
}

// Eases the shown bands toward raw + tilt (clamped to -78..24): a rise shows at once, a fall
// eases by k and lands on the target within 0.05 dB. Whether any moved.
template <size_t N>
bool easeBands(std::array<float, N>& shown, const std::array<float, N>& raw,
               const std::array<float, N>& tilt, double k) {
  bool moved = false;
  for (size_t i = 0; i < N; ++i) {
    const float tilted = raw[i] + tilt[i];
    const float target = std::isfinite(tilted) ? std::clamp(tilted, kFloorDb, 24.0f) : kFloorDb;
    float v = shown[i];
    v = target >= v ? target : float(v + (double(target) - v) * k);
    if (!std::isfinite(v) || std::abs(v - target) <= 0.05f) v = target;
    if (v != shown[i]) moved = true;
    shown[i] = v;
  }
  return moved;
}

}  // namespace

void Editor::followAudio(long long now, double dt) {
  dt = frameTime(dt);
  bool moved = false;
  // Whether the ring moved is known without copying anything.
  const int64_t before = lastAudioPosition;
  uint64_t position = controller.readAudio(nullptr, nullptr, 0);
  uint64_t fresh = before >= 0 && position > uint64_t(before) ? position - uint64_t(before) : 0;
  if (fresh > 0 && audioKept < kAudioFrames) {
    // Nothing kept to go on from (the first analysis, or after the ring restarted): all of it.
    audioEnd = kAudioFrames;
    position = controller.readAudio(inputFrames.data(), outputFrames.data(), kAudioFrames);
    fresh = position > uint64_t(before) ? position - uint64_t(before) : 0;
    audioKept = kAudioFrames;
  } else if (fresh > 0) {
    // Only the new frames are read, onto the end of what is kept; when they do not fit, the newest
    // frames that stay move to the front first.
    const size_t n = size_t(std::min<uint64_t>(fresh, kAudioFrames));
    const size_t room = inputFrames.size() / 2;
    if (audioEnd + n > room) {
      const size_t keep = kAudioFrames - n;
      std::memmove(inputFrames.data(), inputFrames.data() + 2 * (audioEnd - keep),
                   2 * keep * sizeof(float));
      std::memmove(outputFrames.data(), outputFrames.data() + 2 * (audioEnd - keep),
                   2 * keep * sizeof(float));
      audioEnd = keep;
    }
    const uint64_t read =
        controller.readAudio(&inputFrames[2 * audioEnd], &outputFrames[2 * audioEnd], n);
    if (read == position) {
      audioEnd += n;
    } else {
      // The audio side wrote (or restarted) between the two reads: take the newest frames whole.
      audioEnd = kAudioFrames;
      position = controller.readAudio(inputFrames.data(), outputFrames.data(), kAudioFrames);
      fresh = position > uint64_t(before) ? position - uint64_t(before) : 0;
    }
  } else if (before >= 0 && position < uint64_t(before)) {
    audioKept = 0;  // the ring restarted: what is kept no longer leads up to its position
  }
  lastAudioPosition = int64_t(position);

  std::array<float, 4> peaks{};  // linear: input L, R, output L, R
  if (fresh > 0) {
    analysisInterval = lastAnalysisTime == 0 ? 0 : now - lastAnalysisTime;
    lastAnalysisTime = now;
    const double rate = controller.sampleRate();
    const size_t n = size_t(std::min<uint64_t>(fresh, kAudioFrames));
    const float* in = inputFrames.data() + 2 * audioEnd;  // one past the newest frame
    const float* out = outputFrames.data() + 2 * audioEnd;
    spectrum.analyze(in - 2 * Spectrum::kFrames, rate, rawInputBands, nullptr);
    framePeaks(in - 2 * n, n, peaks[0], peaks[1]);
    spectrum.analyze(out - 2 * Spectrum::kFrames, rate, rawOutputBands, &sonogramBands);
    framePeaks(out - 2 * n, n, peaks[2], peaks[3]);
  } else {
    // Silence once nothing came for twice the usual interval (150 ms for frequent reads).
    const long long interval = std::min(analysisInterval, 375 * kMs);
    const long long silence = interval < 75 * kMs ? 150 * kMs : 2 * interval;
    if (now - lastAnalysisTime >= silence) {
      rawInputBands.fill(Spectrum::kSilentDb);
      rawOutputBands.fill(Spectrum::kSilentDb);
      sonogramBands.fill(Spectrum::kSilentDb);
    }
  }

  const double k = 1 - std::exp(-4 * dt);
  if (easeBands(inputBands, rawInputBands, kTilt, k)) moved = true;
  if (easeBands(outputBands, rawOutputBands, kTilt, k)) moved = true;

  const float fall = 30 * float(dt);
  for (size_t c = 0; c < 4; ++c) {
    const float db =
        peaks[c] > 0 ? std::clamp(20 * std::log10(peaks[c]), kPeakFloorDb, 6.0f) : kPeakFloorDb;
    const float v = std::max(db, std::max(channelPeaks[c] - fall, kPeakFloorDb));
    if (v != channelPeaks[c]) moved = true;
    channelPeaks[c] = v;
  }
  for (size_t pair = 0; pair < 2; ++pair) {
    const float current = std::max(channelPeaks[2 * pair], channelPeaks[2 * pair + 1]);
    float& held = heldPeaks[pair];
    if (current > held) {
      held = current;
      peakHoldTimes[pair] = now;
      moved = true;
    } else if (now - peakHoldTimes[pair] > 999'999'999) {
      // The hold is over: follow the falling channels down.
      if (held != current) moved = true;
      held = current;
    }
    if (held != current) moved = true;  // still held: the meters keep showing it
  }
  audioMoving = moved;
  if (moved) repaint = true;
}

void Editor::moveSonogram(double dt) {
  sonogramMoving = false;
  if (!gpuEffects) {
    sonogram.shown = false;
    return;
  }
  dt = frameTime(dt);
  const double k = 1 - std::exp(-4 * dt);
  std::array<uint8_t, Sonogram::kBands> column;
  bool silent = true;
  for (size_t i = 0; i < column.size(); ++i) {
    const float tilted = sonogramBands[i] + kFineTilt[i];
    const float v = std::isfinite(tilted) ? std::clamp((tilted + 78) / 78, 0.0f, 1.0f) : 0.0f;
    float& level = sonogramLevels[i];
    level = v >= level ? v : float(level + (double(v) - level) * k);
    column[i] = uint8_t(std::lround(255 * level));
    if (column[i] != 0) silent = false;
  }
  if (silent && sonogram.quietRows >= Sonogram::kRows) {
    sonogram.phase = 0;
    sonogram.shown = false;
    return;
  }
  // 60 rows a second, at most a whole ring a frame.
  double phase = sonogram.phase + 60 * dt;
  const double whole = std::floor(phase);
  phase -= whole;
  const int rows = int(std::min(whole, double(Sonogram::kRows)));
  sonogram.phase = float(phase);
  for (int r = 0; r < rows; ++r) {
    const size_t slot = size_t(sonogram.rowsWritten % Sonogram::kRows);
    std::memcpy(&sonogram.rows[slot * Sonogram::kBands], column.data(), column.size());
    ++sonogram.rowsWritten;
  }
  if (rows > 0) sonogram.quietRows = silent ? sonogram.quietRows + rows : 0;
  sonogram.shown = sonogram.quietRows < Sonogram::kRows;
  sonogramMoving = true;
  repaint = true;
}

void Editor::moveBreath(double dt) {
  breathMoving = false;
  if (!gpuEffects) {
    breath.on = false;
    return;
  }
  dt = frameTime(dt);
  const float louder = std::max(channelPeaks[2], channelPeaks[3]);
  const float v = std::clamp((louder + 60) / 54, 0.0f, 1.0f);
  const float strength = v * v;
  breathQuiet = strength > kBreathThreshold ? 0 : breathQuiet + dt;
  if ((strength <= kBreathThreshold && !breath.on) || breathQuiet >= 3.5) {
    if (breath.on) repaint = true;
    breath.on = false;
    breath.strength = 0;
    return;
  }
  breath.on = true;
  breath.strength = strength;
  const float lfo = std::isfinite(shownLfo) ? std::clamp(shownLfo, -1.0f, 1.0f) : 0.0f;
  breath.lfo = float(breath.lfo + (double(lfo) - breath.lfo) * (1 - std::exp(-dt / 0.4)));
  breath.colour = kMouthLips;
  breath.colour.alpha = 1;
  // The mouth as the ring last drew it, as shares of the vowel screen; a theme without a screen
  // (radius 0) has no mouth to breathe from.
  const MouthShape mouth = mouthShape(drawnVowel);
  const float side = 2 * kVowelRadius;
  const bool sized = side > 0 && std::isfinite(side);
  breath.mouthWidth = sized ? (mouth.halfWidth + mouth.lip + 4) / side : 0;
  breath.mouthHeight = sized ? (mouth.halfHeight + mouth.lip + 9) / side : 0;
  breath.clock += dt;
  breathMoving = true;
  repaint = true;
}

}  // namespace editor
