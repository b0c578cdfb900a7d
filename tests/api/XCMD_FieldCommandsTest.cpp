// The BASEOBJECT_ and FIELD_ commands through the stand-in host, the type
// names and the flag mask.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/XCMD_FieldCommands.h"
#include "core/FBL_FieldTypes.h"
#include "tests/api/ODK_ApiSupport.h"
#include "tests/api/XCMD_ScriptSteps.h"
#include "tests/api/XCMD_TestPlugin.h"

namespace {

// Two plain tests call the type name and flag mask functions directly; the others send whole
// commands to the host. Those start from a fixture that leaves an open database with two empty
// base objects, and pass references on as saved names. Scripted steps have these names replaced
// for them, while the loops that call the host themselves must expand them first. Together they
// fix the result text of good calls, of wrong arguments and of bad references.
TEST(FieldTypeNames, BothWays) {
    const struct {
        const char* name;
        uint8_t code;
    } rows[] = {
        {"Boolean", 2},  {"Byte", 3},       {"Short", 4},      {"UShort", 5},       {"Medium", 22},
        {"UMedium", 23}, {"Long", 6},       {"ULong", 7},      {"LLong", 27},       {"ULLong", 28},
        {"Float", 8},    {"Double", 9},     {"ObjectPtr", 15}, {"Date", 12},        {"Time", 13},
        {"DateTime", 14}, {"String", 10},   {"VarChar", 26},   {"FixedBinary", 24}, {"VarBinary", 25},
        {"BLOB", 21},    {"Text", 17},      {"Picture", 19},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(xcmd::FieldTypeName(r.code), r.name);
        EXPECT_EQ(xcmd::TypeByName(r.name), r.code) << r.name;
    }
    // Reading a name is looser than writing one: case is ignored, and "Long Long" is taken for 27
    // although that code is written as "LLong". A name read and written again may therefore come
    // back in another spelling.
    EXPECT_EQ(xcmd::TypeByName("varchar"), 26);
    EXPECT_EQ(xcmd::TypeByName("Long Long"), 27);
    EXPECT_EQ(xcmd::TypeByName("ulong long"), 28);
    // "Long Longer" begins with a known name but gives 0, so the whole text has to match. As 0
    // stands for no match, it cannot serve as a type code.
    for (const char* other : {"", "Sound", "Long Longer", "RecID"}) EXPECT_EQ(xcmd::TypeByName(other), 0) << other;
    EXPECT_EQ(xcmd::TypeByName(nullptr), 0);
    // These codes lie in the gaps between the named ones or above the highest, 28. The result is a
    // null pointer, not an empty string, so a caller must test it before using it as text.
    for (uint8_t code : {0, 1, 11, 16, 18, 20, 29, 30, 255}) EXPECT_EQ(xcmd::FieldTypeName(code), nullptr) << int(code);
}

// The mask in a command is not the engine's flag word, and no shift turns one into the other: 4
// becomes 16, but 16 becomes 1024 and 32 becomes 64. Each bit is translated alone and the results
// are joined, so 63 gives 1 + 2 + 16 + 32 + 1024 + 64 = 1139. Bits from 64 up have no counterpart,
// which is why 0xFFC0 gives 0 and 0xFFFF the same as 63.
TEST(FlagMask, TranslatesEachBitAndDropsTheRest) {
    const struct {
        uint16_t mask;
        uint16_t flags;
    } rows[] = {
        {1, 1}, {2, 2}, {4, 16}, {8, 32}, {16, 1024}, {32, 64}, {3, 3}, {63, 1 | 2 | 16 | 32 | 1024 | 64},
        {64, 0}, {0xFFC0, 0}, {0xFFFF, 1 | 2 | 16 | 32 | 1024 | 64}, {0, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(xcmd::TranslateFlagMask(r.mask), r.flags) << r.mask;
}

using fbl_test::Step;

// Person is base object 1 and City is 2; the tests rely on these positions and on both starting
// without fields of their own.
class FieldCommandsTest : public fbl_test::ScriptTest {
protected:
    fbl_test::ApiPaths db1{"cmd_fields"};

    // The path has to be saved before the steps run, since one of them names it. INIT has to come
    // first, because without it no database is made.
    void SetUp() override {
        saved["path"] = db1.path;
        RunSteps({
            {{"INIT"}, ""},
            {{"DATABASE_CREATE", "{path}"}, "*", "db"},
            {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "Person"}, "*", "bo"},
            {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "City"}, "*", "city"},
        });
    }
};

// The steps build on each other, so their order matters. Five fields are made at positions 1 to 5;
// the two refused ones take no position, so 6 is out of range. Position 65538 must fail: cut to 16
// bits it would be 2 and find "nick". References outlast a change of length or name: the one saved
// as "age" still works once the field is called "years".
TEST_F(FieldCommandsTest, SchemaCommands) {
    // FIELD_GETFLAG answers TRUE only if every bit of its mask is set. With 4 and 1 set on "age",
    // mask 3 (1 + 2) is FALSE; setting 2 makes it TRUE, and clearing 2 makes it FALSE again.
    // Setting one bit leaves the others alone, and "TRUE", "true" and "1" all switch a flag on.
    RunSteps({
        {{"BASEOBJECT_GETFIELDCOUNT", "{bo}"}, "0"}, // RecID is not listed
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "name", "String", "40"}, "*", "name"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "nick", "varchar", "20"}, "*", "nick"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "age", "Long"}, "*", "age"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "home", "ObjectPtr", "{city}"}, "*", "home"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "notes", "Text", "512"}, "*", "notes"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "bad", "NoSuchType"}, "ERROR 349"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "name", "Long"}, "ERROR*"},
        {{"BASEOBJECT_GETFIELDCOUNT", "{bo}"}, "5"},
        {{"BASEOBJECT_GETFIELDNAME", "{bo}", "1"}, "name"},
        {{"BASEOBJECT_GETFIELDNAME", "{bo}", "6"}, "ERROR 525"},
        {{"BASEOBJECT_GETFIELDNAME", "{bo}", "0"}, "ERROR 525"},
        {{"BASEOBJECT_GETFIELDREF", "{bo}", "1"}, "{name}"},
        {{"BASEOBJECT_GETFIELDREF", "{bo}", "2"}, "{nick}"},
        {{"BASEOBJECT_GETFIELDREF", "{bo}", "NAME"}, "{name}"},
        {{"BASEOBJECT_GETFIELDREF", "{bo}", "65538"}, "ERROR 525"},
        {{"BASEOBJECT_GETFIELDREF", "{bo}", "nobody"}, "ERROR 525"},
        {{"FIELD_GETTYPE", "{nick}"}, "VarChar"},
        {{"FIELD_GETTYPE", "{home}"}, "ObjectPtr"},
        {{"FIELD_GETNAME", "{age}"}, "age"},
        {{"FIELD_GETLENGTH", "{name}"}, "40"},
        {{"FIELD_GETLENGTH", "{age}"}, "ERROR 310"},
        {{"BASEOBJECT_CHANGEFIELDLENGTH", "{bo}", "name", "60"}, ""},
        {{"FIELD_GETLENGTH", "{name}"}, "60"},
        {{"BASEOBJECT_CHANGEFIELDLENGTH", "{bo}", "age", "60"}, "ERROR 310"},
        {{"FIELD_GETSEGMENTSIZE", "{name}"}, "0"},
        {{"FIELD_GETSEGMENTSIZE", "0"}, "0"},
        {{"FIELD_GETTARGET", "{home}"}, "City"},
        {{"FIELD_GETTARGET", "{age}"}, "ERROR 323"},
        {{"FIELD_GETDELETIONCONTROL", "{age}"}, "ERROR 525"},
        {{"BASEOBJECT_CHANGEFIELDTARGET", "{bo}", "home", "{city}", "1"}, ""},
        {{"FIELD_GETDELETIONCONTROL", "{home}"}, "1"},
        {{"BASEOBJECT_CHANGEFIELDTARGET", "{bo}", "home", "{age}", "1"}, "ERROR 391"},
        {{"BASEOBJECT_CHANGEFIELDTARGET", "{bo}", "age", "{city}", "1"}, "ERROR 310"},
        {{"FIELD_SETFLAG", "{age}", "4", "TRUE"}, ""},
        {{"FIELD_GETFLAG", "{age}", "4"}, "TRUE"},
        {{"FIELD_SETFLAG", "{age}", "1", "true"}, ""},
        {{"FIELD_GETFLAG", "{age}", "3"}, "FALSE"},
        {{"FIELD_SETFLAG", "{age}", "2", "1"}, ""},
        {{"FIELD_GETFLAG", "{age}", "3"}, "TRUE"},
        {{"FIELD_SETFLAG", "{age}", "2", "FALSE"}, ""},
        {{"FIELD_GETFLAG", "{age}", "3"}, "FALSE"},
        {{"FIELD_GETFLAG", "0", "1"}, "FALSEERROR 525"},
        {{"BASEOBJECT_CHANGEFIELDNAME", "{bo}", "age", "years"}, ""},
        {{"FIELD_GETNAME", "{age}"}, "years"},
        {{"BASEOBJECT_REMOVEFIELD", "{bo}", "nick"}, ""},
        {{"BASEOBJECT_REMOVEFIELD", "{bo}", "nick"}, "ERROR 525"},
        {{"BASEOBJECT_GETFIELDCOUNT", "{bo}"}, "4"},
        {{"BASEOBJECT_CHANGENAME", "{city}", "Town"}, ""},
        {{"DATABASE_GETBASEOBJECTNAME", "{db}", "2"}, "Town"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "0"},
    });
}

