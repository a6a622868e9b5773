// libFuzzer target: the deflate decoder on arbitrary bytes, read in pieces
// of varying size, against zlib: both read a stream or both refuse it, and
// what they read is the same.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvInflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the pieces the output is read in.
  const size_t piece = 1 + (data[0] % 16) * 997;
  std::vector<uint8_t> in(data + 1, data + size);
  constexpr size_t kLimit = 4u << 20;

  std::string ours;
  bool weRead = false;
  {
    TqvInflater inflater(in.data(), in.size());
    std::vector<char> buf(piece);
    try {
      while (!inflater.Done() && ours.size() < kLimit) ours.append(buf.data(), inflater.Read(buf.data(), piece));
      weRead = inflater.Done();
    } catch (const EqvInflateError&) {
    }
  }
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  std::string theirs;
  std::vector<char> buf(65536);
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    theirs.append(buf.data(), buf.size() - z.avail_out);
  } while (rc == Z_OK && theirs.size() < kLimit);
  inflateEnd(&z);
  if (ours.size() >= kLimit || theirs.size() >= kLimit) return 0;  // a bomb: neither finished
  bool zlibReads = rc == Z_STREAM_END;
  if (weRead != zlibReads) std::abort();
  if (weRead && ours != theirs) std::abort();
  return 0;
}
