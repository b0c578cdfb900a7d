// Export and import again: a table of every stored field type with the hard
// values (delimiters, quotes, CR, LF, a quote before a comma, long values)
// goes out in plain and in comma mode, with CR and with LF records, and
// comes back unchanged into an empty table (an empty text reads back as
// NULL). The comma mode is also checked against files written and read by
// Python's csv module (tests/database/fixtures/text_csv_cases.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_FieldTypes.h"
#include "tests/database/FBL_TextSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

const Value N;
Value V(const std::string& s) { return s; }

// The texts that the quoting must carry (for the text-like types).
const std::vector<Value> kHardTexts = {
    V("plain"),     V("a\tb"),     V("a,b"),   V("x\ry"),       V("p\nq"),   V("\r\n"),  V("\"lead"),
    V("mid\"dle"),  V("trail\""),  V("\","),   V("\"\""),       V("\"a\tb"), V(",\t\r\n\""), N,
    V(" spaced "),  V("\xE9t\xE9"), V("end,\""), V("\t"),       V("\r"),     V("\n"),
};

struct TypeCase {
    const char* name;
    FieldMaker make;
    std::vector<Value> values;
};

// Every stored type, Nullable where it may be, with values whose text form
// reads back (binary values hold no zero byte; a BLOB's text form is its
// hex dump).
std::vector<TypeCase> TypeCases() {
    const uint16_t n = fbl::kFieldNullable;
    return {
        {"bool", TypeField("bool", fbl::kTypeBoolean, n), {V("1"), V("0"), N}},
        {"byte", TypeField("byte", fbl::kTypeByte, n), {V("0"), V("255"), V("7"), N}},
        {"short", TypeField("short", fbl::kTypeShort, n), {V("-32768"), V("32767"), V("0"), N}},
        {"ushort", TypeField("ushort", fbl::kTypeUShort, n), {V("65535"), V("0"), N}},
        {"medium", TypeField("medium", fbl::kTypeMedium, n), {V("-8388608"), V("8388607"), N}},
        {"umedium", TypeField("umedium", fbl::kTypeUMedium, n), {V("16777215"), V("0"), N}},
        {"long", TypeField("long", fbl::kTypeLong, n | fbl::kFieldIndexed), {V("-2147483648"), V("2147483647"), V("0"), N}},
        {"ulong", TypeField("ulong", fbl::kTypeULong, n), {V("4294967295"), V("0"), N}},
        {"llong", TypeField("llong", fbl::kTypeLLong, n), {V("-9223372036854775808"), V("9223372036854775807"), N}},
        {"ullong", TypeField("ullong", fbl::kTypeULLong, n), {V("18446744073709551615"), V("0"), N}},
        {"float", TypeField("float", fbl::kTypeFloat, n), {V("1.5"), V("-0.25"), V("3e+10"), N}},
        {"double", TypeField("double", fbl::kTypeDouble, n), {V("3.141592653589793"), V("-1e-300"), V("0"), N}},
        {"date", TypeField("date", fbl::kTypeDate, n), {V("12/31/1999"), V("02/29/2000"), N}},
        {"time", TypeField("time", fbl::kTypeTime, n), {V("23:59:59"), V("00:00:01"), N}},
        {"datetime", TypeField("datetime", fbl::kTypeDateTime, n), {V("02/29/2000 12:34:56"), N}},
        {"string", String("string", 40, n | fbl::kFieldIndexed), kHardTexts},
        {"varchar", TypeField("varchar", fbl::kTypeVarChar, n), kHardTexts},
        {"text", TypeField("text", fbl::kTypeText), kHardTexts},
        {"fixedbin", TypeField("fixedbin", fbl::kTypeFixedBinary, n), kHardTexts},
        {"varbin", TypeField("varbin", fbl::kTypeVarBinary, n), kHardTexts},
        {"blob", TypeField("blob", fbl::kTypeBLOB), {V("00 01 FF 22 2C 09 0D 0A"), N, V("41")}},
    };
}

// Rows enough that every column shows each of its values, plus a long one.
Rows HardRows(const std::vector<TypeCase>& types) {
    size_t count = 0;
    for (const TypeCase& t : types) count = std::max(count, t.values.size());
    Rows rows;
    for (size_t i = 0; i < count; ++i) {
        Row row;
        for (const TypeCase& t : types) row.push_back(t.values[i % t.values.size()]);
        rows.push_back(row);
    }
    return rows;
}

struct Mode {
    const char* name;
    uint8_t f;
    uint8_t r;
};

// The source table is in one byte order and the copy in the other, so that
// the text forms (the Text field's bytes translated on a file of the other
// order) meet in the middle.
class FBL_TextRoundTripOrders : public fbl_test::WithEngineCaches, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(FBL_TextRoundTripOrders, EveryFieldTypeComesBackUnchangedInBothModes) {
    const uint8_t sourceOrder = GetParam();
    const uint8_t copyOrder = sourceOrder == fbl::kBigEndianMark ? fbl::kLittleEndianMark : fbl::kBigEndianMark;
    const std::vector<TypeCase> types = TypeCases();
    std::vector<FieldMaker> makers;
    for (const TypeCase& t : types) makers.push_back(t.make);
    TableDataBase source("rt-source.oxd", makers);
    source.Create(sourceOrder);
    Rows rows = HardRows(types);
    // A record longer than the export's first record buffer.
    Row longRow = rows.front();
    longRow[17] = V(std::string(50000, 'w') + "\"," + std::string(10, 'z'));
    rows.push_back(longRow);
    AddRows(source.table.get(), rows);
    const Rows stored = Dump(source.table.get());
    ASSERT_EQ(stored.size(), rows.size());

