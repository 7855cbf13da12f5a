// The preset-discovery side of the test host: an indexer and a metadata receiver that record
// what a plug-in's providers declare, and a crawl that walks every provider the way a host's
// preset browser does (create, init, the metadata of every declared location, destroy).
//
//   testhost::Crawl crawl = testhost::crawlPresets(module);
//   for (const testhost::FoundPreset& p : crawl.presets) host.loadPreset(p.location, p.key);
#pragma once

#include <clap/clap.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testhost {

class Module;

struct FoundLocation {
  uint32_t flags = 0;
  std::string name;
  uint32_t kind = 0;
  std::optional<std::string> location;  // null for presets inside the plug-in
};

struct FoundPreset {
  std::string name;
  std::string key;
  std::vector<std::string> pluginIds;  // "abi:id"
  std::optional<uint32_t> flags;
  std::vector<std::string> creators;
  std::string description;
  FoundLocation location;  // where the provider was asked
};

// Records the locations a provider declares; declare_location answers `accept`.
class Indexer {
 public:
  Indexer();
  const clap_preset_discovery_indexer* indexer() {
    indexer_.clap_version = version;
    return &indexer_;
  }
  clap_version version = CLAP_VERSION;  // copied into the indexer on every indexer()
  bool accept = true;
  std::vector<FoundLocation> locations;
  int fileTypes = 0, soundpacks = 0;

 private:
  clap_preset_discovery_indexer indexer_{};
};

// Records the metadata of presets; begin_preset refuses the preset number `refuseAt` (0-based)
// and everything after it.
class Receiver {
 public:
  Receiver();
  const clap_preset_discovery_metadata_receiver* receiver() { return &receiver_; }
  size_t refuseAt = SIZE_MAX;
  int beginCalls = 0;
  std::vector<FoundPreset> presets;
  std::vector<std::string> errors;
  FoundLocation asked;      // stamped on each preset
  bool outOfOrder = false;  // metadata came before any begin_preset, or after a refusal

 private:
  FoundPreset* current();
  clap_preset_discovery_metadata_receiver receiver_{};
  bool refused_ = false;
};

struct Crawl {
  bool ok = false;
  std::string error;  // why the crawl failed
  std::vector<FoundLocation> locations;
  std::vector<FoundPreset> presets;
};

// Every provider of the module's preset-discovery factory, crawled.
Crawl crawlPresets(const Module& module);

}  // namespace testhost
