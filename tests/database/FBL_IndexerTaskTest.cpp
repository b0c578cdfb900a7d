// The index build task: an index built from the table answers like one
// built key by key, over 0, 1 and many records, through the fast path (also
// with values straddling cache blocks) and the slow path, in both byte
// orders; a stopped build (371) and a unique field holding a value twice
// (344, on every path) leave no index; a field builds through the side its
// table hands it; a BLOB file reads ahead during the build; a stale index is rebuilt on open; a build started
// from inside a key change does not wait for itself; an I/O failure during
// the build leaves no index that later opens trust; a Nullable String
// field keeps its current value through a build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_FieldTypes.h"
#include "database/FBL_IndexerTask.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"
#include "tests/fields/BLOBFieldSupport.h"
#include "tests/fields/IndexTestSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultHook.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/FieldDoubles.h"

using namespace fbl_test;

namespace {

struct Receiver : FBL_ProgressReceiver {
    void OnProgress(uint32_t step) override {
        steps.push_back(step);
        if (task && stopAt && step == stopAt) task->SetState(FBL_Task::kStopped);
    }
    std::vector<uint32_t> steps;
    FBL_Task* task = nullptr;
    uint32_t stopAt = 0;
};

// Catches the task of each build so that a receiver can stop it.
struct StoppingReceiver : Receiver {};

// A table with one numeric field and its unique index (made with
// MakeIndex()), whose table side runs the build task.
struct BuildFixture {
    BuildFixture(const std::string& name, uint8_t order, uint8_t type, bool enciphered = false)
        : db(name, order), object(7, 50, &db), table(&db, 7, fbl::kUserTable), type(type),
          enciphered(enciphered) {
        table.Open();
        field = table.Add(CreateNumericField("v", type), &object);
        side.reset(new FBL_TableIndexSide(field, "T"));
    }
    ~BuildFixture() { DropIndex(); }

    // A new index object over the field (the stored file stays).
    FBL_SXUnique* MakeIndex() {
        DropIndex();
        index = new FBL_SXUnique(db.CreateTempFile(false), FBL_SecondaryIndex::MakeFileID(7, 1), field);
        if (enciphered) GiveCiphers(index, kIndexTestKey);
        index->SetTable(side.get());
        field->GetDescriptor()->mIndex.Take(index);
        return index;
    }
    void DropIndex() {
        if (!index) return;
        try {
            while (index->IsOpen()) index->Close();
        } catch (...) {
        }
        field->GetDescriptor()->mIndex.Free();
        index = nullptr;
    }
    void Set(double v) {
        uint8_t b[8];
        ValueBytes(type, v, b);
        field->PutValue(b);
    }
    // Records with the values, the model of a unique index over them.
    void Fill(const std::vector<double>& values) {
        for (double v : values) {
            Set(v);
            model[v] = table.AddRecord();
        }
        field->Flush();
    }
    // Every record of the index in key order.
    std::vector<uint32_t> All() {
        std::unique_ptr<FBL_ArraySet> set(index->SelectRangeAsArray(nullptr, true, nullptr, true));
        std::vector<uint32_t> out;
        for (uint32_t i = 1; set && i <= set->GetCount(); ++i) out.push_back(set->GetItem(i));
        return out;
    }
    std::vector<uint32_t> ModelOrder() const {
        std::vector<uint32_t> out;
        for (const auto& [v, r] : model) out.push_back(r);
        return out;
    }

    TestDataBase db;
    TestObject object;
    TestTable table;
    uint8_t type;
    bool enciphered;
    FBL_BaseField* field = nullptr;
    std::unique_ptr<FBL_TableIndexSide> side;
    FBL_SXUnique* index = nullptr;
    std::map<double, uint32_t> model;
};

std::vector<double> DistinctValues(const KeyCase& c, uint32_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::map<double, bool> seen;
    std::vector<double> out;
    while (out.size() < n) {
        double v = DrawValue(c, random);
        if (seen.count(v)) continue;
        seen[v] = true;
        out.push_back(v);
    }
    return out;
}

const KeyCase& Case(uint8_t type) {
    for (const KeyCase& c : KeyCases())
        if (c.type == type) return c;
    return KeyCases()[0];
}

bool IndexFileExists(BuildFixture& f) {
    FBL_EmbededFile file(f.db.CreateTempFile(false), FBL_SecondaryIndex::MakeFileID(7, 1));
    return file.Exists();
}

} // namespace

