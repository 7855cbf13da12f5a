// Parameter synchronisation: the params extension the host sees, and the change ring through
// which the sound state's main-thread changes reach the engine and become host events.
#include <cstdio>

#include "engine/apply_param.h"
#include "engine/value_text.h"
#include "plugin/plugin.h"

namespace plugin {

namespace {

using formant::params::kParams;

// Null means no parameter has this id; the callers below test for it before going on.
const formant::params::ParamDef* paramById(clap_id id) { return formant::params::findParam(id); }

// The host copies the event inside try_push, so a local one on the stack is enough. Time 0 is the
// start of the block: a change from the main thread has no frame of its own.
void pushGesture(const clap_output_events* out, clap_id id, bool begin) {
  clap_event_param_gesture e{};
  e.header.size = sizeof(e);
  e.header.time = 0;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
  e.header.flags = 0;
  e.param_id = id;
  out->try_push(out, &e.header);
}

void pushValue(const clap_output_events* out, clap_id id, double value) {
  clap_event_param_value e{};
  e.header.size = sizeof(e);
  e.header.time = 0;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = CLAP_EVENT_PARAM_VALUE;
  e.header.flags = 0;
  e.param_id = id;
  e.cookie = nullptr;
  // The four -1 values are CLAP's wildcards: the value holds for the whole parameter, not for one
  // note, port, channel or key.
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  out->try_push(out, &e.header);
}

// ---- Params extension -------------------------------------------------------------------------

uint32_t paramsCount(const clap_plugin*) { return formant::params::kHostParamCount; }

bool paramsInfo(const clap_plugin*, uint32_t position, clap_param_info* info) {
  // `position` counts through the host's own list, not through kParams; kHostParamIndices turns
  // the one into the other, and `id` is a third number that neither of them replaces.
  if (position >= formant::params::kHostParamCount || !info) return false;
  const formant::params::ParamDef& def =
      kParams[size_t(formant::params::kHostParamIndices[position])];
  *info = {};
  info->id = def.id;
  info->flags = CLAP_PARAM_IS_AUTOMATABLE;
  if (def.id == formant::params::Bypass) info->flags |= CLAP_PARAM_IS_BYPASS;
  if (def.stepped) info->flags |= CLAP_PARAM_IS_STEPPED;
  if (def.choices) info->flags |= CLAP_PARAM_IS_ENUM;
  info->cookie = nullptr;
  std::snprintf(info->name, sizeof(info->name), "%s", def.name);
  std::snprintf(info->module, sizeof(info->module), "%s", def.group);
  info->min_value = def.min;
  info->max_value = def.max;
  info->default_value = def.defaultValue;
  return true;
}

bool paramsValue(const clap_plugin* p, clap_id id, double* value) {
  // The lookup has to come first: an unknown id must be turned away before it is used as an index
  // into kParamIndices.
  const formant::params::ParamDef* def = paramById(id);
  if (!def || !value) return false;
  *value = Plugin::from(p).paramValue(formant::params::kParamIndices[id]);
  return true;
}

bool paramsToText(const clap_plugin* p, clap_id id, double value, char* buffer, uint32_t size) {
  const formant::params::ParamDef* def = paramById(id);
  if (!def || !buffer) return false;
  // The text of a value can depend on the triplet setting, which is why tripletSwitched has the
  // host read the texts again.
  formant::params::formatParam(def->id, value, buffer, size, Plugin::from(p).repeatTriplet());
  return true;
}

bool paramsFromText(const clap_plugin* p, clap_id id, const char* text, double* value) {
  const formant::params::ParamDef* def = paramById(id);
  if (!def || !text || !value) return false;
  // Reads the text under the same triplet setting that paramsToText writes it with.
  return formant::params::parseParam(def->id, text, value, Plugin::from(p).repeatTriplet());
}

void paramsFlush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
  Plugin::from(p).paramsFlush(in, out);
}

}  // namespace

const clap_plugin_params kParamsExt{paramsCount,  paramsInfo,     paramsValue,
                                    paramsToText, paramsFromText, paramsFlush};

void Plugin::paramsFlush(const clap_input_events* in, const clap_output_events* out) {
  // The ring goes first, so that where a queued change and a host event touch the same parameter,
  // the host's event is handled last.
  drainMain(out);
  const uint32_t count = in ? in->size(in) : 0;
  for (uint32_t i = 0; i < count; ++i)
    if (const clap_event_header* e = in->get(in, i)) handleEvent(*e);
}

