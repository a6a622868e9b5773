/*
 * Converts text between the program's ANSI form, which is GB18030, and UTF-8, UTF-16 and the code
 * pages listed in CodePageName. Conversions go through a cached Converter that Get returns for
 * each (to, from) pair; Convert throws EConvertError naming the first bad byte offset. On Windows
 * a Converter maps names to code pages and passes through UTF-16 with the Win32 calls, using its
 * own GB18030 codec when code page 54936 is missing; elsewhere it wraps one iconv descriptor. Most
 * public functions skip conversion for pure ASCII input, the lossy forms replace bad bytes instead
 * of throwing, and the last helpers compare and case-fold ANSI text bytewise, stepping over
 * multibyte characters.
 */
#include <cstdint>
#include "qvCodePage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "qvErrors.h"

namespace {

#ifdef _WIN32
// Where code page 54936 is missing (Wine has none), GB18030 is made of what
// is there: its one- and two-byte part through code page 936 (GBK; the euro
// is A2E3 in GB18030), its four-byte part computed from the standard's runs.
struct TGbRun {
  // First Unicode code point of a run of consecutive characters; the decoder adds the offset
  // within the run to it.
  uint16_t First;
  // Four-byte linear index of the run's first character.
  uint32_t Linear;
  // Number of characters in the run.
  uint16_t Length;
};
constexpr TGbRun kGbRuns[] = {
#include "qvGb18030Ranges.inc"
};
constexpr uint32_t kGbSupplementary = 189000;  // linear index of 90 30 81 30, U+10000

// Decodes the character at p; returns the bytes it takes, 0 when invalid.
size_t GbDecodeOne(const unsigned char* p, size_t len, std::wstring& wide) {
  if (p[0] < 0x80) {
    wide += static_cast<wchar_t>(p[0]);
    return 1;
  }
  // 0x80 and 0xFF never lead a multibyte character, and a lead byte needs at least one more byte.
  if (p[0] == 0x80 || p[0] == 0xFF || len < 2) return 0;
  // A digit as the second byte marks the four-byte form; anything else is a two-byte character.
  if (p[1] >= 0x30 && p[1] <= 0x39) {
    if (len < 4 || p[2] < 0x81 || p[2] > 0xFE || p[3] < 0x30 || p[3] > 0x39) return 0;
    // Mixed-radix index with place values 12600, 1260, 10 and 1. For example, 81 30 81 30 gives 0,
    // and 90 30 81 30 gives 15*12600 = 189000.
    uint32_t lin = ((p[0] - 0x81u) * 10 + (p[1] - 0x30u)) * 1260 + (p[2] - 0x81u) * 10 + (p[3] - 0x30u);
    if (lin >= kGbSupplementary) {
      uint32_t cp = lin - kGbSupplementary;
      // Past this offset the code point would exceed U+10FFFF.
      if (cp > 0xFFFFF) return 0;
      // Written as a UTF-16 surrogate pair; for example, cp 0 (U+10000) gives D800 DC00.
      wide += static_cast<wchar_t>(0xD800 + (cp >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
      return 4;
    }
    // Below the supplementary range, only the runs table gives four-byte forms a meaning; an index
    // in no run is invalid.
    for (const TGbRun& r : kGbRuns)
      if (lin >= r.Linear && lin < r.Linear + r.Length) {
        wide += static_cast<wchar_t>(r.First + (lin - r.Linear));
        return 4;
      }
    return 0;
  }
  // Trail bytes of the two-byte form are 40..FE, except 7F.
  if (p[1] < 0x40 || p[1] == 0x7F || p[1] == 0xFF) return 0;
  // Checked before code page 936, so this pair always decodes to the euro whatever 936 maps it to.
  if (p[0] == 0xA2 && p[1] == 0xE3) {
    wide += L'\u20AC';
    return 2;
  }
  wchar_t w;
  // MB_ERR_INVALID_CHARS makes the call fail, rather than substitute a character, on a pair that
  // 936 does not define.
  if (MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(p), 2, &w, 1) != 1) return 0;
  wide += w;
  return 2;
}

void GbPutFour(uint32_t lin, std::string& out) {
  // Inverse of the decoder's index. For example, 189000 gives 0x81+15, 0x30+0, 0x81+0 and 0x30+0,
  // that is, 90 30 81 30.
  out += static_cast<char>(0x81 + lin / 12600);
  out += static_cast<char>(0x30 + lin / 1260 % 10);
  out += static_cast<char>(0x81 + lin / 10 % 126);
  out += static_cast<char>(0x30 + lin % 10);
}

// Encodes one character; false when the fallback cannot.
bool GbEncodeOne(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return true;
  }
  // Supplementary code points are computed, not looked up.
  if (cp >= 0x10000) {
    GbPutFour(kGbSupplementary + (cp - 0x10000), out);
    return true;
  }
  if (cp == 0x20AC) {
    out += "\xA2\xE3";
    return true;
  }
  // A BMP character found in a run takes the four-byte form; only the rest are tried in code page
  // 936.
  for (const TGbRun& r : kGbRuns)
    if (cp >= r.First && cp < static_cast<uint32_t>(r.First) + r.Length) {
      GbPutFour(r.Linear + (cp - r.First), out);
      return true;
    }
  wchar_t w = static_cast<wchar_t>(cp);
  char b[2];
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS and the usedDefault check reject a lookalike or a default character; any
  // result other than two bytes is refused too.
  if (WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &w, 1, b, 2, nullptr, &usedDefault) != 2 || usedDefault)
    return false;
  out.append(b, 2);
  return true;
}

