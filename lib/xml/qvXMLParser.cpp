/*
 * Recursive-descent XML reader over the lexer. parse reads the whole input into memory, then Run
 * sends startDocument, walks Document, Prolog, Element and Content, and ends with endDocument.
 * Each production consumes bytes with Accept, Expect and AdvanceTo, and reports names, attributes,
 * text and processing instructions to the document handler as it goes, using one TAttributeList
 * refilled for every start tag. Errors go either through ReportError, which tells the error
 * handler and then throws, or straight out of the lexer as EParseException. References are decoded
 * by XMLUnescape; DTD parts are checked for shape only and then discarded.
 */
#include "qvXMLParser.h"

#include "qvCodePage.h"
#include "qvFormat.h"

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// This must only be given a hex digit; any other byte is treated as an upper-case letter.
inline int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// TAB is not in the set, so a public id containing a TAB is rejected.
bool IsPubidChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c)) return true;
  switch (c) {
    case ' ':
    case '\r':
    case '\n':
    case '-':
    case '\'':
    case '(':
    case ')':
    case '+':
    case ',':
    case '.':
    case '/':
    case ':':
    case '=':
    case '?':
    case ';':
    case '!':
    case '*':
    case '#':
    case '@':
    case '$':
    case '_':
    case '%': return true;
    default: return false;
  }
}

// Only ASCII letters are folded, so "XmL" matches "xml" and other bytes must be equal.
bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The code point as ANSI text; false when it is no Unicode scalar value.
bool CodePointToAnsi(uint32_t cp, std::string& out) {
  // Rejects 0, values above 0x10FFFF and the surrogate range D800 to DFFF.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return true;
  }
  // Builds the UTF-8 form and converts it to the system code page; for example, 0xE9 becomes C3 A9
  // before conversion.
  std::string utf8;
  if (cp < 0x800) {
    utf8 += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (cp >> 12));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (cp >> 18));
    utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  utf8 += static_cast<char>(0x80 | (cp & 0x3F));
  out += Utf8ToAnsi(utf8);
  return true;
}

// Appends what the entity or character reference `name` (between '&' and
// ';') stands for; false when it is none of those the reader knows.
bool DecodeReference(std::string_view name, std::string& out) {
  // Only these four named references are known; any other name fails and is kept as written.
  if (name == "amp") return out += '&', true;
  if (name == "lt") return out += '<', true;
  if (name == "gt") return out += '>', true;
  if (name == "quot") return out += '"', true;
  // Numeric forms are "#65" and "#x41", both 'A'. Only a lower-case 'x' marks hex.
  if (name.size() < 2 || name[0] != '#') return false;
  uint64_t code = 0;
  bool hex = name[1] == 'x';
  size_t i = hex ? 2 : 1;
  if (i >= name.size()) return false;
  for (; i < name.size(); ++i) {
    char c = name[i];
    if (hex ? !IsHexDigit(c) : !IsDigit(c)) return false;
    code = hex ? code * 16 + static_cast<uint64_t>(HexValue(c)) : code * 10 + static_cast<uint64_t>(c - '0');
    // Saturating keeps a long run of digits from wrapping the 64-bit value; 0x110000 is then
    // rejected by CodePointToAnsi.
    if (code > 0x10FFFF) code = 0x110000;  // saturate: too large either way
  }
  return CodePointToAnsi(static_cast<uint32_t>(code), out);
}

}  // namespace

std::string XMLUnescape(std::string_view text) {
  size_t amp = text.find('&');
  // Text without '&' is returned as a copy without further work.
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, amp));
  // The ';' after the current '&' is looked up once and reused while it lies
  // ahead, so a text full of ampersands is still decoded in one pass.
  size_t semi = 0;
  bool semiKnown = false;
  size_t i = amp;
  while (i < text.size()) {
    size_t a = text.find('&', i);
    if (a == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, a - i));
    // The saved ';' is looked up again only when it lies before the current '&'. For "a&b&amp;"
    // both ampersands use the ';' at index 7: "b&amp" fails, so '&' is kept, then "amp" decodes,
    // giving "a&b&".
    if (!semiKnown || (semi != std::string_view::npos && semi < a)) {
      semi = text.find(';', a + 1);
      semiKnown = true;
    }
    size_t nameEnd = semi == std::string_view::npos ? text.size() : semi;
    if (DecodeReference(text.substr(a + 1, nameEnd - a - 1), out)) {
      i = semi == std::string_view::npos ? text.size() : semi + 1;
    } else {
      // On an unknown reference only the '&' is emitted, and the scan resumes right after it, so
      // the text that follows is still decoded.
      out += '&';
      i = a + 1;
    }
  }
  return out;
}

