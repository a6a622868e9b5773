/*
 * Parses a compound file held in a TqvFileBytes, which is either an owned vector or, on Unix, a
 * read-only private mapping, and hands out its streams. Open runs ReadHeader, ReadFat,
 * ReadDirectory, LinkTree and ReadMiniFat in that order, because each step relies on what the
 * previous ones stored: the sector size and count, the FAT, the entries with their Parent links,
 * and the mini stream copied out of the root's chain. Every walk along a sector chain goes through
 * Chain, which checks bounds, cycles and length against the stream size. Detach copies the streams
 * into memory and drops the file bytes, after which ReadStream serves only those copies.
 */
#include "qvCompoundFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#ifdef __unix__
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "qvCodePage.h"

namespace {

// Special sector numbers of the FAT.
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
// A chain ends at kEndOfChain, and kFreeSect fills the FAT slots of a sector that the file's end
// cuts short. Chain rejects any value above kMaxRegSect, so a special value can never be taken for
// a sector number.
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;

// The header's 109 DIFAT slots start at offset 76 and exactly fill a 512-byte header (76 + 109*4 =
// 512). A directory entry takes 128 bytes, so a sector holds 4 entries at 512 bytes or 32 entries
// at 4096 bytes.
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kDirEntrySize = 128;

// Header field offsets.
enum : size_t {
  kOffClsId = 8,
  kOffMinorVersion = 24,
  kOffMajorVersion = 26,
  kOffByteOrder = 28,
  kOffSectorShift = 30,
  kOffMiniSectorShift = 32,
  kOffFatSectors = 44,
  kOffFirstDirSector = 48,
  kOffMiniCutoff = 56,
  kOffFirstMiniFat = 60,
  kOffMiniFatSectors = 64,
  kOffFirstDifat = 68,
  kOffDifatSectors = 72,
  kOffDifat = 76,
  kHeaderSize = 512,
};

constexpr auto U16 = LeU16;
constexpr auto U32 = LeU32;
constexpr auto U64 = LeU64;

[[noreturn]] void Fail(const char* utf8Reason) { throw EqvXlsFormatError(Utf8ToAnsi(utf8Reason)); }

// Only a-z are folded, and every other code unit must match exactly, so FindRootStream finds
// "workbook" for "Workbook" but does not fold non-ASCII letters.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

// When other's view points into its own owned vector, the view is rebuilt over this object's
// FOwned after the move. Otherwise the view points into the file and is copied as it is. Clearing
// other.FView makes the moved-from object read as empty. The move constructor relies on this
// operator starting from default members.
TqvStreamData& TqvStreamData::operator=(TqvStreamData&& other) noexcept {
  if (this == &other) return *this;
  bool owned = !other.FOwned.empty() && other.FView.data() == reinterpret_cast<const char*>(other.FOwned.data());
  FOwned = std::move(other.FOwned);
  FView = owned ? std::string_view(reinterpret_cast<const char*>(FOwned.data()), FOwned.size()) : other.FView;
  other.FView = {};
  return *this;
}

namespace {

// Keeps the vector alive and points the base FData/FSize at it. Release is left as the base no-op,
// because there is no mapping to give back.
class TqvVectorBytes : public TqvFileBytes {
 public:
  explicit TqvVectorBytes(std::vector<uint8_t> bytes) : FOwned(std::move(bytes)) {
    FData = FOwned.data();
    FSize = FOwned.size();
  }

 private:
  std::vector<uint8_t> FOwned;
};

#ifdef __unix__
// Owns a mapping made with mmap and unmaps it on destruction. Release rounds begin up and end down
// to whole pages, so only pages lying fully inside the range are dropped. For example, with
// 4096-byte pages, begin 100 and end 9000 become 4096 and 8192, and one page is released.
class TqvMappedBytes : public TqvFileBytes {
 public:
  TqvMappedBytes(void* map, size_t size) : FMap(map) {
    FData = static_cast<const uint8_t*>(map);
    FSize = size;
  }
  ~TqvMappedBytes() override { munmap(FMap, FSize); }
  void Release(size_t begin, size_t end) override {
#ifdef MADV_DONTNEED
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    begin = (begin + page - 1) / page * page;
    end = std::min(end, FSize) / page * page;
    if (end > begin) madvise(static_cast<char*>(FMap) + begin, end - begin, MADV_DONTNEED);
#endif
  }

