/*
 * Implements the out-of-line parts of the SAX interfaces: the positioned exception, the attribute
 * list's storage and THandlerBase's defaults. The attribute list keeps one entry per add, with
 * names in document order, but only one value slot per distinct name; FSlotOf links each entry to
 * its slot, so a repeated name shares the value given last.
 */
#include "qvSAX.h"

#include <fstream>
#include <stdexcept>

#include "qvFormat.h"

// The locator is read when the exception is built, so it records the parser's position at that
// moment.
SAXParseException::SAXParseException(const std::string& message, const TLocator& locator)
    : SAXParseException(locator.getSystemId(), locator.getLineNumber(), locator.getColumnNumber(), message) {}

SAXParseException::SAXParseException(const std::string& systemId, int64_t line, int64_t column,
                                     const std::string& message)
    : SAXException(Format("%s(%d:%d): %s", systemId, line, column, message)),
      FLineNumber(line),
      FColumnNumber(column) {}

// ---- TAttributeList

namespace {
// Up to this many attributes a repeated name is found by a scan; longer
// lists (never seen in real documents, but possible in hostile ones) use a
// hash map so that a tag costs linear time.
constexpr size_t kScanLimit = 16;
}  // namespace

// Negative indexes and indexes at or past the count raise std::out_of_range.
size_t TAttributeList::Checked(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= FCount) throw std::out_of_range("TAttributeList index");
  return static_cast<size_t>(index);
}

// FCount works as the "not found" answer because slots are counted by FValueCount, which never
// exceeds FCount.
size_t TAttributeList::FindSlot(const std::string& name) const {
  if (FCount > kScanLimit) {
    auto it = FSlotByName.find(name);
    return it == FSlotByName.end() ? FCount : it->second;
  }
  for (size_t i = 0; i < FCount; ++i)
    if (FNames[i] == name) return FSlotOf[i];
  return FCount;
}

const std::string* TAttributeList::getValue(const std::string& name) const {
  size_t slot = FindSlot(name);
  return slot == FCount ? nullptr : &FValues[slot];
}

// A new name takes the next value slot and reuses a string left from an earlier tag if one exists.
// A repeated name overwrites its shared slot.
void TAttributeList::add(const std::string& name, std::string value, const std::string& type) {
  size_t slot = FindSlot(name);
  if (slot == FCount) {
    slot = FValueCount++;
    if (slot == FValues.size()) FValues.push_back(std::move(value));
    else FValues[slot] = std::move(value);
  } else {
    FValues[slot] = std::move(value);
  }
  // Entry vectors only grow; after clear, old entries are overwritten in place.
  if (FCount == FNames.size()) {
    FNames.push_back(name);
    FSlotOf.push_back(slot);
  } else {
    FNames[FCount] = name;
    FSlotOf[FCount] = slot;
  }
  ++FCount;
  // The 17th entry builds the map from every entry so far. Later entries are added to the map one
  // at a time.
  if (FCount == kScanLimit + 1) {  // switching to the map: index what is there
    FSlotByName.clear();
    for (size_t i = 0; i < FCount; ++i) FSlotByName[FNames[i]] = FSlotOf[i];
  } else if (FCount > kScanLimit + 1) {
    FSlotByName[name] = slot;
  }
  // Only ASCII letters are upper-cased, for example "cdata" becomes "CDATA".
  if (!type.empty()) {
    std::string upper = type;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    FTypes[name] = std::move(upper);
  }
}

// The vectors keep their size and strings, so the next tag refills them without allocating.
void TAttributeList::clear() {
  FCount = 0;
  FValueCount = 0;
  if (!FSlotByName.empty()) FSlotByName.clear();
  if (!FTypes.empty()) FTypes.clear();
}

// ---- TInputSource

TInputSource::TInputSource(std::unique_ptr<std::istream> stream)
    : FOwnedStream(std::move(stream)), FByteStream(FOwnedStream.get()), FCharacterStream(FOwnedStream.get()) {}

// ---- THandlerBase

std::unique_ptr<IInputSource> THandlerBase::resolveEntity(const std::string& publicId, const std::string& systemId) {
  // The file is opened in binary so that the bytes reach the parser unchanged. The public id is
  // only recorded on the source.
  auto file = std::make_unique<std::ifstream>(systemId, std::ios::binary);
  if (!file->is_open()) throw SAXException(Format("cannot open %s", systemId));
  auto source = std::make_unique<TInputSource>(std::move(file));
  source->setPublicId(publicId);
  source->setSystemId(systemId);
  return source;
}

// Warnings are thrown too, so with the defaults a warning ends the parse.
void THandlerBase::warning(const SAXParseException& exception) { throw exception; }
void THandlerBase::error(const SAXParseException& exception) { throw exception; }
void THandlerBase::fatalError(const SAXParseException& exception) { throw exception; }
