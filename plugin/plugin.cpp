/*
 * Gives the host its way in: the entry's factories, the creation and destruction of instances, and
 * the callbacks through which CLAP drives each one. factoryCreate builds a Plugin, whose
 * constructor fills clapPlugin with the cb functions; each of these finds its instance again
 * through plugin_data and calls the method of the same purpose. The host then calls init, which
 * collects the host's extensions, and activate, which prepares the engine for a sample rate.
 * Counts of instances and entry initialisations, kept under one mutex, decide when the resources
 * shared by all editor windows go. The remaining methods pass requests on to the window, the
 * assistant or the update check.
 */
#include "plugin/plugin.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "editor/editor.h"
#include "editor/scene/gpu_view.h"
#include "editor/window.h"
#include "engine/apply_param.h"
#include "platform/steady_clock.h"

namespace plugin {

namespace {

constexpr const char* kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_FILTER,
                                     CLAP_PLUGIN_FEATURE_GLITCH, CLAP_PLUGIN_FEATURE_STEREO,
                                     nullptr};

// Instances alive and entry initialisations not yet matched by a deinit. What editor windows
// share (the kept GPU view, the fonts) is released only when both reach 0 by the last destroy,
// or by the last deinit with no instance alive.
std::mutex livePluginsMutex;
int32_t livePlugins = 0;
int32_t entryInits = 0;
int32_t sharedReleases = 0;

// Both callers hold livePluginsMutex. It can run more than once: init, create, destroy, deinit
// releases at the destroy and again at the deinit, so the two calls below must bear repetition.
void releaseShared() {
  ++sharedReleases;
  editor::GpuView::releaseShared();
  editor::Editor::releaseFont();
}

// ---- Plug-in factory --------------------------------------------------------------------------

uint32_t factoryCount(const clap_plugin_factory*) { return 1; }

const clap_plugin_descriptor* factoryDescriptor(const clap_plugin_factory*, uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}

const clap_plugin* factoryCreate(const clap_plugin_factory*, const clap_host* host,
                                 const char* id) {
  // A host with CLAP major version 0 predates the stable interface and gets no instance.
  if (!host || host->clap_version.major == 0 || !id || std::strcmp(id, kDescriptor.id) != 0)
    return nullptr;
  // Held through the construction, so no deinit can find livePlugins at 0 while an instance is
  // being built. The mutex is not recursive: nothing the constructor runs may call livePluginCount
  // or sharedReleaseCount.
  std::lock_guard lock(livePluginsMutex);
  auto* plugin = new Plugin(host);
  ++livePlugins;
  return &plugin->clapPlugin;
}

const clap_plugin_factory kFactory{factoryCount, factoryDescriptor, factoryCreate};

// ---- Callbacks of clapPlugin ------------------------------------------------------------------

bool cbInit(const clap_plugin* p) { return Plugin::from(p).init(); }

void cbDestroy(const clap_plugin* p) {
  Plugin* plugin = &Plugin::from(p);
  plugin->guiDestroy();  // an open editor closes as the host would close it
  delete plugin;
  // Counted down only after the delete, so the shared resources outlast this instance's own window
  // and editor. This release does not look at entryInits.
  std::lock_guard lock(livePluginsMutex);
  if (--livePlugins == 0) {
    UpdateState::shared().stop();
    releaseShared();
  }
}

bool cbActivate(const clap_plugin* p, double sampleRate, uint32_t, uint32_t) {
  return Plugin::from(p).activate(sampleRate);
}
void cbDeactivate(const clap_plugin* p) { Plugin::from(p).deactivate(); }
bool cbStartProcessing(const clap_plugin* p) { return Plugin::from(p).startProcessing(); }
void cbStopProcessing(const clap_plugin* p) { Plugin::from(p).stopProcessing(); }
void cbReset(const clap_plugin* p) { Plugin::from(p).reset(); }
clap_process_status cbProcess(const clap_plugin* p, const clap_process* process) {
  return process ? Plugin::from(p).process(*process) : CLAP_PROCESS_ERROR;
}
const void* cbGetExtension(const clap_plugin* p, const char* id) {
  // The null test belongs here because getExtension hands the id straight to strcmp.
  return id ? Plugin::from(p).getExtension(id) : nullptr;
}
void cbOnMainThread(const clap_plugin* p) { Plugin::from(p).onMainThread(); }

}  // namespace

