// Texts mapped to texts, for the large key caches an import keeps (every
// key of a table it updates or references). Kept flat: the texts in one
// buffer, the entries in one array in the order they were added and an
// open-addressed index over them, so a lookup touches two or three places
// instead of a node per key, filling it makes no allocation per key, and
// dropping it frees three blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TqvTextMap {
 public:
  // The value stored under `key`; false when there is none. The view is
  // good until the next Put.
  bool Find(std::string_view key, std::string_view& value) const;
  // Stores `value` under `key`, replacing what was there.
  void Put(std::string_view key, std::string_view value);
  // Forgets `key`; false when it was not there.
  bool Erase(std::string_view key);
  size_t Size() const { return FLive; }

 private:
  struct TEntry {
    size_t Key, Value;  // where the texts start in FText
    uint32_t KeyLength, ValueLength;
    uint64_t Hash;
  };
  // An index slot: 0 empty, kErased a key that was erased, else the
  // entry's position + 1; Tag holds the hash's upper bits, so most probes
  // that miss never read the entry.
  struct TSlot {
    uint32_t Entry = 0, Tag = 0;
  };
  static constexpr uint32_t kErased = UINT32_MAX;

  std::string_view KeyOf(const TEntry& e) const { return std::string_view(FText).substr(e.Key, e.KeyLength); }
  // The slot holding `key`, or the slot it would go in (the first erased
  // one met, else the empty one that ends the probe) with `found` false.
  size_t Probe(std::string_view key, uint64_t hash, bool& found) const;
  void Grow();
  size_t Append(std::string_view text);

  std::string FText;
  std::vector<TEntry> FEntries;
  std::vector<TSlot> FSlots;    // a power of two, never more than half used
  size_t FLive = 0, FUsed = 0;  // live keys; slots not empty (live or erased)
};