 private:
  void* FMap;
};
#endif

}  // namespace

TqvFileBytes::~TqvFileBytes() = default;

std::unique_ptr<TqvFileBytes> TqvFileBytes::FromVector(std::vector<uint8_t> bytes) {
  return std::make_unique<TqvVectorBytes>(std::move(bytes));
}

// On Unix a regular file is mapped read-only and private. The descriptor is closed right after
// mmap, since the mapping outlives it. An empty file becomes an empty vector, because mmap rejects
// a zero length. When mmap fails, and on other platforms, the file is read whole through ifstream
// instead.
std::unique_ptr<TqvFileBytes> TqvFileBytes::FromFile(const std::string& utf8Path) {
#ifdef __unix__
  int fd = open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EqvError(Utf8ToAnsi(std::string("无法打开文件（") + std::strerror(errno) + "）"));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw EqvError(Utf8ToAnsi("无法读取文件（不是普通文件）"));
  }
  size_t size = static_cast<size_t>(st.st_size);
  if (size == 0) {
    close(fd);
    return FromVector({});
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map != MAP_FAILED) return std::make_unique<TqvMappedBytes>(map, size);
#endif
  // From a UTF-8 path, so that Windows opens the file by its UTF-16 name.
  std::ifstream in(std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end())), std::ios::binary);
  if (!in) throw EqvError(Utf8ToAnsi("无法打开文件"));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end sets eof and fail on the stream, so only bad() signals a real read error.
  if (in.bad()) throw EqvError(Utf8ToAnsi("无法读取文件"));
  return FromVector(std::move(bytes));
}

void FailXlsFormat(const std::string& utf8Reason) { throw EqvXlsFormatError(Utf8ToAnsiLossy(utf8Reason)); }

// Advises only the 2 MiB-aligned middle of the buffer. For example, data at 0x1000 with 5 MiB
// gives begin 0x200000 and end 0x400000, so 2 MiB is advised. Buffers under 2 MiB are skipped.
void AdviseHugePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = 2u << 20;
  if (bytes < kHuge) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

bool TqvCompoundFile::HasSignature(std::string_view bytes) {
  return bytes.size() >= Signature.size() && std::memcmp(bytes.data(), Signature.data(), Signature.size()) == 0;
}

// The order of these calls is required, because each one reads the fields that the calls before it
// have set.
std::unique_ptr<TqvCompoundFile> TqvCompoundFile::Open(std::unique_ptr<TqvFileBytes> fileBytes) {
  std::unique_ptr<TqvCompoundFile> f(new TqvCompoundFile());
  f->FBytes = std::move(fileBytes);
  f->ReadHeader();
  f->ReadFat();
  f->ReadDirectory();
  f->LinkTree();
  f->ReadMiniFat();
  return f;
}

void TqvCompoundFile::ReadHeader() {
  // The size is checked before any header field is read, so all header reads below stay inside the
  // first 512 bytes.
  if (FBytes->Size() < kHeaderSize || !HasSignature({reinterpret_cast<const char*>(FBytes->Data()), FBytes->Size()}))
    Fail("不是Excel文件（缺少复合文档文件头）");
  const uint8_t* h = FBytes->Data();
  std::copy(h + kOffClsId, h + kOffClsId + 16, FClsId.begin());
  FMinorVersion = U16(h + kOffMinorVersion);
  FMajorVersion = U16(h + kOffMajorVersion);
  if (U16(h + kOffByteOrder) != 0xFFFE) Fail("复合文档文件头的字节顺序标记无效");
  uint16_t shift = U16(h + kOffSectorShift);
  if (shift != 9 && shift != 12) Fail("复合文档的扇区大小无效（只支持512和4096字节）");
  FSectorSize = 1u << shift;
  uint16_t miniShift = U16(h + kOffMiniSectorShift);
  if (miniShift != 6) Fail("复合文档的小扇区大小无效");
  FMiniSectorSize = 1u << miniShift;
  FMiniCutoff = U32(h + kOffMiniCutoff);
  if (FMiniCutoff != 4096) Fail("复合文档的小流界限无效");
  FFatSectors = U32(h + kOffFatSectors);
  FFirstDirSector = U32(h + kOffFirstDirSector);
  FFirstMiniFatSector = U32(h + kOffFirstMiniFat);
  FMiniFatSectors = U32(h + kOffMiniFatSectors);
  FFirstDifatSector = U32(h + kOffFirstDifat);
  FDifatSectors = U32(h + kOffDifatSectors);
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) FDifatHead.push_back(U32(h + kOffDifat + 4 * i));
  // The header takes one whole sector; a last sector cut short is read as
  // if padded with zeros, as other readers do.
  if (FBytes->Size() <= FSectorSize) Fail("复合文档没有任何扇区（文件被截断）");
  // Sector n lies at (n+1)*FSectorSize, because the header takes sector slot 0. For example, a
  // 1812-byte file with 512-byte sectors gives (1300+511)/512 = 3 sectors, and the last of them
  // holds only 276 bytes.
  FSectorCount = (FBytes->Size() - FSectorSize + FSectorSize - 1) / FSectorSize;
}

