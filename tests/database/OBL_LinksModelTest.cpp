// Three base objects joined by every kind of link, against a plain model:
// P is the target of Q's object pointer "p" (deletion control 1: a P record
// that goes takes the Q records pointing at it along), Q and R are joined
// by the binary relation "QR" (many to many; control 1 on R's side: an R
// record that goes takes its Q partners along), and P's "k" and Q's "fk"
// make a key relation. Random adds, links, unlinks, key changes, deletes
// (single and of all records) and close-and-reopen in both byte orders;
// after every step the links of the records touched agree with the model,
// and after every reopen and every few hundred steps every link of every
// record does.
//
// OSTROVANE_LINK_MODEL_STEPS sets the steps per byte order (default 10,000;
// the full run is 100,000), OSTROVANE_LINK_MODEL_SEED the seed (default
// fixed; the seed is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "database/OBL_BinRelation.h"
#include "database/OBL_ObjectPtrLink.h"
#include "database/OBL_RdbRelation.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_ObjectPTR.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    if (text && *text) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return fallback;
}

using Ids = std::vector<uint32_t>;

struct Model {
    std::map<uint32_t, int32_t> p;  // P's records and their key k
    struct QRecord {
        int32_t fk = 0;
        uint32_t pointer = 0;
    };
    std::map<uint32_t, QRecord> q;
    std::set<uint32_t> r;
    std::set<std::pair<uint32_t, uint32_t>> qr;  // {q, r}

    Ids PointingAt(uint32_t target) const {
        Ids ids;
        for (const auto& [id, rec] : q)
            if (rec.pointer == target) ids.push_back(id);
        return ids;
    }
    Ids PartnersOfQ(uint32_t id) const {
        Ids ids;
        for (auto [a, b] : qr)
            if (a == id) ids.push_back(b);
        return ids;
    }
    Ids PartnersOfR(uint32_t id) const {
        Ids ids;
        for (auto [a, b] : qr)
            if (b == id) ids.push_back(a);
        return ids;
    }
    Ids KeyPartnersOfP(uint32_t id) const {
        Ids ids;
        for (const auto& [other, rec] : q)
            if (rec.fk == p.at(id)) ids.push_back(other);
        return ids;
    }
    Ids KeyPartnersOfQ(uint32_t id) const {
        Ids ids;
        for (const auto& [other, k] : p)
            if (k == q.at(id).fk) ids.push_back(other);
        return ids;
    }
    void DeleteQ(uint32_t id) {
        if (!q.erase(id)) return;
        for (auto it = qr.begin(); it != qr.end();) it = it->first == id ? qr.erase(it) : std::next(it);
    }
    void DeleteR(uint32_t id) {
        const Ids partners = PartnersOfR(id);
        r.erase(id);
        for (auto it = qr.begin(); it != qr.end();) it = it->second == id ? qr.erase(it) : std::next(it);
        for (uint32_t x : partners) DeleteQ(x);
    }
    void DeleteP(uint32_t id) {
        const Ids pointing = PointingAt(id);
        p.erase(id);
        for (uint32_t x : pointing) DeleteQ(x);
    }
};

template <class Map>
uint32_t PickKey(std::mt19937& rng, const Map& m) {
    if (m.empty()) return 0;
    auto it = m.begin();
    std::advance(it, rng() % m.size());
    if constexpr (std::is_same_v<Map, std::set<uint32_t>>)
        return *it;
    else
        return it->first;
}

