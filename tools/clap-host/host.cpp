/*
 * Plays the host for one CLAP plug-in at a time: loads the library, creates the instance, answers
 * its host callbacks, and runs its timers, descriptors and audio calls. Real-time calls go through
 * a single job slot to a thread the Host owns, and the caller waits for them, so to a test they
 * look synchronous. The callbacks find their Host through host_data and write calls, violations
 * and logs under recordMutex_ for tests to read. The order is create, activate, startProcessing,
 * process; destroy takes the steps back itself. All hosts of the process share one temporary
 * settings folder.
 */
#include "tools/clap-host/host.h"

#include <dlfcn.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "tools/clap-host/rt_guard.h"

namespace testhost {

namespace {

// The calling thread's CPU time so far.
Host::Clock::duration threadCpu() {
  // This clock runs only while the thread itself runs, so a callback's figure leaves out the time
  // it slept or was preempted. pumpTurn takes the wall time separately.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::duration_cast<Host::Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                          std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Module

std::optional<Module> Module::load(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a
  // later call. RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded
  // after it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return std::nullopt;
  }
  // clap_entry is a struct, not a function, so the symbol's address is already the entry pointer.
  auto* entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
  if (!entry) {
    error = path + " exports no clap_entry";
    dlclose(handle);
    return std::nullopt;
  }
  std::optional<Module> module = linked(entry, path, error);
  if (!module) {
    dlclose(handle);
    return std::nullopt;
  }
  // The handle is handed over only now. Until then the Module does not own it, and the failure
  // paths above close it themselves, once.
  module->handle_ = handle;
  return module;
}

// Starts an entry that is already in memory. The Module it returns has no library handle, so
// release() calls deinit but closes nothing; load() adds the handle afterwards.
std::optional<Module> Module::linked(const clap_plugin_entry* entry, const std::string& path,
                                     std::string& error) {
  if (!entry || !clap_version_is_compatible(entry->clap_version)) {
    error = "the entry's CLAP version is not compatible";
    return std::nullopt;
  }
  if (!entry->init(path.c_str())) {
    error = "the entry's init failed";
    return std::nullopt;
  }
  // Made only after init succeeded, so the deinit in release() pairs with exactly one successful
  // init. An entry whose init failed gets no deinit.
  Module m;
  m.entry_ = entry;
  return m;
}

// The source is emptied, so that its destructor neither calls deinit nor closes the library a
// second time.
Module::Module(Module&& o) noexcept : handle_(o.handle_), entry_(o.entry_) {
  o.handle_ = nullptr;
  o.entry_ = nullptr;
}

Module& Module::operator=(Module&& o) noexcept {
  if (this != &o) {
    // What this Module held has to be shut down before it is overwritten. The self-check above
    // keeps a self-assignment from releasing the very entry it is meant to keep.
    release();
    handle_ = std::exchange(o.handle_, nullptr);
    entry_ = std::exchange(o.entry_, nullptr);
  }
  return *this;
}

Module::~Module() { release(); }

// deinit has to come before dlclose, since its code lives in the library being closed. Clearing
// both pointers makes a second call do nothing.
void Module::release() {
  if (entry_) entry_->deinit();
  if (handle_) dlclose(handle_);
  entry_ = nullptr;
  handle_ = nullptr;
}

const clap_plugin_factory* Module::pluginFactory() const {
  return static_cast<const clap_plugin_factory*>(factory(CLAP_PLUGIN_FACTORY_ID));
}

// ---------------------------------------------------------------------------------------------
// Events

clap_beattime beatTime(double b) {
  // Beat times are fixed point with 31 fractional bits: 1.5 beats become 1.5 x 2147483648 =
  // 3221225472. llround takes the nearest step, where a plain cast would cut towards zero.
  return clap_beattime(std::llround(b * double(CLAP_BEATTIME_FACTOR)));
}
double beats(clap_beattime t) { return double(t) / double(CLAP_BEATTIME_FACTOR); }

// The four -1 fields are CLAP's wildcards: the value goes to the parameter as a whole, not to one
// note, port, channel or key. The cookie stays null, so the plug-in has to find the parameter by
// its id.
clap_event_param_value paramValueEvent(uint32_t time, clap_id id, double value) {
  clap_event_param_value e{};
  e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  return e;
}

clap_event_param_gesture gestureEvent(uint32_t time, clap_id id, bool begin) {
  clap_event_param_gesture e{};
  e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID,
              uint16_t(begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END), 0};
  e.param_id = id;
  return e;
}

// Describes a song in 4/4 throughout. At songBeats 10 the bar starts at floor(10 / 4) * 4 = beat 8
// and the bar number is 2, counted from 0.
clap_event_transport transportEvent(double tempo, double songBeats, bool playing) {
  clap_event_transport t{};
  t.header = {sizeof(t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
  // The seconds timeline is not flagged, so a plug-in must not read the position in seconds, which
  // stays zero.
  t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
            CLAP_TRANSPORT_HAS_TIME_SIGNATURE | (playing ? CLAP_TRANSPORT_IS_PLAYING : 0);
  t.song_pos_beats = beatTime(songBeats);
  t.tempo = tempo;
  t.bar_start = beatTime(std::floor(songBeats / 4) * 4);
  t.bar_number = int32_t(songBeats / 4);
  t.tsig_num = 4;
  t.tsig_denom = 4;
  return t;
}

InputEvents::InputEvents() {
  // `ctx` points at this object, so the list is good only while the object stays in place.
  list_.ctx = this;
  list_.size = &InputEvents::sizeOf;
  list_.get = &InputEvents::get;
}

uint32_t InputEvents::sizeOf(const clap_input_events* l) {
  return uint32_t(static_cast<const InputEvents*>(l->ctx)->events_.size());
}

// The pointer leads into the vector itself and holds only until the events change. An index past
// the end gives null.
const clap_event_header* InputEvents::get(const clap_input_events* l, uint32_t i) {
  auto* self = static_cast<const InputEvents*>(l->ctx);
  return i < self->events_.size() ? &self->events_[i].header : nullptr;
}

OutputEvents::OutputEvents(size_t room) {
  // The reserved room is also the limit: tryPush refuses once size reaches capacity, so pushing
  // never makes the vector grow. That matters because plug-ins push from inside process, where
  // allocations are counted.
  events_.reserve(room);
  list_.ctx = this;
  list_.try_push = &OutputEvents::tryPush;
}

bool OutputEvents::tryPush(const clap_output_events* l, const clap_event_header* e) {
  auto* self = static_cast<OutputEvents*>(l->ctx);
  // The size has to cover at least a header and fit into AnyEvent, because it decides how many
  // bytes memcpy copies below. A null, badly sized or surplus event is counted in `refused` and
  // not stored.
  if (!e || e->size > sizeof(AnyEvent) || e->size < sizeof(clap_event_header) ||
      self->events_.size() == self->events_.capacity()) {
    ++self->refused;
    return false;
  }
  // Zeroed first, so that the bytes beyond a short event are zero and not left over.
  AnyEvent any{};
  std::memcpy(&any, e, e->size);
  self->events_.push_back(any);
  return true;
}

Block::Block(uint32_t n, bool place) : inPlace(place) { resize(n); }

// assign() writes every sample, so a resize also silences the input and output, even when the
// length stays the same.
void Block::resize(uint32_t n) {
  frames = n;
  for (int c = 0; c < 2; ++c) {
    in[c].assign(n, 0.0f);
    out[c].assign(n, 0.0f);
  }
}

// ---------------------------------------------------------------------------------------------
// Streams

InStream::InStream(std::vector<uint8_t> data, size_t c) : bytes(std::move(data)), chunk(c) {}

// Gives at most `chunk` bytes per call, so the plug-in has to read in a loop, and 0 at the end of
// the data. With 10 bytes, chunk 4 and failAt 6, the calls return 4, then 2, then failWith.
int64_t InStream::read(const clap_istream* s, void* buffer, uint64_t size) {
  auto* self = static_cast<InStream*>(s->ctx);
  if (self->at >= self->failAt) return self->failWith;
  size_t n = std::min<uint64_t>({size, self->chunk, self->bytes.size() - self->at});
  // Stops exactly at the failing position, so the plug-in gets all the bytes before it and the
  // next call fails. SIZE_MAX stands for no failure.
  if (self->failAt != SIZE_MAX) n = std::min(n, self->failAt - self->at);
  std::memcpy(buffer, self->bytes.data() + self->at, n);
  self->at += n;
  return int64_t(n);
}

OutStream::OutStream(size_t c) : chunk(c) {}

// The counterpart of InStream::read: it may take less than offered, and the plug-in has to offer
// the rest again. With chunk 4 and failAt 6, ten bytes go in as 4, then 2, and then failWith is
// returned.
int64_t OutStream::write(const clap_ostream* s, const void* buffer, uint64_t size) {
  auto* self = static_cast<OutStream*>(s->ctx);
  if (self->bytes.size() >= self->failAt) return self->failWith;
  size_t n = std::min<uint64_t>(size, self->chunk);
  if (self->failAt != SIZE_MAX) n = std::min(n, self->failAt - self->bytes.size());
  const auto* p = static_cast<const uint8_t*>(buffer);
  self->bytes.insert(self->bytes.end(), p, p + n);
  return int64_t(n);
}

// ---------------------------------------------------------------------------------------------
// Context menus

MenuCollector::MenuCollector() {
  builder_.ctx = this;
  builder_.add_item = &MenuCollector::add;
  builder_.supports = &MenuCollector::supports;
}

// Records every item and always accepts it, malformed ones included. Null data and null labels are
// kept as flags, so a test can tell them from empty text.
bool MenuCollector::add(const clap_context_menu_builder* b, clap_context_menu_item_kind_t kind,
                        const void* data) {
  auto* self = static_cast<MenuCollector*>(b->ctx);
  MenuEntry e;
  e.kind = kind;
  e.nullData = data == nullptr;
  if (data != nullptr) {
    const char* label = nullptr;
    switch (kind) {
      case CLAP_CONTEXT_MENU_ITEM_ENTRY: {
        auto* d = static_cast<const clap_context_menu_entry*>(data);
        label = d->label;
        e.enabled = d->is_enabled;
        e.action = d->action_id;
        break;
      }
      case CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY: {
        auto* d = static_cast<const clap_context_menu_check_entry*>(data);
        label = d->label;
        e.enabled = d->is_enabled;
        e.checked = d->is_checked;
        e.action = d->action_id;
        break;
      }
      case CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU: {
        auto* d = static_cast<const clap_context_menu_submenu*>(data);
        label = d->label;
        e.enabled = d->is_enabled;
        break;
      }
      case CLAP_CONTEXT_MENU_ITEM_TITLE: {
        auto* d = static_cast<const clap_context_menu_item_title*>(data);
        label = d->title;
        e.enabled = d->is_enabled;
        break;
      }
      // Separators and submenu ends carry no data of their own, so there is nothing to copy.
      default:
        break;
    }
    e.nullLabel = label == nullptr;
    if (label != nullptr) e.label = label;
  }
  self->entries.push_back(e);
  return true;
}

bool MenuCollector::supports(const clap_context_menu_builder*, clap_context_menu_item_kind_t kind) {
  // Relies on CLAP numbering the item kinds from 0 with the title as the last, so each kind up to
  // it counts as supported.
  return kind <= CLAP_CONTEXT_MENU_ITEM_TITLE;
}

// ---------------------------------------------------------------------------------------------
// Host callbacks

namespace {
Host& self(const clap_host* h) { return *static_cast<Host*>(h->host_data); }

// Indexed by Ext. The order has to match the enum, kDraftIds below and `tables` in
// Callbacks::getExtension, or a plug-in would get another extension's table.
constexpr const char* kExtIds[size_t(Ext::Count)] = {
    CLAP_EXT_PARAMS,       CLAP_EXT_STATE,       CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT,
    CLAP_EXT_LATENCY,      CLAP_EXT_PRESET_LOAD, CLAP_EXT_GUI,           CLAP_EXT_CONTEXT_MENU,
    CLAP_EXT_THREAD_CHECK, CLAP_EXT_LOG};
// Null marks an extension without a separate draft id; offering one of those as DraftOnly answers
// no id at all.
constexpr const char* kDraftIds[size_t(Ext::Count)] = {nullptr, nullptr,
                                                       nullptr, nullptr,
                                                       nullptr, CLAP_EXT_PRESET_LOAD_COMPAT,
                                                       nullptr, CLAP_EXT_CONTEXT_MENU_COMPAT,
                                                       nullptr, nullptr};
}  // namespace

// The functions behind the clap_host tables. The tables are static, so the pointers a plug-in gets
// stay valid for the whole program; the context menu's table lives in the Host because it varies
// with the script. Their initialisers are positional and follow the member order of the CLAP
// structs.
struct Callbacks {
  static const void* getExtension(const clap_host* h, const char* id);
  static void requestRestart(const clap_host* h) { self(h).record("request_restart", false); }
  static void requestProcess(const clap_host* h) { self(h).record("request_process", false); }
  static void requestCallback(const clap_host* h) {
    Host& host = self(h);
    host.record("request_callback", false);
    // Only a flag is set, since a plug-in may ask from any thread. The call itself waits for
    // Host::runCallback.
    host.callbackRequested_ = true;
  }

  static inline const clap_host_params params{
      [](const clap_host* h, clap_param_rescan_flags flags) {
        Host& host = self(h);
        // The specific names need an exact match: VALUES and TEXT together are recorded as plain
        // "params.rescan".
        host.record(flags == CLAP_PARAM_RESCAN_VALUES ? "params.rescan.values"
                    : flags == CLAP_PARAM_RESCAN_TEXT ? "params.rescan.text"
                                                      : "params.rescan",
                    true);
        // A full rescan may change the parameter list itself, which CLAP allows only while the
        // plug-in is inactive.
        if ((flags & CLAP_PARAM_RESCAN_ALL) && host.active_)
          host.violation("params.rescan(ALL) while the plug-in is active");
      },
      [](const clap_host* h, clap_id, clap_param_clear_flags) {
        self(h).record("params.clear", true);
      },
      [](const clap_host* h) {
        Host& host = self(h);
        // The last argument makes a call from the audio thread a violation; other threads may ask.
        host.record("params.request_flush", false, true);
        host.flushRequested_ = true;
      }};
  static inline const clap_host_state state{
      [](const clap_host* h) { self(h).record("state.mark_dirty", true); }};
  static inline const clap_host_timer_support timer{
      [](const clap_host* h, uint32_t periodMs, clap_id* id) {
        Host& host = self(h);
        host.record("timer.register", true);
        if (host.refuseTimers || !id) return false;
        *id = host.nextTimerId_++;
        // The first call is due one full period from now, not at once.
        host.timers_.push_back(
            {*id, periodMs, Host::Clock::now() + std::chrono::milliseconds(periodMs)});
        return true;
      },
      [](const clap_host* h, clap_id id) {
        Host& host = self(h);
        host.record("timer.unregister", true);
        auto it = std::find_if(host.timers_.begin(), host.timers_.end(),
                               [&](const Host::Timer& t) { return t.id == id; });
        if (it == host.timers_.end()) {
          host.violation("timer.unregister of timer " + std::to_string(id) +
                         ", which is not registered");
          return false;
        }
        host.timers_.erase(it);
        return true;
      }};
  static inline const clap_host_posix_fd_support fd{
      [](const clap_host* h, int fd, clap_posix_fd_flags_t flags) {
        Host& host = self(h);
        host.record("fd.register", true);
        if (host.refuseDescriptors) return false;
        // A descriptor can be registered once; other flags have to come through modify.
        if (host.findDescriptor(fd) != host.descriptors_.end()) {
          host.violation("fd.register of descriptor " + std::to_string(fd) + " twice");
          return false;
        }
        host.descriptors_.push_back({fd, flags});
        return true;
      },
      [](const clap_host* h, int fd, clap_posix_fd_flags_t flags) {
        Host& host = self(h);
        host.record("fd.modify", true);
        auto it = host.findDescriptor(fd);
        if (it == host.descriptors_.end()) {
          host.violation("fd.modify of descriptor " + std::to_string(fd) +
                         ", which is not registered");
          return false;
        }
        // Takes effect at the next pumpTurn, which builds its poll list from these entries anew.
        it->flags = flags;
        return true;
      },
      [](const clap_host* h, int fd) {
        Host& host = self(h);
        host.record("fd.unregister", true);
        auto it = host.findDescriptor(fd);
        if (it == host.descriptors_.end()) {
          host.violation("fd.unregister of descriptor " + std::to_string(fd) +
                         ", which is not registered");
          return false;
        }
        host.descriptors_.erase(it);
        return true;
      }};
  static inline const clap_host_latency latency{[](const clap_host* h) {
    Host& host = self(h);
    host.record("latency.changed", true);
    // inActivate_ is true just while Host::activate is inside the plug-in's activate, the one
    // place where the latency may change.
    if (!host.inActivate_) host.violation("latency.changed outside activate");
  }};
  static inline const clap_host_preset_load presetLoad{
      [](const clap_host* h, uint32_t, const char*, const char*, int32_t, const char* msg) {
        Host& host = self(h);
        // record() takes and gives back recordMutex_ itself, so it has to be finished before the
        // lock below.
        host.record("preset_load.on_error", true);
        // Declared before the lock so that it also outlives it, covering the host's own locking,
        // string building and unlocking.
        rt::Pause pause;
        std::lock_guard lock(host.recordMutex_);
        host.logs_.push_back(std::string("preset error: ") + (msg ? msg : ""));
      },
      [](const clap_host* h, uint32_t, const char*, const char*) {
        self(h).record("preset_load.loaded", true);
      }};
  static inline const clap_host_gui gui{
      [](const clap_host* h) { self(h).record("gui.resize_hints_changed", true); },
      [](const clap_host* h, uint32_t width, uint32_t height) {
        Host& host = self(h);
        host.record("gui.request_resize", false);
        // The size is kept even when the answer is a refusal.
        host.resizeRequests.emplace_back(width, height);
        return host.acceptResize;
      },
      [](const clap_host* h) {
        self(h).record("gui.request_show", false);
        return true;
      },
      [](const clap_host* h) {
        self(h).record("gui.request_hide", false);
        return true;
      },
      [](const clap_host* h, bool) { self(h).record("gui.closed", true); }};
  // Plays the scripted items into the plug-in's builder and keeps each answer in menuAdded. The
  // result comes from the script and does not depend on those answers.
  static bool menuPopulate(const clap_host* h, const clap_context_menu_target*,
                           const clap_context_menu_builder* builder) {
    Host& host = self(h);
    host.record("context_menu.populate", true);
    host.menuAdded.clear();
    for (const MenuEntry& e : host.contextMenu.items) {
      // The label points into the script's own string, or is null when the script wants to see how
      // the plug-in copes with that.
      const char* label = e.nullLabel ? nullptr : e.label.c_str();
      // All four forms are filled for every item and the kind picks one below. They live on this
      // stack, so a builder has to copy what it wants to keep.
      clap_context_menu_entry entry{label, e.enabled, e.action};
      clap_context_menu_check_entry check{label, e.enabled, e.checked, e.action};
      clap_context_menu_submenu submenu{label, e.enabled};
      clap_context_menu_item_title title{label, e.enabled};
      const void* data = nullptr;
      switch (e.kind) {
        case CLAP_CONTEXT_MENU_ITEM_ENTRY:
          data = &entry;
          break;
        case CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY:
          data = &check;
          break;
        case CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU:
          data = &submenu;
          break;
        case CLAP_CONTEXT_MENU_ITEM_TITLE:
          data = &title;
          break;
        default:
          break;
      }
      // nullData wins over the kind, so a test can send an entry or a title without its data.
      host.menuAdded.push_back(builder->add_item(builder, e.kind, e.nullData ? nullptr : data));
    }
    return host.contextMenu.populates;
  }
  static bool menuPerform(const clap_host* h, const clap_context_menu_target* target,
                          clap_id action) {
    Host& host = self(h);
    host.record("context_menu.perform", true);
    // A null target is recorded as CLAP_INVALID_ID, so that the action is still noted.
    host.menuPerformed.emplace_back(target ? target->id : CLAP_INVALID_ID, action);
    return true;
  }
  static bool menuCanPopup(const clap_host* h) {
    self(h).record("context_menu.can_popup", true);
    return self(h).contextMenu.canPopup;
  }
  static bool menuPopup(const clap_host* h, const clap_context_menu_target*, int32_t screen,
                        int32_t x, int32_t y) {
    Host& host = self(h);
    host.record("context_menu.popup", true);
    host.menuPopups.push_back({screen, x, y});
    return host.contextMenu.popupResult;
  }
  // Answers directly and leaves no trace in the calls, so frequent thread checks do not swamp the
  // record.
  static inline const clap_host_thread_check threadCheck{
      [](const clap_host* h) { return self(h).isMainThread(); },
      [](const clap_host* h) { return self(h).isAudioThread(); }};
  // May be called from any thread, hence the lock. The line starts with the severity as a number
  // and goes to the logs alone, not to the calls.
  static inline const clap_host_log log{
      [](const clap_host* h, clap_log_severity severity, const char* msg) {
        Host& host = self(h);
        rt::Pause pause;
        std::lock_guard lock(host.recordMutex_);
        host.logs_.push_back(std::to_string(severity) + ": " + (msg ? msg : ""));
      }};
};

// Finds the table for an id as the offers stand now, so a change through Host::offer reaches only
// later queries. The id is recorded whether or not it is offered.
const void* Callbacks::getExtension(const clap_host* h, const char* id) {
  Host& host = self(h);
  host.record((std::string("get_extension ") + id).c_str(), false);
  // creating_ is set while the factory's create_plugin runs; CLAP lets a plug-in ask for
  // extensions from init on.
  if (host.creating_) host.violation(std::string("get_extension(") + id + ") before init");
  // The context menu's table follows the script: a host may lack its popup.
  host.contextMenuTable_ = {&Callbacks::menuPopulate, &Callbacks::menuPerform,
                            &Callbacks::menuCanPopup,
                            host.contextMenu.offersPopup ? &Callbacks::menuPopup : nullptr};
  const void* const tables[size_t(Ext::Count)] = {
      &params,      &state, &timer, &fd, &latency, &presetLoad, &gui, &host.contextMenuTable_,
      &threadCheck, &log};
  for (size_t i = 0; i < size_t(Ext::Count); ++i) {
    const Offer how = host.offers_[i];
    // Only one id is answered per extension. With Final the draft id gets null, and with DraftOnly
    // the final id does, so a test can show which ones a plug-in tries.
    const char* wanted = how == Offer::Final       ? kExtIds[i]
                         : how == Offer::DraftOnly ? kDraftIds[i]
                                                   : nullptr;
    if (wanted && std::strcmp(id, wanted) == 0) return tables[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Host

namespace {

// The settings folder the hosts of this process share while any of them lives.
std::mutex settingsMutex;
// The number of living hosts, guarded by settingsMutex: the first one sets things up and the last
// one clears them away.
int settingsUsers = 0;
// Empty when no folder was made here, which is also how releaseSettings knows that there is
// nothing to delete.
std::filesystem::path settingsMade;
// The editor window watches logind on the system bus; the hosts keep it off the machine's bus
// with an address that leads nowhere, unless the program names a bus of its own.
constexpr const char* kNoBus = "unix:path=/nonexistent/quenz-test-host-bus";
// True only when the address was set here, so an address the program chose is left alone.
bool busSet = false;

// Sets the environment up for the first host; later ones only raise the count. This happens before
// a plug-in exists, so plug-ins find the variables in place.
void holdSettings() {
  std::lock_guard lock(settingsMutex);
  if (settingsUsers++ > 0) return;
  if (std::getenv("DBUS_SYSTEM_BUS_ADDRESS") == nullptr) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoBus, 1);
    busSet = true;
  }
  // A folder the program named is used as it is. settingsMade stays empty, so that folder is never
  // removed.
  if (std::getenv("QUENZ_SETTINGS_DIR") != nullptr) return;
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "quenz-host-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  settingsMade = pattern;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the variable leads anyone to it.
  std::ofstream(settingsMade / "Settings.txt") << "update-check off\n";
  ::setenv("QUENZ_SETTINGS_DIR", settingsMade.c_str(), 1);
}

// Undoes holdSettings when the last host goes. Each variable is removed only if it still holds the
// value set here, since the program may have put its own there meanwhile.
void releaseSettings() {
  std::lock_guard lock(settingsMutex);
  if (--settingsUsers > 0) return;
  if (busSet) {
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (bus != nullptr && std::strcmp(bus, kNoBus) == 0) ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    busSet = false;
  }
  if (settingsMade.empty()) return;
  const char* now = std::getenv("QUENZ_SETTINGS_DIR");
  if (now != nullptr && settingsMade == now) ::unsetenv("QUENZ_SETTINGS_DIR");
  // This runs from Host's destructor, so a folder that cannot be removed must not throw; the error
  // is dropped.
  std::error_code ignored;
  std::filesystem::remove_all(settingsMade, ignored);
  // Emptied so that a host made later starts afresh with a new folder.
  settingsMade.clear();
}

}  // namespace

// Returns a copy taken under the lock; it is empty when no folder was made here.
std::filesystem::path Host::settingsFolder() {
  std::lock_guard lock(settingsMutex);
  return settingsMade;
}

// The thread that builds the Host becomes its main thread, and mainOnly callbacks from any other
// thread count as violations.
Host::Host() : mainThread_(std::this_thread::get_id()) {
  holdSettings();
  std::fill(std::begin(offers_), std::end(offers_), Offer::Final);
  host_.clap_version = CLAP_VERSION;
  host_.host_data = this;
  host_.name = "quenz test host";
  host_.vendor = "quenz";
  host_.url = "";
  host_.version = "1";
  host_.get_extension = &Callbacks::getExtension;
  host_.request_restart = &Callbacks::requestRestart;
  host_.request_process = &Callbacks::requestProcess;
  host_.request_callback = &Callbacks::requestCallback;
  audio_ = std::thread([this] { audioLoop(); });
  // Waits until the audio thread has stored its id. Without this, isAudioThread() could give the
  // wrong answer for the first calls.
  std::unique_lock lock(jobMutex_);
  jobDone_.wait(lock, [this] { return audioThreadId_ != std::thread::id(); });
}

Host::~Host() {
  // Comes first because stopping the processing still needs the audio thread, which ends below.
  destroy();
  {
    std::lock_guard lock(jobMutex_);
    // Set under the mutex, so the audio thread cannot miss it between testing its condition and
    // going to sleep.
    quit_ = true;
  }
  jobReady_.notify_all();
  audio_.join();
  releaseSettings();
}

// Runs one job after another until quit_ is set. The mutex is held between jobs and free while one
// runs.
void Host::audioLoop() {
  std::unique_lock lock(jobMutex_);
  audioThreadId_ = std::this_thread::get_id();
  jobDone_.notify_all();
  for (;;) {
    jobReady_.wait(lock, [this] { return quit_ || job_; });
    if (quit_) return;
    // The job belongs to the thread that posted it. It stays alive because that thread waits in
    // onAudioThread until jobFinished_ is true.
    const std::function<void()>* job = job_;
    lock.unlock();
    (*job)();
    lock.lock();
    // Cleared before the lock is given up, or the next wait would find the same job and run it
    // again.
    job_ = nullptr;
    jobFinished_ = true;
    jobDone_.notify_all();
  }
}

// Runs `fn` on the audio thread and returns when it is done. Called on the audio thread it runs at
// once, since waiting there for itself would never end. There is a single slot, so only one other
// thread may post at a time.
void Host::onAudioThread(const std::function<void()>& fn) {
  if (isAudioThread()) return fn();
  std::unique_lock lock(jobMutex_);
  job_ = &fn;
  jobFinished_ = false;
  jobReady_.notify_all();
  jobDone_.wait(lock, [this] { return jobFinished_; });
}

void Host::offer(Ext ext, Offer how) { offers_[size_t(ext)] = how; }

// Writes down a host callback and checks its thread: mainOnly wants the main thread, notAudio any
// thread but the audio one. A call from the wrong thread is still recorded, with a violation
// beside it.
void Host::record(const char* what, bool mainOnly, bool notAudio) {
  rt::Pause pause;
  const bool audio = isAudioThread();
  std::lock_guard lock(recordMutex_);
  calls_.push_back({what, audio});
  if (mainOnly && !isMainThread())
    violations_.push_back(std::string(what) + " called off the main thread");
  if (notAudio && audio) violations_.push_back(std::string(what) + " called on the audio thread");
}

// Takes recordMutex_, so callers must not hold it.
void Host::violation(std::string text) {
  rt::Pause pause;
  std::lock_guard lock(recordMutex_);
  violations_.push_back(std::move(text));
}

bool Host::create(const Module& module, const char* id) {
  return createWith(module.pluginFactory(), id);
}

// Replaces any earlier plug-in. creating_ and inInit_ mark which phase the plug-in is in, so a
// callback made during it can be judged.
bool Host::createWith(const clap_plugin_factory* factory, const char* id) {
  destroy();
  if (!factory) return false;
  creating_ = true;
  plugin_ = factory->create_plugin(factory, &host_, id);
  creating_ = false;
  if (!plugin_) return false;
  inInit_ = true;
  const bool ok = plugin_->init(plugin_);
  inInit_ = false;
  initialised_ = ok;
  if (!ok) {
    // CLAP wants destroy even after a failed init, and the host is then back to having no plug-in.
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
  }
  return ok;
}

// Refuses without a plug-in or when already active. active_ still reads false while the plug-in's
// activate runs, so a full parameter rescan from inside it is not a violation.
bool Host::activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
  if (!plugin_ || active_) return false;
  inActivate_ = true;
  active_ = plugin_->activate(plugin_, sampleRate, minFrames, maxFrames);
  inActivate_ = false;
  return active_;
}

void Host::deactivate() {
  if (!plugin_ || !active_) return;
  if (processing_) stopProcessing();  // CLAP: processing stops before deactivation
  plugin_->deactivate(plugin_);
  active_ = false;
}

// Stops and deactivates as needed, then destroys. Calling it without a plug-in does nothing, which
// lets createWith and the destructor call it freely.
void Host::destroy() {
  if (!plugin_) return;
  deactivate();
  plugin_->destroy(plugin_);
  plugin_ = nullptr;
  initialised_ = false;
  // Looked at only after the plug-in's destroy, so it has had its last chance to unregister. The
  // lists are then cleared, so the next plug-in does not inherit what is left.
  for (const Timer& t : timers_)
    violation("timer " + std::to_string(t.id) + " still registered after destroy");
  for (const Descriptor& d : descriptors_)
    violation("descriptor " + std::to_string(d.fd) + " still registered after destroy");
  timers_.clear();
  descriptors_.clear();
}

std::vector<Host::Descriptor>::iterator Host::findDescriptor(int fd) {
  return std::find_if(descriptors_.begin(), descriptors_.end(),
                      [&](const Descriptor& d) { return d.fd == fd; });
}

// Runs the event loop for `duration` and returns how many plug-in callbacks it made. Even a
// duration of 0 gives one turn.
int Host::pump(std::chrono::milliseconds duration) {
  const Clock::time_point end = Clock::now() + duration;
  int made = 0;
  do {
    made += pumpTurn(end);
  } while (Clock::now() < end);
  return made;
}

// The condition is tested before the time, so one that already holds gives true even with a limit
// of 0.
bool Host::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!done()) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return false;
    // Short turns, so that what the plug-in's callbacks start elsewhere is seen soon.
    pumpTurn(std::min(end, now + std::chrono::milliseconds(1)));
  }
  return true;
}

