// The editor window inside the host's window: the gui extension, the window size rules, the tick
// with its timer and descriptor callbacks, the preview extension for tooling, and the editor's
// platform requests handed on to the window.
//
// Sizes: `editorWidth` x `editorHeight` is the window in points (0 x 0 until known); the host sees
// pixels, points times the window's scale. The window ticks every 15 ms from a host timer, or from
// its own timer when the host has none (which on Linux runs through the window's descriptor).
#include <cmath>
#include <cstring>

#include "editor/editor.h"
#include "editor/window.h"
#include "platform/steady_clock.h"
#include "plugin/plugin.h"
#include "sound/settings.h"

namespace plugin {

namespace {

// The settings file stores the editor size as a multiple of this scale: a saved 1.5 means one and
// a half times the default view.
constexpr float kDesignScale = editor::Editor::kDefaultScale;  // 100 %

uint32_t rounded(double scale, double points) { return uint32_t(std::lround(scale * points)); }

// ---- The gui extension -----------------------------------------------------------------------

bool guiIsApiSupported(const clap_plugin*, const char* api, bool floating) {
  // The null test must come before strcmp, which may not be given a null pointer.
  return !floating && api != nullptr && std::strcmp(api, editor::kWindowApi) == 0;
}

// Either out pointer may be null. The answer matches what guiIsApiSupported accepts: the
// platform's API, embedded.
bool guiPreferredApi(const clap_plugin*, const char** api, bool* floating) {
  if (api) *api = editor::kWindowApi;
  if (floating) *floating = false;
  return true;
}

bool guiCreate(const clap_plugin* p, const char* api, bool floating) {
  return Plugin::from(p).guiCreate(api, floating);
}
void guiDestroy(const clap_plugin* p) { Plugin::from(p).guiDestroy(); }
bool guiSetScale(const clap_plugin* p, double scale) { return Plugin::from(p).guiSetScale(scale); }
bool guiGetSize(const clap_plugin* p, uint32_t* width, uint32_t* height) {
  return Plugin::from(p).guiGetSize(width, height);
}
bool guiCanResize(const clap_plugin*) { return true; }

// The hints give the host only the ratio of the design size, as whole numbers. The exact size for
// a proposal comes from guiAdjustSize.
bool guiResizeHints(const clap_plugin*, clap_gui_resize_hints* hints) {
  if (!hints) return false;
  hints->can_resize_horizontally = true;
  hints->can_resize_vertically = true;
  hints->preserve_aspect_ratio = true;
  hints->aspect_ratio_width = uint32_t(editor::Editor::kDesignWidth);
  hints->aspect_ratio_height = uint32_t(editor::Editor::kDesignHeight);
  return true;
}

bool guiAdjustSize(const clap_plugin* p, uint32_t* width, uint32_t* height) {
  return Plugin::from(p).guiAdjustSize(width, height);
}
bool guiSetSize(const clap_plugin* p, uint32_t width, uint32_t height) {
  return Plugin::from(p).guiSetSize(width, height);
}
bool guiSetParent(const clap_plugin* p, const clap_window* parent) {
  return Plugin::from(p).guiSetParent(parent);
}
// Transient windows belong to floating editors, which guiCreate refuses, so there is nothing to
// attach here.
bool guiSetTransient(const clap_plugin*, const clap_window*) { return false; }
void guiSuggestTitle(const clap_plugin*, const char*) {}
bool guiShow(const clap_plugin* p) { return Plugin::from(p).guiShow(); }
bool guiHide(const clap_plugin* p) { return Plugin::from(p).guiHide(); }

// ---- Timer, descriptor and preview -----------------------------------------------------------

void onTimer(const clap_plugin* p, clap_id id) { Plugin::from(p).onTimer(id); }
void onFd(const clap_plugin* p, int fd, clap_posix_fd_flags_t flags) {
  Plugin::from(p).onFd(fd, flags);
}
void previewSetOverlay(const clap_plugin* p, bool on) { Plugin::from(p).previewSetOverlay(on); }
bool previewCapture(const clap_plugin* p, void* context, quenz_preview_picture_t done) {
  return Plugin::from(p).previewCapture(context, done);
}

}  // namespace

// The functions are matched to the structure's fields by position, so their order must stay that
// of clap_plugin_gui.
const clap_plugin_gui kGui{guiIsApiSupported, guiPreferredApi, guiCreate,    guiDestroy,
                           guiSetScale,       guiGetSize,      guiCanResize, guiResizeHints,
                           guiAdjustSize,     guiSetSize,      guiSetParent, guiSetTransient,
                           guiSuggestTitle,   guiShow,         guiHide};
const clap_plugin_timer_support kTimer{onTimer};
const clap_plugin_posix_fd_support kFd{onFd};
const quenz_plugin_preview_t kPreview{previewSetOverlay, previewCapture};

// ---- Create and destroy -------------------------------------------------------------------------

bool Plugin::guiCreate(const char* api, bool floating) {
  // A second create while an editor exists is refused too: the host has to destroy the first one
  // before it asks again.
  if (floating || api == nullptr || std::strcmp(api, editor::kWindowApi) != 0 || editor)
    return false;
  dragging = false;
  // The editor comes first because the window is built on a reference to it; for the same reason
  // the window is released before the editor everywhere below.
  editor = std::make_unique<editor::Editor>(*this);
  editor->setOverlay(overlay);
  window = editor::createWindow(*editor);
  if (!window) {
    editor.reset();
    return false;
  }
  // The restore calls find the settings file through the window's folder, so they need the window,
  // and they run before the first tick so that it already works with the saved choices and size.
  restoreTheme();
  restoreHints();
  restoreRobot();
  restoreEditorSize();
  lookForUpdate();

  // Watching the descriptor is optional. With no descriptor (-1), no host support or a refusal the
  // flag stays false, and the window is told the outcome either way.
  fdRegistered = window->fd() != -1 && hostPosixFdSupport && hostPosixFdSupport->register_fd &&
                 hostPosixFdSupport->register_fd(host, window->fd(), CLAP_POSIX_FD_READ);
  window->descriptorWatched(fdRegistered);
  clap_id id = CLAP_INVALID_ID;
  // A host that offers timers but refuses this one ends up in the else branch, just like a host
  // without the extension.
  if (hostTimerSupport && hostTimerSupport->register_timer &&
      hostTimerSupport->register_timer(host, editor::kTickMs, &id)) {
    timerId = id;
  } else {
    // kNoTimer tells guiDestroy that there is no host timer to unregister.
    timerId = kNoTimer;
    // With neither timer nothing would drive tickEditor, so the creation is undone. The descriptor
    // is unregistered first, while the window can still name it.
    if (!window->startTimer([this] { tickEditor(); })) {
      if (fdRegistered) hostPosixFdSupport->unregister_fd(host, window->fd());
      fdRegistered = false;
      window.reset();
      editor.reset();
      return false;
    }
  }
  editor->tick();
  linkOpened();
  return true;
}

// Returns at once when there is no window, so a repeated call does nothing. The host's callbacks
// are unregistered before the window goes, and the descriptor and the settings folder are both
// asked of the window, so its reset must stay after unregister_fd and rememberEditorSize.
void Plugin::guiDestroy() {
  if (!window) return;
  if (timerId != kNoTimer && hostTimerSupport && hostTimerSupport->unregister_timer)
    hostTimerSupport->unregister_timer(host, timerId);
  // Only what the host took: unregistering a descriptor it refused is an error to the host.
  if (fdRegistered && hostPosixFdSupport && hostPosixFdSupport->unregister_fd)
    hostPosixFdSupport->unregister_fd(host, window->fd());
  fdRegistered = false;
  timerId = kNoTimer;
  linkClosed();
  assistant->stop();
  stopCamera();
  rememberEditorSize();
  window.reset();  // its own timer stops with it; its GPU view is kept for the next window
  editor.reset();
}

// ---- Scale, size, parent, visibility ------------------------------------------------------------

bool Plugin::guiSetScale(double scale) { return window && window->setScale(scale); }

// Also answers before a window exists, then at scale 1. Width and height count as known only
// together, so a known width is never paired with a default height.
bool Plugin::guiGetSize(uint32_t* width, uint32_t* height) {
  const double s = window ? window->scale() : 1.0;
  const bool known = editorWidth > 0 && editorHeight > 0;
  if (width) *width = rounded(s, known ? editorWidth : editor::kDefaultViewWidth);
  if (height) *height = rounded(s, known ? editorHeight : editor::kDefaultViewHeight);
  return true;
}

// The size in points that guiAdjustSize measures a proposal against. If a drag starts at 800 x 600
// and the host has meanwhile set 820 x 615, the answer is still 800 x 600 until the pointer is
// released; the next call then returns the current size.
std::pair<float, float> Plugin::adjustedFrom() {
  std::pair<float, float> base =
      editorWidth > 0 && editorHeight > 0
          ? std::pair<float, float>(float(editorWidth), float(editorHeight))
          : std::pair<float, float>(editor::kDefaultViewWidth, editor::kDefaultViewHeight);
  if (window && window->pointerHeld()) {
    // The user drags the host window's edge: every proposal of this drag is measured against the
    // size at its start, so the answers do not drift.
    if (!dragging) {
      dragging = true;
      dragWidth = base.first;
      dragHeight = base.second;
    }
    return {dragWidth, dragHeight};
  }
  dragging = false;
  return base;
}

// Width and height are read and then overwritten: pixels to points, fitted by the editor, and back
// to pixels. The editor's size is not changed here; that waits for guiSetSize.
bool Plugin::guiAdjustSize(uint32_t* width, uint32_t* height) {
  if (!width || !height) return false;
  const double s = window ? window->scale() : 1.0;
  const auto [baseWidth, baseHeight] = adjustedFrom();
  const editor::Editor::Size size =
      editor::Editor::adjustViewSize(float(*width / s), float(*height / s), baseWidth, baseHeight);
  *width = rounded(s, size.width);
  *height = rounded(s, size.height);
  return true;
}

// The host's pixels become points: 1200 x 900 at scale 1.5 is stored as 800 x 600. Zero is refused
// because it stands for an unknown size.
bool Plugin::guiSetSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  const double s = window ? window->scale() : 1.0;
  editorWidth = width / s;
  editorHeight = height / s;
  if (window) window->setViewSize(editorWidth, editorHeight);
  return true;
}

