// The entry, the factory, the lifecycle callbacks and the params extension's static answers.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/plugin/fixture.h"

namespace quenz_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace formant::params;

// Checks what the plug-in answers outside the rendering of sound: which factories, descriptors and
// extensions it hands out, which requests it refuses, and what it tells the host about ports,
// latency and parameters. The tests follow the CLAP chain from the entry through a factory to an
// instance and its extension tables, watching the counts of live instances and shared releases on
// the way. Later ones follow a notice from a parameter change to the main-thread callback that
// acts on it, and end with user presets and a state round trip.
TEST(Entry, FactoryAnswersOnlyItsOwnIds) {
  testhost::Module module = linkedModule();
  EXPECT_NE(module.factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  // A longer id, an empty one and one with another version number, so an id has to match as a
  // whole.
  for (const char* id : {"clap.plugin-factory-x", "", "clap.preset-discovery-factory/1"})
    EXPECT_EQ(module.factory(id), nullptr) << id;

  const clap_plugin_factory* factory = module.pluginFactory();
  EXPECT_EQ(factory->get_plugin_count(factory), 1u);
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->id, kPluginId);
  EXPECT_STREQ(d->name, "quenz");
  EXPECT_STREQ(d->vendor, "orvane audio");
  EXPECT_STREQ(d->version, QUENZ_VERSION);
  // The field has to be an empty string, since this comparison also fails for a null pointer.
  EXPECT_STREQ(d->manual_url, "");
  // The maker's web site is one setting: the descriptor names the site that publishes versions.
  EXPECT_EQ(std::string(plugin::kVersionAddress), std::string(d->url) + "/quenz-version.txt");
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 10u);
  std::vector<std::string> features;
  // The feature list has no count and ends with a null pointer.
  for (const char* const* f = d->features; *f; ++f) features.emplace_back(*f);
  EXPECT_THAT(features, ElementsAre("audio-effect", "filter", "glitch", "stereo"));
}

TEST(Entry, CreateRefusesOtherIdsAndPreReleaseHosts) {
  testhost::Module module = linkedModule();
  const clap_plugin_factory* factory = module.pluginFactory();
  testhost::Host host;
  // Compared with a starting count instead of zero, so the test does not depend on what else is
  // alive in the process.
  const int32_t before = plugin::livePluginCount();

  EXPECT_EQ(factory->create_plugin(factory, host.clapHost(), "com.reravezadav.other"), nullptr);
  // A copy, so the version can be lowered without changing the host that creates a real instance
  // below.
  clap_host old = *host.clapHost();
  old.clap_version = {0, 9, 0};
  EXPECT_EQ(factory->create_plugin(factory, &old, kPluginId), nullptr);
  // A refused creation must not leave an instance behind.
  EXPECT_EQ(plugin::livePluginCount(), before);

  ASSERT_TRUE(host.create(module, kPluginId));
  EXPECT_EQ(plugin::livePluginCount(), before + 1);
  host.destroy();
  EXPECT_EQ(plugin::livePluginCount(), before);
}

// What editor windows share is released by the last instance to go, or by the last deinit when
// no instance is alive; never while an instance lives, however often the host calls init.
TEST(Entry, SharedStateOutlivesInstancesAndNestedInits) {
  const clap_plugin_entry& entry = plugin::entry::kEntry;
  ASSERT_TRUE(entry.init("a"));
  ASSERT_TRUE(entry.init("b"));  // CLAP 1.2 allows a second init before deinit
  // Read after both inits, so the checks below see only the releases this test causes.
  const int32_t released = plugin::sharedReleaseCount();
  {
    auto factory =
        static_cast<const clap_plugin_factory*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    testhost::Host first, second;
    ASSERT_TRUE(first.createWith(factory, kPluginId));
    ASSERT_TRUE(second.createWith(factory, kPluginId));
    // The count stays the same through this deinit and the first destroy, goes up by one with the
    // second destroy, and by one more with the last deinit, when no instance is left.
    entry.deinit();  // one init still open, instances alive
    EXPECT_EQ(plugin::sharedReleaseCount(), released);
    first.destroy();
    EXPECT_EQ(plugin::sharedReleaseCount(), released);
    second.destroy();
    EXPECT_EQ(plugin::sharedReleaseCount(), released + 1);
  }
  entry.deinit();
  EXPECT_EQ(plugin::sharedReleaseCount(), released + 2);
}

