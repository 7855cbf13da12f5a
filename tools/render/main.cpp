// quenz-render: renders a WAV file, or the built-in drum-and-chord loop, through the built
// plug-in (quenz.clap), loaded and driven by our CLAP test host.
//
//   quenz-render [--in FILE] [--out FILE] [--preset NAME] [--bpm BPM] [--bars N]
//                [--rate HZ] [--float] [--keep-latency] [--plugin FILE]
//                [ID=VALUE | "NAME=VALUE" ...]

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/numbers.h"
#include "tools/render/render.h"

namespace {

using formant::render::Sound;

constexpr double kLongInputSeconds = 20.0;  // progress is shown for inputs longer than this

void usage(FILE* to) {
  std::fprintf(to,
               "usage: quenz-render [options] [ID=VALUE ...]\n"
               "  --in FILE       WAV (or any file libsndfile reads); default: the built-in loop\n"
               "  --out FILE      output WAV (default quenz-render.wav)\n"
               "  --preset NAME   the factory preset to start from, by name or key (default Init)\n"
               "  --bpm BPM       tempo of the transport and of the built-in loop (default 120);\n"
               "                  the LFO and the Repeat grid lock to it (--tempo is the same)\n"
               "  --bars N        length of the built-in loop in bars (default 4)\n"
               "  --rate HZ       sample rate of the built-in loop (default 48000)\n"
               "  --float         write 32-bit float instead of 24-bit PCM\n"
               "  --keep-latency  keep the plug-in's latency at the start of the output\n"
               "  --plugin FILE   the quenz.clap to play (default: the one beside this program)\n"
               "  ID=VALUE        a parameter by id or name, e.g. Cutoff=800, Mix=50,\n"
               "                  \"Filter Mode=HP\", \"Output Level=-6 dB\", \"Repeat Rate=1/8T\"\n"
               "A bare number is in the control's own unit, as the assistant reads it: Hz for\n"
               "Cutoff and the formants, %% for Mix, the depths and the other percentages, dB,\n"
               "semitones, ms for Env Release; a unit may follow (1.2 kHz, 1 s). Switches take\n"
               "On or Off, choices their names. A value outside a control's range is refused\n"
               "with the range, never clamped.\n");
}

// True only when the whole of `text` is one number: `end` must have moved, which rejects an empty
// string, and must sit on the terminator, which rejects leftover characters. `out` is overwritten
// even when the result is false.
bool readNumber(const char* text, double& out) {
  const char* end = nullptr;
  out = formant::numbers::parse(text, &end, false);
  return end != text && *end == '\0';
}

// Empty `in` selects the built-in loop, and empty `plugin` lets renderStream look beside the
// program. `bars` is a double so that it can share the parsing of the other numbers; main
// truncates it, so 2.7 gives 2 bars.
struct Options {
  std::string in, out = "quenz-render.wav", preset = "Init", plugin;
  double tempo = 120.0, rate = 48000.0;
  double bars = 4;
  bool floatOutput = false, keepLatency = false;
  std::vector<std::string> overrides;
};

// Reads from left to right, so a repeated option keeps its last value, while overrides accumulate
// in order. Each false return has already printed its reason, and main then just exits with 2.
bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the option and advances `i`, so that the loop's own increment steps
    // past the value instead of reading it as an option. Null means the command line ended first.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quenz-render: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "--in") {
      if (!(v = value("--in"))) return false;
      o.in = v;
    } else if (arg == "--out") {
      if (!(v = value("--out"))) return false;
      o.out = v;
    } else if (arg == "--plugin") {
      if (!(v = value("--plugin"))) return false;
      o.plugin = v;
    } else if (arg == "--preset") {
      if (!(v = value("--preset"))) return false;
      o.preset = v;
    } else if (arg == "--bpm" || arg == "--tempo" || arg == "--bars" || arg == "--rate") {
      if (!(v = value(arg.c_str()))) return false;
      const bool tempo = arg == "--bpm" || arg == "--tempo";
      double& target = tempo ? o.tempo : (arg == "--bars" ? o.bars : o.rate);
      if (!readNumber(v, target)) {
        std::fprintf(stderr, "quenz-render: %s: \"%s\" is not a number\n", arg.c_str(), v);
        return false;
      }
    } else if (arg == "--float") {
      o.floatOutput = true;
    } else if (arg == "--keep-latency") {
      o.keepLatency = true;
    } else if (arg.find('=') != std::string::npos) {
      // Kept as text, since names, units and ranges are checked later by applyOverrides. Options
      // don't accept the equals form: --bars=8 lands here as a setting for a parameter called
      // --bars.
      o.overrides.push_back(arg);
    } else {
      std::fprintf(stderr, "quenz-render: unknown argument \"%s\"\n", arg.c_str());
      usage(stderr);
      return false;
    }
  }
  // These tests run after the loop, on defaults and given values alike. Written as negated ranges,
  // they also refuse NaN, for which both comparisons are false.
  if (!(o.tempo >= 1.0 && o.tempo <= 10000.0)) {
    std::fprintf(stderr, "quenz-render: the tempo must lie in 1 to 10000 bpm\n");
    return false;
  }
  if (!(o.rate >= 8000.0 && o.rate <= 768000.0)) {
    std::fprintf(stderr, "quenz-render: the sample rate must lie in 8000 to 768000 Hz\n");
    return false;
  }
  if (!(o.bars >= 1.0 && o.bars <= 1000.0)) {
    std::fprintf(stderr, "quenz-render: --bars must lie in 1 to 1000\n");
    return false;
  }
  return true;
}

