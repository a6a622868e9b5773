#include "qvSAX.h"

#include <fstream>

#include "qvFormat.h"

SAXParseException::SAXParseException(const std::string& message, const TLocator& locator)
    : SAXParseException(locator.getSystemId(), locator.getLineNumber(), locator.getColumnNumber(), message) {}

SAXParseException::SAXParseException(const std::string& systemId, int64_t line, int64_t column,
                                     const std::string& message)
    : SAXException(Format("%s(%d:%d): %s", systemId, line, column, message)),
      FLineNumber(line),
      FColumnNumber(column) {}

// ---- TAttributeList

const std::string& TAttributeList::getValue(int index) const { return FValues.at(getName(index)); }

const std::string* TAttributeList::getValue(const std::string& name) const {
  auto it = FValues.find(name);
  return it == FValues.end() ? nullptr : &it->second;
}

void TAttributeList::add(const std::string& name, std::string value, const std::string& type) {
  FNames.push_back(name);
  FValues[name] = std::move(value);
  if (!type.empty()) {
    std::string upper = type;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    FTypes[name] = std::move(upper);
  }
}

void TAttributeList::clear() {
  FNames.clear();
  FValues.clear();
  FTypes.clear();
}

// ---- TInputSource

TInputSource::TInputSource(std::unique_ptr<std::istream> stream)
    : FOwnedStream(std::move(stream)), FByteStream(FOwnedStream.get()), FCharacterStream(FOwnedStream.get()) {}

// ---- THandlerBase

std::unique_ptr<IInputSource> THandlerBase::resolveEntity(const std::string& publicId, const std::string& systemId) {
  auto file = std::make_unique<std::ifstream>(systemId, std::ios::binary);
  if (!file->is_open()) throw SAXException(Format("cannot open %s", systemId));
  auto source = std::make_unique<TInputSource>(std::move(file));
  source->setPublicId(publicId);
  source->setSystemId(systemId);
  return source;
}

void THandlerBase::warning(const SAXParseException& exception) { throw exception; }
void THandlerBase::error(const SAXParseException& exception) { throw exception; }
void THandlerBase::fatalError(const SAXParseException& exception) { throw exception; }