// Precondition: index < FSectorCount, which every caller checks first. That keeps offset below the
// file size, so only the last sector can come back shorter than FSectorSize.
std::string_view TqvCompoundFile::Sector(uint32_t index) const {
  size_t offset = (static_cast<size_t>(index) + 1) * FSectorSize;
  size_t avail = std::min<size_t>(FSectorSize, FBytes->Size() - offset);
  return {reinterpret_cast<const char*>(FBytes->Data()) + offset, avail};
}

// FFatSectors is capped by the sector count before the reserve, so a forged count cannot allocate
// beyond the file. Each DIFAT sector holds FSectorSize/4-1 FAT sector numbers (127 at 512 bytes),
// and its last slot links to the next DIFAT sector. The visited counter stops a DIFAT cycle after
// FSectorCount steps.
void TqvCompoundFile::ReadFat() {
  // The FAT sector list: 109 entries in the header, then the DIFAT chain.
  if (FFatSectors > FSectorCount) Fail("复合文档的FAT扇区数超出文件大小");
  std::vector<uint32_t> fatSectors;
  fatSectors.reserve(FFatSectors);
  for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < FFatSectors; ++i)
    fatSectors.push_back(FDifatHead[i]);
  uint32_t next = FFirstDifatSector;
  size_t perSector = FSectorSize / 4 - 1;
  size_t visited = 0;
  while (fatSectors.size() < FFatSectors) {
    if (next >= FSectorCount) Fail("复合文档的DIFAT扇区链无效或被截断");
    if (++visited > FSectorCount) Fail("复合文档的DIFAT扇区链有环");
    std::string_view s = Sector(next);
    if (s.size() < FSectorSize) Fail("复合文档的DIFAT扇区被截断");
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    for (size_t i = 0; i < perSector && fatSectors.size() < FFatSectors; ++i) fatSectors.push_back(U32(p + 4 * i));
    next = U32(p + 4 * perSector);
  }
  FFat.reserve(static_cast<size_t>(FFatSectors) * (FSectorSize / 4));
  for (uint32_t sec : fatSectors) {
    if (sec >= FSectorCount) Fail("复合文档的FAT扇区号超出文件范围");
    std::string_view s = Sector(sec);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    for (size_t i = 0; i < FSectorSize / 4; ++i) FFat.push_back(4 * i + 4 <= s.size() ? U32(p + 4 * i) : kFreeSect);
  }
}

// When need is nonzero, the walk stops after need sectors even if the FAT chain goes on, so
// trailing sectors beyond a stream's size are ignored. When need is 0, it follows the chain to
// kEndOfChain. Each sector is checked against both sectorCount and the FAT size before it is used
// as an index.
std::vector<uint32_t> TqvCompoundFile::Chain(const std::vector<uint32_t>& fat, uint32_t start, size_t sectorCount,
                                             size_t need, const char* what) const {
  std::vector<uint32_t> chain;
  // One bit per sector: a sector met twice is a cycle (or two streams
  // sharing sectors), either way the chain cannot be trusted.
  std::vector<bool> seen(sectorCount, false);
  uint32_t cur = start;
  while (cur != kEndOfChain) {
    if (need && chain.size() == need) break;
    if (cur > kMaxRegSect || cur >= sectorCount || cur >= fat.size())
      throw EqvXlsFormatError(Utf8ToAnsi(std::string("复合文档的") + what + "扇区链指向文件之外"));
    if (seen[cur]) throw EqvXlsFormatError(Utf8ToAnsi(std::string("复合文档的") + what + "扇区链有环"));
    seen[cur] = true;
    chain.push_back(cur);
    cur = fat[cur];
  }
  // The chain reached kEndOfChain before holding the need sectors that the stream's size requires.
  if (chain.size() < need)
    throw EqvXlsFormatError(Utf8ToAnsi(std::string("复合文档的") + what + "扇区链比流短（文件被截断）"));
  return chain;
}

