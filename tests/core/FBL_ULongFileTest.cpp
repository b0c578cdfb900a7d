/*
 * Checks that Reserve(n) shortens a file of four-byte slots to the n - 1 slots before record n,
 * and leaves a shorter file as it is.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/FBL_ULongFile.h"
#include "tests/core/FBL_BitSetFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

TEST_WITH_CACHES(FBL_ULongFile, ReserveCutsToTheSlotsBeforeTheRecordAndNeverGrows) {
    OpenDataFile d("slots.dat", 1024, 0);
    struct Case {
        uint32_t length;
        uint32_t n;
        // The smaller of length and 4 * (n - 1): 40 bytes with n = 5 leave 16, while 12 stay 12.
        // Record 0 empties the file just as record 1 does.
        uint64_t after;
    } cases[] = {
        {40, 1, 0}, {40, 0, 0}, {40, 5, 16}, {12, 5, 12}, {16, 5, 16}, {17, 5, 16}, {0, 3, 0}, {40, 11, 40},
        {40, 0xFFFFFFFFu, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, Reserve(" << c.n << ")");
        FBL_ULongFile f(d.file.get(), TableFileID(5, -2, 0));
        f.Create();
        f.Open();
        std::vector<uint8_t> bytes = Pattern(c.length, c.n);
        WriteAt(f, 0, bytes);
        f.Reserve(c.n);
        EXPECT_EQ(f.GetLength(), c.after);
        bytes.resize(c.after);
        EXPECT_EQ(ReadAll(f, 0, static_cast<uint32_t>(c.after)), bytes) << "the kept slots are unchanged";
        f.Close();
        f.Delete();
    }
}
