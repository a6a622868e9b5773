/*
 * Writes indented XML by hand. OpenElement leaves the start tag open so that AddAttribute can
 * append to it, and the next OpenElement or CloseElement then decides whether the tag ends in ">"
 * or "/>". FNames is a stack of open element names and FIndent grows by two for each one; paired
 * open and close calls keep them in step.
 */
#include "qvXMLGenerator.h"

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"

// For example, "a\nb" becomes "a\r\nb", while "a\r\nb" is left as it is.
std::string XMLEscape(std::string_view text) {
  std::string out;
  // Reserves room for about one escape in eight bytes.
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n':
        if (i == 0 || text[i - 1] != '\r') out += '\r';
        out += '\n';
        break;
      default: out += c;
    }
  }
  return out;
}

void TXMLGenerator::WriteDeclaration() {
  WriteText("<?xml version=\"1.0\" encoding=\"" + FEncoding + "\"?>", 0);
  NewLine();
}

void TXMLGenerator::OpenElement(const std::string& name) {
  // Closing the parent's pending start tag first puts the child on a line of its own.
  CloseStartTag();
  WriteText("<" + name, FIndent);
  FIndent += 2;
  FNames.push_back(name);
  FTagOpen = true;
}

void TXMLGenerator::AddAttribute(const std::string& name, const std::string& value) {
  std::string_view trimmed = TrimBlanks(name);
  if (trimmed.empty()) throw EAssertionFailed("TXMLGenerator.AddAttribute: the attribute name is blank");
  // Attributes are accepted only until something closes the start tag.
  if (FNames.empty() || !FTagOpen)
    throw EAssertionFailed(Format("TXMLGenerator.AddAttribute: no start tag is open for attribute %s", trimmed));
  WriteText(Format(" %s=\"%s\"", trimmed, XMLEscape(value)), 0);
}

void TXMLGenerator::CloseElement() {
  if (FNames.empty()) throw EAssertionFailed("TXMLGenerator.CloseElement: no element is open");
  // An element with no children ends in "/>"; otherwise its end tag is written at the parent's
  // indent, two less than the current one.
  if (FTagOpen) WriteText("/>", 0);
  else WriteText(Format("</%s>", FNames.back()), FIndent - 2);
  NewLine();
  FTagOpen = false;
  FIndent -= 2;
  FNames.pop_back();
}

void TXMLGenerator::CloseStartTag() {
  if (!FTagOpen) return;
  WriteText(">", 0);
  NewLine();
  FTagOpen = false;
}

void TXMLGenerator::WriteText(std::string_view text, int indent) {
  // An indent of zero or less writes no spaces.
  if (indent > 0) FStream << std::string(static_cast<size_t>(indent), ' ');
  FStream << text;
}

void TXMLGenerator::NewLine() { FStream << '\n'; }
