/*
 * Implements the binding of XML text to typed element objects and back. A load reads the raw
 * bytes, decides whether they are UTF-8, and runs the SAX parser with a TqvSAXToObjectHandler. The
 * handler builds the tree through a stack of open elements and sets properties from attribute and
 * text strings with SetProperty. After that, AfterLoad runs, and any failure is rethrown with the
 * reader's position. While the parse runs, the document holds the parser's locator in FLocator.
 * Each element's FOwner points back to the document, which is how class-map lookups in FindChild
 * and WriteTo find their classes.
 */
#include "qvXMLObject.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvCodePage.h"
#include "qvUtf8.h"
#include "qvFormat.h"
#include "qvXMLParser.h"

namespace {

// On Windows the system-code-page name is widened to UTF-16, so non-ASCII file names open.
// Elsewhere it is converted to UTF-8.
std::filesystem::path FilePath(const std::string& ansiName) {
#ifdef _WIN32
  std::u16string wide = AnsiToUtf16(ansiName);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(AnsiToUtf8(ansiName));
#endif
}

}  // namespace

// ---- TqvPropertyTable

TqvPropertyTable::TqvPropertyTable(const TqvPropertyTable* base, std::vector<TqvPropertyInfo> own)
    : FOwn(std::move(own)) {
  // Copying the base's pointer list first puts inherited properties ahead of this class's own
  // properties.
  if (base) FAll = base->All();
  for (const TqvPropertyInfo& p : FOwn) FAll.push_back(&p);
}

// The search is linear and the first match wins, so a name published by both a base class and a
// derived class resolves to the base's entry.
const TqvPropertyInfo* TqvPropertyTable::Find(std::string_view name) const {
  for (const TqvPropertyInfo* p : FAll)
    if (SameAnsiText(p->Name, name)) return p;
  return nullptr;
}

// ---- TqvXMLElementObject

QV_IMPLEMENT_CLASS(TqvXMLElementObject, TqvObject)

TqvXMLElementObject::TqvXMLElementObject() = default;
TqvXMLElementObject::~TqvXMLElementObject() = default;

const TqvPropertyTable& TqvXMLElementObject::StaticProperties() {
  // The root of every table chain has no base and no properties.
  static const TqvPropertyTable table(nullptr, {});
  return table;
}

void TqvXMLElementObject::NotDerivedFrom(const TqvClassInfo& cls, const TqvClassInfo& base) {
  throw EqvError(Format("“%s”不是从“%s”继承的"_ansi, cls.ClassName(), base.ClassName()));
}

// Children are matched by class, not by element name, so children of classes derived from the
// bound class also count. With required false, no match returns null.
TqvXMLElementObject* TqvXMLElementObject::FindChild(const std::string& name, bool required) const {
  if (!FOwner) throw EAssertionFailed(Format("FindChild(%s): the element has no document", name));
  // This lookup throws for an unbound name even when required is false.
  const TqvClassInfo& cls = FOwner->ClassOfElement(name);
  int count = 0;
  TqvXMLElementObject* last = nullptr;
  for (int i = 0; i < ChildCount(); ++i) {
    if (Child(i)->InheritsFrom(cls)) {
      ++count;
      last = Child(i);
    }
  }
  if (required) {
    if (count == 0) throw EqvError(Format("没有 %s 标签"_ansi, name));
    if (count > 1) throw EqvError(Format("%s 标签只能有一个，现在有 %d 个"_ansi, name, count));
  }
  return last;
}

TqvXMLElementObject* TqvXMLElementObject::AddChild(std::unique_ptr<TqvXMLElementObject> child) {
  // A child that already has a document keeps it. Otherwise it inherits this element's document,
  // so lookups through FOwner work for it.
  child->FParent = this;
  if (!child->FOwner) child->FOwner = FOwner;
  return FChildren.Add(std::move(child));
}

TqvVariant TqvXMLElementObject::GetProperty(const std::string& name) const {
  // Every failure, including a missing property, is rewrapped with the class and property name.
  try {
    const TqvPropertyInfo* p = Properties().Find(name);
    if (!p) throw EqvError(Format("Property %s does not exist", name));
    return p->Get(*this);
  } catch (const std::exception& e) {
    throw EqvError(Format("获取“%s.%s”失败：%s"_ansi, ClassName(), name, ExceptionMessage(e)));
  }
}

std::string TqvXMLElementObject::GetPropertyText(const std::string& name) const { return GetProperty(name).AsString(); }

