// The text exporter over a real table: the lines it writes in plain and
// comma mode, an empty set, a record longer than its first buffer, records
// of a set that are no longer live, and what a stopped export leaves in
// its file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "fields/sets/FBL_ArraySet.h"
#include "tests/database/FBL_TextSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// Exports small tables to text files and compares the files byte for byte with what is expected. A
// typical test creates a table from TwoFields, adds rows, runs an exporter over a set of record
// ids and reads the file back. The exporters given to RunTask are made with new, since it deletes
// them, and the set and output passed with true go with the exporter. The last two tests only
// construct exporters, because the constructor itself must raise.
const Value N;
Value V(const std::string& s) { return s; }

// Both fields are nullable so that a row can leave out either column.
std::vector<FieldMaker> TwoFields() {
    return {TypeField("n", fbl::kTypeLong, fbl::kFieldNullable), String("s", 40, fbl::kFieldNullable)};
}

struct LineCase {
    const char* name;
    uint8_t f;
    uint8_t r;
    Rows rows;
    std::string file;
};

// Quoting differs by mode. In comma mode every value is quoted and its quotes doubled, so a value
// with 4 quotes is written with 8 plus the 2 around it. In plain mode a quote matters only as the
// first character; one further in is written unchanged.
TEST_WITH_CACHES(FBL_TextExporter, WritesTheLinesOfTheFormat) {
    const std::vector<LineCase> cases = {
        {"tab mode", '\t', '\r', {{V("1"), V("abc")}}, "1\tabc\r"},
        {"NULL writes nothing", '\t', '\r', {{N, V("x")}, {V("2"), N}}, "\tx\r2\t\r"},
        {"LF records", '\t', '\n', {{V("1"), V("a")}, {V("2"), V("b")}}, "1\ta\n2\tb\n"},
        {"plain mode quotes a value holding F, R, CR or LF", '\t', '\r',
         {{V("1"), V("a\tb")}, {V("2"), V("x\ry")}, {V("3"), V("p\nq")}}, "1\t\"a\tb\"\r2\t\"x\ry\"\r3\t\"p\nq\"\r"},
        {"plain mode quotes a value beginning with a quote", '\t', '\r', {{V("1"), V("\"q\"")}}, "1\t\"\"\"q\"\"\"\r"},
        {"plain mode writes an inner quote as it is", '\t', '\r', {{V("1"), V("a\"b")}}, "1\ta\"b\r"},
        {"comma mode: NULL is two quotes, a comma stays inside", ',', '\r', {{N, V("a,b")}}, "\"\",\"a,b\"\r"},
        {"comma mode doubles every quote", ',', '\r', {{V("1"), V("\"a\"\"b\"")}}, "\"1\",\"\"\"a\"\"\"\"b\"\"\"\r"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        TableDataBase t("lines.oxd", TwoFields());
        t.Create();
        AddRows(t.table.get(), c.rows);
        ExportFile(t.table.get(), AllFields(t.table.get()), "lines.txt", c.f, c.r);
        EXPECT_EQ(FileText("lines.txt"), c.file);
    }
}

TEST_WITH_CACHES(FBL_TextExporter, AnEmptySetOrTableWritesAnEmptyFile) {
    TableDataBase t("none.oxd", TwoFields());
    t.Create();
    // The old bytes prove that an export of no records still empties the file.
    PutFile("none.txt", "old bytes");
    ExportFile(t.table.get(), AllFields(t.table.get()), "none.txt");
    EXPECT_EQ(FileText("none.txt"), "");
    AddRows(t.table.get(), {{V("1"), V("a")}});
    // Written again because the first export emptied the file. The table now holds a row, so an
    // empty file can only come from the empty set.
    PutFile("none.txt", "old bytes");
    auto* exporter = new FBL_TextExporter(new FBL_ArraySet(), true, new FBL_PlatformFile(SpecIn("none.txt")), true);
    exporter->AddField(t.F("n"));
    RunTask(exporter);
    EXPECT_EQ(FileText("none.txt"), "");
}

TEST_WITH_CACHES(FBL_TextExporter, ARecordLongerThanTheBufferIsWrittenWhole) {
    TableDataBase t("wide.oxd", {TypeField("t", fbl::kTypeText), TypeField("u", fbl::kTypeText)});
    t.Create();
    const std::string a(30000, 'a');
    // All quotes, so doubling takes this value from 70,000 to 140,000 characters; the short second
    // row shows that writing carries on normally afterwards.
    const std::string b(70000, '"');
    AddRows(t.table.get(), {{V(a), V(b)}, {V("x"), V("y")}});
    ExportFile(t.table.get(), AllFields(t.table.get()), "wide.csv", ',', '\r');
    EXPECT_EQ(FileText("wide.csv"), "\"" + a + "\",\"" + std::string(140000, '"') + "\"\r\"x\",\"y\"\r");
}

TEST_WITH_CACHES(FBL_TextExporter, ARecordOfTheSetThatIsNoLongerLiveIsPassedOver) {
    TableDataBase t("gone.oxd", TwoFields());
    t.Create();
    AddRows(t.table.get(), {{V("1"), V("a")}, {V("2"), V("b")}, {V("3"), V("c")}});
    // Filled before the deletion, so the set still names record 2 when the export reaches it.
    auto* ids = new FBL_ArraySet(3);
    const uint32_t all[] = {1, 2, 3};
    ids->AppendItems(all, 3);
    // The deletion acts on the current record, so the move to record 2 must come first.
    t.table->GoToRecord(2);
    t.table->DeleteRecord(true);
    auto* exporter = new FBL_TextExporter(ids, true, new FBL_PlatformFile(SpecIn("gone.txt")), true);
    for (FBL_BaseField* f : AllFields(t.table.get())) exporter->AddField(f);
    RunTask(exporter);
    // The deleted record leaves no line at all, not even a blank one.
    EXPECT_EQ(FileText("gone.txt"), "1\ta\r3\tc\r");
}

// Stops the task at its first progress step.
class StopAtFirstStep : public FBL_ProgressReceiver {
public:
    // Keeps a plain pointer to a task it does not own, so the pointer must not be used once
    // RunTask has deleted the task.
    explicit StopAtFirstStep(FBL_Task* task) : mTask(task) {}
    void OnProgress(uint32_t step) override {
        steps.push_back(step);
        if (step == 1) mTask->SetState(FBL_Task::kStopped);
    }
    std::vector<uint32_t> steps;

private:
    FBL_Task* mTask;
};

TEST_WITH_CACHES(FBL_TextExporter, AStoppedExportKeepsTheRecordsItWrote) {
    TableDataBase t("stopped.oxd", TwoFields());
    t.Create();
    Rows rows;
    for (int i = 0; i < 1000; ++i) rows.push_back({V(std::to_string(i)), V("v")});
    AddRows(t.table.get(), rows);
    auto* exporter = new FBL_TextExporter(t.table->GetAllRecords(), true, new FBL_PlatformFile(SpecIn("stopped.txt")), true);
    for (FBL_BaseField* f : AllFields(t.table.get())) exporter->AddField(f);
    // Lent from the stack, so its steps can still be read after RunTask has deleted the exporter.
    StopAtFirstStep stop(exporter);
    exporter->SetProgress(&stop, false);
    RunTask(exporter);
    // Step 1 comes after the 11th record (past a hundredth of 1,000); the
    // records written before the stop are in the file, whole.
    std::string expected;
    // Rows are numbered from 0, so the 11 records written are 0 to 10.
    for (int i = 0; i < 11; ++i) expected += std::to_string(i) + "\tv\r";
    EXPECT_EQ(FileText("stopped.txt"), expected);
    // The stop is asked for at step 1, yet a closing 100 still arrives: a receiver can't take it
    // as proof that all records were written.
    EXPECT_EQ(stop.steps, (std::vector<uint32_t>{1, 100}));
}

} // namespace

