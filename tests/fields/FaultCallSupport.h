// The fault loops of the field tests over the platform file's fault hook
// (tests/support/FaultHook.h): the I/O calls an operation makes, and the
// operation run with the n-th of them failing.
#ifndef OSTROVANE_TESTS_FIELDS_FAULTCALLSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_FAULTCALLSUPPORT_H

#include <cstdint>
#include <functional>

#include "core/FBL_Exception.h"
#include "tests/support/FaultHook.h"

namespace fbl_test {

// The I/O calls the operation makes, run without faults.
inline uint32_t CountIOCalls(const std::function<void()>& operation) {
    FaultPlan none;
    SetFaultPlan(&none);
    try {
        operation();
    } catch (...) {
        SetFaultPlan(nullptr);
        throw;
    }
    const uint32_t calls = GetFaultCounts().calls;
    SetFaultPlan(nullptr);
    return calls;
}

// Runs the operation with its n-th I/O call failing with the error; answers
// the code the operation raised (0: it reported success).
inline int32_t CodeWhenCallFails(uint32_t n, int32_t error, const std::function<void()>& operation) {
    FaultPlan plan;
    plan.failCallAt = n;
    plan.callError = error;
    SetFaultPlan(&plan);
    int32_t code = 0;
    try {
        operation();
    } catch (const xFBL_Exception& e) {
        code = e.GetCode();
    }
    SetFaultPlan(nullptr);
    return code;
}

// The step of a loop that fails at most about runs of the calls, evenly.
inline uint32_t FaultStride(uint32_t calls, uint32_t runs) { return calls > runs ? calls / runs : 1; }

} // namespace fbl_test

#endif
