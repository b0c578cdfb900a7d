// The join builder over hand-built record sets and links against a
// brute-force model (every pair of records tested against the link's
// pairs, step by step): inner, left, right and full joins, partners that
// fail the other side's set, chains, cycles, self-joins through aliases,
// empty sides, and links that do not connect the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "database/OBL_Link.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "sql/OBL_JoinSetBuilder.h"
#include "sql/OBL_JoinSetRam.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

using Row = std::vector<uint32_t>;

// Rows in order, element by element. The standard library's own ordering of
// vectors of 32-bit values compares too few bytes on big-endian machines
// (its memcmp shortcut), so the rows are ordered by an explicit comparison.
bool RowLess(const Row& a, const Row& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](uint32_t x, uint32_t y) { return x < y; });
}
void SortRows(std::vector<Row>& rows) { std::sort(rows.begin(), rows.end(), RowLess); }
// Record ids in the sets and in the pairs run from 1 to 9. Id 0 is kept free to mean that a row
// has no partner in that table.
constexpr uint32_t kRecords = 9;

// A link of stored pairs (first branch's record, second branch's record).
class PairLink : public OBL_Link {
public:
    PairLink(OBL_BaseObject* first, OBL_BaseObject* second) : mFirst(first), mSecond(second) {}
    uint8_t GetLinkType() override { return fbl::kLinkBinRelation; }
    FBL_String GetName() override { return FBL_String(); }
    bool CanDeleteRecord(OBL_BaseObject*) override { return true; }
    uint16_t GetBranchCount() override { return 2; }
    // Branches are numbered from 1, so 0 and anything above 2 give null.
    OBL_BaseObject* GetBranchObject(uint16_t p) override { return p == 1 ? mFirst : p == 2 ? mSecond : nullptr; }
    void SetBranchControl(uint16_t, uint16_t, uint8_t) override {}
    void GetBranchControl(uint16_t, uint16_t* t, uint8_t* c) override { *t = 0, *c = 0; }
    FBL_String GetRelationName() override { return FBL_String(); }
    // The set's insert reports whether the pair was new, so linking the same two records again
    // returns false and changes nothing.
    bool LinkRecords(const OBL_RecordPair& p) override { return pairs.insert({p.mFirst, p.mSecond}).second; }
    void UnlinkRecords(const OBL_RecordPair& p) override { pairs.erase({p.mFirst, p.mSecond}); }
    // Calls are counted up here and down in EndLookup. The test expects 0 after a build, which
    // holds when the builder ends as many lookups as it prepares.
    void PrepareLookup(OBL_BaseObject*) override { ++lookups; }
    void EndLookup() override { --lookups; }
    // From the first branch's object: its partners in the second.
    FBL_ArraySet* FindLinkedRecords(OBL_BaseObject* object, uint32_t record) override {
        return Partners(record, object == mFirst);
    }
    // The reverse direction of FindLinkedRecords. When both branches are the same object, the
    // object cannot tell the sides apart, and the choice of method alone decides:
    // FindLinkedRecords goes from first to second, this one from second to first.
    FBL_ArraySet* FindLinkingRecords(OBL_BaseObject* object, uint32_t record) override {
        return Partners(record, object != mFirst);
    }
    bool Linked(uint32_t first, uint32_t second) const { return pairs.count({first, second}) != 0; }

    std::set<std::pair<uint32_t, uint32_t>> pairs;
    int lookups = 0;

private:
    FBL_ArraySet* Partners(uint32_t record, bool fromFirst) {
        // Record 0 gives null, while a real record without partners gives an empty set, so a
        // caller meets both forms of "nothing found".
        if (record == 0) return nullptr;
        // Each call makes a new set and the link keeps no pointer to it.
        auto* out = new FBL_ArraySet;
        // Partners come in descending order: the builder must not rely on
        // an order.
        for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
            // The pairs are ordered by first, then second record, so walking backwards gives
            // descending partners in both directions. With {1,2}, {1,5}, {3,2}, record 1 of the
            // first branch gets 5, 2, and record 2 of the second branch gets 3, 1.
            if (fromFirst && it->first == record) out->AppendItems(&it->second, 1);
            if (!fromFirst && it->second == record) out->AppendItems(&it->first, 1);
        }
        return out;
    }
    OBL_BaseObject* mFirst;
    OBL_BaseObject* mSecond;
};

struct LinkSpec {
    uint32_t left, right;  // FROM positions, 0-based
    // The join kind as the cases below use it: 5 is inner, 16 left, 17 right, 18 full.
    uint8_t kind;
};

