// The flat text-to-text map against the standard map, operation by
// operation: finding, replacing with longer and shorter values, erasing and
// adding again, growing past many sizes, and texts taken from the map.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

#include "qvTextMap.h"

namespace {

void ExpectSame(const TqvTextMap& map, const std::unordered_map<std::string, std::string>& model,
                const std::vector<std::string>& keys) {
  ASSERT_EQ(map.Size(), model.size());
  for (const std::string& k : keys) {
    std::string_view got;
    auto it = model.find(k);
    ASSERT_EQ(map.Find(k, got), it != model.end()) << k;
    if (it != model.end()) {
      EXPECT_EQ(got, it->second) << k;
    }
  }
}

}  // namespace

TEST(TextMap, FollowsTheStandardMapThroughRandomChanges) {
  std::mt19937 rnd(20261213);
  // Few distinct keys, so the same ones are added, replaced and erased
  // again and again; some empty, some holding NUL and high bytes.
  std::vector<std::string> keys = {"", std::string("a\0b", 3), "\xD6\xD0\xCE\xC4", "P000001", "P000001 "};
  for (int i = 0; i < 600; ++i) keys.push_back("K" + std::to_string(i * 7919));
  for (int round = 0; round < 3; ++round) {
    TqvTextMap map;
    std::unordered_map<std::string, std::string> model;
    for (int step = 0; step < 20000; ++step) {
      const std::string& key = keys[rnd() % keys.size()];
      int op = static_cast<int>(rnd() % 10);
      if (op < 6) {
        std::string value(rnd() % (round == 2 ? 40 : 12), static_cast<char>('a' + rnd() % 26));
        map.Put(key, value);
        model[key] = value;
      } else if (op < 9) {
        EXPECT_EQ(map.Erase(key), model.erase(key) == 1) << key;
      } else {
        std::string_view got;
        auto it = model.find(key);
        ASSERT_EQ(map.Find(key, got), it != model.end());
        if (it != model.end()) {
          ASSERT_EQ(got, it->second);
        }
      }
      if (step % 2500 == 0) ExpectSame(map, model, keys);
    }
    ExpectSame(map, model, keys);
  }
}

TEST(TextMap, GrowsAndKeepsEveryKey) {
  TqvTextMap map;
  std::unordered_map<std::string, std::string> model;
  std::vector<std::string> keys;
  for (int i = 0; i < 100000; ++i) {
    keys.push_back("P" + std::to_string(1000000 + i));
    map.Put(keys.back(), std::to_string(i));
    model[keys.back()] = std::to_string(i);
  }
  keys.push_back("P999");
  keys.push_back("");
  ExpectSame(map, model, keys);
  // Erasing all and adding them back leaves no erased key found.
  for (int i = 0; i < 100000; i += 2) {
    ASSERT_TRUE(map.Erase(keys[i]));
    model.erase(keys[i]);
  }
  ExpectSame(map, model, keys);
  for (int i = 0; i < 100000; i += 4) {
    map.Put(keys[i], "again");
    model[keys[i]] = "again";
  }
  ExpectSame(map, model, keys);
}

TEST(TextMap, TextsTakenFromTheMapItself) {
  TqvTextMap map;
  map.Put("key", "a value long enough to move");
  for (int i = 0; i < 200; ++i) {
    std::string_view v;
    ASSERT_TRUE(map.Find("key", v));
    // The value and key views point into the map's own buffer, which grows.
    map.Put(v, v);
    // A view is good until the next Put: found again.
    ASSERT_TRUE(map.Find("key", v));
    map.Put("k" + std::to_string(i), v);
  }
  std::string_view v;
  ASSERT_TRUE(map.Find("a value long enough to move", v));
  EXPECT_EQ(v, "a value long enough to move");
  ASSERT_TRUE(map.Find("k199", v));
  EXPECT_EQ(v, "a value long enough to move");
  EXPECT_EQ(map.Size(), 202u);
}
