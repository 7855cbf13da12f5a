// What the host keeps and finds of the sound: the saved state through awkward streams, loading a
// factory preset by its key, and the preset browser's crawl of the factory presets.
#include <string>
#include <vector>

#include "sound/factory_presets.h"
#include "tests/plugin/fixture.h"
#include "tools/clap-host/discovery.h"

namespace quenz_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace formant::params;

// Exercises saved state, preset loading and preset discovery from the host's side of CLAP. The
// state tests save through in-memory streams that move a limited piece per call, load the bytes
// into a second instance and save again, so comparing bytes compares sounds. The preset-load tests
// name a preset by location kind, path and key, then check the plug-in's current preset and the
// calls the host counted. The discovery tests crawl the module's provider and hand the found keys
// back to a live instance, which ties the two interfaces together.
class HostState : public PluginTest {
 protected:
  // The table comes from the fixture's own host, but its functions take the plug-in as an
  // argument, so the tests below also use it with other.plugin().
  const clap_plugin_state* state() { return host.extension<clap_plugin_state>(CLAP_EXT_STATE); }
  // The default of SIZE_MAX puts no practical limit on a single write. A failed save is a
  // non-fatal failure here and the bytes received so far are still returned, so a caller that
  // needs content has to check for it.
  std::vector<uint8_t> save(size_t chunk = SIZE_MAX) {
    testhost::OutStream out(chunk);
    EXPECT_TRUE(state()->save(host.plugin(), out.stream()));
    return out.bytes;
  }
  // A sound no factory preset has, with hidden parameters.
  void makeASound() {
    plugin().edit(index(Cutoff), 0.3);
    // A host event for this hidden parameter is ignored, so the value has to go in through edit().
    plugin().edit(index(Oversampling), 2);
    plugin().edit(index(Resonance), 0.77);
  }
};

TEST_F(HostState, StreamsOfAnyPieceSizeCarryTheSameBytes) {
  makeASound();
  const std::vector<uint8_t> whole = save();
  // Two empty saves would compare equal, and the comparisons below would then prove nothing.
  ASSERT_FALSE(whole.empty());
  // A piece of 1 forces a call for each byte, and 10 is no multiple of 4 or 8, so pieces of that
  // size can end in the middle of a wider number.
  for (size_t chunk : {size_t(1), size_t(10), size_t(256)}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(save(chunk), whole);

    // A fresh instance for each piece size, so a sound loaded in an earlier round cannot hide a
    // load that did nothing.
    testhost::Host other;
    ASSERT_TRUE(other.create(*module, kPluginId));
    testhost::InStream in(whole, chunk);
    ASSERT_TRUE(state()->load(other.plugin(), in.stream()));
    // The load has to read to the very end of the stream, not stop once it has the values it
    // wants.
    EXPECT_EQ(in.at, whole.size());
    testhost::OutStream again;
    ASSERT_TRUE(state()->save(other.plugin(), again.stream()));
    EXPECT_EQ(again.bytes, whole);
  }
}

TEST_F(HostState, WriteFailuresEndTheSaveWithFalse) {
  makeASound();
  // A CLAP stream reports an error as -1, while 0 means that no byte was taken. Save has to give
  // up on both: retrying after 0 could go on for ever.
  for (int64_t failWith : {int64_t(0), int64_t(-1)}) {
    for (size_t failAt : {size_t(0), size_t(100)}) {
      // With pieces of 10, the failure at 100 comes after ten full writes, so the size check below
      // expects exactly those 100 bytes and nothing written after the failure.
      testhost::OutStream out(10);
      out.failAt = failAt;
      out.failWith = failWith;
      EXPECT_FALSE(state()->save(host.plugin(), out.stream())) << failWith << " at " << failAt;
      EXPECT_EQ(out.bytes.size(), failAt);
    }
  }
}

