// Writing of compound files (OLE2 structured storage): a tree of storages
// and streams laid out as a version 3 file (512-byte sectors; streams under
// 4096 bytes go to the mini stream in 64-byte mini sectors), the form every
// .xls reader accepts.
//
// Each storage's children are written as a balanced red-black tree ordered
// as the format orders names (shorter first, then by upper-cased
// characters), so the tree is valid whatever order entries were added in.
// Rewrite copies every storage and stream of a file that was read (summary
// information, macros, signatures, ...) with their class ids, state bits and
// times, and replaces one stream. Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qvCompoundFile.h"

class TqvCompoundFileWriter {
 public:
  struct Node {
    std::u16string Name;
    TqvCfbEntryType Type = TqvCfbEntryType::Stream;
    std::array<uint8_t, 16> ClsId{};
    uint32_t StateBits = 0;
    uint64_t CreationTime = 0, ModifiedTime = 0;
    std::vector<uint8_t> Data;     // streams
    std::vector<size_t> Children;  // storages and the root
  };

  TqvCompoundFileWriter();

  // Node 0 is the root storage.
  static constexpr size_t Root = 0;
  Node& At(size_t node) { return FNodes[node]; }

  // Adds a storage or a stream under `parent` (a storage or the root).
  // Raises EqvXlsFormatError for a name longer than 31 characters.
  size_t AddStorage(size_t parent, std::u16string name);
  size_t AddStream(size_t parent, std::u16string name, std::vector<uint8_t> data);

  // The whole file.
  std::vector<uint8_t> Write() const;

  // The file `source` with its entry `replaceIndex` (a stream) given the
  // name `name` and the bytes `data`; every other storage and stream copied.
  // Entries the directory tree does not reach are left out.
  static std::vector<uint8_t> Rewrite(const TqvCompoundFile& source, uint32_t replaceIndex, std::u16string name,
                                      std::vector<uint8_t> data);

 private:
  size_t Add(size_t parent, std::u16string name, TqvCfbEntryType type);
  std::vector<Node> FNodes;
};