TEST(Entry, ExtensionTable) {
  testhost::Module module = linkedModule();
  testhost::Host host;
  ASSERT_TRUE(host.create(module, kPluginId));
  for (const char* id : {CLAP_EXT_AUDIO_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_LATENCY})
    EXPECT_NE(host.extension<void>(id), nullptr) << id;
  for (const char* id : {"clap.params.draft", "clap.unknown", ""})
    EXPECT_EQ(host.extension<void>(id), nullptr) << id;
  EXPECT_THAT(host.violations(), IsEmpty());
}

// init looks for the final ids first and falls back to the drafts only when they are missing.
TEST(Entry, InitCollectsDraftExtensionsOnlyAsFallback) {
  testhost::Module module = linkedModule();
  // Creates an instance on a host that offers the two extensions as told, then picks the extension
  // queries out of the host's call log. The ids keep the order in which they were asked for, which
  // the comparisons at the end rely on.
  auto queried = [&](testhost::Offer how) {
    testhost::Host host;
    host.offer(testhost::Ext::ContextMenu, how);
    host.offer(testhost::Ext::PresetLoad, how);
    EXPECT_TRUE(host.create(module, kPluginId));
    std::vector<std::string> ids;
    // rfind with position 0 tests for a prefix, and 14 is the length of "get_extension " with its
    // space.
    for (const testhost::Call& c : host.calls())
      if (c.what.rfind("get_extension ", 0) == 0) ids.push_back(c.what.substr(14));
    return ids;
  };
  // The set of extensions asked for, in whatever order; a draft only after its final id failed.
  const std::vector<std::string> finals = queried(testhost::Offer::Final);
  EXPECT_THAT(finals,
              UnorderedElementsAre("clap.params", "clap.state", "clap.timer-support",
                                   "clap.posix-fd-support", "clap.latency", "clap.preset-load/2",
                                   "clap.gui", "clap.context-menu/1"));
  const std::vector<std::string> drafts = queried(testhost::Offer::DraftOnly);
  EXPECT_THAT(drafts,
              UnorderedElementsAre("clap.params", "clap.state", "clap.timer-support",
                                   "clap.posix-fd-support", "clap.latency", "clap.preset-load/2",
                                   "clap.gui", "clap.context-menu/1", "clap.context-menu.draft/0",
                                   "clap.preset-load.draft/2"));
  // Gives the place of an id in the query order, so comparing two iterators compares when the ids
  // were asked for.
  auto at = [&](const char* id) { return std::find(drafts.begin(), drafts.end(), id); };
  EXPECT_LT(at("clap.context-menu/1"), at("clap.context-menu.draft/0"));
  EXPECT_LT(at("clap.preset-load/2"), at("clap.preset-load.draft/2"));
}

TEST_F(PluginTest, AudioPortsAreOneStereoPairInPlace) {
  auto* ports = host.extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  for (bool input : {true, false}) {
    EXPECT_EQ(ports->count(host.plugin(), input), 1u);
    clap_audio_port_info info{};
    ASSERT_TRUE(ports->get(host.plugin(), 0, input, &info));
    EXPECT_EQ(info.id, input ? 0u : 1u);
    EXPECT_STREQ(info.name, input ? "In" : "Out");
    EXPECT_EQ(info.flags, uint32_t(CLAP_AUDIO_PORT_IS_MAIN));
    EXPECT_EQ(info.channel_count, 2u);
    EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
    // Each port names the other's id, 1 for the input and 0 for the output, which tells the host
    // that the two may share a buffer.
    EXPECT_EQ(info.in_place_pair, input ? 1u : 0u);
    EXPECT_FALSE(ports->get(host.plugin(), 1, input, &info));
  }
}

TEST_F(PluginTest, LatencyIsReportedWhenItChanges) {
  auto* latency = host.extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  EXPECT_EQ(latency->get(host.plugin()), 0u);  // before any activation

  struct Step {
    double rate;
    int reports;  // latency.changed calls so far
  };
  // The counts add up over the steps. The first activation reports because the latency leaves 0,
  // the same rate again adds nothing, and each new rate in the list adds one.
  for (Step step :
       {Step{44100, 1}, Step{44100, 1}, Step{96000, 2}, Step{96000, 2}, Step{48000, 3}}) {
    ASSERT_TRUE(host.activate(step.rate));
    EXPECT_EQ(host.count("latency.changed"), step.reports) << step.rate;
    // CLAP allows a new activation only after the last one has ended.
    host.deactivate();
  }
  host.activate(48000);
  EXPECT_EQ(latency->get(host.plugin()), 108u);
  host.deactivate();
  // A rate nothing can be prepared for is refused and leaves the reported latency alone.
  for (double rate : {0.0, -48000.0, std::nan(""), HUGE_VAL})
    EXPECT_FALSE(host.activate(rate)) << rate;
  // Still the value for 48 kHz: the refused rates must not have replaced it with a result of their
  // own.
  EXPECT_EQ(latency->get(host.plugin()), 108u);
}

