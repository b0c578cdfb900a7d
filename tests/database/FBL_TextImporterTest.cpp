// The text importer over a real table: the format's cases (plain and comma
// mode, CR, LF and CRLF files, quotes, skipped and missing columns, long
// records), the ways records are added (uniqueness before a record is
// written, small against large imports), and the fault loops of a large
// import in both modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/database/FBL_TextSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

std::vector<FieldMaker> ThreeFields(uint16_t nFlags = fbl::kFieldIndexed | fbl::kFieldNullable) {
    return {Long("n", nFlags), String("s", 40, fbl::kFieldIndexed | fbl::kFieldNullable), TypeField("t", fbl::kTypeText)};
}

const Value N;  // NULL
Value V(const char* s) { return std::string(s); }
Value V(const std::string& s) { return s; }

struct FormatCase {
    const char* name;
    uint8_t f;
    uint8_t r;
    std::string file;
    Rows expected;
};

TEST_WITH_CACHES(FBL_TextImporter, ReadsTheFormatsCases) {
    const std::vector<FormatCase> cases = {
        {"two tab lines, the first is data", '\t', '\r', "1\tabc\r2\tdef\r", {{V("1"), V("abc"), N}, {V("2"), V("def"), N}}},
        {"CR without a final delimiter", '\t', '\r', "1\tabc\r2\tdef", {{V("1"), V("abc"), N}, {V("2"), V("def"), N}}},
        {"LF file", '\t', '\n', "1\tabc\n2\tdef\n", {{V("1"), V("abc"), N}, {V("2"), V("def"), N}}},
        {"LF file without a final delimiter", '\t', '\n', "1\tabc\n2\tdef", {{V("1"), V("abc"), N}, {V("2"), V("def"), N}}},
        {"one LF line without a delimiter", '\t', '\n', "7\tx", {{V("7"), V("x"), N}}},
        {"CRLF read with CR", '\t', '\r', "1\tabc\r\n2\tdef\r\n", {{V("1"), V("abc"), N}, {V("2"), V("def"), N}}},
        {"CRLF read with LF", '\t', '\n', "1\tabc\r\n2\tdef\r\n", {{V("1"), V("abc"), N}, {V("2"), V("def"), N}}},
        {"fewer columns leave NULL, an empty column is NULL", '\t', '\r', "1\r\tb\tt\r", {{V("1"), N, N}, {N, V("b"), V("t")}}},
        {"columns past the targets are ignored", '\t', '\r', "1\ta\tb\tc\td\r", {{V("1"), V("a"), V("b")}}},
        {"a blank line is a record of NULLs", '\t', '\r', "1\ta\r\r2\tb\r", {{V("1"), V("a"), N}, {N, N, N}, {V("2"), V("b"), N}}},
        {"VT becomes CR in plain mode", '\t', '\r', "1\ta\vb\r", {{V("1"), V("a\rb"), N}}},
        {"plain quoted fields hold delimiters and quotes", '\t', '\r', "1\t\"a\tb\"\t\"x\ry\"\"z\"\r",
         {{V("1"), V("a\tb"), V("x\ry\"z")}}},
        {"plain: a quote inside an unquoted value is data", '\t', '\r', "1\tab\"c\r", {{V("1"), V("ab\"c"), N}}},
        {"comma: quoted comma and doubled quotes", ',', '\r', "\"1\",\"a,b\",\"say \"\"hi\"\"\"\r",
         {{V("1"), V("a,b"), V("say \"hi\"")}}},
        {"comma: an unquoted last field ends its record", ',', '\r', "1,abc\r2,def\r", {{V("1"), V("abc"), N}, {V("2"), V("def"), N}}},
        {"comma: a quoted value holds R and LF", ',', '\r', "1,\"x\ry\",\"p\r\nq\"\r2,z\r",
         {{V("1"), V("x\ry"), V("p\r\nq")}, {V("2"), V("z"), N}}},
        {"comma: a value holding \", reads back whole", ',', '\r', "1,\"a\"\",b\",c\r", {{V("1"), V("a\",b"), V("c")}}},
        {"comma: VT is kept", ',', '\r', "1,\"a\vb\"\r", {{V("1"), V("a\vb"), N}}},
        {"comma: bytes after a closing quote are kept", ',', '\r', "1,\"ab\"cd,e\r", {{V("1"), V("abcd"), V("e")}}},
        {"comma: an empty quoted value is NULL", ',', '\r', "\"\",\"\",x\r", {{N, N, V("x")}}},
        {"comma: CRLF read with LF", ',', '\n', "\"1\",\"a\"\r\n2,b\r\n", {{V("1"), V("a"), N}, {V("2"), V("b"), N}}},
        {"comma: an unclosed quote runs to the end", ',', '\r', "1,\"abc\rdef", {{V("1"), V("abc\rdef"), N}}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        TableDataBase t("fmt.oxd", ThreeFields());
        t.Create();
        PutFile("fmt.txt", c.file);
        ImportRun run = ImportFile("fmt.txt", AllFields(t.table.get()), c.f, c.r);
        ASSERT_TRUE(run.ready);
        const Rows got = Dump(t.table.get());
        EXPECT_EQ(got, c.expected) << Show(got);
        EXPECT_EQ(run.ids.size(), c.expected.size());
    }
}

TEST_WITH_CACHES(FBL_TextImporter, ASkippedColumnLeavesItsTargetOut) {
    TableDataBase t("skip.oxd", ThreeFields());
    t.Create();
    PutFile("skip.txt", "1\tnot this\tthird\r2\tno\t\r");
    ImportFile("skip.txt", {t.F("n"), nullptr, t.F("t")});
    EXPECT_EQ(Dump(t.table.get()), (Rows{{V("1"), N, V("third")}, {V("2"), N, N}}));
}

TEST_WITH_CACHES(FBL_TextImporter, AnEmptySourceImportsNothingAndLeavesTheStateUntouched) {
    TableDataBase t("empty.oxd", ThreeFields());
    t.Create();
    PutFile("empty.txt", "");
    FBL_TextImporter importer(new FBL_PlatformFile(SpecIn("empty.txt")), true);
    importer.Prepare();
    ASSERT_TRUE(importer.IsReady());
    EXPECT_EQ(importer.GetColumnCount(), 0);
    importer.AddField(t.F("n"));
    importer.Run();
    EXPECT_EQ(importer.GetState(), FBL_Task::kMade);
    EXPECT_EQ(t.table->GetRecordCount(), 0u);
}

TEST_WITH_CACHES(FBL_TextImporter, ALongRecordIsReadWholeAndALongValueIsCutToTheField) {
    TableDataBase t("long.oxd", ThreeFields());
    t.Create();
    std::string text(45000, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::string tooLong(60, 'q');
    PutFile("long.txt", "1\t" + tooLong + "\t" + text + "\r2\tb\tc\r");
    ImportFile("long.txt", AllFields(t.table.get()));
    EXPECT_EQ(Dump(t.table.get()), (Rows{{V("1"), V(std::string(40, 'q')), V(text)}, {V("2"), V("b"), V("c")}}));
}

TEST(FBL_TextImporter, DelimitersThatCannotBeToldApartRaise310) {
    EngineCaches caches;
    PutFile("d.txt", "1\r");
    for (auto [f, r] : std::vector<std::pair<uint8_t, uint8_t>>{{'\t', '\t'}, {'"', '\r'}, {'\t', '"'}}) {
        try {
            FBL_TextImporter importer(new FBL_PlatformFile(SpecIn("d.txt")), true, f, r);
            ADD_FAILURE() << "no error for " << int(f) << "/" << int(r);
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kWrongParameterType);
        }
    }
}

// A source handed over that can't be opened raises, and goes with the
// failure (the sanitizer leg sees a leak).
TEST(FBL_TextImporter, ASourceThatCannotBeOpenedRaisesAndIsDeleted) {
    EngineCaches caches;
    EXPECT_THROW(FBL_TextImporter(new FBL_PlatformFile(SpecIn("no-such-file.txt")), true), xFBL_Exception);
}

// A repeated Unique value stops the import with 344 before anything of that
// record is written, in both ways of adding; the records before it stay, and
// the unique index builds (it never holds the value twice).
TEST_WITH_CACHES(FBL_TextImporter, ARepeatedUniqueValueStopsTheImportBeforeTheRecordIsWritten) {
    for (bool prefill : {false, true}) {
        SCOPED_TRACE(prefill ? "small import" : "large import");
        TableDataBase t("uniq.oxd", ThreeFields(fbl::kFieldIndexed | fbl::kFieldUnique | fbl::kFieldNullable));
        t.Create();
        if (prefill) {
            // Enough records that the file below is a small import.
            std::string many;
            for (int i = 1000; i < 4000; ++i) many += std::to_string(i) + "\r";
            PutFile("many.txt", many);
            ImportFile("many.txt", {t.F("n")});
        }
        const uint32_t before = t.table->GetRecordCount();
        PutFile("uniq.txt", "1\ta\r2\tb\r1\tc\r3\td\r");
        FBL_TextImporter* importer = new FBL_TextImporter(new FBL_PlatformFile(SpecIn("uniq.txt")), true);
        importer->Prepare();
        for (FBL_BaseField* f : AllFields(t.table.get())) importer->AddField(f);
        try {
            RunTask(importer);
            ADD_FAILURE() << "the repeated value was taken";
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kFieldIsUnique);
        }
        EXPECT_EQ(t.table->GetRecordCount(), before + 2);
        const int32_t one = 1;
        std::unique_ptr<FBL_BitSet> ones(t.F("n")->FindEqual(&one));
        ASSERT_TRUE(ones);
        EXPECT_EQ(ones->GetCount(), 1u);
        t.Reopen();
        EXPECT_EQ(t.table->GetRecordCount(), before + 2);
        t.table->LastRecord();
        EXPECT_EQ(ValueOf(t.F("s")), V("b"));
    }
}

