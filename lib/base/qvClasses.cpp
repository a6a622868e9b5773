/*
 * Implements the class references and containers declared in the header. Each class's TqvClassInfo
 * is a single function-local static, built on the first call to StaticClass and pointing at its
 * base's TqvClassInfo, so class identity is address identity and InheritsFrom walks that parent
 * chain. TqvObjectList and TqvObjectStack keep raw pointers in a vector. The two maps and the
 * class map use std::map, so lookups and key walks go in key order. The list frees objects in
 * Delete and Clear, and so on destruction; an owning object map frees them only in its destructor.
 */
#include "qvClasses.h"

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"

TqvClassInfo::TqvClassInfo(const char* name, const TqvClassInfo* parent, Factory factory)
    : FName(name), FParent(parent), FFactory(factory) {}

bool TqvClassInfo::InheritsFrom(const TqvClassInfo& other) const {
  // Compares addresses up the parent chain, starting with this class itself. For example, TqvMap
  // reaches TqvInterfacedObject, then TObject, then null, so it inherits from all three.
  for (const TqvClassInfo* c = this; c; c = c->FParent)
    if (c == &other) return true;
  return false;
}

TqvObject::~TqvObject() = default;

const TqvClassInfo& TqvObject::StaticClass() {
  // This is the root of every chain: its null parent is where InheritsFrom loops stop.
  static const TqvClassInfo info("TObject", nullptr,
                                 []() -> std::unique_ptr<TqvObject> { return std::make_unique<TqvObject>(); });
  return info;
}

QV_IMPLEMENT_CLASS(TqvInterfacedObject, TqvObject)
QV_IMPLEMENT_CLASS(TqvObjectList, TqvInterfacedObject)
QV_IMPLEMENT_CLASS(TqvMap, TqvInterfacedObject)
QV_IMPLEMENT_CLASS(TqvObjectMap, TqvInterfacedObject)

// ---- TqvObjectList

TqvObjectList::~TqvObjectList() { Clear(); }

TqvObject* TqvObjectList::Add(TqvObject* object) {
  FItems.push_back(object);
  return object;
}

void TqvObjectList::Delete(int index, bool freeObject) {
  // at() throws std::out_of_range for a bad index, including a negative one that wraps when cast,
  // before anything is erased.
  TqvObject* obj = FItems.at(static_cast<size_t>(index));
  FItems.erase(FItems.begin() + index);
  if (freeObject) delete obj;
}

std::unique_ptr<TqvObject> TqvObjectList::Extract(int index) {
  TqvObject* obj = FItems.at(static_cast<size_t>(index));
  FItems.erase(FItems.begin() + index);
  // Ownership passes to the caller whatever OwnsObjects says.
  return std::unique_ptr<TqvObject>(obj);
}

void TqvObjectList::Clear(bool freeObjects) {
  std::vector<TqvObject*> items;
  // Swapping first leaves the list empty before any object is deleted, so a destructor that
  // reaches back into this list finds no stale entries.
  items.swap(FItems);
  if (freeObjects)
    for (TqvObject* o : items) delete o;
}

int TqvObjectList::IndexOf(const TqvObject* object) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == object) return static_cast<int>(i);
  return -1;
}

// ---- TqvMap

void TqvMap::Get(const std::string& key, TqvVariant& value) const {
  // A missing key leaves value Null rather than its previous contents.
  value = TqvVariant::Null();
  auto it = FMap.find(key);
  if (it != FMap.end()) value = it->second;
}

void TqvMap::Put(const std::string& key, const TqvVariant& value) { FMap[key] = value; }

void TqvMap::Add(const std::string& key, const TqvVariant& value) { Put(key, value); }

int64_t TqvMap::GetInteger(const std::string& key) const {
  TqvVariant v;
  Get(key, v);
  // For a missing key, VarToIntDef gets a Null variant with 0 as its default.
  return VarToIntDef(v, 0);
}

void TqvMap::PutInteger(const std::string& key, int64_t value) { Put(key, TqvVariant(static_cast<long long>(value))); }

// ---- TqvObjectMap

TqvObjectMap::~TqvObjectMap() {
  if (!FOwnsObjects) return;
  for (auto& [key, obj] : FMap) delete obj;
  for (TqvObject* obj : FReplaced) delete obj;
}

void TqvObjectMap::Add(const std::string& key, TqvObject* object) {
  auto [it, inserted] = FMap.emplace(key, object);
  if (!inserted) {
    // The old object is parked for the destructor only when the map owns it, it is non-null, and
    // it differs from the new one. Re-adding the same pointer is therefore not parked and is
    // deleted once.
    if (FOwnsObjects && it->second && it->second != object) FReplaced.push_back(it->second);
    it->second = object;
  }
}

TqvObject* TqvObjectMap::Find(const std::string& key) const {
  auto it = FMap.find(key);
  return it == FMap.end() ? nullptr : it->second;
}

void TqvObjectMap::GetKeys(std::vector<std::string>* list) const {
  if (!list) throw EAssertionFailed("TqvObjectMap.GetKeys: no list given");
  for (auto& [key, obj] : FMap) list->push_back(key);
}

// ---- TqvClassMap

void TqvClassMap::Register(const std::string& name, const TqvClassInfo& cls) {
  auto it = FMap.find(name);
  // Each name can be bound only once; a second Register throws instead of rebinding.
  if (it != FMap.end())
    throw EqvError(Format("%s“%s”已被“%s”注册"_ansi, cls.ClassName(), name, it->second->ClassName()));
  FMap.emplace(name, &cls);
}

const TqvClassInfo* TqvClassMap::Find(const std::string& name) const {
  auto it = FMap.find(name);
  return it == FMap.end() ? nullptr : it->second;
}

std::string TqvClassMap::NameOf(const TqvClassInfo& cls) const {
  // Linear scan in key order, comparing by address.
  for (auto& [name, c] : FMap)
    if (c == &cls) return name;
  return {};
}

// ---- TqvObjectStack

TqvObject* TqvObjectStack::Pop() {
  if (FItems.empty()) throw EAssertionFailed("TqvObjectStack.Pop: the stack is empty");
  TqvObject* top = FItems.back();
  FItems.pop_back();
  return top;
}

TqvObject* TqvObjectStack::Peek() const {
  if (FItems.empty()) throw EAssertionFailed("TqvObjectStack.Peek: the stack is empty");
  return FItems.back();
}
