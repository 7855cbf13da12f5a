#pragma once
// Test fixtures around the real plug-in linked into the test host (tools/clap-host). Header only;
// link quenz_plugin and quenz_clap_host.
//
//   LinkedPluginTest  one instance created, the host shaped first by configure(); the host's
//                     rule violations (the audio thread allocating, locking or waiting, ...)
//                     fail the test at its end
//   FedEditorTest     the host also active at kRate and an editor on the instance, with the block
//                     arrival clock and the frame times in the test's hand

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "editor/editor.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tools/clap-host/host.h"

namespace quenz::test {

constexpr long long kMs = 1'000'000;  // steady-clock ns in a millisecond
constexpr double kRate = 48000;       // FedEditorTest's sample rate, Hz

class LinkedPluginTest : public ::testing::Test {
 protected:
  // Override to shape the host before the instance is made.
  virtual void configure(testhost::Host&) {}

  void SetUp() override {
    std::string error;
    auto linked = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
    ASSERT_TRUE(linked) << error;
    module.emplace(std::move(*linked));
    configure(host);
    ASSERT_TRUE(host.create(*module, "com.reravezadav.quenz"));
  }
  void TearDown() override { EXPECT_THAT(host.violations(), ::testing::IsEmpty()); }
  plugin::Plugin& plugin() { return plugin::Plugin::from(host.plugin()); }

  // Sets a parameter as the host would, through a process call's events.
  void setParam(formant::params::ParamId id, double value) {
    plugin().beginEdit(formant::params::kParamIndices[id]);
    plugin().edit(formant::params::kParamIndices[id], value);
    plugin().endEdit(formant::params::kParamIndices[id]);
  }

  std::optional<testhost::Module> module;
  testhost::Host host;
};

class FedEditorTest : public LinkedPluginTest {
 protected:
  void SetUp() override {
    LinkedPluginTest::SetUp();
    if (HasFatalFailure()) return;
    plugin().setArrivalClock(arrivalClock);
    ASSERT_TRUE(host.activate(kRate, 1, 4096));
    editor = std::make_unique<editor::Editor>(plugin());
  }
  void TearDown() override {
    editor.reset();
    LinkedPluginTest::TearDown();
  }

  // What the plug-in's block arrival clock reads, steady-clock ns; the test sets it as blocks
  // arrive.
  static inline std::atomic<int64_t> arrival{0};
  static int64_t arrivalClock() { return arrival.load(); }

  std::unique_ptr<editor::Editor> editor;
  uint64_t position = 0;       // frames played since the start
  long long now = 1000 * kMs;  // the test's steady clock, ns
};

}  // namespace quenz::test
