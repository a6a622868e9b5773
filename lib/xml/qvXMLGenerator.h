// The XML writer: indented XML text, one element at a time.
//
// TXMLGenerator writes to a stream it does not own. Each start tag sits on
// its own line, indented two spaces per open element, with its attributes on
// the same line; an element without children ends in "/>". Text is the
// system's ANSI text, written as it stands; lines end in a single LF. Misuse
// (an attribute after the start tag was closed, closing with nothing open)
// raises EAssertionFailed.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// An attribute value with &, <, > and " as entity references and every LF
// not preceded by CR written as CR LF. TAB, CR and ' stay as they are.
std::string XMLEscape(std::string_view text);

class TXMLGenerator {
 public:
  explicit TXMLGenerator(std::ostream& stream) : FStream(stream) {}
  virtual ~TXMLGenerator() = default;
  TXMLGenerator(const TXMLGenerator&) = delete;
  TXMLGenerator& operator=(const TXMLGenerator&) = delete;

  // <?xml version="1.0" encoding="GBK"?> (or the encoding set) and a line
  // end. The text written is the system's (GBK) whatever the name; a
  // caller that names another encoding converts the output.
  void WriteDeclaration();
  void SetEncoding(std::string name) { FEncoding = std::move(name); }
  void OpenElement(const std::string& name);
  void AddAttribute(const std::string& name, const std::string& value);
  void CloseElement();
  void CloseStartTag();
  // The primitives: `indent` spaces and the text; a single LF.
  void WriteText(std::string_view text, int indent);
  void NewLine();

  int OpenCount() const { return static_cast<int>(FNames.size()); }

 private:
  std::ostream& FStream;
  std::string FEncoding = "GBK";
  bool FTagOpen = false;
  int FIndent = 0;
  std::vector<std::string> FNames;
};
