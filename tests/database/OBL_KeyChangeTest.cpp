// Changes of key (an object's own key set, changed and removed; the
// database's key changed over its objects) under the fault loops: with the
// n-th I/O call failing the error reaches the caller, and with nothing
// persisting after the n-th write (a process that dies there) the reopen
// finds every value under the old key or every value under the new one,
// the key that opens matching the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "database/OBL_SysItem.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

// T with a field of each kind of file a key covers: fixed slots with a NULL
// file ("n", nullable), an indexed String, a Text (BLOB file and index), a
// VarChar (page file); a child K with its own field; records in both.
void MakeObjects(SchemaDataBase& t, const char* dataKey) {
    t.Create(fbl::kLittleEndianMark, {dataKey});
    OBL_BaseObject* T = t.Root("T");
    T->AddField("n", fbl::kTypeLong)->SetFlags(fbl::kFieldNullable, true);
    T->AddField("s", fbl::kTypeString, 24)->SetFlags(fbl::kFieldIndexed, true);
    T->AddField("x", fbl::kTypeText, 512);
    T->AddField("v", fbl::kTypeVarChar, 80);
    OBL_BaseObject* K = t.Child("K", T);
    K->AddField("k", fbl::kTypeShort);
    for (int i = 1; i <= 5; ++i) {
        const std::string n = std::to_string(i * 11);
        const std::string s = "secret string " + n, x = "secret text " + n, v = "secret varchar " + n;
        std::vector<std::pair<const char*, const char*>> values{
            {"n", i == 3 ? nullptr : n.c_str()}, {"s", s.c_str()}, {"x", x.c_str()}, {"v", v.c_str()}};
        if (i % 2 == 0) values.push_back({"k", n.c_str()});
        SchemaDataBase::Add(i % 2 ? T : K, values);
    }
    // A second object, which the database's key change covers too.
    OBL_BaseObject* U = t.Root("U");
    U->AddField("u", fbl::kTypeVarChar, 40);
    SchemaDataBase::Add(U, {{"u", "secret of U"}});
    t.Close();
}

// A change of key: the data key the database is made with, what is done
// before the change (without faults), the change, and the keys a reopen
// tries in turn (data key, T's key; "" for none), the first that opens
// telling which state it found.
struct KeyChangeCase {
    const char* name;
    const char* dataKey;
    std::function<void(SchemaDataBase&)> before;
    std::function<void(SchemaDataBase&)> change;
    std::vector<std::pair<const char*, const char*>> keys;
};

const std::vector<KeyChangeCase>& Cases() {
    static const std::vector<KeyChangeCase> cases = {
        {"a plain object takes a key of its own", nullptr, nullptr,
         [](SchemaDataBase& t) { t.Object("T")->Encrypt(Key(""), Key("own one")); },
         {{nullptr, ""}, {nullptr, "own one"}}},
        {"an object's own key changed", nullptr,
         [](SchemaDataBase& t) { t.Object("T")->Encrypt(Key(""), Key("own one")); },
         [](SchemaDataBase& t) {
             t.Object("T")->CheckEncryptionKey(Key("own one"));
             t.Object("T")->Encrypt(Key("own one"), Key("own two"));
         },
         {{nullptr, "own one"}, {nullptr, "own two"}}},
        {"an object's own key removed", nullptr,
         [](SchemaDataBase& t) { t.Object("T")->Encrypt(Key(""), Key("own one")); },
         [](SchemaDataBase& t) {
             t.Object("T")->CheckEncryptionKey(Key("own one"));
             t.Object("T")->Encrypt(Key("own one"), Key(""));
         },
         {{nullptr, "own one"}, {nullptr, ""}}},
        {"the database's key changed", "data one", nullptr,
         [](SchemaDataBase& t) { t.db->ChangeEncryptionKey(Key("data one"), Key("data two")); },
         {{"data one", ""}, {"data two", ""}}},
        {"the database's key set", nullptr, nullptr,
         [](SchemaDataBase& t) { t.db->ChangeEncryptionKey(Key(""), Key("data one")); },
         {{nullptr, ""}, {"data one", ""}}},
    };
    return cases;
}