// Hosts find the plug-in again in saved projects by the id, and factoryCreate accepts no other, so
// changing it cuts those projects off.
const clap_plugin_descriptor kDescriptor{
    CLAP_VERSION_INIT,
    "com.reravezadav.quenz",
    "quenz",
    "orvane audio",
    kMakerSite,
    "",
    "",
    kThisVersion,
    "A lowpass, a formant filter and a beat repeat",
    kFeatures,
};

int32_t livePluginCount() {
  std::lock_guard lock(livePluginsMutex);
  return livePlugins;
}

int32_t sharedReleaseCount() {
  std::lock_guard lock(livePluginsMutex);
  return sharedReleases;
}

// ---- Entry ------------------------------------------------------------------------------------

namespace entry {

bool init(const char*) {
  std::lock_guard lock(livePluginsMutex);
  // A host may initialise the entry more than once; each call counts and needs a deinit of its
  // own.
  ++entryInits;
  return true;
}

void deinit() {
  std::lock_guard lock(livePluginsMutex);
  // A deinit too many stays at 0. A negative count would make the tests for 0 below fail.
  if (entryInits > 0) --entryInits;
  // After two inits, the first deinit leaves 1 and nothing below happens. The waits that follow
  // run with livePluginsMutex held, so no thread they wait for may need it.
  if (entryInits == 0 && livePlugins == 0) releaseShared();
  // Camera readers that were stopped may still be closing their device or loading the face
  // model: the module's code must outlive them.
  if (entryInits == 0) formant::camera::joinReaders();
  // So may the editor's renderer thread, ended with the last instance but still in the driver.
  if (entryInits == 0) editor::GpuView::joinShared();
  // A key read blocked in the keyring returns into this code when it ends, whenever that is.
  if (entryInits == 0 && !AskState::keyReadsEnd(std::chrono::seconds(1)))
    AskState::keepModuleLoaded();
}

const void* getFactory(const char* id) {
  if (!id) return nullptr;
  if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &kFactory;
  // Hosts may ask by the older compatibility id; both names lead to the same table.
  if (std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
      std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
    return &kPresetDiscovery;
  return nullptr;
}

}  // namespace entry

// ---- Plugin -----------------------------------------------------------------------------------

Plugin::Plugin(const clap_host* h) : host(h), arrivalClock(formant::platform::steadyNow) {
  assistant = std::make_unique<AskState>(*this);
  update = &UpdateState::shared();
  clapPlugin.desc = &kDescriptor;
  // Plugin::from depends on this pointer; without it no callback could find its instance.
  clapPlugin.plugin_data = this;
  clapPlugin.init = cbInit;
  clapPlugin.destroy = cbDestroy;
  clapPlugin.activate = cbActivate;
  clapPlugin.deactivate = cbDeactivate;
  clapPlugin.start_processing = cbStartProcessing;
  clapPlugin.stop_processing = cbStopProcessing;
  clapPlugin.reset = cbReset;
  clapPlugin.process = cbProcess;
  clapPlugin.get_extension = cbGetExtension;
  clapPlugin.on_main_thread = cbOnMainThread;
  engine.setTrace(&trace);
  applyAllValues();
}

Plugin::~Plugin() {
  // The assistant goes first: it was given this instance as its owner, and owner calls such as
  // askFolders still reach for the window. The instance then leaves the window link's list before
  // its window is gone.
  assistant.reset();
  linkClosed();
  follower.camera.reset();
  window.reset();
  editor.reset();
}

// Reads the atomic values directly, not the ring, so it can serve the constructor, activate and
// the catch-up after an overflow alike.
void Plugin::applyAllValues() {
  for (size_t i = 0; i < formant::params::kParamCount; ++i)
    formant::params::applyParam(engine, formant::params::kParams[i].id, values[i].load());
}

// The extensions are fetched here and not in the constructor, because CLAP lets a plug-in query
// its host only from init on. One the host lacks stays null, and its users test for that.
bool Plugin::init() {
  auto get = [this](const char* id) { return host->get_extension(host, id); };
  hostParams = static_cast<const clap_host_params*>(get(CLAP_EXT_PARAMS));
  hostState = static_cast<const clap_host_state*>(get(CLAP_EXT_STATE));
  hostTimerSupport = static_cast<const clap_host_timer_support*>(get(CLAP_EXT_TIMER_SUPPORT));
  hostPosixFdSupport =
      static_cast<const clap_host_posix_fd_support*>(get(CLAP_EXT_POSIX_FD_SUPPORT));
  hostLatency = static_cast<const clap_host_latency*>(get(CLAP_EXT_LATENCY));
  hostPresetLoad = static_cast<const clap_host_preset_load*>(get(CLAP_EXT_PRESET_LOAD));
  hostGui = static_cast<const clap_host_gui*>(get(CLAP_EXT_GUI));
  hostContextMenu = static_cast<const clap_host_context_menu*>(get(CLAP_EXT_CONTEXT_MENU));
  if (!hostContextMenu)
    hostContextMenu = static_cast<const clap_host_context_menu*>(get(CLAP_EXT_CONTEXT_MENU_COMPAT));
  if (!hostPresetLoad)
    hostPresetLoad = static_cast<const clap_host_preset_load*>(get(CLAP_EXT_PRESET_LOAD_COMPAT));
  return true;
}

bool Plugin::activate(double sampleRate) {
  // Written as a negated comparison so that NaN is refused along with zero and negative rates;
  // isfinite then refuses infinity.
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return false;  // nothing to prepare for
  // Changes may still be waiting in the ring for a flush, so the engine takes the current values
  // before it is prepared.
  applyAllValues();
  engine.prepare(sampleRate);
  const uint32_t newLatency = engine.latency();
  if (newLatency != latency) {
    // Stored before the host is told, since the host may ask for the new figure from within
    // `changed`. CLAP allows the latency to change only during activation.
    latency = newLatency;
    if (hostLatency) hostLatency->changed(host);
  }
  resetFeeds(sampleRate);
  // Set last, once engine and feeds are ready. From here on deliver leaves the draining to the
  // audio thread, which keeps the ring to one consumer.
  active.store(true, std::memory_order_release);
  return true;
}

void Plugin::deactivate() { active.store(false, std::memory_order_release); }

// CLAP calls these on the audio thread: nothing here may allocate or lock.
bool Plugin::startProcessing() { return true; }
void Plugin::stopProcessing() {}
void Plugin::reset() { engine.reset(); }

void Plugin::onMainThread() {
  // The exchange folds several triplet switches into one rescan, and a callback that comes without
  // a switch does nothing.
  if (textsPending.exchange(false, std::memory_order_acq_rel) && hostParams)
    hostParams->rescan(host, CLAP_PARAM_RESCAN_TEXT);
}

// The tables are shared by all instances; null tells the host that the extension is not supported.
const void* Plugin::getExtension(const char* id) const {
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParamsExt;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
  if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 ||
      std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0)
    return &kPresetLoad;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kGui;
  if (std::strcmp(id, CLAP_EXT_CONTEXT_MENU) == 0 ||
      std::strcmp(id, CLAP_EXT_CONTEXT_MENU_COMPAT) == 0)
    return &kContextMenu;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimer;
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &kFd;
  if (std::strcmp(id, QUENZ_EXT_PREVIEW) == 0) return &kPreview;
  return nullptr;
}

