#include "tools/shot/shot.h"

#include <X11/keysym.h>
#include <png.h>
#include <poll.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <system_error>

#include "assistant/ask.h"
#include "editor/editor.h"
#include "editor/scene/gpu_view.h"
#include "editor/window.h"
#include "platform/linux/folders.h"
#include "platform/linux/post.h"
#include "platform/linux/x11_window.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "plugin/preview.h"
#include "sound/settings.h"
#include "plugin/update.h"
#include "tools/clap-host/host.h"
#include "tools/clap-host/x11/x_server.h"
#include "tools/render/render.h"

namespace shot {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = Step::Kind;

constexpr const char* kPluginId = "com.reravezadav.quenz";
constexpr auto kPictureWait = 60s;      // for a capture once asked: the first one may wait for
                                        // the device thread on a machine loaded many times over
constexpr uint32_t kBlock = 256;        // frames a process call plays
constexpr double kLongestLoop = 30;     // seconds of a played file kept and looped
constexpr uint32_t kScreenMargin = 16;  // pixels beyond the largest window: room to leave it

std::atomic<int> requests{0};

// The update check's fetch and the assistant's post: nothing leaves this machine.
void refuseTheNetwork() {
  static const bool done = [] {
    plugin::UpdateState::setPlatformDefaults(
        [](const std::string&, uint64_t) {
          ++requests;
          return std::optional<std::string>();
        },
        editor::settingsFolder);
    plugin::AskState::Platform ask;
    ask.enabled = editor::kCanAsk;
    ask.post = [](const formant::ask::Request&, const std::atomic<bool>&) {
      ++requests;
      return formant::ask::Response{};
    };
    ask.hasSecret = [](const char*) { return false; };
    ask.readSecret = [](const char*) { return std::optional<std::string>(); };
    ask.writeSecret = [](const char*, const std::string&) { return false; };
    ask.removeSecret = [](const char*) { return true; };
    plugin::AskState::setPlatformDefaults(ask);
    return true;
  }();
  (void)done;
}

uint32_t pixels(double points, double scale) {
  return uint32_t(std::max(1.0, std::round(points * scale)));
}

// The code points of UTF-8 text; false for anything else.
bool codePoints(const std::string& text, std::vector<uint32_t>& out) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + size_t(length) > text.size()) return false;
    uint32_t cp = length == 1 ? b : b & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
      if ((byte(i + size_t(k)) & 0xc0) != 0x80) return false;
      cp = cp << 6 | (byte(i + size_t(k)) & 0x3f);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    out.push_back(cp);
    i += size_t(length);
  }
  return true;
}

// The X keysym of a code point: Latin-1 keysyms are the code points, the rest of Unicode sits at
// 0x1000000 above.
unsigned long keysymOf(uint32_t cp) {
  if (cp == '\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return 0x1000000 | cp;
}

unsigned long keysymOf(tarn::ui::Key key) {
  using tarn::ui::Key;
  switch (key) {
    case Key::Tab:
      return XK_Tab;
    case Key::Enter:
      return XK_Return;
    case Key::Space:
      return XK_space;
    case Key::Escape:
      return XK_Escape;
    case Key::Left:
      return XK_Left;
    case Key::Right:
      return XK_Right;
    case Key::Up:
      return XK_Up;
    case Key::Down:
      return XK_Down;
    case Key::Home:
      return XK_Home;
    case Key::End:
      return XK_End;
    case Key::Backspace:
      return XK_BackSpace;
    case Key::Delete:
      return XK_Delete;
    case Key::PageUp:
      return XK_Prior;
    case Key::PageDown:
      return XK_Next;
    case Key::A:
      return XK_a;
    default:
      if (key >= Key::B && key <= Key::Z) return XK_b + unsigned(int(key) - int(Key::B));
      return 0;
  }
}

constexpr unsigned long kModifierKeys[3] = {XK_Shift_L, XK_Control_L, XK_Alt_L};

}  // namespace

