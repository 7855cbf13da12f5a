#pragma once
// The offline renderer: a stereo stream through the built plug-in (quenz.clap, loaded by the
// test host as any CLAP host would load it), for listening to the effect without a DAW. The command
// `quenz-render` (main.cpp) wraps these functions.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <clap/events.h>

#include "engine/params.h"

namespace testhost {
class Host;
}

namespace formant::render {

// The 74 values of a sound, by parameter index.
using Sound = std::array<double, params::kParamCount>;

// The values of a factory preset named by its key ("z032-smooth-wah") or by its name in any case
// ("Smooth wah"), or nothing for an unknown name.
std::optional<Sound> presetSound(const std::string& name);
// The names of the factory presets, in menu order.
std::vector<std::string> presetNames();

// Applies settings "id=value" or "name=value" to `sound`, in order: the id is a parameter number,
// or the parameter's name in any case. Values read as the assistant's tools read them: a bare
// number is in the control's own unit (Hz for Cutoff and the formants, % for Mix, the depths and
// the other percentages, dB, semitones, ms for Env Release), a unit may follow it ("1.2 kHz",
// "250 ms", "-6 dB"), and named values are written as the editor shows them ("HP", "1/8T", "On",
// "E"); a stepped control's number is rounded. A Repeat Rate with or without "T" sets Repeat
// Triplet unless Repeat Triplet is given too. The parameters the assistant leaves alone (Bypass,
// Oversampling, the formant depths, Repeat Pattern and the vowel sequencer's) read as a host's
// typed value does. False with a message in `error`, the sound unchanged, when a name or a value
// is not understood or a value lies outside its range; the message names the range. Nothing is
// clamped.
bool applyOverrides(Sound& sound, const std::vector<std::string>& texts, std::string* error);

struct Settings {
  double tempo = 120.0;  // beats per minute of the host transport the render plays
  double beatsPerBar = 4.0;
  bool compensateLatency = true;  // output starts at the input's first frame, same length
  std::string plugin;             // the quenz.clap to load; empty: the one beside this program
};

// A playing transport `beats` into the song at the settings' tempo and bar length.
clap_event_transport transportAt(double beats, const Settings& settings);

// Hands `sound` to the host's plug-in as the host's saved state, as a project load does. False
// with a message in `error` when the plug-in has no state extension or refuses the sound.
bool loadSound(testhost::Host& host, const Sound& sound, std::string* error);

// Reads `frames` frames of stereo input into left/right (may be fewer at the end; returns how
// many were read).
using Reader = std::function<size_t(float* left, float* right, size_t frames)>;
// Writes frames of stereo output.
using Writer = std::function<bool(const float* left, const float* right, size_t frames)>;
// Called now and then with the frames done.
using Progress = std::function<void(uint64_t framesDone)>;

// Runs the whole stream through the plug-in activated at `sampleRate` with `sound` (handed over as
// the host's saved state), as a host playing from beat 0 would. Returns false with a message in
// `error` when the plug-in cannot be loaded or refuses the sound or a block, or the writer fails.
bool renderStream(const Sound& sound, const Settings& settings, double sampleRate,
                  const Reader& read, const Writer& write, const Progress& progress,
                  std::string* error = nullptr);

// The quenz.clap beside the running program.
std::string builtPlugin();

// The built-in input: `bars` bars of a synthesised drum-and-chord loop at `tempo` (stereo,
// deterministic).
std::pair<std::vector<float>, std::vector<float>> demoLoop(double sampleRate, double tempo,
                                                           int bars);

}  // namespace formant::render
