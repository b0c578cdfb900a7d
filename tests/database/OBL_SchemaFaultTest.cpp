// The schema changes under the fault loop: with the n-th I/O call failing,
// the error reaches the caller and a reopen finds the schema and every value
// as before the change or as after it (AddField at the end and among the
// fields, RemoveField, ChangeFieldType).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FilesTableEmb.h"
#include "core/FBL_Guards.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_String.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// The state a reopen finds: every user object's fields and values, read
// from a copy of the files (so the case's own files stay as they are).
StoredState SchemaState(const DataBasePaths& original, DataBaseKeys keys = {},
                        const std::function<void(SchemaDataBase&)>& afterOpen = nullptr) {
    SchemaDataBase copy("schema-fault-copy");
    copy.paths.RemoveAll();
    std::vector<std::string> from = original.All(), to = copy.paths.All();
    for (size_t i = 0; i < from.size(); ++i)
        if (FileExists(from[i])) PutDiskBytes(to[i], DiskBytes(from[i]));
    StoredState s;
    std::vector<std::string> lines;
    s.openCode = CodeOf([&] {
        copy.Open(keys);
        if (afterOpen) afterOpen(copy);
        for (uint32_t i = copy.db->GetSystemBaseObjectCount() + 1; i <= copy.db->GetBaseObjectCount(); ++i) {
            OBL_BaseObject* o = copy.db->GetBaseObject(i);
            lines.push_back(std::string("object ") + o->GetName());
            for (const std::string& line : Contents(o)) lines.push_back(line);
        }
        copy.Close();
    });
    for (const std::string& line : lines) s.facts.push_back(std::hash<std::string>()(line));
    return s;
}

// T (a Long "a", a String "s" indexed, a Double "d") with a child K ("k"),
// four records through K and one of T alone.
void MakeSchema(SchemaDataBase& t, DataBaseKeys keys = {}) {
    t.Create(fbl::kLittleEndianMark, keys);
    OBL_BaseObject* T = t.Root("T");
    T->AddField("a", fbl::kTypeLong);
    T->AddField("s", fbl::kTypeString, 16)->SetFlags(fbl::kFieldIndexed, true);
    T->AddField("d", fbl::kTypeDouble);
    OBL_BaseObject* K = t.Child("K", T);
    K->AddField("k", fbl::kTypeShort);
    for (int i = 1; i <= 4; ++i)
        SchemaDataBase::Add(K, {{"a", std::to_string(i).c_str()},
                                {"s", ("text " + std::to_string(i)).c_str()},
                                {"d", std::to_string(i / 4.0).c_str()},
                                {"k", std::to_string(-i).c_str()}});
    SchemaDataBase::Add(T, {{"a", "99"}, {"s", "alone"}});
    t.Close();
}

struct SchemaChange {
    const char* name;
    std::function<void(SchemaDataBase&)> apply;
};

const SchemaChange kChanges[] = {
    {"a field added at the end",
     [](SchemaDataBase& t) { ASSERT_NE(t.Object("T")->AddField("n", fbl::kTypeVarChar, 40), nullptr); }},
    {"a field added among the others",
     [](SchemaDataBase& t) {
         // The item of "a" is freed before the fault loop's run: the new
         // item takes its RecID and lands before "s" and "d".
         ASSERT_NE(t.Object("T")->AddField("m", fbl::kTypeLong), nullptr);
     }},
    {"a field removed", [](SchemaDataBase& t) { t.Object("T")->RemoveField(t.Object("T")->FindField("s")); }},
    {"a type changed",
     [](SchemaDataBase& t) {
         ASSERT_NE(t.Object("T")->ChangeFieldType(t.Object("T")->FindField("s"), fbl::kTypeVarChar, 30), nullptr);
     }},
    {"a number into an object pointer",
     [](SchemaDataBase& t) {
         ASSERT_NE(t.Object("T")->ChangeFieldType(t.Object("T")->FindField("a"), fbl::kTypeObjectPtr, 0), nullptr);
     }},
    {"a number retyped",
     [](SchemaDataBase& t) {
         ASSERT_NE(t.Object("T")->ChangeFieldType(t.Object("T")->FindField("a"), fbl::kTypeDouble, 0), nullptr);
     }},
};

} // namespace

