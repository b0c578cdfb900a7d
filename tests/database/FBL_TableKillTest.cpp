// A process that dies loses nothing a flush reported written: a forked child
// creates a database with one table (a Unique ULong key, a repeating Long, a
// VarChar and a BLOB field, all but the BLOB indexed) and adds, updates and
// deletes records in batches, flushing the table after each batch and
// writing the batch's number to a pipe once the flush returns. The parent
// kills it with SIGKILL after a random delay, reads every number the child
// got out, reopens the files and checks them against its own replay of the
// same batches:
//   - every record of the last reported batch's state is there with its
//     values (found through the Unique index by its key);
//   - a record the next (unreported) batch touched holds, field by field,
//     the field's value before that batch or after it (or between, for one
//     it updated twice): each field whole, never an older value, never an
//     empty VarChar or BLOB, never a value of another record. Fields apart
//     may differ (the BLOB new, the Long old): a record's fields live in
//     files of their own, each updated in place, and nothing orders them
//     against each other without a journal;
//   - no live record is one the replay does not know;
//   - FindEqual on the key and on the repeating field answers exactly the
//     records that hold the value;
//   - the diagnosis of every field passes.
//
// The count of kills is kKills; OSTROVANE_KILLS sets another (`make crash
// KILLS=n`). The seed is printed; OSTROVANE_KILL_SEED replays a run (each
// kill's batches and delay come from it; where the kill lands in the child's
// work still varies with the machine's timing). Only on the machine's own
// build: not on the Windows build, which has no fork(), nor under the
// emulator of the big-endian leg, whose timing the delays do not fit. Faults found and not yet mended would be listed in
// kKnownFaults below.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "database/FBL_DataBase.h"
#include "database/FBL_IndexedTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/BareDataBase.h"
#include "tests/support/DataFiles.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace fbl_test;

constexpr uint32_t kKills = 200;
constexpr uint32_t kBatchSize = 20;
// A child that is never killed stops after this many batches (it then
// exits, which the parent counts as a failure of the run, not of the files).
constexpr uint32_t kMaxBatches = 100000;
// The kill comes after the child reports a number of batches flushed (drawn
// up to kMaxAwaited, so that a slow build still gets past its first
// batches) and then a delay in microseconds drawn up to kMaxDelayMicros.
constexpr uint32_t kMaxAwaited = 6;
constexpr uint32_t kMaxDelayMicros = 20000;
constexpr uint32_t kRepeatDomain = 10;

uint32_t KillCount() {
    const char* text = std::getenv("OSTROVANE_KILLS");
    if (text && *text) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return kKills;
}

// Faults of the engine this test finds that are not mended yet, by kind:
// printed with their counts but failing the run only when
// OSTROVANE_KILL_STRICT is set (as `make crash` sets it). None today; a
// kind goes on this list only while its fault waits for a mend, and off it
// as soon as the mend lands.
const std::set<std::string> kKnownFaults = {};

bool Strict() {
    const char* text = std::getenv("OSTROVANE_KILL_STRICT");
    return text && *text && std::strcmp(text, "0") != 0;
}

uint32_t Seed() {
    const char* text = std::getenv("OSTROVANE_KILL_SEED");
    if (text && *text) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return std::random_device{}();
}

// ---- the records: a key and a version make every value ----

struct State {
    uint32_t key = 0;
    int32_t repeat = 0;
    std::string text;
    std::string blob;
    bool operator==(const State&) const = default;
};

uint32_t Mix(uint32_t key, uint32_t version) {
    uint32_t x = key * 2654435761u ^ (version + 0x9E3779B9u) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return x;
}

// Lower-case letters, never empty, at most 40 bytes.
std::string TextOf(uint32_t h) {
    std::string out;
    uint32_t n = h;
    do {
        out += static_cast<char>('a' + n % 16);
        n /= 16;
    } while (n);
    out += std::string(h % 33, static_cast<char>('q' + h % 10));
    return out;
}

// Any bytes, zeros included, 1 to 3000 of them (up to a few blocks).
std::string BytesOf(uint32_t h) {
    uint32_t x = h | 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::string out(1 + next() % 3000, '\0');
    for (char& c : out) c = static_cast<char>(next() >> 24);
    return out;
}