std::array<int, 4> Picture::at(uint32_t x, uint32_t y) const {
  const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// ---- Folders and variables ----------------------------------------------------------------------

// A temporary folder holding the settings and, unless the caller names a presets folder, an empty
// one, named by the variables while the shooter lives; the variables are put back and the folder
// removed at the end.
struct Shooter::Environment {
  std::filesystem::path folder;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;

  static std::unique_ptr<Environment> make(std::string& error) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenz-shot-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = "cannot make a temporary folder";
      return nullptr;
    }
    auto e = std::make_unique<Environment>();
    e->folder = pattern;
    std::error_code ignored;
    std::filesystem::create_directories(e->folder / "Presets", ignored);
    e->set("QUENZ_SETTINGS_DIR", (e->folder / "Settings").string());
    // The caller's presets folder when it names one (a picture of a preset menu), else none.
    if (std::getenv("QUENZ_PRESETS_DIR") == nullptr)
      e->set("QUENZ_PRESETS_DIR", (e->folder / "Presets").string());
    return e;
  }
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// ---- Audio --------------------------------------------------------------------------------------

// A loop played in real time through the host's audio thread with the transport playing: a file
// (its first 30 s) or a sine.
struct Shooter::Player {
  std::vector<float> left, right;  // the file's loop; empty for a sine
  double rate = 48000;             // Hz
  double hz = 0, gain = 0;         // the sine
  double phase = 0;                // radians
  size_t position = 0;             // in the loop
  formant::render::Settings transport;
  uint64_t played = 0;  // frames since the start
  Clock::time_point start;
  bool started = false;
  testhost::Block block{kBlock};