// Attaching can put the window on another scale. The size in points stays, so the pixels change
// and the host is asked for them: 800 x 600 points going from scale 1 to 2 request 1600 x 1200.
// The host's answer does not alter the result, since the window is attached by then.
bool Plugin::guiSetParent(const clap_window* parent) {
  if (!window || !parent) return false;
  const double before = window->scale();
  if (!window->attach(*parent)) return false;
  const double after = window->scale();
  if (after != before && hostGui && hostGui->request_resize) {
    const bool known = editorWidth > 0 && editorHeight > 0;
    hostGui->request_resize(host, rounded(after, known ? editorWidth : editor::kDefaultViewWidth),
                            rounded(after, known ? editorHeight : editor::kDefaultViewHeight));
  }
  return true;
}

// Calls linkOpened again because guiHide closed the link. A create followed by a show therefore
// calls it twice with no linkClosed in between.
bool Plugin::guiShow() {
  if (!window) return false;
  window->setVisible(true);
  window->repaint();
  linkOpened();
  return true;
}

// The window, the editor and the timer registration are kept, so guiShow only has to make the
// window visible again.
bool Plugin::guiHide() {
  if (!window) return false;
  window->setVisible(false);
  stopCamera();
  linkClosed();
  rememberEditorSize();
  return true;
}

