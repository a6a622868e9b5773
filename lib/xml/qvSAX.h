// The event interfaces of the XML reader, shaped after SAX 1.0.
//
// A parser (TXMLParser, qvXMLParser.h) reports what it reads to a document
// handler, hands its errors to an error handler and asks an entity resolver
// for the input named by a system id. THandlerBase implements all of them
// with the defaults: document events do nothing, errors are raised.
//
// Every text crossing these interfaces is the system's ANSI text: the bytes
// of the input as they stand (GBK / GB18030), never converted. Handlers and
// input sources are not owned by the parser; the caller keeps them alive for
// the parse. Nothing here is thread-safe.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvErrors.h"

// A failure of the reader or of one of its clients.
QV_DECLARE_ERROR(SAXException, EqvError);

class TLocator;

// A failure tied to a place in the input: "%s(%d:%d): %s" from the system id,
// the line, the column and the message.
class SAXParseException : public SAXException {
 public:
  SAXParseException(const std::string& message, const TLocator& locator);
  int64_t LineNumber() const { return FLineNumber; }
  int64_t ColumnNumber() const { return FColumnNumber; }
  const char* ClassName() const noexcept override { return "SAXParseException"; }

 private:
  SAXParseException(const std::string& systemId, int64_t line, int64_t column, const std::string& message);
  int64_t FLineNumber;
  int64_t FColumnNumber;
};

// Where the parser is: the ids of the input and the line and column of the
// byte it is looking at (both counted from 1).
class TLocator {
 public:
  virtual ~TLocator() = default;
  virtual std::string getPublicId() const = 0;
  virtual std::string getSystemId() const = 0;
  virtual int64_t getLineNumber() const = 0;
  virtual int64_t getColumnNumber() const = 0;
};

// The attributes of one start tag in document order. A name given twice is
// listed twice, and both entries answer the value given last. The list is
// cleared and refilled for every start tag and keeps its storage between
// them.
class TAttributeList {
 public:
  int getLength() const { return static_cast<int>(FCount); }
  const std::string& getName(int index) const { return FNames.at(Checked(index)); }
  const std::string& getValue(int index) const { return FValues[FSlotOf[Checked(index)]]; }
  // The value stored for `name`, or null when the tag has no such attribute.
  const std::string* getValue(const std::string& name) const;
  void add(const std::string& name, std::string value, const std::string& type = {});
  void clear();

 private:
  size_t Checked(int index) const;
  size_t FindSlot(const std::string& name) const;  // FCount when none

  size_t FCount = 0;
  std::vector<std::string> FNames;   // entries 0..FCount-1 are in use
  std::vector<size_t> FSlotOf;       // entry -> index of its value in FValues
  std::vector<std::string> FValues;  // one value per distinct name
  size_t FValueCount = 0;
  std::unordered_map<std::string, size_t> FSlotByName;  // used only for long lists
  std::unordered_map<std::string, std::string> FTypes;  // upper-cased types, only when given
};

// Receives the content of the document. `start` in characters and
// ignorableWhitespace is 1-based; `length` counts input bytes, so the
// `length` bytes from `start` are always the whole text.
class IDocumentHandler {
 public:
  virtual ~IDocumentHandler() = default;
  virtual void setDocumentLocator(TLocator& locator) = 0;
  virtual void startDocument() = 0;
  virtual void endDocument() = 0;
  virtual void startElement(const std::string& name, TAttributeList& attributes) = 0;
  virtual void endElement(const std::string& name) = 0;
  virtual void characters(const std::string& text, int64_t start, int64_t length) = 0;
  virtual void ignorableWhitespace(const std::string& text, int64_t start, int64_t length) = 0;
  virtual void processingInstruction(const std::string& target, const std::string& data) = 0;
  virtual void progress(int64_t position, int64_t total) = 0;
};

// Receives the errors of the parse. An implementation must not return
// normally from error or fatalError: the reader does not recover, and raises
// the exception itself when the handler returns.
class IErrorHandler {
 public:
  virtual ~IErrorHandler() = default;
  virtual void warning(const SAXParseException& exception) = 0;
  virtual void error(const SAXParseException& exception) = 0;
  virtual void fatalError(const SAXParseException& exception) = 0;
};

