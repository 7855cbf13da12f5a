// What the audio thread shows the editor: the output scope with its Repeat marks, the limiter's
// meter, the input and output audio, and (through the engine's trace) the LFO, the envelope and
// the beat as heard. The audio thread writes every feed without locks; the main thread reads.
//
// A host plays a block some time after the plug-in computed it, so readers do not show the
// newest values but those of the frame heard at a steady-clock moment, estimated from when the
// recent blocks arrived (formant::LfoTrace::playingFrame).
#include <algorithm>
#include <cmath>

#include "plugin/plugin.h"

namespace plugin {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

constexpr uint32_t kMaxMergedFrames = 131072;  // a merged arrival grows no longer than this
constexpr double kMeterSeconds = 0.02;         // one meter reading
constexpr double kShortColumn = 16, kLongColumn = 1e9;  // frames

// Frames per scope column: two bars make 120 columns.
uint32_t columnFrames(double beatsPerBar, double tempo, double rate) {
  const double frames = std::round(beatsPerBar * 2 / 120 * 60 / tempo * rate);
  return uint32_t(std::clamp(frames, kShortColumn, kLongColumn));  // NaN-safe: clamp first
}

}  // namespace

// ---- Writers ------------------------------------------------------------------------------------

void Plugin::resetFeeds(double rate) {
  scopeSampleRate = rate;
  meterWindow = uint32_t(std::max(std::lround(kMeterSeconds * rate), 1L));
  const uint64_t count = columnCount.load(kRelaxed);
  firstColumn = count;
  scopePosition = 0;
  columnStart = 0;
  columnEnd = columnLength;
  columnStarts[count % kColumnBounds].store(0, kRelaxed);
  columnEnds[count % kColumnBounds].store(columnLength, kRelease);
  meterCounter = 0;
  columnPeak = 0;
  columnRepeat = false;
  meterMinimum = 1;

  trace.sampleRate.store(rate, kRelaxed);
  trace.latency.store(latency, kRelaxed);
  trace.count.store(0, kRelease);
  trace.arrivalCount.store(0, kRelease);
  trace.frame.store(0, kRelaxed);
  trace.lastArrival.store(0, kRelaxed);
  trace.lastFrames.store(0, kRelaxed);
}

void Plugin::recordArrival(uint32_t frames) {
  const int64_t now = arrivalClock();
  const uint64_t count = trace.arrivalCount.load(kRelaxed);
  const uint32_t lastFrames = trace.lastFrames.load(kRelaxed);
  const int64_t previous = trace.lastArrival.load(kRelaxed);
  trace.lastArrival.store(now, kRelaxed);
  trace.lastFrames.store(frames, kRelaxed);
  if (count > 0 && lastFrames > 0) {
    // A block that follows the last within a quarter of that block's duration came in the same
    // burst: the host split one period, and both are heard as one.
    const auto limit = int64_t(double(lastFrames) * 2.5e8 / trace.sampleRate.load(kRelaxed));
    formant::LfoTrace::Arrival& newest = trace.arrivals[(count - 1) % formant::LfoTrace::kArrivals];
    const uint32_t merged = newest.frames.load(kRelaxed);
    if (now - previous < limit && uint64_t(merged) + frames <= kMaxMergedFrames) {
      newest.frames.store(merged + frames, kRelaxed);
      return;
    }
  }
  formant::LfoTrace::Arrival& arrival = trace.arrivals[count % formant::LfoTrace::kArrivals];
  arrival.time.store(now, kRelaxed);
  arrival.frame.store(trace.frame.load(kRelaxed), kRelaxed);
  arrival.frames.store(frames, kRelaxed);
  trace.arrivalCount.store(count + 1, kRelease);
}

void Plugin::recordInput(const float* left, const float* right, uint32_t start, uint32_t end) {
  const uint64_t written = audioWritten.load(kRelaxed);
  for (uint32_t j = start; j < end; ++j) {
    const size_t at = (written + j - start) % kAudioRing;
    inputLeft[at].store(left[j], kRelaxed);
    inputRight[at].store(right[j], kRelaxed);
  }
}

void Plugin::recordOutput(const float* left, const float* right, uint32_t start, uint32_t end) {
  const uint64_t written = audioWritten.load(kRelaxed);
  for (uint32_t j = start; j < end; ++j) {
    const size_t at = (written + j - start) % kAudioRing;
    outputLeft[at].store(left[j], kRelaxed);
    outputRight[at].store(right[j], kRelaxed);
  }
  audioWritten.store(written + (end - start), kRelease);
}

