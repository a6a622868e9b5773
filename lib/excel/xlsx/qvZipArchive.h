// The zip container of .xlsx/.xlsm workbooks, read from memory: the central
// directory (ZIP64 too), and each entry's bytes, stored or deflated (zlib),
// either whole or streamed in pieces of bounded size.
//
// Nothing is trusted: every entry's local header and data must lie inside
// the file, no two entries may share bytes, a stored entry's sizes must
// agree, and a deflated entry may not claim more than deflate can expand
// its bytes to (about 1,032:1). Inflating stops with an error as soon as
// the output passes the declared size, and the CRC is checked at the end.
// A zip bomb therefore fails before it costs more than its declared sizes
// allow, and readers that stream keep only a piece in memory.
//
// Every failure raises EqvXlsFormatError (ANSI text) naming the entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qvCompoundFile.h"

struct TqvZipEntry {
  std::string Name;  // as stored (OOXML part names are ASCII)
  uint16_t Flags = 0;
  uint16_t Method = 0;  // 0 stored, 8 deflated
  uint32_t Crc = 0;
  uint64_t CompressedSize = 0;
  uint64_t Size = 0;          // uncompressed
  uint64_t HeaderOffset = 0;  // of the local header
  uint64_t DataOffset = 0;    // of the entry's bytes, from the local header
};

class TqvZipArchive {
 public:
  // True when the bytes start like a zip file (a local header, or an empty
  // archive's end record).
  static bool HasSignature(std::string_view bytes);

  // Reads the central directory; raises EqvXlsFormatError.
  explicit TqvZipArchive(std::unique_ptr<TqvFileBytes> bytes);
  ~TqvZipArchive();

  const std::vector<TqvZipEntry>& Entries() const { return FEntries; }
  // The entry with this name ignoring ASCII letter case (part names are
  // case-insensitive), or null.
  const TqvZipEntry* Find(std::string_view name) const;

  // The entry's bytes; raises when its declared size exceeds `limit`.
  std::string ReadAll(const TqvZipEntry& entry, size_t limit) const;

  // An entry's bytes piece by piece.
  class Reader {
   public:
    Reader(const TqvZipArchive& zip, const TqvZipEntry& entry);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Fills up to `size` bytes; 0 only at the end of the entry (whose CRC
    // and size have then been checked).
    size_t Read(char* out, size_t size);
    const TqvZipEntry& Entry() const { return FEntry; }

   private:
    struct State;
    const TqvZipEntry& FEntry;
    std::unique_ptr<State> FState;
  };

  const TqvFileBytes& Bytes() const { return *FBytes; }

 private:
  void ReadDirectory();
  std::unique_ptr<TqvFileBytes> FBytes;
  std::vector<TqvZipEntry> FEntries;
};

// Raises EqvXlsFormatError with "<entry>：<reason>" (reason in UTF-8).
[[noreturn]] void ZipFail(std::string_view entryName, const std::string& utf8Reason);
