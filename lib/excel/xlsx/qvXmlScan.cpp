/*
 * A pull scanner over a buffer of XML bytes. Next returns one token at a time (text, start tag or
 * end tag) and skips processing instructions, comments and DOCTYPE declarations; CDATA comes back
 * as text with FCData set. When the buffer ends inside a token and FFinal is false, Next returns
 * Incomplete without moving FPos past that token, so the caller can add bytes and call again; with
 * FFinal set, a cut token is a format error. Tags keep only their local name and the raw attribute
 * text, which Attr reads on demand. Text stays raw until XmlDecodeAppend or XmlCDataAppend is
 * applied, and XmlUnescapeOffice then decodes "_xHHHH_" escapes.
 */
#include "qvXmlScan.h"

#include <cstring>

#include "qvCodePage.h"
#include "qvXlsBytes.h"

namespace {

[[noreturn]] void Fail(const std::string& utf8Reason) { FailXlsFormat(utf8Reason); }

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names are short: a plain loop, not a library search per tag.
std::string_view LocalName(std::string_view qname) {
  for (size_t i = 0; i < qname.size(); ++i)
    if (qname[i] == ':') return qname.substr(i + 1);
  return qname;
}

// Encodes one code point as UTF-8; for example 0xE9 gives the bytes C3 A9. Callers keep cp at or
// below 0x10FFFF.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Appends text whose only change is CR LF / CR becoming LF.
void AppendLines(std::string_view raw, std::string& out) {
  // Fast path: text without CR is appended unchanged.
  size_t cr = raw.find('\r');
  if (cr == std::string_view::npos) {
    out.append(raw);
    return;
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      // CR LF collapses into one LF; a lone CR also becomes LF.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
}

// Returns -1 for a character that is not a hex digit, which callers treat as a rejection.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TqvXmlScan::Kind TqvXmlScan::Next() {
  // Running out of bytes is Eof only once the buffer is final.
  if (FPos >= FEnd) return FFinal ? Kind::Eof : Kind::Incomplete;
  if (*FPos != '<') {
    // Cell texts are short: a plain loop before the library call.
    const char* lt = FPos;
    // Scans up to 32 bytes by hand, then uses memchr for the rest.
    const char* quick = FEnd - FPos > 32 ? FPos + 32 : FEnd;
    while (lt < quick && *lt != '<') ++lt;
    if (lt == quick) lt = static_cast<const char*>(std::memchr(lt, '<', static_cast<size_t>(FEnd - lt)));
    if (!lt) {
      // Text reaching the buffer end may continue in the next chunk, so it is held back until more
      // bytes arrive or the buffer is final.
      if (!FFinal) return Kind::Incomplete;
      lt = FEnd;
    }
    FText = std::string_view(FPos, static_cast<size_t>(lt - FPos));
    FCData = false;
    FPos = lt;
    return Kind::Text;
  }
  const char* p = FPos + 1;
  auto incomplete = [&]() -> Kind {
    if (!FFinal) return Kind::Incomplete;
    Fail("XML 在标记中间结束");
  };
  auto findSeq = [&](const char* from, const char* seq) -> const char* {
    size_t n = std::strlen(seq);
    std::string_view rest(from, static_cast<size_t>(FEnd - from));
    size_t at = rest.find(std::string_view(seq, n));
    return at == std::string_view::npos ? nullptr : from + at;
  };
  if (p >= FEnd) return incomplete();
  // A skipped item recurses into Next, so the call returns the token that follows it.
  if (*p == '?') {  // processing instruction, the XML declaration too
    const char* e = findSeq(p, "?>");
    if (!e) return incomplete();
    FPos = e + 2;
    return Next();
  }
  if (*p == '!') {
    if (FEnd - p >= 3 && p[1] == '-' && p[2] == '-') {
      const char* e = findSeq(p + 3, "-->");
      if (!e) return incomplete();
      FPos = e + 3;
      return Next();
    }
    // CDATA content is returned raw and is not entity-decoded; callers pass it to XmlCDataAppend.
    if (FEnd - p >= 8 && std::memcmp(p, "![CDATA[", 8) == 0) {
      const char* e = findSeq(p + 8, "]]>");
      if (!e) return incomplete();
      FText = std::string_view(p + 8, static_cast<size_t>(e - p - 8));
      FCData = true;
      FPos = e + 3;
      return Kind::Text;
    }
    // Fewer than 8 bytes after '<!' could still be the start of a CDATA section, so the scanner
    // waits rather than treating them as a DOCTYPE.
    if (FEnd - p < 8) return incomplete();
    // <!DOCTYPE ...> with an optional internal subset in brackets.
    int depth = 0;
    const char* q = p;
    for (; q < FEnd; ++q) {
      if (*q == '[') ++depth;
      else if (*q == ']') --depth;
      else if (*q == '>' && depth <= 0) break;
    }
    if (q >= FEnd) return incomplete();
    FPos = q + 1;
    return Next();
  }
  bool end = *p == '/';
  if (end) ++p;
  const char* nameBegin = p;
  while (p < FEnd && !IsSpace(*p) && *p != '>' && *p != '/') ++p;
  if (p >= FEnd) return incomplete();
  if (p == nameBegin) Fail("XML 标记缺少名称");
  FName = LocalName(std::string_view(nameBegin, static_cast<size_t>(p - nameBegin)));
  // Attribute values may hold '>' only inside quotes.
  const char* attrs = p;
  char quote = 0;
  for (; p < FEnd; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '>') {
      break;
    } else if (*p == '<') {
      // A '<' outside quotes before the closing '>' means the tag is broken.
      Fail("XML 标记不完整（标记中出现“<”）");
    }
  }
  if (p >= FEnd) return incomplete();
  // For `<c r="A1"/>` this gives FAttrs ` r="A1"`, FSelfClosing true and Kind::Start, so callers
  // see no separate End token. End tags are never self-closing.
  FSelfClosing = !end && p > attrs && p[-1] == '/';
  FAttrs = std::string_view(attrs, static_cast<size_t>(p - attrs - (FSelfClosing ? 1 : 0)));
  FPos = p + 1;
  return end ? Kind::End : Kind::Start;
}

