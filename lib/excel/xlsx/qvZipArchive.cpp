/*
 * Parses a zip file held in memory into a list of entries and serves each entry's bytes, stored or
 * deflated. The constructor walks the file once: it finds the end record, follows it (through the
 * ZIP64 records when a field is saturated) to the central directory, checks each file entry's
 * local header, sizes and method, and then rejects entries whose byte ranges overlap. Find looks
 * an entry up by name; Reader streams one entry through an inflater while counting its output and
 * CRC; ReadAll drives a Reader to fill a buffer of the declared size. A Reader points into the
 * archive's bytes and entry list, so it must not outlive the archive.
 */
#include "qvZipArchive.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "qvCodePage.h"
#include "qvCrc32.h"
#include "qvInflate.h"
#include "qvXlsBytes.h"

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
// Fixed sizes of the end record, the ZIP64 end record and its locator, a central directory entry
// and a local header, each before its variable-length name, extra field and comment.
constexpr size_t kEndSize = 22, kEnd64Size = 56, kEnd64LocatorSize = 20;
constexpr size_t kCentralSize = 46, kLocalSize = 30;
// Deflate cannot expand its input by more than about 1,032 times (a
// 258-byte match in under two bits); more is a lie about the size.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Little-endian readers; the caller must have checked that 2, 4 or 8 bytes lie inside the buffer.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return static_cast<uint32_t>(U16(p)) | (static_cast<uint32_t>(U16(p + 2)) << 16); }
uint64_t U64(const uint8_t* p) { return static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

[[noreturn]] void Fail(const std::string& utf8Reason) { FailXlsFormat(utf8Reason); }

}  // namespace

void ZipFail(std::string_view entryName, const std::string& utf8Reason) {
  // Part names come from the file: shown only when they are plain text.
  std::string name(entryName);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  Fail("压缩包中的“" + name + "”" + utf8Reason);
}

bool TqvZipArchive::HasSignature(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  uint32_t sig = U32(reinterpret_cast<const uint8_t*>(bytes.data()));
  // An archive with no entries consists of the end record alone, so its first bytes are that
  // signature.
  return sig == kLocalSig || sig == kEndSig;
}

TqvZipArchive::TqvZipArchive(std::unique_ptr<TqvFileBytes> bytes) : FBytes(std::move(bytes)) { ReadDirectory(); }

TqvZipArchive::~TqvZipArchive() = default;

