/*
 * Keeps Dawn's cache blobs on disk, one checksummed file per key, and hands them back on later
 * runs. describe puts the two thunks and this object's address into a device descriptor, and Dawn
 * reaches load and store through them. Every file carries an identity built from Dawn's build and
 * the adapter, so a blob from another build or GPU reads as a miss. load answers in two steps,
 * size then bytes, and found_ holds the blob between them. mutex_ guards found_, the counters, the
 * warning flags and the temporary serial; store writes its file outside that lock.
 */
#include "tarn/gpu_disk_cache.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarn/gpu.h"
#include "tarn/log.h"

namespace tarn {

namespace {

// File layout, integers little-endian:
//   magic (8) | format (u32) | identity size (u32) | key size (u32) | value size (u64)
//   | identity | key | value | FNV-1a 64 of everything before it (u64)
constexpr char kMagic[8] = {'Q', 'Z', 'G', 'P', 'U', 'B', 'L', 'B'};
// Must change whenever the layout does: read refuses a file with another number, and the next
// store of that key replaces it.
constexpr uint32_t kFormat = 1;
// 28 bytes. read takes the fields at fixed offsets 8, 12, 16 and 20, which must match the order in
// which store appends them.
constexpr size_t kHeaderBytes = 8 + 4 + 4 + 4 + 8;
constexpr size_t kChecksumBytes = 8;

// Serves both as the file checksum and, with two different seeds, as the file name. Empty input
// returns the seed itself.
uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

// Writes `value` at `out`; the byte after it.
template <typename T>
uint8_t* put(uint8_t* out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) *out++ = uint8_t(uint64_t(value) >> (8 * i));
  return out;
}

// The inverse of put. It assembles the value byte by byte, so `in` needs no alignment and the
// host's byte order does not matter: 01 02 00 00 reads as 0x0201.
template <typename T>
T get(const uint8_t* in) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t(in[i]) << (8 * i);
  return T(value);
}

// The whole file at `path`, at most `limit` bytes; false when it is missing, unreadable or larger.
bool readFile(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& bytes,
              bool& present) {
  present = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Set before the other checks, so a file that opens but proves too large or unreadable counts as
  // refused rather than merely missing.
  present = true;
  struct stat info {};
  // The limit is tested before the buffer is sized, so an oversized file costs no allocation. The
  // regular-file test also turns away a directory, which can be opened for reading.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= limit;
  if (ok) {
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    // A file that grew or shrank under us is taken as read; its checks decide.
    bytes.resize(done);
  }
  ::close(fd);
  return ok;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. A result of 0
// counts as failure, or the loop might not end.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

std::string hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The GNU build id of the loaded object that holds `address`; empty when it has none.
std::string buildIdOf(const void* address) {
  Dl_info where{};
  link_map* map = nullptr;
  if (dladdr1(address, &where, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return {};
  }
  // The link map's load address identifies the same object among the program headers that
  // dl_iterate_phdr walks. In the callback, 0 moves on to the next object and 1 ends the walk.
  struct Search {
    uintptr_t base;
    std::string id;
  } search{map->l_addr, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* search = static_cast<Search*>(data);
        if (info->dlpi_addr != search->base) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_NOTE) continue;
          const auto* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + header.p_vaddr);
          const uint8_t* end = at + header.p_memsz;
          while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const uint8_t* name = at + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to 4 bytes, so a name of 5 bytes takes up 8. The
            // sizes stored in the note are the unpadded ones.
            const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
            if (desc + note->n_descsz > end) break;
            // The 4 bytes compared include the terminating NUL of "GNU".
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
              search->id = hex(desc, note->n_descsz);
              return 1;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
          }
        }
        // This was the right object but it has no build id, so the remaining objects need no look.
        return 1;
      },
      &search);
  return search.id;
}

size_t loadThunk(const void* key, size_t keySize, void* value, size_t valueSize, void* userdata) {
  return static_cast<GpuDiskCache*>(userdata)->load(key, keySize, value, valueSize);
}

void storeThunk(const void* key, size_t keySize, const void* value, size_t valueSize,
                void* userdata) {
  static_cast<GpuDiskCache*>(userdata)->store(key, keySize, value, valueSize);
}

// The caches forAdapter made.
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Entries are added by forAdapter and not removed. Hold registryMutex while using the list.
std::vector<std::shared_ptr<GpuDiskCache>>& registry() {
  static std::vector<std::shared_ptr<GpuDiskCache>> caches;
  return caches;
}

}  // namespace

GpuDiskCache::GpuDiskCache(std::filesystem::path folder, std::string identity,
                           uint64_t maxFileBytes)
    : folder_(std::move(folder)), identity_(std::move(identity)), maxFileBytes_(maxFileBytes) {}