// The directory chain is followed to its end. The name-length field counts bytes including the
// terminating null, so 10 bytes give 4 characters, and a length outside 2..64 gives an empty name.
// Unknown type codes become Empty, which LinkTree rejects if a link reaches them. Entries that do
// not fit whole in a short last sector are skipped.
void TqvCompoundFile::ReadDirectory() {
  std::vector<uint32_t> chain = Chain(FFat, FFirstDirSector, FSectorCount, 0, "目录");
  if (chain.empty()) Fail("复合文档没有目录");
  size_t perSector = FSectorSize / kDirEntrySize;
  FEntries.reserve(chain.size() * perSector);
  for (uint32_t sec : chain) {
    std::string_view s = Sector(sec);
    for (size_t i = 0; i < perSector && (i + 1) * kDirEntrySize <= s.size(); ++i) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + i * kDirEntrySize;
      TqvCfbEntry e;
      uint16_t nameBytes = U16(p + 64);
      size_t chars = nameBytes >= 2 && nameBytes <= 64 ? nameBytes / 2 - 1 : 0;
      for (size_t c = 0; c < chars; ++c) e.Name.push_back(static_cast<char16_t>(U16(p + 2 * c)));
      uint8_t type = p[66];
      e.Type = (type == 1 || type == 2 || type == 5) ? static_cast<TqvCfbEntryType>(type) : TqvCfbEntryType::Empty;
      e.Color = p[67];
      e.Left = U32(p + 68);
      e.Right = U32(p + 72);
      e.Child = U32(p + 76);
      std::copy(p + 80, p + 96, e.ClsId.begin());
      e.StateBits = U32(p + 96);
      e.CreationTime = U64(p + 100);
      e.ModifiedTime = U64(p + 108);
      e.StartSector = U32(p + 116);
      // Version 3 files leave the high half of the size undefined.
      e.Size = FMajorVersion == 3 ? U32(p + 120) : U64(p + 120);
      FEntries.push_back(std::move(e));
    }
  }
  if (FEntries.empty() || FEntries[0].Type != TqvCfbEntryType::Root) Fail("复合文档的目录缺少根条目");
}

// Left and Right siblings get the same parent as the entry that links to them. Only a storage's
// Child is given that storage's index as its parent, and the children of streams are ignored.
// Entries never reached keep Parent NoStream, which Detach and FindRootStream skip.
void TqvCompoundFile::LinkTree() {
  // Walk the tree from the root without recursion; an entry met twice means
  // the links form a cycle or share a subtree.
  std::vector<uint8_t> seen(FEntries.size(), 0);
  std::vector<std::pair<uint32_t, uint32_t>> todo;  // entry, parent storage
  seen[0] = 1;
  if (FEntries[0].Child != TqvCfbEntry::NoStream) todo.push_back({FEntries[0].Child, 0});
  while (!todo.empty()) {
    auto [index, parent] = todo.back();
    todo.pop_back();
    if (index >= FEntries.size()) Fail("复合文档的目录链接指向不存在的条目");
    if (seen[index]) Fail("复合文档的目录链接有环");
    seen[index] = 1;
    TqvCfbEntry& e = FEntries[index];
    if (e.Type == TqvCfbEntryType::Empty || e.Type == TqvCfbEntryType::Root) Fail("复合文档的目录链接指向空条目");
    e.Parent = parent;
    if (e.Left != TqvCfbEntry::NoStream) todo.push_back({e.Left, parent});
    if (e.Right != TqvCfbEntry::NoStream) todo.push_back({e.Right, parent});
    if (e.Type == TqvCfbEntryType::Storage && e.Child != TqvCfbEntry::NoStream) todo.push_back({e.Child, index});
  }
}

