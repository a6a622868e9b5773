#include "qvTextMap.h"

#include <functional>
#include <stdexcept>

namespace {

uint64_t HashOf(std::string_view text) { return std::hash<std::string_view>()(text); }

}  // namespace

size_t TqvTextMap::Probe(std::string_view key, uint64_t hash, bool& found) const {
  const size_t mask = FSlots.size() - 1;
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  size_t erased = SIZE_MAX;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const TSlot& s = FSlots[i];
    if (s.Entry == 0) {
      found = false;
      return erased != SIZE_MAX ? erased : i;
    }
    if (s.Entry == kErased) {
      if (erased == SIZE_MAX) erased = i;
      continue;
    }
    if (s.Tag != tag) continue;
    const TEntry& e = FEntries[s.Entry - 1];
    if (e.Hash == hash && KeyOf(e) == key) {
      found = true;
      return i;
    }
  }
}

bool TqvTextMap::Find(std::string_view key, std::string_view& value) const {
  if (FLive == 0) return false;
  bool found;
  size_t i = Probe(key, HashOf(key), found);
  if (!found) return false;
  const TEntry& e = FEntries[FSlots[i].Entry - 1];
  value = std::string_view(FText).substr(e.Value, e.ValueLength);
  return true;
}

size_t TqvTextMap::Append(std::string_view text) {
  if (text.size() > UINT32_MAX) throw std::length_error("text too long for a key map");
  size_t at = FText.size();
  FText.append(text);
  return at;
}

void TqvTextMap::Put(std::string_view key, std::string_view value) {
  // Texts that lie in the buffer itself would move when it grows.
  std::string ownKey, ownValue;
  auto inside = [this](std::string_view t) {
    return !t.empty() && t.data() >= FText.data() && t.data() < FText.data() + FText.size();
  };
  if (inside(key)) key = ownKey.assign(key);
  if (inside(value)) value = ownValue.assign(value);

  if ((FUsed + 1) * 2 > FSlots.size()) Grow();
  const uint64_t hash = HashOf(key);
  bool found;
  size_t i = Probe(key, hash, found);
  if (found) {
    TEntry& e = FEntries[FSlots[i].Entry - 1];
    if (value.size() <= e.ValueLength) {
      FText.replace(e.Value, value.size(), value);
    } else {
      e.Value = Append(value);
    }
    e.ValueLength = static_cast<uint32_t>(value.size());
    return;
  }
  if (FEntries.size() >= kErased - 1) throw std::length_error("too many keys for a key map");
  TEntry e;
  e.Hash = hash;
  e.KeyLength = static_cast<uint32_t>(key.size());
  e.ValueLength = static_cast<uint32_t>(value.size());
  e.Key = Append(key);
  e.Value = Append(value);
  FEntries.push_back(e);
  if (FSlots[i].Entry == 0) ++FUsed;
  FSlots[i] = {static_cast<uint32_t>(FEntries.size()), static_cast<uint32_t>(hash >> 32)};
  ++FLive;
}

bool TqvTextMap::Erase(std::string_view key) {
  if (FLive == 0) return false;
  bool found;
  size_t i = Probe(key, HashOf(key), found);
  if (!found) return false;
  FSlots[i].Entry = kErased;
  --FLive;
  return true;
}

void TqvTextMap::Grow() {
  // Sized for the live keys: erased slots are dropped, so a map that keeps
  // erasing and adding stays its size.
  size_t size = 16;
  while (size < (FLive + 1) * 4) size *= 2;
  std::vector<TSlot> slots(size);
  const size_t mask = size - 1;
  for (const TSlot& s : FSlots) {
    if (s.Entry == 0 || s.Entry == kErased) continue;
    size_t i = static_cast<size_t>(FEntries[s.Entry - 1].Hash) & mask;
    while (slots[i].Entry != 0) i = (i + 1) & mask;
    slots[i] = s;
  }
  FSlots = std::move(slots);
  FUsed = FLive;
}