class IDTDHandler {
 public:
  virtual ~IDTDHandler() = default;
  virtual void notationDecl(const std::string& name, const std::string& publicId, const std::string& systemId) = 0;
  virtual void unparsedEntityDecl(const std::string& name, const std::string& publicId, const std::string& systemId,
                                  const std::string& notationName) = 0;
};

// Where a document comes from: its ids and the stream that holds it.
class IInputSource {
 public:
  virtual ~IInputSource() = default;
  virtual void setPublicId(const std::string& id) = 0;
  virtual std::string getPublicId() const = 0;
  virtual void setSystemId(const std::string& id) = 0;
  virtual std::string getSystemId() const = 0;
  virtual void setByteStream(std::istream* stream) = 0;
  virtual std::istream* getByteStream() const = 0;
  virtual void setEncoding(const std::string& encoding) = 0;
  virtual std::string getEncoding() const = 0;
  virtual void setCharacterStream(std::istream* stream) = 0;
  virtual std::istream* getCharacterStream() const = 0;
};

class IEntityResolver {
 public:
  virtual ~IEntityResolver() = default;
  virtual std::unique_ptr<IInputSource> resolveEntity(const std::string& publicId, const std::string& systemId) = 0;
};

class TInputSource : public IInputSource {
 public:
  TInputSource() = default;
  // Reads from `stream` (not owned), as byte and character stream.
  explicit TInputSource(std::istream& stream) : FByteStream(&stream), FCharacterStream(&stream) {}
  // Reads from a stream it owns (a file opened by an entity resolver); the
  // stream is closed when the source is destroyed.
  explicit TInputSource(std::unique_ptr<std::istream> stream);

  void setPublicId(const std::string& id) override { FPublicId = id; }
  std::string getPublicId() const override { return FPublicId; }
  void setSystemId(const std::string& id) override { FSystemId = id; }
  std::string getSystemId() const override { return FSystemId; }
  void setByteStream(std::istream* stream) override { FByteStream = stream; }
  std::istream* getByteStream() const override { return FByteStream; }
  void setEncoding(const std::string& encoding) override { FEncoding = encoding; }
  std::string getEncoding() const override { return FEncoding; }
  void setCharacterStream(std::istream* stream) override { FCharacterStream = stream; }
  std::istream* getCharacterStream() const override { return FCharacterStream; }

 private:
  std::string FPublicId, FSystemId, FEncoding;
  std::unique_ptr<std::istream> FOwnedStream;
  std::istream* FByteStream = nullptr;
  std::istream* FCharacterStream = nullptr;
};

// All four handlers with the default behaviour: document and DTD events do
// nothing, warning/error/fatalError raise the exception they are given, and
// resolveEntity opens the file named by the system id.
class THandlerBase : public IErrorHandler, public IDocumentHandler, public IDTDHandler, public IEntityResolver {
 public:
  std::unique_ptr<IInputSource> resolveEntity(const std::string& publicId, const std::string& systemId) override;
  void notationDecl(const std::string&, const std::string&, const std::string&) override {}
  void unparsedEntityDecl(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  void setDocumentLocator(TLocator&) override {}
  void startDocument() override {}
  void endDocument() override {}
  void startElement(const std::string&, TAttributeList&) override {}
  void endElement(const std::string&) override {}
  void characters(const std::string&, int64_t, int64_t) override {}
  void ignorableWhitespace(const std::string&, int64_t, int64_t) override {}
  void processingInstruction(const std::string&, const std::string&) override {}
  void warning(const SAXParseException& exception) override;
  void error(const SAXParseException& exception) override;
  void fatalError(const SAXParseException& exception) override;
  void progress(int64_t, int64_t) override {}
};

// The parser's own interface.
class IParser {
 public:
  virtual ~IParser() = default;
  virtual void setLocale(const std::string& locale) = 0;
  virtual void setEntityResolver(IEntityResolver* resolver) = 0;
  virtual void setDTDHandler(IDTDHandler* handler) = 0;
  virtual void setDocumentHandler(IDocumentHandler* handler) = 0;
  virtual void setErrorHandler(IErrorHandler* handler) = 0;
  virtual void parse(IInputSource& source) = 0;
  virtual void parse(const std::string& systemId) = 0;
};