State StateOf(uint32_t key, uint32_t version) {
    const uint32_t h = Mix(key, version);
    State s;
    s.key = key;
    s.repeat = static_cast<int32_t>(h % kRepeatDomain) - 3;
    s.text = TextOf(h);
    s.blob = BytesOf(h * 7u + 1);
    return s;
}

// ---- the batches: both processes replay the same ones from the seed ----

enum class Op { kAdd, kUpdate, kDelete };
struct Step {
    Op op;
    uint32_t key;
    uint32_t version;  // the new version (add, update)
};

// The live keys with their versions; Next draws a batch and applies it.
class Plan {
public:
    explicit Plan(uint32_t seed) : mRng(seed) {}

    std::vector<Step> Next() {
        std::vector<Step> batch;
        for (uint32_t i = 0; i < kBatchSize; ++i) {
            const uint32_t live = static_cast<uint32_t>(live_.size());
            const uint32_t adds = live < 100 ? 70 : live > 400 ? 25 : 45;
            const uint32_t pick = mRng() % 100;
            if (live == 0 || pick < adds) {
                const uint32_t key = ++mLastKey * 7919u;  // keys are never used again
                live_[key] = 1;
                batch.push_back({Op::kAdd, key, 1});
                continue;
            }
            auto it = live_.lower_bound(mRng() % (mLastKey * 7919u + 1));
            if (it == live_.end()) it = live_.begin();
            if (pick < adds + 40) {
                batch.push_back({Op::kUpdate, it->first, ++it->second});
            } else {
                batch.push_back({Op::kDelete, it->first, 0});
                live_.erase(it);
            }
        }
        return batch;
    }

    std::map<uint32_t, uint32_t> live_;

private:
    std::mt19937 mRng;
    uint32_t mLastKey = 0;
};

// ---- the database and its table ----

using KillDataBase = fbl_test::BareDataBase;

constexpr uint64_t kTableFileID = fbl::FieldFileID(uint64_t{11} << 32, fbl::kUserTable, 0);

struct KillTable {
    std::unique_ptr<KillDataBase> db;
    std::unique_ptr<TestObject> object;
    std::unique_ptr<FBL_IndexedTable> table;
    FBL_BaseField* key = nullptr;
    FBL_BaseField* repeat = nullptr;
    FBL_BaseField* text = nullptr;
    FBL_BaseField* blob = nullptr;

    void Create(const FBL_FileSpec& spec) {
        db.reset(new KillDataBase);
        db->Create(spec, 4096, 4, fbl::kHostByteOrder);
        MakeTable();
    }
    void Open(const FBL_FileSpec& spec) {
        db.reset(new KillDataBase);
        db->Open(spec, nullptr);
        MakeTable();
    }
    void Close() {
        table.reset();
        if (db) db->Close();
        db.reset();
        object.reset();
    }

    void Put(const State& s) {
        key->PutValue(&s.key);
        repeat->PutValue(&s.repeat);
        static_cast<BF_STRING*>(text)->SetString(s.text.c_str());
        static_cast<BF_BLOB*>(blob)->WriteData(s.blob.data(), static_cast<uint32_t>(s.blob.size()), 0);
    }
    State Get() {
        State s;
        std::memcpy(&s.key, key->GetValuePointer(), 4);
        std::memcpy(&s.repeat, repeat->GetValuePointer(), 4);
        s.text = static_cast<BF_STRING*>(text)->GetString();
        std::vector<uint8_t> all = static_cast<BF_BLOB*>(blob)->ReadAll();
        s.blob.assign(all.begin(), all.end());
        return s;
    }

private:
    void MakeTable() {
        object.reset(new TestObject(11, 0, db.get()));
        table.reset(new FBL_IndexedTable(db.get(), kTableFileID));
        key = Field("key", fbl::kTypeULong, fbl::kFieldUnique | fbl::kFieldIndexed);
        repeat = Field("repeat", fbl::kTypeLong, fbl::kFieldIndexed);
        text = Field("text", fbl::kTypeVarChar, 0);
        static_cast<BF_STRING*>(text)->SetMaxLength(60, false);
        blob = Field("blob", fbl::kTypeBLOB, 0);
        for (FBL_BaseField* f : {key, repeat, text, blob}) f->AttachToTable(table.get());
        table->Init();
    }
    FBL_BaseField* Field(const char* name, uint8_t type, uint16_t flags) {
        FBL_BaseField* f = CreateFieldByType(name, type);
        if (flags) f->SetFlags(flags, false);
        f->SetOwnerObject(object.get());
        return f;
    }
};

