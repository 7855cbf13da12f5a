// The first blocks a fresh engine processes at 2x and 4x, on the test host's audio thread under
// its real-time guard (quenz_clap_host_rtcheck): nothing there is computed for the first time
// behind a function-local static's guard, allocated or locked. A program of its own, so that no
// earlier test has already reached the engine's first uses in this process.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine_test_support.h"
#include "tools/clap-host/host.h"
#include "tools/clap-host/rt_guard.h"

namespace formant::engine {
namespace {

using namespace formant::params;

TEST(EngineFirstBlock, ComputesNothingForTheFirstTimeOnTheAudioThread) {
  if (!testhost::rt::instrumented()) GTEST_SKIP() << "built without the allocation counter";
  // A busy sound, so that every stage runs: the oversampling factor of each engine (1 and 2 are
  // 2x and 4x), with each instruction set and each form of the filter's maths.
  struct Case {
    double oversampling;
    InstructionSet set;
    Engine::Maths maths;
  };
  const Case cases[] = {{1, InstructionSet::Avx2, Engine::Maths::Fast},
                        {2, InstructionSet::Avx2, Engine::Maths::Fast},
                        {1, InstructionSet::Sse2, Engine::Maths::Exact},
                        {2, InstructionSet::Sse2, Engine::Maths::Exact}};
  std::vector<std::unique_ptr<Engine>> engines;
  for (const Case& c : cases) {
    auto engine = std::make_unique<Engine>();
    engine->setInstructionSet(c.set);
    engine->setMaths(c.maths);
    testing::applySound(*engine, {{Oversampling, c.oversampling},
                                  {params::Repeat, 1},
                                  {Sub, 1},
                                  {FilterBite, 1},
                                  {CutoffLfo, 0.5},
                                  {VowelSteps, 0x8}});
    engine->prepare(48000.0);
    engines.push_back(std::move(engine));
  }
  std::vector<float> in(256), out(256);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 50) / 25.0f - 1.0f;

  testhost::Host host;
  host.clearRtStats();
  host.onAudioThread([&] {
    for (auto& engine : engines) {
      testhost::rt::enter();
      engine->process(in.data(), in.data(), out.data(), out.data(), 0, 64);
      engine->process(in.data(), in.data(), out.data(), out.data(), 64, 256);
      testhost::rt::leave();
    }
  });
  EXPECT_EQ(host.rtStats().locks, 0u) << "first uses or locks on the audio thread";
  EXPECT_EQ(host.rtStats().allocations, 0u);
}

}  // namespace
}  // namespace formant::engine