// ---- TLocatorProxy

std::string TLocatorProxy::getPublicId() const { return FParser.PublicId(); }
// Each getter reads the parser's state at the time of the call, so a locator kept by a handler
// always reports the current position.
std::string TLocatorProxy::getSystemId() const { return FParser.SystemId(); }
int64_t TLocatorProxy::getLineNumber() const { return FParser.Line(); }
int64_t TLocatorProxy::getColumnNumber() const { return FParser.Column(); }

// ---- TXMLParser

TXMLParser::TXMLParser()
    : FLocator(std::make_unique<TLocatorProxy>(*this)),
      FDefaultHandler(std::make_unique<THandlerBase>()),
      FEntityResolver(FDefaultHandler.get()),
      FErrorHandler(FDefaultHandler.get()) {}

TXMLParser::~TXMLParser() = default;

// A null resolver restores the built-in default instead of being stored.
void TXMLParser::setEntityResolver(IEntityResolver* resolver) {
  FEntityResolver = resolver ? resolver : FDefaultHandler.get();
}

// A null handler likewise restores the default, so FErrorHandler is never null.
void TXMLParser::setErrorHandler(IErrorHandler* handler) { FErrorHandler = handler ? handler : FDefaultHandler.get(); }

// The character stream is preferred to the byte stream, and the whole stream is read into memory
// before parsing starts.
void TXMLParser::parse(IInputSource& source) {
  std::istream* stream = source.getCharacterStream();
  if (!stream) stream = source.getByteStream();
  if (!stream) throw SAXException("the input source has no stream");
  std::string text;
  char buffer[65536];
  // The last read fails on a short chunk, but gcount is still positive, so that chunk is appended
  // too.
  while (stream->read(buffer, sizeof buffer) || stream->gcount() > 0)
    text.append(buffer, static_cast<size_t>(stream->gcount()));
  // The ids are stored before the parse so that the locator reports them in every event and error.
  FPublicId = source.getPublicId();
  FSystemId = source.getSystemId();
  SetInput(std::move(text));
  Run();
}

void TXMLParser::parse(const std::string& systemId) {
  // The resolver is asked with an empty public id, and a null source becomes a SAXException.
  std::unique_ptr<IInputSource> source = FEntityResolver->resolveEntity("", systemId);
  if (!source) throw SAXException(Format("cannot open %s", systemId));
  parse(*source);
}

// Parses text already in memory without going through a resolver; the public id is empty.
void TXMLParser::parseText(std::string text, const std::string& systemId) {
  FPublicId.clear();
  FSystemId = systemId;
  SetInput(std::move(text));
  Run();
}

// The locator is handed over before startDocument, so the handler can use it from the first event.
void TXMLParser::Run() {
  if (FDocumentHandler) {
    FDocumentHandler->setDocumentLocator(*FLocator);
    FDocumentHandler->startDocument();
  }
  Document();
  SkipWhitespace();
  // Anything left after the root element and the comments and processing instructions that follow
  // it is an error.
  if (!AtEnd()) ReportError("trailing stuff");
  if (FDocumentHandler) FDocumentHandler->endDocument();
}

void TXMLParser::Progress() {
  // Only positions that are multiples of 16, or a 0 byte, are reported. With 1000 bytes the step
  // is 10, so reports come at 80, 160 and so on.
  if (FDocumentHandler && (Position() % 16 == 0 || Current() == '\0')) FDocumentHandler->progress(Position(), Size());
}

void TXMLParser::ReportError(const std::string& text) {
  SAXParseException e(text, *FLocator);
  FErrorHandler->error(e);
  // The exception is thrown even if the handler returns, so parsing never continues past an error.
  throw e;  // an error handler that returns does not make the input any better
}

