// Compiled once per machine: the editor's real pipelines, warmed up in processes of their own (one
// device each) that share one cache folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor/scene/gpu_view.h"
#include "tarn/gpu_disk_cache.h"
#include "tests/support/program.h"

namespace {

using editor::GpuView;
namespace fs = std::filesystem;

// Carries the folder from parent to child; the child test skips itself when it is unset.
constexpr const char* kFolderVariable = "QUENZ_TEST_GPU_CACHE";

// What one warm-up process reports.
struct WarmUp {
  // Stays false when the child printed no report, so a child that died fails its caller's check
  // instead of passing with zero counts.
  bool warmed = false;
  tarn::GpuDiskCache::Stats stats;
  double seconds = 0;
};

// Runs the child test below in a new process on `folder`.
WarmUp warmInProcess(const fs::path& folder) {
  // The child inherits the parent's environment, so the variable is set just for the run and
  // removed afterwards.
  setenv(kFolderVariable, folder.c_str(), 1);
  // Runs this same executable again. The link is resolved here because /proc/self means whichever
  // process reads it, and the extra flag is needed because the child test is disabled in ordinary
  // runs.
  const auto made = quenz::test::runProgram(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=GpuDiskCacheChild.*",
       "--gtest_also_run_disabled_tests"});
  unsetenv(kFolderVariable);
  WarmUp run;
  int warmed = 0;
  unsigned long long hits = 0, misses = 0, refused = 0, stores = 0, failures = 0;
  // The test framework prints lines of its own around the report, so the report is found by its
  // prefix.
  const size_t at = made.output.find("warm-up:");
  EXPECT_NE(at, std::string::npos) << made.output << made.errors;
  if (at == std::string::npos) return run;
  // The order of the fields must match the child's printf; fields that fail to parse keep their
  // zeros.
  std::sscanf(made.output.c_str() + at, "warm-up: %d %llu %llu %llu %llu %llu %lf", &warmed, &hits,
              &misses, &refused, &stores, &failures, &run.seconds);
  run.warmed = warmed == 1;
  run.stats = {hits, misses, refused, stores, failures};
  return run;
}

// Lists the folder's direct entries without filtering; a missing folder throws, hence the
// is_directory check before the call.
std::vector<fs::path> blobFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// The child: one warm-up on the folder its parent named, and what the cache saw.
TEST(GpuDiskCacheChild, DISABLED_WarmsUp) {
  const char* folder = std::getenv(kFolderVariable);
  if (folder == nullptr) GTEST_SKIP() << "run by the test below";
  // Set before the warm-up, which is what reads and fills the cache.
  GpuView::setCacheFolder(folder);
  const auto start = std::chrono::steady_clock::now();
  const bool warmed = GpuView::warm(120);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The totals cover the whole process, and this process does a single warm-up, so they are that
  // warm-up's counts.
  const tarn::GpuDiskCache::Stats total = tarn::GpuDiskCache::processTotals();
  std::printf("warm-up: %d %llu %llu %llu %llu %llu %.3f\n", warmed ? 1 : 0,
              static_cast<unsigned long long>(total.hits),
              static_cast<unsigned long long>(total.misses),
              static_cast<unsigned long long>(total.refused),
              static_cast<unsigned long long>(total.stores),
              static_cast<unsigned long long>(total.storeFailures), seconds);
}

TEST(GpuDiskCache, ASecondProcessCompilesNothingAndDamagedFilesAreCompiledAgain) {
  // The process id keeps simultaneous runs apart; clearing the folder removes leftovers of an
  // earlier process with the same id, since the first warm-up must find an empty cache.
  const fs::path folder = fs::temp_directory_path() / ("quenz-gpu-cache-" + std::to_string(getpid()));
  fs::remove_all(folder);

  const WarmUp first = warmInProcess(folder);
  ASSERT_TRUE(first.warmed);
  EXPECT_GT(first.stats.misses, 0u);
  EXPECT_EQ(first.stats.stores, first.stats.misses) << "each compile is kept";
  EXPECT_EQ(first.stats.refused, 0u);

  const WarmUp second = warmInProcess(folder);
  ASSERT_TRUE(second.warmed);
  EXPECT_EQ(second.stats.misses, 0u) << "a later process compiles nothing";
  EXPECT_EQ(second.stats.stores, 0u);
  EXPECT_GT(second.stats.hits, 0u);

  // Every file damaged in its middle: each is refused, compiled again and rewritten whole.
  ASSERT_TRUE(fs::is_directory(folder)) << "the first warm-up kept nothing";
  // The second warm-up stored nothing, so these are the files the first one wrote.
  const auto files = blobFiles(folder);
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = fs::file_size(file);
    stream.seekg(std::streamoff(size / 2));
    const int byte = stream.get();
    // Reading moved the position on by one, and a file stream needs a seek between reading and
    // writing anyway.
    stream.seekp(std::streamoff(size / 2));
    // XOR with a nonzero value changes whatever byte was there (0x00 becomes 0x5a, 0x5a becomes
    // 0x00) and leaves the file's size as it was, so size alone cannot reveal the damage.
    stream.put(char(byte ^ 0x5a));
  }
  const WarmUp damaged = warmInProcess(folder);
  ASSERT_TRUE(damaged.warmed) << "damaged files do not stop the editor's pictures";
  // The same pipelines are looked up as in the first run, so the sum stays equal; damage only
  // moves lookups from hits to misses.
  EXPECT_EQ(damaged.stats.hits + damaged.stats.misses, first.stats.hits + first.stats.misses);
  EXPECT_GE(damaged.stats.refused, files.size()) << "no damaged file is used";
  EXPECT_EQ(damaged.stats.stores, damaged.stats.misses);

  // Shows that the rewritten files can be used: had a damaged one stayed behind, this run would
  // miss again.
  const WarmUp mended = warmInProcess(folder);
  ASSERT_TRUE(mended.warmed);
  EXPECT_EQ(mended.stats.misses, 0u);
  // The times are printed for the reader and not checked, as they depend on the machine.
  std::printf("warm-ups: %.2f s with an empty cache, %.2f s with a full one\n", first.seconds,
              second.seconds);
  fs::remove_all(folder);
}

}  // namespace
