// quenz.vst3 as a VST3 host sees it (the VST 3 SDK's hosting classes), against quenz.clap as a
// CLAP host sees it (our test host): the same parameters with the same names, groups, default
// texts and flags, the same latency, the same sound from the same input, and the factory presets
// that CLAP's preset discovery lists as the VST3 program list, loaded as CLAP's preset-load does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "public.sdk/source/vst/hosting/plugprovider.h"
#include "public.sdk/source/vst/hosting/processdata.h"
#include "public.sdk/source/vst/utility/stringconvert.h"
#include "tests/vst3/linked_fixture.h"
#include "tools/clap-host/discovery.h"
#include "tools/clap-host/host.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using ::testing::ElementsAreArray;

constexpr const char* kPluginId = "com.reravezadav.quenz";
constexpr int32 kBlock = 512;

// One parameter as a host lists it.
struct ParamView {
  uint32_t id = 0;
  std::string name, group, defaultText;
  bool bypass = false, automatable = false;
  int32_t steps = 0;  // 0 for continuous
  bool operator==(const ParamView&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ParamView& p) {
  return os << p.id << " \"" << p.name << "\" [" << p.group << "] default \"" << p.defaultText
            << "\"" << (p.bypass ? " bypass" : "") << (p.automatable ? " automatable" : "")
            << " steps " << p.steps;
}

std::string utf8(const TChar* text) { return StringConvert::convert(text); }

// The module's one audio effect, created and initialised the way a VST3 host does it.
class Vst3Instance {
 public:
  explicit Vst3Instance(const char* bundle = QUENZ_VST3_PATH) {
    PluginContextFactory::instance().setPluginContext(hostApp.get());
    std::string error;
    module = VST3::Hosting::Module::create(bundle, error);
    if (!module) {
      ADD_FAILURE() << "module: " << error;
      return;
    }
    for (const VST3::Hosting::ClassInfo& info : module->getFactory().classInfos()) {
      if (info.category() != kVstAudioEffectClass) continue;
      provider = owned(new PlugProvider(module->getFactory(), info, true));
      break;
    }
    if (!provider || !provider->initialize()) {
      ADD_FAILURE() << "no audio effect class could be set up";
      return;
    }
    component = provider->getComponentPtr();
    controller = provider->getControllerPtr();
    processor = FUnknownPtr<IAudioProcessor>(component);
  }
  ~Vst3Instance() {
    processor = nullptr;
    controller = nullptr;
    component = nullptr;
    provider = nullptr;  // terminates both
    module = nullptr;
  }

  bool ready() const { return component && controller && processor; }

  std::vector<ParamView> params() const {
    std::map<UnitID, std::string> units;
    if (FUnknownPtr<IUnitInfo> unitInfo(controller); unitInfo) {
      for (int32 i = 0; i < unitInfo->getUnitCount(); ++i) {
        UnitInfo unit{};
        if (unitInfo->getUnitInfo(i, unit) == kResultOk) units[unit.id] = utf8(unit.name);
      }
    }
    std::vector<ParamView> list;
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
      ParameterInfo info{};
      EXPECT_EQ(controller->getParameterInfo(i, info), kResultOk) << i;
      if (info.flags & ParameterInfo::kIsProgramChange) continue;  // the factory presets
      String128 text{};
      EXPECT_EQ(controller->getParamStringByValue(info.id, info.defaultNormalizedValue, text),
                kResultOk)
          << info.id;
      ParamView p;
      p.id = info.id;
      p.name = utf8(info.title);
      p.group = info.unitId == kRootUnitId ? "" : units[info.unitId];
      p.defaultText = utf8(text);
      p.bypass = (info.flags & ParameterInfo::kIsBypass) != 0;
      p.automatable = (info.flags & ParameterInfo::kCanAutomate) != 0;
      p.steps = info.stepCount;
      list.push_back(p);
    }
    return list;
  }

  // setupProcessing, then activation: latency is defined only for an active component.
  void activate(double sampleRate) {
    ProcessSetup setup{kRealtime, kSample32, kBlock, sampleRate};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    active = true;
  }
  void deactivate() {
    if (active) component->setActive(false);
    active = false;
  }

  IPtr<HostApplication> hostApp = owned(new HostApplication);
  VST3::Hosting::Module::Ptr module;
  IPtr<PlugProvider> provider;
  IPtr<IComponent> component;
  IPtr<IEditController> controller;
  FUnknownPtr<IAudioProcessor> processor;
  bool active = false;
};

// The same plug-in through quenz.clap.
class ClapInstance {
 public:
  ClapInstance() {
    std::string error;
    module = testhost::Module::load(QUENZ_CLAP_PATH, error);
    if (!module) {
      ADD_FAILURE() << "module: " << error;
      return;
    }
    created = host.create(*module, kPluginId);
    EXPECT_TRUE(created);
  }
  ~ClapInstance() { host.destroy(); }