namespace {

TEST(FBL_TextExporter, DelimitersThatCannotBeToldApartRaise310AndLeaveTheFileAlone) {
    EngineCaches caches;
    PutFile("keep.txt", "old bytes");
    // One pair has equal delimiters, and the other two use the quote character as the field or the
    // record delimiter.
    for (auto [f, r] : std::vector<std::pair<uint8_t, uint8_t>>{{'\t', '\t'}, {'"', '\r'}, {',', '"'}}) {
        try {
            FBL_TextExporter exporter(new FBL_ArraySet(), true, new FBL_PlatformFile(SpecIn("keep.txt")), true, f, r);
            ADD_FAILURE() << "no error for " << int(f) << "/" << int(r);
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kWrongParameterType);
        }
        // Unchanged bytes show that the delimiters are checked before the output is emptied.
        EXPECT_EQ(FileText("keep.txt"), "old bytes");
    }
}

// An output that can't be made (a folder stands at its path) raises, and the set
// and output handed over go with the failure (the sanitizer leg sees a
// leak), in the set form and the row form.
TEST(FBL_TextExporter, AnOutputThatCannotBeMadeRaisesAndWhatWasHandedOverIsDeleted) {
    EngineCaches caches;
    // Passed by address with no ownership flag, so it stays with the test; only the output is
    // handed over in the row form.
    struct NoRows : FBL_ExportRows {
        uint32_t GetRowCount() override { return 0; }
        bool GoToRow(uint32_t) override { return false; }
    } rows;
    std::filesystem::create_directories(PathIn("a-folder"));
    const FBL_FileSpec spec = SpecIn("a-folder");
    // C++ runs no destructor for an object whose constructor raised, so the exporter's own
    // destructor can't be what frees the set and output here.
    EXPECT_THROW(FBL_TextExporter(new FBL_ArraySet(), true, new FBL_PlatformFile(spec), true), xFBL_Exception);
    EXPECT_THROW(FBL_TextExporter(&rows, new FBL_PlatformFile(spec), true), xFBL_Exception);
}

} // namespace
