// The fault loops of the tests, over the platform file's fault hook
// (tests/support/FaultHook.h): one run of an operation under a fault plan
// (RunUnderFaultPlan), and on it the I/O calls an operation makes, the
// operation run with its n-th call failing, and the whole loop over stored
// files; and the same loop in stop mode (RunStopLoop), where nothing
// persists after the n-th write, as when the process dies there.
//
// The loop over stored files: an operation runs with the n-th I/O call of
// the platform file failing, for n = 1, 2, ... until it completes. After each
// failure the error must have reached the caller (no success reported), and
// once the files are closed without faults a reopen must find either the
// state from before the operation or the state after it.
//
// Header-only (it uses GoogleTest), so that the support library stays free
// of the test framework.
#ifndef OSTROVANE_TESTS_SUPPORT_FAULTLOOP_H
#define OSTROVANE_TESTS_SUPPORT_FAULTLOOP_H

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/platform/FBL_Platform.h"
#include "tests/support/DataFiles.h"
#include "tests/support/FaultHook.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

// ---------------------------------------------------------------- one run

// What one run under a plan did: the code of the xFBL_Exception the
// operation raised (0: it reported success), that exception itself, and the
// I/O calls counted while it ran.
struct FaultRun {
    int32_t code = 0;
    std::exception_ptr failure;
    uint32_t calls = 0;
    // The n-th call was made: a fault planned there met the operation.
    bool Reached(uint32_t n) const { return calls >= n; }
};

// Runs the operation with the plan in force and clears the plan again,
// whatever the operation raises (an exception other than xFBL_Exception goes
// on to the caller).
inline FaultRun RunUnderFaultPlan(const FaultPlan& plan, const std::function<void()>& operation) {
    FaultRun run;
    SetFaultPlan(&plan);
    try {
        operation();
    } catch (const xFBL_Exception& e) {
        run.code = e.GetCode();
        run.failure = std::current_exception();
    } catch (...) {
        SetFaultPlan(nullptr);
        throw;
    }
    run.calls = GetFaultCounts().calls;
    SetFaultPlan(nullptr);
    return run;
}

// The plan that fails the n-th call of any kind with the error (and, when
// stopping, every call after it, as when the machine stops there).
inline FaultPlan FailingCallPlan(uint32_t n, int32_t error = -36, bool stopping = false) {
    FaultPlan plan;
    plan.failCallAt = n;
    plan.callError = error;
    plan.failEveryCallFromThen = stopping;
    return plan;
}

// ---------------------------------------------------------------- on one run

// The I/O calls the operation makes, run without faults; what it raises goes
// on to the caller.
inline uint32_t CountIOCalls(const std::function<void()>& operation) {
    FaultRun run = RunUnderFaultPlan(FaultPlan(), operation);
    if (run.failure) std::rethrow_exception(run.failure);
    return run.calls;
}

// Runs the operation with its n-th I/O call failing with the error; answers
// the code the operation raised (0: it reported success).
inline int32_t CodeWhenCallFails(uint32_t n, int32_t error, const std::function<void()>& operation) {
    return RunUnderFaultPlan(FailingCallPlan(n, error), operation).code;
}

// Runs op with the n-th platform call failing (read, write, size change or
// flush): its error code (0 when it ran through), and in *completed whether
// it made fewer than n calls, so that a loop over n = 1, 2, ... ends.
inline int32_t CodeWithFailingCall(uint32_t n, bool* completed, const std::function<void()>& op) {
    FaultRun run = RunUnderFaultPlan(FailingCallPlan(n), op);
    *completed = !run.Reached(n);
    return run.code;
}

// The step of a loop that fails at most about runs of the calls, evenly.
inline uint32_t FaultStride(uint32_t calls, uint32_t runs) { return calls > runs ? calls / runs : 1; }

// ---------------------------------------------------------------- the loop over stored files

// What a reopen finds, in a form two states compare by: each embedded file
// of interest with its bytes (absent files are left out), or the code a
// reopen raised.
struct StoredState {
    int32_t openCode = 0;
    std::map<uint64_t, std::vector<uint8_t>> files;
    std::vector<uint64_t> facts;  // what else a case compares (a segment count, say)
    bool operator==(const StoredState&) const = default;
};

inline StoredState ReadStoredState(FBL_DataFile& data, const std::vector<uint64_t>& ids) {
    StoredState s;
    for (uint64_t id : ids) {
        FBL_EmbededFile f(&data, id);
        if (!f.Exists()) continue;
        f.Open();
        s.files[id] = ReadAll(f, 0, static_cast<uint32_t>(f.GetLength()));
        f.Close();
    }
    return s;
}

