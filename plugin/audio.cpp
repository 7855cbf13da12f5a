// The audio driver: the one callback of the plug-in that runs on the host's audio thread, with
// the transport follower and the event handler it uses. Nothing here allocates, locks or waits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/apply_param.h"
#include "plugin/plugin.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace plugin {

namespace {

// Flushes denormal results to zero for the whole call, so the engine's feedback paths never
// crawl through subnormal arithmetic; the host's own setting is put back on return.
class FlushToZero {
 public:
#if defined(__x86_64__) || defined(__i386__)
  FlushToZero() : saved(_mm_getcsr()) { _mm_setcsr(saved | _MM_FLUSH_ZERO_ON); }
  ~FlushToZero() { _mm_setcsr(saved); }

 private:
  unsigned saved;
#elif defined(__aarch64__)
  FlushToZero() {
    asm volatile("mrs %0, fpcr" : "=r"(saved));
    asm volatile("msr fpcr, %0" ::"r"(saved | (uint64_t(1) << 24)));
  }
  ~FlushToZero() { asm volatile("msr fpcr, %0" ::"r"(saved)); }

 private:
  uint64_t saved;
#endif
};

bool usable(const clap_audio_buffer* buses, uint32_t count) {
  return buses && count > 0 && buses[0].channel_count >= 2;
}

// ---- Audio ports and latency ------------------------------------------------------------------

uint32_t portsCount(const clap_plugin*, bool) { return 1; }

bool portsGet(const clap_plugin*, uint32_t index, bool isInput, clap_audio_port_info* info) {
  if (index != 0 || !info) return false;
  *info = {};
  info->id = isInput ? 0 : 1;
  std::snprintf(info->name, sizeof(info->name), "%s", isInput ? "In" : "Out");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = isInput ? 1 : 0;
  return true;
}

uint32_t latencyGet(const clap_plugin* p) { return Plugin::from(p).reportedLatency(); }

}  // namespace

const clap_plugin_audio_ports kAudioPorts{portsCount, portsGet};
const clap_plugin_latency kLatency{latencyGet};

clap_process_status Plugin::process(const clap_process& p) {
  if (!usable(p.audio_inputs, p.audio_inputs_count) ||
      !usable(p.audio_outputs, p.audio_outputs_count))
    return CLAP_PROCESS_ERROR;
  const float* const* in = p.audio_inputs[0].data32;
  float* const* out = p.audio_outputs[0].data32;
  const uint32_t frames = p.frames_count;
  if (frames > 0 && (!in || !out || !in[0] || !in[1] || !out[0] || !out[1])) {
    // A host without 32-bit buffers gets silence where it gave us somewhere to write it.
    if (out)
      for (int c = 0; c < 2; ++c)
        if (out[c]) std::memset(out[c], 0, frames * sizeof(float));
    return CLAP_PROCESS_ERROR;
  }

  FlushToZero ftz;
  if (frames > 0) recordArrival(frames);
  drainMain(p.out_events);
  followTransport(p.transport);

  const clap_input_events* events = p.in_events;
  const uint32_t eventCount = events ? events->size(events) : 0;
  uint32_t next = 0;
  uint32_t pos = 0;
  while (pos < frames) {
    // Events at or before pos take effect here; the next later one ends the segment.
    uint32_t segmentEnd = frames;
    for (; next < eventCount; ++next) {
      const clap_event_header* e = events->get(events, next);
      if (!e) continue;
      if (e->time > pos) {
        segmentEnd = std::min(e->time, frames);
        break;
      }
      handleEvent(*e);
    }
    for (uint32_t start = pos; start < segmentEnd;) {
      const uint32_t end = std::min(start + kMaxChunk, segmentEnd);
      recordInput(in[0], in[1], start, end);
      engine.process(in[0], in[1], out[0], out[1], start, end);
      recordOutput(out[0], out[1], start, end);
      recordScope(out[0], out[1], start, end);
      start = end;
    }
    pos = segmentEnd;
  }

  clockBeatsPerBar.store(engine.clock.beatsPerBar, std::memory_order_relaxed);
  clockBarOrigin.store(engine.clock.barOrigin, std::memory_order_relaxed);
  clockTempo.store(engine.clock.tempo, std::memory_order_relaxed);

  // Events at or beyond the block's end (all of them in an empty block).
  for (; next < eventCount; ++next)
    if (const clap_event_header* e = events->get(events, next)) handleEvent(*e);
  return CLAP_PROCESS_CONTINUE;
}