// 0, 1 and many records; ULong (4 bytes, dividing the cache blocks) and
// UMedium (3 bytes: values straddle block ends) through both paths; both
// byte orders (the other order always takes the slow path), enciphered.
TEST_WITH_CACHES(FBL_IndexerTask, BuildsAnIndexThatAnswersLikeTheTable) {
    struct Size {
        uint32_t records;
    } const sizes[] = {{0}, {1}, {6000}};  // 18,000 bytes of 3-byte values pass block ends
    for (const IndexLeg& leg : IndexLegs()) {
        for (uint8_t type : {fbl::kTypeULong, fbl::kTypeUMedium}) {
            for (const Size& s : sizes) {
                for (bool slow : {false, true}) {
                    SCOPED_TRACE(std::string(leg.name) + " type " + std::to_string(type) + " records " +
                                 std::to_string(s.records) + (slow ? " slow" : " fast"));
                    BuildFixture f("build", leg.order, type, leg.enciphered);
                    f.Fill(DistinctValues(Case(type), s.records, s.records + type));
                    f.side->SetSlowPath(slow);
                    Receiver progress;
                    f.side->SetProgress(&progress);
                    FBL_SXUnique* index = f.MakeIndex();
                    index->Open();
                    EXPECT_EQ(index->GetKeyCount(), s.records);
                    EXPECT_TRUE(IndexMatches(*index, *f.field, f.model, type));
                    index->Close();
                    EXPECT_EQ(f.All(), f.ModelOrder());
                    if (s.records == 0) {
                        EXPECT_TRUE(progress.steps.empty()) << "no task runs for an empty table";
                        EXPECT_EQ(index->GetLength(), FBL_SecondaryIndex::kNewFileLength);
                    } else {
                        ASSERT_GE(progress.steps.size(), 2u);
                        EXPECT_EQ(progress.steps[progress.steps.size() - 2], FBL_Task::kDone);
                        EXPECT_EQ(progress.steps.back(), FBL_Task::kEnded);
                        EXPECT_LE(progress.steps.size(), 102u);
                    }
                    // A new object opens the stored index as current.
                    f.MakeIndex();
                    EXPECT_EQ(f.All(), f.ModelOrder());
                    EXPECT_EQ(FBL_SecondaryIndex::GetOpenAttempts(), 0u);
                }
            }
        }
    }
}

TEST_WITH_CACHES(FBL_IndexerTask, FastPathDecisions) {
    BuildFixture mine("path-native", fbl::kHostByteOrder, fbl::kTypeULong);
    EXPECT_TRUE(FBL_IndexerTask::TakesFastPath(mine.field));
    BuildFixture other("path-swapped", fbl::kHostIsBigEndian ? fbl::kLittleEndianMark
                                                                                    : fbl::kBigEndianMark,
                       fbl::kTypeULong);
    EXPECT_FALSE(FBL_IndexerTask::TakesFastPath(other.field));
}

TEST_WITH_CACHES(FBL_IndexerTask, AStoppedBuildReportsItAndLeavesNoIndex) {
    for (bool slow : {false, true}) {
        BuildFixture f("build-stop", fbl::kBigEndianMark, fbl::kTypeULong);
        f.Fill(DistinctValues(Case(fbl::kTypeULong), 2000, 3));
        f.side->SetSlowPath(slow);
        // The receiver stops the build at its tenth step.
        struct Stopper : FBL_ProgressReceiver {
            void OnProgress(uint32_t step) override {
                seen.push_back(step);
                if (step == 10 && task) task->SetState(FBL_Task::kStopped);
            }
            FBL_Task* task = nullptr;
            std::vector<uint32_t> seen;
        };
        // The task is reached through a side that hands it to the receiver.
        struct StoppingSide : FBL_TableIndexSide {
            StoppingSide(FBL_BaseField* field, Stopper* s, bool slow) : FBL_TableIndexSide(field, "T"), stopper(s), slow(slow) {}
            int32_t BuildIndex(FBL_SecondaryIndex& index) override {
                auto* task = new FBL_IndexerTask("Indexing: T:v", &index);
                task->SetSlowPath(slow);
                stopper->task = task;
                task->SetProgress(stopper, false);
                return RunTask(task);
            }
            Stopper* stopper;
            bool slow;
        };
        Stopper stopper;
        StoppingSide side(f.field, &stopper, slow);
        FBL_SXUnique* index = f.MakeIndex();
        index->SetTable(&side);
        try {
            index->Open();
            ADD_FAILURE() << "a stopped build must not look like a built index";
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kFailToBuildIndex);
        }
        EXPECT_FALSE(index->IsOpen());
        EXPECT_FALSE(IndexFileExists(f)) << "no index file stays behind";
        for (uint32_t step : stopper.seen) EXPECT_LE(step, 10u) << "no 100 or 200 after the stop";
        index->SetTable(f.side.get());
    }
}