// Takes points and does not tell the host, unlike resizeEditor.
void Plugin::setEditorSize(double width, double height) {
  editorWidth = width;
  editorHeight = height;
  if (window) window->setViewSize(width, height);
}

void Plugin::restoreEditorSize() {
  if (!window) return;
  // guiDestroy leaves these two fields alone, so an editor opened again keeps its last size and
  // does not read the file for it.
  if (!(editorWidth > 0 && editorHeight > 0)) {
    // A size the host set before the window existed wins over the settings file.
    const formant::settings::Settings settings =
        formant::settings::read(window->settingsFolder(), formant::settings::kFileName);
    savedEditorSize = settings.editorSize;
    // Zero or less means that no size was saved. A saved 1.25 gives 1.25 times kDesignScale.
    const float scale = savedEditorSize > 0 ? float(savedEditorSize) * kDesignScale : kDesignScale;
    const editor::Editor::Size size = editor::Editor::viewSizeAt(scale);
    editorWidth = size.width;
    editorHeight = size.height;
  }
  window->setViewSize(editorWidth, editorHeight);
}

void Plugin::rememberEditorSize() {
  // Written as a negated "greater than" so that a NaN size is turned away as well.
  if (!window || !(editorWidth > 0 && editorHeight > 0)) return;
  const float scale =
      editor::Editor::fitView(float(editorWidth), float(editorHeight)).scale / kDesignScale;
  // With nothing saved the size counts as 1.0, so an editor left at its default size writes no
  // file.
  const double remembered = savedEditorSize > 0 ? savedEditorSize : 1.0;
  if (std::abs(scale - remembered) < 0.001) return;
  // The file is read again just before the write, so the other settings keep what they hold now.
  const std::filesystem::path folder = window->settingsFolder();
  formant::settings::Settings settings =
      formant::settings::read(folder, formant::settings::kFileName);
  // Three decimals: 1.23456 is saved as 1.235. Rounding moves the value by at most 0.0005, below
  // the 0.001 tested above, so an unchanged size is not written again.
  settings.editorSize = std::round(double(scale) * 1000) / 1000;
  // A failed write leaves savedEditorSize as it was, so the next hide or destroy tries again.
  if (formant::settings::write(folder, settings, formant::settings::kFileName))
    savedEditorSize = settings.editorSize;
}