void TqvXMLElementObject::WriteTo(TXMLGenerator& generator) {
  // Elements built in code have no element name. On first write the name is looked up from the
  // class map and kept.
  if (FElementName.empty()) {
    if (!FOwner) throw EAssertionFailed(Format("%s.WriteTo: the element has no document", ClassName()));
    FElementName = FOwner->ElementNameOf(ClassType());
  }
  generator.OpenElement(FElementName);
  WriteAttributes(generator);
  for (int i = 0; i < ChildCount(); ++i) Child(i)->WriteTo(generator);
  generator.CloseElement();
}

void TqvXMLElementObject::WriteAttributes(TXMLGenerator& generator) {
  for (const TqvPropertyInfo* p : Properties().All()) WriteProperty(generator, *p);
}

void TqvXMLElementObject::WriteProperty(TXMLGenerator& generator, const TqvPropertyInfo& property) const {
  TqvVariant value = property.Get(*this);
  // Only variants are skipped; string and Boolean properties are always written, even when empty
  // or false.
  if (property.Type == TqvPropertyType::Variant && value.IsUnassigned()) return;
  generator.AddAttribute(property.Name, value.AsString());
}

// ---- TqvXMLTextObject

QV_IMPLEMENT_CLASS(TqvXMLTextObject, TqvXMLElementObject)

const TqvPropertyTable& TqvXMLTextObject::StaticProperties() {
  static const TqvPropertyTable table(&TqvXMLElementObject::StaticProperties(), {QV_PUBLISH(TqvXMLTextObject, Text)});
  return table;
}

// ---- SetProperty

void SetProperty(TqvXMLElementObject& object, const std::string& name, const std::string& value) {
  try {
    // The property name is looked up without regard to case after trimming, so " unique " with "
    // true " sets Unique to true.
    std::string_view propName = TrimBlanks(name), text = TrimBlanks(value);
    const TqvPropertyInfo* p = object.Properties().Find(propName);
    if (!p) throw EqvError(Format("Property %s does not exist", propName));
    switch (p->Type) {
      case TqvPropertyType::String:
      case TqvPropertyType::Variant: p->Set(object, TqvVariant(std::string(text))); break;
      case TqvPropertyType::Boolean:
        // Any case of True or False is accepted, for example "TRUE". Text such as "1" or "yes"
        // fails.
        if (SameAnsiText(text, "True")) p->Set(object, TqvVariant(true));
        else if (SameAnsiText(text, "False")) p->Set(object, TqvVariant(false));
        else throw EqvError(Format("Invalid property element: %s", text));
        break;
    }
  } catch (const std::exception& e) {
    // The message quotes the name and value as given, before trimming.
    throw EqvError(Format("设置“%s.%s=%s”失败：%s"_ansi, object.ClassName(), name, value, ExceptionMessage(e)));
  }
}

// ---- TqvXMLObject

QV_IMPLEMENT_CLASS(TqvXMLObject, TqvObject)

TqvXMLObject::TqvXMLObject() = default;
TqvXMLObject::~TqvXMLObject() = default;

void TqvXMLObject::LoadFromFile(const std::string& fileName, bool ignoreWhitespace) {
  std::filesystem::path path = FilePath(fileName);
  std::error_code ec;
  // The directory test comes first so a folder gets its own message. The error_code overloads make
  // a filesystem error end in the not-found message instead of throwing.
  if (std::filesystem::is_directory(path, ec)) throw EqvError(Format("“%s”是文件夹，不是文件"_ansi, fileName));
  if (!std::filesystem::is_regular_file(path, ec)) throw EqvError(Format("文件“%s”不存在"_ansi, fileName));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EqvError(Format("文件“%s”不能打开"_ansi, fileName));
  std::ostringstream content;
  content << in.rdbuf();
  // Only a hard read error fails here. An empty file reaches the parser as empty text.
  if (in.bad()) throw EqvError(Format("文件“%s”不能读取"_ansi, fileName));
  std::string text = std::move(content).str();
  LoadFromText(std::move(text), ignoreWhitespace);
}

void TqvXMLObject::LoadFromStream(std::istream& stream, bool ignoreWhitespace) {
  // Clearing the state and seeking to 0 makes a stream that was already read, or is at its end,
  // load from its first byte.
  stream.clear();
  stream.seekg(0);
  std::ostringstream content;
  content << stream.rdbuf();
  LoadFromText(std::move(content).str(), ignoreWhitespace);
}