// What a reopen of a copy of the files finds: the first key pair that
// opens the database and T (by its number in the case's list) and every
// object's values, or that none does.
std::vector<std::string> KeyedReading(const DataBasePaths& original, const KeyChangeCase& c) {
    std::vector<std::string> lines;
    for (size_t k = 0; k < c.keys.size(); ++k) {
        SchemaDataBase copy("key-change-copy");
        copy.paths.RemoveAll();
        std::vector<std::string> from = original.All(), to = copy.paths.All();
        for (size_t i = 0; i < from.size(); ++i)
            if (FileExists(from[i])) PutDiskBytes(to[i], DiskBytes(from[i]));
        std::vector<std::string> found;
        const int32_t code = CodeOf([&] {
            copy.Open({c.keys[k].first});
            OBL_BaseObject* T = copy.Object("T");
            if (*c.keys[k].second) {
                T->CheckEncryptionKey(Key(c.keys[k].second));
            } else if (T->IsEncrypted() && !T->GetEncryption().get()) {
                throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
            }
            found.push_back("key " + std::to_string(k));
            for (const char* name : {"T", "K", "U"}) {
                found.push_back(std::string("object ") + name);
                for (const std::string& line : Contents(copy.Object(name))) found.push_back(line);
            }
            copy.Close();
        });
        if (code == 0) return found;
        lines.push_back("key " + std::to_string(k) + " raised " + std::to_string(code));
    }
    return lines;
}

StoredState KeyedState(const DataBasePaths& paths, const KeyChangeCase& c) {
    StoredState s;
    for (const std::string& line : KeyedReading(paths, c)) s.facts.push_back(std::hash<std::string>()(line));
    return s;
}

} // namespace

// Without faults: the new key opens, the old one no longer does, every value
// reads as before, and no file keeps a value plain that is enciphered now.
TEST_WITH_CACHES(OBL_KeyChange, EachChangeReadsTheSameValuesUnderTheNewKey) {
    for (const KeyChangeCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        SchemaDataBase t("key-change");
        MakeObjects(t, c.dataKey);
        if (c.before) {
            t.Open({c.dataKey});
            c.before(t);
            t.Close();
        }
        const std::vector<std::string> before = KeyedReading(t.paths, c);
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(before[0], "key 0");
        t.Open({c.dataKey});
        c.change(t);
        // The values read at once, under the new key.
        std::vector<std::string> now{"key 1"};
        for (const char* name : {"T", "K", "U"}) {
            now.push_back(std::string("object ") + name);
            for (const std::string& line : Contents(t.Object(name))) now.push_back(line);
        }
        std::vector<std::string> expected = before;
        expected[0] = "key 1";
        EXPECT_EQ(now, expected);
        // The same files reopened in this process, under the new key (a
        // child's level finds its parent's records through its table
        // pointer, a system field under the object's key).
        t.Reopen({c.keys[1].first});
        if (*c.keys[1].second) t.Object("T")->CheckEncryptionKey(Key(c.keys[1].second));
        std::vector<std::string> reopened{"key 1"};
        for (const char* name : {"T", "K", "U"}) {
            reopened.push_back(std::string("object ") + name);
            for (const std::string& line : Contents(t.Object(name))) reopened.push_back(line);
        }
        EXPECT_EQ(reopened, expected);
        t.Close();
        const std::vector<std::string> after = KeyedReading(t.paths, c);
        EXPECT_EQ(after, expected) << "the reopen opens with the new key only";
        // The secrets are plain on disk exactly when the new state is plain.
        const bool plainAfter = c.keys[1].first == nullptr && !*c.keys[1].second;
        std::vector<uint8_t> all;
        for (const std::string& path : t.paths.All())
            if (FileExists(path)) {
                const std::vector<uint8_t> bytes = DiskBytes(path);
                all.insert(all.end(), bytes.begin(), bytes.end());
            }
        const std::string secret = "secret varchar 11";
        const bool held = std::search(all.begin(), all.end(), secret.begin(), secret.end()) != all.end();
        EXPECT_EQ(held, plainAfter) << "the old files' bytes are not left in the free segments";
    }
}

