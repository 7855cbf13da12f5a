// The disk side of Dawn's blob cache, without a GPU: what a file must be to be used, and how it
// is written. The warm-ups that use it for real are in tests/gui/disk_cache_test.cpp.
#include "tarn/gpu_disk_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarn::GpuDiskCache;

// Two caches that open one folder with this same text accept each other's files; one case below
// opens with a different text to get a refusal.
constexpr const char* kIdentity = "dawn 1234; backend 6; vendor 65541; device 0; llvmpipe; Mesa";
// 64 << 10 is 65536 bytes. The 3000-byte value of the spoiling test fits easily, while a value of
// 65536 bytes plus its header does not.
constexpr uint64_t kReadLimit = 64 << 10;

// The process id and test name keep parallel runs apart, so a Folder must be built while a test is
// running. The constructor clears leftovers but creates nothing: the folder appears with the first
// store or when a test makes it.
struct Folder {
  fs::path path = fs::temp_directory_path() /
                  ("quenz-disk-cache-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Folder() { fs::remove_all(path); }
  ~Folder() { fs::remove_all(path); }
};

// Loads in two calls, a size query with a null buffer and then the copy. A size of 0 returns an
// empty string without a second call, so one miss counts once in the stats.
std::string loaded(GpuDiskCache& cache, const std::string& key) {
  const size_t size = cache.load(key.data(), key.size(), nullptr, 0);
  std::string value(size, '\0');
  if (size > 0) {
    EXPECT_EQ(cache.load(key.data(), key.size(), value.data(), size), size);
  }
  return value;
}

void stored(GpuDiskCache& cache, const std::string& key, const std::string& value) {
  cache.store(key.data(), key.size(), value.data(), value.size());
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is flushed and closed before this returns and the next load
// sees all the bytes.
void write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(GpuDiskCache, AFileIsUsedOnlyWhenWholeAndItsOwnAndIsWrittenAgainAfterARefusal) {
  const std::string key = "pipeline key: vertex main, fragment main, rgba8";
  const std::string value(3000, 'v');
  // Each case spoils the file that holds `value` for `key` in its own way.
  struct Case {
    const char* name;
    // Takes the folder as well, for cases that spoil the file through a second cache instead of
    // editing it.
    std::function<void(const fs::path& folder, const fs::path& file)> spoil;
  };
  const Case cases[] = {
      {"cut short by a crash", [](auto&, auto& file) { fs::resize_file(file, fs::file_size(file) - 9); }},
      {"cut to its header", [](auto&, auto& file) { fs::resize_file(file, 20); }},
      {"empty", [](auto&, auto& file) { fs::resize_file(file, 0); }},
      {"a byte of the value changed",
       [](auto&, auto& file) {
         // Flipping one bit keeps the length, so a check of sizes alone would let this file
         // through.
         std::string bytes = bytesOf(file);
         bytes[bytes.size() - 100] ^= 1;
         write(file, bytes);
       }},
      {"a size in the header changed",
       [](auto&, auto& file) {
         std::string bytes = bytesOf(file);
         bytes[20] = char(bytes[20] + 1);  // the value's size
         write(file, bytes);
       }},
      {"larger than the cache reads",
       [&key](auto& folder, auto&) {
         // Same folder, identity and key, so this replaces the very file under test, with one too
         // long for the smaller limit.
         GpuDiskCache larger(folder, kIdentity, kReadLimit * 2);
         stored(larger, key, std::string(kReadLimit, 'v'));
       }},
      {"another program's file", [](auto&, auto& file) { write(file, std::string(4096, 'x')); }},
      {"of another Dawn build or driver",
       [&key](auto& folder, auto&) {
         // The case relies on the file's name not depending on the identity: otherwise the first
         // file would stay intact and still load.
         GpuDiskCache other(folder, "dawn 9999; backend 6; vendor 4318; device 7; another");
         stored(other, key, "another driver's code");
       }},
      {"another key's blob under this key's name",
       [&key](auto& folder, auto& file) {
         GpuDiskCache same(folder, kIdentity);
         const std::string otherKey = key + " (another)";
         stored(same, otherKey, "another pipeline's code");
         // The rename replaces the intact file with one that is whole and of the right identity,
         // leaving the key as the sole mismatch.
         fs::rename(same.fileFor(otherKey), file);
       }},
      {"a folder in its place",
       [](auto&, auto& file) {
         fs::remove(file);
         // The inner folder makes it non-empty, so a plain remove could not clear it; the test
         // uses remove_all before storing again.
         fs::create_directories(file / "inside");
       }},
  };
  for (const Case& spoilt : cases) {
    SCOPED_TRACE(spoilt.name);
    Folder folder;
    GpuDiskCache cache(folder.path, kIdentity, kReadLimit);
    stored(cache, key, value);
    ASSERT_EQ(loaded(cache, key), value) << "the intact file is used";
    spoilt.spoil(folder.path, cache.fileFor(key));
    // The same cache object has just loaded this value, so an empty result also shows that it goes
    // back to the file.
    EXPECT_EQ(loaded(cache, key), "");
    EXPECT_EQ(cache.stats().misses, 1u);
    // A refusal counts as a miss too, so both counters stand at 1 after a single load.
    EXPECT_EQ(cache.stats().refused, 1u);
    // What Dawn does after a miss: it compiles and stores, and the file is whole again.
    if (fs::is_directory(cache.fileFor(key))) fs::remove_all(cache.fileFor(key));
    stored(cache, key, value);
    EXPECT_EQ(loaded(cache, key), value);
    EXPECT_EQ(cache.stats().storeFailures, 0u);
  }
}

TEST(GpuDiskCache, AMissingFileIsAMissNotARefusal) {
  Folder folder;
  GpuDiskCache cache(folder.path, kIdentity);
  EXPECT_EQ(loaded(cache, "never stored"), "");
  EXPECT_EQ(cache.stats().misses, 1u);
  EXPECT_EQ(cache.stats().refused, 0u);
  EXPECT_FALSE(fs::exists(folder.path)) << "a load makes no folder";
}

TEST(GpuDiskCache, AFolderThatCannotBeWrittenCostsOnlyTheCaching) {
  Folder folder;
  fs::create_directories(folder.path);
  write(folder.path / "a file", "not a folder");
  // A regular file as the parent makes creating the folder fail whatever rights the user has,
  // which permission bits would not ensure for root.
  GpuDiskCache cache(folder.path / "a file" / "Quenz", kIdentity);
  stored(cache, "key", "value");
  // The second store must be tried and counted as well, hence 2 failures below.
  stored(cache, "key", "value");
  EXPECT_EQ(loaded(cache, "key"), "");
  EXPECT_EQ(cache.stats().storeFailures, 2u);
  EXPECT_EQ(cache.stats().stores, 0u);
}

TEST(GpuDiskCache, TheTwoLoadCallsSeeOneBlobWhileAnotherProcessRewritesIt) {
  Folder folder;
  GpuDiskCache ours(folder.path, kIdentity), theirs(folder.path, kIdentity);
  stored(theirs, "key", std::string(100, 'a'));
  const size_t size = ours.load("key", 3, nullptr, 0);
  ASSERT_EQ(size, 100u);
  stored(theirs, "key", std::string(5000, 'b'));  // between Dawn's size query and its copy
  std::string value(size, '\0');
  // The file now holds 5000 bytes, yet the copy must match the 100 announced by the size query, or
  // the caller's buffer would not fit.
  EXPECT_EQ(ours.load("key", 3, value.data(), size), size);
  EXPECT_EQ(value, std::string(100, 'a'));
  EXPECT_EQ(loaded(ours, "key"), std::string(5000, 'b')) << "the next load reads the file again";
}

// Writers replace the file whole: a reader beside them never meets a file cut short or mixed, and
// no temporary is left behind.
TEST(GpuDiskCache, WritersBesideAReaderNeverLeaveHalfAFile) {
  Folder folder;
  const std::string key = "shared key";
  // Different lengths and letters, so a cut or mixed file can equal neither value.
  const std::string values[] = {std::string(600000, 'a'), std::string(900000, 'b')};
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (const std::string& value : values) {
    writers.emplace_back([&, value] {
      GpuDiskCache writer(folder.path, kIdentity);  // as another process would
      for (int i = 0; i < 60; ++i) stored(writer, key, value);
    });
  }
  GpuDiskCache reader(folder.path, kIdentity);
  std::thread reading([&] {
    while (writing) {
      const std::string value = loaded(reader, key);
      // An empty result is let through, since the reader may run before the first store.
      if (!value.empty()) {
        EXPECT_TRUE(value == values[0] || value == values[1]) << value.size();
      }
    }
  });
  for (auto& writer : writers) writer.join();
  // Cleared after the writers are joined, so reading overlaps all their stores; without it the
  // reader's join would never return.
  writing = false;
  reading.join();
  // The loop above skips empty results, so a file caught half written would show up here.
  EXPECT_EQ(reader.stats().refused, 0u);
  // Guards against a run in which the reader never met a file and the checks proved nothing.
  EXPECT_GT(reader.stats().hits, 0u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path)) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{reader.fileFor(key).filename()});
}

}  // namespace
