#include "host/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/address_table.h"
#include "host/text.h"

namespace {

struct Item : host::Object {};
struct Special : Item {};

std::vector<host::Object*> Walk(const host::List& list) {
  std::vector<host::Object*> seen;
  for (host::Object* o : list) seen.push_back(o);
  return seen;
}

TEST(HostMap, InsertReplacesLookupGivesNullWhenAbsentRemoveForgets) {
  Item a, b;
  host::Map map;
  struct Step {
    char op;  // i insert, r remove
    const char* key;
    host::Object* value;
    bool result;  // for removes: whether the key was there
    host::Object* then_10;
    host::Object* then_20;
    int count;
  } steps[] = {
      {'i', "10", &a, true, &a, nullptr, 1},
      {'i', "20", &b, true, &a, &b, 2},
      {'i', "10", &b, true, &b, &b, 2},  // same key: replaced, not added
      {'r', "10", nullptr, true, nullptr, &b, 1},
      {'r', "10", nullptr, false, nullptr, &b, 1},  // absent: nothing
      {'r', "30", nullptr, false, nullptr, &b, 1},
      {'i', "10", &a, true, &a, &b, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.op) + s.key);
    if (s.op == 'i')
      map.Insert(s.key, s.value);
    else
      EXPECT_EQ(map.Remove(s.key), s.result);
    EXPECT_EQ(map.ValueForKey("10"), s.then_10);
    EXPECT_EQ(map.ValueForKey("20"), s.then_20);
    EXPECT_EQ(map.Count(), s.count);
  }
  EXPECT_TRUE(map.Contains("20"));
  EXPECT_FALSE(map.Contains("2"));  // keys are texts, compared whole
  map.Clear();
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(map.ValueForKey("20"), nullptr);
}

// Integer keys are held by value and others as text: texts that read as the
// same number ("10", "010", "+10") must stay different keys, and an address
// must find what its decimal text filed.
TEST(HostMap, NumberLikeTextsStayDistinctKeysAndAddressesMatchTheirText) {
  const char* keys[] = {"10",  "010", "+10", " 10", "10 ", "-10", "-010", "0",  "-0", "00",
                        "",    "-",   "1e1", "0x1", "9223372036854775807",  "-9223372036854775808",
                        "9223372036854775808",  "-9223372036854775809",     "18446744073709551616"};
  std::vector<Item> items(std::size(keys));
  host::Map map;
  for (size_t i = 0; i < std::size(keys); ++i) map.Insert(keys[i], &items[i]);
  EXPECT_EQ(map.Count(), static_cast<int>(std::size(keys)));
  for (size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(std::string("key '") + keys[i] + "'");
    EXPECT_EQ(map.ValueForKey(keys[i]), &items[i]);
    EXPECT_TRUE(map.Contains(keys[i]));
  }
  for (size_t i = 0; i < std::size(keys); i += 2) EXPECT_TRUE(map.Remove(keys[i]));
  for (size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(std::string("key '") + keys[i] + "' after removing every other key");
    EXPECT_EQ(map.ValueForKey(keys[i]), i % 2 == 0 ? nullptr : &items[i]);
  }

  Item a, b;
  const void* address = &a;
  map.Insert(host::AddressKey(address), &a);
  EXPECT_EQ(map.ValueForAddress(address), &a);
  map.InsertAddress(address, &b);  // the same entry, replaced
  EXPECT_EQ(map.ValueForKey(host::AddressKey(address)), &b);
  EXPECT_TRUE(map.Remove(host::AddressKey(address)));
  EXPECT_FALSE(map.RemoveAddress(address));
}

// The open-addressing table against a reference, over keys that crowd into
// runs (consecutive aligned addresses, keys that share their home slot, the
// table's end wrapping to its start) with removals in the middle of runs.
TEST(HostAddressTable, AgreesWithAReferenceThroughGrowthRemovalsAndClears) {
  std::mt19937_64 rng(7);
  host::AddressTable<int> table;
  std::unordered_map<uint64_t, int> reference;
  std::vector<uint64_t> pool;
  for (uint64_t i = 0; i < 300; ++i) pool.push_back(0x7f0000001000ull + 16 * i);  // aligned neighbours
  for (uint64_t i = 0; i < 300; ++i) pool.push_back(i << 58);  // top bits only: few distinct homes
  for (uint64_t i = 0; i < 300; ++i) pool.push_back(rng());
  pool.push_back(0);
  pool.push_back(~0ull);
  pool.push_back(0x9E3779B97F4A7C15ull);  // the key the table marks empty slots with
  std::sort(pool.begin(), pool.end());
  pool.erase(std::unique(pool.begin(), pool.end()), pool.end());  // i << 58 repeats past 63
  for (int step = 0; step < 40000; ++step) {
    const uint64_t key = pool[rng() % pool.size()];
    const int op = static_cast<int>(rng() % 7);
    if (op < 3) {
      const auto [value, added] = table.Emplace(key, step);
      const auto [ref, ref_added] = reference.emplace(key, step);
      ASSERT_EQ(added, ref_added) << "step " << step;
      ASSERT_EQ(*value, ref->second) << "step " << step;
    } else if (op < 6) {
      ASSERT_EQ(table.Erase(key), reference.erase(key) != 0) << "step " << step;
    } else if (step % 5000 == 6) {
      table.Clear();
      reference.clear();
    }
    ASSERT_EQ(table.Size(), reference.size()) << "step " << step;
    if (step % 997 == 0) {
      for (uint64_t k : pool) {
        const int* found = table.Find(k);
        const auto ref = reference.find(k);
        ASSERT_EQ(found != nullptr, ref != reference.end()) << "step " << step << " key " << k;
        if (found != nullptr) {
          ASSERT_EQ(*found, ref->second);
        }
      }
    }
  }
  // Filled with every key and drained down to three, with every run of
  // neighbours shifted back over and over: the three must stay where a
  // lookup finds them.
  for (uint64_t k : pool) table.Emplace(k, 1);
  for (size_t i = 3; i < pool.size(); ++i) ASSERT_TRUE(table.Erase(pool[i])) << "key " << i;
  EXPECT_EQ(table.Size(), 3u);
  for (size_t i = 0; i < pool.size(); ++i) EXPECT_EQ(table.Find(pool[i]) != nullptr, i < 3) << "key " << i;
}

