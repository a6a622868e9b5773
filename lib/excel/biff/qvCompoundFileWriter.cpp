/*
 * Turns an in-memory tree of storages and streams into the bytes of a compound file. Callers build
 * the tree with AddStorage and AddStream, which return indices into FNodes with the root at index
 * 0, then call Write. Write orders each storage's children into a red-black tree and packs streams
 * under 4096 bytes into the mini stream. It then grows the FAT and DIFAT until they cover
 * themselves and hands out every chain as consecutive sectors in a fixed order. Rewrite rebuilds
 * such a tree from a file that was read, swaps in one stream and calls Write.
 */
#include "qvCompoundFileWriter.h"

#include <algorithm>
#include <cstring>

#include "qvCodePage.h"

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint32_t kDirEntrySize = 128;
// 512 / 128 gives 4 directory entries per sector.
constexpr uint32_t kEntriesPerSector = kSectorSize / kDirEntrySize;
// Each FAT sector holds 128 four-byte sector numbers.
constexpr uint32_t kFatPerSector = kSectorSize / 4;
// The header holds the first 109 FAT sector numbers; any further FAT sectors are listed in DIFAT
// sectors.
constexpr uint32_t kHeaderDifat = 109;

constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
// Has the same value as kFreeSect; used for absent left, right and child links.
constexpr uint32_t kNoStream = 0xFFFFFFFF;

constexpr uint8_t kRed = 0, kBlack = 1;

// Little-endian writers; Put32 and Put64 are built from two halves of the next smaller size.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Rounds up: 1000 bytes in 512-byte sectors gives 2, and 0 bytes gives 0 sectors.
uint32_t SectorsFor(uint64_t bytes, uint32_t size) { return static_cast<uint32_t>((bytes + size - 1) / size); }

// Folds ASCII letters and the Latin-1 range 0xE0–0xFE, except 0xF7, down by 32; for example 0xE9
// becomes 0xC9. Every other character is unchanged.
char16_t Upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

// The order of names in a storage's tree: shorter names first, then by
// upper-cased characters.
bool NameBefore(const std::u16string& a, const std::u16string& b) {
  // For example "B" sorts before "AA" because it is shorter, and "abc" before "ABD" because C < D.
  // Names equal under case folding give false both ways.
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

// Directory data for one node. The dir index equals the FNodes index, so Left, Right and Child are
// both entry numbers and node numbers.
struct DirEntry {
  const TqvCompoundFileWriter::Node* Node = nullptr;
  uint32_t Left = kNoStream, Right = kNoStream, Child = kNoStream;
  uint8_t Color = kBlack;
  uint32_t Start = kEndOfChain;
  uint64_t Size = 0;
};

// Builds a balanced tree over sorted siblings; returns the subtree's root.
// Splitting at the middle leaves every empty link at depth h or h+1, so
// colouring the nodes at the deepest level red (when the tree is not
// perfect) gives every path the same number of black nodes.
uint32_t BuildTree(std::vector<DirEntry>& dir, const std::vector<uint32_t>& sorted, size_t lo, size_t hi, int depth,
                   int redDepth) {
  // An empty range is an absent link.
  if (lo >= hi) return kNoStream;
  size_t mid = lo + (hi - lo) / 2;
  uint32_t e = sorted[mid];
  // With 5 siblings, height is 3 and redDepth is 2. The root is sorted[2], its children are
  // sorted[1] and sorted[4], and sorted[0] and sorted[3] sit at depth 2 and are coloured red.
  dir[e].Color = depth == redDepth ? kRed : kBlack;
  dir[e].Left = BuildTree(dir, sorted, lo, mid, depth + 1, redDepth);
  dir[e].Right = BuildTree(dir, sorted, mid + 1, hi, depth + 1, redDepth);
  return e;
}

}  // namespace

// The root is pushed first so that it lands at index 0, the Root constant.
TqvCompoundFileWriter::TqvCompoundFileWriter() {
  Node root;
  root.Name = u"Root Entry";
  root.Type = TqvCfbEntryType::Root;
  FNodes.push_back(std::move(root));
}

size_t TqvCompoundFileWriter::Add(size_t parent, std::u16string name, TqvCfbEntryType type) {
  // The limit leaves room in the 64-byte name field for 31 UTF-16 units plus the terminating zero.
  if (name.empty() || name.size() > 31) throw EqvXlsFormatError(Utf8ToAnsi("复合文档的条目名称为空或超过31个字符"));
  Node n;
  n.Name = std::move(name);
  n.Type = type;
  FNodes.push_back(std::move(n));
  // The parent's list is indexed only after the push_back, so a reallocation of FNodes cannot
  // leave a stale reference.
  FNodes[parent].Children.push_back(FNodes.size() - 1);
  return FNodes.size() - 1;
}