void TqvXMLObject::LoadFromSource(IInputSource& source, bool ignoreWhitespace) {
  // Source input goes straight to the parser, without the encoding detection and conversion of
  // LoadFromText.
  Load(ignoreWhitespace, [&source](TXMLParser& parser) { parser.parse(source); });
}

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Whether the XML declaration at the start names UTF-8.
bool DeclaresUtf8(std::string_view text) {
  // The declaration must start at offset 0, so leading whitespace or a byte-order mark still in
  // the text makes this false.
  if (text.rfind("<?xml", 0) != 0) return false;
  std::string_view decl = text.substr(0, text.find("?>"));
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return false;
  // Either quote character is accepted, and the closing quote must match it. For encoding='utf-8'
  // the name is utf-8, which compares equal to UTF-8.
  at = decl.find_first_of("\"'", at);
  if (at == std::string_view::npos) return false;
  size_t close = decl.find(decl[at], at + 1);
  if (close == std::string_view::npos) return false;
  std::string_view name = decl.substr(at + 1, close - at - 1);
  return SameAnsiText(name, "UTF-8") || SameAnsiText(name, "UTF8");
}

}  // namespace

void TqvXMLObject::LoadFromText(std::string text, bool ignoreWhitespace) {
  // Both flags are reset on every load, so a previous document's encoding does not carry over into
  // a later save.
  FUtf8 = FUtf8Bom = false;
  // The mark is removed even when the rest is not valid UTF-8. FUtf8Bom then stays true while
  // FUtf8 is false, and SaveToStream writes system text without a mark.
  if (std::string_view(text).substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    text.erase(0, kUtf8Bom.size());
    FUtf8Bom = true;
  }
  if ((FUtf8Bom || DeclaresUtf8(text)) && IsValidUtf8(text)) {
    text = Utf8ToAnsi(text);
    FUtf8 = true;
  }
  Load(ignoreWhitespace, [&text](TXMLParser& parser) { parser.parseText(std::move(text)); });
}

template <class ParseFn>
void TqvXMLObject::Load(bool ignoreWhitespace, ParseFn parse) {
  // The parser and handler live only for this call. The handler stores the parser's locator in
  // FLocator through setDocumentLocator.
  TXMLParser parser;
  TqvSAXToObjectHandler handler(*this, ignoreWhitespace);
  parser.setDocumentHandler(&handler);
  parser.setErrorHandler(&handler);
  // The locator belongs to the local parser, so FLocator is cleared on every exit, including by
  // exception. Without this, Locator() would keep a pointer to a destroyed parser.
  struct ForgetLocator {
    TLocator*& locator;
    ~ForgetLocator() { locator = nullptr; }
  } forget{FLocator};
  try {
    parse(parser);
    // AfterLoad runs inside the try block, so its failures are also reported with a position: the
    // place where the reader stopped.
    AfterLoad();
  } catch (const SAXParseException&) {
    throw;
  } catch (const EXMLObjectError&) {
    throw;
  } catch (const std::exception& e) {
    // Everything else is told with the place the reader had reached; a lexer
    // error thus shows its position twice.
    throw SAXParseException(ExceptionMessage(e), FLocator ? *FLocator : parser.Locator());
  }
}

const TqvClassInfo& TqvXMLObject::ClassOfElement(const std::string& name) const {
  const TqvClassInfo* cls = FClassMap.Find(name);
  if (!cls) throw EqvError(Format("没有定义“%s”节点对应的类"_ansi, name));
  // The class map can bind any class. Whether it is an element class is checked only here, when an
  // element of that name is met.
  if (!cls->InheritsFrom(TqvXMLElementObject::StaticClass()))
    TqvXMLElementObject::NotDerivedFrom(*cls, TqvXMLElementObject::StaticClass());
  return *cls;
}

std::string TqvXMLObject::ElementNameOf(const TqvClassInfo& cls) const {
  // An empty name means no element name is bound to exactly this class.
  std::string name = FClassMap.NameOf(cls);
  if (name.empty()) throw EqvError(Format("没有定义类“%s”对应的节点"_ansi, cls.ClassName()));
  return name;
}

namespace {

std::unique_ptr<TqvXMLElementObject> NewElement(const TqvClassInfo& cls) {
  std::unique_ptr<TqvObject> object = cls.Create();
  // A null result or a non-element object is rejected before the static_cast. release() then hands
  // ownership to the returned pointer.
  if (!object || !object->InheritsFrom(TqvXMLElementObject::StaticClass()))
    throw EAssertionFailed(Format("%s cannot be created as an element", cls.ClassName()));
  return std::unique_ptr<TqvXMLElementObject>(static_cast<TqvXMLElementObject*>(object.release()));
}

}  // namespace

void TqvXMLObject::CreateRoot() {
  // The old tree is freed first, so if the checks below throw, the document is left with no root.
  FreeRoot();
  if (!FRootClass->InheritsFrom(TqvXMLElementObject::StaticClass()))
    TqvXMLElementObject::NotDerivedFrom(*FRootClass, TqvXMLElementObject::StaticClass());
  FRoot = NewElement(*FRootClass);
  // Children added later take this document through AddChild.
  FRoot->FOwner = this;
}

