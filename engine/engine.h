#pragma once
// formant::engine::Engine: the stereo effect, one per plug-in instance.
//
// How to use it:
//   Engine engine;                        // 48 kHz, allocates nothing
//   applyParam(engine, id, value) ...     // every parameter (engine/apply_param.h)
//   engine.prepare(sampleRate);           // [main-thread], not processing: allocates
//   engine.process(inL, inR, outL, outR, first, end);  // [audio-thread], per chunk
//   float g = engine.takeLowestGain();    // meter source, read and reset after each call
//
// The per-frame chain: sanitise -> LFO, envelope, trace, vowel steps, clock -> modulation ->
// Repeat mix and decay -> Sub split -> Repeat -> Sub high cut -> oversampling switch -> wet path
// (up, bite + filter, down, fade, Filter Bypass, formants) -> recovery -> dry path (up, allpass,
// down; aligned) -> Mix -> Sub return -> limiter -> output gain -> bypass ring -> Bypass -> out.
//
// process runs that chain on blocks of up to 64 frames, one stage after the other (engine.cpp;
// the control pass in modulation.cpp): first the control pass, frame by frame (sources, clock,
// modulation, smoothers), which records what each frame's audio needs (its smoothed values, its
// stage coefficients where they changed, the Repeat's triggers) and then works out the filter's
// coefficients of the block two or four at once; then the audio stages over the block: Sub split
// and Repeat frame by frame, the oversamplers' up stage over several frames at once, the filter
// frame by frame, the down stage again over several frames, the end of the chain frame by frame
// (at 1x, where the wet path's output is 37 frames old, each frame's end runs right after its
// filter, the two filling each other's waits). A blown-up wet path is caught on its frame and the
// frames after it are done again from silence.
//
// With Maths::Exact, every frame computes exactly what the per-frame chain computes, with the
// same float operations in the same order, wherever the host cuts its buffers: the engine sounds
// as it did before it worked in blocks, bit for bit. Maths::Fast (the default) computes the
// filter's saturation in a shorter form, which differs by rounding (within -105 dBFS of Exact for
// every factory preset; tests/render/engine_reference_test.cpp). The block kernels run on SSE2,
// or on AVX2 where the processor has it, with the same bits.
//
// Every path (wet, dry, Sub band, bypass) is delayed by the limiter's lookahead + 36 frames
// (108 at 48 kHz) at every oversampling factor: that is the latency the plug-in reports.
//
// Threads: everything runs on the audio thread except prepare, reset and applyParam while the
// engine is not processing. After construction nothing allocates, locks or waits; prepare
// allocates the Repeat recordings, the limiter's rings and the bypass ring. The only structure
// shared with another thread is the LfoTrace.
//
// Settings and states are public, grouped by the stage they belong to (oversampling, filter, sub,
// repeat, modulation, output): applyParam writes targets and switches, the plug-in writes the
// beat clock before each process call (clock) and reads back what the engine hands over.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/crossover.h"
#include "engine/filter.h"
#include "engine/formants.h"
#include "engine/lfo_trace.h"
#include "engine/limiter.h"
#include "engine/modulation.h"
#include "engine/oversampler.h"
#include "engine/repeat.h"
#include "engine/simd.h"
#include "engine/smoother.h"

namespace formant::engine {

class Engine {
 public:
  static constexpr int kBlock = Oversampler::kBlock;  // frames per block of process

  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // [main-thread] while not processing.
  void prepare(double newSampleRate);
  // Clears the sound path's memory; settings stay.
  void reset();
  // [audio-thread] Processes frames [first, end) of the inputs into the outputs (indices into
  // the host's buffers). Inputs and outputs may be the same buffers. Before prepare: silence.
  void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
               uint32_t first, uint32_t end);

  // What the engine hands back after a process call ([audio-thread]).
  // The lowest effective limiter gain (Bypass included) since the last call; resets it to 1.
  float takeLowestGain();
  // Whether any Repeat voice still sounds.
  bool repeatSounding() const { return repeat.anyActive(); }
  // Frames of lookahead of the limiter (0 before prepare) and the engine's latency.
  uint32_t limiterLookahead() const { return output.limiter.lookahead(); }
  uint32_t latency() const;
  void setTrace(LfoTrace* newTrace) { modulation.trace = newTrace; }

