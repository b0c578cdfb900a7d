// Sorting record sets of a three-level chain by several keys of any level,
// with NULLs and many equal keys, against a model; equal keys keep RecID
// order; the set given is the sort's on every path (the sanitizer leg's
// leak checker sees a leak or a double free); the run marks of the first
// key.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "database/OBL_SortItem.h"
#include "fields/sets/FBL_ArraySet.h"
#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// A record's keys; none for NULL, which sorts before every value.
struct Keys {
    std::optional<int32_t> a, b, c;
    std::optional<std::string> s;
};

int Compare(const Keys& x, const Keys& y, const std::string& field) {
    auto cmp = [](const auto& p, const auto& q) {
        if (!p && !q) return 0;
        if (!p) return -1;
        if (!q) return 1;
        return *p < *q ? -1 : *q < *p ? 1 : 0;
    };
    if (field == "a") return cmp(x.a, y.a);
    if (field == "b") return cmp(x.b, y.b);
    if (field == "c") return cmp(x.c, y.c);
    return cmp(x.s, y.s);
}

struct Item {
    std::string field;
    bool ascending;
};

std::vector<uint32_t> Ids(const FBL_ArraySet* set) {
    std::vector<uint32_t> ids;
    if (set)
        for (uint32_t i = 1; i <= set->GetCount(); ++i) ids.push_back(set->GetItem(i));
    return ids;
}

OBL_SortOrder* OrderOf(OBL_BaseObject* o, const std::vector<Item>& items) {
    auto* order = new OBL_SortOrder;
    for (const Item& i : items) order->Append(new OBL_SortItem(0, i.ascending, o->FindField(i.field.c_str())));
    return order;
}

} // namespace

TEST_WITH_CACHES(OBL_SortRecords, SeveralKeysOfEveryLevelSortAsTheModelSays) {
    std::mt19937 random(4125u);
    ChainDataBase t("sort-model", 1);
    t.CreateChain();
    std::map<uint32_t, Keys> model;
    const char* words[] = {"k0", "k1", "k2", "k3"};
    for (int i = 0; i < 150; ++i) {
        Keys k;
        k.a = static_cast<int32_t>(random() % 4) - 1;
        if (random() % 4) k.s = words[random() % 4];
        if (random() % 3) k.b = static_cast<int32_t>(random() % 3);
        k.c = static_cast<int32_t>(random() % 6);
        if (random() % 6 == 0) t.AddA(5);  // a parent-level record no C record extends
        t.C->SetBlank();
        ChainDataBase::Put(t.C, "a", *k.a);
        if (k.s) t.C->FindField("s")->SetValueFromText(k.s->c_str());
        if (k.b) ChainDataBase::Put(t.C, "b", *k.b);
        ChainDataBase::Put(t.C, "c", *k.c);
        ChainDataBase::Put(t.C, "u", i);
        model[t.C->AddRecord()] = k;
    }
    for (uint32_t r : {5u, 6u, 90u}) {
        ASSERT_TRUE(t.C->GoToRecord(r));
        ASSERT_TRUE(t.C->DeleteRecord());
        model.erase(r);
    }
    const char* fields[] = {"a", "s", "b", "c"};
    for (int round = 0; round < 40; ++round) {
        std::vector<Item> items;
        const int n = 1 + random() % 3;
        for (int k = 0; k < n; ++k) items.push_back({fields[random() % 4], random() % 2 == 0});
        // Half of the live records, given as a bit set or as an array (with
        // a deleted record in it, which the sort leaves out).
        std::vector<uint32_t> chosen;
        for (const auto& [r, k] : model)
            if (random() % 2) chosen.push_back(r);
        FBL_Set* input;
        if (round % 2) {
            auto* bits = new FBL_BitSet(t.C->GetOwnTable()->GetMaxRecordID());
            for (uint32_t r : chosen) bits->Append(r);
            input = bits;
        } else {
            auto* array = new FBL_ArraySet();
            std::vector<uint32_t> shuffled = chosen;
            shuffled.push_back(5);
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            array->AppendItems(shuffled.data(), static_cast<uint32_t>(shuffled.size()));
            input = array;
        }
        std::vector<uint32_t> expected = chosen;
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t x, uint32_t y) {
            for (const Item& i : items) {
                const int c = Compare(model[x], model[y], i.field);
                if (c != 0) return i.ascending ? c < 0 : c > 0;
            }
            return false;
        });
        std::unique_ptr<OBL_SortOrder> order(OrderOf(t.C, items));
        uint16_t levels = 0;
        FBL_BitSet* runs = nullptr;
        std::unique_ptr<FBL_ArraySet> sorted(t.C->SortRecords(input, order.get(), &levels, &runs, 1));
        std::unique_ptr<FBL_BitSet> runsOwner(runs);
        std::string trace;
        for (const Item& i : items) trace += i.field + (i.ascending ? "+ " : "- ");
        ASSERT_EQ(Ids(sorted.get()), expected) << "round " << round << ": " << trace;
        EXPECT_EQ(levels, n);
        // Level 1: a mark at each pair that starts a run of equal first keys.
        ASSERT_TRUE(runs);
        for (size_t p = 0; p < expected.size(); ++p) {
            const bool starts = p == 0 || Compare(model[expected[p]], model[expected[p - 1]], items[0].field) != 0;
            EXPECT_EQ(runs->Include(static_cast<uint32_t>(p + 1)), starts) << "pair " << p + 1 << ": " << trace;
        }
    }
}

