// Recording edits into an open undo step allocates nothing: an editor drag makes hundreds of them a
// second. The test thread's allocations are counted (tests/engine/count_allocations.h).

#include <gtest/gtest.h>

#include "sound/core.h"
#include "tests/engine/count_allocations.h"

namespace {

using core::MainChange;

// Keeps what it is handed in a fixed array, as the plug-in's change ring does.
class RingCore : public core::Core {
 public:
  void deliver(const MainChange& change) override { ring[written++ % ring.size()] = change; }
  // No audio side: the feeds the editor reads are empty.
  uint64_t readScope(formant::ScopeColumn*, size_t) override { return 0; }
  uint64_t readMeter(float*, size_t) override { return 0; }
  float lfoValue(int64_t) override { return 0; }
  std::array<MainChange, 1024> ring{};
  size_t written = 0;
};

long countAllocations(const auto& work) {
  AllocationCount counted;
  work();
  return counted.made();
}

TEST(CoreAllocationTest, TheCounterSeesAllocations) {
  std::vector<int>* kept = nullptr;
  EXPECT_GE(countAllocations([&] { kept = new std::vector<int>(100); }), 2);
  delete kept;
}

TEST(CoreAllocationTest, EditsIntoAnOpenStepAllocateNothing) {
  RingCore core;
  // A history with a step in it and a preset record in the origin, so that nothing is small.
  core.beginEdit(2);
  core.edit(2, 0.7);
  core.endEdit(2);

  core.beginEdit(0);
  EXPECT_EQ(countAllocations([&] {
              for (int i = 0; i < 2000; ++i) {
                core.edit(0, (i % 100) / 100.0);
                core.edit(1, (i % 7) / 7.0);  // a second parameter joins the same step
                core.changeFromMain(3, (i % 5) / 5.0, MainChange::Kind::Reported, true);
                core.storeValue(4, 100 + i % 50);  // the host's automation meanwhile
              }
            }),
            0);
  core.endEdit(0);
  EXPECT_EQ(core.written, 3 + 1 + 3 * 2000 + 1);  // every change reached the ring
  EXPECT_TRUE(core.undo());
}

}  // namespace