TEST(HostList, AppendRemoveFirstOccurrencePresenceAndEmpty) {
  Item a, b, c;
  host::List list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.First(), nullptr);
  list.AddLast(&a);
  list.AddLast(&b);
  list.AddLast(&a);  // the same object twice
  list.AddLast(&c);
  EXPECT_EQ(Walk(list), (std::vector<host::Object*>{&a, &b, &a, &c}));
  EXPECT_EQ(list.Count(), 4);

  EXPECT_TRUE(list.Remove(&a));  // only the first occurrence goes
  EXPECT_EQ(Walk(list), (std::vector<host::Object*>{&b, &a, &c}));
  EXPECT_TRUE(list.Contains(&a));
  EXPECT_TRUE(list.Remove(&a));
  EXPECT_FALSE(list.Contains(&a));
  EXPECT_FALSE(list.Remove(&a));  // absent: nothing happens
  EXPECT_EQ(Walk(list), (std::vector<host::Object*>{&b, &c}));
  EXPECT_EQ(list.First(), &b);

  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(Walk(list).empty());
}

// What a walk sees when its body removes or appends, and what the list holds
// after it.
TEST(HostList, WalkSurvivesRemovalsAndAppendsInItsBody) {
  Item a, b, c, d;
  struct Case {
    const char* name;
    // Run for each element seen; may change the list.
    void (*body)(host::List&, host::Object* current, Item* all[4]);
    std::vector<int> seen;   // indexes into {a, b, c, d}
    std::vector<int> after;  // the list once the walk is over
  } cases[] = {
      {"remove current", [](host::List& l, host::Object* o, Item**) { l.Remove(o); }, {0, 1, 2}, {}},
      {"remove next", [](host::List& l, host::Object* o, Item** all) { if (o == all[0]) l.Remove(all[1]); },
       {0, 2}, {0, 2}},
      {"remove earlier", [](host::List& l, host::Object* o, Item** all) { if (o == all[2]) l.Remove(all[0]); },
       {0, 1, 2}, {1, 2}},
      {"append", [](host::List& l, host::Object* o, Item** all) { if (o == all[0]) l.AddLast(all[3]); },
       {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"clear", [](host::List& l, host::Object*, Item**) { l.Clear(); }, {0}, {}},
      {"remove current then re-append",
       [](host::List& l, host::Object* o, Item** all) { if (o == all[1]) { l.Remove(o); l.AddLast(all[3]); } },
       {0, 1, 2, 3}, {0, 2, 3}},
  };
  Item* all[4] = {&a, &b, &c, &d};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    host::List list;
    for (int i = 0; i < 3; ++i) list.AddLast(all[i]);
    std::vector<host::Object*> seen;
    for (host::Object* o : list) {
      seen.push_back(o);
      k.body(list, o, all);
    }
    std::vector<host::Object*> want_seen, want_after;
    for (int i : k.seen) want_seen.push_back(all[i]);
    for (int i : k.after) want_after.push_back(all[i]);
    EXPECT_EQ(seen, want_seen);
    EXPECT_EQ(Walk(list), want_after);
    EXPECT_EQ(list.Count(), static_cast<int>(want_after.size()));
  }
}

// Removal finds its node through an index: with an element held twice and
// let go of during a walk, each Remove must still take the first live one.
TEST(HostList, AnElementHeldTwiceGoesInOrderDuringAWalk) {
  Item a, b;
  host::List list;
  list.AddLast(&a);
  list.AddLast(&b);
  list.AddLast(&a);
  std::vector<host::Object*> seen;
  for (host::Object* o : list) {
    seen.push_back(o);
    if (o == &b) {
      EXPECT_TRUE(list.Remove(&a));  // the one behind the walk
      EXPECT_TRUE(list.Contains(&a));
    } else if (seen.size() == 3) {
      EXPECT_TRUE(list.Remove(&a));  // the current one
      EXPECT_FALSE(list.Contains(&a));
      list.AddLast(&a);  // held again, once
    }
  }
  EXPECT_EQ(seen, (std::vector<host::Object*>{&a, &b, &a, &a}));
  EXPECT_EQ(Walk(list), (std::vector<host::Object*>{&b, &a}));
  EXPECT_TRUE(list.Remove(&a));
  EXPECT_FALSE(list.Remove(&a));
  EXPECT_EQ(Walk(list), (std::vector<host::Object*>{&b}));
}