TEST_WITH_CACHES(FBL_IndexerTask, AUniqueFieldHoldingAValueTwiceCannotBeBuilt) {
    for (bool slow : {false, true}) {
        BuildFixture f("build-dup", fbl::kLittleEndianMark, fbl::kTypeULong);
        f.Fill({5, 9, 7, 9, 1});
        f.side->SetSlowPath(slow);
        FBL_SXUnique* index = f.MakeIndex();
        try {
            index->Open();
            ADD_FAILURE() << "duplicates must refuse the build";
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kFieldIsUnique);
        }
        EXPECT_FALSE(IndexFileExists(f));
        EXPECT_EQ(FBL_SecondaryIndex::GetOpenAttempts(), 0u);
    }
}

// A field's index is built through the side its table hands it: the build
// task under its name, with progress, in key order.
TEST(FBL_IndexerTask, AFieldBuildsItsIndexThroughTheSideItsTableHandsIt) {
    EngineCaches caches;
    BuildFixture f("build-side", fbl::kHostByteOrder, fbl::kTypeLong);
    EXPECT_STREQ(f.side->GetTaskName().c_str(), "Indexing: T:v");
    f.Fill({40, -3, 17, 8, 1000, 5});
    Receiver progress;
    f.side->SetProgress(&progress);
    f.field->SetIndexTable(f.side.get());
    EXPECT_EQ(f.field->GetIndexTable(), f.side.get());
    f.field->SetFlags(fbl::kFieldIndexed | fbl::kFieldUnique, true);
    ASSERT_NE(f.field->GetIndex(), nullptr);
    ASSERT_GE(progress.steps.size(), 2u) << "the build ran as the task";
    EXPECT_EQ(progress.steps[progress.steps.size() - 2], FBL_Task::kDone);
    EXPECT_EQ(progress.steps.back(), FBL_Task::kEnded);
    std::unique_ptr<FBL_ArraySet> all(f.field->GetIndex()->SelectRangeAsArray(nullptr, true, nullptr, true));
    ASSERT_NE(all, nullptr);
    std::vector<uint32_t> order;
    for (uint32_t i = 1; i <= all->GetCount(); ++i) order.push_back(all->GetItem(i));
    EXPECT_EQ(order, f.ModelOrder());
    // A rebuild goes the same way.
    progress.steps.clear();
    f.field->RebuildIndex();
    EXPECT_FALSE(progress.steps.empty());
    f.field->SetIndexTable(nullptr);
}

// A unique index over a value held twice is refused with one code whichever
// way it is built: by the field itself (no side from the table) or by the
// task on either path; no index file stays.
TEST(FBL_IndexerTask, AUniqueBuildOverDuplicatesGivesOneResultOnEveryPath) {
    EngineCaches caches;
    struct Path {
        const char* name;
        bool side;
        bool slow;
    } const paths[] = {{"the field's own", false, false}, {"task, fast", true, false}, {"task, slow", true, true}};
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        BuildFixture f(std::string("build-dup-") + (p.side ? (p.slow ? "slow" : "fast") : "own"),
                       fbl::kHostByteOrder, fbl::kTypeULong);
        f.Fill({5, 9, 7, 9, 1});
        Receiver progress;
        f.side->SetProgress(&progress);
        f.side->SetSlowPath(p.slow);
        if (p.side) f.field->SetIndexTable(f.side.get());
        int32_t code = 0;
        try {
            f.field->SetFlags(fbl::kFieldUnique, true);
        } catch (const xFBL_Exception& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, fbl::kFieldIsUnique);
        EXPECT_FALSE(f.field->HasFlag(fbl::kFieldUnique));
        EXPECT_FALSE(IndexFileExists(f));
        EXPECT_EQ(progress.steps.empty(), !p.side) << "the task runs only when the table hands a side";
        f.field->SetIndexTable(nullptr);
    }
}

