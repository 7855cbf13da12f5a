// Repeat: the voices, their triggering on the grid, and the engine's Repeat settings.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "engine/engine.h"
#include "engine/params.h"

#if QUENZ_HAS_AVX2
#include <immintrin.h>
#endif

namespace formant::engine {

using params::Target;

// Sizes everything for 0.6 s of audio, so triggering and processing never resize a buffer. At
// 48000 Hz that gives 28801 frames per recording, a fade of 72 frames and a splice step of 4.
void Repeat::prepare(double newSampleRate) {
  sampleRate = newSampleRate;
  bufferLength = static_cast<uint32_t>(std::ceil(0.6 * sampleRate)) + 1;
  fade = std::max<uint32_t>(16, static_cast<uint32_t>(std::round(0.0015 * sampleRate)));
  spliceStep = std::max<uint32_t>(1, static_cast<uint32_t>(std::round(sampleRate / 12000.0)));
  const size_t scratchPairs = static_cast<size_t>(std::ceil(0.01 * sampleRate)) + 2;
  for (Voice& v : voices) {
    v.left.assign(bufferLength, 0.0f);
    v.right.assign(bufferLength, 0.0f);
    v.scratch.assign(2 * scratchPairs, 0.0f);
    v.searchRadius = static_cast<uint32_t>(std::round(0.01 * sampleRate));
    v.spliceStep = spliceStep;
  }
  stop();
}

// Sets up one voice from the current settings (count, reverse, stretch, instruction set). They are
// copied into the voice, so a later change reaches only the next repeat. Before prepare() has run,
// it does nothing.
void Repeat::trigger(double sliceSeconds, float ratio) {
  if (bufferLength == 0) return;
  if (!std::isfinite(sliceSeconds)) sliceSeconds = 0.0;
  if (!std::isfinite(ratio) || ratio <= 0.0f) ratio = 1.0f;

  // A new repeat always ends the previous ones; they fade out while it fades in.
  silence();

  // An idle voice first, otherwise the quietest.
  auto score = [](const Voice& v) { return v.active ? v.gain : -1.0f; };
  // An idle voice scores -1, below any gain, so it beats every sounding one; on a tie the lower
  // index stays chosen.
  Voice* chosen = &voices[0];
  if (score(voices[1]) < score(*chosen)) chosen = &voices[1];
  if (score(voices[2]) < score(*chosen)) chosen = &voices[2];
  Voice& v = *chosen;

  const double frames = std::round(std::clamp(sliceSeconds, 0.0, 1.0) * sampleRate);
  uint32_t slice = static_cast<uint32_t>(frames);
  // A slice needs room for its fades, so four fades (288 frames at 48000 Hz) is the shortest. The
  // upper limit keeps every recording index inside the buffers.
  if (frames < 4.0 * fade) {
    slice = 4 * fade;
  } else {
    slice = std::min(slice, bufferLength - 1);
  }

  v.sliceLength = slice;
  // The total includes the recording pass: a count of 8 is one live pass plus seven slice lengths
  // of playback.
  v.totalLength = slice * static_cast<uint32_t>(std::clamp(count, 2, 32));
  v.frameCounter = 0;
  v.readPosition = 0.0;
  v.ratio = ratio;
  v.reversed = reverse;
  v.decayGain = 1.0f;
  v.gain = 0.0f;
  // Has to come after silence(), which has just set this voice's target to 0 along with the
  // others.
  v.gainTarget = 1.0f;
  v.active = true;
  v.stretched = stretch && ratio != 1.0f;

  // Grains of about 40 ms; a raised pitch reads ratio x faster, so it needs shorter grains.
  uint32_t pieces = std::max<uint32_t>(
      1, static_cast<uint32_t>(std::round(static_cast<double>(slice) / (0.04 * sampleRate))));
  // With at least 2 x ratio pieces, a grain reads no more than half the slice. At ratio 2, a slice
  // of 2400 frames at 48000 Hz would round to 1 piece; this makes it 4 pieces of 600 frames, each
  // reading 1200.
  if (ratio > 1.0f) pieces = std::max(pieces, static_cast<uint32_t>(std::ceil(2.0 * ratio)));
  v.pieces = pieces;
  v.pieceLength = static_cast<double>(slice) / pieces;
  // At most 10 ms, which also keeps the splice template within the scratch pairs that prepare()
  // allocated.
  v.crossfade = static_cast<uint32_t>(std::min(0.01 * sampleRate, v.pieceLength / 2.0));
  v.searchRadius = static_cast<uint32_t>(std::round(0.01 * sampleRate));
  v.spliceStep = spliceStep;
  v.instructionSet = instructionSet;
  // No grain has this number, so the first one after recording is always seen as new.
  v.lastPiece = -1;
  v.headStart = 0.0;
  v.previousHeadStart = 0.0;
}

void Repeat::silence() {
  for (Voice& v : voices) v.gainTarget = 0.0f;
}

void Repeat::stop() {
  for (Voice& v : voices) {
    v.active = false;
    v.gain = 0.0f;
    v.gainTarget = 0.0f;
  }
}

float Repeat::Voice::edge(double x, uint32_t fade) const {
  // Distance to the nearer end of the slice. With a fade of 72, x = 18 gives 0.25; a position
  // outside the slice gives a negative distance, clamped to 0.
  const double distance = std::min(static_cast<double>(sliceLength) - x, x);
  if (distance >= fade) return 1.0f;  // the quotient would be 1 or more
  return static_cast<float>(std::clamp(distance / fade, 0.0, 1.0));
}

float Repeat::Voice::process(float inLeft, float inRight, float& outLeft, float& outRight,
                             uint32_t fade, float decayFactor) {
  const uint32_t n = frameCounter;
  const uint32_t length = sliceLength;
  Frame played;
  float envelope = 1.0f;

  if (n < length) {
    // Recording pass: the voice plays the live input while it records it.
    left[n] = inLeft;
    right[n] = inRight;
    played = {inLeft, inRight};
    // Only the output fades towards the end of the slice; the samples above were stored at full
    // level, and playback applies its own fades.
    if (length - n < fade) {
      envelope = std::min(static_cast<float>(length - n) / static_cast<float>(fade), 1.0f);
    }
  } else if (stretched) {
    // Grains read at ratio x speed, each placed where it continues the previous one best, so
    // every repeat keeps the slice's length.
    // (n - length) / length and its remainder, counted along instead of divided.
    if (n == length) {
      // trigger() leaves these two counters alone, so they are restarted here, on the first frame
      // after recording.
      repeatNumber = 0;
      sincePass = 0;
    } else if (++sincePass == length) {
      sincePass = 0;
      ++repeatNumber;
    }
    const uint32_t t = sincePass;
    // The first repeat sets the decay and later ones multiply it: a factor of 0.8 gives 0.8, 0.64,
    // 0.512.
    if (t == 0) decayGain = repeatNumber == 0 ? decayFactor : decayGain * decayFactor;
    // pieceLength can be fractional, so the quotient may round up to the piece count; the limit
    // keeps the last frames in the last piece.
    const uint32_t piece =
        std::min(pieces - 1, static_cast<uint32_t>(static_cast<double>(t) / pieceLength));
    // Numbered across repeats, so the same piece in the next repeat counts as a new grain. With 4
    // pieces, piece 2 of repeat 1 is grain 6.
    const int32_t grain = static_cast<int32_t>(repeatNumber * pieces + piece);
    if (grain != lastPiece) {
      // Must be saved before headStartFor() runs, since the search builds its template from where
      // the previous grain would continue. Piece 0 skips the search, so every repeat begins
      // exactly at the start of the slice.
      previousHeadStart = headStart;
      headStart = piece == 0 ? 0.0
                             : headStartFor(pieceLength * piece,
                                            pieceLength + (piece + 1 < pieces ? crossfade : 0));
      lastPiece = grain;
    }
    const double d = static_cast<double>(t) - piece * pieceLength;
    const double x = headStart + ratio * d;
    played = read(x);
    const float e = edge(x, fade);
    played.left *= e;
    played.right *= e;
    if (piece > 0 && d < crossfade) {
      // The previous grain runs on underneath while this one fades in.
      const float w = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * d / crossfade));
      // The previous grain's position had it kept playing past its own piece, at the same speed.
      // Its weight 1 - w and the new grain's w add up to 1.
      const double px = previousHeadStart + ratio * (pieceLength + d);
      const Frame previous = read(px);
      const float pe = edge(px, fade) * (1.0f - w);
      played.left = played.left * w + previous.left * pe;
      played.right = played.right * w + previous.right * pe;
    }
    if (length - t < fade) {
      envelope = std::min(static_cast<float>(length - t) / static_cast<float>(fade), 1.0f);
    }
  } else {
    // Tape: the playhead runs at ratio x speed, so a higher pitch repeats more often.
    if (n == length) decayGain = decayFactor;
    // Subtracting the length, rather than resetting to 0, keeps the fraction, so the loop doesn't
    // drift at uneven ratios. Decay counts loops, not slice lengths: at ratio 2 a slice of 4800
    // frames comes round, and decays, every 2400.
    while (readPosition >= length) {
      readPosition -= length;
      decayGain *= decayFactor;
    }
    played = read(readPosition);
    envelope = edge(readPosition, fade);
    readPosition += ratio;
  }

  ++frameCounter;
  // The ramp down starts one fade before the end, so the gain reaches 0 at about totalLength. The
  // sum is taken in 64-bit so that it can't wrap.
  if (static_cast<uint64_t>(frameCounter) + fade >= totalLength) gainTarget = 0.0f;
  const float step = 1.0f / static_cast<float>(fade);
  gain = gain < gainTarget ? std::min(gain + step, gainTarget) : std::max(gain - step, gainTarget);

  const float level = envelope * gain * decayGain;
  outLeft += level * played.left;
  outRight += level * played.right;

  // Both are tested because a voice on its way up has a target of 1. The returned gain leaves out
  // envelope and decay, so ducking by it doesn't follow either.
  if (gain <= 0.0f && gainTarget <= 0.0f) active = false;
  return gain;
}

