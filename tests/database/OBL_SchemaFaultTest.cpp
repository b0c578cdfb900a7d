// The schema changes under the fault loop: with the n-th I/O call failing,
// the error reaches the caller and a reopen finds the schema and every value
// as before the change or as after it (AddField at the end and among the
// fields, RemoveField, ChangeFieldType).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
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
