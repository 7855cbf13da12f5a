#pragma once

/*
    Factory presets of a CLAP library, read through its preset-discovery factory.

    Local change of this copy (see VERSION): VST3 hosts learn a plug-in's presets from the
    program list of its root unit, so the wrapper lists the presets that the library's providers
    declare inside the plug-in (locations of kind CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) and
    loads one through the plug-in's preset-load extension when the host picks it.

    Presets in files are left out: listing them would mean walking the providers' folders.

    This file is part of the clap-wrappers project which is released under MIT License.
    See file LICENSE or go to https://github.com/free-audio/clap-wrapper for full license details.
*/

#include <clap/clap.h>

#include <string>
#include <vector>

namespace Clap
{

struct FactoryPreset
{
  std::string name;
  std::string loadKey;
};

// The presets inside the plug-in `pluginId` that the providers of `entry` list, in their order:
// each provider's plug-in locations, each preset whose plug-in ids name `pluginId` (abi "clap").
// Empty without a preset-discovery factory. [main-thread]
std::vector<FactoryPreset> discoverFactoryPresets(const clap_plugin_entry_t* entry,
                                                  const char* pluginId);

}  // namespace Clap
