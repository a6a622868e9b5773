// The binding of XML documents to trees of typed objects, and back.
//
// A document class (a TqvXMLObject subclass) names its root class and binds
// element names to element classes in its ClassMap. Loading runs the SAX
// reader with TqvSAXToObjectHandler: every element becomes an object of its
// bound class (the root element an object of RootClass, whatever its name),
// attributes set the object's published properties by name, element text
// sets its Text property, and children are linked to their parent in
// document order. Writing walks the tree and writes every published property
// as an attribute.
//
// Element classes describe their published properties in a per-class table
// (TqvPropertyTable: name, type, getter, setter), base-class properties
// first; names are looked up without regard to ASCII letter case. Element
// names are case-sensitive.
//
// Failures during a load reach the caller as SAXParseException with the
// reader's position in front: "(line:column): message". The document owns
// its tree; an element owns its children. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qvClasses.h"
#include "qvErrors.h"
#include "qvSAX.h"
#include "qvVariant.h"
#include "qvXMLGenerator.h"

// The binding's own error kind; a load lets it pass without a position.
QV_DECLARE_ERROR(EXMLObjectError, EqvError);

class TqvXMLObject;
class TqvXMLElementObject;

enum class TqvPropertyType { String, Boolean, Variant };

// One published property: how to read it and how to set it.
struct TqvPropertyInfo {
  std::string Name;
  TqvPropertyType Type;
  std::function<TqvVariant(const TqvXMLElementObject&)> Get;
  std::function<void(TqvXMLElementObject&, const TqvVariant&)> Set;
};

// The published properties of one class, after those of its base class.
class TqvPropertyTable {
 public:
  TqvPropertyTable(const TqvPropertyTable* base, std::vector<TqvPropertyInfo> own);
  TqvPropertyTable(const TqvPropertyTable&) = delete;
  TqvPropertyTable& operator=(const TqvPropertyTable&) = delete;
  // The property of that name, compared without regard to ASCII case; null when none.
  const TqvPropertyInfo* Find(std::string_view name) const;
  // Every property in declaration order, base classes first.
  const std::vector<const TqvPropertyInfo*>& All() const { return FAll; }

 private:
  std::vector<TqvPropertyInfo> FOwn;
  std::vector<const TqvPropertyInfo*> FAll;
};

// Table entries from a class's getter and setter; the type follows the getter.
template <class C>
TqvPropertyInfo Published(const char* name, const std::string& (C::*get)() const, void (C::*set)(const std::string&)) {
  return {name, TqvPropertyType::String,
          [get](const TqvXMLElementObject& o) { return TqvVariant((static_cast<const C&>(o).*get)()); },
          [set](TqvXMLElementObject& o, const TqvVariant& v) { (static_cast<C&>(o).*set)(v.AsString()); }};
}
template <class C>
TqvPropertyInfo Published(const char* name, bool (C::*get)() const, void (C::*set)(bool)) {
  return {name, TqvPropertyType::Boolean,
          [get](const TqvXMLElementObject& o) { return TqvVariant((static_cast<const C&>(o).*get)()); },
          [set](TqvXMLElementObject& o, const TqvVariant& v) { (static_cast<C&>(o).*set)(v.AsBoolean()); }};
}
template <class C>
TqvPropertyInfo Published(const char* name, const TqvVariant& (C::*get)() const, void (C::*set)(const TqvVariant&)) {
  return {name, TqvPropertyType::Variant,
          [get](const TqvXMLElementObject& o) { return (static_cast<const C&>(o).*get)(); },
          [set](TqvXMLElementObject& o, const TqvVariant& v) { (static_cast<C&>(o).*set)(v); }};
}
// A table entry for the property Name of Class (getter Name, setter SetName).
#define QV_PUBLISH(Class, Name) Published(#Name, &Class::Name, &Class::Set##Name)

// In a class body: the class has published properties of its own.
#define QV_PUBLISHED                                 \
 public:                                             \
  static const TqvPropertyTable& StaticProperties(); \
  const TqvPropertyTable& Properties() const override { return StaticProperties(); }