// ---- Display choices ----------------------------------------------------------------------------

void Plugin::restoreTheme() {
  if (!window) return;
  const formant::settings::Settings settings =
      formant::settings::read(window->settingsFolder(), formant::settings::kFileName);
  // A negative index means that no theme has the saved name; the default theme is used then.
  int index = editor::Editor::themeNamed(settings.theme);
  if (index < 0) index = editor::Editor::defaultTheme();
  // The theme is set through static calls, so it is not tied to this one editor.
  if (index != editor::Editor::currentTheme()) editor::Editor::useTheme(index);
}

void Plugin::restoreHints() {
  if (!window) return;
  editor::Editor::showHints(
      formant::settings::read(window->settingsFolder(), formant::settings::kFileName).hints);
}

void Plugin::restoreRobot() {
  if (!window) return;
  const formant::settings::Settings settings =
      formant::settings::read(window->settingsFolder(), formant::settings::kFileName);
  editor::Editor::showRobot(settings.display);
  editor::Editor::showLedMouth(settings.mouth);
}

namespace {

// Reads "Settings.txt" of the window's folder, changes one field and writes it back whole.
template <class Change>
void changeSetting(editor::Window* window, Change change) {
  // The settings folder is known only through the window; without one the choice is not stored.
  if (!window) return;
  const std::filesystem::path folder = window->settingsFolder();
  formant::settings::Settings settings =
      formant::settings::read(folder, formant::settings::kFileName);
  change(settings);
  formant::settings::write(folder, settings, formant::settings::kFileName);
}

}  // namespace