// Each value set from text reads back as the value's text.
TEST_F(FieldCommandsTest, ValueTextsBothWays) {
    // Most integer rows sit at a limit of their type, such as -8388608 = -2^23 for Medium and
    // 16777215 = 2^24 - 1 for UMedium, where a wrong width or sign would show. Floating point
    // texts need not come back as typed: Float keeps six significant digits and a small "e",
    // Double sixteen digits here and a capital "E".
    const struct {
        const char* type;
        const char* size;
        const char* in;
        const char* out;
    } rows[] = {
        {"Boolean", "", "1", "TRUE"},
        {"Byte", "", "200", "200"},
        {"Short", "", "-32768", "-32768"},
        {"UShort", "", "65535", "65535"},
        {"Medium", "", "-8388608", "-8388608"},
        {"UMedium", "", "16777215", "16777215"},
        {"Long", "", "-2147483648", "-2147483648"},
        {"ULong", "", "4294967295", "4294967295"},
        {"LLong", "", "-9223372036854775808", "-9223372036854775808"},
        {"ULLong", "", "18446744073709551615", "18446744073709551615"},
        {"Float", "", "123456789", "1.23457e+08"},
        {"Double", "", "0.33333333333333333", "0.3333333333333333"},
        {"Double", "", "1e20", "1E+20"},
        {"String", "20", "hello world", "hello world"},
        {"VarChar", "20", "variable", "variable"},
        {"Text", "512", "a longer text", "a longer text"},
    };
    // All rows make their field in the same base object, which refuses a second field of the same
    // name. The type would not do as a name, since Double occurs twice.
    int n = 0;
    for (const auto& r : rows) {
        const std::string name = "f" + std::to_string(++n);
        std::vector<std::string> make{"BASEOBJECT_MAKENEWFIELD", Expand("{bo}"), name, r.type};
        // An empty size means the word is left out altogether, not passed as an empty one.
        if (*r.size) make.push_back(r.size);
        const std::string ref = host.Run(make);
        // Without a reference the checks below would only repeat the same failure. The search
        // covers the whole text because some commands put a default before the error.
        ASSERT_EQ(ref.find("ERROR"), std::string::npos) << r.type << ": " << ref;
        EXPECT_EQ(host.Run({"FIELD_SETVALUE", ref, r.in}), "") << r.type;
        EXPECT_EQ(host.Run({"FIELD_ISNULL", ref}), "FALSE") << r.type;
        EXPECT_EQ(host.Run({"FIELD_GETVALUE", ref}), r.out) << r.type << " " << r.in;
    }
}