// Shows a percentage on standard error: rewritten in place on a terminal, every 10 % otherwise.
class ProgressLine {
 public:
  explicit ProgressLine(uint64_t total) : total_(total), terminal_(isatty(STDERR_FILENO)) {}
  void update(uint64_t done) {
    // `done` is capped at the total because renderStream also counts the silence it feeds to flush
    // the latency, which would take the figure past 100.
    const int percent =
        total_ == 0 ? 100 : static_cast<int>(std::min<uint64_t>(done, total_) * 100 / total_);
    // Off a terminal only a change of the tens prints: 37 after 29 logs 30%. `last_` starts at -1,
    // and -1 / 10 is 0 in integer division, so 0 to 9 print nothing there, while a terminal shows
    // 0% at once.
    if (percent == last_ || (!terminal_ && percent / 10 == last_ / 10)) return;
    last_ = percent;
    if (terminal_) {
      std::fprintf(stderr, "\rquenz-render: %3d%%", percent);
    } else {
      std::fprintf(stderr, "quenz-render: %d%%\n", percent / 10 * 10);
    }
    std::fflush(stderr);
  }
  void finish() {
    if (terminal_ && last_ >= 0) std::fprintf(stderr, "\n");
  }

 private:
  uint64_t total_;
  bool terminal_;
  int last_ = -1;
};

}  // namespace