std::set<uint32_t> Members(const FBL_BitSet* set) {
    std::set<uint32_t> out;
    if (!set) return out;
    for (uint32_t r = 1; r <= set->GetMaxRecord(); ++r)
        if (set->Include(r)) out.insert(r);
    return out;
}

bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Runs batches 1 to count over the table, flushing after each and calling
// done with its number.
template <class Done>
void RunBatches(KillTable& t, uint32_t seed, uint32_t count, Done done) {
    Plan plan(seed);
    std::map<uint32_t, uint32_t> ids;  // key -> record id
    for (uint32_t n = 1; n <= count; ++n) {
        for (const Step& s : plan.Next()) {
            if (s.op == Op::kAdd) {
                t.Put(StateOf(s.key, s.version));
                ids[s.key] = t.table->AddRecord(true);
            } else {
                if (!t.table->GoToRecord(ids.at(s.key))) throw xFBL_Exception();
                if (s.op == Op::kUpdate) {
                    t.Put(StateOf(s.key, s.version));
                    t.table->UpdateRecord(true);
                } else {
                    t.table->DeleteRecord();
                    ids.erase(s.key);
                }
            }
        }
        t.table->Flush();
        done(n);
    }
}

// The child: creates the database, reports 0, then runs batches, reporting
// each one's number after its flush. Never returns.
[[noreturn]] void RunChild(const FBL_FileSpec& spec, uint32_t seed, int fd) {
    int code = 0;
    try {
        KillTable t;
        t.Create(spec);
        t.table->Flush();
        uint32_t n = 0;
        if (!WriteAll(fd, &n, 4)) ::_exit(4);
        RunBatches(t, seed, kMaxBatches, [&](uint32_t done) {
            if (!WriteAll(fd, &done, 4)) ::_exit(4);
        });
        code = 6;
    } catch (...) {
        code = 3;
    }
    ::_exit(code);
}

std::string ShowState(const std::optional<State>& s) {
    if (!s) return "absent";
    return "key " + std::to_string(s->key) + " repeat " + std::to_string(s->repeat) + " text '" + s->text +
           "' blob " + std::to_string(s->blob.size()) + " bytes";
}