// Nothing of a failing, truncated, oversized or foreign state reaches the sound.
TEST_F(HostState, RefusedStatesLeaveTheSoundUntouched) {
  makeASound();
  const std::vector<uint8_t> good = save();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t failAt;
    int64_t failWith;
  };
  std::vector<uint8_t> oversized = good;
  // The good state padded with zeros to one byte over 65,536, so its beginning still looks like a
  // real state.
  oversized.resize(65537, 0);
  // For a read, -1 is an error and 0 is the end of the stream; at 300 both come after thirty
  // pieces of 10. The last three cases never reach their failAt, so their failWith plays no part
  // and they are refused for what they contain or how long they are.
  const Case cases[] = {
      {"read error at once", good, 0, -1},
      {"read error midway", good, 300, -1},
      {"premature end", good, 300, 0},
      {"empty", {}, SIZE_MAX, -1},
      {"not FFMT", std::vector<uint8_t>(900, 'x'), SIZE_MAX, -1},
      {"over 64 KiB", oversized, SIZE_MAX, -1},
  };

  testhost::Host other;
  ASSERT_TRUE(other.create(*module, kPluginId));
  plugin::Plugin& target = plugin::Plugin::from(other.plugin());
  // The begin and end calls make a finished undo step, which canUndo() looks for below. The cutoff
  // of 0.9 differs from the 0.3 in the good state, so a load that got partly through would show in
  // the bytes.
  target.beginEdit(index(Cutoff));
  target.edit(index(Cutoff), 0.9);
  target.endEdit(index(Cutoff));
  testhost::OutStream before;
  ASSERT_TRUE(state()->save(other.plugin(), before.stream()));
  ASSERT_TRUE(target.canUndo());
  for (const Case& c : cases) {
    testhost::InStream in(c.bytes, 10);
    in.failAt = c.failAt;
    in.failWith = c.failWith;
    EXPECT_FALSE(state()->load(other.plugin(), in.stream())) << c.what;
    // Saving again compares hidden parameters and the preset record as well, which reading single
    // values would miss.
    testhost::OutStream after;
    ASSERT_TRUE(state()->save(other.plugin(), after.stream()));
    EXPECT_EQ(after.bytes, before.bytes) << c.what;
    EXPECT_TRUE(target.canUndo()) << c.what << ": the history survives";
  }
  EXPECT_THAT(other.violations(), IsEmpty());
}

// The limit is on the state's size, not on how it is read: 65,536 bytes of a real state load.
TEST_F(HostState, SixtyFourKibibytesLoadOneMoreDoesNot) {
  formant::state::Values sound{};
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = kParams[i].defaultValue;
  // Cutoff defaults to 1, so finding 0.25 at the end shows that the values really were loaded.
  sound[size_t(index(Cutoff))] = 0.25;
  // The accepted size goes first. The checks after the loop then also show that the refused 65,537
  // bytes left the earlier sound and its name of 65,536 - 1,796 = 63,740 characters in place.
  for (size_t size : {size_t(65536), size_t(65537)}) {
    // Version 2 with its preset record is 1,796 bytes plus the name.
    const formant::state::PresetFile record{std::string(size - 1796, 'n'), sound};
    const std::vector<uint8_t> bytes = formant::state::saveState(sound, &record);
    // Guards the 1,796 above: if the format's fixed part changes size, the test stops here instead
    // of testing the wrong limit.
    ASSERT_EQ(bytes.size(), size);
    testhost::InStream in(bytes, 256);
    EXPECT_EQ(state()->load(host.plugin(), in.stream()), size == 65536) << size;
  }
  EXPECT_EQ(plugin().paramValue(index(Cutoff)), 0.25);
  ASSERT_NE(plugin().presetFile(), nullptr);
  EXPECT_EQ(plugin().presetFile()->name.size(), 65536u - 1796u);
}

// Values set by host automation survive save, load into a fresh instance and save again, byte for
// byte.
TEST_F(HostState, HostAutomationReproducesAcrossInstances) {
  ASSERT_TRUE(host.activate(48000, 1, 512));
  ASSERT_TRUE(host.startProcessing());
  testhost::Block block(256);
  // CLAP wants a block's events in order of time, hence the rising frames 0, 10 and 20.
  block.events.add(testhost::paramValueEvent(0, Cutoff, 0.42));
  block.events.add(testhost::paramValueEvent(10, Resonance, 0.6));
  block.events.add(testhost::paramValueEvent(20, RepeatDecay, 0.33));
  ASSERT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
  host.deactivate();
  const std::vector<uint8_t> saved = save(10);

  testhost::Host other;
  ASSERT_TRUE(other.create(*module, kPluginId));
  // The three streams use pieces of 10, 1 and 256, so the equality at the end also holds across
  // different ways of cutting up the data.
  testhost::InStream in(saved, 1);
  ASSERT_TRUE(state()->load(other.plugin(), in.stream()));
  double v = 0;
  ASSERT_TRUE(params()->get_value(other.plugin(), Cutoff, &v));
  // Exact equality is meant: 0.42 has no exact binary form, so a state that stored it as a float
  // would come back as a slightly different double.
  EXPECT_EQ(v, 0.42);
  testhost::OutStream again(256);
  ASSERT_TRUE(state()->save(other.plugin(), again.stream()));
  EXPECT_EQ(again.bytes, saved);
}

