// The one symbol the module exports: the CLAP entry, naming the plug-in library's functions.
#include <clap/clap.h>

#include "plugin/entry.h"

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry{
    CLAP_VERSION_INIT, plugin::entry::init, plugin::entry::deinit, plugin::entry::getFactory};
