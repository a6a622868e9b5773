// The SAX XML reader that reads import profiles.
//
// TXMLParser reads a whole input into memory and walks it once with a
// recursive-descent grammar over the byte lexer (TParser), reporting what it
// finds to its handlers (qvSAX.h). It accepts a practical subset of XML 1.0:
// the XML declaration, comments, processing instructions, a document type
// declaration with an external identifier, elements with attributes,
// character data, CDATA sections, the entities amp, lt, gt and quot, and
// character references. It validates nothing, knows no namespaces and
// expands no other entities.
//
// The reader works on bytes: markup and names are ASCII, attribute values
// and text pass through as the input's bytes (GBK). A two-byte character is
// kept whole inside text and CDATA, so its second byte never ends them. The
// encoding named in the declaration is checked for form and otherwise
// ignored.
//
// Every error ends the parse. Malformed markup raises EParseException
// "(line:column): [n] Expected ..." with the production number; the other
// errors go through the error handler as SAXParseException
// "systemId(line:column): text". Elements nest at most MaxElementDepth deep,
// so no input can exhaust the stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qvSAX.h"
#include "qvXMLLexer.h"

// Decodes the entities amp, lt, gt, quot and the character references of a
// text run or of the inside of an attribute value. Anything else after an
// ampersand, including a character reference that names no Unicode
// character, stays as written.
std::string XMLUnescape(std::string_view text);

class TXMLParser;

class TLocatorProxy : public TLocator {
 public:
  explicit TLocatorProxy(const TXMLParser& parser) : FParser(parser) {}
  std::string getPublicId() const override;
  std::string getSystemId() const override;
  int64_t getLineNumber() const override;
  int64_t getColumnNumber() const override;

 private:
  const TXMLParser& FParser;
};

class TXMLParser : public TParser, public IParser {
 public:
  static constexpr int MaxElementDepth = 256;

  TXMLParser();
  ~TXMLParser() override;

  void setLocale(const std::string& locale) override { FLocale = locale; }
  void setEntityResolver(IEntityResolver* resolver) override;
  void setDTDHandler(IDTDHandler* handler) override { FDTDHandler = handler; }
  void setDocumentHandler(IDocumentHandler* handler) override { FDocumentHandler = handler; }
  void setErrorHandler(IErrorHandler* handler) override;
  // Reads the source's character stream (else its byte stream) from its
  // current position to its end, and parses it.
  void parse(IInputSource& source) override;
  // Parses the input that the entity resolver gives for `systemId`.
  void parse(const std::string& systemId) override;
  // Parses text already in memory, without a stream.
  void parseText(std::string text, const std::string& systemId = {});

  TLocator& Locator() { return *FLocator; }
  const std::string& PublicId() const { return FPublicId; }
  const std::string& SystemId() const { return FSystemId; }

 protected:
  void Progress() override;

 private:
  void Run();
  [[noreturn]] void ReportError(const std::string& text);

  bool IsNameStart(char c) const;
  bool IsNameChar(char c) const;
  // Reads a name at the current byte; false (nothing consumed) when none starts here.
  bool ReadName(std::string& name);
  void RequireName(std::string& name);

  void Document();
  void Prolog();
  bool XMLDecl();
  void Eq();
  void EncodingDecl();
  void SDDecl();
  void Misc();
  bool Comment();
  bool PI();
  bool Doctypedecl();
  void InternalSubset();
  void ExternalID();
  void PubidLiteral();
  void SystemLiteral();
  bool Element(int depth);
  bool Attribute();
  std::string AttValue();
  void Content(int depth);
  void ETag(const std::string& name);
  bool TextRun();
  void CharacterReference();
  void CDSect();
  // The 1-based position of the first byte of `what` at or after the current
  // byte, keeping two-byte characters whole; 0 when there is none.
  int64_t FindInText(std::string_view what) const;

  std::unique_ptr<TLocatorProxy> FLocator;
  std::unique_ptr<THandlerBase> FDefaultHandler;
  TAttributeList FAttributes;
  std::string FPublicId, FSystemId, FLocale;
  IEntityResolver* FEntityResolver;
  IDTDHandler* FDTDHandler = nullptr;
  IDocumentHandler* FDocumentHandler = nullptr;
  IErrorHandler* FErrorHandler;
};