// This and the three functions below only store a choice; the restore functions read it back at
// the next guiCreate.
void Plugin::themeChosen(const std::string& name) {
  changeSetting(window.get(), [&](formant::settings::Settings& s) { s.theme = name; });
}
void Plugin::hintsChosen(bool on) {
  changeSetting(window.get(), [&](formant::settings::Settings& s) { s.hints = on; });
}
void Plugin::robotChosen(bool on) {
  changeSetting(window.get(), [&](formant::settings::Settings& s) { s.display = on; });
}
void Plugin::ledMouthChosen(bool on) {
  changeSetting(window.get(), [&](formant::settings::Settings& s) { s.mouth = on; });
}

// ---- The editor's platform requests -------------------------------------------------------------

void Plugin::readClipboardText(std::function<void(const std::string&)> done) {
  // Without a window the callback still runs, with empty text, so the caller gets an answer.
  if (window)
    window->readClipboardText(std::move(done));
  else if (done)
    done("");
}

void Plugin::setClipboardText(const std::string& text) {
  if (window) window->setClipboardText(text);
}

bool Plugin::takeKeyboard() { return window && window->takeKeyboard(); }

bool Plugin::openLink(const std::string& url) { return window && window->openLink(url); }

// resizeEditor relies on this test for its use of window and hostGui without further checks.
bool Plugin::editorResizable() { return window && hostGui && hostGui->request_resize; }

// Takes points and asks the host for pixels.
bool Plugin::resizeEditor(uint32_t width, uint32_t height) {
  if (!editorResizable() || width == 0 || height == 0) return false;
  const double s = window->scale();
  const double oldWidth = editorWidth, oldHeight = editorHeight;
  // The new size is in place before the request because the host may call guiGetSize or guiSetSize
  // from inside it. A refusal puts the old size back, and the view itself is touched only after a
  // yes.
  editorWidth = width;
  editorHeight = height;
  if (hostGui->request_resize(host, rounded(s, width), rounded(s, height))) {
    window->setViewSize(editorWidth, editorHeight);
    return true;
  }
  editorWidth = oldWidth;
  editorHeight = oldHeight;
  return false;
}

// ---- Tick, timer, descriptor, preview -----------------------------------------------------------

void Plugin::onTimer(clap_id id) {
  // Ignores other timer ids, and a late call that arrives after guiDestroy has released the
  // editor.
  if (editor && id == timerId) tickEditor();
}

void Plugin::onFd(int, clap_posix_fd_flags_t) {
  if (window) window->handleEvents();
}

void Plugin::tickEditor() {
  if (!editor || !window) return;
  // Ends the drag here too. If the host proposes no size between two drags, adjustedFrom would
  // otherwise measure the second one against the start of the first.
  if (dragging && !window->pointerHeld()) dragging = false;
  assistant->runTasks();
  followCamera();
  const int64_t now = formant::platform::steadyNow();
  if (now >= nextLinkPoll) {
    // Counted from this tick and not from the time that was due, so a long pause leads to one
    // poll, not to a run of them.
    nextLinkPoll = now + 250'000'000;
    if (linkFirst()) answerLink();
  }
  // Repaints only when the tick reports a change.
  if (editor->tick()) window->repaint();
  // Stored after the tick, so the editor's tick first sees the window's answer the next time
  // round.
  editor->displayLinkDrives = window->animate(editor->moving());
  window->idle();
}

void Plugin::previewSetOverlay(bool on) {
  // Kept in the plug-in as well, so a choice made with no editor open is applied by guiCreate.
  overlay = on;
  if (editor) editor->setOverlay(on);
  if (window) window->repaint();
}

bool Plugin::previewCapture(void* context, quenz_preview_picture_t done) {
  if (!done || !window) return false;
  // Both values are captured by copy, so the callback does not depend on this call's stack frame.
  return window->capture(
      [context, done](unsigned width, unsigned height, std::vector<uint8_t> rgba) {
        done(context, rgba.data(), width, height);  // the pixels go when this returns
      });
}

}  // namespace plugin
