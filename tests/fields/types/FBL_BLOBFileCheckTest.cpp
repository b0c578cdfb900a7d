#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "core/FBL_String.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/FBL_BLOBFileCheck.h"
#include "tests/core/FBL_BLOBFileSupport.h"
#include "tests/fields/SetTestSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

std::set<uint32_t> Members(const FBL_BitSet& s) { return settest::MembersFromBytes(s); }

} // namespace

// A file of three values with one deleted between them: the value checks
// mark exactly their blocks in the used set, the deleted chain the rest.
TEST_WITH_CACHES(FBL_BLOBFileCheck, TheChecksMarkEachBlockOnceInTheUsedSet) {
    for (const BlobOrder& o : kBlobOrders) {
        SCOPED_TRACE(o.name);
        BlobHarness f(std::string("blob-check-") + o.name + ".dat", o.order, 1024);
        uint32_t a = WriteBlob(*f, Pattern(100, 1));        // block 1
        uint32_t gone = WriteBlob(*f, Pattern(2 * 992, 2)); // blocks 2 and 3
        uint32_t c = WriteBlob(*f, Pattern(1500, 3));       // blocks 4 and 5
        f->DeleteValue(gone);
        FBL_BitSet used(f->GetBlockCount());
        FBL_String report;
        EXPECT_TRUE(FBL_CheckBLOBValueChain(*f, report, true, a, used));
        EXPECT_TRUE(FBL_CheckBLOBValueChain(*f, report, true, c, used));
        EXPECT_EQ(Members(used), (std::set<uint32_t>{1, 4, 5}));
        EXPECT_TRUE(FBL_CheckBLOBDeletedChain(*f, report, true, used));
        EXPECT_EQ(Members(used), (std::set<uint32_t>{1, 2, 3, 4, 5}));
        EXPECT_STREQ(report.c_str(), "");
        // A value checked twice holds blocks that are already used.
        EXPECT_FALSE(FBL_CheckBLOBValueChain(*f, report, true, c, used));
        EXPECT_STREQ(report.c_str(),
                     "\t\t\t\t\tBlock 4 already belong to OTHER record."
                     "Probably developer forget call SetBlank() before AddRecord().\n");
    }
}

// Blocks above the used set's maximum are not marked, and so never count as
// used twice.
TEST_WITH_CACHES(FBL_BLOBFileCheck, BlocksAboveTheSetsMaximumStayUnmarked) {
    BlobHarness f("blob-check-small.dat", 0, 1024);
    uint32_t ref = WriteBlob(*f, Pattern(3 * 992, 4));  // blocks 1 to 3
    FBL_BitSet used(2);
    FBL_String report;
    EXPECT_TRUE(FBL_CheckBLOBValueChain(*f, report, true, ref, used));
    EXPECT_EQ(Members(used), (std::set<uint32_t>{1, 2}));
    EXPECT_STREQ(report.c_str(), "");
}