void Plugin::handleEvent(const clap_event_header& e) {
  if (e.space_id != CLAP_CORE_EVENT_SPACE_ID) return;
  if (e.type == CLAP_EVENT_PARAM_VALUE && e.size >= sizeof(clap_event_param_value)) {
    const auto& ev = reinterpret_cast<const clap_event_param_value&>(e);
    if (ev.param_id > formant::params::kMaxParamId) return;
    const int32_t index = formant::params::kParamIndices[ev.param_id];
    if (index < 0 || !kIsHostParam[size_t(index)]) return;
    const formant::params::ParamDef& def = formant::params::kParams[size_t(index)];
    double v = std::isnan(ev.value) ? def.min : std::clamp(ev.value, def.min, def.max);
    if (def.stepped) v = std::round(v);  // halves away from zero
    storeValue(index, v);
    formant::params::applyParam(engine, def.id, v);
  } else if (e.type == CLAP_EVENT_TRANSPORT && e.size >= sizeof(clap_event_transport)) {
    followTransport(&reinterpret_cast<const clap_event_transport&>(e));
  }
}

void Plugin::followTransport(const clap_event_transport* t) {
  formant::engine::BeatClock& clock = engine.clock;
  if (!t || t->flags == 0) {
    clock.loopStart = 0;
    clock.loopEnd = 0;
    if (clock.playing) clock.clockOrigin = 0;
    clock.beatsSinceTransport = 0;
    clock.playing = false;
    return;
  }
  const auto toBeats = [](clap_beattime b) { return double(b) / double(CLAP_BEATTIME_FACTOR); };
  const double tempo = (t->flags & CLAP_TRANSPORT_HAS_TEMPO) ? t->tempo : 0;
  double beatsPerBar = clock.beatsPerBar;
  if ((t->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) && t->tsig_num != 0 && t->tsig_denom != 0)
    beatsPerBar = double(t->tsig_num) * 4.0 / double(t->tsig_denom);  // 7/8 is 3.5 beats
  const bool following =
      (t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) && (t->flags & CLAP_TRANSPORT_IS_PLAYING);
  const double barOrigin = following ? toBeats(t->bar_start) : clock.barOrigin;
  double loopStart = 0, loopEnd = 0;
  if (t->flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) {
    loopStart = toBeats(t->loop_start_beats);
    loopEnd = toBeats(t->loop_end_beats);
  }
  if (tempo > 0) {
    clock.tempo = std::clamp(tempo, 1.0, 10000.0);
    clock.beatsPerFrame = clock.tempo / 60.0 / engine.sampleRate();
  }
  clock.loopStart = 0;
  clock.loopEnd = 0;

  if (following) {
    const double pos = toBeats(t->song_pos_beats);
    const double tolerance = clock.beatsPerFrame * 64;  // a jump of 64 frames is absorbed
    if (!clock.playing || std::abs(pos - clock.beatPosition) > tolerance)
      engine.resyncClock(clock.playing ? clock.beatsSinceTransport : 0);
    clock.beatPosition = pos;
    const double loopLength = loopEnd - loopStart;
    if (pos < loopEnd && loopLength > tolerance) {
      clock.loopStart = loopStart;
      clock.loopEnd = loopEnd;
    }
    // A host may report the position at (or a hair before) the loop's end: that is its start.
    if (loopEnd > loopStart && pos + engine.repeatSettings.grid * 1e-9 >= loopEnd) {
      clock.beatPosition = pos - loopLength;
      engine.resyncClock(0);
    }
  } else if (clock.playing) {
    clock.clockOrigin = 0;
  }
  clock.beatsSinceTransport = 0;
  clock.playing = following;
  clock.barOrigin = barOrigin;
  if (beatsPerBar > 0) clock.beatsPerBar = beatsPerBar;
}

}  // namespace plugin