TEST_WITH_CACHES(OBL_KeyChange, AFailingCallReachesTheCallerAndKeepsTheOldOrTheNewKey) {
    for (const KeyChangeCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        SchemaDataBase t("key-change-fault");
        FaultCase fc;
        fc.name = c.name;
        fc.prepare = [&] {
            MakeObjects(t, c.dataKey);
            if (!c.before) return;
            t.Open({c.dataKey});
            c.before(t);
            t.Close();
        };
        fc.operation = [&] {
            SchemaDataBase run("key-change-fault");
            run.Open({c.dataKey});
            c.change(run);
            run.Close();
        };
        fc.state = [&] { return KeyedState(t.paths, c); };
        // A failure after the commit is met by a second try: the call then
        // may succeed with the new state, or raise with either.
        fc.prepare();
        const StoredState before = fc.state();
        const uint32_t calls = CountIOCalls(fc.operation);
        const StoredState after = fc.state();
        ASSERT_NE(before, after);
        const uint32_t step = FaultStride(calls, kMaxFaultRuns);
        for (uint32_t n = 1; n <= calls; n = (n < calls && n + step > calls) ? calls : n + step) {
            SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
            fc.prepare();
            const int32_t code = CodeWhenCallFails(n, -36, fc.operation);
            const StoredState now = fc.state();
            EXPECT_TRUE(now == before || now == after)
                << "against the old" << StateDifference(now, before) << "; against the new"
                << StateDifference(now, after);
            EXPECT_TRUE(code == -36 || (code == 0 && now == after)) << code;
            if (n == calls) break;
        }
    }
}

class OBL_KeyChangeStop : public ::testing::TestWithParam<size_t> {};

TEST_P(OBL_KeyChangeStop, ACutAtAnyWriteReopensUnderTheOldOrTheNewKey) {
    EngineCaches caches;
    const KeyChangeCase& c = Cases()[GetParam()];
    SCOPED_TRACE(c.name);
    SchemaDataBase t("key-change-stop");
    StopCase sc;
    sc.name = c.name;
    sc.prepare = [&] {
        MakeObjects(t, c.dataKey);
        if (!c.before) return;
        t.Open({c.dataKey});
        c.before(t);
        t.Close();
    };
    sc.operation = [&] {
        SchemaDataBase run("key-change-stop");
        run.Open({c.dataKey});
        c.change(run);
        run.Close();
    };
    sc.state = [&] { return KeyedState(t.paths, c); };
    RunStopLoop(sc);
}

INSTANTIATE_TEST_SUITE_P(EveryChange, OBL_KeyChangeStop, ::testing::Range<size_t>(0, 5));


// ---------------------------------------------------------------- type changes under a key

namespace {

// Some file of the database holds the bytes.
bool FilesHold(const DataBasePaths& paths, const std::string& bytes) {
    for (const std::string& path : paths.All()) {
        if (!FileExists(path)) continue;
        const std::vector<uint8_t> all = DiskBytes(path);
        if (std::search(all.begin(), all.end(), bytes.begin(), bytes.end()) != all.end()) return true;
    }
    return false;
}

struct KeyedRetype {
    const char* name;
    uint8_t from;
    uint32_t fromLength;
    uint8_t to;
    uint32_t parameter;
    bool indexed;
};

// Into and out of each kind of value file: fixed slots, a VarChar page
// file, a BLOB file.
const KeyedRetype kKeyedRetypes[] = {
    {"String into String of another length", fbl::kTypeString, 40, fbl::kTypeString, 30, true},
    {"String into VarChar", fbl::kTypeString, 40, fbl::kTypeVarChar, 60, true},
    {"VarChar into String", fbl::kTypeVarChar, 60, fbl::kTypeString, 40, true},
    {"String into Text", fbl::kTypeString, 40, fbl::kTypeText, 512, false},
    {"Text into VarChar", fbl::kTypeText, 512, fbl::kTypeVarChar, 60, false},
    {"Text into String", fbl::kTypeText, 512, fbl::kTypeString, 40, false},
    {"VarChar into Text", fbl::kTypeVarChar, 60, fbl::kTypeText, 512, false},
    {"Text into Picture", fbl::kTypeText, 512, fbl::kTypePicture, 512, false},
    {"String into FixedBinary", fbl::kTypeString, 40, fbl::kTypeFixedBinary, 40, false},
};

} // namespace