// Where a state differs from another: per file its length and the first
// differing byte, for the failure message.
inline std::string StateDifference(const StoredState& now, const StoredState& other) {
    std::string out;
    if (now.openCode != other.openCode) out += " open " + std::to_string(now.openCode);
    if (now.facts != other.facts) out += " facts differ";
    for (const auto& [id, bytes] : other.files) {
        auto it = now.files.find(id);
        if (it == now.files.end()) {
            out += " file " + std::to_string(id & 0xFFFF) + " missing";
            continue;
        }
        const std::vector<uint8_t>& b = it->second;
        if (b == bytes) continue;
        size_t i = 0;
        while (i < b.size() && i < bytes.size() && b[i] == bytes[i]) ++i;
        out += " file " + std::to_string(id & 0xFFFF) + " length " + std::to_string(b.size()) + "/" +
               std::to_string(bytes.size()) + " first difference at " + std::to_string(i);
    }
    for (const auto& [id, bytes] : now.files)
        if (!other.files.count(id)) out += " file " + std::to_string(id & 0xFFFF) + " extra";
    return out;
}

// The state of the data file at the path (opened afresh, with its own
// engine caches, and closed again).
inline StoredState StoredStateAt(const std::string& path, const std::vector<uint64_t>& ids,
                                 const std::function<void(FBL_DataFile&, StoredState&)>& more = nullptr) {
    StoredState s;
    EngineCaches caches;
    FBL_FileSpec spec;
    if (PathToFileSpec(path.c_str(), &spec) != 0) {
        s.openCode = kFBL_FileNotFound;
        return s;
    }
    try {
        FBL_DataFile data(spec, nullptr);
        data.Open();
        s = ReadStoredState(data, ids);
        if (more) more(data, s);
        data.Close();
    } catch (const xFBL_Exception& e) {
        s.openCode = e.GetCode();
        s.files.clear();
    }
    return s;
}

// Opens the data file of the test folder's name, runs work on it and closes
// it (the engine caches are the caller's). What work makes in the data file
// lives in work's own scope, so it is gone before the data file closes; when
// work raises, a close that fails as well is dropped and work's error
// reaches the loop.
inline void OnDataFile(const std::string& name, const std::function<void(FBL_DataFile&)>& work) {
    FBL_DataFile data(SpecIn(name), nullptr);
    data.Open();
    FBL_CleanUpOnFailure([&] { work(data); }, [&] { FBL_DropFailure([&] { data.Close(); }); });
    data.Close();
}

// One operation under the loop.
struct FaultCase {
    const char* name;
    // Makes the state before the operation (files closed); runs without faults.
    std::function<void()> prepare;
    // Opens what the operation needs, runs it and closes; the loop injects
    // the fault while it runs. Objects it leaves behind after a failure are
    // closed by their destructors, without faults.
    std::function<void()> operation;
    // The state as a reopen finds it.
    std::function<StoredState()> state;
    // A reopen that raises counts as the old state (a file that is being
    // made is not there before).
    bool failedOpenIsOld = false;
    // The operation keeps what a reopen compares (a compaction).
    bool keepsState = false;
};

// The I/O calls of an operation the loop walks at most; longer operations
// are sampled evenly (the first and the last call always among them).
constexpr uint32_t kMaxFaultRuns = 48;

// Runs the loop for the error code (an I/O error or a full disk). Returns
// the number of I/O calls the operation made. Stopping makes every call from
// the n-th on fail, as when the machine stops there.
inline uint32_t RunFaultLoop(const FaultCase& c, int32_t error = -36, bool stopping = false) {
    SCOPED_TRACE(std::string(c.name) + (stopping ? " (stopping)" : ""));
    // The two states, and the number of calls, from one run without faults.
    c.prepare();
    StoredState before = c.state();
    FaultRun clean = RunUnderFaultPlan(FaultPlan(), c.operation);
    if (clean.failure) {
        ADD_FAILURE() << "the operation fails without a fault: " << clean.code;
        return 0;
    }
    uint32_t calls = clean.calls;
    StoredState after = c.state();
    if (!c.keepsState) {
        EXPECT_NE(before, after) << "the operation changes nothing a reopen sees";
    }

    uint32_t step = calls > kMaxFaultRuns ? (calls + kMaxFaultRuns - 1) / kMaxFaultRuns : 1;
    for (uint32_t n = 1; n <= calls; n = (n < calls && n + step > calls) ? calls : n + step) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        c.prepare();
        FaultRun run = RunUnderFaultPlan(FailingCallPlan(n, error, stopping), c.operation);
        EXPECT_TRUE(run.Reached(n)) << "the operation makes other calls than without faults";
        EXPECT_EQ(run.code, error) << "the failure must reach the caller";
        StoredState now = c.state();
        bool old = now == before || (c.failedOpenIsOld && now.openCode != 0);
        EXPECT_TRUE(old || now == after)
            << "a reopen finds neither the old nor the new state: against the old" << StateDifference(now, before)
            << "; against the new" << StateDifference(now, after);
        if (n == calls) break;
    }
    return calls;
}

