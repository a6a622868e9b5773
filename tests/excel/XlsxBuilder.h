// Small .xlsx files for tests, written byte by byte: a zip writer (stored
// or deflated entries, ZIP64 records on request, any field overridable to
// make a malformed file) and the minimal parts of a workbook.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// One zip entry. Data holds the uncompressed content, and the CRC is always computed over Data,
// never over the stored body, so a deflated entry still carries the CRC of its plain text.
struct ZipPart {
  std::string Name;
  std::string Data;
  // When true, the body is raw deflate of Data and method 8 goes into both headers; when false,
  // Data is stored as is with method 0.
  bool Deflate = false;
  // Overrides for malformed files (0xFFFFFFFFFFFFFFFF: keep the true value).
  uint64_t DeclaredSize = ~0ull;
  // Written verbatim into the general-purpose flag field of both the local header and the central
  // directory entry.
  uint16_t Flags = 0;
  // Flips the lowest bit of the computed CRC in both headers, so a reader that checks CRCs sees a
  // mismatch while the sizes and the body stay correct.
  bool BadCrc = false;
};

// Collects parts in the order they are added and lays them out only when Bytes() is called, so
// parts added later come after earlier ones in the archive.
class ZipBuilder {
 public:
  void Add(ZipPart part) { FParts.push_back(std::move(part)); }
  // Unlike a default ZipPart, this overload deflates unless told otherwise.
  void Add(const std::string& name, const std::string& data, bool deflate = true) {
    ZipPart p;
    p.Name = name;
    p.Data = data;
    p.Deflate = deflate;
    FParts.push_back(std::move(p));
  }
  // Writes ZIP64 end records (and a ZIP64 extra field for every entry).
  bool Zip64 = false;

  // One pass writes each local header, name and body into out while the matching central directory
  // entry grows in dir. After the loop the directory and the end records are appended. Each
  // entry's offset is out.size() taken just before its local header, so the directory points at it
  // exactly.
  std::string Bytes() const {
    std::string out, dir;
    for (const ZipPart& p : FParts) {
      std::string body = p.Data;
      // The CRC below still uses p.Data, because the zip format checks the uncompressed bytes.
      if (p.Deflate) body = DeflateRaw(p.Data);
      uint32_t crc = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(p.Data.data()), static_cast<uInt>(p.Data.size())));
      if (p.BadCrc) crc ^= 1;
      // Only the uncompressed size can be overridden. For example, DeclaredSize 10 on 3 bytes of
      // Data declares 10, while the compressed size stays body.size().
      uint64_t size = p.DeclaredSize != ~0ull ? p.DeclaredSize : p.Data.size();
      uint64_t offset = out.size();
      std::string extra;
      // The ZIP64 extra field has header ID 1 and length 24 for three 8-byte values: uncompressed
      // size, compressed size and local header offset. It is attached only to the central
      // directory entry; the local header gets 0xFFFFFFFF sizes and an extra length of 0.
      if (Zip64) {
        Put16(extra, 1);
        Put16(extra, 24);
        Put64(extra, size);
        Put64(extra, body.size());
        Put64(extra, offset);
      }
      Put32(out, 0x04034b50);
      Put16(out, 20);
      Put16(out, p.Flags);
      Put16(out, p.Deflate ? 8 : 0);
      // Modification time and date are both written as zero.
      Put32(out, 0);
      Put32(out, crc);
      // Compressed size comes before uncompressed size, in both headers.
      Put32(out, Zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(body.size()));
      Put32(out, Zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(size));
      Put16(out, static_cast<uint16_t>(p.Name.size()));
      Put16(out, 0);
      out += p.Name;
      out += body;
      Put32(dir, 0x02014b50);
      // Version made by is 45 and version needed is 20, even when ZIP64 fields are present.
      Put16(dir, 45);
      Put16(dir, 20);
      Put16(dir, p.Flags);
      Put16(dir, p.Deflate ? 8 : 0);
      Put32(dir, 0);
      Put32(dir, crc);
      Put32(dir, Zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(body.size()));
      Put32(dir, Zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(size));
      Put16(dir, static_cast<uint16_t>(p.Name.size()));
      Put16(dir, static_cast<uint16_t>(extra.size()));
      // Comment length, disk number start and internal attributes are each 0, followed by 32 bits
      // of external attributes.
      Put16(dir, 0);
      Put16(dir, 0);
      Put16(dir, 0);
      Put32(dir, 0);
      Put32(dir, Zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
      dir += p.Name;
      dir += extra;
    }
    uint64_t dirOffset = out.size();
    out += dir;
    // The ZIP64 end of central directory record declares its size as 44, the bytes that follow the
    // size field. The locator after it points back at end64 and declares one disk in total.
    if (Zip64) {
      uint64_t end64 = out.size();
      Put32(out, 0x06064b50);
      Put64(out, 44);
      Put16(out, 45);
      Put16(out, 45);
      Put32(out, 0);
      Put32(out, 0);
      Put64(out, FParts.size());
      Put64(out, FParts.size());
      Put64(out, dir.size());
      Put64(out, dirOffset);
      Put32(out, 0x07064b50);
      Put32(out, 0);
      Put64(out, end64);
      Put32(out, 1);
    }
    // The classic end record is always written. With Zip64 its counts, size and offset are
    // saturated to all-ones, so a reader must follow the locator. Without Zip64, the 16- and
    // 32-bit casts keep only the low bits.
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, Zip64 ? 0xFFFF : static_cast<uint16_t>(FParts.size()));
    Put16(out, Zip64 ? 0xFFFF : static_cast<uint16_t>(FParts.size()));
    Put32(out, Zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(dir.size()));
    Put32(out, Zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(dirOffset));
    Put16(out, 0);
    return out;
  }

  // A windowBits value of -15 gives raw deflate with no zlib header or trailer, as zip method 8
  // expects. The output buffer is sized by deflateBound, so a single Z_FINISH call fits, and it is
  // then trimmed to total_out.
  static std::string DeflateRaw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

 private:
  // Little-endian writers built on each other. For example, Put32(0x04034b50) emits the bytes 50
  // 4b 03 04.
  static void Put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  }
  static void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
  }
  static void Put64(std::string& s, uint64_t v) {
    Put32(s, static_cast<uint32_t>(v));
    Put32(s, static_cast<uint32_t>(v >> 32));
  }
  std::vector<ZipPart> FParts;
};

