// The preset-discovery factory: the host's preset browser lists the factory presets without
// making an instance. Everything here reads constant tables, so any thread may call it, also
// while instances exist.
#include <cstring>

#include "plugin/plugin.h"
#include "sound/factory_presets.h"

namespace plugin {

namespace {

// Offers a host one provider, whose single location is the plug-in itself and whose contents are
// the built-in preset table. A host reads the descriptor by index, creates the provider by its id
// together with an indexer, calls init so that the location is declared, and then asks for that
// location's metadata. The indexer, kept in provider_data, is the only thing that differs between
// providers.
constexpr const char* kCreator = "orvane audio";

const clap_preset_discovery_provider_descriptor kProvider{
    CLAP_VERSION_INIT, "com.reravezadav.quenz.presets", "quenz presets", kCreator};

const clap_universal_plugin_id kPluginId{"clap", "com.reravezadav.quenz"};

// The one place the presets are: inside the plug-in.
const clap_preset_discovery_location kLocation{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "quenz",
                                               CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};

bool providerInit(const clap_preset_discovery_provider* provider) {
  // Set by discoveryCreate. The host's answer to the declaration becomes the result of init, so a
  // refused location fails it.
  const auto* indexer = static_cast<const clap_preset_discovery_indexer*>(provider->provider_data);
  return indexer->declare_location(indexer, &kLocation);
}

void providerDestroy(const clap_preset_discovery_provider* provider) { delete provider; }

bool providerMetadata(const clap_preset_discovery_provider*, uint32_t kind, const char* location,
                      const clap_preset_discovery_metadata_receiver* receiver) {
  // Presets inside the plug-in have no path, so the location must be null, as in kLocation.
  if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location || !receiver) return false;
  for (const formant::presets::Preset& preset : formant::presets::kPresets) {
    // Opens one preset; the calls below describe that one until the next begin_preset. A receiver
    // that answers false ends the listing, which still counts as success.
    if (!receiver->begin_preset(receiver, preset.name, preset.key)) break;
    receiver->add_plugin_id(receiver, &kPluginId);
    receiver->set_flags(receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    receiver->add_creator(receiver, kCreator);
    receiver->set_description(receiver, preset.description);
  }
  return true;
}

const void* providerExtension(const clap_preset_discovery_provider*, const char*) {
  return nullptr;
}

uint32_t discoveryCount(const clap_preset_discovery_factory*) { return 1; }

const clap_preset_discovery_provider_descriptor* discoveryDescriptor(
    const clap_preset_discovery_factory*, uint32_t index) {
  return index == 0 ? &kProvider : nullptr;
}

const clap_preset_discovery_provider* discoveryCreate(const clap_preset_discovery_factory*,
                                                      const clap_preset_discovery_indexer* indexer,
                                                      const char* id) {
  // The null tests come before strcmp reads the id, and nothing is allocated unless every test
  // passes.
  if (!indexer || !id || std::strcmp(id, kProvider.id) != 0 || indexer->clap_version.major == 0)
    return nullptr;
  // The caller owns the provider until it calls destroy, which deletes it.
  return new clap_preset_discovery_provider{
      &kProvider,       const_cast<clap_preset_discovery_indexer*>(indexer),
      providerInit,     providerDestroy,
      providerMetadata, providerExtension};
}

}  // namespace

const clap_preset_discovery_factory kPresetDiscovery{discoveryCount, discoveryDescriptor,
                                                     discoveryCreate};

}  // namespace plugin
