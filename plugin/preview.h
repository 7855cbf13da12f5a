#pragma once
// The plug-in's private CLAP extension for tooling: turn the editor's design overlay on or off and
// capture the editor's drawn picture. Plain C structures, so a tool that loads quenz.clap needs
// nothing but this header:
//
//   auto* preview = static_cast<const quenz_plugin_preview_t*>(
//       plugin->get_extension(plugin, QUENZ_EXT_PREVIEW));
//   preview->capture(plugin, &myPicture, [](void* ctx, const uint8_t* rgba, uint32_t w,
//                                          uint32_t h) { ... });   // called once, later
//
// Both functions are [main-thread].

#include <clap/clap.h>
#include <stdbool.h>
#include <stdint.h>

static const CLAP_CONSTEXPR char QUENZ_EXT_PREVIEW[] = "com.reravezadav.quenz.preview/1";

#ifdef __cplusplus
extern "C" {
#endif

// Receives the picture: width x height RGBA pixels, rows top first without gaps. The bytes are
// valid during the call only.
typedef void(CLAP_ABI* quenz_preview_picture_t)(void* context, const uint8_t* rgba, uint32_t width,
                                                uint32_t height);

typedef struct quenz_plugin_preview {
  // The design overlay (outlines, names and positions of the layout areas and text labels);
  // remembered for the next editor when none is open.
  void(CLAP_ABI* set_overlay)(const clap_plugin_t* plugin, bool on);
  // Captures the next picture the editor draws and hands it to `done` with `context`, from a later
  // main-thread callback of the host (a timer or descriptor). False without an open editor or
  // without `done`; nothing is called then.
  bool(CLAP_ABI* capture)(const clap_plugin_t* plugin, void* context, quenz_preview_picture_t done);
} quenz_plugin_preview_t;

#ifdef __cplusplus
}
#endif