// Names are ASCII only: bytes of two-byte characters are never name characters.
bool TXMLParser::IsNameStart(char c) const {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool TXMLParser::IsNameChar(char c) const { return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.'; }

// The name is scanned from Rest and then consumed in one AdvanceTo, which keeps the line and
// column counts right.
bool TXMLParser::ReadName(std::string& name) {
  if (AtEnd() || !IsNameStart(Current())) return false;
  std::string_view rest = Rest();
  size_t n = 1;
  while (n < rest.size() && IsNameChar(rest[n])) ++n;
  name.assign(rest.substr(0, n));
  AdvanceTo(Position() + static_cast<int64_t>(n));
  return true;
}

void TXMLParser::RequireName(std::string& name) {
  if (!ReadName(name)) ReportError("[5] Expected Letter, \"_\", or \":\" ");
}

void TXMLParser::Document() {
  // Leading whitespace is skipped, so XMLDecl sees position 1 only when the document starts with
  // "<?xml ".
  SkipWhitespace();
  Prolog();
  if (!Element(1)) ReportError("no root object");
  Misc();
}

void TXMLParser::Prolog() {
  XMLDecl();
  Misc();
  Doctypedecl();
  Misc();
}

// A space must follow "<?xml"; the version value is read as name characters up to the matching
// quote.
bool TXMLParser::XMLDecl() {
  // Only at the very first byte: anything before it makes "<?xml" a
  // processing instruction with an illegal target.
  if (Position() != 1 || !Accept("<?xml ")) return false;
  SkipWhitespace();
  Expect(24, "version");
  Eq();
  char quote = ReadQuote();
  while (!AtEnd() && IsNameChar(Current())) Advance();
  Expect(24, std::string(1, quote));
  SkipWhitespace();
  EncodingDecl();
  SDDecl();
  Expect(24, "?>");
  return true;
}

void TXMLParser::Eq() {
  SkipWhitespace();
  Expect(25, "=");
  SkipWhitespace();
}

// The encoding name is checked for its characters only and is not kept; the bytes are never
// converted.
void TXMLParser::EncodingDecl() {
  SkipWhitespace();
  if (!Accept("encoding")) return;
  Eq();
  char quote = ReadQuote();
  while (!AtEnd()) {
    char c = Current();
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '.' || c == '_' || c == '-')) break;
    Advance();
  }
  Expect(80, std::string(1, quote));
}

// Only yes or no is accepted, between matching quotes.
void TXMLParser::SDDecl() {
  SkipWhitespace();
  if (!Accept("standalone")) return;
  Eq();
  char quote = ReadQuote();
  if (!Accept("yes")) Expect(32, "no");
  Expect(32, std::string(1, quote));
}

// Repeats until neither a comment nor a processing instruction follows the whitespace.
void TXMLParser::Misc() {
  for (;;) {
    SkipWhitespace();
    if (!Comment() && !PI()) return;
  }
}

// The comment text is not reported.
bool TXMLParser::Comment() {
  if (!Accept("<!--")) return false;
  size_t at = Rest().find("-->");
  if (at == std::string_view::npos) {
    // With no "-->", the cursor moves to the end so that Expect fails there with the end position.
    AdvanceTo(Size() + 1);
    Expect(15, "-->");
  }
  AdvanceTo(Position() + static_cast<int64_t>(at) + 3);
  return true;
}

// The target "xml" in any case is rejected, because the declaration is only allowed at the very
// start.
bool TXMLParser::PI() {
  if (!Accept("<?")) return false;
  std::string target;
  RequireName(target);
  if (SameAsciiText(target, "xml")) ReportError("[17] Illegal PI target");
  SkipWhitespace();
  std::string_view rest = Rest();
  // The data runs up to "?>", or to the end when there is none.
  std::string data(rest.substr(0, rest.find("?>")));
  AdvanceTo(Position() + static_cast<int64_t>(data.size()));
  Accept("?>");
  if (FDocumentHandler) FDocumentHandler->processingInstruction(target, data);
  return true;
}