TEST_WITH_CACHES(OBL_SchemaFaults, AFailingCallReachesTheCallerAndKeepsTheOldOrTheNewSchema) {
    for (const SchemaChange& change : kChanges) {
        SCOPED_TRACE(change.name);
        SchemaDataBase t("schema-fault");
        const bool among = std::string(change.name) == "a field added among the others";
        FaultCase c;
        c.name = change.name;
        c.prepare = [&] {
            MakeSchema(t);
            if (among) {
                t.Open();
                t.Object("T")->RemoveField(t.Object("T")->FindField("a"));
                t.Close();
            }
        };
        c.operation = [&] {
            SchemaDataBase run("schema-fault");
            run.Open();
            change.apply(run);
            run.Close();
        };
        c.state = [&] { return SchemaState(t.paths); };
        // The loop of RunFaultLoop, but a failure that came after the new
        // files took their place may be completed instead of raised (the
        // deletion of the old files is finished by the next open): success
        // is then acceptable with the new state.
        c.prepare();
        const StoredState before = c.state();
        const uint32_t calls = CountIOCalls(c.operation);
        const StoredState after = c.state();
        EXPECT_NE(before, after);
        const uint32_t step = FaultStride(calls, kMaxFaultRuns);
        for (uint32_t n = 1; n <= calls; n = (n < calls && n + step > calls) ? calls : n + step) {
            SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
            c.prepare();
            const int32_t code = CodeWhenCallFails(n, -36, c.operation);
            const StoredState now = c.state();
            EXPECT_TRUE(now == before || now == after)
                << "against the old" << StateDifference(now, before) << "; against the new"
                << StateDifference(now, after);
            EXPECT_TRUE(code == -36 || (code == 0 && now == after)) << code;
            if (n == calls) break;
        }
    }
}

// ---------------------------------------------------------------- type changes cut off

namespace {

uint32_t SizeSettingOf(FBL_BaseField* f) {
    if (auto* blob = dynamic_cast<BF_BLOB*>(f)) return blob->GetSegmentSize();
    if (auto* text = dynamic_cast<BF_STRING*>(f)) return text->GetMaxLength();
    return 0;
}

// What an open of a copy of the files finds, as text lines: every user
// object's fields (name, type, length or segment) and values, and for an
// indexed field whether its search finds each record by its value. A
// read-only open reads a locked copy, which it cannot tidy.
std::vector<std::string> SchemaReading(const DataBasePaths& original, bool readOnly) {
    SchemaDataBase copy(readOnly ? "schema-stop-ro" : "schema-stop-rw");
    copy.paths.RemoveAll();
    std::vector<std::string> from = original.All(), to = copy.paths.All();
    for (size_t i = 0; i < from.size(); ++i)
        if (FileExists(from[i])) PutDiskBytes(to[i], DiskBytes(from[i]));
    if (readOnly) copy.paths.Lock(true);
    std::vector<std::string> lines;
    const int32_t code = CodeOf([&] {
        copy.Open();
        if (readOnly && !copy.db->IsReadOnly()) ADD_FAILURE() << "the locked copy opens writable";
        for (uint32_t i = copy.db->GetSystemBaseObjectCount() + 1; i <= copy.db->GetBaseObjectCount(); ++i) {
            OBL_BaseObject* o = copy.db->GetBaseObject(i);
            lines.push_back(std::string("object ") + o->GetName());
            for (uint32_t k = 1; k <= o->GetFieldCount(); ++k)
                lines.push_back(std::string(o->GetField(k)->GetName().c_str()) + " size " +
                                std::to_string(SizeSettingOf(o->GetField(k))));
            for (const std::string& line : Contents(o)) lines.push_back(line);
            // The index answers in the RecIDs of the level that owns it.
            for (uint32_t k = 1; k <= o->GetFieldCount() && !o->GetParent(); ++k) {
                FBL_BaseField* f = o->GetField(k);
                if (!f->HasFlag(fbl::kFieldIndexed)) continue;
                for (uint32_t r : LiveRecords(o)) {
                    o->GoToRecord(r);
                    const std::string text = ValueText(f);
                    const std::vector<uint32_t> found = FindText(f, text.c_str());
                    const bool finds = std::find(found.begin(), found.end(), r) != found.end();
                    lines.push_back(std::string(f->GetName().c_str()) + " finds " + std::to_string(r) + " " +
                                    (finds ? "yes" : "no"));
                }
            }
        }
        copy.Close();
    });
    if (readOnly) copy.paths.Lock(false);
    if (code) lines.push_back("open raised " + std::to_string(code));
    return lines;
}

struct Retype {
    const char* name;
    uint8_t from;
    uint32_t fromLength;
    uint8_t to;
    uint32_t parameter;
    std::vector<const char*> values;
};

// A change between every pair of the type families (numbers, fixed texts,
// VarChars, binaries, the BLOB family, dates), and within the families
// whose settings both types keep (a maximum length, a segment size).
const std::vector<Retype>& Retypes() {
    static const std::vector<Retype> changes = {
        {"Long into Double", fbl::kTypeLong, 0, fbl::kTypeDouble, 0, {"3", "-7", "100000", "12"}},
        {"Boolean into Byte", fbl::kTypeBoolean, 0, fbl::kTypeByte, 0, {"1", "0", "1", "1"}},
        {"Long into String", fbl::kTypeLong, 0, fbl::kTypeString, 10, {"12", "-5", "77", "1234567"}},
        {"String into VarChar", fbl::kTypeString, 20, fbl::kTypeVarChar, 30, {"one", "two", "three", ""}},
        {"VarChar into String", fbl::kTypeVarChar, 100, fbl::kTypeString, 8, {"one", "three", "a long one", "x"}},
        {"String into Long", fbl::kTypeString, 20, fbl::kTypeLong, 0, {"12", "-5", "77", "0"}},
        {"String into Text", fbl::kTypeString, 20, fbl::kTypeText, 0, {"t1", "t22", "t333", "t4444"}},
        {"VarChar into Text", fbl::kTypeVarChar, 100, fbl::kTypeText, 2048, {"v1", "v22", "v333", ""}},
        {"Text into VarChar", fbl::kTypeText, 512, fbl::kTypeVarChar, 40, {"some", "text here", "x", "more"}},
        {"Text into Picture", fbl::kTypeText, 512, fbl::kTypePicture, 2048, {"p1", "p22", "p333", "p4"}},
        {"FixedBinary into VarBinary", fbl::kTypeFixedBinary, 16, fbl::kTypeVarBinary, 30,
         {"0A0B0C", "FF", "00", "1234"}},
        {"Date into String", fbl::kTypeDate, 0, fbl::kTypeString, 12,
         {"12/28/2026", "01/01/1999", "02/29/2000", "07/04/2001"}},
    };
    return changes;
}

const uint8_t kStopOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};