// A type change of a field of an object under its own key keeps the values
// enciphered: no file of the database holds them plain, and a reopen with
// the key reads them (and finds them through the index).
TEST_WITH_CACHES(OBL_KeyChange, ATypeChangeUnderAKeyWritesEncipheredFiles) {
    const char* secrets[] = {"hidden-value-one", "hidden-value-two", "hidden-value-six"};
    for (const KeyedRetype& c : kKeyedRetypes) {
        SCOPED_TRACE(c.name);
        SchemaDataBase t("key-retype");
        t.Create();
        OBL_BaseObject* T = t.Root("T");
        T->AddField("before", fbl::kTypeLong);
        FBL_BaseField* f = T->AddField("f", c.from, c.fromLength);
        ASSERT_NE(f, nullptr);
        if (c.indexed) f->SetFlags(fbl::kFieldIndexed, true);
        for (int i = 0; i < 3; ++i)
            SchemaDataBase::Add(T, {{"before", std::to_string(i).c_str()}, {"f", secrets[i]}});
        T->Encrypt(Key(""), Key("retype key"));
        t.Close();
        ASSERT_FALSE(FilesHold(t.paths, secrets[1])) << "enciphered before the change";
        t.Open();
        T = t.Object("T");
        T->CheckEncryptionKey(Key("retype key"));
        ASSERT_NE(T->ChangeFieldType(T->FindField("f"), c.to, c.parameter), nullptr);
        T->Flush();
        t.Close();
        EXPECT_FALSE(FilesHold(t.paths, secrets[1])) << "a file of the new type holds a value plain";
        t.Open();
        T = t.Object("T");
        T->CheckEncryptionKey(Key("retype key"));
        FBL_BaseField* changed = T->FindField("f");
        ASSERT_NE(changed, nullptr);
        EXPECT_EQ(changed->GetType(), c.to);
        for (uint32_t r = 1; r <= 3; ++r) {
            ASSERT_TRUE(T->GoToRecord(r));
            std::string text = ValueText(changed);
            if (c.to == fbl::kTypePicture || c.to == fbl::kTypeFixedBinary) {
                // The binary types show their bytes in hex.
                std::string bytes;
                for (size_t i = 0; i + 1 < text.size(); i += 2) {
                    if (text[i] == ' ') ++i;
                    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
                }
                text = bytes;
            }
            EXPECT_EQ(text, secrets[r - 1]) << r;
        }
        if (c.indexed && (c.to == fbl::kTypeString || c.to == fbl::kTypeVarChar)) {
            EXPECT_EQ(FindText(changed, secrets[2]), (std::vector<uint32_t>{3}));
        }
        t.Close();
    }
}