// In a class body: a property with its field, getter and setter.
#define QV_STRING_PROPERTY(Name)                                \
 public:                                                        \
  const std::string& Name() const { return F##Name; }           \
  void Set##Name(const std::string& value) { F##Name = value; } \
                                                                \
 private:                                                       \
  std::string F##Name;
#define QV_BOOL_PROPERTY(Name)                    \
 public:                                          \
  bool Name() const { return F##Name; }           \
  void Set##Name(bool value) { F##Name = value; } \
                                                  \
 private:                                         \
  bool F##Name = false;

class TqvXMLElementObject : public TqvObject {
  QV_CLASS(TqvXMLElementObject, TqvObject)

 public:
  TqvXMLElementObject();
  ~TqvXMLElementObject() override;
  TqvXMLElementObject(const TqvXMLElementObject&) = delete;
  TqvXMLElementObject& operator=(const TqvXMLElementObject&) = delete;

  static const TqvPropertyTable& StaticProperties();
  virtual const TqvPropertyTable& Properties() const { return StaticProperties(); }

  TqvXMLObject* Owner() const { return FOwner; }
  // The element name it was made for (for the root: the root element's name
  // once loaded).
  const std::string& ElementName() const { return FElementName; }
  // Where the reader was when the object was made (after the start tag's
  // attributes); 0 for the root.
  int64_t Line() const { return FLine; }
  int64_t Column() const { return FColumn; }
  TqvXMLElementObject* Parent() const { return FParent; }
  const TqvObjectList& Children() const { return FChildren; }

  int ChildCount() const { return FChildren.Count(); }
  TqvXMLElementObject* Child(int index) const { return static_cast<TqvXMLElementObject*>(FChildren.Items(index)); }
  // The child as T; a child of another class fails with "“%s”不是从“%s”继承的".
  template <class T>
  T* ChildAs(int index) const {
    return ElementAs<T>(Child(index));
  }
  template <class T>
  static T* ElementAs(TqvXMLElementObject* element) {
    if (element && !element->InheritsFrom(T::StaticClass())) NotDerivedFrom(element->ClassType(), T::StaticClass());
    return static_cast<T*>(element);
  }
  // Fails with "“%s”不是从“%s”继承的" naming both classes.
  [[noreturn]] static void NotDerivedFrom(const TqvClassInfo& cls, const TqvClassInfo& base);

  // The last child whose class is the class bound to `name` or derives from
  // it. When required, none fails with "没有 %s 标签" and more than one with
  // "%s 标签只能有一个，现在有 %d 个".
  TqvXMLElementObject* FindChild(const std::string& name, bool required = false) const;

  // Called when the element's end has been read.
  virtual void ElementClosed() {}
  // Appends a child (which becomes this object's) and makes this its parent.
  virtual TqvXMLElementObject* AddChild(std::unique_ptr<TqvXMLElementObject> child);

  // A published property's value; failures read "获取“%s.%s”失败：%s".
  TqvVariant GetProperty(const std::string& name) const;
  // GetProperty as text: "" for no value, True/False for Booleans.
  std::string GetPropertyText(const std::string& name) const;

  // The element, its attributes and its children.
  virtual void WriteTo(TXMLGenerator& generator);
  // Every published property as an attribute, base classes first. A variant
  // property that was never given (Unassigned) is left out, so writing and
  // reading back does not give it a value.
  virtual void WriteAttributes(TXMLGenerator& generator);

 protected:
  // One property as an attribute (nothing for a variant without a value).
  void WriteProperty(TXMLGenerator& generator, const TqvPropertyInfo& property) const;

 private:
  friend class TqvXMLObject;
  friend class TqvSAXToObjectHandler;
  TqvXMLObject* FOwner = nullptr;
  std::string FElementName;
  int64_t FLine = 0, FColumn = 0;
  TqvXMLElementObject* FParent = nullptr;
  TqvObjectList FChildren;
};

// An element whose text is its Text property.
class TqvXMLTextObject : public TqvXMLElementObject {
  QV_CLASS(TqvXMLTextObject, TqvXMLElementObject)
  QV_PUBLISHED
  QV_STRING_PROPERTY(Text)
};

// Sets the published property `name` of `object` from the text `value`,
// both trimmed of blanks and control characters: a string takes the text, a
// Boolean "True" or "False" in any case, a variant the text as a string.
// Failures read "设置“%s.%s=%s”失败：%s" (class, name, value as given, reason).
void SetProperty(TqvXMLElementObject& object, const std::string& name, const std::string& value);

class TqvXMLWriter : public TXMLGenerator {
 public:
  using TXMLGenerator::TXMLGenerator;
};

// A document: its class map, its root class and its tree.
class TqvXMLObject : public TqvObject {
  QV_CLASS(TqvXMLObject, TqvObject)

 public:
  TqvXMLObject();
  ~TqvXMLObject() override;
  TqvXMLObject(const TqvXMLObject&) = delete;
  TqvXMLObject& operator=(const TqvXMLObject&) = delete;

  const TqvClassInfo* RootClass() const { return FRootClass; }
  void SetRootClass(const TqvClassInfo* cls) { FRootClass = cls; }
  TqvClassMap& ClassMap() { return FClassMap; }
  const TqvClassMap& ClassMap() const { return FClassMap; }
  // The reader's locator while a load runs; null otherwise.
  TLocator* Locator() const { return FLocator; }
  TqvXMLElementObject* Root() const { return FRoot.get(); }

  // Called after a successful parse, still inside the load.
  virtual void AfterLoad() {}
  // Fails with "文件“%s”不存在" when there is no such file.
  virtual void LoadFromFile(const std::string& fileName, bool ignoreWhitespace = true);
  void LoadFromStream(std::istream& stream, bool ignoreWhitespace = true);
  void LoadFromSource(IInputSource& source, bool ignoreWhitespace = true);
  // Loads a document already in memory. A document whose declaration names
  // UTF-8 and whose bytes are valid UTF-8, or one that starts with a UTF-8
  // byte-order mark, is converted to the system's text first (and saved as
  // UTF-8 again); any other is read as the system's text, so GBK documents
  // wrongly labelled UTF-8 keep loading. The stream and file loads go
  // through here.
  void LoadFromText(std::string text, bool ignoreWhitespace = true);
  // Whether the loaded document was UTF-8 (and had a byte-order mark).
  bool IsUtf8() const { return FUtf8; }
  bool HasUtf8Bom() const { return FUtf8Bom; }

  // The class bound to `name`: "没有定义“%s”节点对应的类" when none,
  // "“%s”不是从“%s”继承的" when it is no element class.
  const TqvClassInfo& ClassOfElement(const std::string& name) const;
  // The first element name bound to exactly `cls`: "没有定义类“%s”对应的节点" when none.
  std::string ElementNameOf(const TqvClassInfo& cls) const;
  void CreateRoot();
  void FreeRoot() { FRoot.reset(); }
  std::unique_ptr<TqvXMLElementObject> CreateElement(const std::string& name);

  virtual void WriteTo(TXMLGenerator& generator, bool withDeclaration);
  virtual void SaveToFile(const std::string& fileName);
  virtual void SaveToStream(std::ostream& stream);

 private:
  friend class TqvSAXToObjectHandler;
  template <class ParseFn>
  void Load(bool ignoreWhitespace, ParseFn parse);

  const TqvClassInfo* FRootClass = nullptr;
  TLocator* FLocator = nullptr;
  TqvClassMap FClassMap;
  std::unique_ptr<TqvXMLElementObject> FRoot;
  bool FUtf8 = false, FUtf8Bom = false;
};

class ISAXToObjectHandler {
 public:
  virtual ~ISAXToObjectHandler() = default;
  virtual TLocator* Locator() const = 0;
};

// Builds a document's tree from the reader's events.
class TqvSAXToObjectHandler : public THandlerBase, public ISAXToObjectHandler {
 public:
  TqvSAXToObjectHandler(TqvXMLObject& document, bool ignoreWhitespace)
      : FDocument(document), FIgnoreWhitespace(ignoreWhitespace) {}
  TLocator* Locator() const override { return FDocument.FLocator; }

  void setDocumentLocator(TLocator& locator) override { FDocument.FLocator = &locator; }
  void startDocument() override;
  void startElement(const std::string& name, TAttributeList& attributes) override;
  void endElement(const std::string& name) override;
  void characters(const std::string& text, int64_t start, int64_t length) override;
  void ignorableWhitespace(const std::string& text, int64_t start, int64_t length) override;

 private:
  TqvXMLObject& FDocument;
  TqvObjectStack FOpen;
  bool FIgnoreWhitespace;
};