// ---------------------------------------------------------------- the loop in stop mode

// The plan of a process that dies after its n-th write: that write and the
// ones before it reach the file, every later write and size change reports
// success and changes nothing.
inline FaultPlan StopPersistingPlan(uint32_t n) {
    FaultPlan plan;
    plan.stopPersistingAfter = n;
    return plan;
}

// One operation under the stop-mode loop. The operation opens what it needs,
// changes it and closes it again, all in its own scope: whatever it writes
// after the stop point, its closes and destructors included, is lost, as when
// the process died there. What it raises after the stop point is the dead
// process's business and is not looked at; only the reopen is.
struct StopCase {
    const char* name;
    std::function<void()> prepare;    // the state before (files closed), without faults
    std::function<void()> operation;  // the operation, closing what it opened
    std::function<StoredState()> state;
    // When set, decides whether a reopen's state is acceptable beside the
    // old and the new (a repair at open that keeps every value, say); the
    // default accepts exactly the two.
    std::function<bool(const StoredState& now, const StoredState& before, const StoredState& after)> acceptable;
    bool keepsState = false;
};

// The stop-mode case of a fail-mode case: the same preparation, operation
// and state, accepting exactly the old and the new state.
inline StopCase StopCaseOf(const FaultCase& fc) {
    StopCase sc;
    sc.name = fc.name;
    sc.prepare = fc.prepare;
    sc.operation = fc.operation;
    sc.state = fc.state;
    sc.keepsState = fc.keepsState;
    return sc;
}

// The writes of an operation the stop loop walks at most; longer operations
// are sampled evenly (the last write but one always among them).
constexpr uint32_t kMaxStopRuns = 48;

// Runs the stop-mode loop: for n = 1, 2, ... up to the writes of a run
// without faults, the operation runs with nothing persisting after write n,
// and the reopen must find the old or the new state (or one `acceptable`
// allows), never an unopenable file. Returns the number of writes.
inline uint32_t RunStopLoop(const StopCase& c) {
    SCOPED_TRACE(std::string(c.name) + " (stop mode)");
    c.prepare();
    StoredState before = c.state();
    SetFaultPlan(nullptr);
    FaultRun clean = RunUnderFaultPlan(FaultPlan(), c.operation);
    if (clean.failure) {
        ADD_FAILURE() << "the operation fails without a fault: " << clean.code;
        return 0;
    }
    // The writes: counted again, since RunUnderFaultPlan keeps only calls.
    c.prepare();
    uint32_t writes = 0;
    {
        FaultPlan counting;
        SetFaultPlan(&counting);
        try {
            c.operation();
        } catch (...) {
            SetFaultPlan(nullptr);
            throw;
        }
        writes = GetFaultCounts().writes;
        SetFaultPlan(nullptr);
    }
    StoredState after = c.state();
    if (!c.keepsState) {
        EXPECT_NE(before, after) << "the operation changes nothing a reopen sees";
    }
    if (writes < 2) return writes;
    uint32_t last = writes - 1;  // stopping after the last write is the run without faults
    uint32_t step = last > kMaxStopRuns ? (last + kMaxStopRuns - 1) / kMaxStopRuns : 1;
    for (uint32_t n = 1; n <= last; n = (n < last && n + step > last) ? last : n + step) {
        SCOPED_TRACE("nothing persists after write " + std::to_string(n) + " of " + std::to_string(writes));
        c.prepare();
        (void)RunUnderFaultPlan(StopPersistingPlan(n), c.operation);
        StoredState now = c.state();
        bool fine = now == before || now == after || (c.acceptable && c.acceptable(now, before, after));
        EXPECT_TRUE(fine) << "a reopen finds neither the old nor the new state: against the old"
                          << StateDifference(now, before) << "; against the new" << StateDifference(now, after);
        if (n == last) break;
    }
    return writes;
}

} // namespace fbl_test

#endif
