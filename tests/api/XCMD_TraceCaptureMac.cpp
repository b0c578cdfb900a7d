// The Mac build's trace capture: the debugger stand-in writes to the
// standard error stream.
#include "tests/api/XCMD_TestPlugin.h"

TraceCapture::TraceCapture() { ::testing::internal::CaptureStderr(); }

TraceCapture::~TraceCapture() {
    if (!mTaken) ::testing::internal::GetCapturedStderr();
}

std::string TraceCapture::Take() {
    mTaken = true;
    return ::testing::internal::GetCapturedStderr();
}