// T ("before" Long, "f" of the change's old type, "after" String, "f"
// indexed when both types keep an index) with a child K, records through
// both.
bool IndexesF(const Retype& c) { return !fbl::IsBLOBFamilyType(c.from) && !fbl::IsBLOBFamilyType(c.to); }

void MakeRetypeSchema(SchemaDataBase& t, const Retype& c, uint8_t order, bool indexed) {
    t.Create(order);
    OBL_BaseObject* T = t.Root("T");
    T->AddField("before", fbl::kTypeLong);
    FBL_BaseField* f = T->AddField("f", c.from, c.fromLength);
    ASSERT_NE(f, nullptr);
    T->AddField("after", fbl::kTypeString, 12);
    if (indexed) f->SetFlags(fbl::kFieldIndexed, true);
    OBL_BaseObject* K = t.Child("K", T);
    K->AddField("k", fbl::kTypeShort);
    for (size_t i = 0; i < c.values.size(); ++i)
        SchemaDataBase::Add(i % 2 ? T : K, {{"before", std::to_string(i).c_str()},
                                            {"f", c.values[i]},
                                            {"after", ("x" + std::to_string(i)).c_str()}});
    t.Close();
}

size_t HashOf(const std::vector<std::string>& lines) {
    size_t h = lines.size();
    for (const std::string& line : lines) h = h * 1000003u ^ std::hash<std::string>()(line);
    return h;
}

} // namespace

// A type change cut off at every write: the writable reopen and a
// read-only one (which can tidy nothing) each find the old type with the
// old values or the new type with the new values, every setting of the
// type with it, the index finding every record.
class OBL_SchemaRetypeStop : public ::testing::TestWithParam<size_t> {};

