/* A stand-in for ALSA's sequencer, preloaded into a host that insists on one (qtractor) on a
 * machine without /dev/snd/seq:
 *
 *   LD_PRELOAD=build/out/libquenz_alsa_seq_stand_in.so qtractor
 *
 * Every snd_seq_* call that takes the sequencer handle is answered here: opening succeeds with a
 * handle of ours, ports and queues are numbered, nothing is ever received, whatever is sent is
 * dropped, and there are no other clients. The info structures stay ALSA's own (their sizeof,
 * getters and setters never reach the device). A test and measurement tool only: never shipped. */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct StandIn {
  int pipe[2]; /* the read end is what the host polls: never readable */
  int nextPort;
  int nextQueue;
} StandIn;

#define EXPORT __attribute__((visibility("default")))

EXPORT int snd_seq_open(void** handle, const char* name, int streams, int mode) {
  (void)name, (void)streams, (void)mode;
  StandIn* s = calloc(1, sizeof *s);
  if (s == NULL) return -ENOMEM;
  if (pipe(s->pipe) != 0) {
    free(s);
    return -errno;
  }
  *handle = s;
  return 0;
}

EXPORT int snd_seq_close(void* handle) {
  StandIn* s = handle;
  if (s == NULL) return -EINVAL;
  close(s->pipe[0]);
  close(s->pipe[1]);
  free(s);
  return 0;
}

EXPORT int snd_seq_client_id(void* handle) { return handle ? 128 : -EINVAL; }
EXPORT int snd_seq_set_client_name(void* handle, const char* name) {
  (void)name;
  return handle ? 0 : -EINVAL;
}

EXPORT int snd_seq_poll_descriptors_count(void* handle, short events) {
  (void)events;
  return handle ? 1 : 0;
}
EXPORT int snd_seq_poll_descriptors(void* handle, struct pollfd* fds, unsigned int space,
                                    short events) {
  StandIn* s = handle;
  if (s == NULL || space < 1) return 0;
  fds[0].fd = s->pipe[0];
  fds[0].events = events & POLLIN;
  fds[0].revents = 0;
  return 1;
}

EXPORT int snd_seq_create_simple_port(void* handle, const char* name, unsigned int caps,
                                      unsigned int type) {
  (void)name, (void)caps, (void)type;
  StandIn* s = handle;
  return s ? s->nextPort++ : -EINVAL;
}
EXPORT int snd_seq_delete_simple_port(void* handle, int port) {
  (void)port;
  return handle ? 0 : -EINVAL;
}
EXPORT int snd_seq_alloc_queue(void* handle) {
  StandIn* s = handle;
  return s ? s->nextQueue++ : -EINVAL;
}
EXPORT int snd_seq_free_queue(void* handle, int q) {
  (void)q;
  return handle ? 0 : -EINVAL;
}

/* Nothing is ever received. */
EXPORT int snd_seq_event_input(void* handle, void** event) {
  (void)handle;
  if (event) *event = NULL;
  return -EAGAIN;
}
EXPORT int snd_seq_event_input_pending(void* handle, int fetch) {
  (void)handle, (void)fetch;
  return 0;
}
/* Whatever is sent goes nowhere. */
EXPORT int snd_seq_event_output(void* handle, void* event) {
  (void)handle, (void)event;
  return 0;
}
EXPORT int snd_seq_event_output_direct(void* handle, void* event) {
  (void)handle, (void)event;
  return 0;
}
EXPORT int snd_seq_drain_output(void* handle) {
  (void)handle;
  return 0;
}
EXPORT int snd_seq_drop_output(void* handle) {
  (void)handle;
  return 0;
}
EXPORT int snd_seq_drop_input(void* handle) {
  (void)handle;
  return 0;
}
EXPORT int snd_seq_remove_events(void* handle, void* what) {
  (void)handle, (void)what;
  return 0;
}
EXPORT int snd_seq_control_queue(void* handle, int q, int type, int value, void* event) {
  (void)handle, (void)q, (void)type, (void)value, (void)event;
  return 0;
}

/* Queues: their structures keep what ALSA's allocators zeroed. */
EXPORT int snd_seq_get_queue_status(void* handle, int q, void* status) {
  (void)handle, (void)q, (void)status;
  return 0;
}
EXPORT int snd_seq_get_queue_tempo(void* handle, int q, void* tempo) {
  (void)handle, (void)q, (void)tempo;
  return 0;
}
EXPORT int snd_seq_set_queue_tempo(void* handle, int q, void* tempo) {
  (void)handle, (void)q, (void)tempo;
  return 0;
}
EXPORT int snd_seq_set_queue_timer(void* handle, int q, void* timer) {
  (void)handle, (void)q, (void)timer;
  return 0;
}

/* Ports of ours; no other clients, no subscriptions. */
EXPORT int snd_seq_get_port_info(void* handle, int port, void* info) {
  (void)handle, (void)port, (void)info;
  return 0;
}
EXPORT int snd_seq_set_port_info(void* handle, int port, void* info) {
  (void)handle, (void)port, (void)info;
  return 0;
}
EXPORT int snd_seq_get_any_client_info(void* handle, int client, void* info) {
  (void)handle, (void)client, (void)info;
  return -ENOENT;
}
EXPORT int snd_seq_get_any_port_info(void* handle, int client, int port, void* info) {
  (void)handle, (void)client, (void)port, (void)info;
  return -ENOENT;
}
EXPORT int snd_seq_query_next_client(void* handle, void* info) {
  (void)handle, (void)info;
  return -ENOENT;
}
EXPORT int snd_seq_query_next_port(void* handle, void* info) {
  (void)handle, (void)info;
  return -ENOENT;
}
EXPORT int snd_seq_query_port_subscribers(void* handle, void* subs) {
  (void)handle, (void)subs;
  return -ENOENT;
}
EXPORT int snd_seq_subscribe_port(void* handle, void* sub) {
  (void)handle, (void)sub;
  return -ENOENT;
}
EXPORT int snd_seq_unsubscribe_port(void* handle, void* sub) {
  (void)handle, (void)sub;
  return -ENOENT;
}
EXPORT int snd_seq_free_event(void* event) {
  (void)event;
  return 0;
}