// Reopens the files the child left after it reported batch `last` and
// checks them; each failed check is counted once per kill by kind.
void CheckReopened(const FBL_FileSpec& spec, uint32_t seed, uint32_t last,
                   std::map<std::string, std::string>* failed) {
    auto fail = [&](const std::string& kind, const std::string& what) { failed->emplace(kind, what); };
    // The states after batch `last` and after the one after it.
    Plan plan(seed);
    for (uint32_t n = 1; n <= last; ++n) plan.Next();
    const std::map<uint32_t, uint32_t> before = plan.live_;
    // The versions a key passes through in the next batch (a key updated
    // twice there may be found in the state between).
    std::map<uint32_t, std::set<uint32_t>> touched;
    for (const Step& s : plan.Next()) touched[s.key].insert(s.version);
    const std::map<uint32_t, uint32_t> after = plan.live_;
    auto stateIn = [](const std::map<uint32_t, uint32_t>& live, uint32_t key) -> std::optional<State> {
        auto it = live.find(key);
        if (it == live.end()) return std::nullopt;
        return StateOf(key, it->second);
    };

    KillTable t;
    try {
        t.Open(spec);
    } catch (xFBL_Exception& e) {
        fail("the reopen raises", std::to_string(e.GetCode()));
        return;
    } catch (...) {
        fail("the reopen raises", "not an engine error");
        return;
    }
    try {
        // Every live record: known, whole, found by its key alone.
        std::map<uint32_t, uint32_t> found;  // key -> id
        std::map<int32_t, std::set<uint32_t>> byRepeat;
        std::unique_ptr<FBL_BitSet> all(t.table->GetAllRecords());
        const std::set<uint32_t> live = Members(all.get());
        if (live.size() != t.table->GetRecordCount())
            fail("the record count and the live records disagree",
                 std::to_string(t.table->GetRecordCount()) + " counted, " + std::to_string(live.size()) + " live");
        for (uint32_t id : live) {
            if (!t.table->GoToRecord(id)) {
                fail("a live record cannot be read", "record " + std::to_string(id));
                continue;
            }
            const State s = t.Get();
            const std::optional<State> old = stateIn(before, s.key);
            const std::optional<State> now = stateIn(after, s.key);
            // The versions each field may hold: the flushed one, and those
            // the cut-off batch gave the record.
            std::vector<State> allowed;
            if (old) allowed.push_back(*old);
            if (touched.count(s.key))
                for (uint32_t v : touched.at(s.key))
                    if (v) allowed.push_back(StateOf(s.key, v));
            // The fields that hold none of those, and of them the ones that
            // hold a value of a version before the flushed one.
            std::string mixed;
            bool older = false;
            auto check = [&](const char* name, auto member) {
                for (const State& a : allowed)
                    if (a.*member == s.*member) return;
                mixed += std::string(" ") + name;
                if (old)
                    for (uint32_t v = 1; v < before.at(s.key); ++v) older = older || StateOf(s.key, v).*member == s.*member;
            };
            check("repeat", &State::repeat);
            check("text", &State::text);
            check("blob", &State::blob);
            const std::string seen = "record " + std::to_string(id) + ": " + ShowState(s) + ", expected ";
            if (allowed.empty()) {
                fail("a live record the batches do not know", "record " + std::to_string(id) + ": " + ShowState(s));
            } else if (older) {
                fail("a flushed update is lost (an older value of a field)",
                     seen + ShowState(old) + " (fields" + mixed + ")");
            } else if (!touched.count(s.key) && !(*old == s)) {
                // Untouched since the last reported flush: exact.
                fail("a flushed record is not as flushed", seen + ShowState(old) + " (fields" + mixed + ")");
            } else if (!mixed.empty()) {
                if (s.text.empty() || s.blob.empty())
                    fail("a record has an empty VarChar or BLOB value", seen + ShowState(old ? old : now));
                else
                    fail("a field of a cut-off record holds neither its old nor its new value",
                         seen + ShowState(old) + " or " + ShowState(now) + " (fields" + mixed + ")");
            }
            if (!found.emplace(s.key, id).second) fail("two live records hold one key", std::to_string(s.key));
            byRepeat[s.repeat].insert(id);
        }
        // Every record of the flushed state is there (those the next batch
        // touched may be there in either state, or gone by a delete, or
        // not yet added).
        for (const auto& [key, version] : before) {
            if (found.count(key)) continue;
            if (touched.count(key) && !after.count(key)) continue;
            fail("a flushed record is lost", "key " + std::to_string(key) + " after batch " + std::to_string(last));
        }
        // The index answers.
        for (const auto& [key, id] : found) {
            std::unique_ptr<FBL_BitSet> set(t.key->FindEqual(&key));
            if (Members(set.get()) != std::set<uint32_t>{id})
                fail("FindEqual on the Unique field disagrees with the values", "key " + std::to_string(key));
        }
        for (const auto& [key, version] : after) {
            if (found.count(key)) continue;
            std::unique_ptr<FBL_BitSet> set(t.key->FindEqual(&key));
            if (!Members(set.get()).empty())
                fail("FindEqual on the Unique field answers a record that is not there", "key " + std::to_string(key));
        }
        for (int32_t v = -3; v < static_cast<int32_t>(kRepeatDomain) - 3; ++v) {
            std::unique_ptr<FBL_BitSet> set(t.repeat->FindEqual(&v));
            const auto it = byRepeat.find(v);
            const std::set<uint32_t> answer = Members(set.get());
            const std::set<uint32_t> holders = it == byRepeat.end() ? std::set<uint32_t>() : it->second;
            if (answer != holders) {
                std::string extra;
                std::string missing;
                for (uint32_t id : answer)
                    if (!holders.count(id)) extra += " " + std::to_string(id);
                for (uint32_t id : holders)
                    if (!answer.count(id)) missing += " " + std::to_string(id);
                // Whether the index the reopen found was stale, or an index
                // built afresh from the values disagrees too.
                t.repeat->DropIndex(true);
                t.repeat->EnsureIndex();
                std::unique_ptr<FBL_BitSet> rebuilt(t.repeat->FindEqual(&v));
                fail("FindEqual on the repeating field disagrees with the values",
                     "value " + std::to_string(v) + ": answers records that do not hold it:" + extra +
                         "; misses records that hold it:" + missing +
                         (Members(rebuilt.get()) == holders ? "; an index built again agrees"
                                                            : "; an index built again disagrees too"));
            }
        }
        // The diagnosis of every field.
        for (FBL_BaseField* f : {t.key, t.repeat, t.text, t.blob}) {
            FBL_String report;
            if (!f->Diagnose(&report, true))
                fail(std::string("the diagnosis of the ") + f->GetName().c_str() + " field fails", report.c_str());
        }
    } catch (xFBL_Exception& e) {
        fail("a read after the reopen raises", std::to_string(e.GetCode()));
    } catch (...) {
        fail("a read after the reopen raises", "not an engine error");
    }
    try {
        t.Close();
    } catch (...) {
        fail("the close after the checks raises", "");
    }
}

} // namespace