  // The block kernels' instruction set: the best the processor has, from construction; tests
  // choose one to compare them. [main-thread] while not processing.
  void setInstructionSet(InstructionSet set);
  InstructionSet instructionSet() const { return instructionSet_; }

  // How the filter's saturation is computed. Fast (the default): through fastTanh, its series
  // near 0 in Estrin's scheme and the band state's update summed in another order, so that the
  // next sample waits for fewer operations. Exact: the 64-bit tanh and the filter's operations as
  // first written, which is how the engine sounded before it was made fast, bit for bit; the
  // tests compare the two.
  enum class Maths : uint8_t { Fast, Exact };
  void setMaths(Maths maths) { maths_ = maths; }
  Maths maths() const { return maths_; }

  // Setters used by applyParam.
  void setRepeat(bool on);
  void setRepeatPattern(uint64_t newPattern);
  void setRepeatGrid(double baseBeats, bool triplet);
  void setVowelSteps(uint64_t steps);
  void setVowelStepsBypass(bool bypass);
  void setVowelStepOctaves(uint32_t octaves);

  // The clock lost its place (a transport jump or loop): find the grid line again, looking back
  // `window` beats for a line that the jump skipped.
  void resyncClock(double window);
  // The grid starts again from here (reset, Repeat switched on): while the transport is stopped
  // the clock's origin moves to the current position, so the next frame starts a repeat at once;
  // while it plays, the next grid line does.
  void restartGrid();

  // Stages of the chain (each in the file of its stage).
  void startLfo();
  void stepLfo(const LfoShape& shape);
  // The follower over n frames: its value after each (the last stays in the follower's value
  // only when the caller puts it there).
  void followEnvelope(const float* left, const float* right, int n, double* values);
  void writeTrace();
  void followVowelSteps();
  void advanceClock();
  void modulate(bool full);
  void lineComesRound(int64_t line, bool withChance);
  void triggerRepeat();
  bool lineRests(int64_t line) const;
  void applyLowpassCoefficients();
  // Filter Bite's gain and make-up for the modulated Drive.
  void setBiteDrive();
  void updateFormantNormalisers();

  // Sample rate (Hz); 48000 until prepared.
  double sampleRate() const { return sampleRate_; }

  // The side paths' signals (the dry path's input, the filter's input for Filter Bypass, the Sub
  // band), per channel, each with 37 frames and more of history.
  // They advance together from where the block starts in them (one count for all six).
  using Delayed = Oversampler::StreamSamples<40>;
  static constexpr int kAlignDelay = Oversampler::kDelay;
  static_assert(Delayed::kHistory >= kAlignDelay);

  // Oversampling: the wet path around the filter, and the dry path that carries the dry
  // signal through the same delay.
  struct OversamplingStage {
    Oversampler wet;
    Oversampler dry;
    int32_t requestedFactor = 1;  // 1, 2 or 4
    int32_t factor = 1;           // the factor the control pass runs at (the oversamplers follow)
    float fadeGain = 1.0f;        // 1 = wet path fully on; below 0 = silent while filters fill
    float fadeStep = 0.0f;        // per frame: 2 ms from 0 to 1
  };
  OversamplingStage oversampling;

  // The filter: its mode weights, Filter Bite, the lowpass and its states, Filter Bypass and
  // the formants.
  struct FilterStage {
    Smoother lowpassWeight, highpassWeight, bandpassWeight;
    Smoother filterBypass, formantBypass, biteAmount;
    std::array<float, 33> driveMakeup{};
    Bite bite;
    Lowpass lowpass;
    FilterStates states;
    FormantBank formants;
  };
  FilterStage filter;

  // Sub: the low band split off before the Repeat and returned after the Mix.
  struct SubStage {
    Smoother amount;
    Crossover crossover;
    bool crossoverIdle = true;
    std::array<Delayed, 2> band;     // read through subBand
    std::array<float, 2> allpass{};  // the band's one-pole allpass
  };
  SubStage sub;
  // The Sub band of channel c, delayed: the next block's frame 0 at subBand(c)[0], the frames
  // before it at negative offsets.
  const float* subBand(int c) const { return sub.band[c].at(sideStart_); }