// ---- Preset-load --------------------------------------------------------------------------------

class PresetLoad : public PluginTest {
 protected:
  const clap_plugin_preset_load* load() {
    return host.extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
  }
  // Always addresses the fixture's own instance, so the counts in host belong to these calls.
  bool fromLocation(uint32_t kind, const char* location, const char* key) {
    return load()->from_location(host.plugin(), kind, location, key);
  }
};

TEST_F(PresetLoad, FactoryKeyLoadsAsOneStepAndTellsTheHost) {
  ASSERT_NE(load(), nullptr);
  // Hosts that ask by the older compatibility id get the very same table, not a second one.
  EXPECT_EQ(host.extension<void>(CLAP_EXT_PRESET_LOAD_COMPAT), load());
  const int target = 5;
  // Remembered because undo has to bring back this preset, whichever one a new instance starts
  // with.
  const int before = plugin().factoryPreset();
  const formant::presets::Preset& preset = formant::presets::kPresets[target];
  ASSERT_TRUE(fromLocation(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, preset.key));
  EXPECT_EQ(plugin().factoryPreset(), target);
  EXPECT_EQ(plugin().paramValue(index(Cutoff)), preset.values[size_t(index(Cutoff))]);
  EXPECT_EQ(host.count("preset_load.loaded"), 1);
  EXPECT_EQ(host.count("preset_load.on_error"), 0);
  // A preset sets many parameters, yet one undo has to take it back whole. With nothing left to
  // undo afterwards, the load cannot have been recorded as several steps.
  ASSERT_TRUE(plugin().undo());
  EXPECT_EQ(plugin().factoryPreset(), before);
  EXPECT_FALSE(plugin().canUndo());
}

TEST_F(PresetLoad, AnythingElseIsNoSuchPreset) {
  plugin().edit(index(Cutoff), 0.123);
  struct Case {
    uint32_t kind;
    const char* location;
    const char* key;
  };
  // The last three use the key "init" with a path, with the file kind and with an unknown kind, so
  // a matching key is not enough: the kind has to be the plug-in's and the location null.
  const Case cases[] = {
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no-such-key"},
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Init"},  // keys are case-sensitive
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr},
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "/tmp/x.ffpreset", "init"},
      {CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/x.ffpreset", "init"},
      {7, nullptr, "init"},
  };
  for (const Case& c : cases) EXPECT_FALSE(fromLocation(c.kind, c.location, c.key));
  // One error for each refusal, six in all, and the cutoff of 0.123 set at the top must survive
  // them.
  EXPECT_EQ(host.count("preset_load.on_error"), int(std::size(cases)));
  EXPECT_EQ(host.count("preset_load.loaded"), 0);
  for (const std::string& log : host.logs()) EXPECT_EQ(log, "preset error: No such preset");
  EXPECT_EQ(plugin().paramValue(index(Cutoff)), 0.123);
}