TEST_F(PluginTest, ParamsInfo) {
  const clap_plugin_params* p = params();
  ASSERT_EQ(p->count(host.plugin()), 64u);
  clap_param_info info{};
  // Indices run from 0 to 63, so 64 is the first one outside.
  EXPECT_FALSE(p->get_info(host.plugin(), 64, &info));

  std::vector<clap_id> ids;
  for (uint32_t i = 0; i < 64; ++i) {
    ASSERT_TRUE(p->get_info(host.plugin(), i, &info));
    ids.push_back(info.id);
    // Looked up by id and not by position, so the test does not fix the order in which parameters
    // are listed.
    const ParamDef& def = kParams[size_t(kParamIndices[info.id])];
    EXPECT_STREQ(info.name, def.name);
    EXPECT_STREQ(info.module, def.group);
    EXPECT_EQ(info.min_value, def.min);
    EXPECT_EQ(info.max_value, def.max);
    EXPECT_EQ(info.default_value, def.defaultValue);
    // With no cookie handed out, events from the host are matched by their id alone.
    EXPECT_EQ(info.cookie, nullptr);
    if (info.id == Bypass) {
      EXPECT_EQ(info.flags, uint32_t(CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_BYPASS |
                                     CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM));
    }
    if (info.id == Cutoff) {
      EXPECT_EQ(info.flags, uint32_t(CLAP_PARAM_IS_AUTOMATABLE));
    }
  }
  // The ten hidden parameters are not listed.
  for (clap_id hidden : {Formant1Lfo, Oversampling, RepeatPattern, VowelSteps, VowelStepOctaves})
    EXPECT_EQ(std::count(ids.begin(), ids.end(), hidden), 0) << hidden;
}

TEST_F(PluginTest, ParamsValueAndText) {
  const clap_plugin_params* p = params();
  double v = 0;
  EXPECT_FALSE(p->get_value(host.plugin(), 18, &v));
  EXPECT_FALSE(p->get_value(host.plugin(), 76, &v));
  EXPECT_TRUE(p->get_value(host.plugin(), RepeatPattern, &v));  // hidden ones answer too
  EXPECT_EQ(v, 0);
  EXPECT_EQ(value(Cutoff), 1);

  char text[64];
  EXPECT_FALSE(p->value_to_text(host.plugin(), 18, 0, text, sizeof(text)));
  ASSERT_TRUE(p->value_to_text(host.plugin(), Cutoff, 0, text, sizeof(text)));
  // Cutoff is stored as 0 to 1, so its text comes from a mapping: the stored 0 reads as 20 Hz.
  EXPECT_STREQ(text, "20 Hz");
  EXPECT_FALSE(p->text_to_value(host.plugin(), 80, "1", &v));
  ASSERT_TRUE(p->text_to_value(host.plugin(), FormantGain, "3 dB", &v));
  EXPECT_DOUBLE_EQ(v, 3);

  // Repeat Rate's names follow the sound's own Repeat Triplet switch.
  ASSERT_TRUE(p->value_to_text(host.plugin(), RepeatRate, 2, text, sizeof(text)));
  const std::string straight = text;
  plugin().edit(index(RepeatTriplet), 1);
  ASSERT_TRUE(p->value_to_text(host.plugin(), RepeatRate, 2, text, sizeof(text)));
  EXPECT_EQ(std::string(text), straight + "T");
  // The text with its "T" has to lead back to the same step 2, or a host that lets users type
  // values could not read what it was shown.
  ASSERT_TRUE(p->text_to_value(host.plugin(), RepeatRate, text, &v));
  EXPECT_EQ(v, 2);
}