// Finds the build through the address of one Dawn function, so it describes the binary actually
// loaded, not the header compiled against.
std::string GpuDiskCache::dawnBuild() {
  const void* dawn = reinterpret_cast<const void*>(&wgpuCreateInstance);
  std::string id = buildIdOf(dawn);
  if (!id.empty()) return id;
  // Without a build id, the library's file stands for its build.
  Dl_info where{};
  if (dladdr(dawn, &where) == 0 || where.dli_fname == nullptr) return "unknown";
  std::error_code error;
  const auto size = std::filesystem::file_size(where.dli_fname, error);
  return std::string(where.dli_fname) + " " + std::to_string(error ? 0 : size);
}

// A null adapter, or one whose info cannot be had, leaves just the Dawn part. Any change to this
// text makes the files already stored unusable.
std::string GpuDiskCache::identityOf(WGPUAdapter adapter) {
  std::string identity = "dawn " + dawnBuild();
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  if (adapter != nullptr && wgpuAdapterGetInfo(adapter, &info) == WGPUStatus_Success) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "; backend %d; vendor %u; device %u; ",
                  int(info.backendType), unsigned(info.vendorID), unsigned(info.deviceID));
    identity += numbers;
    identity += fromView(info.device);
    identity += "; ";
    identity += fromView(info.description);
    // Comes after the appends because fromView only borrows the strings that this frees.
    wgpuAdapterInfoFreeMembers(info);
  }
  return identity;
}

std::shared_ptr<GpuDiskCache> GpuDiskCache::forAdapter(const std::filesystem::path& folder,
                                                       WGPUAdapter adapter) {
  // Kept for the life of the process: Dawn may hold a device, and with it the functions and user
  // data, for longer than the renderer that asked for it.
  std::string identity = identityOf(adapter);
  // Held over both the search and the insertion, so two threads asking for the same pair get one
  // cache.
  std::lock_guard lock(registryMutex());
  auto& caches = registry();
  for (const auto& cache : caches) {
    if (cache->folder() == folder && cache->identity() == identity) return cache;
  }
  caches.push_back(std::make_shared<GpuDiskCache>(folder, std::move(identity)));
  return caches.back();
}

// Sums only caches made by forAdapter. Locks nest here, the registry's first and then each cache's
// own; code holding a cache's mutex_ must not take the registry's.
GpuDiskCache::Stats GpuDiskCache::processTotals() {
  Stats total;
  std::lock_guard lock(registryMutex());
  for (const auto& cache : registry()) {
    const Stats one = cache->stats();
    total.hits += one.hits;
    total.misses += one.misses;
    total.refused += one.refused;
    total.stores += one.stores;
    total.storeFailures += one.storeFailures;
  }
  return total;
}

// The descriptor receives pointers to identity_ and to this object, not copies, so the cache must
// outlive their use.
void GpuDiskCache::describe(WGPUDawnCacheDeviceDescriptor& desc) const {
  desc.isolationKey = {identity_.data(), identity_.size()};
  desc.loadDataFunction = &loadThunk;
  desc.storeDataFunction = &storeThunk;
  desc.functionUserdata = const_cast<GpuDiskCache*>(this);
}

