// quenz-shot: draws the editor through the real plug-in (linked in, hosted by our CLAP test host on
// a private Xvfb) and writes the picture as a PNG.
//
//   quenz-shot --out FILE.png [--preset NAME] [ID=VALUE ...] [--theme NAME]
//              [--size WxH | --editor-size F] [--scale S] [--overlay]
//              [--play FILE.wav|sine:HZ:DBFS] [--bpm N] [--frames N] [--script FILE] [--x11]
//              [--card-turn T] [--no-models]
//   quenz-shot --model-picture --out FILE.png [--theme NAME] [--scale S]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "tools/model-picture/sheet.h"
#include "tools/shot/shot.h"

namespace {

// The text is a printf format, so a literal percent sign is written twice, and the %d and two %g
// in it take the three arguments at the end in that order. An option with a default of its own
// needs its argument added at the matching place.
void usage(FILE* to) {
  std::fprintf(
      to,
      "usage: quenz-shot --out FILE.png [options] [ID=VALUE ...]\n"
      "  --out FILE        the PNG of the editor after the script (may be left out when the\n"
      "                    script has shot steps)\n"
      "  --preset NAME     the factory preset to start from, by name or key (default Init)\n"
      "  ID=VALUE          a parameter by id or name, as quenz-render takes them: a bare number\n"
      "                    in the control's own unit (Cutoff=800 is 800 Hz, Mix=50 is 50 %%),\n"
      "                    names as the editor shows them (\"Filter Mode=HP\"); a value outside\n"
      "                    the range is refused with the range\n"
      "  --theme NAME      a built-in theme (Nebula, Aurora, Comet, Eclipse, Nova, Umbra);\n"
      "                    default: the plug-in's own\n"
      "  --size WxH        the host's size for the editor, in points (default 847x996)\n"
      "  --editor-size F   the editor size in the settings file instead (1 is 100 %%)\n"
      "  --scale S         the host's scale, pixels per point (default 1)\n"
      "  --overlay         the design overlay: layout areas and labels with their coordinates\n"
      "  --display WHAT    robot (the default) or spectrum: what the display shows\n"
      "  --mouth WHAT      led (the default) or model: what the mouth screen shows\n"
      "  --play SOURCE     loops FILE.wav (its first 30 s) or sine:HZ:DBFS through the plug-in\n"
      "                    while the transport plays\n"
      "  --bpm N           the transport's tempo (default 120)\n"
      "  --frames N        editor ticks after the layers compiled, before the picture (default "
      "%d)\n"
      "  --wait S          seconds to wait at most for the editor (default %g)\n"
      "  --script FILE     steps, one a line, in design units of the 706 x 830 canvas:\n"
      "                      move x y | press x y | release x y | drag x0 y0 x1 y1 [steps]\n"
      "                      double x y | context x y | wheel x y dy | leave\n"
      "                      key NAME [shift] [command] [option] | type TEXT\n"
      "                      wait MS | frames N | size W H | scale S | theme NAME | shot FILE\n"
      "  --x11             script input as XTest events into the editor's window\n"
      "  --card-turn T     the Formant card held at turn T (0 front, 0.5 edge-on, 1 back)\n"
      "  --no-models       drawn as if the 3D knobs, mouth and name did not exist\n"
      "  --model-picture   instead of the editor, the model picture: the mouth in the five\n"
      "                    vowels side by side over the theme's card colour, with knob faces\n"
      "                    turned and lit and both names (takes --theme and --scale, default "
      "%g)\n",
      shot::kDefaultFrames, shot::kDefaultWaitSeconds, double(modelpicture::kDefaultScale));
}

// Reads the whole text as one number in the classic locale, so "1.5" means the same on every
// machine. The peek must meet the end of the text: "12" passes, while "12px" and "12 " are
// refused. Infinities and NaN are refused too, which lets the callers test ranges with plain
// comparisons.
bool number(const char* text, double& out) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> out;
  return in && in.peek() == std::char_traits<char>::eof() && std::isfinite(out);
}

struct Command {
  shot::Options options;
  std::string out, script;
  bool modelPicture = false;
  // Needed because the editor and the model picture have different default scales: the value in
  // options alone cannot tell a given --scale 1 from none.
  bool scaled = false;     // --scale was given
  std::string editorOnly;  // the first argument given that only the editor's picture takes
};

