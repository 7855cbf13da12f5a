#include "presets.h"

#include <cstring>

namespace Clap
{

namespace
{

// What a provider declares while it is initialised: its locations inside the plug-in.
struct Indexer
{
  clap_preset_discovery_indexer_t clap;
  int pluginLocations = 0;

  Indexer()
  {
    clap.clap_version = CLAP_VERSION;
    clap.name = "clap-wrapper";
    clap.vendor = "free-audio";
    clap.url = "https://github.com/free-audio/clap-wrapper";
    clap.version = "";
    clap.indexer_data = this;
    clap.declare_filetype = [](const clap_preset_discovery_indexer_t*,
                               const clap_preset_discovery_filetype_t*) { return true; };
    clap.declare_location = [](const clap_preset_discovery_indexer_t* indexer,
                               const clap_preset_discovery_location_t* location)
    {
      if (location && location->kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN)
      {
        static_cast<Indexer*>(indexer->indexer_data)->pluginLocations++;
      }
      return true;
    };
    clap.declare_soundpack = [](const clap_preset_discovery_indexer_t*,
                                const clap_preset_discovery_soundpack_t*) { return true; };
    clap.get_extension = [](const clap_preset_discovery_indexer_t*, const char*) -> const void*
    { return nullptr; };
  }
};

// Collects the presets one location lists; a preset counts once a plug-in id names ours.
struct Receiver
{
  clap_preset_discovery_metadata_receiver_t clap;
  const char* pluginId;
  std::vector<FactoryPreset> presets;
  FactoryPreset current;
  bool open = false;   // a preset has begun
  bool ours = false;   // and names our plug-in

  explicit Receiver(const char* id) : pluginId(id)
  {
    clap.receiver_data = this;
    clap.on_error = [](const clap_preset_discovery_metadata_receiver_t*, int32_t, const char*) {};
    clap.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* name,
                           const char* load_key)
    {
      auto self = static_cast<Receiver*>(r->receiver_data);
      self->close();
      if (!name || !*name || !load_key) return true;  // nothing a host could show or load
      self->current = {name, load_key};
      self->open = true;
      return true;
    };
    clap.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t* r,
                            const clap_universal_plugin_id_t* plugin_id)
    {
      auto self = static_cast<Receiver*>(r->receiver_data);
      if (self->open && plugin_id && plugin_id->abi && plugin_id->id &&
          strcmp(plugin_id->abi, "clap") == 0 && strcmp(plugin_id->id, self->pluginId) == 0)
      {
        self->ours = true;
      }
    };
    clap.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    clap.set_flags = [](const clap_preset_discovery_metadata_receiver_t*, uint32_t) {};
    clap.add_creator = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    clap.set_description = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    clap.set_timestamps = [](const clap_preset_discovery_metadata_receiver_t*, clap_timestamp,
                             clap_timestamp) {};
    clap.add_feature = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    clap.add_extra_info = [](const clap_preset_discovery_metadata_receiver_t*, const char*,
                             const char*) {};
  }

  // The preset begun last is complete.
  void close()
  {
    if (open && ours) presets.push_back(current);
    open = ours = false;
  }
};

}  // namespace

std::vector<FactoryPreset> discoverFactoryPresets(const clap_plugin_entry_t* entry,
                                                  const char* pluginId)
{
  std::vector<FactoryPreset> presets;
  if (!entry || !pluginId) return presets;
  auto factory = static_cast<const clap_preset_discovery_factory_t*>(
      entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
  if (!factory)
  {
    factory = static_cast<const clap_preset_discovery_factory_t*>(
        entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));
  }
  if (!factory) return presets;

  const uint32_t count = factory->count(factory);
  for (uint32_t i = 0; i < count; ++i)
  {
    const clap_preset_discovery_provider_descriptor_t* descriptor = factory->get_descriptor(factory, i);
    if (!descriptor || !descriptor->id) continue;
    Indexer indexer;
    const clap_preset_discovery_provider_t* provider = factory->create(factory, &indexer.clap, descriptor->id);
    if (!provider) continue;
    if (provider->init(provider) && indexer.pluginLocations > 0)
    {
      // Locations inside the plug-in have no path: asking once lists them all.
      Receiver receiver(pluginId);
      if (provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                 &receiver.clap))
      {
        receiver.close();
        presets.insert(presets.end(), receiver.presets.begin(), receiver.presets.end());
      }
    }
    provider->destroy(provider);
  }
  return presets;
}

}  // namespace Clap