// A host reopening a project whose sound came from a factory preset may load that preset again
// before the saved state: the state is the last word, with every edit made after the preset, the
// preset still the origin, and nothing reported to the host as changed.
TEST_F(PresetLoad, AStateLoadedAfterItsPresetKeepsTheEditsMadeSince) {
  const formant::presets::Preset* growl = formant::presets::find("growl");
  ASSERT_NE(growl, nullptr);
  struct Scene {
    const char* name;
    std::vector<std::pair<ParamId, double>> edits;
  };
  const Scene scenes[] = {{"no edit", {}},
                          {"one edit", {{Cutoff, 0.3}}},
                          {"three edits", {{Cutoff, 0.3}, {Drive, 0.4}, {LfoRate, 1}}}};
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    testhost::Host saving, reopened;
    ASSERT_TRUE(saving.create(*module, kPluginId));
    ASSERT_TRUE(reopened.create(*module, kPluginId));
    const auto* loader = saving.extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    const auto* state = saving.extension<clap_plugin_state>(CLAP_EXT_STATE);

    ASSERT_TRUE(loader->from_location(saving.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
                                      nullptr, growl->key));
    testhost::InputEvents edits;
    // The instances are never activated, so the edits go in through flush() instead of process().
    // A flush has no frames, which is why each event has time 0.
    for (const auto& [id, value] : scene.edits) edits.add(testhost::paramValueEvent(0, id, value));
    testhost::OutputEvents ignored;
    saving.flush(edits, ignored);
    testhost::OutStream saved;
    ASSERT_TRUE(state->save(saving.plugin(), saved.stream()));

    ASSERT_TRUE(loader->from_location(reopened.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
                                      nullptr, growl->key));
    testhost::InStream in(saved.bytes);
    ASSERT_TRUE(state->load(reopened.plugin(), in.stream()));
    testhost::OutputEvents out;
    // An empty flush gives the plug-in the chance to hand over changes it still holds, so a
    // parameter event queued by either load would turn up here.
    reopened.flush(testhost::InputEvents{}, out);
    EXPECT_THAT(describe(out), IsEmpty());
    plugin::Plugin& sound = plugin::Plugin::from(reopened.plugin());
    for (const auto& [id, value] : scene.edits) EXPECT_EQ(sound.paramValue(index(id)), value) << id;
    // find() returns a pointer into the table, so subtracting the table's start gives the index
    // that factoryPreset() reports.
    EXPECT_EQ(sound.factoryPreset(), growl - formant::presets::kPresets.data());
    testhost::OutStream again;
    ASSERT_TRUE(state->save(reopened.plugin(), again.stream()));
    EXPECT_EQ(again.bytes, saved.bytes);
    EXPECT_THAT(reopened.violations(), IsEmpty());
  }
}

// A preset loaded from the editor reaches the host's browser too.
TEST_F(PresetLoad, EditorLoadsAreReportedToo) {
  plugin().loadPreset(0);
  EXPECT_EQ(host.count("preset_load.loaded"), 1);
  plugin().loadPreset(int(formant::presets::kPresetCount));  // not a preset: nothing happens
  EXPECT_EQ(host.count("preset_load.loaded"), 1);
}

// Takes away the host's half of preset-load while the plug-in still offers its own, so loads and
// errors have nobody to be reported to.
class WithoutHostPresetLoad : public PluginTest {
  void configure(testhost::Host& h) override {
    h.offer(testhost::Ext::PresetLoad, testhost::Offer::Off);
  }
};

TEST_F(WithoutHostPresetLoad, LoadsAndRefusesQuietly) {
  auto* load = host.extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
  EXPECT_TRUE(load->from_location(host.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                  formant::presets::kPresets[1].key));
  EXPECT_FALSE(
      load->from_location(host.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "x"));
  // The refused key came second and must not disturb the preset loaded before it.
  EXPECT_EQ(plugin().factoryPreset(), 1);
}

// ---- Preset discovery ---------------------------------------------------------------------------