// The identity is not part of the name. A file from another build therefore sits under the same
// name, is refused by read, and is overwritten by the next store.
std::filesystem::path GpuDiskCache::fileFor(std::string_view key) const {
  // Two differently seeded hashes: a clash of names only costs a miss, as the key is checked.
  const uint64_t a = fnv1a(key.data(), key.size());
  const uint64_t b = fnv1a(key.data(), key.size(), 0x84222325cbf29ce4ull);
  char name[40];
  std::snprintf(name, sizeof name, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return folder_ / name;
}

bool GpuDiskCache::read(std::string_view key, std::vector<uint8_t>& value, bool& refused) const {
  std::vector<uint8_t> file;
  bool present = false;
  const bool whole = readFile(fileFor(key), maxFileBytes_, file, present);
  // Assumed refused until every check below has passed, so each early return reports a present but
  // unusable file correctly.
  refused = present;
  if (!whole || file.size() < kHeaderBytes + kChecksumBytes) return false;
  const uint8_t* at = file.data();
  if (std::memcmp(at, kMagic, sizeof kMagic) != 0 || get<uint32_t>(at + 8) != kFormat) return false;
  const uint64_t identitySize = get<uint32_t>(at + 12);
  const uint64_t keySize = get<uint32_t>(at + 16);
  const uint64_t valueSize = get<uint64_t>(at + 20);
  // Each size is first compared with the file's alone, so the sum cannot wrap around. With
  // identity 20, key 32 and value 1000, the file must be exactly 28 + 20 + 32 + 1000 + 8 = 1088
  // bytes.
  if (identitySize > file.size() || keySize > file.size() || valueSize > file.size() ||
      kHeaderBytes + identitySize + keySize + valueSize + kChecksumBytes != file.size()) {
    return false;
  }
  const size_t body = file.size() - kChecksumBytes;
  if (fnv1a(file.data(), body) != get<uint64_t>(file.data() + body)) return false;
  at += kHeaderBytes;
  if (std::string_view(reinterpret_cast<const char*>(at), identitySize) != identity_) return false;
  at += identitySize;
  if (std::string_view(reinterpret_cast<const char*>(at), keySize) != key) return false;
  at += keySize;
  // load returns 0 for a miss, so an empty value could not be told from one; store does not write
  // any.
  if (valueSize == 0) return false;
  value.assign(at, at + valueSize);
  refused = false;
  return true;
}

size_t GpuDiskCache::load(const void* key, size_t keySize, void* value, size_t valueSize) {
  if (key == nullptr || keySize == 0) return 0;
  const std::string_view name(static_cast<const char*>(key), keySize);
  // Held during the file read too, so threads that ask for the same key at once share one read.
  std::lock_guard lock(mutex_);
  if (value == nullptr) {
    auto found = found_.find(name);
    if (found != found_.end()) {  // asked on two threads at once
      found->second.awaited += 1;
      stats_.hits += 1;
      return found->second.value.size();
    }
    std::vector<uint8_t> blob;
    bool refused = false;
    if (!read(name, blob, refused)) {
      stats_.misses += 1;
      // Refusals are a subset of misses: a damaged file raises both counts, an absent one just the
      // first.
      stats_.refused += refused ? 1 : 0;
      if (refused && !warnedRefusal_) {
        warnedRefusal_ = true;
        logFormat(LogLevel::Info, "GPU cache: ignored a damaged or foreign file in %s",
                  folder_.c_str());
      }
      return 0;
    }
    stats_.hits += 1;
    const size_t size = blob.size();
    // Keeping the blob means the copy that follows matches the size reported here, even if store
    // replaces the file in between.
    found_.emplace(std::string(name), Found{std::move(blob), 1});
    return size;
  }
  auto found = found_.find(name);
  if (found == found_.end()) {
    // Not asked for its size first: copied only when the file holds a blob of the size asked.
    std::vector<uint8_t> blob;
    bool refused = false;
    if (!read(name, blob, refused) || blob.size() != valueSize) return 0;
    std::memcpy(value, blob.data(), valueSize);
    return valueSize;
  }
  size_t copied = 0;
  if (found->second.value.size() == valueSize) {
    std::memcpy(value, found->second.value.data(), valueSize);
    copied = valueSize;
  }
  // One fetch is used up even when the size did not match. If two threads asked for the size,
  // awaited is 2; the first copy leaves 1 and keeps the blob, the second reaches 0 and frees it.
  if (--found->second.awaited <= 0) found_.erase(found);
  return copied;
}

void GpuDiskCache::store(const void* key, size_t keySize, const void* value, size_t valueSize) {
  if (key == nullptr || keySize == 0 || value == nullptr || valueSize == 0) return;
  const uint64_t total =
      kHeaderBytes + uint64_t(identity_.size()) + keySize + valueSize + kChecksumBytes;
  // A blob over the limit is skipped without counting as a failure, since read would refuse the
  // file anyway.
  if (total > maxFileBytes_ || keySize > UINT32_MAX || identity_.size() > UINT32_MAX) return;

  std::vector<uint8_t> file(static_cast<size_t>(total));
  uint8_t* at = file.data();
  const auto append = [&at](const void* data, size_t size) {
    std::memcpy(at, data, size);
    at += size;
  };
  append(kMagic, sizeof kMagic);
  at = put<uint32_t>(at, kFormat);
  at = put<uint32_t>(at, uint32_t(identity_.size()));
  at = put<uint32_t>(at, uint32_t(keySize));
  at = put<uint64_t>(at, valueSize);
  append(identity_.data(), identity_.size());
  append(key, keySize);
  append(value, valueSize);
  // Here `at` stands just past the value, so the hash covers total - 8 bytes, the same range read
  // checks.
  put<uint64_t>(at, fnv1a(file.data(), size_t(at - file.data())));

  const std::filesystem::path target = fileFor({static_cast<const char*>(key), keySize});
  uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    serial = ++tempSerial_;
  }
  // The temporary's name is this process's and this write's own, so two writers never share one.
  std::filesystem::path temp = target;
  temp += "." + std::to_string(::getpid()) + "-" + std::to_string(serial) + ".tmp";

  std::error_code error;
  // The error is not examined: if the folder is still absent, the open below fails and is counted.
  std::filesystem::create_directories(folder_, error);
  bool written = false;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    written = writeAll(fd, file.data(), file.size());
    // close runs even after a failed write, so the descriptor does not leak, and its own error
    // counts because some file systems report a failed write only then.
    written = (::close(fd) == 0) && written;
    // rename replaces the target in one step within the same folder, so a reader sees either the
    // old file or the whole new one.
    written = written && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!written) ::unlink(temp.c_str());
  }

  std::lock_guard lock(mutex_);
  if (written) {
    stats_.stores += 1;
    return;
  }
  stats_.storeFailures += 1;
  if (!warnedStore_) {
    warnedStore_ = true;
    logFormat(LogLevel::Warning, "GPU cache: cannot write to %s; shaders will be compiled again",
              folder_.c_str());
  }
}

GpuDiskCache::Stats GpuDiskCache::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace tarn
