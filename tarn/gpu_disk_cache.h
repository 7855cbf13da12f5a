#pragma once
// Dawn's blob cache kept on disk, so that a shader or pipeline compiled once on this machine is
// loaded, not compiled again, by every later device and process.
//
//   auto cache = tarn::GpuDiskCache::forAdapter(folder, adapter);   // before the device request
//   WGPUDawnCacheDeviceDescriptor chained = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
//   cache->describe(chained);                    // chain it to the WGPUDeviceDescriptor
//
// Dawn asks for a blob by its key (which already covers the shader's text, the pipeline and the
// toggles) and stores what it compiled after a miss. Each blob is one file in `folder`, named by a
// hash of its key and holding: a magic and format version, the identity (the Dawn library's build
// id and the adapter's driver), the whole key, the value and a checksum of all of it. A file is
// used only when every one of those matches; a file that is cut short, damaged, too large, of
// another format, of another Dawn build or driver, or of another key is a miss, and Dawn's store
// after that miss writes it again. Writes go to a temporary file in the same folder that is then
// renamed over the blob, so a reader, another process or a crash never sees half a file. A folder
// that cannot be made or written costs only the caching: loads miss and stores are dropped.
//
// [thread-safe] Dawn calls load and store from whichever thread makes the shader or pipeline; one
// mutex guards the little state kept between its two load calls and the counters. The object must
// outlive every device it was chained to (forAdapter's caches live as long as the process).

#include <webgpu/webgpu.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class GpuDiskCache {
 public:
  // Counters since the cache was made.
  struct Stats {
    uint64_t hits = 0;           // loads answered from a file
    uint64_t misses = 0;         // loads with no usable file: Dawn compiles
    uint64_t refused = 0;        // of the misses, those whose file was there but not usable
    uint64_t stores = 0;         // blobs written
    uint64_t storeFailures = 0;  // blobs that could not be written (folder not writable, ...)
  };

  // Largest file read or written by default, in bytes: a blob above it is not kept.
  static constexpr uint64_t kMaxFileBytes = 64ull << 20;

  // `identity` tells apart what a blob is valid for beyond its key: the Dawn build and the driver.
  // Files above `maxFileBytes` are neither read nor written.
  GpuDiskCache(std::filesystem::path folder, std::string identity,
               uint64_t maxFileBytes = kMaxFileBytes);
  GpuDiskCache(const GpuDiskCache&) = delete;
  GpuDiskCache& operator=(const GpuDiskCache&) = delete;

  // The cache in `folder` for devices made on `adapter`, its identity from identityOf(adapter):
  // one per folder and identity for the life of the process, shared by every device it serves.
  static std::shared_ptr<GpuDiskCache> forAdapter(const std::filesystem::path& folder,
                                                  WGPUAdapter adapter);
  // The counters of every cache forAdapter made in this process, added up.
  static Stats processTotals();
  // "dawn <build id>; backend <n>; vendor <id>; device <id>; <driver description>": the loaded Dawn
  // library's GNU build id and what the adapter says of its driver.
  static std::string identityOf(WGPUAdapter adapter);
  // The loaded Dawn library's GNU build id in hex; its path and size when it has none.
  static std::string dawnBuild();

  // Fills Dawn's cache descriptor (functions, this as their user data, the identity as isolation
  // key); the caller chains it to the device descriptor.
  void describe(WGPUDawnCacheDeviceDescriptor& desc) const;

  // Dawn's load: with `value` null, the size of the blob for `key` (0 for none); with a buffer of
  // that size, the blob copied into it. Both calls see the same blob even when another process
  // rewrites the file in between.
  size_t load(const void* key, size_t keySize, void* value, size_t valueSize);
  // Dawn's store: writes the blob for `key`, replacing any file of that name whole.
  void store(const void* key, size_t keySize, const void* value, size_t valueSize);

  Stats stats() const;
  const std::filesystem::path& folder() const { return folder_; }
  const std::string& identity() const { return identity_; }
  // The file that holds the blob for `key`.
  std::filesystem::path fileFor(std::string_view key) const;

 private:
  // The value stored for `key` when its file passes every check; nullopt-like empty otherwise,
  // with `refused` set when a file was there.
  bool read(std::string_view key, std::vector<uint8_t>& value, bool& refused) const;

  std::filesystem::path folder_;
  std::string identity_;
  uint64_t maxFileBytes_;
  mutable std::mutex mutex_;
  // Blobs found by a size query, kept for the copy that follows, with the number of queries that
  // still await their copy.
  struct Found {
    std::vector<uint8_t> value;
    int awaited = 0;
  };
  std::map<std::string, Found, std::less<>> found_;
  Stats stats_;
  uint64_t tempSerial_ = 0;
  bool warnedStore_ = false;
  bool warnedRefusal_ = false;
};

}  // namespace tarn
