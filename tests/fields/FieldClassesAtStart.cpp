// Every test of the program starts as the engine does after its start-up,
// with the field classes registered (RegisterFieldClasses), so that a field
// made by type code finds its class whichever tests ran before and whatever
// factory they left behind.
#include <gtest/gtest.h>

#include "fields/types/FBL_FieldClasses.h"

namespace {

class RegisterFieldClassesAtTestStart : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { RegisterFieldClasses(); }
};

// The listener list owns the listener.
[[maybe_unused]] const bool kListening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RegisterFieldClassesAtTestStart);
    return true;
}();

} // namespace
