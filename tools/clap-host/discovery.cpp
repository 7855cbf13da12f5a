/*
 * Fills the C callback tables of CLAP's preset discovery with lambdas that find their C++ object
 * through the table's data pointer, so that what a provider declares ends up in plain vectors.
 * crawlPresets takes the factory from the module and gives each provider a fresh Indexer, which
 * collects locations up to the end of init, and then a fresh Receiver for each of those locations.
 * Presets and locations are gathered in one Crawl. The first failure ends the walk with an error
 * text and `ok` still false, while the results gathered up to then stay in the Crawl.
 */
#include "tools/clap-host/discovery.h"

#include "tools/clap-host/host.h"

namespace testhost {

namespace {

Indexer& indexerOf(const clap_preset_discovery_indexer* i) {
  return *static_cast<Indexer*>(i->indexer_data);
}

Receiver& receiverOf(const clap_preset_discovery_metadata_receiver* r) {
  return *static_cast<Receiver*>(r->receiver_data);
}

}  // namespace

// The table stores `this`, so an Indexer has to stay where it was built for as long as a provider
// holds its table.
Indexer::Indexer() {
  indexer_.name = "quenz test host";
  indexer_.vendor = "quenz";
  indexer_.url = "";
  indexer_.version = "1";
  indexer_.indexer_data = this;
  indexer_.declare_filetype = [](const clap_preset_discovery_indexer* i,
                                 const clap_preset_discovery_filetype*) {
    ++indexerOf(i).fileTypes;
    return true;
  };
  indexer_.declare_location = [](const clap_preset_discovery_indexer* i,
                                 const clap_preset_discovery_location* l) {
    Indexer& self = indexerOf(i);
    if (!l) return false;
    FoundLocation found{l->flags, l->name ? l->name : "", l->kind, std::nullopt};
    // A null location stays nullopt instead of becoming an empty string, so crawlPresets can hand
    // the same null back to get_metadata.
    if (l->location) found.location = l->location;
    self.locations.push_back(found);
    // The answer comes after the recording, so a test that sets `accept` to false still sees what
    // was declared.
    return self.accept;
  };
  indexer_.declare_soundpack = [](const clap_preset_discovery_indexer* i,
                                  const clap_preset_discovery_soundpack*) {
    ++indexerOf(i).soundpacks;
    return true;
  };
  indexer_.get_extension = [](const clap_preset_discovery_indexer*, const char*) -> const void* {
    return nullptr;
  };
  indexer_.clap_version = version;
}

// Picks the preset that a metadata call belongs to, the last one begun. With none begun, or after
// a refusal, it notes the wrong order and returns null, and the callback then drops the value.
FoundPreset* Receiver::current() {
  if (presets.empty() || refused_) {
    outOfOrder = true;
    return nullptr;
  }
  return &presets.back();
}

Receiver::Receiver() {
  receiver_.receiver_data = this;
  receiver_.on_error = [](const clap_preset_discovery_metadata_receiver* r, int32_t,
                          const char* message) {
    receiverOf(r).errors.push_back(message ? message : "");
  };
  receiver_.begin_preset = [](const clap_preset_discovery_metadata_receiver* r, const char* name,
                              const char* key) {
    Receiver& self = receiverOf(r);
    if (self.refused_) self.outOfOrder = true;
    // With `refuseAt` 2 the calls numbered 0 and 1 are accepted and the third is refused. A fourth
    // call is refused too, and sets outOfOrder because `refused_` is already true.
    if (size_t(self.beginCalls++) >= self.refuseAt) {
      self.refused_ = true;
      return false;
    }
    FoundPreset p;
    p.name = name ? name : "";
    p.key = key ? key : "";
    p.location = self.asked;
    self.presets.push_back(std::move(p));
    return true;
  };
  receiver_.add_plugin_id = [](const clap_preset_discovery_metadata_receiver* r,
                               const clap_universal_plugin_id* id) {
    // A missing part becomes empty but the colon stays, so an id without an abi is stored as
    // ":id".
    if (FoundPreset* p = receiverOf(r).current())
      p->pluginIds.push_back(std::string(id && id->abi ? id->abi : "") + ":" +
                             (id && id->id ? id->id : ""));
  };
  // Taken and dropped without asking current(), so calling it too early does not set outOfOrder.
  receiver_.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
  receiver_.set_flags = [](const clap_preset_discovery_metadata_receiver* r, uint32_t flags) {
    if (FoundPreset* p = receiverOf(r).current()) p->flags = flags;
  };
  receiver_.add_creator = [](const clap_preset_discovery_metadata_receiver* r, const char* c) {
    if (FoundPreset* p = receiverOf(r).current()) p->creators.push_back(c ? c : "");
  };
  receiver_.set_description = [](const clap_preset_discovery_metadata_receiver* r, const char* d) {
    if (FoundPreset* p = receiverOf(r).current()) p->description = d ? d : "";
  };
  receiver_.set_timestamps = [](const clap_preset_discovery_metadata_receiver*, clap_timestamp,
                                clap_timestamp) {};
  receiver_.add_feature = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
  receiver_.add_extra_info = [](const clap_preset_discovery_metadata_receiver*, const char*,
                                const char*) {};
}

Crawl crawlPresets(const Module& module) {
  Crawl crawl;
  auto* factory = static_cast<const clap_preset_discovery_factory*>(
      module.factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
  if (!factory) {
    crawl.error = "no preset-discovery factory";
    return crawl;
  }
  const uint32_t count = factory->count(factory);
  for (uint32_t i = 0; i < count; ++i) {
    const clap_preset_discovery_provider_descriptor* desc = factory->get_descriptor(factory, i);
    if (!desc || !desc->id) {
      crawl.error = "provider " + std::to_string(i) + " has no descriptor";
      return crawl;
    }
    // Declared inside the loop and before the provider, so each provider starts with no locations
    // and its indexer outlives it: every path below destroys the provider before this scope ends.
    Indexer indexer;
    const clap_preset_discovery_provider* provider =
        factory->create(factory, indexer.indexer(), desc->id);
    if (!provider) {
      crawl.error = std::string("provider ") + desc->id + " was not created";
      return crawl;
    }
    if (!provider->init(provider)) {
      // A provider whose init failed still has to be destroyed, as it was created.
      provider->destroy(provider);
      crawl.error = std::string("provider ") + desc->id + " failed its init";
      return crawl;
    }
    for (const FoundLocation& location : indexer.locations) {
      Receiver receiver;
      // Has to be set before get_metadata, because begin_preset copies it into each preset.
      receiver.asked = location;
      const bool ok = provider->get_metadata(
          provider, location.kind, location.location ? location.location->c_str() : nullptr,
          receiver.receiver());
      // A provider that reports success still fails here if it sent metadata out of order or
      // called on_error.
      if (!ok || receiver.outOfOrder || !receiver.errors.empty()) {
        provider->destroy(provider);
        crawl.error = "metadata of location " + location.name + " failed";
        return crawl;
      }
      crawl.presets.insert(crawl.presets.end(), receiver.presets.begin(), receiver.presets.end());
    }
    // Added only after all of the provider's metadata was read. After a failure the list therefore
    // lacks the failing provider's locations, though presets from its earlier locations may
    // already be in `presets`.
    crawl.locations.insert(crawl.locations.end(), indexer.locations.begin(),
                           indexer.locations.end());
    provider->destroy(provider);
  }
  crawl.ok = true;
  return crawl;
}

}  // namespace testhost