  // Repeat: its voices, and the grid its lines fall on.
  Repeat repeat;
  struct RepeatSettings {
    bool on = false;
    bool triplet = false;
    double baseRate = 1.0;  // beats
    double grid = 1.0;      // beats
    uint64_t pattern = 0;   // 48 bits, a set bit rests that twelfth of the bar
  };
  RepeatSettings repeatSettings;

  // Modulation: the sources (the LFO, the envelope follower and the vowel step sequencer), the
  // trace of them that the editor reads, each target's knob and depths, the targets' modulated
  // positions and the bookkeeping that turns them into stage coefficients.
  struct ModulationStage {
    Lfo lfo;
    LfoTrace* trace = nullptr;  // set by the plug-in (setTrace); may be null
    // Per modulation target (subscripted by params::Target): knob position (0..1), LFO depth
    // and envelope depth.
    std::array<Smoother, params::kTargetCount> knobs{};
    std::array<Smoother, params::kTargetCount> lfoDepths{};
    std::array<Smoother, params::kTargetCount> envDepths{};
    Follower follower;
    TargetPositions modulated{};  // the targets' modulated positions as the stages last saw them
    ModulationState state;
    VowelSequencer vowel;
  };
  ModulationStage modulation;

  // The end of the chain: Mix, limiter, output gain and Bypass.
  struct OutputStage {
    Smoother mix;
    Smoother outputGain;
    Smoother bypass;
    bool bypassOn = false;
    Limiter limiter;
    float ceilingDb = 0.0f;
    bool limiterOn = true;
    float ceilingGain = 1.0f;  // Limiter::kOff while the limiter is off
    float lowestGain = 1.0f;   // since the last takeLowestGain
    // Sanitised input pairs, lookahead + 37 entries: the Bypass signal.
    std::vector<std::array<float, 2>> bypassRing;
    uint32_t bypassIndex = 0;
  };
  OutputStage output;

  // The beat clock: the plug-in writes the host's transport into it before each process call.
  BeatClock clock;

 private:
  // What one frame's audio stages need of the stage coefficients; recorded by the control pass
  // at each frame where they may have changed.
  struct FrameSettings {
    StereoLowpass lowpass;  // in both lanes, as the filter's pass reads it
    float biteGain = 1.0f;
    float biteMakeup = 1.0f;
    std::array<float, 3> formantG{};
    std::array<float, 3> formantNormaliser{};
    float formantGain = 1.0f;
    float formantMix = 0.0f;  // the modulated Formant Mix
    float subWarp = 0.0f;     // the Sub band's allpass, at the cutoff of the host's rate
  };
  // A Repeat trigger or silencing, at the frame of the block where the clock asked for it.
  struct RepeatEvent {
    int frame = 0;
    bool trigger = false;  // false: every voice fades out
    int32_t count = 0;
    float ratio = 1.0f;
    double seconds = 0.0;
  };
  template <class T>
  using PerFrame = std::array<T, kBlock>;
  // A smoother's value at each frame of the block; filled again only when it changes.
  struct Smoothed {
    PerFrame<float> values{};
    bool constant = false;  // every entry holds values[0]
    // For a smoother's values (stepInto): the bits of its (current, target) while it rests at
    // the value every entry holds, so that the test for it is one comparison; otherwise kMoving,
    // two signalling NaNs, which no arithmetic produces.
    uint64_t restingPair = kMoving;
    static constexpr uint64_t kMoving = 0x7fa00001'7fa00001;
    static uint64_t pairOf(float x) {
      const uint64_t bits = std::bit_cast<uint32_t>(x);
      return bits | bits << 32;
    }
    float operator[](int f) const { return values[f]; }
    float& operator[](int f) { return values[f]; }
    // Every entry x: written only when it is not so already.
    void hold(float x) {
      if (constant && std::bit_cast<uint32_t>(values[0]) == std::bit_cast<uint32_t>(x)) return;
      values.fill(x);
      constant = true;
    }
  };
  // The control pass's record of a block, and the audio stages' own signals.
  struct Block {
    int frames = 0;
    PerFrame<float> input[2];  // sanitised
    Smoothed repeatMix, decay, fade;
    PerFrame<double> envelope;
    Smoothed sub, filterBypass, formantBypass, bite;
    Smoothed lowpassWeight, highpassWeight, bandpassWeight;
    Smoothed mix, outputGain, bypass;
    PerFrame<FrameSettings> settings;
    PerFrame<int> settingsFrom;  // settings[k] holds from frame settingsFrom[k] on
    // The filter's coefficients are worked out after the control pass, several at once:
    // settings[k] takes new ones from lowpassInputs[k] where lowpassNew[k].
    PerFrame<LowpassInput> lowpassInputs;
    PerFrame<bool> lowpassNew;
    PerFrame<LowpassInput> pendingInputs;
    PerFrame<Lowpass> pendingOutputs;
    int settingsCount = 0;
    PerFrame<RepeatEvent> events;
    int eventCount = 0;
    int switchAt = -1;        // the frame where the oversampling factor switches, or -1
    uint64_t subOn = 0;       // bit f: the Sub band returns at frame f
    uint64_t subCleared = 0;  // bit f: the Sub band's allpass starts afresh at frame f
    // Filter Bite: the frames' gains and make-ups, and the curve of each channel and phase.
    std::array<float, kBlock + Oversampler::kSpill> biteGain{}, biteMakeup{};
    std::array<float, kBlock + Oversampler::kSpill> biteCurve[2][4]{};
  };

