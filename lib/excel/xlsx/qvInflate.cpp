#include "qvInflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr unsigned kRoot = 10;  // bits looked up at once
constexpr size_t kWindow = 32768;
// Room a match may need past its end in the quick path (16-byte copies).
constexpr size_t kMatchRoom = 258 + 16;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

[[noreturn]] void Fail(const char* reason) { throw EqvInflateError(reason, false); }
[[noreturn]] void Truncated() { throw EqvInflateError("数据在最后一块结束之前中断", true); }

static_assert(std::endian::native == std::endian::little, "the bit buffer is filled by little-endian loads");

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // the bit order of deflate is that of a little-endian load
}

}  // namespace

// A prefix code: the symbols of codes up to kRoot bits found by one look-up
// of the next kRoot bits (entry: symbol << 8 | length; 0 for a longer code
// or none), longer ones by walking the canonical code length by length.
struct TqvInflater::Table {
  uint32_t Fast[1u << kRoot];
  uint16_t Count[16];
  uint16_t Symbol[288];
  unsigned MaxLength;  // of the longest code; a code not found is known not to be one after that many bits

  // From the code lengths of n symbols: 0 for a complete code, > 0 for an
  // incomplete one, < 0 for one with more codes than fit (not a prefix code).
  int Build(const uint8_t* lengths, unsigned n) {
    std::memset(Count, 0, sizeof Count);
    for (unsigned s = 0; s < n; ++s) ++Count[lengths[s]];
    std::memset(Fast, 0, sizeof Fast);
    MaxLength = 0;
    for (unsigned len = 1; len < 16; ++len)
      if (Count[len]) MaxLength = len;
    if (Count[0] == n) return 0;  // no codes: complete, but nothing decodes
    int left = 1;
    for (unsigned len = 1; len < 16; ++len) {
      left <<= 1;
      left -= Count[len];
      if (left < 0) return left;
    }
    uint16_t offset[16];
    offset[1] = 0;
    for (unsigned len = 1; len < 15; ++len) offset[len + 1] = static_cast<uint16_t>(offset[len] + Count[len]);
    for (unsigned s = 0; s < n; ++s)
      if (lengths[s]) Symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    // Canonical codes in order of length, then symbol; deflate sends them
    // from the first bit, so the table is indexed by the reversed code.
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= kRoot; ++len) {
      for (unsigned k = 0; k < Count[len]; ++k, ++code) {
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        uint32_t entry = (static_cast<uint32_t>(Symbol[index++]) << 8) | len;
        for (unsigned i = reversed; i < (1u << kRoot); i += 1u << len) Fast[i] = entry;
      }
      code <<= 1;
    }
    return left;
  }

  // The symbol of the code at the bottom of `bits` and its length; false
  // when no code matches.
  bool Walk(uint64_t bits, unsigned& symbol, unsigned& length) const {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 16; ++len) {
      code |= static_cast<int>(bits & 1u);
      bits >>= 1;
      int count = Count[len];
      if (code - count < first) {
        symbol = Symbol[index + (code - first)];
        length = len;
        return true;
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return false;
  }
};

struct TqvInflater::Tables {
  Table Lit, Dist, Lengths;
};

TqvInflater::TqvInflater(const uint8_t* data, size_t size)
    : FIn(data), FInEnd(data + size), FTables(new Tables), FHistory(new uint8_t[kWindow]) {}

TqvInflater::~TqvInflater() {
  delete FTables;
  delete[] FHistory;
}

// At least n (<= 32) bits in the buffer; past the end of the data, zero
// bytes stand in (counted, so using their bits can be told).
void TqvInflater::NeedBits(unsigned n) {
  while (FBitCount < n) {
    if (FIn < FInEnd) FBitBuf |= static_cast<uint64_t>(*FIn++) << FBitCount;
    else ++FOverrun;
    FBitCount += 8;
  }
}

uint32_t TqvInflater::Bits(unsigned n) {
  if (n == 0) return 0;
  NeedBits(n);
  if (n + 8 * FOverrun > FBitCount) Truncated();
  uint32_t v = static_cast<uint32_t>(FBitBuf & ((1ull << n) - 1));
  FBitBuf >>= n;
  FBitCount -= n;
  return v;
}

unsigned TqvInflater::Decode(const Table& table) {
  NeedBits(15);
  unsigned symbol, length;
  uint32_t entry = table.Fast[FBitBuf & ((1u << kRoot) - 1)];
  if (entry) {
    symbol = entry >> 8;
    length = entry & 0xFF;
  } else if (!table.Walk(FBitBuf, symbol, length)) {
    if (table.MaxLength + 8 * FOverrun > FBitCount) Truncated();
    Fail("无效的哈夫曼编码");
  }
  if (length + 8 * FOverrun > FBitCount) Truncated();
  FBitBuf >>= length;
  FBitCount -= length;
  return symbol;
}

