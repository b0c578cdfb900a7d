// The base-object schema beside calculated fields, through the installed
// parser: a field a formula reads is not removed (also a parent's field read
// by a child's formula, also after a reopen), and a stored formula that no
// longer compiles at open answers NULL and is reported by the diagnosis
// instead of making the open fail.
#include <gtest/gtest.h>

#include <string>

#include "core/FBL_Exception.h"
#include "database/OBL_SysItem.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

TEST_WITH_CACHES(OBL_SchemaFormula, AFieldAFormulaReadsIsNotRemoved) {
    SchemaDataBase t("schema-formula-remove");
    t.Create();
    OBL_BaseObject* A = t.Root("A");
    A->AddField("a", fbl::kTypeLong);
    A->AddField("b", fbl::kTypeLong);
    ASSERT_NE(A->AddField("twice", fbl::kTypeLong, 0, 0, "a * 2"), nullptr);
    OBL_BaseObject* B = t.Child("B", A);
    B->AddField("k", fbl::kTypeLong);
    ASSERT_NE(B->AddField("sum", fbl::kTypeLong, 0, 0, "b + k"), nullptr);
    SchemaDataBase::Add(B, {{"a", "5"}, {"b", "7"}, {"k", "1"}});
    ASSERT_TRUE(B->GoToRecord(1));
    EXPECT_EQ(ValueText(B->FindField("twice")), "10");
    EXPECT_EQ(ValueText(B->FindField("sum")), "8");

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "after a reopen" : "as made");
        struct Refusal {
            OBL_BaseObject* object;
            const char* field;
        };
        for (Refusal r : {Refusal{A, "a"}, Refusal{A, "b"}, Refusal{B, "k"}}) {
            SCOPED_TRACE(r.field);
            int32_t code = 0;
            std::string text;
            try {
                r.object->RemoveField(r.object->FindField(r.field));
            } catch (const xFBL_Exception& e) {
                code = e.GetCode();
                text = e.GetMessage() ? e.GetMessage() : "";
            }
            EXPECT_EQ(code, fbl::kBaseObjectError);
            EXPECT_NE(text.find("formula"), std::string::npos) << text;
            EXPECT_NE(r.object->FindField(r.field), nullptr) << "the refused field stays";
        }
        t.Reopen();
        A = t.Object("A");
        B = t.Object("B");
    }
    ASSERT_TRUE(B->GoToRecord(1));
    EXPECT_EQ(ValueText(B->FindField("sum")), "8");
    // Once the formula that reads it is gone, the field goes.
    B->RemoveField(B->FindField("sum"));
    A->RemoveField(A->FindField("b"));
    EXPECT_EQ(A->FindField("b"), nullptr);
    EXPECT_EQ(B->FindField("b"), nullptr);
    t.Reopen();
    B = t.Object("B");
    ASSERT_TRUE(B->GoToRecord(1));
    EXPECT_EQ(ValueText(B->FindField("twice")), "10");
    EXPECT_EQ(ValueText(B->FindField("k")), "1");
}

TEST_WITH_CACHES(OBL_SchemaFormula, AFormulaThatNoLongerCompilesAnswersNullAndIsReported) {
    SchemaDataBase t("schema-formula-broken");
    t.Create();
    OBL_BaseObject* A = t.Root("A");
    A->AddField("a", fbl::kTypeLong);
    FBL_BaseField* c = A->AddField("c", fbl::kTypeLong, 0, 0, "a + 1");
    ASSERT_NE(c, nullptr);
    c->SetFlags(fbl::kFieldNullable, true);
    const uint32_t item = c->GetCatalogueItem();
    SchemaDataBase::Add(A, {{"a", "3"}});
    // The stored formula names a field that no longer exists (as one stored
    // by an older version whose parser took it would).
    t.Items()->SetTextValue(item, fbl::kPropertyMethodText, "missing + 1");
    t.Items()->Flush();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(CodeOf([&] { t.Reopen(); }), 0) << "the open never fails for ever";
        A = t.Object("A");
        ASSERT_NE(A, nullptr);
        ASSERT_TRUE(A->GoToRecord(1));
        EXPECT_EQ(ValueText(A->FindField("a")), "3");
        EXPECT_EQ(ValueText(A->FindField("c")), "NULL");
        FBL_String report;
        EXPECT_FALSE(A->Diagnose(&report, true));
        EXPECT_NE(std::string(report.c_str()).find("does not compile"), std::string::npos) << report.c_str();
        EXPECT_FALSE(t.db->Diagnose(&report, false));
    }
}