// One turn of the loop: calls the due timers, then sleeps in poll until a descriptor is ready, the
// next timer is due or `until` is reached, and passes on the ready descriptors. Returns the number
// of callbacks made.
int Host::pumpTurn(Clock::time_point until) {
  int made = 0;
  // Due timers, each at most once per turn; a callback may unregister any of them.
  Clock::time_point now = Clock::now();
  // Ids are copied out first because a callback may register or unregister timers, which would
  // upset a walk over timers_.
  std::vector<clap_id> due;
  for (Timer& t : timers_) {
    if (t.due > now) continue;
    due.push_back(t.id);
    // Counting from the old due time keeps the rhythm: period 10 ms, due at 100, seen at 103,
    // gives 110. Seen at 125, 110 is already past, so the next is 135 and the missed calls are
    // dropped.
    t.due += std::chrono::milliseconds(t.periodMs);
    if (t.due <= now) t.due = now + std::chrono::milliseconds(t.periodMs);  // fell behind
  }
  auto* timerExt = extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  for (clap_id id : due) {
    // An earlier callback of this turn may have removed this timer, or even the plug-in.
    const bool still =
        std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
    if (!still || !plugin_) continue;
    if (!timerExt || !timerExt->on_timer) {
      violation("a timer was registered by a plug-in without timer-support's on_timer");
      continue;
    }
    const Clock::time_point start = Clock::now();
    const Clock::duration cpuStart = threadCpu();
    timerExt->on_timer(plugin_, id);
    // CPU time of the latest callback only; callbackTimed gets its wall time, waits included.
    callbackCpu = threadCpu() - cpuStart;
    if (callbackTimed) callbackTimed(Clock::now() - start);
    ++timerCallbacks_;
    ++made;
  }

  // Wait for the next timer or `until`, watching the descriptors.
  now = Clock::now();
  // Includes the timers that the callbacks above have just registered.
  for (const Timer& t : timers_) until = std::min(until, t.due);
  // Rounded up because poll counts whole milliseconds: 0.4 ms left becomes 1. Rounded down it
  // would be 0, and the loop would spin until the timer is due. A time already past is raised to 0
  // at the call.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
  std::vector<pollfd> watched;
  for (const Descriptor& d : descriptors_) {
    short events = 0;
    if (d.flags & CLAP_POSIX_FD_READ) events |= POLLIN;
    if (d.flags & CLAP_POSIX_FD_WRITE) events |= POLLOUT;
    watched.push_back({d.fd, events, 0});
  }
  // A timeout and an interrupted or failed poll both end the turn here; pump and pumpUntil decide
  // whether another follows.
  if (::poll(watched.data(), watched.size(), int(std::max<int64_t>(0, wait.count()))) <= 0)
    return made;
  auto* fdExt = extension<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
  for (const pollfd& p : watched) {
    // The list is a snapshot, so a descriptor that an earlier callback unregistered is skipped, as
    // is the rest once the plug-in is gone.
    if (p.revents == 0 || findDescriptor(p.fd) == descriptors_.end() || !plugin_) continue;
    if (!fdExt || !fdExt->on_fd) {
      violation("a descriptor was registered by a plug-in without posix-fd-support's on_fd");
      continue;
    }
    clap_posix_fd_flags_t flags = 0;
    if (p.revents & POLLIN) flags |= CLAP_POSIX_FD_READ;
    if (p.revents & POLLOUT) flags |= CLAP_POSIX_FD_WRITE;
    // poll reports these three without being asked, so a descriptor registered only for reading
    // can still bring an error.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) flags |= CLAP_POSIX_FD_ERROR;
    const Clock::time_point start = Clock::now();
    const Clock::duration cpuStart = threadCpu();
    fdExt->on_fd(plugin_, p.fd, flags);
    callbackCpu = threadCpu() - cpuStart;
    if (callbackTimed) callbackTimed(Clock::now() - start);
    ++fdCallbacks_;
    ++made;
  }
  return made;
}