// The model: links applied in the order given (each must touch a joined
// table), every candidate pair tested against the link's pairs.
std::vector<Row> Model(uint32_t tables, const std::vector<std::vector<uint32_t>>& sets,
                       const std::vector<LinkSpec>& links, const std::vector<PairLink*>& pl) {
    auto in = [&](uint32_t t, uint32_t r) {
        return std::find(sets[t].begin(), sets[t].end(), r) != sets[t].end();
    };
    // Tells whether a link of this kind keeps the unmatched records of its left or right side.
    // Kind 5 matches no branch, so an inner link keeps neither.
    auto keeps = [](uint8_t kind, bool leftSide) {
        return kind == 18 || (kind == 16 && leftSide) || (kind == 17 && !leftSide);
    };
    std::vector<bool> joined(tables, false);
    std::vector<Row> rows;  // full width, 0 for tables not joined
    for (size_t li = 0; li < links.size(); ++li) {
        const LinkSpec& l = links[li];
        const PairLink& link = *pl[li];
        // Id 0 matches nothing, so a column left empty by an earlier outer link cannot find a
        // partner in a later one.
        auto linked = [&](uint32_t a, uint32_t b) { return a && b && link.Linked(a, b); };
        // The first link has no rows to extend, so it builds them from the two record sets. The
        // later links work on the rows already made.
        if (li == 0) {
            for (uint32_t a : sets[l.left]) {
                bool any = false;
                for (uint32_t b : sets[l.right])
                    if (linked(a, b)) {
                        Row r(tables, 0);
                        r[l.left] = a, r[l.right] = b;
                        rows.push_back(r);
                        any = true;
                    }
                // A left record without a partner gets one row, with 0 in the right column and in
                // all tables not joined yet.
                if (!any && keeps(l.kind, true)) {
                    Row r(tables, 0);
                    r[l.left] = a;
                    rows.push_back(r);
                }
            }
            // Unmatched right records need a pass of their own, because the loop above goes by
            // left record and cannot tell that a right record was missed by all of them.
            if (keeps(l.kind, false))
                for (uint32_t b : sets[l.right]) {
                    bool any = false;
                    for (uint32_t a : sets[l.left]) any = any || linked(a, b);
                    if (!any) {
                        Row r(tables, 0);
                        r[l.right] = b;
                        rows.push_back(r);
                    }
                }
            joined[l.left] = joined[l.right] = true;
            continue;
        }
        std::vector<Row> next;
        // Both tables are already in the rows, as with the last link of a cycle, so the link can
        // only filter. A linked pair stays, and so does a row with 0 on one side if the kind keeps
        // the other side. For kind 16, a=3, b=0 stays and a=0, b=4 goes. Two real records that are
        // not linked go under every kind, and so does a row with 0 on both sides.
        if (joined[l.left] && joined[l.right]) {
            for (const Row& r : rows) {
                const uint32_t a = r[l.left], b = r[l.right];
                if (linked(a, b) || (a == 0 && b != 0 && keeps(l.kind, false)) ||
                    (b == 0 && a != 0 && keeps(l.kind, true)))
                    next.push_back(r);
            }
        } else {
            const bool leftJoined = joined[l.left];
            // j is the table already in the rows and n the one being added, whichever side of the
            // link they stand on. For the chain's {2, 1, 5}, table 2 is new, so j is 1 and n is 2.
            const uint32_t j = leftJoined ? l.left : l.right;
            const uint32_t n = leftJoined ? l.right : l.left;
            // Puts the two records back into the link's own order, since its pairs are directed:
            // (1, 2) being linked says nothing about (2, 1).
            auto lk = [&](uint32_t jr, uint32_t nr) { return leftJoined ? linked(jr, nr) : linked(nr, jr); };
            // Gathers the new table's matched records over all rows. A record counts as unmatched
            // only when no row reached it, which is known after the whole loop.
            std::set<uint32_t> reached;
            for (const Row& r : rows) {
                bool any = false;
                for (uint32_t x : sets[n])
                    if (lk(r[j], x)) {
                        Row w = r;
                        w[n] = x;
                        next.push_back(w);
                        reached.insert(x);
                        any = true;
                    }
                // The row goes on unchanged, so its column n still holds 0.
                if (!any && keeps(l.kind, leftJoined)) next.push_back(r);
            }
            // The new table is on the other side from the joined one, hence the negation. Its
            // unreached records get rows with 0 in every other column.
            if (keeps(l.kind, !leftJoined))
                for (uint32_t x : sets[n])
                    if (!reached.count(x)) {
                        Row w(tables, 0);
                        w[n] = x;
                        next.push_back(w);
                    }
            joined[n] = true;
        }
        rows.swap(next);
    }
    (void)in;
    SortRows(rows);
    return rows;
}