TEST(HostList, NestedWalksAndTypedWalks) {
  Item a;
  Special s1, s2;
  host::List list;
  list.AddLast(&s1);
  list.AddLast(&a);
  list.AddLast(&s2);

  // An inner walk that removes does not disturb the outer one.
  int outer = 0;
  for (host::Object* o : list) {
    ++outer;
    for (host::Object* inner : list)
      if (inner == &a && o == &s1) list.Remove(inner);
  }
  EXPECT_EQ(outer, 2);  // s1, then s2: a was removed before the outer walk got there
  EXPECT_EQ(list.Count(), 2);

  list.AddLast(&a);
  std::vector<Special*> specials;
  for (Special* s : list.Of<Special>()) specials.push_back(s);
  EXPECT_EQ(specials, (std::vector<Special*>{&s1, &s2}));
  int items = 0;
  for (Item* i : list.Of<Item>()) items += i != nullptr;
  EXPECT_EQ(items, 3);
}

// Removed slots are squeezed out only once more than 32 are marked and they
// outnumber the live ones three to one. Each case marks well past that, with
// values held twice: a walk under way must see every element in order (no
// squeeze beneath it), and after the squeeze a value held twice must still
// be removed at its first live place. The list is compared with a vector
// that does the same by plain erasure.
TEST(HostList, SqueezingOutRemovedSlotsKeepsWalksAndFirstPlaces) {
  std::vector<Item> pool(64);
  auto p = [&pool](int i) { return static_cast<host::Object*>(&pool[static_cast<size_t>(i)]); };
  struct Case {
    const char* name;
    std::vector<int> initial;                // pool indexes, in order
    bool in_walk;                            // removals made from inside a walk
    std::vector<int> kept;                   // elements the removals spare (all of their places)
    std::vector<int> then_remove;            // removed afterwards, one by one
  };
  std::vector<int> forty(40), thirty_six(36);
  for (int i = 0; i < 40; ++i) forty[static_cast<size_t>(i)] = i;
  for (int i = 0; i < 36; ++i) thirty_six[static_cast<size_t>(i)] = i;
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      // 42 slots; the walk removes all but the four places of 5 and 10 and
      // appends one more it then removes: 39 marked against 4 live.
      {"a walk removes 39 of 43", join(forty, {5, 10}), true, {5, 10}, {5, 10, 10, 5}},
      // Held twice with others between their places, removals outside any
      // walk: the squeeze comes at the 33rd of 36 removals.
      {"removals outside a walk", join(join({50}, thirty_six), {51, 50, 52, 51}), false, {50, 51, 52},
       {50, 51, 52, 51, 50}},
      // Both places of the value held twice come after everything removed.
      {"held twice at the back", join(thirty_six, {40, 41, 40, 41}), true, {40, 41}, {41, 40, 40, 41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::List list;
    std::vector<host::Object*> model;
    for (int i : c.initial) {
      list.AddLast(p(i));
      model.push_back(p(i));
    }
    auto spared = [&c, &p](host::Object* o) {
      return std::any_of(c.kept.begin(), c.kept.end(), [&](int k) { return p(k) == o; });
    };
    if (c.in_walk) {
      // The walk sees what the list held, in order, and the one appended.
      std::vector<host::Object*> want_seen = model;
      want_seen.push_back(p(60));
      std::vector<host::Object*> seen;
      for (host::Object* o : list) {
        seen.push_back(o);
        if (seen.size() == 20) list.AddLast(p(60));
        if (!spared(o)) {
          EXPECT_TRUE(list.Remove(o));
        }
      }
      EXPECT_EQ(seen, want_seen) << "the removed slots were squeezed out beneath a walk";
    } else {
      for (int i : c.initial) {
        if (!spared(p(i))) {
          EXPECT_TRUE(list.Remove(p(i)));
        }
      }
    }
    model.erase(std::remove_if(model.begin(), model.end(), [&](host::Object* o) { return !spared(o); }),
                model.end());
    EXPECT_EQ(Walk(list), model);
    for (int i : c.then_remove) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(list.Remove(p(i)));
      model.erase(std::find(model.begin(), model.end(), p(i)));
      EXPECT_EQ(Walk(list), model) << "a value held twice lost its first place when the list was squeezed";
      EXPECT_EQ(list.Contains(p(i)), std::find(model.begin(), model.end(), p(i)) != model.end());
      EXPECT_EQ(list.Count(), static_cast<int>(model.size()));
      EXPECT_EQ(list.First(), model.empty() ? nullptr : model.front());
    }
    EXPECT_TRUE(list.IsEmpty());
  }
}

}  // namespace