// ---- The change ring --------------------------------------------------------------------------

void Plugin::deliver(const core::MainChange& change) {
  const uint64_t written = changesWritten.load(std::memory_order_relaxed);  // ours alone
  const uint64_t read = changesRead.load(std::memory_order_acquire);
  // With 1024 changes unread, the next slot still holds the oldest of them: written 1030 and read
  // 6 both fall on slot 6. The new change is dropped and the flag makes the next drain catch up
  // from the sound state.
  if (written - read >= kRingSize) {
    changesOverflowed.store(true, std::memory_order_release);
  } else {
    changes[written % kRingSize] = change;
    // Stored after the slot and with release, so a consumer that sees the new count also sees the
    // whole change.
    changesWritten.store(written + 1, std::memory_order_release);
  }
  // The host answers with a flush or a process call, and the change waits in the ring until then,
  // even while inactive.
  if (hostParams) {
    hostParams->request_flush(host);
    return;
  }
  if (active.load(std::memory_order_acquire)) return;  // the next process call drains it
  // Inactive and without the host's params extension, no one else would drain the ring; the engine
  // gets the change here and no events are made.
  drainMain(nullptr);
}

void Plugin::drainMain(const clap_output_events* out) {
  uint64_t read = changesRead.load(std::memory_order_relaxed);  // ours alone
  while (read != changesWritten.load(std::memory_order_acquire)) {
    // Copied before changesRead moves on: from that store the producer may overwrite the slot.
    const core::MainChange change = changes[read % kRingSize];
    changesRead.store(++read, std::memory_order_release);
    if (change.index < 0 || size_t(change.index) >= formant::params::kParamCount) continue;
    const size_t i = size_t(change.index);
    const clap_id id = kParams[i].id;
    using Kind = core::MainChange::Kind;
    // Silent and Reported carry a value for the engine, and only Reported goes on to the host.
    // Begin and End carry just the gesture.
    if (change.kind == Kind::Silent || change.kind == Kind::Reported)
      formant::params::applyParam(engine, kParams[i].id, change.value);
    if (!out || !kIsHostParam[i]) continue;
    if (change.kind == Kind::Reported) {
      pushValue(out, id, change.value);
    } else if (change.kind == Kind::Begin || change.kind == Kind::End) {
      const bool begin = change.kind == Kind::Begin;
      // Sends a gesture event only when the state differs from the last one sent. A Begin drained
      // with a null `out` is not recorded, so its End finds false against false and sends nothing,
      // and the host gets no unpaired end.
      if (gestureSent[i] != begin) {
        gestureSent[i] = begin;
        pushGesture(out, id, begin);
      }
    }
  }
  // A change was lost: the engine and the host's gestures catch up with the sound state.
  if (changesOverflowed.exchange(false, std::memory_order_acq_rel)) {
    applyAllValues();
    if (out) resyncGestures(out);
  }
}

// Compares the sound state's gesture flags with what the host was last told and sends just the
// differences: flagged but not sent gives a begin, sent but no longer flagged gives an end.
void Plugin::resyncGestures(const clap_output_events* out) {
  for (size_t i = 0; i < formant::params::kParamCount; ++i) {
    if (!kIsHostParam[i]) continue;
    const bool flagged = gesture(int(i));
    if (gestureSent[i] != flagged) {
      gestureSent[i] = flagged;
      pushGesture(out, kParams[i].id, flagged);
    }
  }
}

// ---- What the sound state asks of the host ----------------------------------------------------

void Plugin::tripletSwitched() {
  // This can run on any thread, while a rescan belongs to the main thread, so it leaves a flag for
  // onMainThread. The flag is set before the request, so the callback it brings finds it.
  textsPending.store(true, std::memory_order_release);
  host->request_callback(host);
}

void Plugin::valuesReplaced() {
  // One rescan has the host read all values again through paramsValue, in place of an event for
  // each.
  if (hostParams) hostParams->rescan(host, CLAP_PARAM_RESCAN_VALUES);
}

void Plugin::stateChanged() {
  if (hostState) hostState->mark_dirty(host);
}

}  // namespace plugin
