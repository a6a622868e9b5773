// The BIFF record layer of an .xls workbook stream: record numbers, the
// little-endian field readers, a cursor over the records of a stream, and
// the reading of the string forms BIFF5/7 and BIFF8 use, including strings
// that continue in CONTINUE records.
//
// Every read is bounds-checked against the record; a field that runs past
// its record raises EqvXlsFormatError naming the record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qvCompoundFile.h"

// Record numbers (BIFF8 unless noted).
enum TqvBiffRecordType : uint16_t {
  brFORMULA = 0x0006,
  brEOF = 0x000A,
  brCALCCOUNT = 0x000C,
  brNAME = 0x0018,
  brEXTERNSHEET = 0x0017,
  brDATEMODE = 0x0022,
  brFILEPASS = 0x002F,
  brFONT = 0x0031,
  brCONTINUE = 0x003C,
  brCODEPAGE = 0x0042,
  brDEFCOLWIDTH = 0x0055,
  brCOLINFO = 0x007D,
  brBOUNDSHEET = 0x0085,
  brMULRK = 0x00BD,
  brMULBLANK = 0x00BE,
  brRSTRING = 0x00D6,
  brDBCELL = 0x00D7,
  brXF = 0x00E0,
  brMERGEDCELLS = 0x00E5,
  brSST = 0x00FC,
  brLABELSST = 0x00FD,
  brEXTSST = 0x00FF,
  brSUPBOOK = 0x01AE,
  brDIMENSIONS = 0x0200,
  brBLANK = 0x0201,
  brNUMBER = 0x0203,
  brLABEL = 0x0204,
  brBOOLERR = 0x0205,
  brFORMULA3 = 0x0206,  // BIFF3
  brSTRING = 0x0207,
  brROW = 0x0208,
  brBOF3 = 0x0209,  // BIFF3
  brINDEX = 0x020B,
  brARRAY = 0x0221,
  brTABLE = 0x0236,
  brRK = 0x027E,
  brFORMAT = 0x041E,
  brFORMULA4 = 0x0406,  // BIFF4
  brBOF4 = 0x0409,      // BIFF4
  brSHRFMLA = 0x04BC,
  brBOF = 0x0809,  // BIFF5/7 and BIFF8
};

// BOF substream types.
enum TqvBiffSubstream : uint16_t {
  bsGlobals = 0x0005,
  bsVBModule = 0x0006,
  bsWorksheet = 0x0010,
  bsChart = 0x0020,
  bsMacroSheet = 0x0040,
  bsWorkspace = 0x0100,
};

inline uint16_t BiffU16(const uint8_t* p) { return LeU16(p); }
inline uint32_t BiffU32(const uint8_t* p) { return LeU32(p); }
inline double BiffF64(const uint8_t* p) {
  uint64_t bits = BiffU32(p) | (static_cast<uint64_t>(BiffU32(p + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
// An RK number: a 30-bit integer or the high 30 bits of a double, either
// optionally divided by 100.
inline double BiffRk(uint32_t rk) {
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

// One record as it lies in the stream.
struct TqvBiffRecord {
  uint16_t Type = 0;
  uint32_t Offset = 0;  // of the record header in the stream
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
};

// Walks the records of a stream from an offset. A record whose declared
// size runs past the stream's end raises.
class TqvBiffCursor {
 public:
  TqvBiffCursor(std::string_view stream, size_t offset) : FStream(stream), FPos(offset) {}
  // Reads the next record; false at the stream's end.
  bool Next(TqvBiffRecord& record) {
    if (FPos + 4 > FStream.size()) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(FStream.data()) + FPos;
    uint16_t size = BiffU16(p + 2);
    if (FPos + 4 + size > FStream.size()) PastEnd();
    record.Type = BiffU16(p);
    record.Offset = static_cast<uint32_t>(FPos);
    record.Data = p + 4;
    record.Size = size;
    FPos += 4 + size;
    return true;
  }
  // The type of the record after the current one, or 0 at the end.
  uint16_t PeekType() const {
    if (FPos + 4 > FStream.size()) return 0;
    return BiffU16(reinterpret_cast<const uint8_t*>(FStream.data()) + FPos);
  }
  size_t Position() const { return FPos; }

 private:
  [[noreturn]] static void PastEnd();
  std::string_view FStream;
  size_t FPos;
};

// Reads fields from a record and the CONTINUE records after it, as one
// logical run of bytes whose segment boundaries matter only to strings:
// a BIFF8 string's characters that continue in a new record start it with a
// fresh option byte.
class TqvBiffReader {
 public:
  explicit TqvBiffReader(const char* recordName) : FName(recordName) {}
  void AddSegment(const uint8_t* data, size_t size);

  size_t Remaining() const { return FRemaining; }
  bool AtEnd() const { return Remaining() == 0; }
  uint8_t U8() {
    if (FSeg < FSegments.size() && FPos < FSegments[FSeg].Size) {
      --FRemaining;
      return FSegments[FSeg].Data[FPos++];
    }
    return SlowU8();
  }
  uint16_t U16() {
    if (FSeg < FSegments.size() && FPos + 2 <= FSegments[FSeg].Size) {
      uint16_t v = BiffU16(FSegments[FSeg].Data + FPos);
      FPos += 2;
      FRemaining -= 2;
      return v;
    }
    uint16_t lo = SlowU8();
    return static_cast<uint16_t>(lo | (SlowU8() << 8));
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  void Skip(size_t count);

  // A BIFF8 string of `chars` characters whose option byte comes next,
  // appended as UTF-16 (compressed 8-bit characters are Latin-1). With
  // `rich` the option byte may announce rich-text runs and Far East data
  // (the SST form); they are skipped.
  void ReadString(size_t chars, bool rich, std::u16string& out);
  // The common case of a string in the SST or a cell: `chars` 8-bit
  // characters with no rich-text runs or Far East data, lying whole in the
  // current record. Gives their bytes and consumes the string; returns false
  // and consumes nothing for any other string (read it with ReadString).
  bool ReadCompressedString(size_t chars, std::string_view& bytes) {
    if (FSeg >= FSegments.size()) return false;
    const Segment& s = FSegments[FSeg];
    if (FPos >= s.Size || chars >= s.Size - FPos || s.Data[FPos] != 0) return false;
    bytes = {reinterpret_cast<const char*>(s.Data + FPos + 1), chars};
    FPos += 1 + chars;
    FRemaining -= 1 + chars;
    return true;
  }
  // `count` bytes as they are (BIFF5/7 strings in the code page).
  void ReadBytes(size_t count, std::string& out);

  [[noreturn]] void Truncated() const;

 private:
  struct Segment {
    const uint8_t* Data;
    size_t Size;
  };
  bool EnsureByte();  // moves to the next segment when the current is used up
  uint8_t SlowU8();
  std::vector<Segment> FSegments;
  size_t FSeg = 0, FPos = 0;
  size_t FRemaining = 0;
  const char* FName;
};