TEST(FBL_TableKill, NothingAFlushReportedIsLostWhenTheProcessIsKilled) {
    RegisterFieldClasses();
    EngineCaches caches(8u << 20);
    const uint32_t kills = KillCount();
    const uint32_t seed = Seed();
    std::printf("kill test: %u kills, seed %u (OSTROVANE_KILL_SEED replays it)\n", kills, seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (OSTROVANE_KILL_SEED replays it)");
    std::mt19937 rng(seed);
    const FBL_FileSpec spec = SpecIn("kill.oxd");
    const std::string stem = PathIn("kill.");

    std::map<std::string, uint32_t> failures;  // kind -> kills it failed in
    std::map<std::string, std::string> firstDetail;
    uint32_t batches = 0;
    uint32_t deepest = 0;
    for (uint32_t k = 0; k < kills; ++k) {
        const uint32_t childSeed = rng();
        const uint32_t delay = rng() % (kMaxDelayMicros + 1);
        const uint32_t awaited = rng() % (kMaxAwaited + 1);
        // Every file of the last run goes (the database's files share the
        // name's stem).
        ASSERT_EQ(std::system(("rm -f '" + stem + "'*").c_str()), 0);

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            RunChild(spec, childSeed, fds[1]);
        }
        ::close(fds[1]);
        uint32_t number = 0;
        uint32_t last = 0;
        bool created = false;
        auto readOne = [&] {
            char buffer[4];
            size_t got = 0;
            while (got < 4) {
                ssize_t r = ::read(fds[0], buffer + got, 4 - got);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return false;
                got += static_cast<size_t>(r);
            }
            std::memcpy(&number, buffer, 4);
            return true;
        };
        if (readOne()) created = true;
        while (created && last < awaited && readOne()) last = number;
        if (created) ::usleep(delay);
        ::kill(child, SIGKILL);
        while (readOne()) last = number;
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(created) << "the child could not create its database (exit status " << status << ")";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child stopped before the kill (exit status " << WEXITSTATUS(status) << ") at kill " << k;
        batches += last;
        if (last > deepest) deepest = last;

        std::map<std::string, std::string> failed;  // kind -> what the first such check saw
        CheckReopened(spec, childSeed, last, &failed);
        for (const auto& [kind, detail] : failed) {
            if (failures[kind]++ == 0)
                firstDetail[kind] = "kill " + std::to_string(k) + " (child seed " + std::to_string(childSeed) +
                                    ", after batch " + std::to_string(last) + "): " + detail;
        }
    }
    std::printf("  %u batches flushed in all, at most %u before one kill\n", batches, deepest);
    const bool strict = Strict();
    for (const auto& [kind, count] : failures) {
        const bool known = !strict && kKnownFaults.count(kind);
        std::printf("  %s in %u of %u kills: %s\n    first: %s\n", known ? "KNOWN FAULT, not yet mended," : "FAILED",
                    count, kills, kind.c_str(), firstDetail[kind].c_str());
        if (!known)
            ADD_FAILURE() << kind << ": in " << count << " of " << kills << " kills; first " << firstDetail[kind];
    }
}

// The checks themselves over files a process closed whole: they must find
// nothing, after any number of batches (else the kill test's findings mean
// nothing).
TEST(FBL_TableKill, TheChecksFindNothingAfterAClose) {
    RegisterFieldClasses();
    EngineCaches caches(8u << 20);
    const FBL_FileSpec spec = SpecIn("killclean.oxd");
    for (uint32_t batches : {0u, 1u, 2u, 7u, 30u}) {
        SCOPED_TRACE(std::to_string(batches) + " batches");
        ASSERT_EQ(std::system(("rm -f '" + PathIn("killclean.") + "'*").c_str()), 0);
        {
            KillTable t;
            t.Create(spec);
            RunBatches(t, 1234 + batches, batches, [](uint32_t) {});
            t.Close();
        }
        std::map<std::string, std::string> failed;
        CheckReopened(spec, 1234 + batches, batches, &failed);
        for (const auto& [kind, detail] : failed) ADD_FAILURE() << kind << ": " << detail;
    }
}

