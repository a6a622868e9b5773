// Reading of compound files (OLE2 structured storage), the container that
// holds an .xls workbook's "Workbook" (BIFF8) or "Book" (BIFF5/7) stream.
//
// The whole file is held in memory. Opening validates the header, the
// DIFAT, the FAT, the mini FAT and the directory: every sector chain is
// bounds- and cycle-checked and every stream size is checked against what
// the file can hold, so a damaged or hostile file fails with an
// EqvXlsFormatError naming the structure instead of crashing, hanging or
// allocating beyond the file's size. Sector sizes 512 (version 3) and 4096
// (version 4) are read.
//
// The directory is kept as it was read (every entry, with its tree links,
// class id, state bits and times) together with each entry's path, so a
// writer can rebuild the file and copy every stream it does not change.
// Not thread-safe; an object is read-only after Open.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qvXlsBytes.h"

// The bytes of a file being read: held in memory, or mapped from the file
// where the platform allows, in which case ranges already read can be given
// back to the system while reading goes on (they stay readable).
class TqvFileBytes {
 public:
  static std::unique_ptr<TqvFileBytes> FromVector(std::vector<uint8_t> bytes);
  // Maps (or reads) the file; raises EqvError with the system's reason.
  static std::unique_ptr<TqvFileBytes> FromFile(const std::string& utf8Path);
  virtual ~TqvFileBytes();
  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }
  // Drops the resident pages of [begin, end) of a mapped file.
  virtual void Release(size_t begin, size_t end) {}

 protected:
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
};

enum class TqvCfbEntryType : uint8_t { Empty = 0, Storage = 1, Stream = 2, Root = 5 };

struct TqvCfbEntry {
  static constexpr uint32_t NoStream = 0xFFFFFFFF;  // NOSTREAM: no sibling/child

  std::u16string Name;
  TqvCfbEntryType Type = TqvCfbEntryType::Empty;
  uint8_t Color = 0;  // red-black tree colour (0 red, 1 black)
  uint32_t Left = NoStream, Right = NoStream, Child = NoStream;
  std::array<uint8_t, 16> ClsId{};
  uint32_t StateBits = 0;
  uint64_t CreationTime = 0, ModifiedTime = 0;
  uint32_t StartSector = 0;
  uint64_t Size = 0;
  // Index of the storage that holds this entry (NoStream for the root and
  // for entries not reachable from the root).
  uint32_t Parent = NoStream;
};

// The bytes of one stream: a view into the file when its sectors lie one
// after another there, otherwise an owned copy.
class TqvStreamData {
 public:
  TqvStreamData() = default;
  explicit TqvStreamData(std::string_view view) : FView(view) {}
  explicit TqvStreamData(std::vector<uint8_t> owned)
      : FOwned(std::move(owned)), FView(reinterpret_cast<const char*>(FOwned.data()), FOwned.size()) {}
  TqvStreamData(TqvStreamData&& other) noexcept { *this = std::move(other); }
  TqvStreamData& operator=(TqvStreamData&& other) noexcept;
  TqvStreamData(const TqvStreamData&) = delete;
  TqvStreamData& operator=(const TqvStreamData&) = delete;

  std::string_view View() const { return FView; }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(FView.data()); }
  size_t Size() const { return FView.size(); }

 private:
  std::vector<uint8_t> FOwned;
  std::string_view FView;
};

class TqvCompoundFile {
 public:
  static constexpr std::array<uint8_t, 8> Signature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

  // Parses a whole compound file. Raises EqvXlsFormatError.
  static std::unique_ptr<TqvCompoundFile> Open(std::unique_ptr<TqvFileBytes> fileBytes);
  // True when the bytes begin with the compound-file signature.
  static bool HasSignature(std::string_view bytes);

  uint16_t MajorVersion() const { return FMajorVersion; }
  uint16_t MinorVersion() const { return FMinorVersion; }
  uint32_t SectorSize() const { return FSectorSize; }
  const std::array<uint8_t, 16>& ClsId() const { return FClsId; }

  // Every directory entry in directory order; entry 0 is the root.
  const std::vector<TqvCfbEntry>& Entries() const { return FEntries; }
  // The entry's path from the root ("Workbook", "_VBA_PROJECT_CUR/VBA/dir").
  std::u16string PathOf(uint32_t index) const;

  // The stream directly under the root whose name equals `name` ignoring
  // ASCII letter case; -1 when there is none.
  int FindRootStream(std::u16string_view name) const;
  // The stream's bytes (the first Size bytes of its chain). After Detach,
  // the detached stream reads as empty.
  TqvStreamData ReadStream(uint32_t index) const;
  // When the stream lies in one run of the file, its offset there; else -1.
  int64_t FileOffsetOf(uint32_t index) const;
  // The underlying bytes, for giving back ranges already read.
  TqvFileBytes& Bytes() const { return *FBytes; }
  // Copies every stream except `skip` into memory and lets the file go, so
  // the object no longer depends on the file (which may then be replaced).
  void Detach(uint32_t skip);

 private:
  TqvCompoundFile() = default;
  void ReadHeader();
  void ReadFat();
  void ReadDirectory();
  void LinkTree();
  void ReadMiniFat();
  // The sectors of the chain starting at `start`, at most `limit` of them
  // (all when limit is 0). Raises on a bad index, a cycle, or a chain
  // shorter than `need` sectors.
  std::vector<uint32_t> Chain(const std::vector<uint32_t>& fat, uint32_t start, size_t sectorCount, size_t need,
                              const char* what) const;
  std::string_view Sector(uint32_t index) const;

  std::unique_ptr<TqvFileBytes> FBytes;
  std::vector<std::vector<uint8_t>> FDetached;  // by entry, after Detach
  bool FIsDetached = false;
  uint16_t FMajorVersion = 0, FMinorVersion = 0;
  uint32_t FSectorSize = 512, FMiniSectorSize = 64, FMiniCutoff = 4096;
  std::array<uint8_t, 16> FClsId{};
  size_t FSectorCount = 0;  // sectors the file holds after the header
  uint32_t FFatSectors = 0, FFirstDirSector = 0, FFirstMiniFatSector = 0, FMiniFatSectors = 0;
  uint32_t FFirstDifatSector = 0, FDifatSectors = 0;
  std::vector<uint32_t> FDifatHead;
  std::vector<uint32_t> FFat, FMiniFat;
  std::vector<TqvCfbEntry> FEntries;
  std::vector<uint8_t> FMiniStream;
};
