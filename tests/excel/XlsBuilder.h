// Test-only writers of small .xls files: BIFF records and a compound file
// around them, so tests can state exactly the structures they exercise
// (CONTINUE splits, code pages, sector sizes, damaged chains).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xlstest {

using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits little-endian and drops the higher bits; 0x1234 becomes the bytes 34 12.
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// The double's bits are copied into an integer and written low half first through the shifts,
// giving eight little-endian bytes.
inline void PutF64(Bytes& b, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  Put32(b, static_cast<uint32_t>(u));
  Put32(b, static_cast<uint32_t>(u >> 32));
}
inline void PutBytes(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// UTF-16LE code units of an ASCII/Latin-1/any BMP text given as u16.
inline void PutWide(Bytes& b, const std::u16string& s) {
  for (char16_t c : s) Put16(b, c);
}

// Type and body only. The four-byte header is added by Substream::AppendTo.
struct Record {
  uint16_t Type;
  Bytes Data;
};

// A substream (globals or sheet) as a list of records.
struct Substream {
  std::vector<Record> Records;
  void Add(uint16_t type, Bytes data = {}) { Records.push_back({type, std::move(data)}); }
  // Each record takes 4 header bytes plus its body. WorkbookStream uses this total to place each
  // sheet's offset.
  size_t Size() const {
    size_t n = 0;
    for (const auto& r : Records) n += 4 + r.Data.size();
    return n;
  }
  // Each record is written as its 16-bit type, its 16-bit body length and then the body.
  void AppendTo(Bytes& out) const {
    for (const auto& r : Records) {
      Put16(out, r.Type);
      Put16(out, static_cast<uint32_t>(r.Data.size()));
      out.insert(out.end(), r.Data.begin(), r.Data.end());
    }
  }
};

// A 0x0600 version gets a 16-byte body; any other version gets an 8-byte one.
inline Bytes Bof(uint16_t version, uint16_t substream) {
  Bytes b;
  Put16(b, version);
  Put16(b, substream);
  if (version == 0x0600) {
    Put16(b, 0x0DBB);
    Put16(b, 0x07CC);
    Put32(b, 0);
    Put32(b, 6);
  } else {
    Put16(b, 0);
    Put16(b, 0);
  }
  return b;
}

// Returns only the six-byte prefix of a cell record: row, column and format index.
inline Bytes Cell(uint16_t row, uint16_t col, uint16_t xf = 15) {
  Bytes b;
  Put16(b, row);
  Put16(b, col);
  Put16(b, xf);
  return b;
}

// A BIFF8 XLUnicodeString with 16-bit length; compressed when every
// character is below 256 and `forceWide` is false.
inline Bytes Unicode8(const std::u16string& s, bool forceWide = false) {
  // A single character above 0xFF makes the whole string wide. "ab" gives 02 00 00 61 62; forced
  // wide it gives 02 00 01 61 00 62 00.
  bool wide = forceWide;
  for (char16_t c : s) wide = wide || c > 0xFF;
  Bytes b;
  Put16(b, static_cast<uint32_t>(s.size()));
  b.push_back(wide ? 1 : 0);
  for (char16_t c : s) {
    if (wide) Put16(b, c);
    else b.push_back(static_cast<uint8_t>(c));
  }
  return b;
}

// One sheet of a workbook to build: its name (UTF-16 for BIFF8, code-page
// bytes for BIFF5) and its records between BOF and EOF.
struct SheetSpec {
  // Used only for version 0x0600 workbooks. Name8 is used for every other version.
  std::u16string Name;
  std::string Name8;
  std::vector<Record> Cells;
  // Copied into the BOUNDSHEET body as the sheet type byte.
  uint8_t Type = 0;
  // Written as the substream type in this sheet's own BOF.
  uint16_t BofType = 0x0010;
};

// A workbook stream: globals with BOUNDSHEETs pointing at the sheets.
// `extraGlobals` go after the BOF (CODEPAGE, FILEPASS, SST, ...).
inline Bytes WorkbookStream(uint16_t version, const std::vector<Record>& extraGlobals,
                            const std::vector<SheetSpec>& sheets) {
  Substream globals;
  globals.Add(0x0809, Bof(version, 0x0005));
  for (const auto& r : extraGlobals) globals.Records.push_back(r);
  // The index of the first BOUNDSHEET, used to patch each sheet's offset once the sizes are known.
  size_t firstBoundSheet = globals.Records.size();
  for (const auto& s : sheets) {
    Bytes b;
    // A placeholder for the sheet's stream offset, filled in later when the offsets are patched.
    Put32(b, 0);
    b.push_back(0);
    b.push_back(s.Type);
    if (version == 0x0600) {
      // The length byte counts characters, and the option byte is always 1, so BIFF8 sheet names
      // are always stored as 16-bit units.
      b.push_back(static_cast<uint8_t>(s.Name.size()));
      b.push_back(1);
      PutWide(b, s.Name);
    } else {
      b.push_back(static_cast<uint8_t>(s.Name8.size()));
      PutBytes(b, s.Name8);
    }
    globals.Add(0x0085, b);
  }
  globals.Add(0x000A);
  // The sheets follow the globals directly in the output, so the first sheet starts at the size of
  // the globals, including their EOF.
  size_t offset = globals.Size();
  std::vector<Substream> subs;
  for (size_t i = 0; i < sheets.size(); ++i) {
    // Patches the four offset bytes, low byte first. Each later sheet then starts after the
    // previous sheet's full substream.
    Bytes& bs = globals.Records[firstBoundSheet + i].Data;
    bs[0] = static_cast<uint8_t>(offset);
    bs[1] = static_cast<uint8_t>(offset >> 8);
    bs[2] = static_cast<uint8_t>(offset >> 16);
    bs[3] = static_cast<uint8_t>(offset >> 24);
    Substream s;
    s.Add(0x0809, Bof(version, sheets[i].BofType));
    for (const auto& r : sheets[i].Cells) s.Records.push_back(r);
    s.Add(0x000A);
    offset += s.Size();
    subs.push_back(std::move(s));
  }
  Bytes out;
  globals.AppendTo(out);
  for (const auto& s : subs) s.AppendTo(out);
  return out;
}

struct Stream {
  std::u16string Name;
  Bytes Data;
};

struct CompoundLayout {
  Bytes File;
  uint32_t SectorSize = 512;
  uint32_t FirstFatSector = 0;
  uint32_t FirstDirSector = 0;
  std::vector<uint32_t> StreamStart;  // first sector (or mini sector) of each stream
};

// A compound file holding the streams at the root; streams under 4096 bytes
// go to the mini stream.
inline CompoundLayout CompoundFile(const std::vector<Stream>& streams, uint32_t sectorSize = 512) {
  const uint32_t S = sectorSize, kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  // Rounds up to whole sectors; 600 bytes at 512 bytes per sector need 2.
  auto sectorsFor = [&](size_t bytes) { return static_cast<uint32_t>((bytes + S - 1) / S); };
  // Mini stream.
  Bytes mini;
  std::vector<uint32_t> miniFat;
  CompoundLayout L;
  L.SectorSize = S;
  L.StreamStart.assign(streams.size(), kEnd);
  for (size_t i = 0; i < streams.size(); ++i) {
    const Bytes& d = streams[i].Data;
    // Empty streams keep start kEnd, and streams of 4096 bytes or more go to regular sectors
    // further down.
    if (d.empty() || d.size() >= 4096) continue;
    // Mini sectors are 64 bytes. A 100-byte stream takes 2 mini sectors, chained first → first+1 →
    // kEnd, and is padded with zeros to 128 bytes.
    uint32_t first = static_cast<uint32_t>(mini.size() / 64);
    uint32_t n = static_cast<uint32_t>((d.size() + 63) / 64);
    for (uint32_t k = 0; k < n; ++k) miniFat.push_back(k + 1 < n ? first + k + 1 : kEnd);
    mini.insert(mini.end(), d.begin(), d.end());
    mini.resize((first + n) * 64, 0);
    L.StreamStart[i] = first;
  }
  // One 128-byte entry per stream plus one for the root.
  uint32_t dirSectors = sectorsFor((streams.size() + 1) * 128);
  uint32_t miniFatSectors = sectorsFor(miniFat.size() * 4);
  uint32_t miniSectors = sectorsFor(mini.size());
  uint32_t bigSectors = 0;
  for (const auto& s : streams)
    if (s.Data.size() >= 4096) bigSectors += sectorsFor(s.Data.size());
  uint32_t fatSectors = 1;
  while (fatSectors * (S / 4) < fatSectors + dirSectors + miniFatSectors + miniSectors + bigSectors) ++fatSectors;
  uint32_t total = fatSectors + dirSectors + miniFatSectors + miniSectors + bigSectors;
  std::vector<uint32_t> fat(fatSectors * (S / 4), kFree);
  uint32_t next = 0;
  // Hands out consecutive sectors and links them in order. Every chain in this layout is therefore
  // contiguous.
  auto chain = [&](uint32_t count) {
    uint32_t first = next;
    for (uint32_t k = 0; k < count; ++k) fat[next + k] = k + 1 < count ? next + k + 1 : kEnd;
    next += count;
    return first;
  };
  // The FAT sectors come first, at 0 up to fatSectors-1, and each is marked as a FAT sector in the
  // FAT itself.
  for (uint32_t k = 0; k < fatSectors; ++k) fat[next++] = kFatSect;
  L.FirstFatSector = 0;
  uint32_t dirStart = chain(dirSectors);
  L.FirstDirSector = dirStart;
  uint32_t miniFatStart = miniFatSectors ? chain(miniFatSectors) : kEnd;
  uint32_t miniStart = miniSectors ? chain(miniSectors) : kEnd;
  std::vector<uint32_t> bigStart(streams.size(), kEnd);
  for (size_t i = 0; i < streams.size(); ++i)
    if (streams[i].Data.size() >= 4096) bigStart[i] = L.StreamStart[i] = chain(sectorsFor(streams[i].Data.size()));
  // The header fills one sector-sized block before sector 0, so sector k starts at (k+1)*S.
  Bytes file(static_cast<size_t>(total + 1) * S, 0);
  auto at = [&](uint32_t sector) { return file.data() + static_cast<size_t>(sector + 1) * S; };
  auto w16 = [](uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  };
  auto w32 = [&](uint8_t* p, uint32_t v) {
    w16(p, v & 0xFFFF);
    w16(p + 2, v >> 16);
  };
  // Header.
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(file.data(), sig, 8);
  w16(file.data() + 24, 0x3E);
  // The shift 9 is for 512-byte sectors and 12 for 4096-byte ones, since 2^9 = 512 and 2^12 =
  // 4096.
  w16(file.data() + 26, S == 512 ? 3 : 4);
  w16(file.data() + 28, 0xFFFE);
  w16(file.data() + 30, S == 512 ? 9 : 12);
  w16(file.data() + 32, 6);
  // The directory sector count is written only for 4096-byte sectors; 512-byte files leave it at
  // 0.
  w32(file.data() + 40, S == 512 ? 0 : dirSectors);
  w32(file.data() + 44, fatSectors);
  w32(file.data() + 48, dirStart);
  // The same 4096-byte cutoff that decided above which streams went to the mini stream.
  w32(file.data() + 56, 4096);
  w32(file.data() + 60, miniFatStart);
  w32(file.data() + 64, miniFatSectors);
  w32(file.data() + 68, kEnd);
  w32(file.data() + 72, 0);
  // The header has 109 slots listing FAT sectors. Since the FAT occupies sectors 0 up to
  // fatSectors-1, slot k holds k and the rest are marked free.
  for (uint32_t k = 0; k < 109; ++k) w32(file.data() + 76 + 4 * k, k < fatSectors ? k : kFree);
  // FAT.
  for (size_t k = 0; k < fat.size(); ++k) w32(at(static_cast<uint32_t>(k / (S / 4))) + 4 * (k % (S / 4)), fat[k]);
  // Directory: the root, then the streams as a chain of right siblings.
  auto entry = [&](size_t index, const std::u16string& name, uint8_t type, uint32_t right, uint32_t child,
                   uint32_t start, uint64_t size) {
    uint8_t* p = at(dirStart) + index * 128;  // directory sectors are contiguous
    for (size_t c = 0; c < name.size() && c < 31; ++c) w16(p + 2 * c, name[c]);
    // The name's length in bytes, including the 16-bit terminator.
    w16(p + 64, static_cast<uint32_t>((name.size() + 1) * 2));
    p[66] = type;
    p[67] = 1;
    // The left-sibling link is never used, because the entries are joined only through right
    // siblings.
    w32(p + 68, 0xFFFFFFFF);
    w32(p + 72, right);
    w32(p + 76, child);
    w32(p + 116, start);
    w32(p + 120, static_cast<uint32_t>(size));
  };
  // The root's start and size describe the mini stream. Its child is the first stream entry, when
  // there is one.
  entry(0, u"Root Entry", 5, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1, miniStart, mini.size());
  for (size_t i = 0; i < streams.size(); ++i)
    entry(i + 1, streams[i].Name, 2, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : 0xFFFFFFFF, 0xFFFFFFFF,
          L.StreamStart[i], streams[i].Data.size());
  // The unused entries left in the last directory sector get no-link markers in all three link
  // fields.
  for (size_t k = streams.size() + 1; k < dirSectors * (S / 128); ++k) {
    uint8_t* p = at(dirStart) + k * 128;
    w32(p + 68, 0xFFFFFFFF);
    w32(p + 72, 0xFFFFFFFF);
    w32(p + 76, 0xFFFFFFFF);
  }
  // The mini FAT is written as one run, which works because its sectors were chained contiguously.
  for (size_t k = 0; k < miniFat.size(); ++k) w32(at(miniFatStart) + 4 * k, miniFat[k]);
  if (!mini.empty()) std::memcpy(at(miniStart), mini.data(), mini.size());
  for (size_t i = 0; i < streams.size(); ++i)
    if (bigStart[i] != kEnd) std::memcpy(at(bigStart[i]), streams[i].Data.data(), streams[i].Data.size());
  L.File = std::move(file);
  return L;
}

// A BIFF8 SST record with its CONTINUEs, split every `chunk` bytes of
// character data the way Excel does (each continued string part starts
// with its option byte).
inline std::vector<Record> Sst(const std::vector<std::u16string>& strings, size_t chunk = 8224) {
  std::vector<Record> out;
  Bytes cur;
  // The total and unique string counts are both strings.size(), so each string is counted once.
  Put32(cur, static_cast<uint32_t>(strings.size()));
  Put32(cur, static_cast<uint32_t>(strings.size()));
  uint16_t type = 0x00FC;
  // The first record flushed is the SST itself; every later one is a CONTINUE.
  auto flush = [&]() {
    out.push_back({type, cur});
    cur.clear();
    type = 0x003C;
  };
  for (const auto& s : strings) {
    bool wide = false;
    for (char16_t c : s) wide = wide || c > 0xFF;
    // A string's 3-byte header is never split. If it does not fit, the current record is closed
    // before it. With chunk 10 the SST holds only the 8 count bytes, and "abc" starts the CONTINUE
    // that follows.
    if (cur.size() + 3 > chunk) flush();
    Put16(cur, static_cast<uint32_t>(s.size()));
    cur.push_back(wide ? 1 : 0);
    for (size_t i = 0; i < s.size(); ++i) {
      size_t w = wide ? 2 : 1;
      // When a character does not fit, a new CONTINUE begins, and it opens with the string's
      // option byte again.
      if (cur.size() + w > chunk) {
        flush();
        cur.push_back(wide ? 1 : 0);
      }
      if (wide) Put16(cur, s[i]);
      else cur.push_back(static_cast<uint8_t>(s[i]));
    }
  }
  // Always emits the last record, so an empty list still gives an SST holding just its two counts.
  flush();
  return out;
}

}  // namespace xlstest