namespace {
// Runs a plug-in call inside the real-time guard.
template <class F>
void guarded(F&& f) {
  // Enter and leave have to run on the thread that makes the call, so guarded() is used inside the
  // job given to onAudioThread and not around it.
  rt::enter();
  f();
  rt::leave();
}
}  // namespace

// Needs an activated plug-in. If the plug-in declines, processing_ stays false and deactivate()
// will not call stop_processing.
bool Host::startProcessing() {
  bool ok = false;
  onAudioThread([&] { guarded([&] { ok = plugin_->start_processing(plugin_); }); });
  processing_ = ok;
  return ok;
}

void Host::stopProcessing() {
  onAudioThread([&] { guarded([&] { plugin_->stop_processing(plugin_); }); });
  processing_ = false;
}

void Host::reset() {
  onAudioThread([&] { guarded([&] { plugin_->reset(plugin_); }); });
}

// Runs one block on the audio thread and waits for it. Buffers, pointer arrays and event lists are
// prepared here on the calling thread, so the guarded part holds the plug-in's own work alone.
clap_process_status Host::process(Block& b) {
  if (!plugin_) return CLAP_PROCESS_ERROR;
  for (int c = 0; c < 2; ++c) {
    // Only grows, so a test may raise `frames` without calling resize(), and samples already
    // written stay.
    if (b.in[c].size() < b.frames) b.in[c].resize(b.frames);
    if (b.out[c].size() < b.frames) b.out[c].resize(b.frames);
  }
  b.output.clear();
  // Channel pointer arrays hold room for more channels than a plug-in will ask for.
  float* inPtrs[8] = {};
  float* outPtrs[8] = {};
  for (int c = 0; c < 8; ++c) {
    // Channels beyond two share the two buffers: 0, 2, 4 and 6 are the first, 1, 3, 5 and 7 the
    // second. Outputs do the same, so a plug-in that writes four channels overwrites its own first
    // two.
    inPtrs[c] = b.nullChannelPointers ? nullptr : b.inChannel(c & 1);
    outPtrs[c] = b.nullChannelPointers ? nullptr : b.out[c & 1].data();
  }
  clap_audio_buffer in{};
  in.data32 = inPtrs;
  // Capped at the length of the pointer arrays, so a larger count cannot lead the plug-in past
  // their end.
  in.channel_count = std::min<uint32_t>(b.inputChannels, 8);
  clap_audio_buffer out{};
  out.data32 = outPtrs;
  out.channel_count = std::min<uint32_t>(b.outputChannels, 8);

  clap_process p{};
  p.steady_time = b.steadyTime;
  p.frames_count = b.frames;
  // A null transport tells the plug-in that the host has no timeline.
  p.transport = b.transport ? &*b.transport : nullptr;
  p.audio_inputs = b.inputBuses ? &in : nullptr;
  p.audio_outputs = b.outputBuses ? &out : nullptr;
  p.audio_inputs_count = b.inputBuses ? 1 : 0;
  p.audio_outputs_count = b.outputBuses ? 1 : 0;
  p.in_events = b.events.list();
  p.out_events = b.output.list();

  clap_process_status status = CLAP_PROCESS_ERROR;
  // A process call also delivers parameter events, so it settles an earlier flush request. Cleared
  // before the call, the flag keeps a request made during it.
  flushRequested_ = false;
  // `p` and all it points to live on this stack, which is fine because onAudioThread returns only
  // after the call is over.
  onAudioThread([&] { guarded([&] { status = plugin_->process(plugin_, &p); }); });
  return status;
}

