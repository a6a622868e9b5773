/*
 * Builds the JSON report of an import run with nlohmann::json and saves it through SaveFileSafely.
 * RunReportJson reads the whole workbook file to give its size and a SHA-256 digest computed by
 * the local Sha256Hex and Compress, and writes nulls for both when the file cannot be opened.
 * Per-table counts, the refused line and the rejected count come from the run when one is given.
 * The outcome is chosen from the info's failure text, the run's refused line and the rejected
 * count. Texts pass through Utf8 before going in, and failure messages go through MaskPasswords
 * first.
 */
#include "qvRunReport.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvExcelIO.h"
#include "qvFormat.h"
#include "qvSecrets.h"
#include "qvXlsEdit.h"

namespace {

// The 64 words Compress adds in, one per round, indexed by round number.
constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Right rotation; every call here passes n between 1 and 31, so neither shift is by 32.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into the eight-word state h. The block is read as 16 big-endian words
// and extended to 64; after 64 rounds each working value is added back into its word of h.
void Compress(std::array<uint32_t, 8>& h, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
           uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Formats the time as UTC with a trailing Z, e.g. the default 0 of TqvRunReportInfo gives
// 1970-01-01T00:00:00Z; gmtime_s and gmtime_r take their arguments in opposite orders.
std::string IsoTime(std::time_t t) {
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// The text after the last slash or backslash, or the whole path when there is none.
std::string BaseName(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string Utf8(const std::string& ansi) { return AnsiToUtf8Lossy(ansi); }

}  // namespace

// Whole 64-byte blocks are compressed straight from the input. The rest is copied to tail and
// padded with 0x80, zeros up to 56 mod 64, and the bit length as eight big-endian bytes. E.g. 60
// bytes left become 61 with 0x80, zeros up to 120, then 128 with the length: two more blocks.
std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t full = bytes.size() / 64 * 64;
  for (size_t i = 0; i < full; i += 64) Compress(h, bytes.data() + i);
  std::vector<uint8_t> tail(bytes.begin() + static_cast<std::ptrdiff_t>(full), bytes.end());
  tail.push_back(0x80);
  while (tail.size() % 64 != 56) tail.push_back(0);
  uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int i = 7; i >= 0; --i) tail.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  for (size_t i = 0; i < tail.size(); i += 64) Compress(h, tail.data() + i);
  // Each state word is written as eight lowercase hex digits, 64 in all.
  std::string hex;
  for (uint32_t v : h) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    hex += buf;
  }
  return hex;
}

std::string RunReportJson(const TqvRunReportInfo& info, const TqvExeclImport* run) {
  nlohmann::json workbook = {{"name", Utf8(BaseName(info.Workbook))}, {"path", Utf8(info.Workbook)}};
  // Binary mode, so the size and digest are of the file's bytes as stored.
  std::ifstream in(info.Workbook, std::ios::binary);
  if (in) {
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    workbook["size"] = bytes.size();
    workbook["sha256"] = Sha256Hex(bytes);
  } else {
    workbook["size"] = nullptr;
    workbook["sha256"] = nullptr;
  }
  nlohmann::json tables = nlohmann::json::array();
  // With no run, "tables" stays an empty array rather than null.
  if (run)
    for (const TqvTableCounts& c : run->TableCounts())
      tables.push_back({{"table", Utf8(c.Target)},
                        {"inserted", c.Inserted},
                        {"updated", c.Updated},
                        {"skipped", c.Skipped},
                        {"refused", c.Refused}});
  // A line that ended the run (with a reject file lines end nothing).
  bool lineFailed = run && run->RefusedLine() > 0 && !run->RejectLines();
  // E.g. a run with 3 rejected lines, no line that ended it, and no failure text is reported as
  // "partial".
  int64_t rejected = run ? run->RejectedLineCount() : 0;
  nlohmann::json failure = nullptr;
  // A failure that was not a line's takes precedence over a refused line; its table and line are
  // null.
  if (!info.Failure.empty()) {
    failure = {{"table", nullptr}, {"line", nullptr}, {"message", Utf8(MaskPasswords(info.Failure))}};
  } else if (lineFailed) {
    failure = {{"table", Utf8(run->RefusedTable())},
               {"line", run->RefusedLine()},
               {"message", Utf8(MaskPasswords(run->RefusedMessage()))}};
  }
  // complete: every line went in (or would, in a trial); partial: refused
  // lines went to the reject file; refused: a line ended the run; failed:
  // something else did.
  std::string outcome = !info.Failure.empty() ? "failed"
                        : lineFailed          ? "refused"
                        : rejected > 0        ? "partial"
                                              : "complete";
  nlohmann::json report = {
      {"program", info.Program},
      {"version", info.Version},
      {"profile", Utf8(info.Profile)},
      {"workbook", workbook},
      {"database", Utf8(info.Database)},
      {"started", IsoTime(info.Started)},
      {"finished", IsoTime(info.Finished)},
      {"dryRun", info.DryRun},
      {"outcome", outcome},
      {"tables", tables},
      {"failure", failure},
      {"rejected", rejected},
      {"rejectFile", info.RejectFile.empty() ? nlohmann::json(nullptr) : nlohmann::json(Utf8(info.RejectFile))},
  };
  // Indented by two spaces and ended with a newline.
  return report.dump(2) + "\n";
}

void WriteRunReport(const std::string& fileName, const TqvRunReportInfo& info, const TqvExeclImport* run) {
  std::string text = RunReportJson(info, run);
  SaveFileSafely(fileName, std::vector<uint8_t>(text.begin(), text.end()));
}