  std::vector<ParamView> params() const {
    const auto* ext = host.extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    std::vector<ParamView> list;
    for (uint32_t i = 0; i < ext->count(host.plugin()); ++i) {
      clap_param_info info{};
      EXPECT_TRUE(ext->get_info(host.plugin(), i, &info)) << i;
      char text[256] = {};
      EXPECT_TRUE(ext->value_to_text(host.plugin(), info.id, info.default_value, text, 256));
      ParamView p;
      p.id = info.id;
      p.name = info.name;
      p.group = info.module;
      p.defaultText = text;
      p.bypass = (info.flags & CLAP_PARAM_IS_BYPASS) != 0;
      p.automatable = (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0;
      const bool stepped = info.flags & (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM);
      p.steps = stepped ? int32_t(std::lround(info.max_value - info.min_value)) : 0;
      list.push_back(p);
    }
    return list;
  }

  std::vector<uint8_t> saveState() const {
    const auto* ext = host.extension<clap_plugin_state>(CLAP_EXT_STATE);
    std::vector<uint8_t> bytes;
    clap_ostream stream{&bytes, [](const clap_ostream* s, const void* data, uint64_t size) {
                          auto* out = static_cast<std::vector<uint8_t>*>(s->ctx);
                          const auto* from = static_cast<const uint8_t*>(data);
                          out->insert(out->end(), from, from + size);
                          return int64_t(size);
                        }};
    EXPECT_TRUE(ext && ext->save(host.plugin(), &stream));
    return bytes;
  }

  clap_param_info paramInfo(clap_id id) const {
    const auto* ext = host.extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    for (uint32_t i = 0; i < ext->count(host.plugin()); ++i) {
      clap_param_info info{};
      if (ext->get_info(host.plugin(), i, &info) && info.id == id) return info;
    }
    ADD_FAILURE() << "no parameter " << id;
    return {};
  }

  uint32_t latency() const {
    const auto* ext = host.extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
    return ext ? ext->get(host.plugin()) : 0;
  }

  std::optional<testhost::Module> module;
  testhost::Host host;
  bool created = false;
};

std::vector<uint8_t> vst3State(IComponent& component) {
  MemoryStream stream;
  EXPECT_EQ(component.getState(&stream), kResultOk);
  return {stream.getData(), stream.getData() + stream.getSize()};
}

// A stereo test signal with something for every stage: a tone per channel and clicks.
float testSample(int channel, int64_t frame) {
  const double tone = 0.4 * std::sin(frame * (channel ? 0.031 : 0.017));
  return float(tone + (frame % 1500 == 0 ? 0.9 : 0.0));
}

TEST(Vst3, BothModulesReportTheProjectVersion) {
  // The version is set once, as the CMake project's; both built modules must report it.
  std::string error;
  std::optional<testhost::Module> clap = testhost::Module::load(QUENZ_CLAP_PATH, error);
  ASSERT_TRUE(clap) << error;
  const clap_plugin_factory* factory = clap->pluginFactory();
  ASSERT_NE(factory, nullptr);
  ASSERT_EQ(factory->get_plugin_count(factory), 1u);
  EXPECT_STREQ(factory->get_plugin_descriptor(factory, 0)->version, QUENZ_VERSION);

  VST3::Hosting::Module::Ptr vst3 = VST3::Hosting::Module::create(QUENZ_VST3_PATH, error);
  ASSERT_TRUE(vst3) << error;
  const auto classes = vst3->getFactory().classInfos();
  ASSERT_FALSE(classes.empty());
  for (const VST3::Hosting::ClassInfo& info : classes) {
    EXPECT_EQ(info.version(), QUENZ_VERSION) << info.name() << " (" << info.category() << ")";
  }
}

TEST(Vst3, ParametersMatchTheClapSide) {
  Vst3Instance vst3;
  ClapInstance clap;
  ASSERT_TRUE(vst3.ready());
  ASSERT_TRUE(clap.created);

  const std::vector<ParamView> expected = clap.params();
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_THAT(vst3.params(), ElementsAreArray(expected));

  // Exactly one of them is the bypass a VST3 host switches: "Bypass".
  int bypasses = 0;
  for (const ParamView& p : expected) bypasses += p.bypass;
  EXPECT_EQ(bypasses, 1);
}

// The 34 factory presets: the root unit's program list names them in the order CLAP's preset
// discovery lists them, and its program change, a list in the root unit that hosts do not
// automate, loads one: the saved state is byte for byte what CLAP's preset-load of the same
// preset leaves, which names the preset the sound came from (the editor's preset bar shows it).
TEST(Vst3, FactoryPresetsAreTheRootUnitsProgramList) {
  Vst3Instance vst3;
  ASSERT_TRUE(vst3.ready());
  std::string error;
  std::optional<testhost::Module> module = testhost::Module::load(QUENZ_CLAP_PATH, error);
  ASSERT_TRUE(module) << error;
  const testhost::Crawl crawl = testhost::crawlPresets(*module);
  ASSERT_TRUE(crawl.ok) << crawl.error;
  ASSERT_EQ(crawl.presets.size(), 34u);

  FUnknownPtr<IUnitInfo> units(vst3.controller);
  ASSERT_TRUE(units);
  std::optional<UnitInfo> root;
  for (int32 i = 0; i < units->getUnitCount(); ++i) {
    UnitInfo unit{};
    if (units->getUnitInfo(i, unit) == kResultOk && unit.id == kRootUnitId) root = unit;
  }
  ASSERT_TRUE(root);
  ASSERT_EQ(units->getProgramListCount(), 1);
  ProgramListInfo list{};
  ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
  EXPECT_EQ(list.id, root->programListId);
  EXPECT_EQ(utf8(list.name), "Factory Presets");
  ASSERT_EQ(list.programCount, 34);
  for (int32 i = 0; i < list.programCount; ++i) {
    String128 name{};
    ASSERT_EQ(units->getProgramName(list.id, i, name), kResultOk) << i;
    EXPECT_EQ(utf8(name), crawl.presets[size_t(i)].name) << i;
  }

  std::vector<ParameterInfo> changes;
  for (int32 i = 0; i < vst3.controller->getParameterCount(); ++i) {
    ParameterInfo info{};
    ASSERT_EQ(vst3.controller->getParameterInfo(i, info), kResultOk);
    if (info.flags & ParameterInfo::kIsProgramChange) changes.push_back(info);
  }
  ASSERT_EQ(changes.size(), 1u);
  const ParameterInfo& change = changes[0];
  EXPECT_EQ(ParamID(list.id), change.id);
  EXPECT_EQ(change.unitId, kRootUnitId);
  EXPECT_EQ(change.stepCount, 33);
  EXPECT_EQ(change.flags, ParameterInfo::kIsProgramChange | ParameterInfo::kIsList);
  String128 text{};
  ASSERT_EQ(vst3.controller->getParamStringByValue(change.id, 17 / 33.0, text), kResultOk);
  EXPECT_EQ(utf8(text), crawl.presets[17].name);
  ParamValue normalized = -1;
  std::u16string typed = VST3::StringConvert::convert(crawl.presets[5].name);
  ASSERT_EQ(vst3.controller->getParamValueByString(change.id, typed.data(), normalized),
            kResultOk);
  EXPECT_DOUBLE_EQ(normalized, 5 / 33.0);

  // Programs as a host picks them, the first, a later one and the same one again after an edit.
  constexpr ParamID kMix = 28;
  for (int program : {0, 21, 33, 33}) {
    SCOPED_TRACE(program);
    ClapInstance clap;
    ASSERT_TRUE(clap.created);
    const auto* load = clap.host.extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    ASSERT_NE(load, nullptr);
    const testhost::FoundPreset& preset = crawl.presets[size_t(program)];
    ASSERT_TRUE(load->from_location(clap.host.plugin(), preset.location.kind, nullptr,
                                    preset.key.c_str()));
    ASSERT_EQ(vst3.controller->setParamNormalized(change.id, program / 33.0), kResultTrue);
    EXPECT_EQ(vst3State(*vst3.component), clap.saveState());
    ASSERT_EQ(vst3.controller->setParamNormalized(kMix, 0.123), kResultTrue);  // the user edits
  }
}

// A component handler that stands for a host holding a lock of its own while it loads a program or
// a state and taking it again in restartComponent, as Ardour 7.3 does with its engine's process
// lock: a restart while `locked` would hang that host. It keeps the values it was told of, as a
// host's view of them.
class LockingHandler : public FObject, public IComponentHandler {
 public:
  tresult PLUGIN_API beginEdit(ParamID id) override {
    open.insert(id);
    return kResultOk;
  }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override {
    if (!open.count(id)) ++editsOutsideGestures;
    seen[id] = value;
    return kResultOk;
  }
  tresult PLUGIN_API endEdit(ParamID id) override {
    open.erase(id);
    return kResultOk;
  }
  tresult PLUGIN_API restartComponent(int32 flags) override {
    (locked ? restartsWhileLocked : restarts).push_back(flags);
    return kResultOk;
  }
  bool locked = false;
  std::vector<int32> restarts, restartsWhileLocked;
  std::map<ParamID, ParamValue> seen;
  std::set<ParamID> open;
  int editsOutsideGestures = 0;

