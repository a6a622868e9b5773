#include "qvBiffRecords.h"

#include <algorithm>
#include <cstring>

#include "qvCodePage.h"

void TqvBiffCursor::PastEnd() { throw EqvXlsFormatError(Utf8ToAnsi("工作簿流中的记录超出流的末尾（文件被截断）")); }

void TqvBiffReader::AddSegment(const uint8_t* data, size_t size) {
  FSegments.push_back({data, size});
  FRemaining += size;
}

void TqvBiffReader::Truncated() const { throw EqvXlsFormatError(Utf8ToAnsi(std::string(FName) + "记录的内容不完整")); }

bool TqvBiffReader::EnsureByte() {
  while (FSeg < FSegments.size() && FPos >= FSegments[FSeg].Size) {
    ++FSeg;
    FPos = 0;
  }
  return FSeg < FSegments.size();
}

uint8_t TqvBiffReader::SlowU8() {
  if (!EnsureByte()) Truncated();
  --FRemaining;
  return FSegments[FSeg].Data[FPos++];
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
      size_t at = out.size();
      out.resize(at + n);
      char16_t* o = out.data() + at;
      for (size_t i = 0; i < n; ++i) o[i] = static_cast<char16_t>(BiffU16(p + 2 * i));
      FPos += 2 * n;
      FRemaining -= 2 * n;
      chars -= n;
    } else {
      size_t n = std::min(chars, avail);
      size_t at = out.size();
      out.resize(at + n);
      char16_t* o = out.data() + at;
      for (size_t i = 0; i < n; ++i) o[i] = static_cast<char16_t>(p[i]);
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