std::unique_ptr<TqvXMLElementObject> TqvXMLObject::CreateElement(const std::string& name) {
  std::unique_ptr<TqvXMLElementObject> element = NewElement(ClassOfElement(name));
  element->FOwner = this;
  element->FElementName = name;
  // Only elements made during a load get a position; elements created in code keep line and column
  // 0.
  if (FLocator) {
    element->FLine = FLocator->getLineNumber();
    element->FColumn = FLocator->getColumnNumber();
  }
  return element;
}

void TqvXMLObject::WriteTo(TXMLGenerator& generator, bool withDeclaration) {
  // Saving needs a tree from a load or from CreateRoot.
  if (!FRoot) throw EAssertionFailed(Format("%s.WriteTo: nothing is loaded", ClassName()));
  if (withDeclaration) generator.WriteDeclaration();
  FRoot->WriteTo(generator);
}

void TqvXMLObject::SaveToStream(std::ostream& stream) {
  // A document that was not UTF-8 is written straight out in system text.
  if (!FUtf8) {
    TqvXMLWriter writer(stream);
    WriteTo(writer, true);
    return;
  }
  // A UTF-8 document stays UTF-8, with its byte-order mark if it had one.
  std::ostringstream text;
  TqvXMLWriter writer(text);
  // The declaration names UTF-8 while the buffer still holds system text. The whole output is
  // converted once, and the mark is written first when the loaded document had one.
  writer.SetEncoding("UTF-8");
  WriteTo(writer, true);
  if (FUtf8Bom) stream << kUtf8Bom;
  stream << AnsiToUtf8(text.str());
}

void TqvXMLObject::SaveToFile(const std::string& fileName) {
  // The file is created and truncated before anything is generated.
  std::ofstream out(FilePath(fileName), std::ios::binary | std::ios::trunc);
  if (!out) throw EqvError(Format("Cannot create file \"%s\"", fileName));
  SaveToStream(out);
  out.close();
  // Checking after close() also catches write errors that only show up when the buffered data is
  // flushed.
  if (!out) throw EqvError(Format("Cannot write file \"%s\"", fileName));
}

// ---- TqvSAXToObjectHandler

void TqvSAXToObjectHandler::startDocument() {
  // RootClass must be set before any load. The check is made when the reader reports the document
  // start.
  if (!FDocument.RootClass()) throw EqvError("TqvXMLConfig.RootClass 属性必须指定"_ansi);
  FDocument.CreateRoot();
}

void TqvSAXToObjectHandler::startElement(const std::string& name, TAttributeList& attributes) {
  TqvXMLElementObject* object;
  // An empty stack means this is the first element, which becomes the root made in startDocument.
  if (FOpen.IsEmpty()) {
    // The root element's name is not looked up; it is kept so that the tree
    // writes back under the same name.
    object = FDocument.Root();
    object->FElementName = name;
  } else {
    // The top of the stack is the enclosing element. Appending to it keeps the children in
    // document order.
    auto* parent = static_cast<TqvXMLElementObject*>(FOpen.Peek());
    object = parent->AddChild(FDocument.CreateElement(name));
  }
  // Attributes are applied after the element is linked and its position recorded. A failed
  // conversion aborts the load, and Load reports it with the position.
  for (int i = 0; i < attributes.getLength(); ++i) SetProperty(*object, attributes.getName(i), attributes.getValue(i));
  FOpen.Push(object);
}

void TqvSAXToObjectHandler::endElement(const std::string&) {
  // The element is popped and told it is closed only after all its children and text have been
  // handled.
  static_cast<TqvXMLElementObject*>(FOpen.Pop())->ElementClosed();
}

void TqvSAXToObjectHandler::characters(const std::string& text, int64_t start, int64_t length) {
  // Text outside any element, and empty runs, are dropped.
  if (FOpen.IsEmpty() || length <= 0) return;
  // start is used as a 1-based offset: start 5 with length 3 takes text[4] through text[6].
  std::string run = text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
  // Text goes through SetProperty, so it is trimmed. An element whose class publishes no Text
  // property fails the load when it receives text.
  if (!run.empty()) SetProperty(*static_cast<TqvXMLElementObject*>(FOpen.Peek()), "Text", run);
}

void TqvSAXToObjectHandler::ignorableWhitespace(const std::string& text, int64_t start, int64_t length) {
  // With FIgnoreWhitespace false, whitespace is treated like any other text run.
  if (!FIgnoreWhitespace) characters(text, start, length);
}