// A large import drops the indexes that are not built: a Unique field's
// checks still run for every record (building the index when they need
// it), so a repeat of a value already stored is refused before it is
// written and no index is ever built over two equal values.
TEST_WITH_CACHES(FBL_TextImporter, AUniqueFieldWhoseIndexIsDroppedStillRefusesARepeat) {
    TableDataBase t("dropped.oxd", ThreeFields(fbl::kFieldIndexed | fbl::kFieldUnique | fbl::kFieldNullable));
    t.Create();
    AddRows(t.table.get(), {{V("1"), V("old"), V("x")}});
    t.F("n")->DropIndex(true);
    PutFile("dropped.txt", "2\ta\r1\tb\r");
    try {
        ImportFile("dropped.txt", AllFields(t.table.get()));
        ADD_FAILURE() << "the repeated value was taken";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kFieldIsUnique);
    }
    EXPECT_EQ(t.table->GetRecordCount(), 2u);
    t.Reopen();
    EXPECT_EQ(Dump(t.table.get()), (Rows{{V("1"), V("old"), V("x")}, {V("2"), V("a"), N}}));
    const int32_t one = 1;
    std::unique_ptr<FBL_BitSet> ones(t.F("n")->FindEqual(&one));
    ASSERT_TRUE(ones);
    EXPECT_EQ(Members(ones.get()), (std::vector<uint32_t>{1}));
}