void Plugin::recordScope(const float* left, const float* right, uint32_t start, uint32_t end) {
  columnLength = columnFrames(engine.clock.beatsPerBar, engine.clock.tempo, scopeSampleRate);
  uint64_t count = columnCount.load(kRelaxed);
  if (scopePosition == columnStart) {
    // The column has no frame yet: it takes the new length at once.
    columnEnd = scopePosition + columnLength;
    columnStarts[count % kColumnBounds].store(columnStart, kRelaxed);
    columnEnds[count % kColumnBounds].store(columnEnd, kRelease);
  }
  const bool active = engine.repeatSounding();
  const float chunkGain = engine.takeLowestGain();
  columnRepeat = columnRepeat || active;
  meterMinimum = std::min(meterMinimum, chunkGain);

  uint64_t meters = meterCount.load(kRelaxed);
  for (uint32_t j = start; j < end; ++j) {
    // Written as "greater than" so that a NaN sample leaves the peak alone.
    const float l = std::fabs(left[j]), r = std::fabs(right[j]);
    if (l > columnPeak) columnPeak = l;
    if (r > columnPeak) columnPeak = r;
    const bool more = j + 1 < end;

    if (++scopePosition == columnEnd) {
      // The sign bit marks a Repeat voice, also on a silent column (-0).
      scopeLevels[count % kScopeColumns].store(columnRepeat ? -columnPeak : columnPeak, kRelaxed);
      columnStart = columnEnd;
      columnEnd += columnLength;
      columnStarts[(count + 1) % kColumnBounds].store(columnStart, kRelaxed);
      columnEnds[(count + 1) % kColumnBounds].store(columnEnd, kRelease);
      columnCount.store(++count, kRelease);
      columnPeak = 0;
      columnRepeat = more && active;
    }
    if (++meterCounter == meterWindow) {
      meterGains[meters % kMeterReadings].store(meterMinimum, kRelaxed);
      meterCount.store(++meters, kRelease);
      meterCounter = 0;
      meterMinimum = more ? chunkGain : 1.0f;
    }
  }
}

// ---- Readers ------------------------------------------------------------------------------------

uint64_t Plugin::readScope(formant::ScopeColumn* columns, size_t n) {
  const uint64_t count = columnCount.load(kAcquire);
  // The slot being filled next is never read: at most 255 columns are real.
  const uint64_t real = std::min<uint64_t>(count, kScopeColumns - 1);
  for (size_t i = 0; i < n; ++i) {
    if (n - i > real) {
      columns[i] = {};
      continue;
    }
    const float v = scopeLevels[(count - (n - i)) % kScopeColumns].load(kRelaxed);
    columns[i] = {std::fabs(v), std::signbit(v)};
  }
  return count;
}

uint64_t Plugin::readMeter(float* values, size_t n) {
  const uint64_t count = meterCount.load(kAcquire);
  const uint64_t real = std::min<uint64_t>(count, kMeterReadings - 1);
  for (size_t i = 0; i < n; ++i)
    values[i] = n - i > real ? 1.0f : meterGains[(count - (n - i)) % kMeterReadings].load(kRelaxed);
  return count;
}

double Plugin::scopeHeard(int64_t now) {
  const uint64_t arrivals = trace.arrivalCount.load(kAcquire);
  if (arrivals == 0) return -1;
  const double heard = trace.playingFrame(now, arrivals);
  const uint64_t count = columnCount.load(kAcquire);
  double result = double(firstColumn);
  // From the column being filled back to the first of this activation, over the columns whose
  // bounds are still in the ring.
  const uint64_t most = std::min<uint64_t>(count, kScopeColumns - 1) + 1;
  for (uint64_t k = count, seen = 0; k >= firstColumn && seen < most; --k, ++seen) {
    const uint64_t end = columnEnds[k % kColumnBounds].load(kAcquire);
    const uint64_t start = columnStarts[k % kColumnBounds].load(kRelaxed);
    if (end > start) {
      result = double(k) + (heard - double(start)) / double(end - start);
      if (heard >= double(start)) break;
    }
    if (k == 0) break;
  }
  return std::max(result, 0.0);
}

