/*
 * Checks the error table and the exception classes that draw their messages from it. The table
 * tests go by position: a code is looked up, then an exception built from that code alone must
 * give the row's message in both string forms. Later tests give an exception its own message, read
 * messages with the engine resources open, and throw the classes to see which handlers take them.
 * Text and PascalText turn both forms into std::string, so that one expected value serves for the
 * two.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "core/FBL_Exception.h"
#include "core/FBL_String.h"
#include "tests/support/TestPlatform.h"

namespace {

// The first byte holds the length and the characters follow it, so the bytes 3, 'a', 'b', 'c' give
// "abc". No terminating zero is looked for.
std::string Pascal(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The length is passed along with the pointer, so the comparison covers the whole string and would
// not stop early at a zero byte.
std::string Text(const xFBL_Exception& e) {
    FBL_String s;
    e.GetErrorString(&s);
    return std::string(s.c_str(), s.Length());
}

std::string PascalText(const xFBL_Exception& e) {
    // One length byte plus the 255 characters that such a byte can count at most.
    unsigned char out[256];
    e.GetErrorPascalString(out);
    return Pascal(out);
}

} // namespace

TEST(ErrorTable, EveryRowInOrderWithItsExactMessage) {
    // The whole table as scripts read it, typos included.
    const fbl::ErrorRow expected[] = {
        {0, "No error"}, {300, "Internal error"}, {301, "DataFile error"}, {302, "Table error"},
        {303, "Field error"}, {304, "Index error"}, {305, "Parser error"}, {306, "Cache not exists"},
        {307, "Assertion fail"}, {308, "Assertion NULL"}, {309, "Cache is small for this database"},
        {310, "Wrong parameter type"}, {311, "Not enough RAM"}, {320, "Can not open a new version"},
        {321, "Can not read domain"}, {322, "File not found"}, {323, "BaseObject not found"},
        {324, "Field not found"}, {325, "Wrong password"}, {326, "Wrong encryption key"},
        {327, "Database is not opened"}, {328, "Wrong structure encryption key"},
        {340, "Field not indexed"}, {341, "Field is constant"}, {342, "Field is method"},
        {343, "Field is composed"}, {344, "Field is unique"}, {345, "Index not sorted"},
        {346, "Field name not unique"}, {347, "Field is not method"},
        {348, "Error of inventory page of VarChar field"}, {349, "Cannot create a field"},
        {350, "Language not found"}, {351, "VarChar field corrupted"}, {360, "Table is empty"},
        {361, "Table is corrupted"}, {362, "Record not found"}, {370, "Index corrupted"},
        {371, "Cannot to build index"}, {372, "Error of inventory page of Index"},
        {380, "Need a value"}, {381, "Need left bound"}, {382, "Need right bound"},
        {390, "Wrong dbRef"}, {391, "Wrong boRef"}, {392, "Wrong fldRef"}, {393, "Wrong CursorRef"},
        {500, "OBL internal error"}, {501, "BaseObject error"}, {502, "Relation error"},
        {503, "Database error"}, {510, "Wrong database name"}, {520, "Wrong base number"},
        {521, "Wrong child type"}, {522, "Object is not empty"}, {523, "Corrupted chain"},
        {524, "Expected BaseObject not found"}, {525, "Expected field fot found"},
        {550, "Can not relate"}, {551, "Relation is not empty"}, {600, "Expected key word SELECT"},
        {601, "Expected key word FROM"}, {602, "Table Not Found"}, {603, "Field Not Found"},
        {604, "Syntax error"}, {605, "Can't be updated"}, {606, "Expected key word NULL"},
        {607, "Expected '('"}, {608, "Expected ')'"}, {609, "Expected expression"},
        {610, "Wrong field type"}, {611, "Not string field"}, {612, "Expected value"},
        {613, "Wrong link"}, {614, "Ambiguous link"}, {615, "Missing link"},
        {616, "Wrong expression"}, {617, "Mixed agregate and normal functions"},
        {618, "Expected ','"}, {619, "Not enough parameters"}, {620, "Expected key word TABLE"},
        {621, "Expected key word WHERE"}, {622, "Expected key word INTO"},
        {623, "Expected key word VALUES"}, {624, "Expected key word SET"}, {625, "Expected '='"},
        {626, "Expected '.'"}, {627, "Invalid field length"}, {628, "Invalid field value"},
        {629, "Missing field values"}, {630, "Expected string constant"},
        {640, "ORDER BY field must be from table that has at least one SELECTed field."},
        // Added after the original rows, which keep their positions.
        {363, "Record is locked by another thread"},
    };
    // Counted from the list above, so a row added there also needs the number in the assertion
    // below changed.
    constexpr size_t kRows = sizeof expected / sizeof expected[0];
    static_assert(kRows == 93);
    // Must stop the test on a mismatch: the loop indexes kErrorTable by kRows and would read past
    // the end of a shorter table.
    ASSERT_EQ(fbl::kErrorTableSize, kRows);
    for (size_t i = 0; i < kRows; ++i) {
        SCOPED_TRACE(expected[i].code);
        EXPECT_EQ(fbl::kErrorTable[i].code, expected[i].code);
        // The lookup gives a position counted from 1, which leaves 0 free to mean "no row". Code 0
        // is the first row and gives 1; code 363 stands last, at i = 92, and gives 93, so
        // positions do not follow the numeric order of the codes.
        EXPECT_EQ(fbl::ErrorTableLookup(expected[i].code), i + 1);
        xFBL_Exception e(expected[i].code);
        EXPECT_EQ(Text(e), expected[i].message);
        EXPECT_EQ(PascalText(e), expected[i].message);
    }
}

// An unknown code is no failure: the lookup gives 0 and both string forms come out empty. The
// codes tried lie below the table's range, above it, and in its gaps, as 312 does between 311 and
// 320.
TEST(ErrorTable, CodesWithoutARowHaveNoText) {
    for (int32_t code : {999, -39, -43, 1, 312}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(fbl::ErrorTableLookup(code), 0u);
        xFBL_Exception e(code);
        EXPECT_EQ(Text(e), "");
        EXPECT_EQ(PascalText(e), "");
    }
}

TEST(xFBL_Exception, OwnMessageWinsAndIsCutTo255ForThePascalForm) {
    // Longer than the 255 characters a Pascal string can hold, so the two forms must differ.
    std::string longText(300, 'm');
    xFBL_Exception e(fbl::kInternalError, longText.c_str());
    EXPECT_EQ(Text(e), longText);
    // The first 255 characters are kept and the last 45 dropped; the length byte must read 255,
    // not 300 wrapped round to 44.
    EXPECT_EQ(PascalText(e), longText.substr(0, 255));
    xFBL_Exception copy = e;  // thrown by value: the copy owns its own text
    EXPECT_EQ(Text(copy), longText);
    // A null destination must be accepted. Nothing is compared here: the check is that the call
    // returns.
    e.GetErrorString(nullptr);
}

TEST(xFBL_Exception, ResourceListIsReadFirstWhenOpen) {
    FBL_InstallEngineResources();
    // The Mac build reads a resource file only while it is open; the Windows
    // build's installed lists are always searched.
    fbl_test::EngineResourcesOpen resources;
    // The object stays in scope to the end of the test, so both lookups below run while the
    // resources are open.
    ASSERT_TRUE(resources.IsOpen());
    EXPECT_EQ(PascalText(xFBL_Exception(fbl::kNoError)), "No error");
    EXPECT_EQ(PascalText(xFBL_Exception(640)),
              "ORDER BY field must be from table that has at least one SELECTed field.");
}

namespace {

// One row per class: how to throw it, the code it must carry, and which families' handlers must
// match. The rows are filled by position, so the order of the flags matters.
struct ClassCase {
    void (*raise)();
    int32_t code;
    bool isDataFile, isField, isParser, isIndex, isOBL;
};

// Gives each class a plain function of the same signature, so that different types can sit in one
// array. It needs a default constructor, which is where the class sets its own code.
template <class E>
void Raise() {
    throw E();
}

} // namespace

// Each row sets exactly one family flag, so a class that slipped into a second family fails as
// surely as one that left its own. The xOBL classes must stay out of the four xFBL families and
// still be caught as xFBL_Exception.
TEST(xFBL_Exception, ClassesCarryTheirCodesAndCatchByFamily) {
    const ClassCase cases[] = {
        {Raise<xFBL_DataFileError>, 301, true, false, false, false, false},
        {Raise<xFBL_CantOpenNewVersion>, 320, true, false, false, false, false},
        {Raise<xFBL_CantReadDomain>, 321, true, false, false, false, false},
        {Raise<xFBL_WrongEncryptionKey>, 326, true, false, false, false, false},
        {Raise<xFBL_DatabaseIsNotOpened>, 327, true, false, false, false, false},
        {Raise<xFBL_WrongStructureEncryptionKey>, 328, true, false, false, false, false},
        {Raise<xFBL_FieldIsConstant>, 341, false, true, false, false, false},
        {Raise<xFBL_FieldIsUnique>, 344, false, true, false, false, false},
        {Raise<xFBL_InvPageVarChar>, 348, false, true, false, false, false},
        {Raise<xFBL_CorruptedVarChar>, 351, false, true, false, false, false},
        {Raise<xFBL_NeedValue>, 380, false, false, true, false, false},
        {Raise<xFBL_NeedLeftBound>, 381, false, false, true, false, false},
        {Raise<xFBL_NeedRightBound>, 382, false, false, true, false, false},
        {Raise<xFBL_SXCorrupted>, 370, false, false, false, true, false},
        {Raise<xFBL_InvPage>, 372, false, false, false, true, false},
        {Raise<xFBL_FailToBuild>, 371, false, false, false, true, false},
        {Raise<xOBL_BaseObjectError>, 501, false, false, false, false, true},
        {Raise<xOBL_WrongChildType>, 521, false, false, false, false, true},
        {Raise<xOBL_CorruptedChain>, 523, false, false, false, false, true},
        {Raise<xOBL_ExpectedBONotFound>, 524, false, false, false, false, true},
        {Raise<xOBL_ExpectedFieldNotFound>, 525, false, false, false, false, true},
        {Raise<xOBL_RelationIsNotEmpty>, 551, false, false, false, false, true},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            // Caught by reference below: a catch by value would slice the object down to the base,
            // and every cast would then give null.
            c.raise();
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), c.code);
            // The pointer form of dynamic_cast gives null for an unrelated class instead of
            // throwing. For code 372 only the cast to xFBL_IndexError may succeed.
            EXPECT_EQ(dynamic_cast<const xFBL_DataFileError*>(&e) != nullptr, c.isDataFile);
            EXPECT_EQ(dynamic_cast<const xFBL_FieldError*>(&e) != nullptr, c.isField);
            EXPECT_EQ(dynamic_cast<const xFBL_ParserError*>(&e) != nullptr, c.isParser);
            EXPECT_EQ(dynamic_cast<const xFBL_IndexError*>(&e) != nullptr, c.isIndex);
            EXPECT_EQ(dynamic_cast<const xOBL_Exception*>(&e) != nullptr, c.isOBL);
        }
    }
}

// Here the handlers name the family itself, as calling code would. An exception outside that
// family would leave the test uncaught and fail it.
TEST(xFBL_Exception, IndexHandlerCatchesInvPage) {
    bool caught = false;
    try {
        throw xFBL_InvPage();
    } catch (const xFBL_IndexError& e) {
        caught = e.GetCode() == 372;
    }
    EXPECT_TRUE(caught);
    bool relation = false;
    try {
        throw xOBL_RelationIsNotEmpty();
    } catch (const xOBL_RelationError&) {
        relation = true;
    }
    EXPECT_TRUE(relation);
    try {
        // This class takes its code from the thrower, and the code must survive being caught
        // through the xOBL base.
        throw xOBL_ParserError(fbl::kExpectedCloseParen);
    } catch (const xOBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), 608);
    }
}
