// The workbook's string table: texts kept in large blocks, entries that
// point into them.
#include <cstring>
#include <limits>
#include <stdexcept>

#include "qvBiffStrings.h"

// The block was allocated with this alignment, and aligned operator new must be paired with an
// aligned delete of the same value.
void TqvBiffStringTable::FreeBlock::operator()(char* p) const { ::operator delete(p, Alignment); }

TqvBiffStringTable::Block TqvBiffStringTable::NewBlock(size_t bytes) {
  // Large blocks start on a huge-page boundary so the system can back them
  // with huge pages.
  constexpr size_t kHuge = 2 << 20;
  bool huge = bytes >= kHuge / 2;
  // Requests of 1 MiB or more are rounded up to whole 2 MiB units, so 3 MiB takes 4 MiB. A request
  // of 0 gets 1 byte.
  size_t size = huge ? (bytes + kHuge - 1) / kHuge * kHuge : bytes ? bytes : 1;
  std::align_val_t alignment{huge ? kHuge : alignof(std::max_align_t)};
  char* p = static_cast<char*>(::operator new(size, alignment));
  if (huge) AdviseHugePages(p, size);
  return Block(p, FreeBlock{alignment});
}

void TqvBiffStringTable::reserve(size_t entries) {
  FItems.reserve(entries);
  AdviseHugePages(FItems.data(), FItems.capacity() * sizeof(std::string_view));
}

void TqvBiffStringTable::ReserveText(size_t bytes) {
  // The new block becomes the open one. What was left in the previous block stays allocated but is
  // no longer handed out.
  if (bytes <= FFreeSize) return;
  FBlocks.push_back(NewBlock(bytes));
  FFree = FBlocks.back().get();
  FFreeSize = bytes;
}

char* TqvBiffStringTable::Allocate(size_t bytes) {
  if (bytes <= FFreeSize) {
    char* p = FFree;
    FFree += bytes;
    FFreeSize -= bytes;
    return p;
  }
  // Texts are bump-allocated from 256 KiB blocks. From 64 KiB up, a text gets its own block of
  // exactly its size.
  constexpr size_t kBlock = 256 << 10;
  if (bytes >= kBlock / 4) {
    // A long text gets a block of its own; the current block stays open.
    FBlocks.push_back(NewBlock(bytes));
    return FBlocks.back().get();
  }
  // Otherwise a fresh block replaces the open one. With 100 bytes free and 200 asked, 262144 - 200
  // bytes of the new block remain free.
  FBlocks.push_back(NewBlock(kBlock));
  char* p = FBlocks.back().get();
  FFree = p + bytes;
  FFreeSize = kBlock - bytes;
  return p;
}

uint32_t TqvBiffStringTable::Push(std::string_view view) {
  if (FItems.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("string table full");
  FItems.push_back(view);
  return static_cast<uint32_t>(FItems.size() - 1);
}

void TqvBiffStringTable::Append(TqvBiffStringTable&& other) {
  if (FItems.size() + other.FItems.size() > std::numeric_limits<uint32_t>::max())
    throw std::length_error("string table full");
  FItems.insert(FItems.end(), other.FItems.begin(), other.FItems.end());
  // Moving the block owners keeps the other table's views valid, because the text bytes stay where
  // they are. The other table is left empty.
  for (auto& block : other.FBlocks) FBlocks.push_back(std::move(block));
  other.FItems.clear();
  other.FBlocks.clear();
  other.FFree = nullptr;
  other.FFreeSize = 0;
}

std::string_view TqvBiffStringTable::Keep(std::string_view text) {
  char* p = Allocate(text.size());
  // After Append the open pointer is null and Allocate(0) returns it, so the copy is skipped for
  // empty text.
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}