  OBJ_METHODS(LockingHandler, FObject)
  DEFINE_INTERFACES
  DEF_INTERFACE(IComponentHandler)
  END_DEFINE_INTERFACES(FObject)
  REFCOUNT_METHODS(FObject)
};

// Ardour 7.3 would hang on a restart inside its program or state load, and without it would keep
// showing, and save beside the state, the values from before the program: a program change tells
// the host its new values as edits before it returns, and restarts only afterwards.
TEST(Vst3, LoadingAProgramOrAStateNeverCallsBackIntoTheHost) {
  Vst3Instance vst3;
  ASSERT_TRUE(vst3.ready());
  IPtr<LockingHandler> handler = owned(new LockingHandler);
  ASSERT_EQ(vst3.controller->setComponentHandler(handler), kResultOk);
  ParamID change = kNoParamId;
  for (int32 i = 0; i < vst3.controller->getParameterCount(); ++i) {
    ParameterInfo info{};
    if (vst3.controller->getParameterInfo(i, info) == kResultOk &&
        (info.flags & ParameterInfo::kIsProgramChange))
      change = info.id;
  }
  ASSERT_NE(change, kNoParamId);

  const auto values = [&] {
    std::vector<ParamValue> all;
    for (int32 i = 0; i < vst3.controller->getParameterCount(); ++i) {
      ParameterInfo info{};
      vst3.controller->getParameterInfo(i, info);
      all.push_back(vst3.controller->getParamNormalized(info.id));
    }
    return all;
  };
  handler->locked = true;
  ASSERT_EQ(vst3.controller->setParamNormalized(change, 3 / 33.0), kResultTrue);
  const std::vector<uint8_t> third = vst3State(*vst3.component);
  const std::vector<ParamValue> thirdValues = values();
  EXPECT_GT(handler->seen.size(), 5u);  // the values this program changes
  for (const auto& [id, value] : handler->seen)
    EXPECT_EQ(value, vst3.controller->getParamNormalized(id)) << id;
  EXPECT_EQ(handler->seen.count(change), 0u);
  EXPECT_EQ(handler->editsOutsideGestures, 0);
  ASSERT_EQ(vst3.controller->setParamNormalized(change, 0.0), kResultTrue);
  EXPECT_NE(values(), thirdValues);
  MemoryStream stream(const_cast<uint8_t*>(third.data()), TSize(third.size()));
  ASSERT_EQ(vst3.component->setState(&stream), kResultOk);
  handler->locked = false;
  EXPECT_THAT(handler->restartsWhileLocked, ::testing::IsEmpty());
  // The host reads the loaded values back all the same.
  EXPECT_EQ(vst3State(*vst3.component), third);
  std::vector<ParamValue> now = values();
  now.back() = thirdValues.back();  // the program change itself stays where the host set it
  EXPECT_EQ(now, thirdValues);
  vst3.controller->setComponentHandler(nullptr);
}

// Ardour keeps the values it is told of as 32-bit floats and hands them to the processor at the
// next cycle: that echo of a program's values leaves them as the program set them, so the sound is
// still the preset, unchanged, as CLAP's preset-load leaves it.
TEST(Vst3, AHostsRoundedEchoOfAProgramLeavesItsValues) {
  Vst3Instance vst3;
  ClapInstance clap;
  ASSERT_TRUE(vst3.ready());
  ASSERT_TRUE(clap.created);
  IPtr<LockingHandler> handler = owned(new LockingHandler);
  ASSERT_EQ(vst3.controller->setComponentHandler(handler), kResultOk);
  ParamID change = kNoParamId;
  for (int32 i = 0; i < vst3.controller->getParameterCount(); ++i) {
    ParameterInfo info{};
    if (vst3.controller->getParameterInfo(i, info) == kResultOk &&
        (info.flags & ParameterInfo::kIsProgramChange))
      change = info.id;
  }
  ASSERT_NE(change, kNoParamId);
  vst3.activate(48000);
  ASSERT_EQ(vst3.processor->setProcessing(true), kResultOk);

  constexpr int kProgram = 21;
  ASSERT_EQ(vst3.controller->setParamNormalized(change, kProgram / 33.0), kResultTrue);
  ParameterChanges echo;
  int rounded = 0;
  for (const auto& [id, value] : handler->seen) {
    int32 index = 0;
    echo.addParameterData(id, index)->addPoint(0, double(float(value)), index);
    rounded += double(float(value)) != value;
  }
  EXPECT_GT(rounded, 0) << "the echo is no echo of a float host";
  HostProcessData data;
  ASSERT_TRUE(data.prepare(*vst3.component, kBlock, kSample32));
  data.numSamples = kBlock;
  data.inputParameterChanges = &echo;
  ASSERT_EQ(vst3.processor->process(data), kResultOk);

  std::string error;
  std::optional<testhost::Module> module = testhost::Module::load(QUENZ_CLAP_PATH, error);
  ASSERT_TRUE(module) << error;
  const testhost::Crawl crawl = testhost::crawlPresets(*module);
  ASSERT_TRUE(crawl.ok) << crawl.error;
  const testhost::FoundPreset& preset = crawl.presets.at(kProgram);
  const auto* load = clap.host.extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
  ASSERT_TRUE(load->from_location(clap.host.plugin(), preset.location.kind, nullptr,
                                  preset.key.c_str()));
  EXPECT_EQ(vst3State(*vst3.component), clap.saveState());

  vst3.processor->setProcessing(false);
  vst3.deactivate();
  vst3.controller->setComponentHandler(nullptr);
}

// The program change of the factory presets.
ParamID programChange(IEditController& controller) {
  for (int32 i = 0; i < controller.getParameterCount(); ++i) {
    ParameterInfo info{};
    if (controller.getParameterInfo(i, info) == kResultOk &&
        (info.flags & ParameterInfo::kIsProgramChange))
      return info.id;
  }
  return kNoParamId;
}

// Ardour 7.3 hosting the VST3, as gdb shows it: it keeps every value as a 32-bit float; an edit
// the plug-in reports is kept, handed back to the edit controller at once, and queued for the
// processor behind everything else until its next process(); a restart for values, or a state
// load whose setComponentState succeeds, reads every value back, and one that differs from what
// it kept is a change (the project is marked modified, the preset name gains a "*"); its own
// edits (a control moved, a project's values restored) are queued for the processor.
class FloatHost : public FObject, public IComponentHandler {
 public:
  explicit FloatHost(IEditController& c) : controller(c) {
    for (int32 i = 0; i < c.getParameterCount(); ++i) {
      ParameterInfo info{};
      if (c.getParameterInfo(i, info) != kResultOk ||
          (info.flags & ParameterInfo::kIsProgramChange))
        continue;
      kept[info.id] = float(info.defaultNormalizedValue);
    }
  }
  tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override {
    kept[id] = float(value);
    late.emplace_back(id, float(value));
    controller.setParamNormalized(id, kept[id]);
    return kResultOk;
  }
  tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
  tresult PLUGIN_API restartComponent(int32 flags) override {
    if (flags & kParamValuesChanged) readBack();
    return kResultOk;
  }

