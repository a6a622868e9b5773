#include "qvFileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__unix__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "qvCodePage.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// The C runtime's stat has a 32-bit size and fails on files of 2 GiB and
// more (a large .csv); its 64-bit form has the same fields.
#define stat _stat64
#define fstat _fstat64
#endif

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full;

uint64_t Mix(uint64_t h, uint64_t word) {
  h ^= word * kPrime2;
  h = (h << 31) | (h >> 33);
  return h * kPrime1;
}

// Hashing a file as it is read, in blocks: four lanes of words, so the
// multiplications of one lane do not wait for another's and a large file
// hashes at the speed memory delivers it.
class TqvHasher {
 public:
  void Add(const uint8_t* p, size_t n) {
    FSize += n;
    if (FPending) {
      size_t take = std::min(n, kBlock - FPending);
      std::memcpy(FBuffer + FPending, p, take);
      FPending += take;
      p += take;
      n -= take;
      if (FPending < kBlock) return;
      Block(FBuffer);
      FPending = 0;
    }
    for (; n >= kBlock; p += kBlock, n -= kBlock) Block(p);
    std::memcpy(FBuffer, p, n);
    FPending = n;
  }
  uint64_t Finish() {
    uint64_t h = kPrime2;
    for (uint64_t lane : FLanes) h = Mix(h, lane);
    size_t i = 0;
    for (; i + 8 <= FPending; i += 8) h = Mix(h, Load(FBuffer + i));
    uint64_t tail = 0;
    std::memcpy(&tail, FBuffer + i, FPending - i);
    h = Mix(Mix(h, tail), FSize);
    h ^= h >> 29;
    h *= kPrime2;
    return h ^ (h >> 32);
  }

 private:
  static constexpr size_t kBlock = 32;
  static uint64_t Load(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  void Block(const uint8_t* p) {
    for (int j = 0; j < 4; ++j) FLanes[j] = Mix(FLanes[j], Load(p + 8 * j));
  }
  uint64_t FLanes[4] = {kPrime1, kPrime2, kPrime1 ^ kPrime2, ~kPrime1};
  uint64_t FSize = 0;
  uint8_t FBuffer[kBlock] = {};
  size_t FPending = 0;
};

}  // namespace

uint64_t FileBytesHash(const void* data, size_t size) {
  TqvHasher h;
  h.Add(static_cast<const uint8_t*>(data), size);
  return h.Finish();
}

TqvFileIdentity FileIdentityOf(const std::string& ansiName, std::vector<uint8_t>* bytes) {
  TqvFileIdentity id;
  std::string utf8;
  try {
    utf8 = AnsiToUtf8(ansiName);
  } catch (const std::exception&) {
    return id;
  }
  std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
#if defined(_WIN32)
  int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  if (fd < 0) return id;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return id;
  }
  TqvHasher hasher;
  bool hashed = false;
#if defined(__unix__)
  // Hashed where the page cache holds it, without copying the file out: a
  // large workbook is hashed while the reader parses its own mapping.
  if (!bytes && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::madvise(map, size, MADV_SEQUENTIAL);
      hasher.Add(static_cast<const uint8_t*>(map), size);
      ::munmap(map, size);
      hashed = true;
    }
  }
#endif
  if (bytes) {
    bytes->clear();
    bytes->reserve(static_cast<size_t>(st.st_size));
  }
  static thread_local uint8_t block[1 << 16];
  while (!hashed) {
    auto n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return id;
    }
    if (n == 0) break;
    hasher.Add(block, static_cast<size_t>(n));
    if (bytes) bytes->insert(bytes->end(), block, block + n);
  }
#if defined(_WIN32)
  // The volume serial and file index stand for device and inode; the write
  // time is in 100 ns steps (the C runtime's stat has neither).
  BY_HANDLE_FILE_INFORMATION info;
  bool known = ::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &info) != 0;
  ::close(fd);
  if (!known) return id;
  id.Device = info.dwVolumeSerialNumber;
  id.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.ModifiedNs = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                       info.ftLastWriteTime.dwLowDateTime) *
                  100;
#else
  ::close(fd);
  id.Device = static_cast<uint64_t>(st.st_dev);
  id.Inode = static_cast<uint64_t>(st.st_ino);
  id.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
  id.Exists = true;
  id.Size = static_cast<uint64_t>(st.st_size);
  id.Hash = hasher.Finish();
  return id;
}

std::string FileChangedSinceCheckMessage() { return "文件在检查后已被其它程序修改，请重新检查"_ansi; }