namespace {

constexpr int kMostCandidates = 64;  // scored in one batch

#if QUENZ_HAS_AVX2
// The scores of four candidate starts, one per lane, each with exactly the operations of the
// scalar score (read, then the sums in 64-bit): positions in 64-bit, the samples gathered, the
// interpolation in float.
QUENZ_AVX2 void scoreFour(const Repeat::Voice& v, const double* starts, uint32_t points,
                          double stride, double* out) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d length = _mm256_set1_pd(static_cast<double>(v.sliceLength));
  const __m128i last = _mm_set1_epi32(static_cast<int32_t>(v.sliceLength) - 1);
  const __m128i one = _mm_set1_epi32(1);
  const __m256d c = _mm256_loadu_pd(starts);
  const float* left = v.left.data();
  const float* right = v.right.data();
  const float* scratch = v.scratch.data();
  __m256d dot = zero, energy = zero;
  for (uint32_t j = 0; j < points; ++j) {
    const __m256d x = _mm256_add_pd(c, _mm256_set1_pd(j * stride));
    // Silence outside the slice (a NaN too); those lanes read sample 0 and are zeroed.
    const __m256d inside =
        _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(x, length, _CMP_LT_OQ));
    __m256d index = x;
    if (v.reversed) {
      // Mirrors read(): position 0 stays at index 0 even when reversed. For a length of 100, x =
      // 0.5 becomes 99.5, between sample 99 and sample 0.
      index = _mm256_blendv_pd(x, _mm256_sub_pd(length, x), _mm256_cmp_pd(x, zero, _CMP_GT_OQ));
    }
    // Clears the index of outside lanes before the gathers, which would otherwise read beyond the
    // recordings.
    index = _mm256_and_pd(index, inside);
    const __m128i i = _mm256_cvttpd_epi32(index);
    const __m128 f = _mm256_cvtpd_ps(_mm256_sub_pd(index, _mm256_cvtepi32_pd(i)));
    __m128i next = _mm_add_epi32(i, one);
    // Past the last sample the neighbour wraps to sample 0, as in read().
    next = _mm_andnot_si128(_mm_cmpgt_epi32(next, last), next);
    const __m128 l0 = _mm_i32gather_ps(left, i, 4);
    const __m128 l1 = _mm_i32gather_ps(left, next, 4);
    const __m128 r0 = _mm_i32gather_ps(right, i, 4);
    const __m128 r1 = _mm_i32gather_ps(right, next, 4);
    const __m256d l =
        _mm256_and_pd(_mm256_cvtps_pd(_mm_add_ps(l0, _mm_mul_ps(f, _mm_sub_ps(l1, l0)))), inside);
    const __m256d r =
        _mm256_and_pd(_mm256_cvtps_pd(_mm_add_ps(r0, _mm_mul_ps(f, _mm_sub_ps(r1, r0)))), inside);
    const __m256d tl = _mm256_set1_pd(scratch[2 * j]);
    const __m256d tr = _mm256_set1_pd(scratch[2 * j + 1]);
    dot = _mm256_add_pd(dot, _mm256_add_pd(_mm256_mul_pd(l, tl), _mm256_mul_pd(r, tr)));
    energy = _mm256_add_pd(energy, _mm256_add_pd(_mm256_mul_pd(l, l), _mm256_mul_pd(r, r)));
  }
  // The small constant makes a silent candidate score 0 instead of dividing 0 by 0.
  const __m256d root = _mm256_sqrt_pd(_mm256_add_pd(_mm256_set1_pd(0.000000000001), energy));
  _mm256_storeu_pd(out, _mm256_div_pd(dot, root));
}
#else
// Keeps the call in headStartFor() compiling without AVX2. It writes no scores, so in such a build
// instructionSet must not be Avx2.
void scoreFour(const Repeat::Voice&, const double*, uint32_t, double, double*) {}
#endif

}  // namespace