TEST_P(OBL_SchemaRetypeStop, ACutAtAnyWriteReopensTheOldOrTheNewType) {
    EngineCaches caches;
    const Retype& c = Retypes()[GetParam() % Retypes().size()];
    const uint8_t order = kStopOrders[GetParam() / Retypes().size()];
    SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(order));
    SchemaDataBase t("schema-stop");
    StopCase sc;
    sc.name = c.name;
    sc.prepare = [&] { MakeRetypeSchema(t, c, order, IndexesF(c)); };
    sc.operation = [&] {
        SchemaDataBase run("schema-stop");
        run.Open();
        OBL_BaseObject* T = run.Object("T");
        ASSERT_NE(T->ChangeFieldType(T->FindField("f"), c.to, c.parameter), nullptr);
        run.Close();
    };
    sc.state = [&] {
        StoredState s;
        s.facts = {HashOf(SchemaReading(t.paths, false)), HashOf(SchemaReading(t.paths, true))};
        return s;
    };
    sc.acceptable = [](const StoredState& now, const StoredState& before, const StoredState& after) {
        for (size_t i = 0; i < 2; ++i)
            if (now.facts[i] != before.facts[i] && now.facts[i] != after.facts[i]) return false;
        return true;
    };
    RunStopLoop(sc);
}

INSTANTIATE_TEST_SUITE_P(EveryFamilyInBothByteOrders, OBL_SchemaRetypeStop,
                         ::testing::Range<size_t>(0, 2 * Retypes().size()));

// ---------------------------------------------------------------- the old type's files

namespace {

// The kinds of the embedded files of the field "f" of T (its table's files
// under its field number) in every file of the database, sorted.
std::vector<int16_t> FileKindsOfF(SchemaDataBase& t) {
    FBL_BaseField* f = t.Object("T")->FindField("f");
    EXPECT_NE(f, nullptr);
    if (!f || !f->GetValueFile()) return {};
    const uint64_t valueID = f->GetValueFile()->GetID();
    std::vector<FBL_DataFile*> files{t.db->GetDescriptionFile(), t.db->GetDataFile(), t.db->GetIndexFile()};
    if (FileExists(t.paths.blob)) files.push_back(t.db->GetBLOBFile());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<int16_t> kinds;
    for (FBL_DataFile* data : files) {
        if (!data) continue;
        FBL_FilesTableEmb* table = data->GetFilesTable();
        for (uint32_t slot = 0; slot < table->GetSlotCount(); ++slot) {
            FBL_FilesTableEntry entry;
            if (!table->ReadEntry(static_cast<int32_t>(slot), &entry) || entry.mID == 0) continue;
            if ((entry.mID >> 32) == (valueID >> 32) && (entry.mID & 0xFFFF) == (valueID & 0xFFFF))
                kinds.push_back(fbl::FileKindOf(entry.mID));
        }
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

} // namespace

// After a type change the field keeps exactly the files a field made with
// the new type keeps: no value, second, NULL or index file of the old type
// is left in any file of the database, before or after a reopen.
TEST_WITH_CACHES(OBL_SchemaFiles, ATypeChangeLeavesNoFileOfTheOldType) {
    for (const Retype& c : Retypes()) {
        SCOPED_TRACE(c.name);
        // The files of a field made with the new type and given the values.
        SchemaDataBase made("schema-files-made");
        Retype direct{c.name, c.to, c.parameter, c.to, c.parameter, c.values};
        // A Picture's text form is its hex dump: the same bytes, written so.
        std::vector<std::string> hexTexts;
        if (c.to == fbl::kTypePicture) {
            for (const char* v : c.values) {
                std::string hex;
                for (const char* p = v; *p; ++p) {
                    char pair[3];
                    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(*p));
                    hex += pair;
                }
                hexTexts.push_back(hex);
            }
            for (size_t i = 0; i < hexTexts.size(); ++i) direct.values[i] = hexTexts[i].c_str();
        }
        MakeRetypeSchema(made, direct, fbl::kHostByteOrder, IndexesF(c));
        made.Open();
        const std::vector<int16_t> expected = FileKindsOfF(made);
        made.Close();

        SchemaDataBase t("schema-files");
        MakeRetypeSchema(t, c, fbl::kHostByteOrder, IndexesF(c));
        t.Open();
        OBL_BaseObject* T = t.Object("T");
        ASSERT_NE(T->ChangeFieldType(T->FindField("f"), c.to, c.parameter), nullptr);
        EXPECT_EQ(FileKindsOfF(t), expected);
        t.Reopen();
        EXPECT_EQ(FileKindsOfF(t), expected);
        t.Close();
    }
}
