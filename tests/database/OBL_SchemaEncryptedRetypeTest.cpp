// A schema of every field type, once under an object's own key and once
// plain, changed field by field (a type change each) and reopened after each
// change: the encrypted database reads, under its key, exactly what the
// plain one reads, the values of the changes read the same before and after
// the reopen, and no file of the encrypted database holds a value plain.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/database/OBL_SchemaSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

const char kKey[] = "every type key";

// The type each field of EveryFieldType() changes into (0: stays; a BLOB
// cannot be retyped), with the change's parameter.
struct Change {
    const char* field;
    uint8_t to;
    uint32_t parameter;
};

const Change kChanges[] = {
    {"fBool", fbl::kTypeByte, 0},         {"fByte", fbl::kTypeShort, 0},
    {"fShort", fbl::kTypeLong, 0},        {"fUShort", fbl::kTypeULong, 0},
    {"fLong", fbl::kTypeDouble, 0},       {"fULong", fbl::kTypeLLong, 0},
    {"fFloat", fbl::kTypeDouble, 0},      {"fDouble", fbl::kTypeString, 30},
    {"fString", fbl::kTypeVarChar, 60},   {"fDate", fbl::kTypeString, 12},
    {"fTime", fbl::kTypeVarChar, 20},     {"fDateTime", fbl::kTypeString, 24},
    {"fText", fbl::kTypeVarChar, 80},     {"fPicture", fbl::kTypeBLOB, 0},
    {"fMedium", fbl::kTypeLong, 0},       {"fUMedium", fbl::kTypeULong, 0},
    {"fFixedBin", fbl::kTypeVarBinary, 30}, {"fVarBin", fbl::kTypeFixedBinary, 30},
    {"fVarChar", fbl::kTypeText, 1024},   {"fLLong", fbl::kTypeString, 24},
    {"fULLong", fbl::kTypeDouble, 0},
};

// Distinctive texts among the values: none may be found in the encrypted
// database's files, whatever type holds them.
const char* const kDistinctive[] = {"a longer text of words", "more text, longer than a few words", "varchar one",
                                    "three three"};

// T of every field type (the String, Long and VarChar indexed) and its
// child K with a field of its own; three records, one through K.
void MakeEveryType(SchemaDataBase& t, uint8_t order, bool encrypted) {
    t.Create(order);
    OBL_BaseObject* T = t.Root("T");
    for (const SchemaField& f : EveryFieldType()) {
        FBL_BaseField* made = T->AddField(f.name, f.type, f.first);
        ASSERT_NE(made, nullptr) << f.name;
        const std::string name = f.name;
        if (name == "fString" || name == "fLong" || name == "fVarChar") made->SetFlags(fbl::kFieldIndexed, true);
    }
    OBL_BaseObject* K = t.Child("K", T);
    K->AddField("k", fbl::kTypeString, 10);
    for (size_t r = 0; r < 3; ++r) {
        std::vector<std::pair<const char*, const char*>> values;
        for (const SchemaField& f : EveryFieldType()) values.push_back({f.name, f.values[r]});
        if (r == 1) values.push_back({"k", "child"});
        SchemaDataBase::Add(r == 1 ? K : T, values);
    }
    if (encrypted) T->Encrypt(Key(""), Key(kKey));
    t.Close();
}

std::vector<std::string> Reading(SchemaDataBase& t, bool encrypted) {
    if (encrypted) t.Object("T")->CheckEncryptionKey(Key(kKey));
    std::vector<std::string> lines = Contents(t.Object("T"));
    for (const std::string& line : Contents(t.Object("K"))) lines.push_back(line);
    return lines;
}

bool HoldsAnyDistinctive(const DataBasePaths& paths) {
    for (const std::string& path : paths.All()) {
        if (!FileExists(path)) continue;
        const std::vector<uint8_t> all = DiskBytes(path);
        for (const char* text : kDistinctive) {
            const std::string s = text;
            if (std::search(all.begin(), all.end(), s.begin(), s.end()) != all.end()) return true;
        }
    }
    return false;
}

} // namespace

TEST_WITH_CACHES(OBL_SchemaEncryptedRetype, EveryTypeChangedFieldByFieldReadsAsThePlainSchema) {
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        SCOPED_TRACE(order);
        SchemaDataBase plain("every-type-plain"), locked("every-type-locked");
        MakeEveryType(plain, order, false);
        MakeEveryType(locked, order, true);
        ASSERT_FALSE(HoldsAnyDistinctive(locked.paths));
        ASSERT_TRUE(HoldsAnyDistinctive(plain.paths)) << "the check looks for what a plain file holds";
        plain.Open();
        locked.Open();
        ASSERT_EQ(Reading(locked, true), Reading(plain, false));
        for (const Change& c : kChanges) {
            SCOPED_TRACE(c.field);
            std::vector<std::string> now[2];
            SchemaDataBase* both[2] = {&plain, &locked};
            for (int i = 0; i < 2; ++i) {
                OBL_BaseObject* T = both[i]->Object("T");
                FBL_BaseField* changed = T->ChangeFieldType(T->FindField(c.field), c.to, c.parameter);
                ASSERT_NE(changed, nullptr);
                EXPECT_EQ(changed->GetType(), c.to);
                now[i] = Reading(*both[i], i == 1);
            }
            EXPECT_EQ(now[1], now[0]) << "the encrypted schema reads as the plain one";
            if (std::string(c.field) == "fBool") {
                // A Boolean's value is one bit of its file: the change reads
                // the bits, not bytes of them.
                OBL_BaseObject* P = plain.Object("T");
                for (uint32_t r = 1; r <= 3; ++r) {
                    ASSERT_TRUE(P->GoToRecord(r));
                    EXPECT_EQ(ValueText(P->FindField("fBool")), r == 2 ? "0" : "1") << r;
                }
            }
            plain.Reopen();
            locked.Reopen();
            EXPECT_EQ(Reading(plain, false), now[0]) << "the reopen reads what the change wrote";
            EXPECT_EQ(Reading(locked, true), now[1]);
            locked.Close();
            EXPECT_FALSE(HoldsAnyDistinctive(locked.paths)) << "a value is stored plain";
            locked.Open();
            // Before its key is given the object's values cannot be
            // converted: a type change is refused and changes nothing.
            OBL_BaseObject* T = locked.Object("T");
            FBL_BaseField* next = T->FindField((&c + 1 < std::end(kChanges) ? &c + 1 : &c)->field);
            const uint8_t type = next->GetType();
            const uint8_t other = type == fbl::kTypeString ? fbl::kTypeVarChar : fbl::kTypeString;
            EXPECT_EQ(CodeOf([&] { T->ChangeFieldType(next, other, 30); }), fbl::kWrongEncryptionKey);
            EXPECT_EQ(T->FindField(next->GetName().c_str())->GetType(), type);
            EXPECT_EQ(Reading(locked, true), now[1]);
        }
        // The BLOB is the one type that is not changed.
        OBL_BaseObject* T = locked.Object("T");
        EXPECT_EQ(CodeOf([&] { T->ChangeFieldType(T->FindField("fBLOB"), fbl::kTypeText, 0); }), fbl::kInternalError);
        plain.Close();
        locked.Close();
    }
}