  // The host's own edit: a control moved, or a saved value restored.
  void set(ParamID id, float normalized) {
    kept[id] = normalized;
    queued[id] = normalized;
  }
  // A program from the host's preset menu, as the host computes its value.
  void pickProgram(int program, int programs) {
    controller.setParamNormalized(programChange(controller), program / (programs - 1.f));
  }
  // A state load: the component's state, then the edit controller's.
  void loadState(IComponent& component, const std::vector<uint8_t>& bytes) {
    MemoryStream stream(const_cast<uint8_t*>(bytes.data()), TSize(bytes.size()));
    ASSERT_EQ(component.setState(&stream), kResultOk);
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
    if (controller.setComponentState(&stream) == kResultOk) readBack();
  }
  void readBack() {
    for (auto& [id, value] : kept) {
      const ParamValue now = controller.getParamNormalized(id);
      if (value == now) continue;
      changed.push_back(id);
      value = float(now);
      late.emplace_back(id, now);
    }
  }
  void process(IAudioProcessor& processor, HostProcessData& data) {
    ParameterChanges in;
    int32 index = 0;
    for (const auto& [id, value] : queued)
      in.addParameterData(id, index)->addPoint(0, value, index);
    for (const auto& [id, value] : late) in.addParameterData(id, index)->addPoint(0, value, index);
    queued.clear();
    late.clear();
    data.inputParameterChanges = &in;
    EXPECT_EQ(processor.process(data), kResultOk);
    data.inputParameterChanges = nullptr;
  }