// Fills `c` from the arguments. False means a message has already gone to stderr and main only has
// to exit with 2. When an option is repeated the last one wins, except that ID=VALUE settings add
// up in their order.
bool parse(int argc, char** argv, Command& c) {
  shot::Options& o = c.options;
  bool sized = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves `i` past it, so the loop never sees a value as an option.
    // Whatever follows is taken, even if it starts with dashes: "--out --x11" names a file
    // "--x11".
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quenz-shot: %s needs a value\n", arg.c_str());
        return nullptr;
      }
      return argv[++i];
    };
    // Both bounds are allowed. `out` may already be overwritten when this returns false, so a
    // caller has to give up then, as each one here does.
    auto numberIn = [&](double low, double high, double& out) {
      const char* v = value();
      if (!v) return false;
      if (!number(v, out) || out < low || out > high) {
        std::fprintf(stderr, "quenz-shot: %s: \"%s\" is not a number from %g to %g\n", arg.c_str(),
                     v, low, high);
        return false;
      }
      return true;
    };
    const char* v = nullptr;
    double n = 0;
    // Remembered even when --model-picture has not been seen, because that option may come later
    // on the line. The test comes before the branches below, and values never reach it since
    // value() has skipped them.
    if (c.editorOnly.empty() && arg != "--out" && arg != "--theme" && arg != "--scale" &&
        arg != "--model-picture")
      c.editorOnly = arg;
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      // Leaves from inside the parser with success; no server, folder or plug-in exists yet that
      // would need cleaning up.
      std::exit(0);
    } else if (arg == "--out") {
      if (!(v = value())) return false;
      c.out = v;
    } else if (arg == "--preset") {
      if (!(v = value())) return false;
      o.preset = v;
    } else if (arg == "--theme") {
      if (!(v = value())) return false;
      o.theme = v;
    } else if (arg == "--size") {
      if (!(v = value())) return false;
      // `extra` catches anything after the height: "847x996" converts two fields and passes,
      // "847x996p" converts three and is refused.
      unsigned w = 0, h = 0;
      char extra = 0;
      if (std::sscanf(v, "%ux%u%c", &w, &h, &extra) != 2 || w < 1 || h < 1 || w > 8192 ||
          h > 8192) {
        std::fprintf(stderr, "quenz-shot: --size: \"%s\" is not WxH (1 to 8192 each)\n", v);
        return false;
      }
      o.width = w;
      o.height = h;
      sized = true;
    } else if (arg == "--editor-size") {
      if (!numberIn(0.1, 10, o.editorSize)) return false;
    } else if (arg == "--scale") {
      if (!numberIn(0.25, 4, o.scale)) return false;
      c.scaled = true;
    } else if (arg == "--overlay") {
      o.overlay = true;
    } else if (arg == "--display" || arg == "--mouth") {
      if (!(v = value())) return false;
      const std::string choice = v;
      // One branch serves both options. Each has two words, and the first of them sets its flag to
      // true: "--display spectrum" gives robot = false, "--mouth led" gives ledMouth = true.
      const bool display = arg == "--display";
      if (choice != (display ? "robot" : "led") && choice != (display ? "spectrum" : "model")) {
        std::fprintf(stderr, "quenz-shot: %s: \"%s\" is not %s\n", arg.c_str(), v,
                     display ? "robot or spectrum" : "led or model");
        return false;
      }
      (display ? o.robot : o.ledMouth) = choice == (display ? "robot" : "led");
    } else if (arg == "--play") {
      if (!(v = value())) return false;
      o.play = v;
    } else if (arg == "--bpm" || arg == "--tempo") {
      if (!numberIn(1, 10000, o.bpm)) return false;
    } else if (arg == "--frames") {
      if (!numberIn(0, 100000, n)) return false;
      // The fraction is cut off, so 2.7 gives 2 ticks; the range check before it keeps the
      // conversion within int.
      o.frames = int(n);
    } else if (arg == "--wait") {
      if (!numberIn(1, 3600, o.waitSeconds)) return false;
    } else if (arg == "--script") {
      if (!(v = value())) return false;
      c.script = v;
    } else if (arg == "--x11") {
      o.x11 = true;
    } else if (arg == "--model-picture") {
      c.modelPicture = true;
    } else if (arg == "--card-turn") {
      double turn = 0;
      if (!numberIn(0, 1, turn)) return false;
      // Zero is a real request: Shooter::holdState holds the card at any turn from 0 up, so 0 pins
      // the front side and is not the same as leaving the option out.
      o.cardTurn = float(turn);
    } else if (arg == "--no-models") {
      o.withholdModels = true;
    } else if (arg.find('=') != std::string::npos && arg.rfind("--", 0) != 0) {
      // Only collected here; the name and value are checked by shot::checkSound in main. An
      // argument with leading dashes is kept out, so a mistyped "--scale=2" is reported as unknown
      // and not taken for a parameter.
      o.overrides.push_back(arg);
    } else {
      std::fprintf(stderr, "quenz-shot: unknown argument \"%s\"\n", arg.c_str());
      usage(stderr);
      return false;
    }
  }
  // Checked after the loop so that the order of the arguments does not matter. The message names
  // the first argument that does not fit.
  if (c.modelPicture && !c.editorOnly.empty()) {
    std::fprintf(stderr,
                 "quenz-shot: --model-picture takes only --out, --theme and --scale, not %s\n",
                 c.editorOnly.c_str());
    return false;
  }
  // Both would decide the editor's first size. A given --editor-size is at least 0.1, so a value
  // above zero shows that it was asked for.
  if (sized && o.editorSize > 0) {
    std::fprintf(stderr, "quenz-shot: --size and --editor-size exclude each other\n");
    return false;
  }
  return true;
}