// And they find what they are there for: after a clean close, one field of
// one record is made something else (a record the next batch touches, or
// one it leaves alone), as a kill might leave it. A field that holds its new
// value beside others that hold their old ones is within the contract.
TEST(FBL_TableKill, TheChecksFindAFieldThatIsNeitherItsOldNorItsNewValue) {
    RegisterFieldClasses();
    EngineCaches caches(8u << 20);
    const FBL_FileSpec spec = SpecIn("killplant.oxd");
    constexpr uint32_t kSeed = 4321;
    constexpr uint32_t kBatches = 3;
    // The flushed state, and the keys the next batch updates or leaves be.
    Plan plan(kSeed);
    for (uint32_t n = 1; n <= kBatches; ++n) plan.Next();
    const std::map<uint32_t, uint32_t> before = plan.live_;
    std::map<uint32_t, uint32_t> updated;  // key -> its new version
    std::set<uint32_t> touched;
    for (const Step& s : plan.Next()) {
        touched.insert(s.key);
        if (s.op == Op::kUpdate && before.count(s.key) && !updated.count(s.key)) updated[s.key] = s.version;
    }
    ASSERT_FALSE(updated.empty());
    uint32_t untouched = 0;
    for (const auto& [key, version] : before)
        if (!touched.count(key)) untouched = key;
    ASSERT_NE(untouched, 0u);
    const uint32_t cut = updated.begin()->first;
    const uint32_t other = before.begin()->first == cut ? std::next(before.begin())->first : before.begin()->first;
    const State otherState = StateOf(other, before.at(other));

    struct Plant {
        const char* name;
        uint32_t key;
        std::function<void(State&)> change;
        const char* finding;  // none: the checks must find nothing
    };
    const State next = StateOf(cut, updated.at(cut));
    const Plant plants[] = {
        {"a cut-off record with its text new and the rest old", cut, [&](State& s) { s.text = next.text; }, nullptr},
        {"a cut-off record with its BLOB new and the rest old", cut, [&](State& s) { s.blob = next.blob; }, nullptr},
        {"a cut-off record with another record's text", cut, [&](State& s) { s.text = otherState.text; },
         "a field of a cut-off record holds neither its old nor its new value"},
        {"a cut-off record with a BLOB cut short", cut, [&](State& s) { s.blob.resize(s.blob.size() / 2); },
         "a field of a cut-off record holds neither its old nor its new value"},
        {"a cut-off record with an empty VarChar", cut, [&](State& s) { s.text.clear(); },
         "a record has an empty VarChar or BLOB value"},
        {"a flushed record with another record's BLOB", untouched, [&](State& s) { s.blob = otherState.blob; },
         "a flushed record is not as flushed"},
        {"a flushed record with its next version's text", untouched,
         [&](State& s) { s.text = StateOf(s.key, before.at(s.key) + 1).text; }, "a flushed record is not as flushed"},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(std::system(("rm -f '" + PathIn("killplant.") + "'*").c_str()), 0);
        {
            KillTable t;
            t.Create(spec);
            RunBatches(t, kSeed, kBatches, [](uint32_t) {});
            std::unique_ptr<FBL_BitSet> found(t.key->FindEqual(&p.key));
            const std::set<uint32_t> ids = Members(found.get());
            ASSERT_EQ(ids.size(), 1u);
            ASSERT_TRUE(t.table->GoToRecord(*ids.begin()));
            State s = t.Get();
            p.change(s);
            t.Put(s);
            t.table->UpdateRecord(true);
            t.table->Flush();
            t.Close();
        }
        std::map<std::string, std::string> failed;
        CheckReopened(spec, kSeed, kBatches, &failed);
        std::set<std::string> kinds;
        for (const auto& [kind, detail] : failed) kinds.insert(kind);
        EXPECT_EQ(kinds, p.finding ? std::set<std::string>{p.finding} : std::set<std::string>{});
    }
}