  IEditController& controller;
  std::map<ParamID, float> kept, queued;
  std::vector<std::pair<ParamID, ParamValue>> late;
  std::vector<ParamID> changed;

  OBJ_METHODS(FloatHost, FObject)
  DEFINE_INTERFACES
  DEF_INTERFACE(IComponentHandler)
  END_DEFINE_INTERFACES(FObject)
  REFCOUNT_METHODS(FObject)
};

// The run loop a Linux host gives an editor's frame; the plug-in's idle tick runs when the test
// says.
class RunLoop : public FObject, public IPlugFrame, public Linux::IRunLoop {
 public:
  tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultOk; }
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override {
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultOk; }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* timer, Linux::TimerInterval) override {
    timers.push_back(timer);
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* timer) override {
    std::erase(timers, timer);
    return kResultOk;
  }
  void tick() {
    for (Linux::ITimerHandler* timer : std::vector(timers)) timer->onTimer();
  }
  std::vector<Linux::ITimerHandler*> timers;

  OBJ_METHODS(RunLoop, FObject)
  DEFINE_INTERFACES
  DEF_INTERFACE(IPlugFrame)
  DEF_INTERFACE(Linux::IRunLoop)
  END_DEFINE_INTERFACES(FObject)
  REFCOUNT_METHODS(FObject)
};

// The editor's view in a frame with a run loop: the plug-in's idle tick runs from then on.
IPtr<IPlugView> viewIn(IEditController& controller, RunLoop& loop) {
  IPtr<IPlugView> view = owned(controller.createView(ViewType::kEditor));
  EXPECT_TRUE(view);
  if (view) EXPECT_EQ(view->setFrame(&loop), kResultOk);
  return view;
}

constexpr int kPrograms = 34, kGrowl = 4;