// Windows has no iconv: text goes through UTF-16 with MultiByteToWideChar
// and WideCharToMultiByte. GB18030 is code page 54936 (936 is only its GBK
// part); UTF-16LE (1200) is not a code page these functions take and is
// handled here.
class Converter {
 public:
  // Page numbers are looked up once here; 0 marks an unknown name, which Valid reports.
  Converter(const char* to, const char* from) : FTo(PageOf(to)), FFrom(PageOf(from)), FFromName(from) {}

  bool Valid() const { return FTo != 0 && FFrom != 0; }

  // Converts `in`; on invalid input returns false and sets `badOffset`.
  bool Run(const char* in, size_t len, std::string& out, size_t& badOffset) {
    std::wstring wide;
    if (!ToWide(in, len, wide)) {
      // The input failed as a whole, so it is walked again to locate the first bad character.
      badOffset = FirstBad(in, len);
      return false;
    }
    // badUnit counts UTF-16 units. From a UTF-16 source, unit 3 starts at byte 6; other sources
    // need FirstBad to map the unit back to a byte.
    size_t badUnit = 0;
    if (!FromWide(wide, out, badUnit)) {
      // Offsets count the source's bytes: find the source character that
      // became the unit the target refused.
      badOffset = FFrom == kUtf16 ? badUnit * 2 : FirstBad(in, len, badUnit);
      return false;
    }
    return true;
  }

  const char* From() const { return FFromName; }

 private:
  static constexpr UINT kUtf16 = 1200;
  static constexpr UINT kGbFallback = 0xFFFFFFFFu;  // GB18030 without code page 54936

  // Returns 0 for unlisted names and for CPnnn numbers that IsValidCodePage rejects.
  static UINT PageOf(const char* name) {
    std::string n(name);
    if (n == "GB18030") return IsValidCodePage(54936) ? 54936 : kGbFallback;
    if (n == "UTF-8") return CP_UTF8;
    if (n == "UTF-16LE") return kUtf16;
    if (n == "BIG5") return 950;
    if (n == "ASCII") return 20127;
    if (n == "MACINTOSH") return 10000;
    if (n.rfind("CP", 0) == 0) {
      // atoi stops at the first non-digit, so "CP1252" gives 1252, and a name with no digits gives
      // 0, which is refused.
      UINT cp = static_cast<UINT>(std::atoi(n.c_str() + 2));
      return cp != 0 && IsValidCodePage(cp) ? cp : 0;
    }
    return 0;
  }

  // Surrogates must pair up; a lone one is invalid UTF-16 as in iconv.
  static bool ValidUtf16(const wchar_t* w, size_t n, size_t& bad) {
    for (size_t i = 0; i < n; ++i) {
      if (w[i] >= 0xD800 && w[i] <= 0xDBFF) {
        if (i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
          ++i;
          continue;
        }
        bad = i;
        return false;
      }
      if (w[i] >= 0xDC00 && w[i] <= 0xDFFF) {
        bad = i;
        return false;
      }
    }
    return true;
  }

