// The containers the rest of the program shares, and the class registry.
//
// TqvObject is the root of every class that lives in these containers or is
// built from XML: it knows its class (TqvClassInfo: name, base class and
// factory), so a class can be created by reference and "is derived from"
// can be asked. Maps keep their keys in ascending ordinal (unsigned byte)
// order; storing under a present key replaces. TqvObjectList and an owning
// TqvObjectMap free what they hold; TqvObjectStack and TqvClassMap never do.
// None of the containers is thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qvVariant.h"

class TqvObject;

// A class reference: what the system means by "a class".
class TqvClassInfo {
 public:
  using Factory = std::unique_ptr<TqvObject> (*)();
  TqvClassInfo(const char* name, const TqvClassInfo* parent, Factory factory);

  const std::string& ClassName() const { return FName; }
  const TqvClassInfo* ClassParent() const { return FParent; }
  // True when this class is `other` or derives from it.
  bool InheritsFrom(const TqvClassInfo& other) const;
  // A new instance; null for abstract classes.
  std::unique_ptr<TqvObject> Create() const { return FFactory ? FFactory() : nullptr; }

 private:
  std::string FName;
  const TqvClassInfo* FParent;
  Factory FFactory;
};

class TqvObject {
 public:
  virtual ~TqvObject();
  static const TqvClassInfo& StaticClass();
  virtual const TqvClassInfo& ClassType() const { return StaticClass(); }
  const std::string& ClassName() const { return ClassType().ClassName(); }
  bool InheritsFrom(const TqvClassInfo& cls) const { return ClassType().InheritsFrom(cls); }
};

// In a class body: its class reference. QV_CLASS for classes that can be
// created by reference (default-constructible), QV_ABSTRACT_CLASS otherwise.
#define QV_CLASS_COMMON(Name, Base)         \
 public:                                    \
  static const TqvClassInfo& StaticClass(); \
  const TqvClassInfo& ClassType() const override { return Name::StaticClass(); }

#define QV_CLASS(Name, Base) QV_CLASS_COMMON(Name, Base)
#define QV_ABSTRACT_CLASS(Name, Base) QV_CLASS_COMMON(Name, Base)

// In one .cpp file: the class reference's definition.
#define QV_IMPLEMENT_CLASS(Name, Base)                                                                       \
  const TqvClassInfo& Name::StaticClass() {                                                                  \
    static const TqvClassInfo info(#Name, &Base::StaticClass(),                                              \
                                   []() -> std::unique_ptr<TqvObject> { return std::make_unique<Name>(); }); \
    return info;                                                                                             \
  }
#define QV_IMPLEMENT_ABSTRACT_CLASS(Name, Base)                           \
  const TqvClassInfo& Name::StaticClass() {                               \
    static const TqvClassInfo info(#Name, &Base::StaticClass(), nullptr); \
    return info;                                                          \
  }

// Kept for the system's class tree: objects that are handed around as
// interfaces without reference counting (freed by their owner).
class TqvInterfacedObject : public TqvObject {
  QV_CLASS(TqvInterfacedObject, TqvObject)
};

// An owning (by default) list of objects.
class TqvObjectList : public TqvInterfacedObject {
  QV_CLASS(TqvObjectList, TqvInterfacedObject)
 public:
  TqvObjectList() = default;
  ~TqvObjectList() override;
  TqvObjectList(const TqvObjectList&) = delete;
  TqvObjectList& operator=(const TqvObjectList&) = delete;

  bool OwnsObjects = true;

  // Appends; the list takes the object over while OwnsObjects is true.
  TqvObject* Add(TqvObject* object);
  template <class T>
  T* Add(std::unique_ptr<T> object) {
    T* raw = object.release();
    Add(static_cast<TqvObject*>(raw));
    return raw;
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  TqvObject* Items(int index) const { return FItems.at(static_cast<size_t>(index)); }
  template <class T>
  T* ItemAs(int index) const {
    return static_cast<T*>(Items(index));
  }
  void Delete(int index) { Delete(index, OwnsObjects); }
  void Delete(int index, bool freeObject);
  // Removes the entry and hands the object to the caller.
  std::unique_ptr<TqvObject> Extract(int index);
  void Clear() { Clear(OwnsObjects); }
  void Clear(bool freeObjects);
  int IndexOf(const TqvObject* object) const;

 private:
  std::vector<TqvObject*> FItems;
};

// Ordered map from text to variant.
class TqvMap : public TqvInterfacedObject {
  QV_CLASS(TqvMap, TqvInterfacedObject)
 public:
  virtual void Get(const std::string& key, TqvVariant& value) const;
  virtual void Put(const std::string& key, const TqvVariant& value);
  virtual void Add(const std::string& key, const TqvVariant& value);
  void Clear() { FMap.clear(); }
  int Count() const { return static_cast<int>(FMap.size()); }
  int64_t GetInteger(const std::string& key) const;
  void PutInteger(const std::string& key, int64_t value);
  const std::map<std::string, TqvVariant>& Entries() const { return FMap; }

 private:
  std::map<std::string, TqvVariant> FMap;
};

// Ordered map from text to object. Replacing the object under a key does not
// free the object that was there while the map lives (callers may still hold
// it); an owning map frees it with everything else when destroyed.
class TqvObjectMap : public TqvInterfacedObject {
  QV_CLASS(TqvObjectMap, TqvInterfacedObject)
 public:
  explicit TqvObjectMap(bool ownsObjects = false) : FOwnsObjects(ownsObjects) {}
  ~TqvObjectMap() override;
  TqvObjectMap(const TqvObjectMap&) = delete;
  TqvObjectMap& operator=(const TqvObjectMap&) = delete;

  bool OwnsObjects() const { return FOwnsObjects; }
  void Add(const std::string& key, TqvObject* object);
  template <class T>
  T* Add(const std::string& key, std::unique_ptr<T> object) {
    T* raw = object.release();
    Add(key, static_cast<TqvObject*>(raw));
    return raw;
  }
  TqvObject* Find(const std::string& key) const;
  // Appends every key in ascending order; a missing list is an assertion failure.
  void GetKeys(std::vector<std::string>* list) const;
  int Count() const { return static_cast<int>(FMap.size()); }

 private:
  bool FOwnsObjects;
  std::map<std::string, TqvObject*> FMap;
  std::vector<TqvObject*> FReplaced;  // owned objects displaced by Add, freed at the end
};

// Element name to class. Never frees anything.
class TqvClassMap {
 public:
  TqvClassMap() = default;
  virtual ~TqvClassMap() = default;
  // Fails with "%s“%s”已被“%s”注册" (new class, name, bound class) when bound.
  void Register(const std::string& name, const TqvClassInfo& cls);
  const TqvClassInfo* Find(const std::string& name) const;
  // The first name in key order bound to exactly `cls`; empty when none.
  std::string NameOf(const TqvClassInfo& cls) const;

 private:
  std::map<std::string, const TqvClassInfo*> FMap;
};

// Object stack, top at index 0. Never frees anything.
class TqvObjectStack {
 public:
  void Push(TqvObject* object) { FItems.push_back(object); }
  TqvObject* Pop();
  TqvObject* Peek() const;
  int Count() const { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const { return FItems.empty(); }

 private:
  std::vector<TqvObject*> FItems;  // top at the back
};