size_t TqvCompoundFileWriter::AddStorage(size_t parent, std::u16string name) {
  return Add(parent, std::move(name), TqvCfbEntryType::Storage);
}

size_t TqvCompoundFileWriter::AddStream(size_t parent, std::u16string name, std::vector<uint8_t> data) {
  size_t n = Add(parent, std::move(name), TqvCfbEntryType::Stream);
  FNodes[n].Data = std::move(data);
  return n;
}

std::vector<uint8_t> TqvCompoundFileWriter::Write() const {
  // Directory entries in node order (the root first).
  std::vector<DirEntry> dir(FNodes.size());
  // These pointers stay valid because Write is const and FNodes is not touched while they are
  // used.
  for (size_t i = 0; i < FNodes.size(); ++i) dir[i].Node = &FNodes[i];
  for (size_t i = 0; i < FNodes.size(); ++i) {
    const Node& n = FNodes[i];
    if (n.Children.empty()) continue;
    std::vector<uint32_t> sorted(n.Children.begin(), n.Children.end());
    // stable_sort keeps the add order among names that compare equal.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](uint32_t a, uint32_t b) { return NameBefore(FNodes[a].Name, FNodes[b].Name); });
    int height = 0;  // levels of the balanced tree
    while ((size_t{1} << height) - 1 < sorted.size()) ++height;
    bool perfect = (size_t{1} << height) - 1 == sorted.size();
    dir[i].Child = BuildTree(dir, sorted, 0, sorted.size(), 0, perfect ? -1 : height - 1);
  }

  // The mini stream holds the small streams, each from a mini sector.
  std::vector<uint8_t> mini;
  std::vector<uint32_t> miniFat;
  std::vector<uint32_t> bigStreams;
  uint32_t dataSectors = 0;
  // Starts at 1 because the root is never a stream.
  for (size_t i = 1; i < FNodes.size(); ++i) {
    const Node& n = FNodes[i];
    if (n.Type != TqvCfbEntryType::Stream) continue;
    dir[i].Size = n.Data.size();
    // An empty stream keeps Start = kEndOfChain and takes no sector.
    if (n.Data.empty()) continue;
    // The test is strict: a stream of exactly 4096 bytes goes to regular sectors.
    if (n.Data.size() < kMiniCutoff) {
      uint32_t first = static_cast<uint32_t>(miniFat.size());
      uint32_t count = SectorsFor(n.Data.size(), kMiniSectorSize);
      // For example, a 150-byte stream added when miniFat already holds 3 entries takes 3 mini
      // sectors. It writes entries 4, 5 and end-of-chain at indices 3–5 and starts at 3.
      for (uint32_t k = 0; k < count; ++k) miniFat.push_back(k + 1 < count ? first + k + 1 : kEndOfChain);
      dir[i].Start = first;
      mini.insert(mini.end(), n.Data.begin(), n.Data.end());
      // Pads to a whole mini sector so the next small stream starts on a 64-byte boundary.
      mini.resize(static_cast<size_t>(miniFat.size()) * kMiniSectorSize, 0);
    } else {
      bigStreams.push_back(static_cast<uint32_t>(i));
      dataSectors += SectorsFor(n.Data.size(), kSectorSize);
    }
  }
  // The mini stream itself lives in regular sectors and is chained from the root entry.
  uint32_t miniSectors = SectorsFor(mini.size(), kSectorSize);
  uint32_t miniFatSectors = SectorsFor(miniFat.size() * 4, kSectorSize);
  uint32_t dirSectors = SectorsFor(dir.size(), kEntriesPerSector);
  // The FAT covers every sector, its own and the DIFAT's too.
  uint32_t fixed = dataSectors + miniSectors + miniFatSectors + dirSectors;
  uint32_t fatSectors = 0, difatSectors = 0;
  // Adding FAT or DIFAT sectors can raise the count the FAT must cover, so the sizes are
  // recomputed until stable. For fixed = 128, one FAT sector gives 129 sectors, which need 2; 130
  // sectors still need 2, and the loop stops.
  for (;;) {
    uint32_t total = fixed + fatSectors + difatSectors;
    uint32_t needFat = SectorsFor(total, kFatPerSector);
    // Each DIFAT sector lists 127 FAT sectors; its last slot links to the next DIFAT sector.
    uint32_t needDifat = needFat > kHeaderDifat ? SectorsFor(needFat - kHeaderDifat, kFatPerSector - 1) : 0;
    if (needFat == fatSectors && needDifat == difatSectors) break;
    fatSectors = needFat;
    difatSectors = needDifat;
  }
  uint32_t totalSectors = fixed + fatSectors + difatSectors;

  // Entries past totalSectors stay free.
  std::vector<uint32_t> fat(static_cast<size_t>(fatSectors) * kFatPerSector, kFreeSect);
  uint32_t next = 0;
  // Gives out count consecutive sectors from next and links them. A count of 0 consumes nothing
  // and yields kEndOfChain. The call order below fixes the layout: large streams, mini stream,
  // mini FAT, directory, FAT, DIFAT.
  auto chain = [&](uint32_t count) {
    uint32_t first = next;
    for (uint32_t k = 0; k < count; ++k) fat[first + k] = k + 1 < count ? first + k + 1 : kEndOfChain;
    next += count;
    return count ? first : kEndOfChain;
  };
  for (uint32_t i : bigStreams) dir[i].Start = chain(SectorsFor(FNodes[i].Data.size(), kSectorSize));
  // The root entry's start and size describe the mini stream.
  dir[0].Start = chain(miniSectors);
  dir[0].Size = mini.size();
  uint32_t miniFatStart = chain(miniFatSectors);
  uint32_t dirStart = chain(dirSectors);
  // FAT and DIFAT sectors are marked with special values rather than chained.
  uint32_t fatStart = next;
  for (uint32_t k = 0; k < fatSectors; ++k) fat[next++] = kFatSect;
  uint32_t difatStart = difatSectors ? next : kEndOfChain;
  for (uint32_t k = 0; k < difatSectors; ++k) fat[next++] = kDifSect;

  // The extra sector is the header, so sector n starts at byte (n + 1) × 512. The zero fill leaves
  // padding and unset fields zero.
  std::vector<uint8_t> out(static_cast<size_t>(totalSectors + 1) * kSectorSize, 0);
  uint8_t* h = out.data();
  std::memcpy(h, TqvCompoundFile::Signature.data(), TqvCompoundFile::Signature.size());
  std::memcpy(h + 8, FNodes[0].ClsId.data(), 16);
  Put16(h + 24, 0x003E);  // minor version
  Put16(h + 26, 0x0003);  // major version
  Put16(h + 28, 0xFFFE);  // byte order
  // 2^9 = 512-byte sectors and 2^6 = 64-byte mini sectors.
  Put16(h + 30, 9);       // sector shift
  Put16(h + 32, 6);       // mini sector shift
  Put32(h + 44, fatSectors);
  Put32(h + 48, dirStart);
  Put32(h + 56, kMiniCutoff);
  // With no mini FAT, the start is end-of-chain.
  Put32(h + 60, miniFatSectors ? miniFatStart : kEndOfChain);
  Put32(h + 64, miniFatSectors);
  Put32(h + 68, difatStart);
  Put32(h + 72, difatSectors);
  for (uint32_t k = 0; k < kHeaderDifat; ++k) Put32(h + 76 + 4 * k, k < fatSectors ? fatStart + k : kFreeSect);

  auto sector = [&](uint32_t index) { return out.data() + static_cast<size_t>(index + 1) * kSectorSize; };
  for (uint32_t i : bigStreams) std::memcpy(sector(dir[i].Start), FNodes[i].Data.data(), FNodes[i].Data.size());
  if (!mini.empty()) std::memcpy(sector(dir[0].Start), mini.data(), mini.size());
  // When there is no mini FAT, miniFat is empty and both loops run zero times, so
  // sector(kEndOfChain) is never formed.
  for (size_t k = 0; k < miniFat.size(); ++k) Put32(sector(miniFatStart) + 4 * k, miniFat[k]);
  // Unused mini FAT entries are free.
  for (size_t k = miniFat.size(); k < static_cast<size_t>(miniFatSectors) * kFatPerSector; ++k)
    Put32(sector(miniFatStart) + 4 * k, kFreeSect);

  // Spare slots in the last directory sector get only no-stream links. Their type byte stays zero.
  for (size_t i = 0; i < static_cast<size_t>(dirSectors) * kEntriesPerSector; ++i) {
    uint8_t* p = sector(dirStart) + i * kDirEntrySize;
    if (i >= dir.size()) {
      Put32(p + 68, kNoStream);
      Put32(p + 72, kNoStream);
      Put32(p + 76, kNoStream);
      continue;
    }
    const DirEntry& e = dir[i];
    const Node& n = *e.Node;
    for (size_t c = 0; c < n.Name.size(); ++c) Put16(p + 2 * c, n.Name[c]);
    // The length is in bytes and includes the terminator: "Root Entry" gives (10 + 1) × 2 = 22.
    // The terminator's bytes are already zero.
    Put16(p + 64, static_cast<uint32_t>((n.Name.size() + 1) * 2));
    p[66] = static_cast<uint8_t>(n.Type);
    // The root is always written black.
    p[67] = i == 0 ? kBlack : e.Color;
    Put32(p + 68, e.Left);
    Put32(p + 72, e.Right);
    Put32(p + 76, e.Child);
    std::memcpy(p + 80, n.ClsId.data(), 16);
    Put32(p + 96, n.StateBits);
    Put64(p + 100, n.CreationTime);
    Put64(p + 108, n.ModifiedTime);
    bool hasData = n.Type == TqvCfbEntryType::Root || n.Type == TqvCfbEntryType::Stream;
    // A storage records start 0. A root or stream with no data records end-of-chain.
    Put32(p + 116, hasData && e.Size ? e.Start : (n.Type == TqvCfbEntryType::Storage ? 0 : kEndOfChain));
    Put64(p + 120, hasData ? e.Size : 0);
  }

  // FAT sectors are consecutive from fatStart, so the table is written as one run across them.
  for (size_t k = 0; k < fat.size(); ++k) Put32(sector(fatStart) + 4 * k, fat[k]);
  for (uint32_t d = 0; d < difatSectors; ++d) {
    uint8_t* p = sector(difatStart + d);
    for (uint32_t k = 0; k < kFatPerSector - 1; ++k) {
      // Numbering continues after the 109 header slots: d = 0, k = 0 is FAT sector 109.
      uint32_t fatIndex = kHeaderDifat + d * (kFatPerSector - 1) + k;
      Put32(p + 4 * k, fatIndex < fatSectors ? fatStart + fatIndex : kFreeSect);
    }
    Put32(p + 4 * (kFatPerSector - 1), d + 1 < difatSectors ? difatStart + d + 1 : kEndOfChain);
  }
  return out;
}

