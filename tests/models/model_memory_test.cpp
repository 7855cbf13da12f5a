// What the model reader allocates for files whose ranges overlap: the work budget must keep it
// under a fixed multiple of the file's size. Counted by replacing the global operator new.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tarn/model.h"
#include "tests/models/model_fixture.h"
#include "tests/models/model_support.h"

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};
constexpr size_t kHeader = 16;  // keeps the returned block 16-byte aligned

void* counted(size_t n) {
  auto* block = static_cast<size_t*>(std::malloc(n + kHeader));
  if (!block) throw std::bad_alloc();
  block[0] = n;
  size_t now = liveBytes.fetch_add(n) + n;
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return reinterpret_cast<char*>(block) + kHeader;
}

void release(void* p) noexcept {
  if (!p) return;
  auto* block = reinterpret_cast<size_t*>(static_cast<char*>(p) - kHeader);
  liveBytes.fetch_sub(block[0]);
  std::free(block);
}

}  // namespace

#ifndef QUENZ_COUNTING_OFF
void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
#endif

namespace {

using modeltest::Bytes;
using modeltest::Sections;

// The most the parse allocated at once, beyond what was live before it.
size_t parsePeak(const std::vector<uint8_t>& file, std::string& error) {
  const size_t before = liveBytes.load();
  peakBytes.store(before);
  std::optional<tarn::Model> m = tarn::parseModel(file, &error, false);
  return peakBytes.load() - before;
}

// The budget lets a file byte buy four elements (16 bytes of floats, less of text), and the
// model's records cost a few times their file bytes: a bound linear in the file's size. Without
// the budget these files take 60 to 3000 times their size.
constexpr size_t kMultiple = 40;
constexpr size_t kSlack = 1 << 20;

class ModelMemory : public testing::Test {
 protected:
  void SetUp() override {
#ifdef QUENZ_COUNTING_OFF
    GTEST_SKIP() << "a sanitizer build owns the allocator";
#endif
  }
};

TEST_F(ModelMemory, OneStringNamedByEveryNode) {
  tarn::Model m = modeltest::fixtureModel();
  const std::string big(1 << 20, 'n');
  m.nodes.resize(64);
  for (tarn::ModelNode& n : m.nodes) n.name = big;
  std::vector<uint8_t> file = *modelwriter::writeModel(m, {}, nullptr);
  std::string error;
  const size_t peak = parsePeak(file, error);
  EXPECT_EQ(error, "Model ranges overlap too much");
  EXPECT_LE(peak, kMultiple * file.size() + kSlack) << "file " << file.size();
}

TEST_F(ModelMemory, OneChannelSharedByManyAnimations) {
  // One translation channel of 20000 keys (80 KB of times, 240 KB of values) taken by 4000
  // animations of 20 bytes each: a copy per animation would be 1.3 GB.
  for (uint32_t animations : {2u, 4000u}) {
    Sections s = modeltest::fixtureSections();
    const uint32_t keys = 20000;
    Bytes time, valu, chan, anim;
    for (uint32_t k = 0; k < keys; ++k) time.f32(static_cast<float>(k));
    for (uint32_t k = 0; k < 3 * keys; ++k) valu.f32(1.0f);
    chan.i32(2).u32(0).u32(0).u32(0).u32(keys).u32(0);
    for (uint32_t a = 0; a < animations; ++a) anim.u32(0).u32(0).u32(0).u32(1).f32(1);
    s["TIME"] = {"TIME", keys, time.data, std::nullopt, std::nullopt};
    s["VALU"] = {"VALU", 3 * keys, valu.data, std::nullopt, std::nullopt};
    s["CHAN"] = {"CHAN", 1, chan.data, std::nullopt, std::nullopt};
    s["ANIM"] = {"ANIM", animations, anim.data, std::nullopt, std::nullopt};
    std::vector<uint8_t> file = s.bytes();
    std::string error;
    const size_t peak = parsePeak(file, error);
    EXPECT_EQ(error, animations == 2 ? "" : "Model ranges overlap too much") << animations;
    EXPECT_LE(peak, kMultiple * file.size() + kSlack)
        << animations << " animations, file " << file.size();
  }
}

TEST_F(ModelMemory, SectionsThatCoverTheSameBytes) {
  // Every mesh, node and primitive record points at one long index range and one long string:
  // the records overlap in what they name, and the budget must stop the work they ask for.
  Sections s = modeltest::fixtureSections();
  const uint32_t indices = 3 * 40000;
  Bytes indx, prim, mesh, strs;
  for (uint32_t k = 0; k < indices; ++k) indx.u32(k % 4);
  for (int p = 0; p < 2000; ++p)
    prim.u32(0).u32(indices).u32(0).u32(4).u32(0).f32(0.5f).u32(0).u32(1).u32(0);
  strs.zeros(100000);
  for (int k = 0; k < 2000; ++k)
    mesh.u32(0).u32(100000).u32(0).u32(0).u32(0).u32(0).floats({0, 0, 0, 1, 1, 1}).u32(1).u32(0);
  s["INDX"] = {"INDX", indices, indx.data, std::nullopt, std::nullopt};
  s["PRIM"] = {"PRIM", 2000, prim.data, std::nullopt, std::nullopt};
  s["STRS"] = {"STRS", 100000, strs.data, std::nullopt, std::nullopt};
  s["MESH"] = {"MESH", 2000, mesh.data, std::nullopt, std::nullopt};
  std::vector<uint8_t> file = s.bytes();
  std::string error;
  const size_t peak = parsePeak(file, error);
  EXPECT_EQ(error, "Model ranges overlap too much");
  EXPECT_LE(peak, kMultiple * file.size() + kSlack) << "file " << file.size();
}

}  // namespace
