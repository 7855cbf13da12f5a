#pragma once
// The plug-in's entry functions. The module target exports them as the `clap_entry` structure;
// tests that link the plug-in library use `kEntry`, the same three functions.

#include <clap/entry.h>

namespace plugin::entry {

// [main-thread] CLAP 1.2 allows several init calls before deinit: each init is matched by one
// deinit, and only the last deinit (with no instance alive) releases what instances share.
bool init(const char* path);
void deinit();
const void* getFactory(const char* id);

inline constexpr clap_plugin_entry kEntry{CLAP_VERSION_INIT, init, deinit, getFactory};

}  // namespace plugin::entry