double Repeat::Voice::headStartFor(double start, double span) {
  // The last start from which `span` output frames still read inside the slice. With a slice of
  // 2400, ratio 2 and a span of 900, that is 600, so a nominal start of 1200 is pulled back to
  // 600.
  const double latest = std::max(static_cast<double>(sliceLength) - ratio * span, 0.0);
  const double a = std::min(start, latest);
  // Without a crossfade the grains never overlap, so there is nothing to match.
  if (crossfade == 0) return a;

  // The template: where the previous grain would have gone on, sampled every splice step.
  const uint32_t points = std::min<uint32_t>((spliceStep + crossfade - 1) / spliceStep,
                                             static_cast<uint32_t>(scratch.size() / 2));
  const double stride = static_cast<double>(ratio) * spliceStep;
  const double continuation = previousHeadStart + ratio * pieceLength;
  for (uint32_t j = 0; j < points; ++j) {
    const Frame p = read(continuation + j * stride);
    scratch[2 * j] = p.left;
    scratch[2 * j + 1] = p.right;
  }

  // Normalised correlation of a candidate start with the template.
  auto score = [&](double c) {
    // Dividing by the candidate's energy alone is enough: the template's is the same for all
    // candidates and can't change their order.
    double dot = 0.0, energy = 0.0;
    for (uint32_t j = 0; j < points; ++j) {
      const Frame p = read(c + j * stride);
      dot += static_cast<double>(p.left) * scratch[2 * j] +
             static_cast<double>(p.right) * scratch[2 * j + 1];
      energy += static_cast<double>(p.left) * p.left + static_cast<double>(p.right) * p.right;
    }
    return dot / std::sqrt(0.000000000001 + energy);
  };
  const int64_t radius = searchRadius;
  const int64_t step = std::max<uint32_t>(spliceStep, 1);
  auto allowed = [&](int64_t offset) {
    const double c = a + static_cast<double>(offset);
    return c >= 0.0 && c <= latest;
  };
  // The scores of the candidates at `offsets` (in order), four at a time where the processor
  // can; then the first strictly highest of them wins over `best`.
  std::array<int64_t, kMostCandidates> offsets;
  std::array<double, kMostCandidates> starts, scores;
  const auto search = [&](int count, int64_t& best, double& bestScore) {
    for (int i = 0; i < count; ++i) starts[i] = a + static_cast<double>(offsets[i]);
    int done = 0;
    if (instructionSet == InstructionSet::Avx2) {
      for (; done + 4 <= count; done += 4) {
        scoreFour(*this, starts.data() + done, points, stride, scores.data() + done);
      }
    }
    for (; done < count; ++done) scores[done] = score(starts[done]);
    for (int i = 0; i < count; ++i) {
      // Strictly greater, so on a tie the earlier find stays, beginning with the nominal start.
      if (scores[i] > bestScore) {
        bestScore = scores[i];
        best = offsets[i];
      }
    }
  };

  int64_t best = 0;
  double bestScore = score(a);
  int count = 0;
  // Coarse pass in splice steps. At 48000 Hz, offsets -480 to 480 in steps of 4 make up to 241
  // candidates, so full batches are scored along the way.
  for (int64_t offset = -radius; offset <= radius; offset += step) {
    if (!allowed(offset)) continue;
    if (count == kMostCandidates) {
      search(count, best, bestScore);
      count = 0;
    }
    offsets[count++] = offset;
  }
  search(count, best, bestScore);
  const int64_t coarse = best;
  count = 0;
  // Fine pass over the single frames the coarse one skipped: with a step of 4 and a coarse best of
  // 12, offsets 9 to 15 except 12. bestScore carries over, so the result can't score below the
  // coarse one.
  for (int64_t offset = std::max(coarse - step + 1, -radius);
       offset <= std::min(coarse + step - 1, radius); ++offset) {
    if (offset == coarse || !allowed(offset)) continue;
    if (count == kMostCandidates) {
      search(count, best, bestScore);
      count = 0;
    }
    offsets[count++] = offset;
  }
  search(count, best, bestScore);
  return a + static_cast<double>(best);
}