  void setupSmoothers();
  // The control pass over up to n frames from the inputs; returns how many it took (a factor
  // switch ends the block).
  int controlBlock(const float* inLeft, const float* inRight, int n);
  void recordSettings(int frame);
  // The filter's coefficients of the block's settings (see Block::lowpassNew).
  void resolveLowpasses();
  // The audio stages of the block into the outputs (frame 0 of the block at out[0]).
  void audioBlock(float* outLeft, float* outRight);
  [[gnu::always_inline]] void splitAndRepeat();
  // The same frame by frame, while Sub or a repeat is at work (not inlined: the plain path that
  // calls it stays short).
  [[gnu::noinline]] void splitAndRepeatFrames();
  // Frames [from, to) of the block from the oversampler's up stage to the output; returns the
  // frame where the wet path blew up (left undone), or `to`.
  int runFrames(int from, int to, float* outLeft, float* outRight);
  template <bool Fast, int N>
  int runFramesWith(int from, int to, float* outLeft, float* outRight);
  // The same in two passes, for the frames after a blow-up.
  void filterFrames(int from, int to, bool wet, bool dry);
  int finishFrames(int from, int to, int silentWetAt, float* outLeft, float* outRight);
  template <bool Fast, int N>
  class FilterPass;
  class FinishPass;
  static int settingsAt(const Block& b, int frame);
  void applyRepeatEvent(const RepeatEvent& event);
  // From the control pass, the Repeat's triggers wait for their frame; otherwise they act now.
  void startRepeat(double seconds, float ratio, int32_t count);
  void silenceRepeat();

  double sampleRate_ = 48000.0;  // Hz; set by prepare, read through sampleRate()
  InstructionSet instructionSet_ = InstructionSet::Sse2;
  Maths maths_ = Maths::Fast;
  bool recording_ = false;       // the control pass runs: Repeat actions become events
  bool lowpassPending_ = false;  // the control pass asked for new filter coefficients
  LowpassInput pendingLowpass_;
  int controlFrame_ = 0;  // the frame of the block the control pass is at
  uint64_t recordedPasses_ =
      ~uint64_t{0};  // modulation.state.passes when settings were last recorded
  // The envelope follower's quiet threshold (followEnvelope) and the lowest value it holds for.
  double quietLowest_ = -HUGE_VAL;
  double quietLevel_ = -1.0;
  Block block_;

  // The side paths: the dry path's input and the filter's input (for Filter Bypass), which
  // advance with the Sub band from where the block starts in them, and the dry path's allpass.
  std::array<Delayed, 2> dryInput;
  std::array<Delayed, 2> filterInput;
  int sideStart_ = 0;
  float* dryInputBlock(int c) { return dryInput[c].at(sideStart_); }
  float* filterInputBlock(int c) { return filterInput[c].at(sideStart_); }
  float* subBandBlock(int c) { return sub.band[c].at(sideStart_); }
  std::array<float, 2> dryAllpass{};
};

}  // namespace formant::engine