void TqvZipArchive::ReadDirectory() {
  const uint8_t* data = FBytes->Data();
  const uint64_t size = FBytes->Size();
  if (size < kEndSize) Fail("文件太短，不是完整的压缩包");
  // The end record sits in the last 22 bytes plus at most a 65,535-byte
  // comment; the last signature whose comment length reaches exactly to the
  // end of the file is it.
  uint64_t end = UINT64_MAX;
  uint64_t lowest = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
  // Scans backward from the last position where a 22-byte record fits. For a 100-byte file, at
  // starts at 78, and a record there with comment length 0 satisfies 78 + 22 + 0 == 100.
  for (uint64_t at = size - kEndSize + 1; at-- > lowest;) {
    if (U32(data + at) == kEndSig && at + kEndSize + U16(data + at + 20) == size) {
      end = at;
      break;
    }
  }
  if (end == UINT64_MAX) Fail("找不到压缩包的目录（文件不完整或不是压缩包）");
  const uint8_t* e = data + end;
  // Non-zero disk numbers mean the directory spans several files.
  if (U16(e + 4) != 0 || U16(e + 6) != 0) Fail("分卷压缩包无法读取");
  uint64_t count = U16(e + 10);
  uint64_t dirSize = U32(e + 12);
  uint64_t dirOffset = U32(e + 16);
  // A field set to all ones means its real value is in the ZIP64 end record.
  if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
    // ZIP64: the locator just before the end record names the ZIP64 end.
    if (end < kEnd64LocatorSize || U32(data + end - kEnd64LocatorSize) != kEnd64LocatorSig)
      Fail("ZIP64 目录定位记录缺失");
    uint64_t at = U64(data + end - kEnd64LocatorSize + 8);
    // The ZIP64 end record must start no later than the locator and leave room for its 56 bytes
    // before it; checking at first keeps the subtraction from wrapping.
    if (at > end - kEnd64LocatorSize || end - kEnd64LocatorSize - at < kEnd64Size || U32(data + at) != kEnd64Sig)
      Fail("ZIP64 目录结束记录无效");
    count = U64(data + at + 32);
    dirSize = U64(data + at + 40);
    dirOffset = U64(data + at + 48);
  }
  if (dirOffset > size || dirSize > size - dirOffset) Fail("压缩包的目录超出文件范围");
  // Each directory entry takes at least 46 bytes, so a larger count cannot be true; this also
  // bounds the reserve below.
  if (count > dirSize / kCentralSize) Fail("压缩包目录的条目数与目录大小不符");
  FEntries.reserve(static_cast<size_t>(count));
  const uint8_t* p = data + dirOffset;
  const uint8_t* dirEnd = p + dirSize;
  for (uint64_t i = 0; i < count; ++i) {
    if (dirEnd - p < static_cast<ptrdiff_t>(kCentralSize) || U32(p) != kCentralSig) Fail("压缩包目录的条目无效");
    TqvZipEntry entry;
    entry.Flags = U16(p + 8);
    entry.Method = U16(p + 10);
    entry.Crc = U32(p + 16);
    entry.CompressedSize = U32(p + 20);
    entry.Size = U32(p + 24);
    size_t nameLen = U16(p + 28), extraLen = U16(p + 30), commentLen = U16(p + 32);
    entry.HeaderOffset = U32(p + 42);
    if (static_cast<size_t>(dirEnd - p) < kCentralSize + nameLen + extraLen + commentLen)
      Fail("压缩包目录的条目超出目录范围");
    entry.Name.assign(reinterpret_cast<const char*>(p + kCentralSize), nameLen);
    // ZIP64 extra field: the 64-bit values of the fields set to all ones,
    // in this order.
    const uint8_t* x = p + kCentralSize + nameLen;
    const uint8_t* xEnd = x + extraLen;
    // Walks the extra field as (id, length, data) records; a record whose length runs past the
    // field ends the walk without error.
    while (xEnd - x >= 4) {
      uint16_t id = U16(x), len = U16(x + 2);
      if (xEnd - x - 4 < len) break;
      if (id == 0x0001) {
        const uint8_t* v = x + 4;
        const uint8_t* vEnd = v + len;
        auto take = [&](uint64_t& field) {
          if (vEnd - v < 8) ZipFail(entry.Name, "的 ZIP64 扩展字段不完整");
          field = U64(v);
          v += 8;
        };
        // Only the fields saturated in the fixed part appear in the ZIP64 record, always in the
        // order size, compressed size, header offset, each 8 bytes.
        if (entry.Size == 0xFFFFFFFF) take(entry.Size);
        if (entry.CompressedSize == 0xFFFFFFFF) take(entry.CompressedSize);
        if (entry.HeaderOffset == 0xFFFFFFFF) take(entry.HeaderOffset);
      }
      x += 4 + len;
    }
    p += kCentralSize + nameLen + extraLen + commentLen;

    // Folders are skipped before any checks and never enter FEntries.
    if (entry.Name.empty() || entry.Name.back() == '/') continue;  // folders hold no bytes
    if (entry.Flags & 0x0001) ZipFail(entry.Name, "已加密，无法读取");
    // The local header repeats the name; its own extra field may differ.
    if (entry.HeaderOffset > size || size - entry.HeaderOffset < kLocalSize ||
        U32(data + entry.HeaderOffset) != kLocalSig)
      ZipFail(entry.Name, "的本地文件头无效");
    const uint8_t* local = data + entry.HeaderOffset;
    // The data follows the local header's own name and extra field, whose lengths at offsets 26
    // and 28 can differ from the directory's.
    entry.DataOffset = entry.HeaderOffset + kLocalSize + U16(local + 26) + U16(local + 28);
    if (entry.DataOffset > size || entry.CompressedSize > size - entry.DataOffset)
      ZipFail(entry.Name, "声明的大小超出文件范围");
    if (entry.Method == 0) {
      if (entry.Size != entry.CompressedSize) ZipFail(entry.Name, "的压缩前后大小不一致");
    } else if (entry.Method == 8) {
      // Example: 1,000 compressed bytes allow a declared size up to about 1,033,000; a claim of
      // 2,000,000 gives 1,937 > 1,001 and fails.
      if (entry.Size / kMaxDeflateRatio > entry.CompressedSize + 1)
        ZipFail(entry.Name, "声明的解压大小不可能（可能是恶意的压缩炸弹）");
    } else {
      ZipFail(entry.Name, "使用了不支持的压缩方法" + std::to_string(entry.Method));
    }
    FEntries.push_back(std::move(entry));
  }
  // Entries that share bytes make a small file inflate to many large ones.
  std::vector<const TqvZipEntry*> byOffset;
  byOffset.reserve(FEntries.size());
  for (const TqvZipEntry& en : FEntries) byOffset.push_back(&en);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const TqvZipEntry* a, const TqvZipEntry* b) { return a->HeaderOffset < b->HeaderOffset; });
  // With entries sorted by header offset, each entry's data must end at or before the next header.
  // Example: data at 40 with 100 bytes ends at 140, so a header at 120 fails.
  for (size_t i = 1; i < byOffset.size(); ++i)
    if (byOffset[i - 1]->DataOffset + byOffset[i - 1]->CompressedSize > byOffset[i]->HeaderOffset)
      ZipFail(byOffset[i]->Name, "与其他条目重叠（可能是恶意的压缩炸弹）");
}