const clap_preset_discovery_factory* discovery(const testhost::Module& module) {
  return static_cast<const clap_preset_discovery_factory*>(
      module.factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
}

// The host's browser, through the built module: 34 presets, every one loadable by its key.
TEST(PresetDiscovery, CrawlListsEveryFactoryPresetAndEachLoads) {
  testhost::Module module = builtModule();
  EXPECT_EQ(module.factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT),
            module.factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
  const testhost::Crawl crawl = testhost::crawlPresets(module);
  ASSERT_TRUE(crawl.ok) << crawl.error;
  ASSERT_EQ(crawl.locations.size(), 1u);
  EXPECT_EQ(crawl.locations[0].flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
  EXPECT_EQ(crawl.locations[0].name, "quenz");
  EXPECT_EQ(crawl.locations[0].kind, uint32_t(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
  EXPECT_FALSE(crawl.locations[0].location.has_value());

  ASSERT_EQ(crawl.presets.size(), 34u);
  // Order counts too: entry i of the crawl is compared with entry i of the table. The size check
  // above has to stop the test first if the counts differ.
  for (size_t i = 0; i < crawl.presets.size(); ++i) {
    const testhost::FoundPreset& p = crawl.presets[i];
    const formant::presets::Preset& table = formant::presets::kPresets[i];
    EXPECT_EQ(p.name, table.name);
    EXPECT_EQ(p.key, table.key);
    EXPECT_THAT(p.pluginIds, ElementsAre("clap:com.reravezadav.quenz"));
    EXPECT_EQ(p.flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
    EXPECT_THAT(p.creators, ElementsAre("orvane audio"));
    EXPECT_EQ(p.description, table.description);
  }

  testhost::Host host;
  ASSERT_TRUE(host.create(module, kPluginId));
  auto* load = host.extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
  ASSERT_NE(load, nullptr);
  // The results go back as the crawl found them. A missing location becomes a null pointer, not an
  // empty string, because a preset inside the plug-in is accepted only without a path.
  for (const testhost::FoundPreset& p : crawl.presets)
    EXPECT_TRUE(load->from_location(host.plugin(), p.location.kind,
                                    p.location.location ? p.location.location->c_str() : nullptr,
                                    p.key.c_str()))
        << p.key;
  EXPECT_EQ(host.count("preset_load.loaded"), 34);
  EXPECT_FALSE(load->from_location(host.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                   "unknown"));
  EXPECT_THAT(host.logs(), ElementsAre("preset error: No such preset"));
  EXPECT_THAT(host.violations(), IsEmpty());
}

TEST(PresetDiscovery, FactoryAndProviderRefuseWhatIsNotTheirs) {
  testhost::Module module = linkedModule();
  const clap_preset_discovery_factory* factory = discovery(module);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->count(factory), 1u);
  const clap_preset_discovery_provider_descriptor* d = factory->get_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->id, "com.reravezadav.quenz.presets");
  EXPECT_STREQ(d->name, "quenz presets");
  EXPECT_STREQ(d->vendor, "orvane audio");
  EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
  EXPECT_EQ(factory->get_descriptor(factory, 1), nullptr);

  testhost::Indexer indexer;
  EXPECT_EQ(factory->create(factory, nullptr, d->id), nullptr);
  EXPECT_EQ(factory->create(factory, indexer.indexer(), nullptr), nullptr);
  // This is the plug-in's id, not the provider's, although it is the beginning of it: ids have to
  // match in full.
  EXPECT_EQ(factory->create(factory, indexer.indexer(), "com.reravezadav.quenz"), nullptr);
  indexer.version = {0, 9, 0};
  EXPECT_EQ(factory->create(factory, indexer.indexer(), d->id), nullptr);
  // Needed before the next create, which would otherwise be refused for the 0.9.0 set above.
  indexer.version = {1, 0, 0};

  const clap_preset_discovery_provider* provider =
      factory->create(factory, indexer.indexer(), d->id);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->desc, d);
  indexer.accept = false;  // the indexer's answer is init's
  EXPECT_FALSE(provider->init(provider));
  EXPECT_EQ(provider->get_extension(provider, CLAP_EXT_PRESET_LOAD), nullptr);

  testhost::Receiver files;
  EXPECT_FALSE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp",
                                      files.receiver()));
  EXPECT_FALSE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "/tmp",
                                      files.receiver()));
  // Both requests must be turned down before the receiver hears of a preset.
  EXPECT_EQ(files.beginCalls, 0);

  // A receiver that refuses the third preset: three begins, two full sets, and still true.
  testhost::Receiver refusing;
  // Counted from zero, so 2 is the third preset.
  refusing.refuseAt = 2;
  EXPECT_TRUE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                     refusing.receiver()));
  EXPECT_EQ(refusing.beginCalls, 3);
  ASSERT_EQ(refusing.presets.size(), 2u);
  for (const testhost::FoundPreset& p : refusing.presets) {
    EXPECT_EQ(p.pluginIds.size(), 1u);
    EXPECT_EQ(p.creators.size(), 1u);
    EXPECT_FALSE(p.description.empty());
  }
  EXPECT_FALSE(refusing.outOfOrder);
  provider->destroy(provider);
}

// The browser may crawl on its own thread while instances play.
TEST(PresetDiscovery, CrawlsWhileAnInstanceLives) {
  testhost::Module module = linkedModule();
  testhost::Host host;
  ASSERT_TRUE(host.create(module, kPluginId));
  ASSERT_TRUE(host.activate(48000));
  testhost::Crawl crawl;
  // The thread writes crawl while this one processes audio, so crawl may be read only after
  // join(), which also makes the writes visible here.
  std::thread browser([&] { crawl = testhost::crawlPresets(module); });
  testhost::Block block(512);
  for (int i = 0; i < 20; ++i) host.process(block);
  browser.join();
  EXPECT_TRUE(crawl.ok) << crawl.error;
  EXPECT_EQ(crawl.presets.size(), 34u);
}

}  // namespace
}  // namespace quenz_test
