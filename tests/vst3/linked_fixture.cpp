// linked.vst3: a CLAP plug-in of two parameters behind the same CLAP-to-VST3 wrapper as
// quenz.vst3, for what Quenz cannot show through VST3 alone: a parameter the plug-in moves
// itself. Whenever "Lead" (id 1) is set, the plug-in moves "Follow" (id 2) to a third of it and
// tells the host, as a linked control does. It counts the value events it receives for each, so a
// test sees what the wrapper handed it. Its state is LinkedState (linked_fixture.h).
#include "linked_fixture.h"

#include <clap/clap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using linked::kFollow;
using linked::kLead;
using linked::LinkedState;

// The CLAP struct and its state in one allocation, so that deleting the Linked frees both.
struct Linked {
  clap_plugin plugin{};
  LinkedState state;
};

// Works only on plug-ins made by create, which points plugin_data at the Linked.
Linked& self(const clap_plugin* p) { return *static_cast<Linked*>(p->plugin_data); }

void tellFollow(const clap_output_events* out, double value) {
  clap_event_param_value e{};
  e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = kFollow;
  // In CLAP, -1 stands for any note, port, channel and key: the value is for the parameter as a
  // whole.
  e.note_id = e.port_index = e.channel = e.key = -1;
  e.value = value;
  out->try_push(out, &e.header);
}

// The one place where values arrive, from process and from flush alike, so both are counted the
// same way. Lead at 0.9 sets Follow to 0.3 and reports it, raising leadEvents but not
// followEvents: that one counts only values sent in from outside.
void handleEvents(Linked& l, const clap_input_events* in, const clap_output_events* out) {
  for (uint32_t i = 0; i < in->size(in); ++i) {
    const clap_event_header* h = in->get(in, i);
    // Event types are numbered per event space, so the space has to match too before the header
    // may be read as a parameter value.
    if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE)
      continue;
    const auto& e = reinterpret_cast<const clap_event_param_value&>(*h);
    if (e.param_id == kLead) {
      l.state.lead = e.value;
      ++l.state.leadEvents;
      l.state.follow = e.value / 3;
      tellFollow(out, l.state.follow);
    } else if (e.param_id == kFollow) {
      l.state.follow = e.value;
      ++l.state.followEvents;
    }
  }
}

uint32_t paramsCount(const clap_plugin*) { return 2; }

bool paramsInfo(const clap_plugin*, uint32_t index, clap_param_info* info) {
  if (index >= 2) return false;
  *info = {};
  info->id = index == 0 ? kLead : kFollow;
  info->flags = CLAP_PARAM_IS_AUTOMATABLE;
  std::snprintf(info->name, sizeof(info->name), "%s", index == 0 ? "Lead" : "Follow");
  // With a range of 0 to 1 the plain value equals VST3's normalized one, so tests can compare the
  // two directly.
  info->min_value = 0;
  info->max_value = 1;
  // Must stay equal to the initial values in LinkedState, or a new instance would not stand at its
  // defaults.
  info->default_value = index == 0 ? 0.5 : 0.5 / 3;
  return true;
}

bool paramsValue(const clap_plugin* p, clap_id id, double* value) {
  if (id != kLead && id != kFollow) return false;
  *value = id == kLead ? self(p).state.lead : self(p).state.follow;
  return true;
}

bool paramsToText(const clap_plugin*, clap_id, double value, char* text, uint32_t size) {
  std::snprintf(text, size, "%.4f", value);
  return true;
}

// strtod leaves end at the start when it finds no number, which is the only failure; text after a
// number is ignored.
bool paramsFromText(const clap_plugin*, clap_id, const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text;
}

void paramsFlush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
  handleEvents(self(p), in, out);
}

const clap_plugin_params kParams{paramsCount,  paramsInfo,     paramsValue,
                                 paramsToText, paramsFromText, paramsFlush};

// The struct's bytes as they lie in memory, counters included. The tests copy them back into a
// LinkedState, so both sides must be built with the same layout. A partial write counts as a
// failure.
bool stateSave(const clap_plugin* p, const clap_ostream* stream) {
  const LinkedState& s = self(p).state;
  return stream->write(stream, &s, sizeof(s)) == int64_t(sizeof(s));
}

bool stateLoad(const clap_plugin* p, const clap_istream* stream) {
  // Read into a local first, so a short read leaves the current state as it was. A good one
  // replaces the counters as well.
  LinkedState s;
  if (stream->read(stream, &s, sizeof(s)) != int64_t(sizeof(s))) return false;
  self(p).state = s;
  return true;
}

const clap_plugin_state kState{stateSave, stateLoad};

const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr};
const clap_plugin_descriptor kDescriptor{CLAP_VERSION_INIT,
                                         "com.reravezadav.quenz.test-linked",
                                         "Linked",
                                         "Quenz tests",
                                         "",
                                         "",
                                         "",
                                         "1.0.0",
                                         "Two linked parameters",
                                         kFeatures};

// The caller owns the result and gives it back through destroy, which deletes the whole Linked and
// with it the struct the pointer refers to.
const clap_plugin* create(const clap_host*) {
  auto* l = new Linked;
  clap_plugin& p = l->plugin;
  p.desc = &kDescriptor;
  p.plugin_data = l;
  p.init = [](const clap_plugin*) { return true; };
  p.destroy = [](const clap_plugin* q) { delete &self(q); };
  p.activate = [](const clap_plugin*, double, uint32_t, uint32_t) { return true; };
  p.deactivate = [](const clap_plugin*) {};
  p.start_processing = [](const clap_plugin*) { return true; };
  p.stop_processing = [](const clap_plugin*) {};
  p.reset = [](const clap_plugin*) {};
  // Only events are handled and no audio buffer is touched, so a test may call it without any.
  p.process = [](const clap_plugin* q, const clap_process* process) -> clap_process_status {
    handleEvents(self(q), process->in_events, process->out_events);
    return CLAP_PROCESS_CONTINUE;
  };
  // No audio ports are offered, just parameters and state.
  p.get_extension = [](const clap_plugin*, const char* id) -> const void* {
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
    return nullptr;
  };
  p.on_main_thread = [](const clap_plugin*) {};
  return &p;
}

// Offers one plug-in; an index other than 0 or an unknown id gives null.
const clap_plugin_factory kFactory{
    [](const clap_plugin_factory*) { return 1u; },
    [](const clap_plugin_factory*, uint32_t index) { return index == 0 ? &kDescriptor : nullptr; },
    [](const clap_plugin_factory*, const clap_host* host, const char* id) {
      return std::strcmp(id, kDescriptor.id) == 0 ? create(host) : nullptr;
    }};

}  // namespace

// The symbol a CLAP host looks up in the module. There is nothing to set up or tear down, so init
// just succeeds.
extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry{
    CLAP_VERSION_INIT, [](const char*) { return true; }, [] {},
    [](const char* id) -> const void* {
      return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
    }};