std::filesystem::path Plugin::presetsFolder() {
  return window ? window->presetsFolder() : std::filesystem::path();
}

void Plugin::choosePresetFile(bool save, const std::string& name,
                              std::function<void(const std::string&)> chosen) {
  // Without a window `chosen` is dropped uncalled, so a caller must not wait for it.
  if (window) window->choosePresetFile(save, name, std::move(chosen));
}

bool Plugin::trashPreset(const std::filesystem::path& path) {
  return window && window->trash(path);
}

void Plugin::used() { linkUsed(); }

Plugin::Asked Plugin::asked(bool checkKey) { return assistant->asked(checkKey); }
bool Plugin::keepAskKey(const std::string& key) { return assistant->keepKey(key); }
void Plugin::ask(const std::string& line) { assistant->ask(line); }
void Plugin::stopAsking() { assistant->stop(); }

std::optional<formant::mcp::Folders> Plugin::askFolders() {
  // No window gives no value at all, which differs from a window whose folder paths are empty.
  if (!window) return std::nullopt;
  return formant::mcp::Folders{window->settingsFolder(), window->presetsFolder()};
}

std::string Plugin::updateVersion() { return update->newerVersion(); }

void Plugin::lookForUpdate() {
  // A window without a settings folder counts as none: there is no file that could turn it off.
  std::optional<std::filesystem::path> folder;
  if (window && !window->settingsFolder().empty()) folder = window->settingsFolder();
  // The qualifier is needed: inside the class the plain name finds this member, which hides the
  // free function.
  plugin::lookForUpdate(*update, folder);
}

}  // namespace plugin