// A workbook of worksheets given as their <sheetData> contents (or whole
// worksheet parts when they start with "<?xml"), with optional shared
// strings and styles parts.
struct XlsxBook {
  // Sheets are numbered by position: the i-th becomes xl/worksheets/sheet{i+1}.xml with
  // relationship rId{i+1} and sheetId i+1.
  std::vector<std::pair<std::string, std::string>> Sheets;  // name, sheetData or part
  std::string SharedStrings;                                // the <sst> element's contents; none when empty
  std::string Styles;                                       // the <styleSheet> element's contents; none when empty
  // When set, the workbook part gains a workbookPr element with date1904="1".
  bool Date1904 = false;
  // Applies to every part of the package, not to the sheets alone.
  bool Deflate = true;
  bool Zip64 = false;

  // Entries are written in this order: content types (an empty Types element), package rels, the
  // sheets, shared strings, styles, then the workbook and its rels. The last two come last because
  // they are assembled while the other parts are added.
  std::string Bytes() const {
    ZipBuilder zip;
    zip.Zip64 = Zip64;
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    zip.Add("[Content_Types].xml",
            "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>",
            Deflate);
    zip.Add(
        "_rels/.rels",
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>",
        Deflate);
    std::string wb = "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel + "\">";
    if (Date1904) wb += "<workbookPr date1904=\"1\"/>";
    wb += "<sheets>";
    std::string rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (size_t i = 0; i < Sheets.size(); ++i) {
      std::string n = std::to_string(i + 1);
      wb += "<sheet name=\"" + Sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
      rels +=
          "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
      const std::string& body = Sheets[i].second;
      zip.Add("xl/worksheets/sheet" + n + ".xml",
              body.rfind("<?xml", 0) == 0 ? body
                                          : "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns + "\"><sheetData>" +
                                                body + "</sheetData></worksheet>",
              Deflate);
    }
    wb += "</sheets></workbook>";
    if (!SharedStrings.empty()) {
      // The fixed ids rIdS and rIdY cannot collide with the numeric rId{n} given to sheets.
      rels += "<Relationship Id=\"rIdS\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
      zip.Add("xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst xmlns=\"" + ns + "\">" + SharedStrings + "</sst>",
              Deflate);
    }
    if (!Styles.empty()) {
      rels += "<Relationship Id=\"rIdY\" Type=\"" + rel + "/styles\" Target=\"/xl/styles.xml\"/>";
      zip.Add("xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + ns + "\">" + Styles + "</styleSheet>",
              Deflate);
    }
    rels += "</Relationships>";
    zip.Add("xl/workbook.xml", wb, Deflate);
    zip.Add("xl/_rels/workbook.xml.rels", rels, Deflate);
    return zip.Bytes();
  }
};

}  // namespace qvtest