// Parses one name="value" pair starting at p and advances p past it. It returns false only when
// just whitespace remains. The value is raw, not entity-decoded.
bool TqvXmlScan::NextAttr(const char*& p, const char* e, std::string_view& localName, std::string_view& value) {
  while (p < e && IsSpace(*p)) ++p;
  if (p >= e) return false;
  const char* n = p;
  while (p < e && *p != '=' && !IsSpace(*p)) ++p;
  std::string_view name(n, static_cast<size_t>(p - n));
  while (p < e && IsSpace(*p)) ++p;
  // The name in the message is cut to 40 bytes.
  if (p >= e || *p != '=') Fail("XML 属性“" + std::string(name.substr(0, 40)) + "”缺少值");
  ++p;
  while (p < e && IsSpace(*p)) ++p;
  if (p >= e || (*p != '"' && *p != '\'')) Fail("XML 属性值缺少引号");
  char q = *p++;
  const char* v = p;
  while (p < e && *p != q) ++p;
  if (p >= e) Fail("XML 属性值缺少结束引号");
  value = std::string_view(v, static_cast<size_t>(p - v));
  ++p;
  localName = LocalName(name);
  return true;
}

// A linear scan that returns the first attribute whose local name matches; prefixes are ignored,
// so "r:id" matches "id".
bool TqvXmlScan::Attr(std::string_view localName, std::string_view& value) const {
  const char* p = FAttrs.data();
  const char* e = p + FAttrs.size();
  std::string_view name, v;
  while (NextAttr(p, e, name, v)) {
    if (name == localName) {
      value = v;
      return true;
    }
  }
  return false;
}

void XmlCDataAppend(std::string_view raw, std::string& out) { AppendLines(raw, out); }

void XmlDecodeAppend(std::string_view raw, std::string& out) {
  size_t amp = raw.find('&');
  if (amp == std::string_view::npos) {
    AppendLines(raw, out);
    return;
  }
  size_t from = 0;
  while (amp != std::string_view::npos) {
    AppendLines(raw.substr(from, amp - from), out);
    size_t semi = raw.find(';', amp);
    // An entity must close with ';' within 12 bytes of the '&'.
    if (semi == std::string_view::npos || semi - amp > 12) Fail("XML 中的“&”没有构成实体引用");
    std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
    if (ent == "lt") out.push_back('<');
    else if (ent == "gt") out.push_back('>');
    else if (ent == "amp") out.push_back('&');
    else if (ent == "quot") out.push_back('"');
    else if (ent == "apos") out.push_back('\'');
    else if (ent.size() >= 2 && ent[0] == '#') {
      uint32_t cp = 0;
      bool hex = ent[1] == 'x';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      if (digits.empty()) Fail("XML 字符引用无效");
      for (char c : digits) {
        int d = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        // Checking cp before multiplying keeps it inside uint32: at most 0x10FFFF * 16 + 15. For
        // example, "&#x41;" yields 'A'.
        if (d < 0 || cp > 0x10FFFF) Fail("XML 字符引用无效");
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      // Only characters allowed in XML text are accepted, so references to NUL or to surrogates
      // fail.
      bool valid = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
      if (!valid) Fail("XML 字符引用指向无效字符");
      AppendUtf8(cp, out);
    } else {
      Fail("XML 实体“" + std::string(ent) + "”无法识别");
    }
    from = semi + 1;
    amp = raw.find('&', from);
  }
  AppendLines(raw.substr(from), out);
}

// Replaces each "_xHHHH_" with its UTF-16 code unit and joins surrogate pairs. For example,
// "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An unpaired surrogate becomes
// U+FFFD, and a "_x" run that is not four hex digits followed by '_' is kept as written.
void XmlUnescapeOffice(std::string& text) {
  size_t at = text.find("_x");
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // A code unit; a high surrogate waits for its low half.
  uint32_t high = 0;
  auto flushHigh = [&]() {
    if (high) AppendUtf8(0xFFFD, out);
    high = 0;
  };
  // An escape needs 7 characters, so a shorter tail is copied unchanged after the loop.
  for (size_t i = at; i + 7 <= text.size();) {
    if (text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') {
      ++i;
      continue;
    }
    uint32_t v = 0;
    bool ok = true;
    for (size_t k = 2; k < 6 && ok; ++k) {
      int d = HexValue(text[i + k]);
      ok = d >= 0;
      v = v * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (!ok) {
      ++i;
      continue;
    }
    // Plain text between escapes ends any pending high surrogate before it is copied.
    if (i > from) {
      flushHigh();
      out.append(text, from, i - from);
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
      flushHigh();
      high = v;
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      if (high) AppendUtf8(0x10000 + ((high - 0xD800) << 10) + (v - 0xDC00), out);
      else AppendUtf8(0xFFFD, out);
      high = 0;
    } else {
      flushHigh();
      AppendUtf8(v, out);
    }
    i += 7;
    from = i;
  }
  flushHigh();
  out.append(text, from, std::string::npos);
  text.swap(out);
}

// Returns a decoded copy, with entities expanded and line ends normalised.
std::string XmlAttrValue(std::string_view raw) {
  std::string out;
  XmlDecodeAppend(raw, out);
  return out;
}
