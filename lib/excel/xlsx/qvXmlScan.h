// A small pull scanner for the XML parts of .xlsx workbooks: start and end
// tags with their local names (namespace prefixes dropped), attributes, and
// text. It reads well-formed UTF-8 XML as Office writes it; comments,
// processing instructions and a document type declaration are skipped,
// CDATA is text, and only the predefined entities and character references
// are known (no entity of a document type is ever expanded).
//
// The scanner works on a piece of memory that may end anywhere: a token cut
// off at the end is reported as Kind::Incomplete with nothing consumed, so
// a caller streaming a part can move the rest to the front and read on.
// Malformed markup raises EqvXlsFormatError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TqvXmlScan {
 public:
  enum class Kind { Start, End, Text, Incomplete, Eof };

  TqvXmlScan(const char* begin, const char* end, bool final) : FPos(begin), FEnd(end), FFinal(final) {}

  // The next token. Start and End give Name(); a Start's attributes are
  // read with Attr and SelfClosing() tells "<x/>", which is followed by no
  // End of its own. Text gives RawText() (entities not yet decoded); text
  // outside elements is reported too.
  Kind Next();
  std::string_view Name() const { return FName; }
  bool SelfClosing() const { return FSelfClosing; }
  std::string_view RawText() const { return FText; }
  bool IsCData() const { return FCData; }
  // Where scanning stands (after the last complete token).
  const char* Position() const { return FPos; }
  // The end of the bytes scanned.
  const char* End() const { return FEnd; }
  // Goes on at `p` (between Position() and End()), after markup the
  // caller read itself.
  void Resume(const char* p) { FPos = p; }

  // The raw value of the attribute with this local name on the current
  // Start (entities not decoded); false when it has none.
  bool Attr(std::string_view localName, std::string_view& value) const;
  // The current Start's attributes as written (after the name, before the
  // closing "/>" or ">").
  std::string_view RawAttrs() const { return FAttrs; }
  // Calls fn(localName, rawValue) for every attribute of the current Start.
  template <class F>
  void Attrs(F&& fn) const {
    const char* p = FAttrs.data();
    const char* e = p + FAttrs.size();
    while (p < e) {
      std::string_view name, value;
      if (!NextAttr(p, e, name, value)) break;
      fn(name, value);
    }
  }

 private:
  // Reads one attribute at p (advancing it); false at the end.
  static bool NextAttr(const char*& p, const char* e, std::string_view& localName, std::string_view& value);
  const char* FPos;
  const char* FEnd;
  bool FFinal;
  std::string_view FName, FAttrs, FText;
  bool FSelfClosing = false, FCData = false;
};

// Appends the text with its entity and character references replaced
// (and line ends normalized to LF, as XML reads them) to `out` as UTF-8.
// Raises for an unknown entity or a reference to an invalid character.
void XmlDecodeAppend(std::string_view raw, std::string& out);
// The same for CDATA text (only line ends change).
void XmlCDataAppend(std::string_view raw, std::string& out);
// Replaces Office's "_xHHHH_" escapes (a UTF-16 code unit; "_x005F_" is an
// underscore) in UTF-8 text, in place.
void XmlUnescapeOffice(std::string& text);
// A decoded attribute value.
std::string XmlAttrValue(std::string_view raw);