  bool ToWide(const char* in, size_t len, std::wstring& wide) const {
    if (len == 0) return true;
    if (FFrom == kUtf16) {
      // An odd byte count cannot be UTF-16.
      if (len % 2) return false;
      wide.resize(len / 2);
      // Read as little-endian: bytes 41 00 become U+0041.
      for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(in[2 * i]) |
                                       (static_cast<unsigned char>(in[2 * i + 1]) << 8));
      size_t bad = 0;
      return ValidUtf16(wide.data(), wide.size(), bad);
    }
    if (FFrom == kGbFallback) {
      wide.reserve(len);
      for (size_t pos = 0; pos < len;) {
        size_t step = GbDecodeOne(reinterpret_cast<const unsigned char*>(in) + pos, len - pos, wide);
        if (step == 0) return false;
        pos += step;
      }
      return true;
    }
    // The Win32 calls take an int length.
    if (len > static_cast<size_t>(INT_MAX)) return false;
    // The first call only sizes the output; the second fills it and must produce the same count.
    int n = MultiByteToWideChar(FFrom, MB_ERR_INVALID_CHARS, in, static_cast<int>(len), nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(FFrom, MB_ERR_INVALID_CHARS, in, static_cast<int>(len), wide.data(), n) == n;
  }

  bool FromWide(const std::wstring& wide, std::string& out, size_t& badUnit) const {
    out.clear();
    if (wide.empty()) return true;
    // A lone surrogate is refused before any target sees it. This also guarantees that the
    // fallback loop below finds a low surrogate after each high one.
    if (!ValidUtf16(wide.data(), wide.size(), badUnit)) return false;
    if (FTo == kUtf16) {
      out.resize(wide.size() * 2);
      for (size_t i = 0; i < wide.size(); ++i) {
        out[2 * i] = static_cast<char>(wide[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(wide[i] >> 8);
      }
      return true;
    }
    if (FTo == kGbFallback) {
      out.reserve(wide.size() * 2);
      for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t cp = wide[i];
        // Joins the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
        if (!GbEncodeOne(cp, out)) {
          // For a pair, i already points at the low surrogate, so step back to the unit where the
          // character starts.
          badUnit = cp >= 0x10000 ? i - 1 : i;
          return false;
        }
      }
      return true;
    }
    // Every character has a form in UTF-8 and GB18030; a narrower target
    // refuses what it cannot hold instead of writing a default character.
    BOOL usedDefault = FALSE;
    // WideCharToMultiByte rejects a non-null usedDefault pointer for UTF-8 and 54936, and both can
    // encode everything anyway.
    BOOL* used = FTo == CP_UTF8 || FTo == 54936 ? nullptr : &usedDefault;
    // With UTF-8, WC_ERR_INVALID_CHARS makes the call fail on invalid input instead of
    // substituting.
    DWORD flags = FTo == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    int n = WideCharToMultiByte(FTo, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, used);
    // A failed sizing call or a substituted default character means the target refuses; the
    // offending unit is then found one character at a time.
    if (n <= 0 || usedDefault) {
      badUnit = FirstUnmappable(wide);
      return false;
    }
    out.resize(static_cast<size_t>(n));
    // Fills the buffer sized by the first call, so its result is not rechecked.
    WideCharToMultiByte(FTo, flags, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return true;
  }

  size_t FirstUnmappable(const std::wstring& wide) const {
    for (size_t i = 0; i < wide.size(); ++i) {
      BOOL usedDefault = FALSE;
      char buf[16];
      // A high surrogate is tried together with the unit after it, so a pair is judged as one
      // character.
      int units = (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size()) ? 2 : 1;
      int n = WideCharToMultiByte(FTo, 0, wide.data() + i, units, buf, sizeof buf, nullptr,
                                  FTo == CP_UTF8 || FTo == 54936 ? nullptr : &usedDefault);
      if (n <= 0 || usedDefault) return i;
      i += static_cast<size_t>(units - 1);
    }
    return wide.size();
  }

  // The byte offset of the first character that does not convert, walking
  // the source one character at a time (a character is at most four bytes
  // in every encoding met here). With `stopUnit`, the offset of the source
  // character that produced that UTF-16 unit instead.
  size_t FirstBad(const char* in, size_t len, size_t stopUnit = SIZE_MAX) const {
    size_t pos = 0, units = 0;
    while (pos < len) {
      // Once the units produced reach stopUnit, the current source position is the answer.
      if (units >= stopUnit) return pos;
      int produced = 0;
      size_t step = 0;
      if (FFrom == kGbFallback) {
        std::wstring w;
        step = GbDecodeOne(reinterpret_cast<const unsigned char*>(in) + pos, len - pos, w);
        produced = static_cast<int>(w.size());
      } else {
        // Tries ever longer prefixes, up to four bytes, until one decodes to at least one unit.
        for (size_t n = 1; n <= 4 && pos + n <= len; ++n) {
          wchar_t w[4];
          produced = MultiByteToWideChar(FFrom, MB_ERR_INVALID_CHARS, in + pos, static_cast<int>(n), w, 4);
          if (produced > 0) {
            step = n;
            break;
          }
        }
      }
      if (step == 0) return pos;
      // A character that produced several units, one of them the refused unit, is reported at its
      // own start.
      if (units + static_cast<size_t>(produced) > stopUnit) return pos;
      pos += step;
      units += static_cast<size_t>(produced);
    }
    return len;
  }

  UINT FTo, FFrom;
  const char* FFromName;
};
#else
// One iconv descriptor per direction and thread, opened on first use.
class Converter {
 public:
  // iconv_open returns (iconv_t)-1 for an unknown pair, which Valid checks.
  Converter(const char* to, const char* from) : FFrom(from) { FCd = iconv_open(to, from); }
  ~Converter() {
    if (FCd != reinterpret_cast<iconv_t>(-1)) iconv_close(FCd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Valid() const { return FCd != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; on invalid input returns false and sets `badOffset`.
  bool Run(const char* in, size_t len, std::string& out, size_t& badOffset) {
    // Resets any shift state left on this descriptor by an earlier failed or partial run.
    iconv(FCd, nullptr, nullptr, nullptr, nullptr);
    // Starts at four output bytes per input byte plus slack; E2BIG below doubles the buffer when
    // that is not enough.
    out.resize(len * 4 + 16);
    char* src = const_cast<char*>(in);
    size_t srcLeft = len;
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
      size_t r = iconv(FCd, &src, &srcLeft, &dst, &dstLeft);
      // A result other than -1 means all the input was consumed.
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        size_t used = static_cast<size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = out.size() - used;
        continue;
      }
      // On any other error, src has stopped at the offending byte, so its distance from in is the
      // bad offset.
      badOffset = static_cast<size_t>(src - in);
      return false;
    }
    size_t flushUsed = static_cast<size_t>(dst - out.data());
    // Flushes any pending shift sequence; a failure here is reported at the end of the input.
    if (iconv(FCd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) {
      badOffset = len;
      return false;
    }
    (void)flushUsed;
    // Trims the buffer to the bytes actually written.
    out.resize(static_cast<size_t>(dst - out.data()));
    return true;
  }

  const char* From() const { return FFrom; }

 private:
  iconv_t FCd;
  const char* FFrom;
};
#endif

Converter& Get(const char* to, const char* from) {
#ifdef _WIN32
  // These converters hold only code page numbers, so every thread shares
  // one cache. A cache per thread would be destroyed as each thread ends,
  // which MinGW's thread runtime has been seen to fault on.
  static std::mutex lock;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<Converter>> cache;
  std::lock_guard<std::mutex> guard(lock);
#else
  // An iconv handle keeps state between calls: each thread has its own.
  thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<Converter>> cache;
#endif
  // operator[] inserts an empty slot for a new pair. A failed creation resets the slot, so every
  // later call for that pair tries again and throws again.
  auto& slot = cache[{to, from}];
  if (!slot) {
    slot = std::make_unique<Converter>(to, from);
    if (!slot->Valid()) {
      slot.reset();
      throw EConvertError(std::string("Unsupported text encoding: ") + from);
    }
  }
  return *slot;
}

std::string Convert(const char* to, const char* from, const char* what, const char* in, size_t len) {
  std::string out;
  size_t bad = 0;
  if (!Get(to, from).Run(in, len, out, bad)) {
    // Built from ASCII only, so building the message can never fail itself.
    throw EConvertError(std::string("Invalid ") + what + " text at byte " + std::to_string(bad));
  }
  return out;
}

const char* CodePageName(int cp) {
  switch (cp) {
    case 936: return "GB18030";  // GBK is a subset; GB18030 accepts what Excel writes.
    case 950: return "BIG5";
    case 932: return "CP932";
    case 949: return "CP949";
    case 874: return "CP874";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 367: return "ASCII";
    case 437: return "CP437";
    case 850: return "CP850";
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 32768: return "MACINTOSH";  // BIFF's "Apple Roman"
    case 32769: return "CP1252";     // BIFF's "ANSI Latin I" (BIFF2-3)
    case 1200: return "UTF-16LE";
    case 65001: return "UTF-8";
    default: return nullptr;
  }
}

}  // namespace

// Tests eight bytes at a time for any high bit, then ORs the tail bytes together; empty text
// counts as ASCII.
bool IsAsciiText(std::string_view text) noexcept {
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  unsigned char any = 0;
  for (; n > 0; --n) any |= static_cast<unsigned char>(*p++);
  return any < 0x80;
}

std::string AnsiToUtf8(std::string_view ansi) {
  // Pure ASCII is the same in both encodings, so it is copied without a converter.
  if (IsAsciiText(ansi)) return std::string(ansi);
  return Convert("UTF-8", "GB18030", "GB18030", ansi.data(), ansi.size());
}

std::string Utf8ToAnsi(std::string_view utf8) {
  if (IsAsciiText(utf8)) return std::string(utf8);
  return Convert("GB18030", "UTF-8", "UTF-8", utf8.data(), utf8.size());
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string out;
  if (IsAsciiText(ansi)) {
    // Each ASCII byte widens to the same char16_t value.
    out.assign(ansi.begin(), ansi.end());
    return out;
  }
  std::string bytes = Convert("UTF-16LE", "GB18030", "GB18030", ansi.data(), ansi.size());
  // UTF-16LE output always has an even byte count, so halving loses nothing.
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

static std::string Utf16Bytes(std::u16string_view utf16) {
  std::string bytes(utf16.size() * 2, '\0');
  for (size_t i = 0; i < utf16.size(); ++i) {
    bytes[2 * i] = static_cast<char>(utf16[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(utf16[i] >> 8);
  }
  return bytes;
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
  bool ascii = true;
  for (char16_t c : utf16)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  // Units below 0x80 narrow unchanged.
  if (ascii) return std::string(utf16.begin(), utf16.end());
  std::string bytes = Utf16Bytes(utf16);
  return Convert("GB18030", "UTF-16LE", "UTF-16", bytes.data(), bytes.size());
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string bytes = Utf16Bytes(utf16);
  return Convert("UTF-8", "UTF-16LE", "UTF-16", bytes.data(), bytes.size());
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::string bytes = Convert("UTF-16LE", "UTF-8", "UTF-8", utf8.data(), utf8.size());
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

std::string CodePageToAnsi(int codePage, std::string_view bytes) {
  const char* name = CodePageName(codePage);
  if (!name) throw EConvertError("Unsupported code page " + std::to_string(codePage));
  // Code page 1200 is excluded because ASCII-looking bytes such as 41 00 are still UTF-16 that
  // needs converting.
  if (codePage != 1200 && IsAsciiText(bytes)) return std::string(bytes);
  // Source and target are both GB18030, so converting to UTF-8 serves only to validate the bytes;
  // the converted text is discarded.
  if (std::strcmp(name, "GB18030") == 0) {
    // Already ANSI; only check that the bytes are valid.
    std::string probe;
    size_t bad = 0;
    if (!Get("UTF-8", "GB18030").Run(bytes.data(), bytes.size(), probe, bad))
      throw EConvertError("Invalid code page 936 text at byte " + std::to_string(bad));
    return std::string(bytes);
  }
  return Convert("GB18030", name, name, bytes.data(), bytes.size());
}

// Lossy forms: convert piece by piece, replacing each invalid byte.
static std::string LossyConvert(const char* to, const char* from, std::string_view in,
                                const char* replacement) noexcept {
  // Any exception, such as an unsupported pair, makes the function return the input unchanged.
  try {
    std::string out;
    Converter& cv = Get(to, from);
    size_t pos = 0;
    while (pos < in.size()) {
      std::string piece;
      size_t bad = 0;
      // Converts everything from pos onward; on success the loop ends.
      if (cv.Run(in.data() + pos, in.size() - pos, piece, bad)) {
        out += piece;
        break;
      }
      std::string good;
      size_t bad2 = 0;
      // The part before the bad byte is converted again on its own. For example, bad = 3 keeps
      // bytes 0..2, the replacement stands for byte 3, and the scan resumes at byte 4.
      if (bad > 0 && cv.Run(in.data() + pos, bad, good, bad2)) out += good;
      out += replacement;
      pos += bad + 1;
    }
    return out;
  } catch (...) {
    return std::string(in);
  }
}

std::string AnsiToUtf8Lossy(std::string_view ansi) noexcept {
  if (IsAsciiText(ansi)) return std::string(ansi);
  // The replacement is the UTF-8 form of the Unicode replacement character.
  return LossyConvert("UTF-8", "GB18030", ansi, "\xEF\xBF\xBD");
}

std::string Utf8ToAnsiLossy(std::string_view utf8) noexcept {
  if (IsAsciiText(utf8)) return std::string(utf8);
  return LossyConvert("GB18030", "UTF-8", utf8, "?");
}

// Lets a UTF-8 source literal be used as ANSI; it converts at run time on each evaluation and
// throws on invalid text.
std::string operator""_ansi(const char* utf8, std::size_t length) { return Utf8ToAnsi(std::string_view(utf8, length)); }

// Gives the length of the character at p without reading past end: 2 for a lead byte with a
// two-byte trail, 4 for the lead-digit-lead-digit form, otherwise 1, so malformed bytes advance
// one at a time.
std::size_t AnsiCharLength(const char* p, const char* end) noexcept {
  auto b = [&](ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  if (!IsAnsiLeadByte(b(0)) || end - p < 2) return 1;
  if (b(1) >= 0x40 && b(1) != 0x7F && b(1) != 0xFF) return 2;
  if (b(1) >= 0x30 && b(1) <= 0x39 && end - p >= 4 && IsAnsiLeadByte(b(2)) && b(3) >= 0x30 && b(3) <= 0x39) return 4;
  return 1;
}

// Bytes up to and including space, control characters among them, count as blanks; non-ASCII bytes
// never do.
std::string_view TrimBlanks(std::string_view text) noexcept {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool SameAnsiText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  const char* end = p + a.size();
  while (p < end) {
    auto x = static_cast<unsigned char>(*p), y = static_cast<unsigned char>(*q);
    if (x < 0x80) {
      if (x != y) {
        // ORing with 0x20 folds case for letters; the a..z test keeps pairs such as '@' and '`'
        // (0x40 and 0x60) from matching.
        unsigned char lower = x | 0x20;
        if (lower != (y | 0x20) || lower < 'a' || lower > 'z') return false;
      }
      ++p;
      ++q;
      continue;
    }
    // Case folding never moves a character boundary (every ASCII letter is
    // a valid trail byte), so both texts have a character of this length here.
    std::size_t n = AnsiCharLength(p, end);
    // Non-ASCII characters must match byte for byte; no case folding applies to them.
    if (std::memcmp(p, q, n) != 0) return false;
    p += n;
    q += n;
  }
  return true;
}

namespace {
// Flips bit 0x20 of each ASCII byte in the 26-byte range starting at from, so 'A' lowercases and
// 'a' uppercases. Multibyte characters are stepped over whole, so their trail bytes are never
// changed.
void AppendFolded(std::string& out, std::string_view text, char from) {
  // Folds only the appended part, so out's earlier contents are untouched.
  std::size_t start = out.size();
  out.append(text);
  char* p = out.data() + start;
  const char* end = out.data() + out.size();
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c >= static_cast<unsigned char>(from) && c <= static_cast<unsigned char>(from + 25))
        *p = static_cast<char>(c ^ 0x20);
      ++p;
    } else {
      p += AnsiCharLength(p, end);
    }
  }
}
}  // namespace

void AppendAnsiLowerCase(std::string& out, std::string_view text) { AppendFolded(out, text, 'A'); }
void AppendAnsiUpperCase(std::string& out, std::string_view text) { AppendFolded(out, text, 'a'); }

std::string AnsiLowerCase(std::string_view text) {
  std::string out;
  AppendAnsiLowerCase(out, text);
  return out;
}

std::string AnsiUpperCase(std::string_view text) {
  std::string out;
  AppendAnsiUpperCase(out, text);
  return out;
}