Ids Sorted(FBL_ArraySet* set) {
    std::unique_ptr<FBL_ArraySet> owned(set);
    if (!set) return {0xFFFFFFFFu};  // none, told apart from an empty set
    Ids ids(set->GetBegin(), set->GetBegin() + set->GetCount());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The database and its links, found again after every open.
class LinksDataBase : public SchemaDataBase {
public:
    using SchemaDataBase::SchemaDataBase;

    void Make(uint8_t order) {
        Create(order);
        P = Root("P");
        P->AddField("k", fbl::kTypeLong)->SetFlags(fbl::kFieldIndexed, true);
        Q = Root("Q");
        Q->AddField("fk", fbl::kTypeLong)->SetFlags(fbl::kFieldIndexed, true);
        Q->AddField("p", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(P), 1);
        R = Root("R");
        R->AddField("n", fbl::kTypeLong);
        auto* relation = new OBL_BinRelation(db.get(), "QR");
        relation->AddBranch(Q, 0, 0);
        relation->AddBranch(R, 0, 1);
        relation->InitLink();
        Find();
    }
    void ReopenAll() {
        key.reset();
        Reopen();
        Find();
    }

    OBL_BaseObject *P = nullptr, *Q = nullptr, *R = nullptr;
    OBL_Link* pointer = nullptr;
    OBL_BinRelation* relation = nullptr;
    std::unique_ptr<OBL_RdbRelation> key;

private:
    void Find() {
        P = Object("P");
        Q = Object("Q");
        R = Object("R");
        ASSERT_TRUE(P && Q && R);
        pointer = OBL_ObjectPtrLink::Of(Q->FindField("p"));
        ASSERT_NE(pointer, nullptr);
        relation = nullptr;
        for (uint32_t i = 1; i <= db->GetLinkCount(); ++i)
            if (db->GetLink(i)->GetName() == "QR") relation = dynamic_cast<OBL_BinRelation*>(db->GetLink(i));
        ASSERT_NE(relation, nullptr);
        // A key relation stores nothing: it is made again at every open.
        key.reset(new OBL_RdbRelation(P->FindField("k"), Q->FindField("fk")));
    }
};

// The links of one record of each object agree with the model.
void CheckP(LinksDataBase& t, const Model& m, uint32_t id) {
    if (!m.p.count(id)) return;
    ASSERT_EQ(Sorted(t.pointer->FindLinkedRecords(t.P, id)), m.PointingAt(id)) << "pointing at P " << id;
    ASSERT_EQ(t.pointer->CountLinkedRecords(t.P, id), m.PointingAt(id).size()) << "P " << id;
    ASSERT_EQ(Sorted(t.key->FindLinkedRecords(t.P, id)), m.KeyPartnersOfP(id)) << "key partners of P " << id;
}
void CheckQ(LinksDataBase& t, const Model& m, uint32_t id) {
    if (!m.q.count(id)) return;
    const uint32_t pointer = m.q.at(id).pointer;
    ASSERT_EQ(Sorted(t.pointer->FindLinkedRecords(t.Q, id)), pointer ? Ids{pointer} : Ids{}) << "pointer of Q " << id;
    ASSERT_EQ(Sorted(t.relation->FindLinkedRecords(t.Q, id)), m.PartnersOfQ(id)) << "QR partners of Q " << id;
    ASSERT_EQ(Sorted(t.key->FindLinkedRecords(t.Q, id)), m.KeyPartnersOfQ(id)) << "key partners of Q " << id;
}
void CheckR(LinksDataBase& t, const Model& m, uint32_t id) {
    if (!m.r.count(id)) return;
    ASSERT_EQ(Sorted(t.relation->FindLinkedRecords(t.R, id)), m.PartnersOfR(id)) << "QR partners of R " << id;
}

void CheckAll(LinksDataBase& t, const Model& m) {
    auto ids = [](auto& map) {
        Ids out;
        for (const auto& e : map) {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, uint32_t>)
                out.push_back(e);
            else
                out.push_back(e.first);
        }
        return out;
    };
    ASSERT_EQ(LiveRecords(t.P), ids(m.p));
    ASSERT_EQ(LiveRecords(t.Q), ids(m.q));
    ASSERT_EQ(LiveRecords(t.R), ids(m.r));
    ASSERT_EQ(t.relation->CountPairs(), m.qr.size());
    // The key relation's lookups, prepared from each side in turn.
    for (OBL_BaseObject* side : {t.P, t.Q}) {
        t.key->PrepareLookup(side);
        for (const auto& e : m.p) CheckP(t, m, e.first);
        for (const auto& e : m.q) CheckQ(t, m, e.first);
        t.key->EndLookup();
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (uint32_t id : m.r) CheckR(t, m, id);
    for (const auto& e : m.q) {
        ASSERT_TRUE(t.Q->GoToRecord(e.first));
        ASSERT_EQ(ValueText(t.Q->FindField("fk")), std::to_string(e.second.fk)) << "Q " << e.first;
    }
}

} // namespace

