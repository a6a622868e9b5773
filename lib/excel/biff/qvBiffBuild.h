// What the writing side of the .xls code shares: building record data
// (little-endian fields, BIFF8 strings, a BIFF8 BOF), changing fields in
// place, and the numbers of the records that the writer, the upgrade of
// older workbooks and the editor make or change (the reader's own are in
// qvBiffRecords.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvBiffRecords.h"

using TqvBytes = std::vector<uint8_t>;

enum TqvBiffWriteRecordType : uint16_t {
  brPRECISION = 0x000E,
  brPROTECT = 0x0012,
  brPASSWORD = 0x0013,
  brHEADER = 0x0014,
  brFOOTER = 0x0015,
  brWINDOWPROTECT = 0x0019,
  brVERTICALPAGEBREAKS = 0x001A,
  brHORIZONTALPAGEBREAKS = 0x001B,
  brNOTE = 0x001C,
  brSELECTION = 0x001D,
  brFORMAT3 = 0x001E,  // BIFF3
  brWINDOW1 = 0x003D,
  brPANE = 0x0041,
  brOBJ = 0x005D,
  brCOUNTRY = 0x008C,
  brPALETTE = 0x0092,
  brSETUP = 0x00A1,
  brMSODRAWING = 0x00EC,
  brCONDFMT = 0x01B0,
  brCF = 0x01B1,
  brDVAL = 0x01B2,
  brTXO = 0x01B6,
  brHLINK = 0x01B8,
  brDV = 0x01BE,
  brRECALCID = 0x01C1,
  brDEFAULTROWHEIGHT = 0x0225,
  brFONT34 = 0x0231,  // BIFF3/4
  brWINDOW2 = 0x023E,
  brXF3 = 0x0243,  // BIFF3
  brSTYLE = 0x0293,
  brXF4 = 0x0443,  // BIFF4
  brHLINKTOOLTIP = 0x0800,
};

inline bool IsBiffBof(uint16_t type) { return type == brBOF || type == brBOF4 || type == brBOF3; }

inline void Put16(TqvBytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(TqvBytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Set16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Set32(uint8_t* p, uint32_t v) {
  Set16(p, v & 0xFFFF);
  Set16(p + 2, v >> 16);
}

// A BIFF8 string: its length in `lengthBytes` (1 or 2) bytes, the option
// byte, then 8-bit characters when every character fits, UTF-16 otherwise.
// A string too long for a 1-byte length is cut.
inline void PutBiff8String(TqvBytes& b, std::u16string s, int lengthBytes) {
  if (lengthBytes == 1 && s.size() > 255) s.resize(255);
  if (lengthBytes == 1) b.push_back(static_cast<uint8_t>(s.size()));
  else Put16(b, static_cast<uint32_t>(s.size()));
  bool high = false;
  for (char16_t c : s) high = high || c > 0xFF;
  b.push_back(high ? 1 : 0);
  for (char16_t c : s) {
    if (high) Put16(b, c);
    else b.push_back(static_cast<uint8_t>(c));
  }
}

// The data of a BIFF8 BOF record for a substream (bsGlobals, bsWorksheet).
inline TqvBytes Biff8Bof(uint16_t substream) {
  TqvBytes b;
  Put16(b, 0x0600);
  Put16(b, substream);
  Put16(b, 0x0DBB);  // build
  Put16(b, 0x07CC);  // year
  Put32(b, 0);
  Put32(b, 6);
  return b;
}