// Flipping Repeat Triplet asks for one main-thread callback, which rescans the texts once.
TEST_F(PluginTest, TripletFlipRescansTextsOnce) {
  // Lets anything left over from creation run first, so the flag and the request below come from
  // the flip alone.
  host.runCallback();
  EXPECT_EQ(host.count("params.rescan.text"), 0);
  ASSERT_TRUE(host.activate(48000));
  ASSERT_TRUE(host.startProcessing());
  testhost::Block block(64);
  block.events.add(testhost::paramValueEvent(10, RepeatTriplet, 1));
  host.process(block);
  // The flip arrives during processing, where the rescan may not be called. The plug-in can only
  // set a flag and ask the host for a callback on the main thread.
  EXPECT_TRUE(plugin().textsRescanPending());
  EXPECT_TRUE(host.callbackRequested());
  host.runCallback();
  plugin().onMainThread();  // a second callback finds nothing to do
  EXPECT_EQ(host.count("params.rescan.text"), 1);
  EXPECT_FALSE(plugin().textsRescanPending());
}

class WithoutHostParams : public PluginTest {
  void configure(testhost::Host& h) override {
    h.offer(testhost::Ext::Params, testhost::Offer::Off);
  }
};

TEST_F(WithoutHostParams, TripletFlipClearsTheFlagAndCallsNothing) {
  plugin().edit(index(RepeatTriplet), 1);
  EXPECT_TRUE(plugin().textsRescanPending());
  host.runCallback();
  // The flag has to be cleared even with nobody to tell, or it would stay pending for good.
  EXPECT_FALSE(plugin().textsRescanPending());
  EXPECT_EQ(host.count("params.rescan.text"), 0);
}

// The presets folder, the file panels and the trash belong to the editor window: without one the
// user preset operations find no folder, also when the user has presets.
TEST_F(PluginTest, WithoutAWindowUserPresetOperationsFail) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenz-plugin-XXXXXX").native();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and the folder's path can be
  // taken from pattern only after the call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const char* previous = std::getenv("QUENZ_PRESETS_DIR");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::string kept = previous ? previous : "";
  ::setenv("QUENZ_PRESETS_DIR", folder.c_str(), 1);
  // With a preset really there, the failures below cannot be put down to an empty folder.
  std::ofstream(folder / "Pad.ffpreset") << "FFMT";

  EXPECT_THAT(plugin().userPresetNames(), IsEmpty());
  EXPECT_EQ(plugin().saveNewUserPreset("New"), "");
  EXPECT_FALSE(plugin().loadUserPreset("Pad"));
  EXPECT_FALSE(plugin().deleteUserPreset("Pad"));
  EXPECT_FALSE(plugin().renameUserPreset("Pad", "Lead"));
  plugin().savePresetFile("Pad");
  EXPECT_TRUE(std::filesystem::exists(folder / "Pad.ffpreset"));
  // Still one file: neither the new preset, nor the renamed one, nor a saved file has appeared.
  // savePresetFile returns nothing, so the folder is the place to see this.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // A variable that was not set has to be removed again, since setting it to an empty string would
  // not be the same.
  if (previous) {
    ::setenv("QUENZ_PRESETS_DIR", kept.c_str(), 1);
  } else {
    ::unsetenv("QUENZ_PRESETS_DIR");
  }
  std::filesystem::remove_all(folder);
}

// The saved state carries hidden parameters too, and comes back byte for byte.
TEST_F(PluginTest, StateRoundTripsThroughHostStreams) {
  auto* state = host.extension<clap_plugin_state>(CLAP_EXT_STATE);
  ASSERT_NE(state, nullptr);
  plugin().edit(index(Oversampling), 2);
  plugin().edit(index(Cutoff), 0.3);
  testhost::OutStream saved(7);  // seven bytes a call
  ASSERT_TRUE(state->save(host.plugin(), saved.stream()));

  testhost::Host other;
  ASSERT_TRUE(other.create(*module, kPluginId));
  // Read in pieces of 10 after being written in pieces of 7, so the load cannot depend on where
  // the save cut the data.
  testhost::InStream source(saved.bytes, 10);
  ASSERT_TRUE(state->load(other.plugin(), source.stream()));
  double v = 0;
  // The table is from the fixture's host but works on the plug-in it is given, so the value read
  // is the second instance's.
  ASSERT_TRUE(params()->get_value(other.plugin(), Oversampling, &v));
  EXPECT_EQ(v, 2);
  testhost::OutStream again;
  ASSERT_TRUE(state->save(other.plugin(), again.stream()));
  EXPECT_EQ(again.bytes, saved.bytes);
  EXPECT_THAT(other.violations(), IsEmpty());
}

}  // namespace
}  // namespace quenz_test