struct Case {
    const char* name;
    std::vector<uint32_t> tables;  // base object per FROM entry: 0 A, 1 B, 2 C; 10+k an alias of k
    std::vector<LinkSpec> links;
    // The default 99 lies beyond every FROM position, so such a case leaves no set empty on
    // purpose.
    uint32_t emptySet = 99;        // a FROM position whose record set is empty
};

} // namespace

// Each case runs with 12 seeds. A run draws random record sets and link pairs, gives the same data
// to the builder and to the model, and compares the sorted rows.
TEST_WITH_CACHES(OBL_JoinSetBuilder, JoinsAsTheModelSays) {
    ChainDataBase t("join-build", 1);
    t.CreateChain();
    OBL_BaseObject* objects[] = {t.A, t.B, t.C};
    const Case cases[] = {
        {"inner", {0, 1}, {{0, 1, 5}}},
        {"left", {0, 1}, {{0, 1, 16}}},
        {"right", {0, 1}, {{0, 1, 17}}},
        {"full", {0, 1}, {{0, 1, 18}}},
        {"chain", {0, 1, 2}, {{0, 1, 5}, {1, 2, 5}}},
        {"chain, link named from the new table", {0, 1, 2}, {{0, 1, 5}, {2, 1, 5}}},
        {"left then a new preserved table", {0, 1, 2}, {{0, 1, 16}, {2, 1, 16}}},
        {"right extension", {0, 1, 2}, {{0, 1, 5}, {1, 2, 17}}},
        {"full extension", {0, 1, 2}, {{0, 1, 18}, {1, 2, 18}}},
        {"cycle", {0, 1, 2}, {{0, 1, 5}, {1, 2, 5}, {2, 0, 5}}},
        {"cycle with outer links", {0, 1, 2}, {{0, 1, 16}, {1, 2, 16}, {0, 2, 16}}},
        {"self-join through aliases", {10, 11}, {{0, 1, 5}}},
        {"self-join, left outer", {10, 11}, {{0, 1, 16}}},
        {"self-join, three aliases", {10, 11, 12}, {{0, 1, 5}, {1, 2, 16}}},
        {"inner with an empty side", {0, 1, 2}, {{0, 1, 5}, {1, 2, 5}}, 2},
        {"left with an empty right side", {0, 1}, {{0, 1, 16}}, 1},
        {"right with an empty right side", {0, 1}, {{0, 1, 17}}, 1},
        {"full with an empty left side", {0, 1}, {{0, 1, 18}}, 0},
    };
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            // A fixed seed repeats the same data in each run, so a failure can be replayed from
            // the traced name and seed. Seed 3 with two tables gives 3 * 977 + 2 = 2933.
            std::mt19937 random(seed * 977u + static_cast<uint32_t>(c.tables.size()));
            SQL_ObjectsArray from;
            for (uint32_t k : c.tables) {
                // Every value from 10 up makes a new alias of A, so {10, 11} joins A to itself
                // through two distinct FROM entries.
                if (k >= 10)
                    from.Append(new OBL_Psevdonim(t.A, FBL_String()));
                else
                    from.Append(objects[k]);
            }
            const uint32_t n = static_cast<uint32_t>(c.tables.size());
            std::vector<std::vector<uint32_t>> sets(n);
            std::vector<FBL_BitSet*> bits;
            for (uint32_t i = 0; i < n; ++i) {
                // Sizes differ from seed to seed, so either side of a first
                // link is the smaller one in some runs.
                const uint32_t keep = 1 + static_cast<uint32_t>(random() % 6);
                for (uint32_t r = 1; r <= kRecords; ++r)
                    if (i != c.emptySet && random() % 6 < keep) sets[i].push_back(r);
                auto* b = new FBL_BitSet(kRecords);
                for (uint32_t r : sets[i]) b->Append(r);
                bits.push_back(b);
            }
            std::vector<std::unique_ptr<PairLink>> links;
            std::vector<PairLink*> raw;
            SQL_LinkArray infos(0, true);
            for (const LinkSpec& l : c.links) {
                // LinkSpec counts positions from 0 and the FROM array from 1, hence the + 1 here
                // and below.
                links.emplace_back(new PairLink(SQL_BaseObjectOf(from.Get(l.left + 1)),
                                                SQL_BaseObjectOf(from.Get(l.right + 1))));
                // Between 0 and 19 draws. Repeated pairs collapse in the set, and a draw of 0
                // leaves a link that joins nothing.
                const uint32_t count = static_cast<uint32_t>(random() % 20);
                for (uint32_t p = 0; p < count; ++p)
                    links.back()->pairs.insert({1 + static_cast<uint32_t>(random() % kRecords),
                                                1 + static_cast<uint32_t>(random() % kRecords)});
                // The model reads the links through these plain pointers, in the same order as
                // c.links, while the vector above owns them.
                raw.push_back(links.back().get());
                infos.Append(new SQL_LInfo(links.back().get(), false, from.Get(l.left + 1), from.Get(l.right + 1),
                                           l.kind));
            }
            TestOwner owner;
            OBL_JoinSet_Builder builder(&owner, from, infos, bits);
            builder.Build();
            std::vector<OBL_Object*> columns;
            for (uint32_t i = 1; i <= n; ++i) columns.push_back(from.Get(i));
            std::unique_ptr<OBL_JoinSet_Ram> result(builder.GetResult(columns, false));
            ASSERT_EQ(result->GetWidth(), n);
            std::vector<Row> got;
            // Reading starts at row 1, and each GetRowIDs call moves on to the next row, so the
            // loop does not position again.
            result->GoToRow(1);
            for (uint32_t r = result->GetRowCount(); r > 0; --r) {
                Row row(n);
                result->GetRowIDs(row.data());
                got.push_back(row);
            }
            // The order of the joined rows is not part of the check, so both sides are sorted.
            // Repeated rows still count, as the vectors must agree in length.
            SortRows(got);
            std::vector<Row> expected;
            const bool allInner = std::all_of(c.links.begin(), c.links.end(), [](auto& l) { return l.kind == 5; });
            // When all links are inner, one empty table leaves no rows at all, so the expected
            // result stays empty without asking the model.
            if (!(allInner && c.emptySet < n)) expected = Model(n, sets, c.links, raw);
            EXPECT_EQ(got, expected);
            for (auto& l : links) EXPECT_EQ(l->lookups, 0);

            // A cursor that shows fewer tables, in another order.
            std::vector<OBL_Object*> two = {from.Get(n), from.Get(1)};
            // A second result from the same build. With three tables the middle column is left
            // out, and rows that become equal that way must still be counted one by one.
            std::unique_ptr<OBL_JoinSet_Ram> narrow(builder.GetResult(two, false));
            EXPECT_EQ(narrow->GetWidth(), 2u);
            EXPECT_EQ(narrow->GetRowCount(), got.size());
        }
    }
}