// Reading either field here gives empty text and no error, even after bytes were set in "raw", so
// empty text does not prove that a field holds nothing. The length of "raw" stays 8, as declared,
// though only two bytes were given. A BLOB refuses a value from text with 310.
TEST_F(FieldCommandsTest, BinaryAndBlobValues) {
    RunSteps({
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "raw", "FixedBinary", "8"}, "*", "raw"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "blob", "BLOB", "512"}, "*", "blob"},
        // A length beyond the text takes only the text's bytes.
        {{"FIELD_SETVALUE", "{raw}", "ab", "60000"}, ""},
        {{"FIELD_GETVALUE", "{raw}"}, ""},
        {{"FIELD_GETVALUE", "{raw}", "4096", "8"}, "ERROR 310"},
        {{"FIELD_GETLENGTH", "{raw}"}, "8"},
        {{"FIELD_GETVALUE", "{blob}"}, ""},
        {{"FIELD_SETVALUE", "{blob}", "x"}, "ERROR 310"},
        {{"FIELD_GETSEGMENTSIZE", "{blob}"}, "512"},
    });
}

// Bad references: 0, invented, stale and of another kind.
TEST_F(FieldCommandsTest, BadReferences) {
    // The field must be made before its base object is removed. The removal then leaves two stale
    // references, one to the base object and one to a field inside it.
    RunSteps({
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "age", "Long"}, "*", "age"},
        {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "Gone"}, "*", "gone"},
        {{"BASEOBJECT_MAKENEWFIELD", "{gone}", "x", "Long"}, "*", "stalefield"},
        {{"DATABASE_REMOVEBASEOBJECT", "{db}", "Gone"}, ""},
    });
    // The last two references are valid ones for a field and a database, so a check that only asks
    // whether the number is known would let them through.
    const std::vector<std::string> boRefs{"0", "987654", Expand("{gone}"), Expand("{age}"), Expand("{db}")};
    // The words after the command are its other arguments, without the reference. They are filled
    // in so that the 391 expected below comes from the reference, not from a missing name.
    const std::vector<std::vector<std::string>> boCommands{
        {"BASEOBJECT_CHANGENAME", "x"}, {"BASEOBJECT_GETRECORDCOUNT"}, {"BASEOBJECT_MAKENEWFIELD", "n", "Long"},
        {"BASEOBJECT_REMOVEFIELD", "1"}, {"BASEOBJECT_CHANGEFIELDNAME", "1", "x"},
        {"BASEOBJECT_CHANGEFIELDTYPE", "1", "Long"}, {"BASEOBJECT_CHANGEFIELDLENGTH", "1", "2"},
        {"BASEOBJECT_CHANGEFIELDLANGUAGE", "1", "x"}, {"BASEOBJECT_CHANGEFIELDTARGET", "1", "1", "0"},
        {"BASEOBJECT_CHANGEFIELDMETHOD", "1", "x"}, {"BASEOBJECT_CHANGEENCRYPTION", "a", "b"},
        {"BASEOBJECT_SETENCRYPTION", "a"}, {"BASEOBJECT_GETFIELDCOUNT"}, {"BASEOBJECT_GETFIELDNAME", "1"},
        {"BASEOBJECT_GETFIELDREF", "1"},
    };
    const std::vector<std::string> fieldRefs{"0", "987654", Expand("{stalefield}"), Expand("{bo}")};
    // Not every command answers with the bare error: FIELD_GETSEGMENTSIZE gives 0 and no error at
    // all, and FIELD_GETFLAG puts its default FALSE before the error.
    const struct {
        std::vector<std::string> words;
        const char* bad;
    } fieldCommands[] = {
        {{"FIELD_ISNULL"}, "ERROR 525"},         {{"FIELD_GETNAME"}, "ERROR 525"},
        {{"FIELD_GETTYPE"}, "ERROR 525"},        {{"FIELD_GETLENGTH"}, "ERROR 525"},
        {{"FIELD_GETLANGUAGE"}, "ERROR 525"},    {{"FIELD_GETSEGMENTSIZE"}, "0"},
        {{"FIELD_GETTARGET"}, "ERROR 525"},      {{"FIELD_GETDELETIONCONTROL"}, "ERROR 525"},
        {{"FIELD_GETMETHOD"}, "ERROR 525"},      {{"FIELD_GETFLAG", "1"}, "FALSEERROR 525"},
        {{"FIELD_SETFLAG", "1", "TRUE"}, "ERROR 525"}, {{"FIELD_GETVALUE"}, "ERROR 525"},
        {{"FIELD_SETVALUE", "1"}, "ERROR 525"},  {{"FIELD_SETBLANK"}, "ERROR 525"},
    };
    // The result texts must be the same at both debug levels; only what goes to the error stream
    // may differ, and that is captured and dropped.
    for (int level : {0, 1}) {
        testing::internal::CaptureStderr();
        host.Run({"SETDEBUGLEVEL", std::to_string(level)});
        for (const auto& c : boCommands)
            for (const auto& r : boRefs) {
                std::vector<std::string> words{c[0], r};
                // The reference goes between the command and its other words, as in
                // BASEOBJECT_CHANGEFIELDNAME 0 1 x. That makes 15 commands times 5 references, 75
                // calls at each level.
                words.insert(words.end(), c.begin() + 1, c.end());
                EXPECT_EQ(host.Run(words), "ERROR 391") << c[0] << " " << r;
            }
        for (const auto& c : fieldCommands)
            for (const auto& r : fieldRefs) {
                std::vector<std::string> words{c.words[0], r};
                words.insert(words.end(), c.words.begin() + 1, c.words.end());
                EXPECT_EQ(host.Run(words), c.bad) << c.words[0] << " " << r;
            }
        // The encryption commands pass over a field of 0 quietly.
        EXPECT_EQ(host.Run({"FIELD_SETENCRYPTION", "0", "k"}), "");
        EXPECT_EQ(host.Run({"FIELD_CHANGEENCRYPTION", "0", "k", "l"}), "");
        // Only 0 is passed over. An invented reference is still an error, so the quiet case does
        // not hide a wrong number.
        EXPECT_EQ(host.Run({"FIELD_SETENCRYPTION", "987654", "k"}), "ERROR 525");
        host.Run({"SETDEBUGLEVEL", "0"});
        // Google Test allows one capture of a stream at a time, so each must end before the next
        // pass begins. The checks in this loop are EXPECT for that reason too: an ASSERT would
        // return with the capture still open.
        testing::internal::GetCapturedStderr();
    }
    // A pointer field's target is a checked reference too.
    EXPECT_EQ(host.Run({"BASEOBJECT_MAKENEWFIELD", Expand("{bo}"), "p", "ObjectPtr", "987654"}), "ERROR 391");
    // The base object itself is valid here, so 391 can only come from the target, which is stale.
    EXPECT_EQ(host.Run({"BASEOBJECT_MAKENEWFIELD", Expand("{bo}"), "p", "ObjectPtr", Expand("{gone}")}), "ERROR 391");
}

} // namespace