  static std::unique_ptr<Player> make(const std::string& spec, double bpm, std::string& error) {
    auto p = std::make_unique<Player>();
    p->transport.tempo = bpm;
    if (spec.rfind("sine:", 0) == 0) {
      const size_t colon = spec.find(':', 5);
      char* end = nullptr;
      const std::string hzText = spec.substr(5, colon == std::string::npos ? colon : colon - 5);
      p->hz = std::strtod(hzText.c_str(), &end);
      const bool hzOk = !hzText.empty() && *end == '\0';
      double db = 0;
      bool dbOk = colon != std::string::npos;
      if (dbOk) {
        const std::string dbText = spec.substr(colon + 1);
        db = std::strtod(dbText.c_str(), &end);
        dbOk = !dbText.empty() && *end == '\0';
      }
      if (!hzOk || !dbOk || !(p->hz > 0 && p->hz < p->rate / 2) || !(db <= 24 && db >= -200)) {
        error = "\"" + spec + "\": a sine is sine:HZ:DBFS, HZ below 24000, DBFS at most 24";
        return nullptr;
      }
      p->gain = std::pow(10.0, db / 20);
      return p;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(spec.c_str(), SFM_READ, &info);
    if (file == nullptr) {
      error = "cannot read " + spec + ": " + sf_strerror(nullptr);
      return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 8000 || info.samplerate > 768000) {
      sf_close(file);
      error = spec + ": unsupported channels or sample rate";
      return nullptr;
    }
    p->rate = info.samplerate;
    const size_t frames = size_t(std::min<double>(double(std::max<sf_count_t>(info.frames, 0)),
                                                  kLongestLoop * info.samplerate));
    std::vector<float> interleaved(frames * size_t(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), sf_count_t(frames));
    sf_close(file);
    if (got <= 0) {
      error = spec + ": no audio";
      return nullptr;
    }
    const size_t channels = size_t(info.channels);
    for (size_t i = 0; i < size_t(got); ++i) {
      p->left.push_back(interleaved[i * channels]);
      p->right.push_back(interleaved[i * channels + (channels > 1 ? 1 : 0)]);
    }
    return p;
  }

  // Plays the blocks due by now; false when the plug-in refused one.
  bool feed(testhost::Host& host) {
    const Clock::time_point now = Clock::now();
    if (!started) {
      start = now;
      started = true;
    }
    uint64_t due = uint64_t(std::chrono::duration<double>(now - start).count() * rate);
    if (due > played + uint64_t(rate / 2)) {
      // Fell behind by more than half a second (a long stall): skip ahead instead of rushing.
      played = due - kBlock;
    }
    while (played + kBlock <= due) {
      for (uint32_t i = 0; i < kBlock; ++i) {
        if (left.empty()) {
          const float v = float(gain * std::sin(phase));
          phase = std::fmod(phase + 2 * M_PI * hz / rate, 2 * M_PI);
          block.in[0][i] = block.in[1][i] = v;
        } else {
          block.in[0][i] = left[position];
          block.in[1][i] = right[position];
          position = (position + 1) % left.size();
        }
      }
      block.transport =
          formant::render::transportAt(double(played) / rate * transport.tempo / 60, transport);
      if (host.process(block) == CLAP_PROCESS_ERROR) return false;
      played += kBlock;
    }
    return true;
  }
};

// ---- The shooter --------------------------------------------------------------------------------

std::unique_ptr<Shooter> Shooter::start(std::pair<uint32_t, uint32_t> screen, std::string& error) {
  std::unique_ptr<Shooter> s(new Shooter);
  s->environment_ = Environment::make(error);
  if (!s->environment_) return nullptr;
  s->settings_ = s->environment_->folder / "Settings";
  s->x_ = std::make_unique<testhost::XServer>(screen.first, screen.second);
  if (!s->x_->running()) {
    error = "Xvfb did not start (is it installed? tools/setup installs it)";
    return nullptr;
  }
  s->x_->useAsDisplay();
  refuseTheNetwork();
  editor::setWindowMaker(editor::createX11Window);
  std::string why;
  std::optional<testhost::Module> module =
      testhost::Module::linked(&plugin::entry::kEntry, "quenz-shot", why);
  if (!module) {
    error = "the plug-in did not load: " + why;
    return nullptr;
  }
  s->module_ = std::make_unique<testhost::Module>(std::move(*module));
  // An instance without an editor for the shooter's whole life: what editors share (the kept GPU
  // view with its device and compiled pipelines) goes only with the last instance.
  s->keeper_ = std::make_unique<testhost::Host>();
  s->host_ = std::make_unique<testhost::Host>();
  if (!s->keeper_->create(*s->module_, kPluginId)) {
    error = "the plug-in made no instance";
    return nullptr;
  }
  return s;
}

Shooter::~Shooter() {
  close();
  host_.reset();
  keeper_.reset();
  module_.reset();  // the last instance has gone: the shared GPU objects go here
  x_.reset();
}

int Shooter::networkRequests() { return requests.load(); }

plugin::Plugin& Shooter::plugin() { return plugin::Plugin::from(host_->plugin()); }

editor::Editor* Shooter::editor() { return host_->plugin() ? plugin().editorObject() : nullptr; }

editor::GpuView* Shooter::view() {
  return host_->plugin() && plugin().windowObject() ? plugin().windowObject()->gpuView() : nullptr;
}

bool Shooter::isOpen() const { return host_ && host_->plugin() && parent_ != 0; }

unsigned long Shooter::child() const {
  if (parent_ == 0) return 0;
  const std::vector<unsigned long> children = x_->children(parent_);
  return children.size() == 1 ? children[0] : 0;
}

template <class Done>
bool Shooter::pumpUntil(Done done, std::chrono::milliseconds limit) {
  return host_->pumpUntil(
      [&] {
        if (player_ && !player_->feed(*host_)) {
          std::fprintf(stderr, "quenz-shot: the plug-in refused an audio block; playing stops\n");
          player_.reset();
        }
        return done();
      },
      limit);
}

bool Shooter::open(const Options& options, std::string& error) {
  close();
  options_ = options;
  // A fresh instance, as a new project would make, with the sound as the host's saved state.
  if (!host_->create(*module_, kPluginId)) {
    error = "the plug-in made no instance";
    return false;
  }
  std::optional<formant::render::Sound> sound = formant::render::presetSound(options.preset);
  if (!sound) {
    error = "no preset \"" + options.preset + "\"";
    return false;
  }
  if (std::string why; !formant::render::applyOverrides(*sound, options.overrides, &why)) {
    error = why;
    return false;
  }
  for (const auto& [id, value] : options.values)
    (*sound)[static_cast<size_t>(formant::params::kParamIndices[id])] = value;
  if (!formant::render::loadSound(*host_, *sound, &error)) return false;

  formant::settings::Settings settings;
  settings.updateCheck = false;
  settings.theme = options.theme;
  settings.editorSize = options.editorSize > 0 ? options.editorSize : 0;
  settings.display = options.robot;
  settings.mouth = options.ledMouth;
  if (!formant::settings::write(settings_, settings, formant::settings::kFileName)) {
    error = "cannot write " + (settings_ / formant::settings::kFileName).string();
    return false;
  }
  if (!options.theme.empty() && editor::Editor::themeNamed(options.theme) < 0)
    std::fprintf(stderr, "quenz-shot: no theme \"%s\"; the plug-in draws its default, %s\n",
                 options.theme.c_str(), editor::Editor::themeName(editor::Editor::defaultTheme()));

  if (!options.play.empty()) {
    player_ = Player::make(options.play, options.bpm, error);
    if (!player_) return false;
    if (!host_->activate(player_->rate, 1, kBlock) || !host_->startProcessing()) {
      error = "the plug-in did not start processing";
      return false;
    }
  }

  const clap_plugin* p = host_->plugin();
  const auto* gui = host_->extension<clap_plugin_gui>(CLAP_EXT_GUI);
  const auto* preview = host_->extension<quenz_plugin_preview_t>(QUENZ_EXT_PREVIEW);
  if (!gui || !preview) {
    error = "the plug-in has no editor";
    return false;
  }
  preview->set_overlay(p, options.overlay);
  if (options.width > 0 && options.height > 0) gui->set_size(p, options.width, options.height);
  if (!gui->create(p, CLAP_WINDOW_API_X11, false)) {
    error = "the plug-in made no editor window";
    return false;
  }
  if (options.scale != 1 && !gui->set_scale(p, options.scale)) {
    error = "the editor refused the scale";
    return false;
  }
  uint32_t w = 0, h = 0;
  gui->get_size(p, &w, &h);
  parent_ = x_->window(w, h);
  clap_window window{CLAP_WINDOW_API_X11, {}};
  window.x11 = parent_;
  if (parent_ == 0 || !gui->set_parent(p, &window) || !gui->show(p)) {
    error = "the editor did not join the host's window";
    return false;
  }
  if (!waitFinished(error)) return false;
  holdState();
  return ticks(options.frames, error);
}

void Shooter::holdState() {
  editor::Editor* e = editor();
  if (!e) return;
  if (options_.cardTurn >= 0) {
    e->cardTurn = std::clamp(options_.cardTurn, 0.0f, 1.0f);
    e->cardBack = e->cardTurn >= 0.5f;
    // The next frame counts as a first one, of no length: the card's turn does not move on
    // however long a loaded machine takes to reach it.
    e->lastFrameTime = editor::Editor::kUnset;
  }
  if (options_.withholdModels) {
    e->mouthModelReady = e->knobModelReady = e->nameModelReady = false;
    e->modelsComing = e->modelsWaiting = false;
  }
  e->repaint = true;
}

bool Shooter::waitFinished(std::string& error) {
  const auto limit = std::chrono::milliseconds(int64_t(options_.waitSeconds * 1000));
  const bool done = pumpUntil(
      [&] {
        editor::GpuView* v = view();
        return !v || v->failed() || (v->settled() && v->drewFrame);
      },
      limit);
  editor::GpuView* v = view();
  if (!v) {
    error = "the editor has no GPU view";
    return false;
  }
  if (v->failed()) {
    error = "the editor's renderer failed";
    return false;
  }
  if (!done) {
    error =
        "the editor was not drawn finished within " + std::to_string(limit.count() / 1000) + " s";
    return false;
  }
  return true;
}

bool Shooter::ticks(int count, std::string& error) {
  if (count <= 0) return true;
  // Stopped means no tick for a long while: a loaded machine may take a second or more for each
  // one, so no bound on the whole count.
  const int until = host_->timerCallbacks() + count;
  while (host_->timerCallbacks() < until) {
    const int seen = host_->timerCallbacks();
    if (!pumpUntil([&] { return host_->timerCallbacks() > seen; }, std::chrono::seconds(30))) {
      error = "the editor's timer stopped";
      return false;
    }
  }
  return true;
}

void Shooter::close() {
  if (!host_ || !host_->plugin()) return;
  if (const auto* gui = host_->extension<clap_plugin_gui>(CLAP_EXT_GUI))
    gui->destroy(host_->plugin());
  host_->destroy();
  player_.reset();
  if (parent_ != 0) x_->destroyWindow(parent_);
  parent_ = 0;
}

std::pair<double, double> Shooter::viewSize() const {
  return plugin::Plugin::from(host_->plugin()).editorSize();
}

double Shooter::scale() const {
  const plugin::Plugin& p = plugin::Plugin::from(host_->plugin());
  return p.windowObject() ? p.windowObject()->scale() : 1.0;
}

std::pair<int, int> Shooter::pixelOf(float x, float y) const {
  const auto [width, height] = viewSize();
  const double s = scale();
  const editor::Editor::Fit fit = editor::Editor::fitView(float(width), float(height));
  return {int(std::floor((fit.x + x * fit.scale) * s)),
          int(std::floor((fit.y + y * fit.scale) * s))};
}

bool Shooter::fitParent() {
  uint32_t w = 0, h = 0;
  host_->extension<clap_plugin_gui>(CLAP_EXT_GUI)->get_size(host_->plugin(), &w, &h);
  x_->resizeWindow(parent_, w, h);
  return true;
}

bool Shooter::setSize(uint32_t width, uint32_t height, std::string& error) {
  const double s = scale();
  if (!host_->extension<clap_plugin_gui>(CLAP_EXT_GUI)
           ->set_size(host_->plugin(), pixels(width, s), pixels(height, s))) {
    error = "the editor refused the size";
    return false;
  }
  return fitParent();
}

bool Shooter::setScale(double value, std::string& error) {
  if (!host_->extension<clap_plugin_gui>(CLAP_EXT_GUI)->set_scale(host_->plugin(), value)) {
    error = "the editor refused the scale";
    return false;
  }
  return fitParent();
}

void Shooter::useTheme(const std::string& name) {
  int index = editor::Editor::themeNamed(name);
  if (index < 0) {
    index = editor::Editor::defaultTheme();
    std::fprintf(stderr, "quenz-shot: no theme \"%s\"; drawing %s\n", name.c_str(),
                 editor::Editor::themeName(index));
  }
  editor::Editor::useTheme(index);
}

std::optional<Picture> Shooter::capture(std::string& error) {
  if (!isOpen()) {
    error = "no editor is open";
    return std::nullopt;
  }
  holdState();  // what the steps or the scene may have moved since
  std::optional<Picture>& got = captured_;
  got.reset();
  const auto* preview = host_->extension<quenz_plugin_preview_t>(QUENZ_EXT_PREVIEW);
  const bool asked = preview->capture(
      host_->plugin(), &got, [](void* context, const uint8_t* rgba, uint32_t w, uint32_t h) {
        *static_cast<std::optional<Picture>*>(context) =
            Picture{w, h, std::vector<uint8_t>(rgba, rgba + size_t(w) * h * 4)};
      });
  if (!asked) {
    error = "the editor refused the capture";
    return std::nullopt;
  }
  // The capture comes with the next frame drawn, which may be a few ticks away while the GPU
  // finishes the one before: the held state is held through each of those ticks, so the card's
  // turn does not move on in the meantime.
  const bool came = pumpUntil(
      [&] {
        if (got) return true;
        holdState();
        return false;
      },
      kPictureWait);
  if (!came) {
    error = "no picture came";
    return std::nullopt;
  }
  std::optional<Picture> picture = std::move(got);
  got.reset();
  return picture;
}

bool Shooter::run(const Step& step, std::string& error) {
  if (!isOpen()) {
    error = "no editor is open";
    return false;
  }
  switch (step.kind) {
    case Kind::Wait:
      pumpUntil([] { return false; }, std::chrono::milliseconds(int64_t(step.amount)));
      return true;
    case Kind::Frames:
      return ticks(step.count, error);
    case Kind::Size:
      return setSize(step.width, step.height, error) && ticks(1, error);
    case Kind::Scale:
      return setScale(step.amount, error) && ticks(1, error);
    case Kind::Theme:
      useTheme(step.text);
      return ticks(1, error);
    case Kind::Shot: {
      // A tick first: the editor shows what the steps before changed from its next tick on.
      if (!ticks(1, error)) return false;
      std::optional<Picture> picture = capture(error);
      return picture && writePng(step.text, *picture, error);
    }
    default:
      return options_.x11 ? inputX11(step, error) : input(step, error);
  }
}

// The steps as the native view calls the editor's entry points.
bool Shooter::input(const Step& step, std::string& error) {
  editor::Editor* e = editor();
  if (!e) {
    error = "no editor is open";
    return false;
  }
  const float x = step.at[0], y = step.at[1];
  switch (step.kind) {
    case Kind::Move:
      e->pointer(1, x, y, 0);
      break;
    case Kind::Press:
      e->pointer(0, x, y, 0);
      break;
    case Kind::Release:
      e->pointer(2, x, y, 0);
      break;
    case Kind::Drag:
      e->pointer(0, x, y, 0);
      for (int i = 1; i <= step.count; ++i) {
        const float t = float(i) / float(step.count);
        e->pointer(1, x + (step.at[2] - x) * t, y + (step.at[3] - y) * t, 0);
        pumpUntil([] { return false; }, 2ms);
      }
      e->pointer(2, step.at[2], step.at[3], 0);
      break;
    case Kind::Double:
      // The first click, then a press with a click count of 2.
      e->pointer(0, x, y, 0);
      e->pointer(2, x, y, 0);
      if (!e->doubleClick(x, y)) e->pointer(0, x, y, 0);
      e->pointer(2, x, y, 0);
      break;
    case Kind::Context: {
      const auto [px, py] = pixelOf(x, y);
      e->contextClick(x, y, px, py);
      break;
    }
    case Kind::Wheel:
      e->wheel(x, y, step.amount, 0);
      break;
    case Kind::Key:
      e->key(step.key, true, step.modifiers);
      e->key(step.key, false, step.modifiers);
      break;
    case Kind::Type:
      e->text(step.text);
      break;
    case Kind::Leave:
      e->leave();
      break;
    default:
      break;
  }
  plugin().windowObject()->repaint();
  return true;
}

// The steps as XTest input into the real window, at the window pixels the points map to.
bool Shooter::inputX11(const Step& step, std::string& error) {
  testhost::XServer& x = *x_;
  const unsigned long window = child();
  if (window == 0) {
    error = "the editor has no window";
    return false;
  }
  // The server has the input once the XTest call returns (it syncs). The editor's connection
  // gets it on its descriptor, or, when a round trip of the window's or of the Vulkan driver's
  // read it first, in Xlib's queue, which the window empties at its next tick. So: serve the
  // descriptors until none has anything left to read, then two of the editor's ticks, however
  // long a loaded machine takes, rather than a fixed time.
  auto settle = [&] {
    int turns = 0;
    pumpUntil(
        [&] {
          if (turns++ == 0) return false;
          for (const auto& d : host_->descriptors()) {
            pollfd p{d.fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) return false;
          }
          return true;
        },
        10s);
    std::string ignored;
    ticks(2, ignored);
  };
  auto moveTo = [&](float dx, float dy) {
    const auto [px, py] = pixelOf(dx, dy);
    const auto root = x.onRoot(window, px, py);
    const bool ok = root && x.movePointer(root->first, root->second);
    settle();
    return ok;
  };
  auto click = [&](unsigned button) {
    const bool ok = x.button(button, true) && x.button(button, false);
    settle();
    return ok;
  };
  bool ok = true;
  switch (step.kind) {
    case Kind::Move:
      ok = moveTo(step.at[0], step.at[1]);
      break;
    case Kind::Press:
    case Kind::Release:
      ok = moveTo(step.at[0], step.at[1]) && x.button(1, step.kind == Kind::Press);
      settle();
      break;
    case Kind::Drag:
      ok = moveTo(step.at[0], step.at[1]) && x.button(1, true);
      for (int i = 1; ok && i <= step.count; ++i) {
        const float t = float(i) / float(step.count);
        ok = moveTo(step.at[0] + (step.at[2] - step.at[0]) * t,
                    step.at[1] + (step.at[3] - step.at[1]) * t);
      }
      ok = x.button(1, false) && ok;
      settle();
      break;
    case Kind::Double:
      ok = moveTo(step.at[0], step.at[1]) && click(1) && click(1);
      break;
    case Kind::Context:
      ok = moveTo(step.at[0], step.at[1]) && click(3);
      break;
    case Kind::Wheel: {
      ok = moveTo(step.at[0], step.at[1]);
      const int notches = int(std::lround(std::abs(step.amount) / 10));
      for (int i = 0; ok && i < notches; ++i) ok = click(step.amount > 0 ? 4 : 5);
      break;
    }
    case Kind::Key: {
      for (int m = 0; m < 3; ++m)
        if (step.modifiers & (1u << m)) ok = x.key(kModifierKeys[m], true) && ok;
      const unsigned long keysym = keysymOf(step.key);
      ok = keysym != 0 && x.key(keysym, true) && x.key(keysym, false) && ok;
      for (int m = 2; m >= 0; --m)
        if (step.modifiers & (1u << m)) ok = x.key(kModifierKeys[m], false) && ok;
      settle();
      break;
    }
    case Kind::Type: {
      std::vector<uint32_t> cps;
      if (!codePoints(step.text, cps)) {
        error = "the text is not UTF-8";
        return false;
      }
      for (uint32_t cp : cps) {
        ok = x.typeKeysym(keysymOf(cp)) && ok;
        settle();
      }
      break;
    }
    case Kind::Leave: {
      // Beside the window, on the root: the screen keeps a margin beyond the largest window.
      const auto geometry = x.geometry(window);
      const auto root = x.onRoot(window, 0, 0);
      ok = geometry && root &&
           x.movePointer(root->first + int(geometry->width) + int(kScreenMargin) / 2, root->second);
      settle();
      break;
    }
    default:
      break;
  }
  if (!ok) error = "the X server refused the input";
  return ok;
}

// ---- Checks before starting ---------------------------------------------------------------------

bool checkSound(const Options& options, std::string& error) {
  std::optional<formant::render::Sound> sound = formant::render::presetSound(options.preset);
  if (!sound) {
    error = "no preset \"" + options.preset + "\"; known:";
    for (const std::string& name : formant::render::presetNames()) error += " \"" + name + "\"";
    return false;
  }
  return formant::render::applyOverrides(*sound, options.overrides, &error);
}

std::pair<uint32_t, uint32_t> screenFor(const Options& options, const std::vector<Step>& steps) {
  // Every size the editor may take: the first one at every scale, every scripted size at every
  // scale, plus a margin.
  std::vector<std::pair<double, double>> sizes = {
      {editor::kDefaultViewWidth, editor::kDefaultViewHeight}};
  if (options.width > 0 && options.height > 0) sizes.push_back({options.width, options.height});
  if (options.editorSize > 0) {
    const editor::Editor::Size s =
        editor::Editor::viewSizeAt(float(options.editorSize) * editor::Editor::kDefaultScale);
    sizes.push_back({s.width, s.height});
  }
  std::vector<double> scales = {std::max(1.0, options.scale)};
  for (const Step& step : steps) {
    if (step.kind == Kind::Size) sizes.push_back({step.width, step.height});
    if (step.kind == Kind::Scale) scales.push_back(step.amount);
  }
  uint32_t width = 2048, height = 2048;
  for (const auto& [w, h] : sizes) {
    for (double s : scales) {
      width = std::max(width, pixels(w, s) + kScreenMargin);
      height = std::max(height, pixels(h, s) + kScreenMargin);
    }
  }
  return {width, height};
}

// ---- PNG ----------------------------------------------------------------------------------------

bool writePng(const std::filesystem::path& path, const Picture& picture, std::string& error) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() != size_t(picture.width) * picture.height * 4) {
    error = "no picture to write";
    return false;
  }
  std::filesystem::path part = path;
  part += ".part";
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  std::error_code failed;
  if (!png_image_write_to_file(&image, part.c_str(), 0, picture.rgba.data(), 0, nullptr) ||
      (std::filesystem::rename(part, path, failed), failed)) {
    error = "cannot write " + path.string() + (image.message[0] ? ": " : "") + image.message;
    std::filesystem::remove(part, failed);
    return false;
  }
  return true;
}

std::optional<Picture> readPng(const std::filesystem::path& path, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = "cannot read " + path.string() + ": " + image.message;
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    error = "cannot read " + path.string() + ": " + image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

}  // namespace shot