// A BLOB-family field's values are read from its BLOB file: the build gives
// that file the task's read-ahead and a window over it, and takes both back
// (the file closed again) however the build ends. The build is stopped at
// its first step: a Text field builds its index itself, so only the files
// are looked at here.
TEST(FBL_IndexerTask, TheBLOBFileReadsAheadDuringTheBuild) {
    for (bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slow" : "fast");
        // A cache large enough to take the task's read-ahead as it is.
        EngineCaches caches(4 * 1024 * 1024);
        BLOBTable t(slow ? "build-blob-slow" : "build-blob-fast", kBLOBCases[1], [] { return new BF_TEXT("text"); });
        for (const char* text : {"pear", "apple", "quince"}) {
            const std::vector<uint8_t> bytes(text, text + std::strlen(text));
            t.Add(&bytes);
        }
        FBL_EmbededFile* blobs = t.field->GetSecondFile();
        ASSERT_NE(blobs, nullptr);
        const uint32_t opens = blobs->GetOpenCount();
        uint64_t before[2] = {};
        uint32_t readAheadBefore = 0;
        blobs->GetCacheWindow(&before[0], &before[1], &readAheadBefore);
        ASSERT_NE(readAheadBefore, FBL_IndexerTask::kReadAhead);
        struct Watcher : FBL_ProgressReceiver {
            void OnProgress(uint32_t step) override {
                if (seen++ == 0) {
                    open = blobs->IsOpen();
                    blobs->GetCacheWindow(&start, &end, &readAhead);
                    length = blobs->GetLength();
                }
                if (task) task->SetState(FBL_Task::kStopped);
            }
            FBL_EmbededFile* blobs = nullptr;
            FBL_Task* task = nullptr;
            uint32_t seen = 0, readAhead = 0;
            uint64_t start = 1, end = 0, length = 0;
            bool open = false;
        } watcher;
        watcher.blobs = blobs;
        struct WatchedSide : FBL_TableIndexSide {
            WatchedSide(FBL_BaseField* field, Watcher* w, bool slow) : FBL_TableIndexSide(field, "T"), w(w), slow(slow) {}
            int32_t BuildIndex(FBL_SecondaryIndex& index) override {
                auto* task = new FBL_IndexerTask(GetTaskName().c_str(), &index);
                task->SetSlowPath(slow);
                w->task = task;
                task->SetProgress(w, false);
                return RunTask(task);
            }
            Watcher* w;
            bool slow;
        } side(t.field, &watcher, slow);
        FBL_SXString index(t.db.CreateTempFile(false), FBL_SecondaryIndex::MakeFileID(61, 1), t.field);
        index.SetTable(&side);
        EXPECT_EQ(CodeOf([&] { index.CreateOrBuild(); }), fbl::kFailToBuildIndex) << "stopped";
        ASSERT_GT(watcher.seen, 0u);
        EXPECT_TRUE(watcher.open);
        EXPECT_EQ(watcher.readAhead, FBL_IndexerTask::kReadAhead);
        EXPECT_EQ(watcher.start, 0u);
        EXPECT_EQ(watcher.end, watcher.length);
        uint64_t start = 1, end = 1;
        uint32_t readAhead = 1;
        blobs->GetCacheWindow(&start, &end, &readAhead);
        EXPECT_EQ(readAhead, readAheadBefore);
        EXPECT_EQ(start, before[0]);
        EXPECT_EQ(end, before[1]);
        EXPECT_EQ(blobs->GetOpenCount(), opens);
        EXPECT_FALSE(index.Exists());
    }
}

