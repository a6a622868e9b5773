// The deflate decoder of the .xlsx reader against zlib: every stream zlib
// writes (each level and strategy, stored, fixed and dynamic blocks) comes
// back byte for byte whatever the sizes it is read in, and damaged streams
// are refused exactly when zlib refuses them, never read or written outside
// their buffers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "qvInflate.h"

namespace {

std::string Deflate(const std::string& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's reading: the bytes, or false when it refuses the stream.
bool ZlibInflate(const std::string& packed, std::string& out) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  out.clear();
  char buf[65536];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK && out.size() < (64u << 20));
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// Ours, read in pieces of `piece` bytes; false when it refuses the stream.
bool OurInflate(const std::string& packed, size_t piece, std::string& out, std::string* reason = nullptr) {
  // An exact copy, so reading past the end is seen by the sanitizers.
  std::vector<uint8_t> in(packed.begin(), packed.end());
  TqvInflater inflater(in.data(), in.size());
  out.clear();
  try {
    while (!inflater.Done() && out.size() < (64u << 20)) {
      std::vector<char> buf(piece);
      size_t n = inflater.Read(buf.data(), buf.size());
      out.append(buf.data(), n);
      if (n < piece && !inflater.Done()) return false;
    }
  } catch (const EqvInflateError& e) {
    if (reason) *reason = e.what();
    return false;
  }
  return inflater.Done();
}

// Texts like a sheet's XML, runs, random bytes, and mixtures.
std::vector<std::string> Samples() {
  std::mt19937 random(1951);
  std::vector<std::string> out;
  std::string xml;
  for (int r = 1; xml.size() < 400000; ++r) {
    std::string n = std::to_string(r);
    xml += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>商品" + std::to_string(random() % 997) +
           "号</t></is></c><c r=\"B" + n + "\"><v>" + std::to_string(random() % 100000) + "." +
           std::to_string(random() % 100) + "</v></c></row>";
  }
  out.push_back(xml);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  out.push_back(noise);
  out.push_back(std::string(1 << 20, 'a'));
  out.push_back(std::string());
  out.push_back("x");
  std::string mixed;
  while (mixed.size() < 200000) {
    size_t k = random() % 3;
    if (k == 0) mixed += std::string(random() % 300, static_cast<char>('a' + random() % 3));
    else if (k == 1) mixed += xml.substr(random() % 100000, random() % 2000);
    else mixed += noise.substr(random() % 100000, random() % 500);
  }
  out.push_back(mixed);
  return out;
}

}  // namespace

TEST(Inflate, ReadsEveryStreamZlibWrites) {
  struct Form {
    int Level, Strategy;
  } forms[] = {{0, Z_DEFAULT_STRATEGY},
               {1, Z_DEFAULT_STRATEGY},
               {6, Z_DEFAULT_STRATEGY},
               {9, Z_DEFAULT_STRATEGY},
               {6, Z_FILTERED},
               {6, Z_HUFFMAN_ONLY},
               {6, Z_RLE},
               {6, Z_FIXED}};
  for (const std::string& data : Samples()) {
    for (const Form& f : forms) {
      std::string packed = Deflate(data, f.Level, f.Strategy), out;
      for (size_t piece : {size_t{1} << 20, size_t{65536}, size_t{4099}, size_t{300}, size_t{1}}) {
        if (piece == 1 && data.size() > 300000) continue;  // byte by byte only for the smaller ones
        ASSERT_TRUE(OurInflate(packed, piece, out)) << "level " << f.Level << " strategy " << f.Strategy;
        ASSERT_EQ(out.size(), data.size());
        ASSERT_TRUE(out == data) << "level " << f.Level << " strategy " << f.Strategy << " piece " << piece;
      }
    }
  }
}

TEST(Inflate, DamagedStreamsAreRefusedAsZlibRefusesThem) {
  std::mt19937 random(7);
  std::vector<std::string> streams;
  for (const std::string& data : Samples())
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY})
      streams.push_back(Deflate(data.substr(0, 20000), 6, strategy));
  int refused = 0, read = 0;
  for (const std::string& good : streams) {
    for (int trial = 0; trial < 300; ++trial) {
      std::string bad = good;
      if (bad.empty()) break;
      switch (trial % 3) {
        case 0: bad[random() % bad.size()] ^= static_cast<char>(1 << (random() % 8)); break;
        case 1: bad.resize(random() % bad.size()); break;
        default:
          for (int k = 0; k < 4; ++k) bad[random() % bad.size()] = static_cast<char>(random());
      }
      std::string theirs, ours, reason;
      bool zlibReads = ZlibInflate(bad, theirs);
      bool weRead = OurInflate(bad, trial % 2 ? 65536 : 777, ours, &reason);
      ASSERT_EQ(weRead, zlibReads) << "trial " << trial << ": " << reason;
      if (zlibReads) {
        ASSERT_TRUE(ours == theirs) << "trial " << trial;
      }
      (zlibReads ? read : refused)++;
    }
  }
  // Both kinds occurred, so the comparison meant something.
  EXPECT_GT(refused, 100);
  EXPECT_GT(read, 10);
}

TEST(Inflate, ReasonsForMalformedStreams) {
  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Reason;
    bool Truncated;
  } cases[] = {
      {"reserved block type", std::string("\x07", 1), "块类型", false},
      {"stored length check", std::string("\x01\x05\x00\x00\x00", 5), "长度校验", false},
      {"stored block cut off", std::string("\x01\x05\x00\xFA\xFFhi", 7), "中断", true},
      {"empty", std::string(), "中断", true},
      // Fixed codes: "a", then a match with the distance code 30, which
      // fixed codes have but deflate does not use.
      {"distance code 30", std::string("\x4B\x04\x3E\x00", 4), "编码", false},
      // "a", then a match two bytes back.
      {"distance before the start", std::string("\x4B\x04\x42\x00", 4), "距离", false},
  };
  std::string out;
  ASSERT_TRUE(OurInflate(std::string("\x4B\x04\x02\x00", 4), 64, out));  // "a", a match one back
  EXPECT_EQ(out, "aaaa");
  for (const Case& c : cases) {
    std::vector<uint8_t> in(c.Bytes.begin(), c.Bytes.end());
    TqvInflater inflater(in.data(), in.size());
    char buf[64];
    try {
      while (inflater.Read(buf, sizeof buf) > 0) {
      }
      ADD_FAILURE() << c.Name << ": read";
    } catch (const EqvInflateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << c.Name << ": " << e.what();
      EXPECT_EQ(e.Truncated, c.Truncated) << c.Name;
    }
  }
}