// The mini stream is the root entry's data in regular sectors. It is copied whole, padded with
// zeros where a sector is cut short, then trimmed to root.Size. When the root has no data,
// FMiniStream stays empty and ReadStream fails on any small non-empty stream.
void TqvCompoundFile::ReadMiniFat() {
  const TqvCfbEntry& root = FEntries[0];
  if (root.Size == 0 || root.StartSector == kEndOfChain) return;
  if (root.Size > static_cast<uint64_t>(FSectorCount) * FSectorSize) Fail("复合文档的小流大小超出文件大小");
  size_t need = static_cast<size_t>((root.Size + FSectorSize - 1) / FSectorSize);
  std::vector<uint32_t> chain = Chain(FFat, root.StartSector, FSectorCount, need, "小流");
  FMiniStream.reserve(static_cast<size_t>(root.Size));
  for (uint32_t sec : chain) {
    std::string_view s = Sector(sec);
    FMiniStream.insert(FMiniStream.end(), s.begin(), s.end());
    FMiniStream.resize(FMiniStream.size() + (FSectorSize - s.size()), 0);
  }
  FMiniStream.resize(static_cast<size_t>(root.Size));
  if (FMiniFatSectors == 0 || FFirstMiniFatSector == kEndOfChain) return;
  // The mini FAT chain is followed to its end, and a mini FAT sector cut short is padded with
  // kFreeSect, as the FAT is.
  std::vector<uint32_t> mchain = Chain(FFat, FFirstMiniFatSector, FSectorCount, 0, "小FAT");
  FMiniFat.reserve(mchain.size() * (FSectorSize / 4));
  for (uint32_t sec : mchain) {
    std::string_view s = Sector(sec);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    for (size_t i = 0; i < FSectorSize / 4; ++i) FMiniFat.push_back(4 * i + 4 <= s.size() ? U32(p + 4 * i) : kFreeSect);
  }
}

// Walks the Parent links up to the root, putting each name in front with '/'. Root entry 0 gives
// an empty path. An unreachable entry gives only its own name, because its NoStream parent ends
// the loop. The guard bounds the steps to the number of entries.
std::u16string TqvCompoundFile::PathOf(uint32_t index) const {
  std::u16string path;
  size_t guard = 0;
  while (index < FEntries.size() && index != 0 && guard++ < FEntries.size()) {
    path = path.empty() ? FEntries[index].Name : FEntries[index].Name + u"/" + path;
    index = FEntries[index].Parent;
  }
  return path;
}