TEST_WITH_CACHES(FBL_IndexerTask, AStaleIndexIsRebuiltOnOpen) {
    BuildFixture f("build-stale", fbl::kBigEndianMark, fbl::kTypeLong);
    f.Fill({3, -4, 8});
    f.MakeIndex();
    EXPECT_EQ(f.All(), f.ModelOrder());
    // Records added behind the index's back: its key count is stale.
    f.DropIndex();
    f.Fill({-10, 100});
    f.MakeIndex();
    EXPECT_EQ(f.All(), f.ModelOrder());
    f.index->Open();
    EXPECT_EQ(f.index->GetKeyCount(), 5u);
    f.index->Close();
}

// InsertRecordKey holds the key mutex while its open builds the index: the
// build takes the same mutex on the same thread.
TEST_WITH_CACHES(FBL_IndexerTask, ABuildFromInsideAKeyChangeDoesNotWaitForItself) {
    BuildFixture f("build-inside", fbl::kLittleEndianMark, fbl::kTypeULong);
    f.Fill({10, 20, 30});
    FBL_SXUnique* index = f.MakeIndex();
    f.Set(40);
    uint32_t r = f.table.AddRecord();
    f.model[40] = r;
    index->SetField(f.field);
    index->InsertRecordKey(r);
    EXPECT_EQ(f.All(), f.ModelOrder()) << "the new record's key is there once";
}

// The build with the n-th I/O call failing, for every n: the error reaches
// the caller, and a later open finds no half index: it builds the index
// again and answers like the table.
TEST_WITH_CACHES(FBL_IndexerTask, AFailedBuildLeavesNoIndexThatLaterOpensTrust) {
    BuildFixture f("build-fault", fbl::kBigEndianMark, fbl::kTypeULong);
    f.Fill(DistinctValues(Case(fbl::kTypeULong), 400, 9));
    const uint32_t calls = CountIOCalls([&] {
        f.MakeIndex()->Open();
        f.index->Close();
    });
    ASSERT_GT(calls, 0u);
    const uint32_t step = calls > 40 ? calls / 40 : 1;
    for (uint32_t n = 1; n <= calls; n += step) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        f.MakeIndex()->Delete();
        f.MakeIndex();
        const FaultRun run = RunUnderFaultPlan(FailingCallPlan(n), [&] {
            f.index->Open();
            f.index->Close();
        });
        EXPECT_NE(run.code, 0) << "the failure must reach the caller";
        f.MakeIndex();
        EXPECT_EQ(f.All(), f.ModelOrder());
    }
}

// NULL values of a Nullable field are counted without a key; NULL bits
// exist only for the first records (the bit file ends there), and the
// records past its end are not NULL.
TEST_WITH_CACHES(FBL_IndexerTask, NullValuesAreCountedWithoutKeys) {
    for (bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slow" : "fast");
        TestDataBase db("build-null", fbl::kHostByteOrder);
        TestObject object(7, 50, &db);
        TestTable table(&db, 7, fbl::kUserTable);
        table.Open();
        FBL_BaseField* raw = CreateNumericField("n", fbl::kTypeULong);
        raw->SetFlags(fbl::kFieldNullable, false);
        FBL_BaseField* field = table.Add(raw, &object);
        std::map<double, uint32_t> model;
        for (uint32_t i = 1; i <= 500; ++i) {
            if (i == 2 || i == 5) {
                field->SetNull();
                table.AddRecord();
                continue;
            }
            uint8_t b[4];
            fbl::Store32(b, 7000 - i);
            field->PutValue(b);
            model[7000 - i] = table.AddRecord();
        }
        field->Flush();
        // The bit file keeps only its first byte (records 1 .. 8).
        FBL_BitSetFile* nulls = field->GetNullFile();
        ASSERT_TRUE(nulls);
        nulls->Open();
        nulls->SetLength(1);
        nulls->Flush();
        nulls->Close();
        ASSERT_EQ(nulls->GetLength(), 1u);
        FBL_TableIndexSide side(field, "T");
        side.SetSlowPath(slow);
        auto* index = new FBL_SXUnique(db.CreateTempFile(false), FBL_SecondaryIndex::MakeFileID(7, 1), field);
        index->SetTable(&side);
        field->GetDescriptor()->mIndex.Take(index);
        index->Open();
        EXPECT_EQ(index->GetKeyCount(), 500u);
        EXPECT_TRUE(IndexMatches(*index, *field, model, fbl::kTypeULong));
        index->Close();
        field->GetDescriptor()->mIndex.Free();
    }
}