// While stopped, the current beat becomes the origin of both grid and bar; while playing, the
// origins stay and a resync is requested instead.
void Engine::restartGrid() {
  if (!clock.playing) {
    clock.clockOrigin = clock.beatPosition;
    clock.barOrigin = 0.0;
  }
  clock.lastGridLine = BeatClock::kNoLine;
  clock.resync = clock.playing;
  clock.resyncWindow = 0.0;
}

void Engine::setRepeat(bool on) {
  // Setting the same value again must not restart the grid or cut a running repeat.
  if (on == repeatSettings.on) return;
  repeatSettings.on = on;
  if (on) {
    restartGrid();
  } else {
    silenceRepeat();
  }
}

void Engine::setRepeatPattern(uint64_t newPattern) {
  // Keeps the 48 slot bits. If the current line becomes a rest under the new pattern, its repeat
  // fades at once instead of running on to the next line.
  repeatSettings.pattern = newPattern & ((uint64_t{1} << 48) - 1);
  if (repeatSettings.on && repeatSettings.pattern != 0 &&
      clock.lastGridLine != BeatClock::kNoLine && lineRests(clock.lastGridLine)) {
    silenceRepeat();
  }
}

void Engine::setRepeatGrid(double baseBeats, bool triplet) {
  repeatSettings.baseRate = baseBeats;
  repeatSettings.triplet = triplet;
  const double newGrid = triplet ? baseBeats * 2.0 / 3.0 : baseBeats;
  if (newGrid == repeatSettings.grid) return;
  repeatSettings.grid = newGrid;
  // A line number is a multiple of the grid, so the old number would mean a different beat on the
  // new grid.
  clock.lastGridLine = BeatClock::kNoLine;
  clock.resync = true;
  clock.resyncWindow = 0.0;
}