// The model picture's sheet in the asked theme (the plug-in's default for an unknown one), drawn
// on a device of its own: no plug-in, no window.
int modelPicture(const Command& c) {
  // Returns the program's exit code: 2 for a missing --out, 1 when drawing or writing fails, 0
  // once the picture is written.
  if (c.out.empty()) {
    std::fprintf(stderr, "quenz-shot: --out names the picture\n");
    return 2;
  }
  int theme = editor::Editor::defaultTheme();
  if (!c.options.theme.empty()) {
    // themeNamed gives a negative index for an unknown name. That is reported but does not fail
    // the run, the same as for the editor's picture.
    const int named = editor::Editor::themeNamed(c.options.theme);
    if (named < 0)
      std::fprintf(stderr, "quenz-shot: no theme \"%s\"; drawing %s\n", c.options.theme.c_str(),
                   editor::Editor::themeName(theme));
    else
      theme = named;
  }
  const float scale = c.scaled ? float(c.options.scale) : modelpicture::kDefaultScale;
  std::string error;
  // One theme is asked for, so the first sheet is the one used; an empty result means failure,
  // with the reason in `error`.
  std::vector<modelpicture::Sheet> sheets = modelpicture::draw({theme}, scale, error);
  if (sheets.empty()) {
    std::fprintf(stderr, "quenz-shot: %s\n", error.c_str());
    return 1;
  }
  // The pixels are moved, not copied, so sheets[0] has no usable picture after this line.
  const shot::Picture picture{sheets[0].width, sheets[0].height, std::move(sheets[0].rgba)};
  if (!shot::writePng(c.out, picture, error)) {
    std::fprintf(stderr, "quenz-shot: %s\n", error.c_str());
    return 1;
  }
  std::printf("quenz-shot: wrote %s (%u x %u)\n", c.out.c_str(), picture.width, picture.height);
  return 0;
}

}  // namespace

// Exit code 2 means the command line, script or sound was refused before anything started; 1 means
// the run itself failed. Everything that can be checked cheaply is checked first, so a typing
// mistake does not cost the start of an X server and the plug-in.
int main(int argc, char** argv) {
  Command c;
  if (!parse(argc, argv, c)) return 2;
  if (c.modelPicture) return modelPicture(c);

  std::vector<shot::Step> steps;
  std::string error;
  if (!c.script.empty()) {
    std::ifstream in(c.script, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quenz-shot: cannot read %s\n", c.script.c_str());
      return 2;
    }
    // The parentheses around the first iterator are needed: without them the line would declare a
    // function. The whole script is read and parsed before the first step runs, so a mistake in
    // its last line is found before any picture is written.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!shot::parseScript(text, steps, error)) {
      std::fprintf(stderr, "quenz-shot: %s: %s\n", c.script.c_str(), error.c_str());
      return 2;
    }
  }
  // A script with its own shot steps already produces pictures, which makes --out optional.
  const bool shotSteps = std::any_of(steps.begin(), steps.end(), [](const shot::Step& s) {
    return s.kind == shot::Step::Kind::Shot;
  });
  if (c.out.empty() && !shotSteps) {
    std::fprintf(stderr, "quenz-shot: --out names the picture\n");
    usage(stderr);
    return 2;
  }
  // Shooter::open looks up the preset and applies the settings again; this early pass is for
  // failing fast, and its message for an unknown preset lists the known names.
  if (!shot::checkSound(c.options, error)) {
    std::fprintf(stderr, "quenz-shot: %s\n", error.c_str());
    return 2;
  }

  // The steps are passed along because the screen's size is fixed at the start and must hold every
  // size at every scale to come. With --size 1000x800 and a step "scale 3" it is at least 3016 x
  // 2416 pixels, 16 of them margin.
  std::unique_ptr<shot::Shooter> shooter =
      shot::Shooter::start(shot::screenFor(c.options, steps), error);
  if (!shooter || !shooter->open(c.options, error)) {
    std::fprintf(stderr, "quenz-shot: %s\n", error.c_str());
    return 1;
  }
  // Steps run in order and the first failure ends the run; pictures written by earlier shot steps
  // stay on disk. The line number is the one parseScript stored, counted from 1.
  for (const shot::Step& step : steps) {
    if (!shooter->run(step, error)) {
      std::fprintf(stderr, "quenz-shot: %s: line %d: %s\n", c.script.c_str(), step.line,
                   error.c_str());
      return 1;
    }
    if (step.kind == shot::Step::Kind::Shot)
      std::printf("quenz-shot: wrote %s\n", step.text.c_str());
  }
  if (!c.out.empty()) {
    // Taken after the last step, so it shows what the script left behind. writePng goes through a
    // ".part" file and a rename, so a failed write does not leave a half-written picture under the
    // asked name.
    std::optional<shot::Picture> picture = shooter->capture(error);
    if (!picture || !shot::writePng(c.out, *picture, error)) {
      std::fprintf(stderr, "quenz-shot: %s\n", error.c_str());
      return 1;
    }
    std::printf("quenz-shot: wrote %s (%u x %u)\n", c.out.c_str(), picture->width, picture->height);
  }
  return 0;
}