// Options, preset and settings are checked before any file is opened, so a bad command line exits
// with 2 and leaves the output path untouched. Failures in reading, writing or rendering exit with
// 1.
int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) return 2;

  auto sound = formant::render::presetSound(o.preset);
  if (!sound) {
    std::fprintf(stderr, "quenz-render: no preset \"%s\"; known:", o.preset.c_str());
    for (const auto& name : formant::render::presetNames()) {
      std::fprintf(stderr, " \"%s\"", name.c_str());
    }
    std::fprintf(stderr, "\n");
    return 2;
  }
  if (std::string error; !formant::render::applyOverrides(*sound, o.overrides, &error)) {
    std::fprintf(stderr, "quenz-render: %s\n", error.c_str());
    return 2;
  }

  // The input: a file read as it goes, or the built-in loop.
  SNDFILE* input = nullptr;
  SF_INFO inInfo{};
  std::vector<float> loopLeft, loopRight;
  size_t loopPosition = 0;
  double rate = o.rate;
  uint64_t totalFrames = 0;
  if (!o.in.empty()) {
    input = sf_open(o.in.c_str(), SFM_READ, &inInfo);
    if (input == nullptr) {
      std::fprintf(stderr, "quenz-render: cannot read %s: %s\n", o.in.c_str(),
                   sf_strerror(nullptr));
      return 1;
    }
    if (inInfo.channels < 1 || inInfo.samplerate < 8000 || inInfo.samplerate > 768000) {
      std::fprintf(stderr, "quenz-render: %s: unsupported channels or sample rate\n", o.in.c_str());
      sf_close(input);
      return 1;
    }
    // A file sets its own rate, so --rate matters only for the built-in loop. An unknown or empty
    // length leaves the total at 0, which turns the progress display off.
    rate = inInfo.samplerate;
    totalFrames = inInfo.frames > 0 ? static_cast<uint64_t>(inInfo.frames) : 0;
  } else {
    std::tie(loopLeft, loopRight) =
        formant::render::demoLoop(rate, o.tempo, static_cast<int>(o.bars));
    totalFrames = loopLeft.size();
  }

  SF_INFO outInfo{};
  outInfo.samplerate = static_cast<int>(rate);
  outInfo.channels = 2;
  outInfo.format = SF_FORMAT_WAV | (o.floatOutput ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
  SNDFILE* output = sf_open(o.out.c_str(), SFM_WRITE, &outInfo);
  if (output == nullptr) {
    std::fprintf(stderr, "quenz-render: cannot write %s: %s\n", o.out.c_str(),
                 sf_strerror(nullptr));
    if (input) sf_close(input);
    return 1;
  }
  // Without clipping, samples beyond full scale would wrap round when converted to 24-bit integers
  // and be heard as loud clicks.
  sf_command(output, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  std::vector<float> interleaved;
  // The source renderStream pulls from: it fills up to `frames` samples per side and returns how
  // many it gave, 0 once the input is used up. Further calls must keep returning 0, because
  // renderStream goes on asking while it flushes.
  auto read = [&](float* left, float* right, size_t frames) -> size_t {
    if (input == nullptr) {
      // The default loop at 44100 Hz has 352800 frames, so after 344 full reads of 1024 the next
      // gives 544 and the one after that 0.
      const size_t n = std::min(frames, loopLeft.size() - loopPosition);
      std::copy_n(loopLeft.begin() + loopPosition, n, left);
      std::copy_n(loopRight.begin() + loopPosition, n, right);
      loopPosition += n;
      return n;
    }
    // File frames are interleaved, so sample i of channel c sits at i * channels + c. Channels
    // past the second are read but dropped.
    const size_t channels = static_cast<size_t>(inInfo.channels);
    interleaved.resize(frames * channels);
    const sf_count_t got = sf_readf_float(input, interleaved.data(), frames);
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    for (size_t i = 0; i < n; ++i) {
      left[i] = interleaved[i * channels];
      right[i] = interleaved[i * channels + (channels > 1 ? 1 : 0)];  // mono feeds both sides
    }
    return n;
  };
  std::vector<float> outBuffer;
  // Interleaves the two sides for libsndfile. A short write returns false, which makes
  // renderStream stop with an error.
  auto write = [&](const float* left, const float* right, size_t frames) {
    outBuffer.resize(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
      outBuffer[2 * i] = left[i];
      outBuffer[2 * i + 1] = right[i];
    }
    return sf_writef_float(output, outBuffer.data(), frames) == static_cast<sf_count_t>(frames);
  };
  const bool showProgress = totalFrames > kLongInputSeconds * rate;
  ProgressLine progress(totalFrames);
  auto onProgress = [&](uint64_t done) {
    if (showProgress) progress.update(done);
  };

  formant::render::Settings settings;
  settings.tempo = o.tempo;
  settings.compensateLatency = !o.keepLatency;
  settings.plugin = o.plugin;
  std::string error;
  const bool ok =
      formant::render::renderStream(*sound, settings, rate, read, write, onProgress, &error);
  if (showProgress) progress.finish();
  // Both files are closed before the result is looked at, so a failed render also gets its WAV
  // header completed for the part already written.
  if (input) sf_close(input);
  sf_close(output);
  if (!ok) {
    std::fprintf(stderr, "quenz-render: %s\n", error.c_str());
    return 1;
  }
  std::printf("quenz-render: wrote %s (%llu frames at %g Hz, preset %s)\n", o.out.c_str(),
              static_cast<unsigned long long>(totalFrames), rate, o.preset.c_str());
  return 0;
}
