// Tests that run with the engine caches of a test: TEST_WITH_CACHES(suite,
// name) is a TEST whose fixture owns an EngineCaches of the default size,
// made before the body and destroyed after it (after every object of the
// body), so that the body need not declare them. It keeps TEST's fixture
// identity, so that the tests of one suite may mix it with TEST, and a
// TEST that declares its own EngineCaches works as before.
#ifndef OSTROVANE_TESTS_SUPPORT_ENGINECACHESTEST_H
#define OSTROVANE_TESTS_SUPPORT_ENGINECACHESTEST_H

#include <gtest/gtest.h>

#include "tests/support/DataFiles.h"

namespace fbl_test {

class WithEngineCaches : public ::testing::Test {
protected:
    EngineCaches caches;
};

} // namespace fbl_test

#define TEST_WITH_CACHES(suite, name) \
    GTEST_TEST_(suite, name, ::fbl_test::WithEngineCaches, ::testing::internal::GetTestTypeId())

#endif
