#pragma once
// Pictures of the editor drawn by the real plug-in: the plug-in library linked into the program and
// loaded through the test host's linked entry, its editor window in the host's parent window on a
// private Xvfb, the picture taken with the plug-in's preview extension. `quenz-shot` (main.cpp) is
// the command on top; tests link this library to check pixels.
//
//   std::string error;
//   auto shooter = shot::Shooter::start({}, error);      // Xvfb, settings folder, plug-in, host
//   shot::Options options;  options.theme = "Nova";  options.scale = 2;
//   shooter->open(options, error);                       // editor up, layers compiled, faded in
//   shooter->run(shot::parseStep("drag 100 200 100 120", error).value(), error);
//   std::optional<shot::Picture> picture = shooter->capture(error);
//   shot::writePng("nova.png", *picture, error);
//
// While a shooter lives, QUENZ_SETTINGS_DIR names a temporary folder of its own ("Settings.txt"
// names the theme and turns the update check off), QUENZ_PRESETS_DIR an empty one unless the
// caller set it, and DISPLAY its Xvfb. Nothing reaches the network: the update check's fetch and
// the assistant's post are refused and counted. Script points are design units of the 706 x 830
// canvas; the shooter maps them into the view as the editor does (Editor::fitView).
//
// [main-thread] throughout: the thread that starts the shooter is the host's main thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/params.h"
#include "tarn/ui/controls.h"

namespace testhost {
class Host;
class Module;
class XServer;
}  // namespace testhost
namespace plugin {
class Plugin;
}
namespace editor {
class Editor;
class GpuView;
}  // namespace editor

namespace shot {

inline constexpr int kDefaultFrames = 40;          // ticks after the layers compiled (fade-in)
inline constexpr double kDefaultWaitSeconds = 60;  // for the editor to be drawn finished
inline constexpr int kDefaultDragSteps = 10;

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // 8-bit RGBA, rows top first
  // The pixel at (x, y) as {r, g, b, a}.
  std::array<int, 4> at(uint32_t x, uint32_t y) const;
};

// How the editor is opened.
struct Options {
  std::string preset = "Init";         // a factory preset by key or name
  std::vector<std::string> overrides;  // "ID=VALUE" or "NAME=VALUE", as quenz-render takes them
  // Values as a saved sound stores them, set after the overrides: a test's exact sound.
  std::vector<std::pair<formant::params::ParamId, double>> values;
  std::string theme;                   // a built-in theme; empty: the plug-in's default
  uint32_t width = 0, height = 0;      // the host's size in points before create; 0: none
  double editorSize = 0;               // "editor-size" in Settings.txt; 0: none
  double scale = 1;                    // the host's scale (set_scale)
  bool overlay = false;                // the design overlay (previewSetOverlay)
  bool robot = true;                   // the display shows the robot; false: the spectrum
  bool ledMouth = true;                // the mouth screen shows the LED mouth; false: the model
  std::string play;                    // "FILE.wav" or "sine:HZ:DBFS", looped; empty: silence
  double bpm = 120;                    // the playing transport's tempo, with `play`
  int frames = kDefaultFrames;         // ticks after the layers compiled
  bool x11 = false;                    // script input as XTest events into the window
  float cardTurn = -1;                 // the Formant card held at this turn (0..1); < 0: free
  bool withholdModels = false;         // drawn as if no 3D model (knobs, mouth, name) existed
  double waitSeconds = kDefaultWaitSeconds;
};

// One script step. Points are design units.
struct Step {
  enum class Kind {
    Move,
    Press,
    Release,
    Drag,
    Double,
    Context,
    Wheel,
    Key,
    Type,
    Leave,
    Wait,
    Frames,
    Size,
    Scale,
    Theme,
    Shot
  };
  Kind kind = Kind::Wait;
  std::array<float, 4> at{};       // x, y [, x1, y1]
  float amount = 0;                // wheel delta, scale, milliseconds
  int count = 0;                   // drag steps, frames
  uint32_t width = 0, height = 0;  // size, points
  tarn::ui::Key key = tarn::ui::Key::None;
  unsigned modifiers = 0;  // bit 0 Shift, bit 1 Command (Control), bit 2 Option (Alt)
  std::string text;        // typed text, a theme name or a file
  int line = 0;            // in its script
};