void TqvInflater::ReadHeader() {
  FLast = Bits(1) != 0;
  switch (Bits(2)) {
    case 0: {
      // A stored block starts at the next byte: the whole bytes still in
      // the bit buffer go back to the input.
      Bits(FBitCount & 7);
      unsigned whole = FBitCount / 8;
      if (FOverrun > whole) Truncated();
      FIn -= whole - FOverrun;
      FBitBuf = 0;
      FBitCount = 0;
      FOverrun = 0;
      if (FInEnd - FIn < 4) Truncated();
      unsigned len = FIn[0] | (FIn[1] << 8), check = FIn[2] | (FIn[3] << 8);
      if (len != (~check & 0xFFFFu)) Fail("存储块的长度校验不符");
      FIn += 4;
      FStoredLeft = len;
      FState = len ? State::Stored : FLast ? State::Done : State::Header;
      return;
    }
    case 1: BuildFixed(); break;
    case 2: BuildDynamic(); break;
    default: Fail("无效的块类型");
  }
  FState = State::Codes;
}

void TqvInflater::BuildFixed() {
  uint8_t lengths[288];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  FTables->Lit.Build(lengths, 288);
  std::memset(lengths, 5, 30);
  FTables->Dist.Build(lengths, 30);
}

void TqvInflater::BuildDynamic() {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  unsigned nlen = Bits(5) + 257, ndist = Bits(5) + 1, ncode = Bits(4) + 4;
  if (nlen > 286 || ndist > 30) Fail("码表的大小无效");
  uint8_t lengths[286 + 30] = {};
  for (unsigned i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(Bits(3));
  Table& codes = FTables->Lengths;
  if (codes.Build(lengths, 19) != 0) Fail("码长的编码不完整");
  for (unsigned index = 0; index < nlen + ndist;) {
    unsigned symbol = Decode(codes);
    if (symbol < 16) {
      lengths[index++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t len = 0;
    unsigned repeat;
    if (symbol == 16) {
      if (index == 0) Fail("码长重复时没有前一个码长");
      len = lengths[index - 1];
      repeat = 3 + Bits(2);
    } else if (symbol == 17) {
      repeat = 3 + Bits(3);
    } else {
      repeat = 11 + Bits(7);
    }
    if (index + repeat > nlen + ndist) Fail("码长超出码表");
    while (repeat--) lengths[index++] = len;
  }
  if (lengths[256] == 0) Fail("码表中没有块结束码");
  // An incomplete code is taken only when it is a single code of one bit.
  auto usable = [](const Table& t, int left, unsigned n) {
    return left == 0 || (left > 0 && t.Count[1] == 1 && n - t.Count[0] == 1);
  };
  int left = FTables->Lit.Build(lengths, nlen);
  if (!usable(FTables->Lit, left, nlen)) Fail("字面量与长度的码表无效");
  left = FTables->Dist.Build(lengths + nlen, ndist);
  if (!usable(FTables->Dist, left, ndist)) Fail("距离的码表无效");
}

size_t TqvInflater::Stored(uint8_t* out, size_t size) {
  size_t n = FStoredLeft < size ? FStoredLeft : size;
  if (static_cast<size_t>(FInEnd - FIn) < n) n = static_cast<size_t>(FInEnd - FIn);
  if (n == 0) Truncated();
  std::memcpy(out, FIn, n);
  FIn += n;
  FStoredLeft -= n;
  if (FStoredLeft == 0) FState = FLast ? State::Done : State::Header;
  return n;
}

// Decodes into [out, end) (out0: where this call's output began, the
// history lies before it) until the block ends or the room does; returns
// the bytes written.
size_t TqvInflater::Codes(uint8_t* out0, uint8_t* out, uint8_t* end) {
  uint8_t* const start = out;
  const Table& lit = FTables->Lit;
  const Table& dist = FTables->Dist;
  // A byte `d` back from `at`, in this call's output or in the history.
  auto back = [&](const uint8_t* at, unsigned d) -> uint8_t {
    size_t produced = static_cast<size_t>(at - out0);
    return d <= produced ? at[-static_cast<ptrdiff_t>(d)] : FHistory[FHistorySize - (d - produced)];
  };
  auto slowCopy = [&](unsigned d, unsigned n) {
    for (; n > 0; --n, ++out) *out = back(out, d);
  };
  if (FMatchLeft) {
    unsigned n = static_cast<unsigned>(std::min<size_t>(FMatchLeft, static_cast<size_t>(end - out)));
    slowCopy(FMatchDist, n);
    FMatchLeft -= n;
    if (FMatchLeft) return static_cast<size_t>(out - start);
  }
  while (out < end) {
    if (static_cast<size_t>(end - out) >= kMatchRoom && FInEnd - FIn >= 8 && FOverrun == 0) {
      // The quick path, on locals (the bytes written could alias the
      // members otherwise, and the compiler would keep storing them): one
      // refill gives the 48 bits a length and a distance with their extra
      // bits can take.
      uint64_t bitbuf = FBitBuf;
      unsigned bitcount = FBitCount;
      const uint8_t* in = FIn;
      const uint8_t* const inStop = FInEnd - 8;
      uint8_t* const outStop = end - kMatchRoom;
      bool blockEnd = false;
      while (out <= outStop && in <= inStop) {
        bitbuf |= Load64(in) << bitcount;
        in += (63 - bitcount) >> 3;
        bitcount |= 56;
        unsigned symbol, length;
        uint32_t entry = lit.Fast[bitbuf & ((1u << kRoot) - 1)];
        if (entry) {
          symbol = entry >> 8;
          length = entry & 0xFF;
        } else if (!lit.Walk(bitbuf, symbol, length)) {
          Fail("无效的哈夫曼编码");
        }
        bitbuf >>= length;
        bitcount -= length;
        if (symbol < 256) {
          *out++ = static_cast<uint8_t>(symbol);
          continue;
        }
        if (symbol == 256) {
          blockEnd = true;
          break;
        }
        symbol -= 257;
        if (symbol >= 29) Fail("无效的长度码");
        unsigned extra = kLengthExtra[symbol];
        unsigned len = kLengthBase[symbol] + static_cast<unsigned>(bitbuf & ((1u << extra) - 1));
        bitbuf >>= extra;
        bitcount -= extra;
        entry = dist.Fast[bitbuf & ((1u << kRoot) - 1)];
        if (entry) {
          symbol = entry >> 8;
          length = entry & 0xFF;
        } else if (!dist.Walk(bitbuf, symbol, length)) {
          Fail("无效的哈夫曼编码");
        }
        bitbuf >>= length;
        bitcount -= length;
        if (symbol >= 30) Fail("无效的距离码");
        extra = kDistExtra[symbol];
        unsigned d = kDistBase[symbol] + static_cast<unsigned>(bitbuf & ((1u << extra) - 1));
        bitbuf >>= extra;
        bitcount -= extra;
        size_t produced = static_cast<size_t>(out - out0);
        if (d > produced + FHistorySize) Fail("距离超出已解压的数据");
        uint8_t* stop = out + len;
        if (d > produced) {
          slowCopy(d, len);
        } else if (d >= 16) {
          // Sixteen bytes at a time, never from bytes this copy has yet
          // to write; up to 15 bytes past the match are written and then
          // overwritten (kMatchRoom leaves room for them).
          const uint8_t* from = out - d;
          do {
            std::memcpy(out, from, 16);
            out += 16;
            from += 16;
          } while (out < stop);
        } else if (d >= 8) {
          const uint8_t* from = out - d;
          do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
          } while (out < stop);
        } else {
          for (const uint8_t* from = out - d; out < stop;) *out++ = *from++;
        }
        out = stop;
      }
      FBitBuf = bitbuf;
      FBitCount = bitcount;
      FIn = in;
      if (blockEnd) {
        FState = FLast ? State::Done : State::Header;
        break;
      }
      continue;
    }
    // Near the end of the input or of the room: symbol by symbol, every
    // bit checked, a match cut where the room ends.
    unsigned symbol = Decode(lit);
    if (symbol < 256) {
      *out++ = static_cast<uint8_t>(symbol);
      continue;
    }
    if (symbol == 256) {
      FState = FLast ? State::Done : State::Header;
      break;
    }
    symbol -= 257;
    if (symbol >= 29) Fail("无效的长度码");
    unsigned len = kLengthBase[symbol] + Bits(kLengthExtra[symbol]);
    unsigned dsym = Decode(dist);
    if (dsym >= 30) Fail("无效的距离码");
    unsigned d = kDistBase[dsym] + Bits(kDistExtra[dsym]);
    if (d > static_cast<size_t>(out - out0) + FHistorySize) Fail("距离超出已解压的数据");
    unsigned n = static_cast<unsigned>(std::min<size_t>(len, static_cast<size_t>(end - out)));
    slowCopy(d, n);
    if (n < len) {
      FMatchLeft = len - n;
      FMatchDist = d;
    }
  }
  return static_cast<size_t>(out - start);
}

void TqvInflater::KeepHistory(const uint8_t* out, size_t produced) {
  if (produced >= kWindow) {
    std::memcpy(FHistory, out + produced - kWindow, kWindow);
    FHistorySize = kWindow;
    return;
  }
  size_t keep = FHistorySize < kWindow - produced ? FHistorySize : kWindow - produced;
  std::memmove(FHistory, FHistory + FHistorySize - keep, keep);
  if (produced) std::memcpy(FHistory + keep, out, produced);
  FHistorySize = keep + produced;
}

size_t TqvInflater::Read(char* buffer, size_t size) {
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
  size_t n = 0;
  while (n < size && FState != State::Done) {
    switch (FState) {
      case State::Header: ReadHeader(); break;
      case State::Stored: n += Stored(out + n, size - n); break;
      case State::Codes: n += Codes(out, out + n, out + size); break;
      case State::Done: break;
    }
  }
  KeepHistory(out, n);
  return n;
}