// The name and identifiers are checked and then discarded; an external id is required.
bool TXMLParser::Doctypedecl() {
  if (!Accept("<!DOCTYPE ")) return false;
  SkipWhitespace();
  std::string name;
  RequireName(name);
  SkipWhitespace();
  ExternalID();
  SkipWhitespace();
  if (Accept("[")) {
    InternalSubset();
    Expect(28, "]");
    SkipWhitespace();
  }
  Expect(28, ">");
  return true;
}

// Only parameter-entity references are understood; a markup declaration ends
// the subset and the missing "]" is reported there.
void TXMLParser::InternalSubset() {
  for (;;) {
    SkipWhitespace();
    // Each "%name;" is accepted; anything else ends the loop and returns to Doctypedecl.
    if (!Accept("%")) return;
    std::string name;
    RequireName(name);
    Expect(69, ";");
  }
}

// Without SYSTEM, Expect requires PUBLIC, and a public literal comes before the system literal.
void TXMLParser::ExternalID() {
  if (!Accept("SYSTEM")) {
    Expect(75, "PUBLIC");
    SkipWhitespace();
    PubidLiteral();
  }
  SkipWhitespace();
  SystemLiteral();
}

void TXMLParser::PubidLiteral() {
  char quote = ReadQuote();
  for (;;) {
    if (AtEnd()) ReportError(std::string("[12] Expected ") + quote);
    char c = Current();
    if (c == quote) break;
    if (!IsPubidChar(c)) ReportError(std::string("[12] Expected ") + quote);
    Advance();
  }
  // Steps over the closing quote that ended the loop.
  Advance();
}

void TXMLParser::SystemLiteral() {
  char quote = ReadQuote();
  while (!AtEnd()) {
    char c = Current();
    if (c == quote) {
      Advance();
      return;
    }
    // '&' and '<' are refused inside a system literal.
    if (c == '&' || c == '<') ReportError("[109] Invalide character for attribute value");
    Advance();
  }
}

// depth is 1 for the root element; the limit is checked once the name is known, before any
// attributes are read.
bool TXMLParser::Element(int depth) {
  if (AtEnd() || Current() != '<') return false;
  Advance();  // the '<' stays consumed when no name follows
  std::string name;
  if (!ReadName(name)) return false;
  if (depth > MaxElementDepth) ReportError(Format("elements nested deeper than %d levels", MaxElementDepth));
  while (Attribute()) {
  }
  // Clears the list even if startElement throws, so the next start tag never sees stale
  // attributes. Nested elements reuse the same list, so a handler must copy what it needs before
  // returning.
  struct ClearOnExit {
    TAttributeList& list;
    ~ClearOnExit() { list.clear(); }
  };
  {
    ClearOnExit clear{FAttributes};
    if (FDocumentHandler) FDocumentHandler->startElement(name, FAttributes);
  }
  SkipWhitespace();
  // "/>" closes an empty element. Otherwise the content must end in an end tag with the same name,
  // or ETag raises.
  if (!Accept("/>")) {
    Expect(39, ">");
    Content(depth);
    ETag(name);
  }
  if (FDocumentHandler) FDocumentHandler->endElement(name);
  return true;
}

bool TXMLParser::Attribute() {
  SkipWhitespace();
  std::string name;
  if (!ReadName(name)) return false;
  Eq();
  // A repeated name is added again, and both of its entries then answer this value.
  FAttributes.add(name, AttValue());
  return true;
}

// The value ends at the first byte that matches the opening quote; references inside are decoded.
std::string TXMLParser::AttValue() {
  char quote = ReadQuote();
  std::string_view rest = Rest();
  size_t at = rest.find(quote);
  if (at == std::string_view::npos) {
    // With no closing quote, the cursor moves to the end so that Expect reports the missing quote
    // there.
    AdvanceTo(Size() + 1);
    Expect(10, std::string(1, quote));
  }
  std::string value = XMLUnescape(rest.substr(0, at));
  AdvanceTo(Position() + static_cast<int64_t>(at) + 1);
  return value;
}