// One line of a script: nothing for a blank line or a comment ('#'); nothing with a message in
// `error` for a line that is not a step.
std::optional<Step> parseStep(const std::string& line, std::string& error);
// A whole script; false with "line N: \"TEXT\": why" in `error` at the first bad line.
bool parseScript(const std::string& text, std::vector<Step>& steps, std::string& error);

// The key of a script name ("enter", "tab", "a", "pageup" ...); None for an unknown name.
tarn::ui::Key keyNamed(const std::string& name);

// The sound the options ask for, checked before anything starts; false with a message.
bool checkSound(const Options& options, std::string& error);
// The Xvfb screen that holds every size the options and the steps ask for (at least 2048 x 2048).
std::pair<uint32_t, uint32_t> screenFor(const Options& options, const std::vector<Step>& steps);

class Shooter {
 public:
  // Xvfb with a screen of that size, the folders, the linked plug-in and an instance of it in the
  // test host. Null with a message when Xvfb does not start or the plug-in cannot be made.
  static std::unique_ptr<Shooter> start(std::pair<uint32_t, uint32_t> screen, std::string& error);
  ~Shooter();
  Shooter(const Shooter&) = delete;
  Shooter& operator=(const Shooter&) = delete;

  // Sets the sound, writes the settings, opens the editor as a host does (create, size, scale,
  // set_parent, show) and waits until it is drawn with its layers compiled (or failed), then
  // `frames` more ticks. False with a message when the renderer fails or time runs out.
  bool open(const Options& options, std::string& error);
  // Destroys the editor; the instance, its sound and the kept GPU view stay.
  void close();
  bool isOpen() const;

  // One step; `shot` steps write their file. False with a message.
  bool run(const Step& step, std::string& error);
  // The next picture the editor draws, through the preview extension.
  std::optional<Picture> capture(std::string& error);

  // The window pixel of a design point in the current size and scale, as Editor::fitView places
  // the design.
  std::pair<int, int> pixelOf(float x, float y) const;
  // The view's size in points and its scale.
  std::pair<double, double> viewSize() const;
  double scale() const;

  testhost::Host& host() { return *host_; }
  testhost::XServer& xServer() { return *x_; }
  plugin::Plugin& plugin();
  editor::Editor* editor();
  editor::GpuView* view();
  unsigned long parent() const { return parent_; }
  unsigned long child() const;  // the plug-in's window in the parent; 0 when none
  const std::filesystem::path& settingsFolder() const { return settings_; }
  // Fetches and posts asked for since the shooter started (all refused).
  static int networkRequests();

 private:
  Shooter() = default;
  // Pumps the host (and plays the audio) until `done` holds or `limit` passes; whether it held.
  template <class Done>
  bool pumpUntil(Done done, std::chrono::milliseconds limit);
  bool waitFinished(std::string& error);
  // Puts the held card turn and the withheld models back on the editor.
  void holdState();
  bool ticks(int count, std::string& error);
  bool fitParent();
  bool input(const Step& step, std::string& error);
  bool inputX11(const Step& step, std::string& error);
  bool setSize(uint32_t width, uint32_t height, std::string& error);
  bool setScale(double scale, std::string& error);
  void useTheme(const std::string& name);

  struct Player;
  struct Environment;
  std::unique_ptr<Environment> environment_;  // folders and variables, put back last
  // Where a capture's picture lands. A member declared before the instances, so that a picture
  // that comes after its capture gave up waiting (or while the editor closes) finds it alive.
  std::optional<Picture> captured_;
  std::unique_ptr<testhost::XServer> x_;
  std::unique_ptr<testhost::Module> module_;
  std::unique_ptr<testhost::Host> keeper_;  // an instance without an editor, for the kept view
  std::unique_ptr<testhost::Host> host_;    // the instance whose editor is drawn
  std::unique_ptr<Player> player_;
  std::filesystem::path settings_;
  Options options_;
  unsigned long parent_ = 0;
};

// Writes 8-bit RGBA to `path` whole (a temporary file renamed into place); false with a message.
bool writePng(const std::filesystem::path& path, const Picture& picture, std::string& error);
// Reads a PNG as 8-bit RGBA.
std::optional<Picture> readPng(const std::filesystem::path& path, std::string& error);

}  // namespace shot