// Only streams directly under the root with a name of the same length are compared. The first
// match in directory order is returned.
int TqvCompoundFile::FindRootStream(std::u16string_view name) const {
  for (size_t i = 1; i < FEntries.size(); ++i) {
    const TqvCfbEntry& e = FEntries[i];
    if (e.Type != TqvCfbEntryType::Stream || e.Parent != 0 || e.Name.size() != name.size()) continue;
    bool same = true;
    for (size_t c = 0; c < name.size() && same; ++c) same = FoldAscii(e.Name[c]) == FoldAscii(name[c]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// After Detach, each entry reads from its copy in FDetached, and the skipped entry reads as empty.
// A stream under 4096 bytes is assembled from 64-byte mini sectors and is always copied. For
// example, 200 bytes needs 4 mini sectors, and a 1000-byte mini stream holds 16. A view returned
// for a large stream points into FBytes, so it is valid only while this object keeps those bytes,
// and Detach replaces them.
TqvStreamData TqvCompoundFile::ReadStream(uint32_t index) const {
  if (index >= FEntries.size()) Fail("复合文档中没有该流");
  if (FIsDetached) {
    const std::vector<uint8_t>& d = FDetached[index];
    return TqvStreamData(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  }
  const TqvCfbEntry& e = FEntries[index];
  if (e.Size == 0) return TqvStreamData();
  if (e.Size < FMiniCutoff) {
    if (e.Size > FMiniStream.size()) Fail("复合文档中的流超出小流的范围");
    size_t miniCount = FMiniStream.size() / FMiniSectorSize + (FMiniStream.size() % FMiniSectorSize ? 1 : 0);
    size_t need = static_cast<size_t>((e.Size + FMiniSectorSize - 1) / FMiniSectorSize);
    std::vector<uint32_t> chain = Chain(FMiniFat, e.StartSector, miniCount, need, "小流");
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(e.Size));
    for (uint32_t sec : chain) {
      size_t off = static_cast<size_t>(sec) * FMiniSectorSize;
      size_t len = std::min<size_t>(FMiniSectorSize, FMiniStream.size() - off);
      out.insert(out.end(), FMiniStream.begin() + static_cast<ptrdiff_t>(off),
                 FMiniStream.begin() + static_cast<ptrdiff_t>(off + len));
    }
    out.resize(static_cast<size_t>(e.Size), 0);
    return TqvStreamData(std::move(out));
  }
  // The size is checked against the file before Chain runs, so need can never exceed FSectorCount.
  if (e.Size > static_cast<uint64_t>(FSectorCount) * FSectorSize) Fail("复合文档中的流大小超出文件大小");
  size_t need = static_cast<size_t>((e.Size + FSectorSize - 1) / FSectorSize);
  std::vector<uint32_t> chain = Chain(FFat, e.StartSector, FSectorCount, need, "流");
  size_t size = static_cast<size_t>(e.Size);
  // Sectors that follow one another in the file need no copy.
  bool contiguous = true;
  for (size_t i = 1; i < chain.size() && contiguous; ++i) contiguous = chain[i] == chain[i - 1] + 1;
  size_t first = (static_cast<size_t>(chain[0]) + 1) * FSectorSize;
  // A contiguous chain that lies wholly inside the file is returned as a view with no copy.
  // Otherwise each sector is copied, and a sector cut short is padded with zeros.
  if (contiguous && first + size <= FBytes->Size())
    return TqvStreamData(std::string_view(reinterpret_cast<const char*>(FBytes->Data()) + first, size));
  std::vector<uint8_t> out;
  out.reserve(size);
  for (uint32_t sec : chain) {
    std::string_view s = Sector(sec);
    out.insert(out.end(), s.begin(), s.end());
    if (s.size() < FSectorSize) out.resize(out.size() + (FSectorSize - s.size()), 0);
  }
  out.resize(size);
  return TqvStreamData(std::move(out));
}

// Returns -1 after Detach, for a stream kept in the mini stream, for an oversize stream, and for a
// chain that is not contiguous. A broken chain raises an error from Chain instead of returning -1.
int64_t TqvCompoundFile::FileOffsetOf(uint32_t index) const {
  if (FIsDetached || index >= FEntries.size()) return -1;
  const TqvCfbEntry& e = FEntries[index];
  if (e.Size < FMiniCutoff || e.Size > static_cast<uint64_t>(FSectorCount) * FSectorSize) return -1;
  size_t need = static_cast<size_t>((e.Size + FSectorSize - 1) / FSectorSize);
  std::vector<uint32_t> chain = Chain(FFat, e.StartSector, FSectorCount, need, "流");
  for (size_t i = 1; i < chain.size(); ++i)
    if (chain[i] != chain[i - 1] + 1) return -1;
  return static_cast<int64_t>((static_cast<size_t>(chain[0]) + 1) * FSectorSize);
}

// A second call does nothing. Storages, the root, unreachable entries and skip are left with empty
// copies. Replacing FBytes with empty bytes releases the file, which may unmap it.
void TqvCompoundFile::Detach(uint32_t skip) {
  if (FIsDetached) return;
  std::vector<std::vector<uint8_t>> copies(FEntries.size());
  for (uint32_t i = 0; i < FEntries.size(); ++i) {
    if (i == skip || FEntries[i].Type != TqvCfbEntryType::Stream || FEntries[i].Parent == TqvCfbEntry::NoStream)
      continue;
    // A damaged stream the workbook does not need is kept empty rather
    // than failing a workbook that was read.
    try {
      // Only EqvXlsFormatError is caught. Such a stream keeps an empty copy, and any other
      // exception still propagates.
      TqvStreamData d = ReadStream(i);
      copies[i].assign(d.Data(), d.Data() + d.Size());
    } catch (const EqvXlsFormatError&) {
    }
  }
  FDetached = std::move(copies);
  FIsDetached = true;
  FBytes = TqvFileBytes::FromVector({});
}