double Plugin::sampleRate() { return scopeSampleRate; }

bool Plugin::heardEntry(int64_t now, double& x, uint64_t& hi) const {
  const uint64_t arrivals = trace.arrivalCount.load(kAcquire);
  const uint64_t entries = trace.count.load(kAcquire);
  if (arrivals == 0 || entries == 0) return false;
  // The latency maps the frame heard to the frame at which the modulation acted on the input.
  const double frame = trace.playingFrame(now, arrivals) - double(trace.latency.load(kRelaxed));
  const uint64_t lo =
      entries < formant::LfoTrace::kEntries ? 0 : entries - (formant::LfoTrace::kEntries - 1);
  hi = entries - 1;
  x = std::clamp(frame / double(formant::LfoTrace::kFramesPerEntry), double(lo), double(hi));
  return true;
}

namespace {

float heardValue(const std::array<std::atomic<float>, formant::LfoTrace::kEntries>& entries,
                 double x, uint64_t hi) {
  const auto i = uint64_t(x);
  const float a = entries[i % formant::LfoTrace::kEntries].load(kRelaxed);
  const float b = entries[std::min(i + 1, hi) % formant::LfoTrace::kEntries].load(kRelaxed);
  return a + (b - a) * float(x - double(i));
}

}  // namespace

float Plugin::lfoValue(int64_t now) {
  double x = 0;
  uint64_t hi = 0;
  if (heardEntry(now, x, hi)) lastLfo = heardValue(trace.lfo, x, hi);
  return lastLfo;
}

float Plugin::envValue(int64_t now) {
  double x = 0;
  uint64_t hi = 0;
  if (heardEntry(now, x, hi)) lastEnv = heardValue(trace.env, x, hi);
  return lastEnv;
}

bool Plugin::timingHeard(int64_t now, editor::HeardTiming& timing) {
  double x = 0;
  uint64_t hi = 0;
  if (!heardEntry(now, x, hi)) return false;
  const auto i = uint64_t(x);
  const size_t at = i % formant::LfoTrace::kEntries;
  const size_t next = std::min(i + 1, hi) % formant::LfoTrace::kEntries;
  const double b0 = trace.beat[at].load(kRelaxed), b1 = trace.beat[next].load(kRelaxed);
  const double o0 = trace.offset[at].load(kRelaxed), o1 = trace.offset[next].load(kRelaxed);
  // No interpolation across a jump, a loop or a change of the clock's origin.
  const bool smooth = o0 == o1 && b1 - b0 >= 0 && b1 - b0 < 1;
  timing.beat = smooth ? b0 + (b1 - b0) * (x - double(i)) : b0;
  timing.offset = o0;
  timing.beatsPerBar = clockBeatsPerBar.load(kRelaxed);
  timing.tempo = clockTempo.load(kRelaxed);
  timing.transportBeat = clockBarOrigin.load(kRelaxed);
  return true;
}

uint64_t Plugin::readAudio(float* in, float* out, size_t n) {
  const uint64_t written = audioWritten.load(kAcquire);
  if (n == 0) return written;
  const uint64_t k = std::min<uint64_t>(n, kAudioHandedOut);
  for (uint64_t j = 0; j < k; ++j) {
    if (written + j < k) {  // frame written - k + j does not exist yet
      in[2 * j] = in[2 * j + 1] = out[2 * j] = out[2 * j + 1] = 0;
      continue;
    }
    const size_t at = (written - k + j) % kAudioRing;
    in[2 * j] = inputLeft[at].load(kRelaxed);
    in[2 * j + 1] = inputRight[at].load(kRelaxed);
    out[2 * j] = outputLeft[at].load(kRelaxed);
    out[2 * j + 1] = outputRight[at].load(kRelaxed);
  }
  // The writer runs up to one chunk ahead of the count it published: whatever it may have
  // overwritten while this copy ran is zeroed rather than shown out of place.
  const uint64_t after = audioWritten.load(kAcquire);
  if (after > kAudioHandedOut) {
    const uint64_t firstSafe = after - kAudioHandedOut;
    for (uint64_t j = 0; j < k && written + j < firstSafe + k; ++j)
      in[2 * j] = in[2 * j + 1] = out[2 * j] = out[2 * j + 1] = 0;
  }
  return written;
}

}  // namespace plugin
