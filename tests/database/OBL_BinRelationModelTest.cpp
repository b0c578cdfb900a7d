// A binary relation against a plain model: random links, unlinks, adds and
// deletes of records on both sides (deletion control 1 on B's side, so a
// delete there cascades into A), with close and reopen between, in both
// byte orders. After every step the link's answers for the records touched
// agree with the model; after every reopen all pairs are compared, from
// both sides.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/database/OBL_LinkSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// The expected state, kept in memory. Its callers insert into `pairs` directly, so a pair goes in
// only after MayLink has accepted it.
struct Model {
    std::set<uint32_t> a, b;
    PairSet pairs;

    // Refuses a pair when either record is not live or y already has a partner. With {1,5} stored,
    // {2,5} is refused, and so is a repeated {1,5}, because y = 5 is found in both cases.
    bool MayLink(uint32_t x, uint32_t y) const {
        if (!a.count(x) || !b.count(y)) return false;
        // One to many: a record of B has one partner at most.
        for (auto [p, q] : pairs)
            if (q == y) return false;
        return true;
    }
    // The partners come out in the iteration order of `pairs`. The test compares this vector with
    // the relation's answer element by element, so the order counts as well as the content.
    std::vector<uint32_t> PartnersOfA(uint32_t x) const {
        std::vector<uint32_t> out;
        for (auto [p, q] : pairs)
            if (p == x) out.push_back(q);
        return out;
    }
    std::vector<uint32_t> PartnersOfB(uint32_t y) const {
        std::vector<uint32_t> out;
        for (auto [p, q] : pairs)
            if (q == y) out.push_back(p);
        return out;
    }
    // Only the pairs of x go with it; its partners in B stay live, as control 0 on A's side asks.
    void DeleteA(uint32_t x) {
        a.erase(x);
        for (auto it = pairs.begin(); it != pairs.end();) it = it->first == x ? pairs.erase(it) : std::next(it);
    }
    // Control 1 on B's side: its partner in A goes too.
    void DeleteB(uint32_t y) {
        // The partners must be read before the loop below erases the pairs that name them, or
        // nothing would cascade.
        std::vector<uint32_t> partners = PartnersOfB(y);
        b.erase(y);
        for (auto it = pairs.begin(); it != pairs.end();) it = it->second == y ? pairs.erase(it) : std::next(it);
        // The cascade also takes the partner's other pairs. With {1,1} and {1,2}, deleting record
        // 1 of B removes record 1 of A and so {1,2}, while record 2 of B stays live without a
        // partner.
        for (uint32_t x : partners) DeleteA(x);
    }
};

uint32_t Pick(std::mt19937& rng, const std::set<uint32_t>& ids, uint32_t fallback) {
    // An empty set must return here, since the modulo below would divide by zero.
    if (ids.empty()) return fallback;
    auto it = ids.begin();
    std::advance(it, rng() % ids.size());
    return *it;
}

} // namespace

TEST_WITH_CACHES(OBL_BinRelationModel, RandomChangesAgreeWithTheModelAcrossReopen) {
    for (uint8_t order : {fbl::kLittleEndianMark, fbl::kBigEndianMark}) {
        SCOPED_TRACE(order == fbl::kLittleEndianMark ? "little-endian" : "big-endian");
        // A fixed seed for each byte order, so a failing step can be reached again by rerunning.
        std::mt19937 rng(order * 7919u + 1);
        LinkDataBase t("rel-model");
        t.CreateObjects(order);
        Model m;
        for (uint32_t r : LinkDataBase::Add(t.A, 20)) m.a.insert(r);
        for (uint32_t r : LinkDataBase::Add(t.B, 40)) m.b.insert(r);
        OBL_BinRelation* r = t.MakeRelation("R", 1, 0, 0, 1);
        for (uint32_t step = 1; step <= 700; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            // Out of 100: 45 links, 15 unlinks, 10 deletes in A, 8 deletes in B, 12 adds, 2
            // reopens; the last 8 change nothing and only run the checks.
            const uint32_t what = rng() % 100;
            uint32_t x = Pick(rng, m.a, 1 + rng() % 30), y = Pick(rng, m.b, 1 + rng() % 50);
            if (what < 45) {
                // Sometimes a record that is not live.
                if (rng() % 10 == 0) x = 1 + rng() % 60;
                const bool expected = m.MayLink(x, y);
                ASSERT_EQ(r->LinkRecords({x, y}), expected) << x << "-" << y;
                if (expected) m.pairs.insert({x, y});
            } else if (what < 60) {
                // Without pairs, x and y stay as picked, and the unlink of an absent pair must
                // change nothing.
                if (!m.pairs.empty()) {
                    auto it = m.pairs.begin();
                    std::advance(it, rng() % m.pairs.size());
                    x = it->first;
                    y = it->second;
                }
                r->UnlinkRecords({x, y});
                m.pairs.erase({x, y});
            } else if (what < 70) {
                // Fails only when A is empty and x is the fallback number.
                if (m.a.count(x)) {
                    ASSERT_TRUE(t.A->GoToRecord(x));
                    ASSERT_TRUE(t.A->DeleteRecord());
                    m.DeleteA(x);
                }
            } else if (what < 78) {
                if (m.b.count(y)) {
                    ASSERT_TRUE(t.B->GoToRecord(y));
                    ASSERT_TRUE(t.B->DeleteRecord());
                    m.DeleteB(y);
                }
            } else if (what < 90) {
                for (uint32_t id : LinkDataBase::Add(rng() % 2 ? t.A : t.B, 1 + rng() % 3)) (void)id;
                // Both sets are read again from the tables, while `pairs` stays as it is: an added
                // record must not bring any pair with it.
                m.a.clear();
                m.b.clear();
                for (uint32_t id : LinkDataBase::Records(t.A)) m.a.insert(id);
                for (uint32_t id : LinkDataBase::Records(t.B)) m.b.insert(id);
            } else if (what < 92) {
                t.ReopenObjects();
                // The relation is looked up again after the reopen, and the later steps go on with
                // this pointer.
                r = t.FindRelation("R");
                ASSERT_NE(r, nullptr);
                ASSERT_EQ(LinkDataBase::PairsFromA(r, t.A, t.B), m.pairs);
                ASSERT_EQ(LinkDataBase::PairsFromB(r, t.A, t.B), m.pairs);
            }
            // A record deleted in this step is asked about too, and both answers must then be
            // empty.
            ASSERT_EQ(LinkDataBase::Partners(r, t.A, x), m.PartnersOfA(x)) << "A " << x;
            ASSERT_EQ(LinkDataBase::Partners(r, t.B, y), m.PartnersOfB(y)) << "B " << y;
            // The total covers records the two checks above don't touch, such as the other
            // partners of a record deleted by the cascade.
            ASSERT_EQ(r->CountPairs(), m.pairs.size());
        }
        const std::vector<uint32_t> left = LinkDataBase::Records(t.A);
        EXPECT_EQ(std::set<uint32_t>(left.begin(), left.end()), m.a);
        // A last reopen covers the changes made since the last random one.
        t.ReopenObjects();
        r = t.FindRelation("R");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(LinkDataBase::PairsFromA(r, t.A, t.B), m.pairs);
        EXPECT_EQ(LinkDataBase::PairsFromB(r, t.A, t.B), m.pairs);
    }
}