// A file imported into a table that holds records (a small import) and into
// an empty one (a large import) gives the same records and index answers.
TEST_WITH_CACHES(FBL_TextImporter, SmallAndLargeImportsGiveTheSameRecords) {
    std::string file;
    Rows rows;
    for (int i = 0; i < 12; ++i) {
        const std::string s = "v" + std::to_string(i % 7);
        file += std::to_string(i % 5) + "\t" + s + "\tt" + std::to_string(i) + "\r";
        rows.push_back({V(std::to_string(i % 5)), V(s), V("t" + std::to_string(i))});
    }
    PutFile("same.txt", file);

    TableDataBase large("large.oxd", ThreeFields());
    large.Create();
    ImportRun l = ImportFile("same.txt", AllFields(large.table.get()));
    EXPECT_TRUE(l.large);

    TableDataBase small("small.oxd", ThreeFields());
    small.Create();
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "\r";
    PutFile("blank.txt", many);
    ImportFile("blank.txt", {small.F("t")});
    const uint32_t prefilled = small.table->GetRecordCount();
    ASSERT_EQ(prefilled, 20000u);
    ImportRun s = ImportFile("same.txt", AllFields(small.table.get()));
    EXPECT_FALSE(s.large);

    Rows tail = Dump(small.table.get());
    tail.erase(tail.begin(), tail.begin() + prefilled);
    EXPECT_EQ(tail, rows);
    EXPECT_EQ(Dump(large.table.get()), rows);
    for (int32_t key = 0; key < 5; ++key) {
        std::unique_ptr<FBL_BitSet> a(large.F("n")->FindEqual(&key));
        std::unique_ptr<FBL_BitSet> b(small.F("n")->FindEqual(&key));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->GetCount(), key < 2 ? 3u : 2u);
        EXPECT_EQ(b->GetCount(), a->GetCount());
        std::vector<uint32_t> shifted;
        for (uint32_t id : Members(a.get())) shifted.push_back(id + prefilled);
        EXPECT_EQ(Members(b.get()), shifted);
    }
    EXPECT_EQ(l.ids.size(), 12u);
    EXPECT_EQ(s.ids.front(), prefilled + 1);
}

// ---------------------------------------------------------------- fault loops

// The rows of the fault loops' file: row k (from 1) is record k.
Rows FaultRows() {
    Rows rows;
    for (int i = 1; i <= 150; ++i)
        rows.push_back({V(std::to_string(i % 17)), V("s" + std::to_string(i)), V(std::string(20 + i % 50, 'a' + i % 26))});
    return rows;
}
std::string FileOf(const Rows& rows) {
    std::string file;
    for (const Row& row : rows) file += *row[0] + "\t" + *row[1] + "\t" + *row[2] + "\r";
    return file;
}