TEST_WITH_CACHES(OBL_LinksModel, PointerRelationAndKeyRelationAgreeWithTheModel) {
    const uint32_t steps = EnvNumber("OSTROVANE_LINK_MODEL_STEPS", 10000);
    const uint32_t seed = EnvNumber("OSTROVANE_LINK_MODEL_SEED", 20261228u);
    std::printf("links model: %u steps per byte order, seed %u\n", steps, seed);
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        SCOPED_TRACE(order == fbl::kLittleEndianMark ? "little-endian" : "big-endian");
        std::mt19937 rng(seed + order);
        LinksDataBase t("links-model");
        t.Make(order);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        Model m;
        auto key = [&] { return static_cast<int32_t>(rng() % 40); };
        // Records stay near this many per object, so the model's scans stay
        // cheap however many steps run.
        constexpr size_t kPopulation = 120;
        for (uint32_t step = 1; step <= steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            uint32_t p = PickKey(rng, m.p), q = PickKey(rng, m.q), r = PickKey(rng, m.r);
            const uint32_t what = rng() % 1000;
            if (what < 300) {
                // Adds, more of them while an object is small.
                const uint32_t which = rng() % 3;
                if (which == 0 && (m.p.size() < kPopulation || rng() % 4 == 0)) {
                    const int32_t k = key();
                    p = SchemaDataBase::Add(t.P, {{"k", std::to_string(k).c_str()}});
                    ASSERT_EQ(m.p.count(p), 0u);
                    m.p[p] = k;
                } else if (which == 1 && (m.q.size() < kPopulation || rng() % 4 == 0)) {
                    const int32_t fk = key();
                    q = SchemaDataBase::Add(t.Q, {{"fk", std::to_string(fk).c_str()}});
                    ASSERT_EQ(m.q.count(q), 0u);
                    m.q[q] = {fk, 0};
                } else if (which == 2 && (m.r.size() < kPopulation || rng() % 4 == 0)) {
                    r = SchemaDataBase::Add(t.R, {{"n", std::to_string(step).c_str()}});
                    ASSERT_EQ(m.r.count(r), 0u);
                    m.r.insert(r);
                }
            } else if (what < 520) {
                // A pointer set, now and then to a record that is not live.
                if (rng() % 20 == 0) p = 1 + rng() % 400;
                const bool expected = m.q.count(q) && m.p.count(p);
                ASSERT_EQ(t.pointer->LinkRecords({q, p}), expected) << q << " -> " << p;
                if (expected) m.q[q].pointer = p;
            } else if (what < 580) {
                // A pointer unset: the stored one, or one it does not hold.
                if (m.q.count(q)) {
                    const uint32_t held = m.q[q].pointer;
                    const uint32_t named = rng() % 4 ? held : p;
                    t.pointer->UnlinkRecords({q, named});
                    if (named && named == held) m.q[q].pointer = 0;
                    p = held;
                }
            } else if (what < 800) {
                if (rng() % 20 == 0) r = 1 + rng() % 400;
                const bool expected = m.q.count(q) && m.r.count(r) && !m.qr.count({q, r});
                ASSERT_EQ(t.relation->LinkRecords({q, r}), expected) << q << " - " << r;
                if (expected) m.qr.insert({q, r});
            } else if (what < 850) {
                if (!m.qr.empty() && rng() % 4) {
                    auto it = m.qr.begin();
                    std::advance(it, rng() % m.qr.size());
                    q = it->first;
                    r = it->second;
                }
                t.relation->UnlinkRecords({q, r});
                m.qr.erase({q, r});
            } else if (what < 900) {
                // A key changes.
                if (m.q.count(q)) {
                    const int32_t fk = key();
                    ASSERT_TRUE(t.Q->GoToRecord(q));
                    t.Q->FindField("fk")->SetValueFromText(std::to_string(fk).c_str());
                    t.Q->UpdateRecord();
                    m.q[q].fk = fk;
                } else if (m.p.count(p)) {
                    const int32_t k = key();
                    ASSERT_TRUE(t.P->GoToRecord(p));
                    t.P->FindField("k")->SetValueFromText(std::to_string(k).c_str());
                    t.P->UpdateRecord();
                    m.p[p] = k;
                }
            } else if (what < 980) {
                // A delete, cascading through the pointer or the relation.
                const uint32_t which = rng() % 3;
                if (which == 0 && m.p.count(p)) {
                    ASSERT_TRUE(t.P->GoToRecord(p));
                    ASSERT_TRUE(t.P->DeleteRecord());
                    m.DeleteP(p);
                } else if (which == 1 && m.q.count(q)) {
                    p = m.q[q].pointer;
                    ASSERT_TRUE(t.Q->GoToRecord(q));
                    ASSERT_TRUE(t.Q->DeleteRecord());
                    m.DeleteQ(q);
                } else if (which == 2 && m.r.count(r)) {
                    ASSERT_TRUE(t.R->GoToRecord(r));
                    ASSERT_TRUE(t.R->DeleteRecord());
                    m.DeleteR(r);
                }
            } else if (what < 981) {
                // Every record of one object goes, with the cascades.
                const uint32_t which = rng() % 3;
                if (which == 0) {
                    t.P->DeleteAllRecords();
                    for (const auto& e : Model(m).p) m.DeleteP(e.first);
                } else if (which == 1) {
                    t.Q->DeleteAllRecords();
                    for (const auto& e : Model(m).q) m.DeleteQ(e.first);
                } else {
                    t.R->DeleteAllRecords();
                    for (uint32_t id : Model(m).r) m.DeleteR(id);
                }
                CheckAll(t, m);
            } else if (what >= 998) {
                t.ReopenAll();
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                CheckAll(t, m);
            }
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            CheckP(t, m, p);
            CheckQ(t, m, q);
            CheckR(t, m, r);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            if (step % 500 == 0) {
                CheckAll(t, m);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
            }
        }
        t.ReopenAll();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        CheckAll(t, m);
        std::printf("links model: %zu, %zu, %zu records of P, Q, R and %zu pairs at the end\n", m.p.size(), m.q.size(),
                    m.r.size(), m.qr.size());
    }
}