void Host::flush(const InputEvents& in, OutputEvents& out) {
  auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (!params) return;
  out.clear();
  flushRequested_ = false;
  // CLAP puts flush on the audio thread while the plug-in is active and on the main thread
  // otherwise, so an inactive flush runs right here and outside the guard.
  if (active_)
    onAudioThread([&] { guarded([&] { params->flush(plugin_, in.list(), out.list()); }); });
  else
    params->flush(plugin_, in.list(), out.list());
}

void Host::runCallback() {
  // The flag is cleared before the call, so a request made from within on_main_thread is kept for
  // the next runCallback. Several requests before one call count as one.
  if (plugin_ && callbackRequested_.exchange(false)) plugin_->on_main_thread(plugin_);
}

std::vector<Call> Host::calls() const {
  // Hands out a copy, so the caller can go through it while other threads keep recording.
  std::lock_guard lock(recordMutex_);
  return calls_;
}

int Host::count(std::string_view what) const {
  std::lock_guard lock(recordMutex_);
  // Matches the whole name: counting "params.rescan" leaves out "params.rescan.values".
  return int(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.what == what; }));
}

void Host::clearCalls() {
  std::lock_guard lock(recordMutex_);
  calls_.clear();
}

std::vector<std::string> Host::violations() const {
  std::lock_guard lock(recordMutex_);
  return violations_;
}

std::vector<std::string> Host::logs() const {
  std::lock_guard lock(recordMutex_);
  return logs_;
}

RtStats Host::rtStats() const {
  // The counts are kept by the guard and not by this Host, so a test should clear them before the
  // stretch it wants to measure.
  const rt::Counts c = rt::counts();
  return {c.allocations, c.frees, c.locks};
}

void Host::clearRtStats() { rt::clearCounts(); }

}  // namespace testhost