// Closes the table and its database after a failure, dropping what the
// closes raise: the table goes before its database in any case (a close that
// raised must not leave it behind its database's close).
void CloseAfterFailure(TableDataBase& t) {
    if (t.table) {
        FBL_DropFailure([&] { t.table->Close(); });
        FormulaTables().erase(t.object.get());
        t.table.reset();
    }
    FBL_DropFailure([&] { t.Close(); });
}

// What a reopen finds is a table whose every record is the file's row of
// its id, with indexes that answer the values; prefix: the records are
// exactly rows 1..count.
void ExpectWholeRecords(TableDataBase& t, const Rows& rows, bool prefix) {
    FBL_Table* table = t.table.get();
    std::vector<uint32_t> ids;
    for (bool ok = table->FirstRecord(); ok; ok = table->NextRecord()) {
        const uint32_t id = table->GetCurrentRecord();
        ids.push_back(id);
        ASSERT_LE(id, rows.size());
        Row row;
        for (FBL_BaseField* f : AllFields(table)) row.push_back(ValueOf(f));
        EXPECT_EQ(row, rows[id - 1]) << "record " << id;
    }
    if (prefix) {
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
    }
    for (int32_t key = 0; key < 17; ++key) {
        std::unique_ptr<FBL_BitSet> found(t.F("n")->FindEqual(&key));
        std::vector<uint32_t> expected;
        for (uint32_t id : ids)
            if (*rows[id - 1][0] == std::to_string(key)) expected.push_back(id);
        EXPECT_EQ(found ? Members(found.get()) : std::vector<uint32_t>{}, expected) << "key " << key;
    }
}

TEST_WITH_CACHES(FBL_TextImporter, EveryFailingCallOfALargeImportReachesTheCallerAndLeavesWholeRecords) {
    const Rows rows = FaultRows();
    PutFile("fault.txt", FileOf(rows));
    TableDataBase t("fault.oxd", ThreeFields());
    // Everything the operation opens is closed in its own scope, so that
    // nothing is written after a stop point once it has returned.
    auto op = [&] {
        t.Open();
        FBL_CleanUpOnFailure([&] { ImportFile("fault.txt", AllFields(t.table.get())); },
                             [&] { CloseAfterFailure(t); });
        t.Close();
    };
    t.Create();
    t.Close();
    const uint32_t calls = CountIOCalls(op);
    ASSERT_GT(calls, 10u);
    const uint32_t step = FaultStride(calls, 24);
    for (uint32_t n = 1; n <= calls; n += step) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        t.Create();
        t.Close();
        bool completed = false;
        const int32_t code = CodeWithFailingCall(n, &completed, op);
        FBL_DropFailure([&] { t.Close(); });
        EXPECT_NE(code, 0) << "the failure must reach the caller";
        t.Open();
        ExpectWholeRecords(t, rows, true);
        t.Close();
    }
}

TEST_WITH_CACHES(FBL_TextImporter, AnImportCutOffAtAnyWriteLeavesWholeRecordsWithIndexesThatAgree) {
    const Rows rows = FaultRows();
    PutFile("stop.txt", FileOf(rows));
    TableDataBase t("stop.oxd", ThreeFields());
    // Everything the operation opens is closed in its own scope, so that
    // nothing is written after a stop point once it has returned.
    auto op = [&] {
        t.Open();
        FBL_CleanUpOnFailure([&] { ImportFile("stop.txt", AllFields(t.table.get())); },
                             [&] { CloseAfterFailure(t); });
        t.Close();
    };
    t.Create();
    t.Close();
    FaultPlan counting;
    SetFaultPlan(&counting);
    op();
    const uint32_t writes = GetFaultCounts().writes;
    SetFaultPlan(nullptr);
    ASSERT_GT(writes, 5u);
    const uint32_t step = FaultStride(writes, 24);
    for (uint32_t n = 1; n < writes; n += step) {
        SCOPED_TRACE("stop after write " + std::to_string(n) + " of " + std::to_string(writes));
        t.Create();
        t.Close();
        RunUnderFaultPlan(StopPersistingPlan(n), [&] {
            op();
        });
        try {
            t.Open();
        } catch (const xFBL_Exception& e) {
            ADD_FAILURE() << "the reopen raises " << e.GetCode();
            continue;
        }
        ExpectWholeRecords(t, rows, false);
        t.Close();
    }
}

} // namespace
