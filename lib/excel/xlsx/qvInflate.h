// Raw deflate (RFC 1951) from a buffer held whole in memory, inflated piece
// by piece into the caller's buffers. It reads the bits 64 at a time, takes
// literals and lengths through one table look-up and copies matches eight
// bytes at a time, which inflates a sheet's XML (long runs of repeated
// markup) about twice as fast as zlib's streaming inflate; the last 32 KiB
// of output are kept between calls for matches that reach back into them.
//
// Malformed data (a code that is not in its table, a table that is not a
// prefix code, a distance before the start, data that ends early) raises
// EqvInflateError with the reason; nothing is read outside the input or
// written outside the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class EqvInflateError : public std::runtime_error {
 public:
  EqvInflateError(const std::string& reason, bool truncated) : std::runtime_error(reason), Truncated(truncated) {}
  bool Truncated;  // the data ended before the last block did
};

class TqvInflater {
 public:
  TqvInflater(const uint8_t* data, size_t size);
  // Fills up to `size` bytes of `out`; fewer only at the end of the data
  // (the final block done).
  size_t Read(char* out, size_t size);
  bool Done() const { return FState == State::Done; }

 private:
  enum class State { Header, Stored, Codes, Done };
  struct Table;
  void Refill();
  uint32_t Bits(unsigned n);
  void NeedBits(unsigned n);
  void ReadHeader();
  void BuildFixed();
  void BuildDynamic();
  unsigned Decode(const Table& table);
  size_t Stored(uint8_t* out, size_t size);
  size_t Codes(uint8_t* out0, uint8_t* out, uint8_t* end);
  void KeepHistory(const uint8_t* out, size_t produced);

  const uint8_t* FIn;
  const uint8_t* FInEnd;
  uint64_t FBitBuf = 0;
  unsigned FBitCount = 0;
  unsigned FOverrun = 0;  // zero bytes past the end put in the bit buffer
  State FState = State::Header;
  bool FLast = false;
  size_t FStoredLeft = 0;
  unsigned FMatchLeft = 0, FMatchDist = 0;  // a match cut by the end of a buffer
  struct Tables;
  Tables* FTables;
  uint8_t* FHistory;  // the last bytes produced (up to 32 KiB), oldest first
  size_t FHistorySize = 0;

 public:
  ~TqvInflater();
  TqvInflater(const TqvInflater&) = delete;
  TqvInflater& operator=(const TqvInflater&) = delete;
};