// Copies the root's class id, state bits and times, then the entries that have a parent and are
// not Empty.
std::vector<uint8_t> TqvCompoundFileWriter::Rewrite(const TqvCompoundFile& source, uint32_t replaceIndex,
                                                    std::u16string name, std::vector<uint8_t> data) {
  TqvCompoundFileWriter w;
  const std::vector<TqvCfbEntry>& entries = source.Entries();
  w.At(Root).ClsId = entries[0].ClsId;
  w.At(Root).StateBits = entries[0].StateBits;
  w.At(Root).CreationTime = entries[0].CreationTime;
  w.At(Root).ModifiedTime = entries[0].ModifiedTime;
  // The entries reached from the root, in directory order, so that every
  // storage is added before what it holds.
  std::vector<size_t> nodeOf(entries.size(), SIZE_MAX);
  nodeOf[0] = Root;
  std::vector<uint32_t> order;
  for (uint32_t i = 1; i < entries.size(); ++i)
    if (entries[i].Parent != TqvCfbEntry::NoStream && entries[i].Type != TqvCfbEntryType::Empty) order.push_back(i);
  // A storage may come after its children in the directory; add storages
  // parent-first by repeated passes (depth is small).
  std::vector<bool> done(entries.size(), false);
  bool progress = true;
  // Each pass adds the entries whose parent is already placed. Passes stop when one adds nothing,
  // so an entry whose parent is never placed is left out.
  while (progress) {
    progress = false;
    for (uint32_t i : order) {
      if (done[i] || nodeOf[entries[i].Parent] == SIZE_MAX) continue;
      const TqvCfbEntry& e = entries[i];
      size_t parent = nodeOf[e.Parent];
      size_t node;
      if (e.Type == TqvCfbEntryType::Storage) {
        node = w.AddStorage(parent, e.Name);
      } else if (i == replaceIndex) {
        node = w.AddStream(parent, name, std::move(data));
      } else {
        // Equal length and equal names under Upper, in the same storage as the replaced stream:
        // the old sibling is skipped, so only the new stream carries that name.
        if (e.Parent == entries[replaceIndex].Parent && !NameBefore(e.Name, name) && !NameBefore(name, e.Name)) {
          done[i] = progress = true;  // a sibling already named as the new stream: the new one wins
          continue;
        }
        // The stream's bytes are read from the source and copied into the new node.
        TqvStreamData s = source.ReadStream(i);
        node = w.AddStream(parent, e.Name, std::vector<uint8_t>(s.Data(), s.Data() + s.Size()));
      }
      Node& n = w.At(node);
      n.ClsId = e.ClsId;
      n.StateBits = e.StateBits;
      n.CreationTime = e.CreationTime;
      n.ModifiedTime = e.ModifiedTime;
      nodeOf[i] = node;
      done[i] = progress = true;
    }
  }
  return w.Write();
}