// Ardour reopening a project whose sound came from a factory preset: it restores its own copies of
// the values, picks the program again and only then loads the saved state, and the edits that
// program reported reach the processor after the load. The state is the last word: every edit
// made after the preset survives, the host shows the values it saved, and opening the editor
// afterwards marks nothing changed.
TEST(Vst3, AReopenedProjectKeepsTheEditsMadeAfterItsPreset) {
  struct Scene {
    const char* name;
    std::vector<std::pair<ParamID, float>> edits;  // normalized
  };
  constexpr ParamID kCutoff = 1, kDrive = 3, kLfoRate = 17;  // LFO Rate: 1 of 0..5
  const Scene scenes[] = {{"no edit", {}},
                          {"one edit", {{kCutoff, 0.3f}}},
                          {"three edits", {{kCutoff, 0.3f}, {kDrive, 0.4f}, {kLfoRate, 0.2f}}}};
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    std::vector<uint8_t> saved;
    std::map<ParamID, float> shown;
    {
      Vst3Instance vst3;
      ASSERT_TRUE(vst3.ready());
      IPtr<FloatHost> host = owned(new FloatHost(*vst3.controller));
      ASSERT_EQ(vst3.controller->setComponentHandler(host), kResultOk);
      vst3.activate(48000);
      ASSERT_EQ(vst3.processor->setProcessing(true), kResultOk);
      HostProcessData data;
      ASSERT_TRUE(data.prepare(*vst3.component, kBlock, kSample32));
      data.numSamples = kBlock;
      host->pickProgram(kGrowl, kPrograms);
      host->process(*vst3.processor, data);
      for (const auto& [id, value] : scene.edits) {
        host->set(id, value);
        vst3.controller->setParamNormalized(id, value);  // the host's view of its control
      }
      host->process(*vst3.processor, data);
      saved = vst3State(*vst3.component);
      shown = host->kept;
      vst3.processor->setProcessing(false);
      vst3.deactivate();
      vst3.controller->setComponentHandler(nullptr);
    }
    for (const auto& [id, value] : scene.edits) EXPECT_EQ(shown[id], value) << id;

    IPtr<RunLoop> loop = owned(new RunLoop);
    Vst3Instance vst3;
    ASSERT_TRUE(vst3.ready());
    IPtr<FloatHost> host = owned(new FloatHost(*vst3.controller));
    ASSERT_EQ(vst3.controller->setComponentHandler(host), kResultOk);
    for (const auto& [id, value] : shown) host->set(id, value);
    host->pickProgram(kGrowl, kPrograms);
    for (const auto& [id, value] : shown) host->set(id, value);
    host->loadState(*vst3.component, saved);
    vst3.activate(48000);
    ASSERT_EQ(vst3.processor->setProcessing(true), kResultOk);
    HostProcessData data;
    ASSERT_TRUE(data.prepare(*vst3.component, kBlock, kSample32));
    data.numSamples = kBlock;
    host->process(*vst3.processor, data);
    EXPECT_EQ(vst3State(*vst3.component), saved);
    EXPECT_EQ(host->kept, shown);

    host->changed.clear();
    IPtr<IPlugView> view = viewIn(*vst3.controller, *loop);
    loop->tick();
    host->process(*vst3.processor, data);
    EXPECT_THAT(host->changed, ::testing::IsEmpty());
    EXPECT_EQ(vst3State(*vst3.component), saved);

    view = nullptr;
    vst3.processor->setProcessing(false);
    vst3.deactivate();
    vst3.controller->setComponentHandler(nullptr);
  }
}

// A program picked from the host's menu while the editor is open: the host reads every value back
// at the next idle tick and finds each as it kept it, also those the program left alone.
TEST(Vst3, AFloatHostReadsBackEveryValueAsItKeepsIt) {
  IPtr<RunLoop> loop = owned(new RunLoop);
  Vst3Instance vst3;
  ASSERT_TRUE(vst3.ready());
  IPtr<FloatHost> host = owned(new FloatHost(*vst3.controller));
  ASSERT_EQ(vst3.controller->setComponentHandler(host), kResultOk);
  IPtr<IPlugView> view = viewIn(*vst3.controller, *loop);
  loop->tick();
  host->pickProgram(kGrowl, kPrograms);
  loop->tick();
  EXPECT_THAT(host->changed, ::testing::IsEmpty());
  view = nullptr;
  vst3.controller->setComponentHandler(nullptr);
}

TEST(Vst3, LatencyMatchesTheClapSide) {
  Vst3Instance vst3;
  ClapInstance clap;
  ASSERT_TRUE(vst3.ready());
  ASSERT_TRUE(clap.created);
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    vst3.activate(rate);
    ASSERT_TRUE(clap.host.activate(rate, 1, kBlock));
    EXPECT_EQ(vst3.processor->getLatencySamples(), clap.latency());
    if (rate == 48000.0) {
      EXPECT_EQ(clap.latency(), 108u);
    }
    vst3.deactivate();
    clap.host.deactivate();
  }
}

