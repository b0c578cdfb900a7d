// Every test of the program starts as the engine does after its start-up:
// the field classes registered and the expression parser installed, so that
// calculated fields compile whatever an earlier test left behind.
#include <gtest/gtest.h>

#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_ExprParser.h"

namespace {

class EngineAtTestStart : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        RegisterFieldClasses();
        OBL_InstallExpressionParser();
    }
};

// The listener list owns the listener.
[[maybe_unused]] const bool kListening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EngineAtTestStart);
    return true;
}();

} // namespace
