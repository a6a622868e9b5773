/*
 * Builds a new zip image from an open archive in one forward pass. Each kept entry is either
 * copied byte for byte from its local header through its data and data descriptor, or written anew
 * with a fresh local header and deflated contents. Its header fields and output offset are kept in
 * a Written record. After the last entry the central directory is emitted from those records.
 * ZIP64 end and locator records follow when counts, sizes or offsets overflow the 16- or 32-bit
 * fields, and the ordinary end record with no comment comes last.
 */
#include "qvZipWriter.h"

#include <zlib.h>

#include <cstring>

#include "qvCrc32.h"

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
// Values at or above this do not fit a 32-bit field, which then holds all ones and the real value
// goes to a ZIP64 record.
constexpr uint64_t k32 = 0xFFFFFFFFu;

// Little-endian writers appending to the output.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// What the central directory needs for one entry; Offset is where its local header starts in the
// output.
struct Written {
  std::string Name;
  uint16_t Flags, Method, Time, Date;
  uint32_t Crc;
  uint64_t CompressedSize, Size, Offset;
};

std::string Deflate(const std::string& data, const std::string& name) {
  z_stream z{};
  // Window bits -15 give raw deflate data with no zlib header or trailer, as zip method 8 stores
  // it.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    ZipFail(name, "压缩失败");
  std::string out;
  // The buffer is sized to deflateBound plus slack, so the whole stream fits and running out of
  // room is treated as failure.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  size_t inLeft = data.size(), outLeft = out.size();
  int rc = Z_OK;
  // zlib counts in 32 bits: large parts go in slices.
  while (rc != Z_STREAM_END) {
    uInt in = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
    uInt room = static_cast<uInt>(std::min<size_t>(outLeft, 1u << 30));
    z.avail_in = in;
    z.avail_out = room;
    // Z_FINISH is passed only once the rest of the input goes into this slice, so every byte is
    // read before the stream is closed.
    rc = deflate(&z, in == inLeft ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      ZipFail(name, "压缩失败");
    }
    inLeft -= in - z.avail_in;
    outLeft -= room - z.avail_out;
    // Z_BUF_ERROR only means no progress this round; it is fatal only when the output buffer is
    // full.
    if (rc == Z_BUF_ERROR && outLeft == 0) {
      deflateEnd(&z);
      ZipFail(name, "压缩失败");
    }
  }
  // Trims the buffer to the bytes deflate actually wrote.
  out.resize(out.size() - outLeft);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::vector<uint8_t> RewriteZip(const TqvZipArchive& zip, const std::map<std::string, std::string>& replaced,
                                const std::set<std::string>& dropped) {
  const uint8_t* file = zip.Bytes().Data();
  const size_t fileSize = zip.Bytes().Size();
  std::vector<uint8_t> out;
  out.reserve(fileSize + fileSize / 8);
  std::vector<Written> entries;
  for (const TqvZipEntry& e : zip.Entries()) {
    // Dropped names are matched exactly, with no case folding.
    if (dropped.count(e.Name)) continue;
    const uint8_t* local = file + e.HeaderOffset;
    // Time and date are copied from bytes 10 to 13 of the source local header.
    Written w{e.Name,
              e.Flags,
              e.Method,
              static_cast<uint16_t>(local[10] | (local[11] << 8)),
              static_cast<uint16_t>(local[12] | (local[13] << 8)),
              e.Crc,
              e.CompressedSize,
              e.Size,
              out.size()};
    auto it = replaced.find(e.Name);
    if (it == replaced.end()) {
      // As stored: the local header, the bytes and any data descriptor.
      uint64_t end = e.DataOffset + e.CompressedSize;
      // With flag bit 3 a data descriptor follows the data: CRC and two sizes, 12 bytes, or 20
      // with 8-byte sizes, plus 4 when it starts with its optional signature. Example: data ending
      // at 1000 with the signature gives len 16, so copying ends at 1016. It is copied only when
      // it lies inside the file.
      if (e.Flags & 0x0008) {
        bool big = e.CompressedSize >= k32 || e.Size >= k32;
        uint64_t len = big ? 20 : 12;
        if (end + 4 <= fileSize && U32(file + end) == kDescriptorSig) len += 4;
        if (end + len <= fileSize) end += len;
      }
      out.insert(out.end(), file + e.HeaderOffset, file + end);
    } else {
      const std::string& data = it->second;
      std::string packed = Deflate(data, e.Name);
      // Clearing bit 3 means the CRC and sizes are written in the local header itself, with no
      // descriptor after the data.
      w.Flags = static_cast<uint16_t>(e.Flags & 0x0800);  // only the UTF-8 name flag stays
      w.Method = 8;
      w.Crc = Crc32(0, data.data(), data.size());
      w.CompressedSize = packed.size();
      w.Size = data.size();
      bool big = w.Size >= k32 || w.CompressedSize >= k32;
      Put32(out, kLocalSig);
      Put16(out, big ? 45 : 20);
      Put16(out, w.Flags);
      Put16(out, w.Method);
      Put16(out, w.Time);
      Put16(out, w.Date);
      Put32(out, w.Crc);
      Put32(out, big ? static_cast<uint32_t>(k32) : static_cast<uint32_t>(w.CompressedSize));
      Put32(out, big ? static_cast<uint32_t>(k32) : static_cast<uint32_t>(w.Size));
      Put16(out, static_cast<uint32_t>(w.Name.size()));
      // When either size is too large, both 32-bit size fields hold all ones and the 16-byte ZIP64
      // extra carries both, uncompressed size first.
      Put16(out, big ? 20 : 0);
      out.insert(out.end(), w.Name.begin(), w.Name.end());
      if (big) {
        Put16(out, 1);
        Put16(out, 16);
        Put64(out, w.Size);
        Put64(out, w.CompressedSize);
      }
      out.insert(out.end(), packed.begin(), packed.end());
    }
    entries.push_back(std::move(w));
  }
  const uint64_t directoryAt = out.size();
  for (const Written& w : entries) {
    bool bigSize = w.Size >= k32, bigPacked = w.CompressedSize >= k32, bigOffset = w.Offset >= k32;
    // The directory entry's ZIP64 extra holds only the overflowing values, in the order size,
    // compressed size, offset, which matches how the reader takes them. Example: only a
    // 5,000,000,000 offset gives extra 8 and an extra field length of 12.
    uint16_t extra = static_cast<uint16_t>((bigSize ? 8 : 0) + (bigPacked ? 8 : 0) + (bigOffset ? 8 : 0));
    bool zip64 = extra > 0;
    Put32(out, kCentralSig);
    Put16(out, zip64 ? 45 : 20);  // made by: MS-DOS attributes
    Put16(out, zip64 ? 45 : 20);
    Put16(out, w.Flags);
    Put16(out, w.Method);
    Put16(out, w.Time);
    Put16(out, w.Date);
    Put32(out, w.Crc);
    Put32(out, bigPacked ? static_cast<uint32_t>(k32) : static_cast<uint32_t>(w.CompressedSize));
    Put32(out, bigSize ? static_cast<uint32_t>(k32) : static_cast<uint32_t>(w.Size));
    Put16(out, static_cast<uint32_t>(w.Name.size()));
    Put16(out, zip64 ? extra + 4u : 0u);
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, 0);  // external attributes
    Put32(out, bigOffset ? static_cast<uint32_t>(k32) : static_cast<uint32_t>(w.Offset));
    out.insert(out.end(), w.Name.begin(), w.Name.end());
    if (zip64) {
      Put16(out, 1);
      Put16(out, extra);
      if (bigSize) Put64(out, w.Size);
      if (bigPacked) Put64(out, w.CompressedSize);
      if (bigOffset) Put64(out, w.Offset);
    }
  }
  const uint64_t directorySize = out.size() - directoryAt;
  const uint64_t count = entries.size();
  // A count of exactly 0xFFFF also needs ZIP64, because the reader takes 0xFFFF in the end record
  // as the sign to look for the ZIP64 records.
  if (count >= 0xFFFF || directoryAt >= k32 || directorySize >= k32) {
    const uint64_t zip64EndAt = out.size();
    Put32(out, kZip64EndSig);
    // The record size excludes the signature and this 8-byte field itself: 56 - 12 = 44.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, directorySize);
    Put64(out, directoryAt);
    Put32(out, kZip64LocatorSig);
    Put32(out, 0);
    // The locator sits right before the end record, as the reader expects; it gives disk 0, the
    // ZIP64 end's offset and a total of one disk.
    Put64(out, zip64EndAt);
    Put32(out, 1);
  }
  Put32(out, kEndSig);
  Put16(out, 0);
  Put16(out, 0);
  // The entry count is written twice, for this disk and in total; both are saturated when ZIP64
  // holds the real count.
  Put16(out, count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  Put16(out, count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  Put32(out, directorySize >= k32 ? static_cast<uint32_t>(k32) : static_cast<uint32_t>(directorySize));
  Put32(out, directoryAt >= k32 ? static_cast<uint32_t>(k32) : static_cast<uint32_t>(directoryAt));
  // The comment is empty, so the end record is the last 22 bytes of the file.
  Put16(out, 0);
  return out;
}