bool Engine::lineRests(int64_t line) const {
  if (repeatSettings.pattern == 0) return false;
  // The small amount added before the floor keeps triplet lines in their slot: a third of a beat
  // times twelve may land just under 4 and would otherwise fall into slot 3.
  const double q = positionInBar(repeatSettings.grid * static_cast<double>(line), clock.barOrigin,
                                 clock.beatsPerBar);
  // The twelfth, taken modulo 48 before it becomes an integer: a bar of many beats far into the
  // song gives a twelfth beyond any 64-bit number.
  const double twelfth = std::fmod(std::floor(params::kPatternSlotsPerBeat * q + 0.000001),
                                   static_cast<double>(params::kPatternSlots));
  return params::patternRest(repeatSettings.pattern, static_cast<int64_t>(twelfth));
}

uint64_t splitMix64(uint64_t state) {
  // Unsigned wraparound is part of the mixing. Changing a constant or shift would change which
  // lines pass the chance draw.
  uint64_t z = state + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double lineDraw(int64_t line) {
  // Keeps the top 24 bits and divides by 2 to the 24th, so the result stays below 1: a chance of 1
  // passes every line and a chance of 0 none.
  return static_cast<double>(splitMix64(static_cast<uint64_t>(line)) >> 40) / 16777216.0;
}

void Engine::lineComesRound(int64_t line, bool withChance) {
  clock.beatsSinceGridLine = 0.0;
  // A rest wins over chance, and a rest or a failed draw also fades out the repeat still sounding.
  if (lineRests(line)) {
    silenceRepeat();
    return;
  }
  if (!withChance) {
    triggerRepeat();
    return;
  }
  const float chance = modulatedValue(
      modulation.knobs[Target::RepeatChance].target,
      modulation.lfoDepths[Target::RepeatChance].target,
      modulation.envDepths[Target::RepeatChance].target,
      static_cast<float>(lfoRampAtLine(clock.beatPosition, modulation.lfo.cyclesPerBeat)),
      modulation.follower.value);
  // The draw is fixed per line, so raising the chance adds lines without dropping those that
  // already passed.
  if (lineDraw(line) < chance) {
    triggerRepeat();
  } else {
    silenceRepeat();
  }
}

void Engine::triggerRepeat() {
  const float lfoNow =
      static_cast<float>(lfoRampAtLine(clock.beatPosition, modulation.lfo.cyclesPerBeat));
  auto target = [&](Target i) {
    return modulatedValue(modulation.knobs[i].target, modulation.lfoDepths[i].target,
                          modulation.envDepths[i].target, lfoNow, modulation.follower.value);
  };
  const float pitch = target(Target::RepeatPitch);
  const float size = target(Target::RepeatSize);
  const float countKnob = target(Target::RepeatCount);

  // Whole semitones from -24 to 24: pitch 0.5 gives ratio 1, 0 gives 0.25 and 1 gives 4. Rounding
  // makes the ratio exactly 1 around the middle, which trigger() relies on to bypass stretching.
  const double semitones = std::round(48.0 * pitch - 24.0);
  const float ratio = static_cast<float>(std::exp2(semitones / 12.0));
  // Knob 0 gives 2 repeats, 0.2 gives 8 and 1 gives 32, the range trigger() accepts.
  const int32_t count = std::max(2, static_cast<int32_t>(std::round(30.0 * countKnob + 2.0)));

  const double secondsPerBeat = 60.0 / clock.tempo;
  // Repeat Size spans 0.05 to 0.2 of a beat: (0.2 - 0.05) is 0.15000000000000002 in 64-bit, the
  // factor the sound has always used.
  constexpr double kShortestBeats = 0.05, kLongestBeats = 0.2;
  double seconds =
      std::max((kShortestBeats + (kLongestBeats - kShortestBeats) * size) * secondsPerBeat, 0.05);
  // Applied after the 0.05 s minimum, so a fine grid can go below it: at tempo 120, a grid of
  // 0.0625 beats gives 0.025 s. The 0.6 s limit matches the recording length.
  seconds = std::min(seconds, repeatSettings.grid * 0.8 * secondsPerBeat);
  seconds = std::min(seconds, 0.6);
  startRepeat(seconds, ratio, count);
}

void Engine::startRepeat(double seconds, float ratio, int32_t count) {
  // While recording, the request is only queued with its frame, and the voices stay untouched
  // until applyRepeatEvent().
  if (recording_) {
    block_.events[block_.eventCount++] = {controlFrame_, true, count, ratio, seconds};
    return;
  }
  // Set before trigger(), which reads it to work out the total length.
  repeat.count = count;
  repeat.trigger(seconds, ratio);
}

void Engine::silenceRepeat() {
  if (recording_) {
    // Shares the queue with the triggers, so their relative order is kept; the last three values
    // are placeholders that applyRepeatEvent() ignores.
    block_.events[block_.eventCount++] = {controlFrame_, false, 0, 1.0f, 0.0};
    return;
  }
  repeat.silence();
}

// Calls the voices directly rather than through startRepeat(), so applying an event can't queue it
// again.
void Engine::applyRepeatEvent(const RepeatEvent& event) {
  if (event.trigger) {
    repeat.count = event.count;
    repeat.trigger(event.seconds, event.ratio);
  } else {
    repeat.silence();
  }
}

}  // namespace formant::engine
