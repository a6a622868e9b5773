/*
 * Converts GB18030 text to UTF-8 through a lazily built lookup table for two-byte codes. It also
 * quotes identifiers character by character and formats and parses ISO date texts and doubles for
 * the database bindings. The table is filled once, on the first AppendAnsiAsUtf8 call, from the
 * general AnsiToUtf8 converter. AppendAnsiAsUtf8 falls back to that converter for the whole input
 * when it meets a sequence the table cannot handle. ParseIsoDateTime reads back the forms IsoDate,
 * IsoTime and IsoDateTime write, and also accepts a T separator, times without seconds and a zone
 * suffix.
 */
#include "qvDBText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "qvCodePage.h"
#include "qvErrors.h"

namespace qvdb {

namespace {

constexpr unsigned char kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned char kTrailFirst = 0x40, kTrailLast = 0xFE;
// 191 trail slots per lead byte (0x40..0xFE), 0x7F included; that slot simply stays empty, so an
// index is a plain multiply-add.
constexpr int kTrails = kTrailLast - kTrailFirst + 1;

bool IsTrail2(unsigned char c) { return c >= kTrailFirst && c <= kTrailLast && c != 0x7F; }

// Two-byte GB18030 code -> UTF-8 (at most three bytes: every two-byte code
// lies in the BMP). Length 0 marks a code the table could not convert.
struct Utf8Code {
  std::array<char, 3> Bytes{};
  unsigned char Length = 0;
};

class TwoByteTable {
 public:
  // 126 lead bytes times 191 trail slots gives 24066 entries, all starting with Length 0.
  TwoByteTable() : FCodes(static_cast<size_t>(kLeadLast - kLeadFirst + 1) * kTrails) {
    // Built through the project's own conversion, so it is the same table
    // wherever the program runs (iconv here, the Win32 API on Windows).
    for (int lead = kLeadFirst; lead <= kLeadLast; ++lead) {
      for (int trail = kTrailFirst; trail <= kTrailLast; ++trail) {
        if (!IsTrail2(static_cast<unsigned char>(trail))) continue;
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        std::string utf8;
        try {
          utf8 = AnsiToUtf8(std::string_view(in, 2));
        } catch (const EConvertError&) {
          // A code the converter rejects keeps Length 0; AppendAnsiAsUtf8 then sends the text to
          // the general converter, which reports the error.
          continue;
        }
        // Anything longer than three bytes would not fit Bytes, so such codes are also left
        // unmarked.
        if (utf8.empty() || utf8.size() > 3) continue;
        Utf8Code& code = At(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
        std::memcpy(code.Bytes.data(), utf8.data(), utf8.size());
        code.Length = static_cast<unsigned char>(utf8.size());
      }
    }
  }
  const Utf8Code& Get(unsigned char lead, unsigned char trail) const {
    return FCodes[static_cast<size_t>(lead - kLeadFirst) * kTrails + (trail - kTrailFirst)];
  }

 private:
  Utf8Code& At(unsigned char lead, unsigned char trail) {
    return FCodes[static_cast<size_t>(lead - kLeadFirst) * kTrails + (trail - kTrailFirst)];
  }
  std::vector<Utf8Code> FCodes;
};

const TwoByteTable& Table() {
  // A function-local static is built on the first call only, and C++ guarantees that
  // initialisation runs once even with concurrent callers.
  static const TwoByteTable table;
  return table;
}

}  // namespace

void AppendAnsiAsUtf8(std::string& out, std::string_view ansi) {
  // Every two-byte character becomes at most three bytes, every ASCII byte
  // one: the room is made once and filled through a pointer.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(ansi.data());
  const unsigned char* end = p + ansi.size();
  size_t start = out.size();
  // An ASCII byte needs one output byte and a two-byte code at most three, so 1.5 times the input
  // always suffices: 10 two-byte input bytes need at most 15.
  out.resize(start + ansi.size() + ansi.size() / 2);
  char* o = out.data() + start;
  const TwoByteTable& table = Table();
  while (p < end) {
    // ASCII eight bytes at a time where the text allows.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // Any byte with its high bit set ends the fast path; the byte-at-a-time code below then
      // handles that byte.
      if (w & 0x8080808080808080ull) break;
      std::memcpy(o, p, 8);
      p += 8;
      o += 8;
    }
    if (p == end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      ++p;
      continue;
    }
    if (end - p >= 2 && c >= kLeadFirst && c <= kLeadLast && IsTrail2(p[1])) {
      const Utf8Code& code = table.Get(c, p[1]);
      if (code.Length) {
        // Bytes past Length are overwritten by the next write or cut off by the final resize.
        std::memcpy(o, code.Bytes.data(), 3);  // room for three is always there
        o += code.Length;
        p += 2;
        continue;
      }
    }
    // Four-byte characters and anything unusual: the general converter,
    // which also reports bytes that are not GB18030.
    out.resize(start);
    out += AnsiToUtf8(ansi);
    return;
  }
  // Shrinks the string from the worst-case room to the bytes actually written.
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string QuoteIdentifier(std::string_view name, char open, char close) {
  std::string out;
  out.reserve(name.size() + 2);
  out += open;
  const char* p = name.data();
  const char* end = p + name.size();
  while (p < end) {
    // AnsiCharLength steps over whole characters, so a close byte that is the trail of a two-byte
    // character has n == 2 and is not doubled. For example, a]b with [ and ] becomes [a]]b].
    size_t n = AnsiCharLength(p, end);
    if (n == 1 && *p == close) out += close;
    out.append(p, n);
    p += n;
  }
  out += close;
  return out;
}

namespace {
// Writes exactly `width` digits, zero-padded, and drops any higher digits (v=7, width 3 gives
// "007"). buf limits width to 8.
void AppendDigits(std::string& s, int v, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  s.append(buf, static_cast<size_t>(width));
}
void AppendTime(std::string& s, const TqvDateParts& d) {
  AppendDigits(s, d.Hour, 2);
  s += ':';
  AppendDigits(s, d.Minute, 2);
  s += ':';
  AppendDigits(s, d.Second, 2);
  if (d.MSec) {
    s += '.';
    AppendDigits(s, d.MSec, 3);
  }
}
void AppendDate(std::string& s, const TqvDateParts& d) {
  AppendDigits(s, d.Year, 4);
  s += '-';
  AppendDigits(s, d.Month, 2);
  s += '-';
  AppendDigits(s, d.Day, 2);
}
}  // namespace

std::string IsoDate(TDateTime value) {
  std::string s;
  AppendDate(s, DecodeDateTime(value));
  return s;
}
std::string IsoTime(TDateTime value) {
  std::string s;
  AppendTime(s, DecodeDateTime(value));
  return s;
}
std::string IsoDateTime(TDateTime value) {
  TqvDateParts d = DecodeDateTime(value);
  std::string s;
  // 23 is the length of "yyyy-mm-dd hh:nn:ss.zzz".
  s.reserve(23);
  AppendDate(s, d);
  s += ' ';
  AppendTime(s, d);
  return s;
}

bool ParseIsoDateTime(std::string_view text, TDateTime& value) {
  size_t i = 0;
  // Reads exactly `count` digits at i and advances i only when all of them are digits.
  auto digits = [&](int count, int& out) {
    if (i + static_cast<size_t>(count) > text.size()) return false;
    out = 0;
    for (int k = 0; k < count; ++k) {
      char c = text[i + static_cast<size_t>(k)];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += static_cast<size_t>(count);
    return true;
  };
  auto parseTime = [&](TDateTime& t) {
    int h, n, s = 0, ms = 0;
    if (!digits(2, h) || i >= text.size() || text[i++] != ':' || !digits(2, n)) return false;
    if (i < text.size() && text[i] == ':') {
      ++i;
      if (!digits(2, s)) return false;
      if (i < text.size() && text[i] == '.') {
        ++i;
        // The first fraction digit weighs 100 ms, the next 10, then 1, and any further digit 0. So
        // ".5" gives 500 and ".1234" gives 123.
        int scale = 100;
        size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
          ms += (text[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == start) return false;
      }
    }
    if (ms > 999) ms = 999;
    return TryEncodeTime(h, n, s, ms, t);
  };
  TDateTime date = 0, time = 0;
  // A colon at index 2 marks a time without a date, such as "08:30"; a date has a digit there.
  if (text.size() >= 5 && text[2] == ':') {
    if (!parseTime(time)) return false;
  } else {
    int y, m, d;
    if (!digits(4, y) || i >= text.size() || text[i++] != '-' || !digits(2, m) || i >= text.size() ||
        text[i++] != '-' || !digits(2, d) || !TryEncodeDate(y, m, d, date))
      return false;
    if (i < text.size() && (text[i] == ' ' || text[i] == 'T')) {
      ++i;
      if (!parseTime(time)) return false;
    }
  }
  // A zone suffix (+08, +08:00, Z) is accepted and ignored: values are local.
  if (i < text.size()) {
    char c = text[i];
    // Only a zone sign, Z or a space may follow, and nothing after that character is examined. So
    // "+08:00" passes and "x" fails.
    if (c != '+' && c != '-' && c != 'Z' && c != ' ') return false;
  }
  // On negative day numbers the time part counts away from zero: day -1 with time 0.25 gives
  // -1.25.
  value = date >= 0 ? date + time : date - time;
  return true;
}

std::string FloatToWire(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  // to_chars without a format gives the shortest text that reads back as the same double; 32 bytes
  // hold any such text.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace qvdb