// A VST3 project stores the plug-in's own saved state, and loading one updates the values the
// host shows, also in a host that has set no component handler (the SDK's validator is one).
TEST(Vst3, StateIsTheClapStateAndReachesTheController) {
  Vst3Instance vst3;
  ClapInstance clap;
  ASSERT_TRUE(vst3.ready());
  ASSERT_TRUE(clap.created);
  EXPECT_EQ(vst3State(*vst3.component), clap.saveState());

  constexpr ParamID kMix = 28, kBypass = 43;
  testhost::InputEvents events;
  events.add(testhost::paramValueEvent(0, kMix, 0.25));
  events.add(testhost::paramValueEvent(0, kBypass, 1));
  testhost::OutputEvents out;
  clap.host.flush(events, out);
  std::vector<uint8_t> saved = clap.saveState();

  MemoryStream stream(saved.data(), TSize(saved.size()));
  ASSERT_EQ(vst3.component->setState(&stream), kResultOk);
  EXPECT_DOUBLE_EQ(vst3.controller->getParamNormalized(kMix),
                   vst3.controller->plainParamToNormalized(kMix, 0.25));
  EXPECT_EQ(vst3.controller->getParamNormalized(kBypass), 1.0);
  EXPECT_EQ(vst3State(*vst3.component), saved);
}

// The VST3 side runs the very same engine: from the same input with the default sound, the
// outputs agree sample for sample.
TEST(Vst3, SoundMatchesTheClapSide) {
  Vst3Instance vst3;
  ClapInstance clap;
  ASSERT_TRUE(vst3.ready());
  ASSERT_TRUE(clap.created);
  vst3.activate(48000);
  ASSERT_TRUE(clap.host.activate(48000, 1, kBlock));
  ASSERT_TRUE(clap.host.startProcessing());
  ASSERT_EQ(vst3.processor->setProcessing(true), kResultOk);

  HostProcessData data;
  ASSERT_TRUE(data.prepare(*vst3.component, kBlock, kSample32));
  ASSERT_EQ(data.numInputs, 1);
  ASSERT_EQ(data.numOutputs, 1);
  ASSERT_EQ(data.inputs[0].numChannels, 2);
  ParameterChanges inChanges, outChanges(64);
  data.inputParameterChanges = &inChanges;
  data.outputParameterChanges = &outChanges;
  data.numSamples = kBlock;

  testhost::Block block(kBlock);
  double energy = 0;
  int64_t frame = 0;
  for (int b = 0; b < 40; ++b, frame += kBlock) {
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < kBlock; ++i) {
        const float x = testSample(c, frame + i);
        data.inputs[0].channelBuffers32[c][i] = x;
        block.in[c][size_t(i)] = x;
      }
    }
    ASSERT_EQ(vst3.processor->process(data), kResultOk);
    clap.host.process(block);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < kBlock; ++i) {
        const float heard = data.outputs[0].channelBuffers32[c][i];
        ASSERT_EQ(heard, block.out[c][size_t(i)]) << "channel " << c << " frame " << frame + i;
        energy += double(heard) * heard;
      }
    }
  }
  EXPECT_GT(energy, 1.0);  // the comparison was not between two silences

  vst3.processor->setProcessing(false);
  clap.host.stopProcessing();
  vst3.deactivate();
}

// A host's own controls set values through the edit controller; the processor hears of them only
// inside process(), which a host whose engine is stopped does not call. The saved state holds
// them all the same: what the CLAP plug-in holds after the same values, and a project reopened
// from it shows them.
TEST(Vst3, HostEditsWithoutProcessingAreInTheSavedState) {
  enum class Engine { NeverStarted, Stopped, StillRunning };
  for (Engine engine : {Engine::NeverStarted, Engine::Stopped, Engine::StillRunning}) {
    SCOPED_TRACE(int(engine));
    Vst3Instance vst3;
    ClapInstance clap;
    ASSERT_TRUE(vst3.ready());
    ASSERT_TRUE(clap.created);

    HostProcessData data;
    if (engine != Engine::NeverStarted) {
      vst3.activate(48000);
      ASSERT_EQ(vst3.processor->setProcessing(true), kResultOk);
      ASSERT_TRUE(data.prepare(*vst3.component, kBlock, kSample32));
      data.numSamples = kBlock;
      for (int b = 0; b < 4; ++b) ASSERT_EQ(vst3.processor->process(data), kResultOk);
      // StillRunning: the project is saved before the next audio cycle
      if (engine == Engine::Stopped) vst3.processor->setProcessing(false);
    }

    std::map<std::string, ParamID> ids;
    for (const ParamView& p : clap.params()) ids[p.name] = p.id;
    const std::vector<std::pair<ParamID, double>> edits = {
        {ids["Cutoff"], 0.3},       {ids["Formant 1"], 0.61},  {ids["Formant Gain"], 0.2},
        {ids["Repeat Rate"], 0.75}, {ids["Filter Mode"], 0.5}, {ids["Output Level"], 0.4},
        {ids["Bypass"], 1.0}};
    testhost::InputEvents events;
    for (const auto& [id, normalized] : edits) {
      ASSERT_EQ(vst3.controller->setParamNormalized(id, normalized), kResultTrue) << id;
      const clap_param_info info = clap.paramInfo(id);
      events.add(testhost::paramValueEvent(
          0, id, normalized * (info.max_value - info.min_value) + info.min_value));
    }
    const std::vector<uint8_t> saved = vst3State(*vst3.component);

    testhost::OutputEvents out;
    clap.host.flush(events, out);
    EXPECT_EQ(saved, clap.saveState());

    Vst3Instance reopened;
    ASSERT_TRUE(reopened.ready());
    MemoryStream stream(const_cast<uint8_t*>(saved.data()), TSize(saved.size()));
    ASSERT_EQ(reopened.component->setState(&stream), kResultOk);
    for (const auto& [id, normalized] : edits)
      EXPECT_NEAR(reopened.controller->getParamNormalized(id), normalized, 1e-12) << id;

    vst3.processor->setProcessing(false);
    vst3.deactivate();
  }
}