// A field of an encrypted object made Nullable after it was added: its new
// NULL-bit file is under the object's key like its value file, so the NULL
// values and the others read the same after a reopen.
TEST_WITH_CACHES(OBL_KeyChange, ANullableFlagSetUnderAKeyKeepsItsNullsAcrossReopen) {
    for (const char* dataKey : {"data key", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(dataKey ? "under the database's key" : "under the object's own key");
        SchemaDataBase t("key-nullable");
        t.Create(fbl::kHostByteOrder, {dataKey});
        OBL_BaseObject* T = t.Root("T");
        T->AddField("n", fbl::kTypeLong);
        T->AddField("s", fbl::kTypeString, 20);
        if (!dataKey) T->Encrypt(Key(""), Key("own"));
        T->FindField("n")->SetFlags(fbl::kFieldNullable, true);
        T->FindField("s")->SetFlags(fbl::kFieldNullable, true);
        SchemaDataBase::Add(T, {{"n", "1"}, {"s", "one"}});
        SchemaDataBase::Add(T, {{"n", nullptr}, {"s", "two"}});
        SchemaDataBase::Add(T, {{"n", "3"}, {"s", nullptr}});
        const std::vector<std::string> expected = {"n:6", "s:10", "1|1|one", "2|NULL|two", "3|3|NULL"};
        EXPECT_EQ(Contents(T), expected);
        t.Reopen({dataKey});
        T = t.Object("T");
        if (!dataKey) T->CheckEncryptionKey(Key("own"));
        EXPECT_EQ(Contents(T), expected);
        t.Close();
    }
}


// The plan files of a change in the description file at the path (the
// engine caches the test's own).
std::map<uint64_t, std::vector<uint8_t>> PlanFiles(const std::string& description, uint64_t prepared,
                                                   uint64_t committed) {
    FBL_FileSpec spec;
    EXPECT_EQ(PathToFileSpec(description.c_str(), &spec), 0);
    FBL_DataFile data(spec, nullptr);
    data.Open();
    StoredState s = ReadStoredState(data, {prepared, committed});
    data.Close();
    return s.files;
}

// A change cut off after its commit, before its copies took their places:
// a read-only open cannot finish it and is refused; the next writable open
// finishes it, and the database opens under the new key only. One cut off
// before its commit opens read-only under the old key.
TEST_WITH_CACHES(OBL_KeyChange, ACutChangeIsFinishedByAWritableOpenAndRefusedReadOnlyAfterItsCommit) {
    const KeyChangeCase& c = Cases()[1];  // an object's own key changed
    SchemaDataBase t("key-change-cut");
    auto prepare = [&] {
        MakeObjects(t, c.dataKey);
        t.Open();
        c.before(t);
        t.Close();
    };
    auto operation = [&] {
        SchemaDataBase run("key-change-cut");
        run.Open();
        c.change(run);
        run.Close();
    };
    prepare();
    const std::vector<std::string> before = KeyedReading(t.paths, c);
    uint32_t writes = 0;
    {
        FaultPlan counting;
        SetFaultPlan(&counting);
        operation();
        writes = GetFaultCounts().writes;
        SetFaultPlan(nullptr);
    }
    std::vector<std::string> after = before;
    after[0] = "key 1";
    // The plan's ids in the description file: prepared, committed.
    const uint64_t prepared = (uint64_t{0x7E20} << 16) | 1, committed = (uint64_t{0x7E20} << 16) | 2;
    bool sawCommitted = false, sawPrepared = false;
    for (uint32_t n = 1; n < writes; ++n) {
        prepare();
        (void)RunUnderFaultPlan(StopPersistingPlan(n), operation);
        const auto plan = PlanFiles(t.paths.description, prepared, committed);
        const bool isCommitted = plan.count(committed) != 0, isPrepared = plan.count(prepared) != 0;
        if ((isCommitted && sawCommitted) || (isPrepared && sawPrepared) || (!isCommitted && !isPrepared)) continue;
        SCOPED_TRACE("nothing persists after write " + std::to_string(n));
        t.paths.Lock(true);
        const int32_t code = t.OpenCode();
        if (isCommitted) {
            sawCommitted = true;
            EXPECT_EQ(code, kFBL_NoWritePermission) << "a read-only open cannot finish the swap";
        } else {
            sawPrepared = true;
            EXPECT_EQ(code, 0);
            if (code == 0) {
                t.Object("T")->CheckEncryptionKey(Key(c.keys[0].second));
                std::vector<std::string> read{"key 0"};
                for (const char* name : {"T", "K", "U"}) {
                    read.push_back(std::string("object ") + name);
                    for (const std::string& line : Contents(t.Object(name))) read.push_back(line);
                }
                EXPECT_EQ(read, before) << "read-only, the old key and the old files";
            }
        }
        t.Close();
        t.paths.Lock(false);
        EXPECT_EQ(KeyedReading(t.paths, c), isCommitted ? after : before);
        // The writable open settled it: no plan is left.
        t.Open();
        t.Close();
        EXPECT_EQ(PlanFiles(t.paths.description, prepared, committed).size(), 0u);
        if (sawCommitted && sawPrepared) break;
    }
    EXPECT_TRUE(sawCommitted);
    EXPECT_TRUE(sawPrepared);
}