const TqvZipEntry* TqvZipArchive::Find(std::string_view name) const {
  // A leading "/" is dropped, so "/xl/Workbook.xml" matches the stored "xl/workbook.xml"; the
  // first match in directory order wins.
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  for (const TqvZipEntry& e : FEntries) {
    if (e.Name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char a = e.Name[i], b = name[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
      same = a == b;
    }
    if (same) return &e;
  }
  return nullptr;
}

std::string TqvZipArchive::ReadAll(const TqvZipEntry& entry, size_t limit) const {
  // The declared size is checked before allocating; the Reader then makes sure the data does not
  // produce more than it.
  if (entry.Size > limit) ZipFail(entry.Name, "过大（" + std::to_string(entry.Size) + " 字节）");
  std::string out(static_cast<size_t>(entry.Size), '\0');
  Reader reader(*this, entry);
  size_t got = 0;
  while (got < out.size()) {
    size_t n = reader.Read(out.data() + got, out.size() - got);
    if (n == 0) break;
    got += n;
  }
  // One more read after the declared size has been filled must give nothing; a deflate stream that
  // still yields bytes fails here.
  char probe;
  if (got != out.size() || reader.Read(&probe, 1) != 0) ZipFail(entry.Name, "的解压大小与声明不符");
  return out;
}

// ---------------------------------------------------------------------------

struct TqvZipArchive::Reader::State {
  std::unique_ptr<TqvInflater> Inflater;  // deflated entries
  const uint8_t* In = nullptr;            // the entry's compressed bytes
  uint64_t InLeft = 0;
  // Counts output bytes so that Read can stop at the declared size and compare it at the end.
  uint64_t Out = 0;  // bytes produced so far
  uint32_t Crc = 0;
  bool Done = false;
};

TqvZipArchive::Reader::Reader(const TqvZipArchive& zip, const TqvZipEntry& entry)
    : FEntry(entry), FState(std::make_unique<State>()) {
  // DataOffset and CompressedSize were checked against the file size when the directory was read.
  FState->In = zip.Bytes().Data() + entry.DataOffset;
  FState->InLeft = entry.CompressedSize;
  if (entry.Method == 8) FState->Inflater = std::make_unique<TqvInflater>(FState->In, entry.CompressedSize);
}

TqvZipArchive::Reader::~Reader() = default;

size_t TqvZipArchive::Reader::Read(char* out, size_t size) {
  State& s = *FState;
  // Once Done, every further call returns 0 without touching the input, so the CRC and size checks
  // run only once.
  if (s.Done || size == 0) return 0;
  size_t produced = 0;
  if (!s.Inflater) {
    // Stored entries are copied straight from the file, at most InLeft bytes per call.
    produced = static_cast<size_t>(std::min<uint64_t>(size, s.InLeft));
    std::memcpy(out, s.In, produced);
    s.In += produced;
    s.InLeft -= produced;
    if (s.InLeft == 0) s.Done = true;
  } else {
    // Never more than the entry declares, and one byte beyond it at most
    // to tell that it inflates to more.
    uint64_t room = FEntry.Size - s.Out + 1;
    // Example: Size 10 with Out 10 leaves room 1, so a stream that would inflate past the end
    // yields one byte and fails the check below.
    if (size > room) size = static_cast<size_t>(room);
    try {
      produced = s.Inflater->Read(out, size);
    } catch (const EqvInflateError& e) {
      if (e.Truncated) ZipFail(FEntry.Name, "的压缩数据不完整");
      ZipFail(FEntry.Name, std::string("的压缩数据损坏（") + e.what() + "）");
    }
    s.Done = s.Inflater->Done();
  }
  // Unsigned arithmetic is safe here because Out never exceeds Size: any call that would push it
  // past fails first.
  if (produced > FEntry.Size - s.Out) ZipFail(FEntry.Name, "解压后超出声明的大小（可能是恶意的压缩炸弹）");
  s.Out += produced;
  s.Crc = Crc32(s.Crc, out, produced);
  // Size and CRC are compared only when the entry's data is finished, so a partly read entry is
  // never checked.
  if (s.Done) {
    if (s.Out != FEntry.Size) ZipFail(FEntry.Name, "的解压大小与声明不符");
    if (s.Crc != FEntry.Crc) ZipFail(FEntry.Name, "的校验和不符（文件已损坏）");
  }
  return produced;
}