// A Nullable String field built through the task: the current value a
// caller left in the field (a text, or NULL) keeps its bytes during the key
// loop of the fast path (a file in the machine's order), and value, NULL
// flag and record are back after the build on either path,
// in both byte orders, and the index holds every value in key order (ties
// by record) with the NULL values counted.
TEST_WITH_CACHES(FBL_IndexerTask, AStringFieldKeepsItsCurrentValueThroughTheBuild) {
    // What the field holds while the task reports its steps.
    struct Watch : FBL_ProgressReceiver {
        void OnProgress(uint32_t step) override {
            // The key builder, which writes the index at the end, passes
            // each key through the value buffer; the key loop runs before
            // the first key is in the index.
            if (step >= FBL_Task::kDone || index->GetKeyCount() != 0) return;
            seen.push_back(field->GetString());
        }
        BF_STRING* field = nullptr;
        FBL_SecondaryIndex* index = nullptr;
        std::vector<std::string> seen;
    };
    const char* const currents[] = {"keep me", nullptr};
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        for (bool slow : {false, true}) {
            for (const char* current : currents) {
                SCOPED_TRACE(std::string(order == fbl::kBigEndianMark ? "big" : "little") +
                             (slow ? " slow " : " fast ") + (current ? current : "NULL"));
                TestDataBase db("build-string", order);
                TestObject object(7, 50, &db);
                TestTable table(&db, 7, fbl::kUserTable);
                table.Open();
                auto* f = static_cast<BF_STRING*>(table.Add(new BF_STRING("s", 12, fbl::kFieldNullable), &object));
                std::vector<std::pair<std::string, uint32_t>> model;
                for (uint32_t i = 1; i <= 300; ++i) {
                    if (i % 7 == 3) {
                        f->SetNull();
                        table.AddRecord();
                        continue;
                    }
                    const std::string text = std::string(1, "kbXa\xE9"[i % 5]) + std::to_string(i * 7919 % 1000);
                    f->SetString(text.c_str());
                    model.push_back({text, table.AddRecord()});
                }
                f->Flush();
                table.GoToRecord(5);
                if (current)
                    f->SetString(current);
                else
                    f->SetNull();
                const uint32_t record = f->GetCurrentRecord();
                // The NULL flag follows the record being keyed; the bytes
                // stay (those of a NULL value: an empty text).
                const std::string want = current ? current : "";

                FBL_TableIndexSide side(f, "T");
                side.SetSlowPath(slow);
                Watch watch;
                watch.field = f;
                side.SetProgress(&watch);
                auto* index = new FBL_SXString(db.CreateTempFile(false), FBL_SecondaryIndex::MakeFileID(7, 1), f);
                watch.index = index;
                index->SetTable(&side);
                f->GetDescriptor()->mIndex.Take(index);
                index->Open();
                EXPECT_EQ(index->GetKeyCount(), 300u) << "NULL values counted";
                index->Close();

                if (!slow && FBL_IndexerTask::TakesFastPath(f)) {
                    EXPECT_FALSE(watch.seen.empty());
                    for (const std::string& seen : watch.seen) EXPECT_EQ(seen, want) << "during the key loop";
                }
                EXPECT_EQ(f->IsNull(), current == nullptr);
                if (current) {
                    EXPECT_STREQ(f->GetString(), current);
                }
                EXPECT_EQ(f->GetCurrentRecord(), record);

                std::stable_sort(model.begin(), model.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                std::vector<uint32_t> wantOrder;
                for (const auto& [text, r] : model) wantOrder.push_back(r);
                std::unique_ptr<FBL_ArraySet> all(f->FindRangeAsArray(nullptr, false, nullptr, false));
                EXPECT_EQ(std::vector<uint32_t>(static_cast<const uint32_t*>(all->GetBegin()), all->GetEnd()),
                          wantOrder);
                std::unique_ptr<FBL_BitSet> found(f->FindEqual(model.front().first.c_str()));
                EXPECT_TRUE(found->Include(model.front().second));
                EXPECT_EQ(f->IsNull(), current == nullptr) << "the searches lend the value back too";
                f->GetDescriptor()->mIndex.Free();
                f->CloseStorageFiles();
            }
        }
    }
}