void TXMLParser::Content(int depth) {
  for (;;) {
    if (AtEnd()) return;
    if (Current() == '<') {
      char next = Peek(1);
      // '<' followed by any byte other than '!', '?' or '/' starts a child element.
      if (next != '!' && next != '?' && next != '/') {
        if (!Element(depth + 1)) return;
      } else if (LookingAt("<!--")) Comment();
      else if (LookingAt("<![CDATA[")) CDSect();
      else if (LookingAt("<?")) PI();
      else if (LookingAt("</")) return;
      else if (!Element(depth + 1)) return;
    } else if (!TextRun()) {
      // TextRun returns false when it consumes nothing, for example at "]>", and that ends the
      // content.
      return;
    }
  }
}

void TXMLParser::ETag(const std::string& name) {
  std::string_view rest = Rest();
  // The name is compared byte for byte; for "</abc>" against "ab" the match passes and the '>'
  // check fails on 'c'.
  if (rest.size() >= name.size() + 2 && rest[0] == '<' && rest[1] == '/' && rest.compare(2, name.size(), name) == 0)
    AdvanceTo(Position() + static_cast<int64_t>(name.size()) + 2);
  else Error("[42] Expected </" + name);
  // Whitespace is allowed before the closing '>'.
  SkipWhitespace();
  Expect(42, ">");
}

bool TXMLParser::TextRun() {
  int64_t wsStart = Position();
  SkipWhitespace();
  bool consumed = Position() > wsStart;
  if (consumed && FDocumentHandler) {
    std::string ws(Slice(wsStart, Position()));
    // Leading whitespace is reported on its own as ignorable whitespace; the offsets are 1 and its
    // byte count.
    FDocumentHandler->ignorableWhitespace(ws, 1, static_cast<int64_t>(ws.size()));
  }
  int64_t runStart = Position();
  // Only the reference's syntax is checked here. Its decoding is done below by XMLUnescape over
  // the whole run.
  if (!AtEnd() && Current() == '&') CharacterReference();
  // The run ends at '<', NUL, the end, or "]>"; a two-byte character is
  // stepped over whole, so its second byte never ends the run.
  std::string_view rest = Rest();
  size_t n = 0;
  while (n < rest.size()) {
    char c = rest[n];
    if (c == '<' || c == '\0') break;
    if (c == ']' && n + 1 < rest.size() && rest[n + 1] == '>') break;
    // Steps by whole characters, so the second byte of a two-byte character is never taken for '<'
    // or ']'.
    n += AnsiCharLength(rest, n);
  }
  AdvanceTo(Position() + static_cast<int64_t>(n));
  if (Position() > runStart) {
    consumed = true;
    std::string_view raw = Slice(runStart, Position());
    // The length is the raw byte count, so it can exceed the size of the decoded text.
    if (FDocumentHandler) FDocumentHandler->characters(XMLUnescape(raw), 1, static_cast<int64_t>(raw.size()));
  }
  return consumed;
}

void TXMLParser::CharacterReference() {
  Advance();  // '&'
  if (Current() == '#') {
    Advance();
    bool hex = Current() == 'x';
    if (hex) Advance();
    auto isDigit = hex ? IsHexDigit : IsDigit;
    // At least one digit is required, "&#;" and "&#x;" are errors, and the number's size is not
    // checked here.
    if (AtEnd() || !isDigit(Current())) ReportError("expected number");
    while (!AtEnd() && isDigit(Current())) Advance();
    Expect(66, ";");
  } else {
    std::string name;
    RequireName(name);
    Expect(68, ";");
  }
}

// Searches in whole-character steps so that a match never starts inside a two-byte character. It
// returns a 1-based position, or 0 when nothing is found.
int64_t TXMLParser::FindInText(std::string_view what) const {
  std::string_view rest = Rest();
  for (size_t i = 0; i < rest.size(); i += AnsiCharLength(rest, i))
    if (rest.compare(i, what.size(), what) == 0) return Position() + static_cast<int64_t>(i);
  return 0;
}

void TXMLParser::CDSect() {
  Accept("<![CDATA[");
  int64_t end = FindInText("]]>");
  // With no "]]>", the cursor moves to the end and Expect reports it there.
  if (end == 0) {
    AdvanceTo(Size() + 1);
    Expect(21, "]]>");
  }
  // CDATA text is reported as it stands, without decoding references.
  std::string text(Slice(Position(), end));
  AdvanceTo(end + 3);
  if (FDocumentHandler) FDocumentHandler->characters(text, 1, static_cast<int64_t>(text.size()));
}
