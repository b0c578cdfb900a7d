// The text import into a base object with an inheritance chain (A <- B <- C,
// type 1): every record writes all its levels in both ways of adding, a
// repeated Unique value leaves nothing half-added at any level, and the
// export of the object writes the parent levels' values of each record.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "database/OBL_ObjectTable.h"
#include "tests/database/FBL_TextSupport.h"
#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

std::vector<FBL_BaseField*> FieldsOfC(ChainDataBase& t) {
    return {t.C->FindField("a"), t.C->FindField("s"), t.C->FindField("b"), t.C->FindField("c"), t.C->FindField("u")};
}

TEST_WITH_CACHES(FBL_TextImportObject, EveryRecordOfAChildWritesItsParentLevelsInBothWays) {
    for (bool prefill : {false, true}) {
        SCOPED_TRACE(prefill ? "small import" : "large import");
        ChainDataBase t("chain-import");
        t.CreateChain();
        if (prefill) {
            // Enough records that the file below is a small import.
            std::string many;
            for (int i = 0; i < 2000; ++i) many += "0\tp\t0\t0\t" + std::to_string(100000 + i) + "\r";
            PutFile("chain-many.txt", many);
            ImportFile("chain-many.txt", FieldsOfC(t));
        }
        const auto [a0, b0, c0] = t.Counts();
        PutFile("chain.txt", "1\ta\t5\t6\t1\r2\t\t7\t8\t2\r");
        ImportRun run = ImportFile("chain.txt", FieldsOfC(t));
        EXPECT_EQ(run.large, !prefill);
        EXPECT_EQ(t.Counts(), std::make_tuple(a0 + 2, b0 + 2, c0 + 2));
        EXPECT_TRUE(t.PointersResolve());
        ASSERT_EQ(run.ids.size(), 2u);
        t.C->GetOwnTable()->GoToRecord(run.ids[0]);
        EXPECT_EQ(ChainDataBase::Text(t.C, "a"), "1");
        EXPECT_EQ(ChainDataBase::Text(t.C, "s"), "a");
        EXPECT_EQ(ChainDataBase::Text(t.C, "b"), "5");
        EXPECT_EQ(ChainDataBase::Text(t.C, "u"), "1");
        t.C->GetOwnTable()->GoToRecord(run.ids[1]);
        EXPECT_EQ(ChainDataBase::Text(t.C, "s"), "NULL");
        EXPECT_EQ(ChainDataBase::Text(t.C, "b"), "7");

        // The export walks the object's own table: each line holds the
        // record's parent levels too.
        ExportFile(t.C->GetOwnTable(), FieldsOfC(t), "chain-out.txt");
        const std::string out = FileText("chain-out.txt");
        EXPECT_NE(out.find("1\ta\t5\t6\t1\r2\t\t7\t8\t2\r"), std::string::npos) << out;
    }
}

TEST_WITH_CACHES(FBL_TextImportObject, ARepeatedUniqueValueLeavesNoLevelHalfAdded) {
    ChainDataBase t("chain-unique");
    t.CreateChain();
    PutFile("chain-u.txt", "1\ta\t10\t100\t7\r2\tb\t20\t200\t7\r");
    try {
        ImportFile("chain-u.txt", FieldsOfC(t));
        ADD_FAILURE() << "the repeated value was taken";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kFieldIsUnique);
    }
    EXPECT_EQ(t.Counts(), std::make_tuple(1u, 1u, 1u));
    EXPECT_TRUE(t.PointersResolve());
    t.ReopenChain();
    EXPECT_EQ(t.Counts(), std::make_tuple(1u, 1u, 1u));
}

} // namespace