TEST_WITH_CACHES(OBL_JoinSetBuilder, LinksThatDoNotConnectTheTablesAreAMissingLink) {
    ChainDataBase t("join-missing", 1);
    t.CreateChain();
    SQL_ObjectsArray from;
    from.Append(t.A);
    from.Append(t.B);
    from.Append(t.C);
    from.Append(new OBL_Psevdonim(t.A, FBL_String()));
    // The links form two separate groups, A with B and C with the alias of A, and nothing leads
    // from one group to the other.
    PairLink ab(t.A, t.B), cd(t.C, t.A);
    ab.pairs = {{1, 1}};
    cd.pairs = {{1, 1}};
    // With the second link there are two unconnected groups. Without it, the third and fourth
    // tables have no link at all. Both must end in the same error.
    for (const bool secondLink : {true, false}) {
        SQL_LinkArray infos(0, true);
        infos.Append(new SQL_LInfo(&ab, false, from.Get(1), from.Get(2), 5));
        if (secondLink) infos.Append(new SQL_LInfo(&cd, false, from.Get(3), from.Get(4), 16));
        std::vector<FBL_BitSet*> bits;
        for (int i = 0; i < 4; ++i) {
            bits.push_back(new FBL_BitSet(4));
            // Every set holds record 1 and both links pair 1 with 1, so an empty side cannot be
            // the reason for the error.
            bits.back()->Append(1);
        }
        TestOwner owner;
        // The builder is made outside the try block, so the expected error has to come from Build
        // itself.
        OBL_JoinSet_Builder builder(&owner, from, infos, bits);
        try {
            builder.Build();
            // Reached only if Build returns normally, which would mean it accepted the unconnected
            // tables.
            ADD_FAILURE() << "built";
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kMissingLink);
        }
    }
}
