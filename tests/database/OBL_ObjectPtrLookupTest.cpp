// The object pointer's lookup runs (PrepareLookup / EndLookup): from the
// owner's side the pointers are read through a cache window, from the
// target's the index stays open. The answers are the same inside a run and
// outside it, also with pointers changed inside the run, and EndLookup
// leaves neither the window nor an open of the index behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_EmbededFile.h"
#include "database/OBL_ObjectPtrLink.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/types/BF_ObjectPTR.h"
#include "tests/database/OBL_LinkSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// Every answer of the link for every record of both sides.
struct Answers {
    std::map<uint32_t, std::vector<uint32_t>> owner, target;
    std::map<uint32_t, uint32_t> counts;
    bool operator==(const Answers&) const = default;
};

Answers Read(OBL_Link* link, OBL_BaseObject* owner, OBL_BaseObject* target) {
    Answers a;
    for (uint32_t r : LinkDataBase::Records(owner)) a.owner[r] = LinkDataBase::Partners(link, owner, r);
    for (uint32_t r : LinkDataBase::Records(target)) {
        a.target[r] = LinkDataBase::Partners(link, target, r);
        a.counts[r] = link->CountLinkedRecords(target, r);
    }
    return a;
}

uint64_t WindowEnd(FBL_EmbededFile* file) {
    uint64_t start = 0, end = 0;
    uint32_t readAhead = 0;
    file->GetCacheWindow(&start, &end, &readAhead);
    return end;
}

} // namespace

TEST_WITH_CACHES(OBL_ObjectPtrLookup, AnswersAreTheSameInsideAndOutsideARun) {
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        SCOPED_TRACE(std::to_string(order));
        LinkDataBase t("ptr-lookup");
        t.CreateObjects(order);
        // A (owner) points at B (target).
        auto* field =
            dynamic_cast<F_ObjectPTR*>(t.A->AddField("ptr", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(t.B), 0));
        ASSERT_NE(field, nullptr);
        OBL_Link* link = OBL_ObjectPtrLink::Of(field);
        ASSERT_NE(link, nullptr);
        LinkDataBase::Add(t.B, 150);
        LinkDataBase::Add(t.A, 600);
        std::mt19937 rng(3104u + order);
        for (uint32_t r = 1; r <= 600; ++r) {
            const auto target = static_cast<uint32_t>(1 + rng() % 150);
            if (rng() % 5) {
                ASSERT_TRUE(link->LinkRecords({r, target}));
            }
        }
        const Answers outside = Read(link, t.A, t.B);
        FBL_EmbededFile* values = field->GetValueFile();
        ASSERT_NE(values, nullptr);

        for (OBL_BaseObject* side : {t.A, t.B, t.A}) {
            SCOPED_TRACE(side == t.A ? "from the owner" : "from the target");
            const bool indexOpen = field->GetIndex() && field->GetIndex()->IsOpen();
            link->PrepareLookup(side);
            if (side == t.A) {
                EXPECT_EQ(WindowEnd(values), values->GetLength()) << "the window spans the pointers";
            } else {
                ASSERT_NE(field->GetIndex(), nullptr);
                EXPECT_TRUE(field->GetIndex()->IsOpen());
            }
            EXPECT_EQ(Read(link, t.A, t.B), outside);
            // Pointers changed inside the run are answered at once.
            for (uint32_t r : {7u, 8u, 300u}) {
                ASSERT_TRUE(link->LinkRecords({r, 150}));
                EXPECT_EQ(LinkDataBase::Partners(link, t.A, r), std::vector<uint32_t>{150});
            }
            link->UnlinkRecords({7, 150});
            EXPECT_EQ(LinkDataBase::Partners(link, t.A, 7), std::vector<uint32_t>{});
            const Answers changed = Read(link, t.A, t.B);
            link->EndLookup();
            EXPECT_EQ(WindowEnd(values), 0u) << "the window goes with the run";
            EXPECT_EQ(field->GetIndex() && field->GetIndex()->IsOpen(), indexOpen)
                << "the run's opens of the index are closed again";
            EXPECT_EQ(Read(link, t.A, t.B), changed);
            // Back as before for the next side.
            for (uint32_t r : {7u, 8u, 300u}) {
                const std::vector<uint32_t>& was = outside.owner.at(r);
                if (was.empty())
                    link->UnlinkRecords({r, 150});
                else
                    ASSERT_TRUE(link->LinkRecords({r, was.front()}));
            }
            ASSERT_EQ(Read(link, t.A, t.B), outside);
        }
        t.ReopenObjects();
        field = dynamic_cast<F_ObjectPTR*>(t.A->FindField("ptr"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(Read(OBL_ObjectPtrLink::Of(field), t.A, t.B), outside);
    }
}
