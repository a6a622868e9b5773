#include "qvBiffRecords.h"

#include <algorithm>
#include <cstring>

#include "qvCodePage.h"

double BiffF64(const uint8_t* p) {
  uint64_t bits = BiffU32(p) | (static_cast<uint64_t>(BiffU32(p + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

double BiffRk(uint32_t rk) {
  double value;
  if (rk & 2) {
    // A signed 30-bit integer in the high bits.
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) ? value / 100 : value;
}

bool TqvBiffCursor::Next(TqvBiffRecord& record) {
  if (FPos + 4 > FStream.size()) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(FStream.data()) + FPos;
  uint16_t type = BiffU16(p);
  uint16_t size = BiffU16(p + 2);
  if (FPos + 4 + size > FStream.size())
    throw EqvXlsFormatError(Utf8ToAnsi("工作簿流中的记录超出流的末尾（文件被截断）"));
  record.Type = type;
  record.Offset = static_cast<uint32_t>(FPos);
  record.Data = p + 4;
  record.Size = size;
  FPos += 4 + size;
  return true;
}

uint16_t TqvBiffCursor::PeekType() const {
  if (FPos + 4 > FStream.size()) return 0;
  return BiffU16(reinterpret_cast<const uint8_t*>(FStream.data()) + FPos);
}

void TqvBiffReader::AddSegment(const uint8_t* data, size_t size) {
  FSegments.push_back({data, size});
  FRemaining += size;
}

void TqvBiffReader::Truncated() const {
  throw EqvXlsFormatError(Utf8ToAnsi(std::string(FName) + "记录的内容不完整"));
}

bool TqvBiffReader::EnsureByte() {
  while (FSeg < FSegments.size() && FPos >= FSegments[FSeg].Size) {
    ++FSeg;
    FPos = 0;
  }
  return FSeg < FSegments.size();
}

uint8_t TqvBiffReader::U8() {
  if (!EnsureByte()) Truncated();
  --FRemaining;
  return FSegments[FSeg].Data[FPos++];
}

uint16_t TqvBiffReader::U16() {
  if (FSeg < FSegments.size() && FPos + 2 <= FSegments[FSeg].Size) {
    uint16_t v = BiffU16(FSegments[FSeg].Data + FPos);
    FPos += 2;
    FRemaining -= 2;
    return v;
  }
  uint16_t lo = U8();
  return static_cast<uint16_t>(lo | (U8() << 8));
}

uint32_t TqvBiffReader::U32() {
  uint32_t lo = U16();
  return lo | (static_cast<uint32_t>(U16()) << 16);
}

void TqvBiffReader::Skip(size_t count) {
  if (count > Remaining()) Truncated();
  while (count > 0) {
    EnsureByte();
    size_t n = std::min(count, FSegments[FSeg].Size - FPos);
    FPos += n;
    FRemaining -= n;
    count -= n;
  }
}

void TqvBiffReader::ReadString(size_t chars, bool rich, std::u16string& out) {
  uint8_t flags = U8();
  size_t runs = 0, ext = 0;
  if (rich) {
    if (flags & 0x08) runs = U16();
    if (flags & 0x04) ext = U32();
  }
  bool high = flags & 0x01;
  while (chars > 0) {
    if (FSeg >= FSegments.size()) Truncated();
    const Segment& s = FSegments[FSeg];
    size_t avail = s.Size - FPos;
    if (avail == 0) {
      // The characters go on in the next CONTINUE record, which starts
      // with its own option byte (the width may change there).
      ++FSeg;
      FPos = 0;
      if (FSeg >= FSegments.size() || FSegments[FSeg].Size == 0) Truncated();
      high = FSegments[FSeg].Data[FPos++] & 0x01;
      --FRemaining;
      continue;
    }
    const uint8_t* p = s.Data + FPos;
    if (high) {
      size_t n = std::min(chars, avail / 2);
      if (n == 0) Truncated();  // a character split between records
      for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(BiffU16(p + 2 * i)));
      FPos += 2 * n;
      FRemaining -= 2 * n;
      chars -= n;
    } else {
      size_t n = std::min(chars, avail);
      for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(p[i]));
      FPos += n;
      FRemaining -= n;
      chars -= n;
    }
  }
  if (runs || ext) Skip(runs * 4 + ext);
}

void TqvBiffReader::ReadBytes(size_t count, std::string& out) {
  if (count > Remaining()) Truncated();
  while (count > 0) {
    EnsureByte();
    size_t n = std::min(count, FSegments[FSeg].Size - FPos);
    out.append(reinterpret_cast<const char*>(FSegments[FSeg].Data + FPos), n);
    FPos += n;
    FRemaining -= n;
    count -= n;
  }
}