// Equal keys in every item keep RecID order, in either direction.
TEST_WITH_CACHES(OBL_SortRecords, EqualKeysKeepRecordOrder) {
    ChainDataBase t("sort-equal");
    t.CreateChain();
    for (int32_t i = 1; i <= 8; ++i) t.AddC(i % 2, "same", 1, i % 2, i);
    for (bool ascending : {true, false}) {
        std::unique_ptr<OBL_SortOrder> order(OrderOf(t.C, {{"a", ascending}, {"s", true}}));
        std::unique_ptr<FBL_ArraySet> sorted(t.C->SortRecords(t.C->GetAllRecords(), order.get()));
        EXPECT_EQ(Ids(sorted.get()), ascending ? (std::vector<uint32_t>{2, 4, 6, 8, 1, 3, 5, 7})
                                               : (std::vector<uint32_t>{1, 3, 5, 7, 2, 4, 6, 8}));
    }
}

// The set given is the sort's on every path: each of these would leak or
// be freed twice under the leak checker if a path kept it or gave it back.
TEST_WITH_CACHES(OBL_SortRecords, TheSetIsTheSortsOnEveryPath) {
    ChainDataBase t("sort-owner");
    t.CreateChain();
    for (int32_t i = 1; i <= 4; ++i) t.AddC(i, nullptr, i, i, i);
    std::unique_ptr<OBL_BaseObject> words(new OBL_BaseObject(t.db.get(), "W", 140));
    words->Finish();
    words->AttachField(new BF_STRING("w", 20, fbl::kFieldByWords));
    words->InitTables();
    words->SetBlank();
    words->FindField("w")->SetValueFromText("one two");
    words->AddRecord();
    ASSERT_TRUE(words->FindField("w")->HasFlag(fbl::kFieldByWords));
    std::unique_ptr<OBL_SortOrder> order(OrderOf(t.C, {{"a", true}}));
    std::unique_ptr<OBL_SortOrder> none(new OBL_SortOrder);
    std::unique_ptr<OBL_SortOrder> byWords(OrderOf(words.get(), {{"w", true}}));
    EXPECT_EQ(t.C->SortRecords(new FBL_BitSet(4), order.get()), nullptr) << "an empty set";
    EXPECT_EQ(t.C->SortRecords(t.C->GetAllRecords(), none.get()), nullptr) << "an order without items";
    EXPECT_EQ(t.C->SortRecords(t.C->GetAllRecords(), nullptr), nullptr) << "no order";
    EXPECT_EQ(t.C->SortRecords(nullptr, order.get()), nullptr) << "no set";
    EXPECT_EQ(words->SortRecords(words->GetAllRecords(), byWords.get()), nullptr) << "a first key by words";
    std::unique_ptr<FBL_ArraySet> sorted(t.C->SortRecords(t.C->GetAllRecords(), order.get()));
    EXPECT_EQ(Ids(sorted.get()), (std::vector<uint32_t>{1, 2, 3, 4}));
}
