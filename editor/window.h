#pragma once
// editor::Window: the platform window that hosts an editor. Each platform layer derives its own;
// the plug-in owns one per open editor and destroys it when the host destroys the GUI.
//
//   window = editor::createWindow(editor);        // null when the platform cannot make one
//   window->attach(hostWindow);                     // into the host's window
//   window->setVisible(true);
//   every 15 ms: window->idle();                   // pumps the GPU view, draws when due
//
// Besides the view a window gives the plug-in the user's files (the presets folder, the preset file
// panels, the trash, the settings folder), the clipboard, keyboard focus and links, and a capture
// of the drawn picture. The editor never holds the window: its requests reach it through the
// plug-in.
//
// Sizes are in points; the window's scale turns them into the platform's pixels. Everything is
// [main-thread].

#include <clap/ext/gui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace editor {

class Editor;
class GpuView;

// The window system the platform layer puts editors in, as the host's gui extension names it.
inline constexpr const char* kWindowApi = CLAP_WINDOW_API_X11;  // "x11"

// What every window and its editor share, defined here once.
// The view at 100 %, points: the size a window opens at and the reset gesture asks for.
inline constexpr float kDefaultViewWidth = 847, kDefaultViewHeight = 996;
// The tick of an open window, milliseconds: the host's timer or the window's own.
inline constexpr uint32_t kTickMs = 15;
// The modifier bits a window hands the editor with its input: Shift, Command (the Control key on
// Linux) and Option (Alt).
inline constexpr unsigned kShift = 1, kCommand = 2, kOption = 4;

class Window {
 public:
  using Capture = std::function<void(unsigned width, unsigned height, std::vector<uint8_t> rgba)>;

  virtual ~Window() = default;

  // The view. A window without one (a stand-in) keeps these defaults, which all say "no".
  //
  // Puts the view into the host's window and draws once; false when the host's window is not one
  // the view can join.
  virtual bool attach(const clap_window&) { return false; }
  virtual void setVisible(bool) {}
  // Attached, shown and not hidden by anything the window knows of.
  virtual bool isShowing() const { return false; }
  // Asks for a frame.
  virtual void repaint() {}
  // The last step of every tick: pumps the GPU view's events and draws when due.
  virtual void idle() {}
  // Replaces the window's own kTickMs timer by one calling `tick`; false when the window cannot run
  // a timer of its own.
  virtual bool startTimer(std::function<void()>) { return false; }
  // Whether the view's own frame clock now drives the frames (the argument: the editor animates).
  virtual bool animate(bool) { return false; }
  // The backing scale, pixels per point: false when the platform decides it itself.
  virtual bool setScale(double) { return false; }
  virtual double scale() const { return 1.0; }
  // A mouse button is held.
  virtual bool pointerHeld() const { return false; }
  // Resizes the view (points); ignored unless both sides are positive.
  virtual void setViewSize(double, double) {}

  // Where the user's settings file lives; empty when the platform has none.
  virtual std::filesystem::path settingsFolder() const { return {}; }
  // Calls back with the clipboard's text, "" when none.
  virtual void readClipboardText(std::function<void(const std::string&)> done) { done(""); }
  virtual void setClipboardText(const std::string&) {}
  // Whether the view took the keyboard's focus.
  virtual bool takeKeyboard() { return false; }
  // Whether the system accepted to open the address.
  virtual bool openLink(const std::string&) { return false; }

  // The user presets folder; not created here.
  virtual std::filesystem::path presetsFolder() const = 0;
  // Cancels a panel that is still open, creates the presets folder and shows a "Save Preset"
  // panel with `name` suggested (save true) or a "Load Preset" panel for one file, both opening in
  // the presets folder and limited to ".ffpreset" files. When the user confirms, `chosen` is called
  // once, on the main thread, with the file's path as UTF-8; a cancelled panel, or one that ends
  // after the window closed, calls nothing.
  virtual bool choosePresetFile(bool save, const std::string& name,
                                std::function<void(const std::string&)> chosen) = 0;
  // Moves the file to the user's trash; true when that worked.
  virtual bool trash(const std::filesystem::path& path) = 0;

  // Captures the next drawn picture (RGBA) for `done`; whether a capture started.
  virtual bool capture(Capture) { return false; }
  // The window's GPU view, for tools and tests that wait on it; null for a window without one.
  virtual GpuView* gpuView() const { return nullptr; }

  // A descriptor for the host's descriptor support, -1 for none; `handleEvents` serves it when it
  // is readable (and never blocks).
  virtual int fd() const { return -1; }
  virtual void handleEvents() {}
  // Whether the host now watches `fd()`. A window whose own timer runs through its descriptor
  // needs this before `startTimer` can succeed.
  virtual void descriptorWatched(bool) {}
};

// Makes the platform window for `editor`: a view of the default size with its GPU view. Null when
// no window can be made (no maker set, no display, no surface).
std::unique_ptr<Window> createWindow(Editor& editor);

// The platform layer's window maker. The program that links the platform layer sets it once,
// before the first editor opens, so the plug-in shell itself links no window system.
using WindowMaker = std::unique_ptr<Window> (*)(Editor& editor);
void setWindowMaker(WindowMaker maker);

}  // namespace editor