// What the host hands the processor inside process(), and what the plug-in moves itself and the
// host only echoes back to the edit controller, the plug-in has: saving hands it neither again.
// An edit made after that, with the engine stopped, reaches it once, also one back to a value the
// plug-in itself sent before. Some hosts keep values as 32-bit floats and echo them rounded.
TEST(Vst3, OnlyEditsThePluginHasNotHadAreHandedOverOnSave) {
  using linked::kFollow;
  using linked::kLead;
  using linked::LinkedState;
  for (bool floatHost : {false, true}) {
    SCOPED_TRACE(floatHost ? "host of floats" : "host of doubles");
    Vst3Instance fx(LINKED_VST3_PATH);
    ASSERT_TRUE(fx.ready());
    const auto state = [&] {
      const std::vector<uint8_t> bytes = vst3State(*fx.component);
      LinkedState s;
      EXPECT_EQ(bytes.size(), sizeof(s));
      if (bytes.size() == sizeof(s)) std::memcpy(&s, bytes.data(), sizeof(s));
      return s;
    };
    const auto echo = [&](double v) { return floatHost ? double(float(v)) : v; };

    fx.activate(48000);
    ASSERT_EQ(fx.processor->setProcessing(true), kResultOk);
    ParameterChanges in, out(4);
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = 64;
    data.inputParameterChanges = &in;
    data.outputParameterChanges = &out;

    // The host's control moves Lead with the engine running: the next cycle delivers it.
    ASSERT_EQ(fx.controller->setParamNormalized(kLead, 0.9), kResultTrue);
    int32 index = 0;
    in.addParameterData(kLead, index)->addPoint(0, 0.9, index);
    ASSERT_EQ(fx.processor->process(data), kResultOk);
    // The plug-in answered by moving Follow; the host shows that in its controls.
    ASSERT_EQ(out.getParameterCount(), 1);
    IParamValueQueue* moved = out.getParameterData(0);
    ASSERT_EQ(moved->getParameterId(), kFollow);
    int32 offset = 0;
    ParamValue follow = 0;
    ASSERT_EQ(moved->getPoint(moved->getPointCount() - 1, offset, follow), kResultOk);
    EXPECT_DOUBLE_EQ(follow, 0.3);
    ASSERT_EQ(fx.controller->setParamNormalized(kFollow, echo(follow)), kResultTrue);
    fx.processor->setProcessing(false);  // the engine stops

    LinkedState s = state();
    EXPECT_EQ(s.lead, 0.9);
    EXPECT_EQ(s.leadEvents, 1u);
    EXPECT_EQ(s.follow, follow);
    EXPECT_EQ(s.followEvents, 0u);

    for (double edit : {0.7, echo(follow)}) {
      SCOPED_TRACE(edit);
      ASSERT_EQ(fx.controller->setParamNormalized(kFollow, edit), kResultTrue);
      const uint32_t before = s.followEvents;
      s = state();
      EXPECT_EQ(s.follow, edit);
      EXPECT_EQ(s.followEvents, before + 1);
      EXPECT_EQ(state().followEvents, before + 1);  // saved again: nothing new to hand over
    }
    EXPECT_EQ(s.leadEvents, 1u);

    // A state loaded after an edit replaces it, from a plug-in that does not report its values.
    const std::vector<uint8_t> loaded = vst3State(*fx.component);
    ASSERT_EQ(fx.controller->setParamNormalized(kLead, 0.2), kResultTrue);
    MemoryStream stream(const_cast<uint8_t*>(loaded.data()), TSize(loaded.size()));
    ASSERT_EQ(fx.component->setState(&stream), kResultOk);
    EXPECT_EQ(vst3State(*fx.component), loaded);
    fx.deactivate();
  }
}

}  // namespace