    const std::vector<Mode> modes = {
        {"tab, CR", '\t', '\r'}, {"tab, LF", '\t', '\n'}, {"comma, CR", ',', '\r'},
        {"comma, LF", ',', '\n'}, {"semicolon, CR", ';', '\r'},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        ExportFile(source.table.get(), AllFields(source.table.get()), "rt.txt", m.f, m.r);
        TableDataBase copy("rt-copy.oxd", makers);
        copy.Create(copyOrder);
        ImportRun run = ImportFile("rt.txt", AllFields(copy.table.get()), m.f, m.r);
        ASSERT_TRUE(run.ready);
        EXPECT_EQ(run.columns, types.size());
        const Rows back = Dump(copy.table.get());
        ASSERT_EQ(back.size(), stored.size());
        for (size_t i = 0; i < stored.size(); ++i)
            for (size_t c = 0; c < types.size(); ++c) {
                // The format has one form for an empty text and NULL (a
                // field that cannot be NULL reads an empty value for both).
                auto form = [](const Value& v) { return (v && v->empty()) ? N : v; };
                EXPECT_EQ(form(back[i][c]), form(stored[i][c])) << "row " << i << ", " << types[c].name << ": " << Show(back[i][c])
                                                << " for " << Show(stored[i][c]);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FBL_TextRoundTripOrders,
                         ::testing::Values(uint8_t{fbl::kBigEndianMark}, uint8_t{fbl::kLittleEndianMark}),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return info.param == fbl::kBigEndianMark ? "FromBigEndian" : "FromLittleEndian";
                         });

TEST_WITH_CACHES(FBL_TextRoundTrip, AVerticalTabCannotBeExportedInPlainMode) {
    TableDataBase t("vt.oxd", {String("s", 40, fbl::kFieldNullable)});
    t.Create();
    AddRows(t.table.get(), {{V("fine")}, {V("a\vb")}});
    try {
        ExportFile(t.table.get(), AllFields(t.table.get()), "vt.txt");
        ADD_FAILURE() << "a VT was written";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kWrongParameterType);
    }
    // The record before it reached the file.
    EXPECT_EQ(FileText("vt.txt"), "fine\r");
    ExportFile(t.table.get(), AllFields(t.table.get()), "vt.csv", ',', '\r');
    EXPECT_EQ(FileText("vt.csv"), "\"fine\"\r\"a\vb\"\r");
}

// ---------------------------------------------------------------- Python's csv module

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The records csv.reader found in the fixture.
Rows PythonRows(const std::string& fixture) {
    std::ifstream in(SourcePath("tests/database/fixtures/csv-expected.txt"), std::ios::binary);
    Rows rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        if (name != fixture) continue;
        Row row;
        std::string field;
        while (words >> field) row.push_back(field == "-" ? N : V(Text(FromHex(field))));
        rows.push_back(row);
    }
    return rows;
}

std::vector<FieldMaker> CsvFields() {
    return {TypeField("n", fbl::kTypeLong, fbl::kFieldNullable), String("s", 40, fbl::kFieldNullable),
            TypeField("t", fbl::kTypeText)};
}

TEST_WITH_CACHES(FBL_TextRoundTrip, CommaFilesOfPythonsCsvModuleReadAsItReadsThem) {
    // The CR file is read with CR records, the CRLF file with either.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> fixtures = {
        {"csv-quote-all.csv", {'\r'}}, {"csv-minimal-crlf.csv", {'\r', '\n'}}};
    for (const auto& [fixture, delimiters] : fixtures) {
        SCOPED_TRACE(fixture);
        const Rows expected = PythonRows(fixture);
        ASSERT_EQ(expected.size(), 10u);
        PutDiskBytes(PathIn("py.csv"), DiskBytes(SourcePath(std::string("tests/database/fixtures/") + fixture)));
        for (uint8_t r : delimiters) {
            SCOPED_TRACE(r == '\r' ? "CR" : "LF");
            TableDataBase t("py.oxd", CsvFields());
            t.Create();
            ImportFile("py.csv", AllFields(t.table.get()), ',', r);
            const Rows got = Dump(t.table.get());
            EXPECT_EQ(got, expected) << Show(got);
        }
    }
}

TEST_WITH_CACHES(FBL_TextRoundTrip, TheCommaExportIsWhatPythonWritesWithEveryValueQuoted) {
    TableDataBase t("pyout.oxd", CsvFields());
    t.Create();
    AddRows(t.table.get(), PythonRows("csv-quote-all.csv"));
    ExportFile(t.table.get(), AllFields(t.table.get()), "pyout.csv", ',', '\r');
    EXPECT_EQ(DiskBytes(PathIn("pyout.csv")), DiskBytes(SourcePath("tests/database/fixtures/csv-quote-all.csv")));
}

} // namespace
