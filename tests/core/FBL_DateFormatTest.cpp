/*
 * Checks how the default and current date formats are set up and freed, and how two-digit years
 * are completed. InitDateFormat builds the default record from the settings last given to
 * MacSetIntl0, so a test that wants other settings gives them before that call. The records and
 * the settings are shared state, which the fixture's teardown resets after each test.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/FBL_DateFormat.h"
#include "standins/mac/MacDateSettings.h"

namespace {

class DateFormat : public ::testing::Test {
protected:
    void TearDown() override {
        // Some tests have freed the record themselves by now, so FreeDateFormat has to bear a
        // second call.
        FreeDateFormat();
        MacIntl0 defaults{0, '/', ':'};
        MacSetIntl0(&defaults);
    }
};

} // namespace

TEST_F(DateFormat, DefaultRecordTakesTheSystemDefaultsAndIsCurrent) {
    InitDateFormat();
    DateFormatRecord* record = GetDefaultDateFormat();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(GetCurrentDateFormat(), record);
    EXPECT_EQ(record->mOrder, kDateOrderMDY);
    EXPECT_EQ(record->mDateSeparator, '/');
    EXPECT_EQ(record->mTimeSeparator, ':');
    EXPECT_EQ(record->mFirstCentury, 1900);
    EXPECT_EQ(record->mSecondCentury, 2000);
    EXPECT_EQ(record->mPivot, 20);
}

TEST_F(DateFormat, FollowsTheSystemsSettings) {
    struct Case {
        bool present;
        MacIntl0 system;
        uint8_t order;
        char dateSeparator;
        char timeSeparator;
    } cases[] = {
        {true, {1, '.', '.'}, 1, '.', '.'},
        {true, {2, '-', ':'}, 2, '-', ':'},
        {true, {1, '\0', '\0'}, 1, '/', ':'},  // no separator given: the defaults
        {false, {2, '-', '-'}, 0, '/', ':'},    // no settings at all
    };
    for (const Case& c : cases) {
        MacSetIntl0(c.present ? &c.system : nullptr);
        InitDateFormat();
        const DateFormatRecord* record = GetCurrentDateFormat();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->mOrder, c.order);
        EXPECT_EQ(record->mDateSeparator, c.dateSeparator);
        EXPECT_EQ(record->mTimeSeparator, c.timeSeparator);
        FreeDateFormat();
    }
}

TEST_F(DateFormat, DatabaseRecordsBecomeCurrentAndFreeingTheDefaultForgetsIt) {
    InitDateFormat();
    DateFormatRecord own{kDateOrderYMD, '-', '.', 1900, 2000, 0};
    SetCurrentDateFormat(&own);
    EXPECT_EQ(GetCurrentDateFormat(), &own);
    // The current pointer goes back to the default record first; otherwise freeing that record
    // could not show whether the current pointer is cleared with it.
    SetCurrentDateFormat(GetDefaultDateFormat());
    FreeDateFormat();
    EXPECT_EQ(GetDefaultDateFormat(), nullptr);
    EXPECT_EQ(GetCurrentDateFormat(), nullptr) << "no pointer to the freed record remains";
}

TEST_F(DateFormat, CompletesTwoDigitYearsAroundThePivot) {
    InitDateFormat();
    const DateFormatRecord& defaults = *GetDefaultDateFormat();
    DateFormatRecord off = defaults;
    // A pivot of 0 turns completion off: 21 stays 21 instead of becoming 1921.
    off.mPivot = 0;
    // A stored format of any centuries: the sum stays in range.
    DateFormatRecord huge = defaults;
    // Year 99 is above the pivot of 20 and takes the first century: INT32_MAX + 99 would overflow,
    // so the result stops at INT32_MAX. Year 20 takes the second, and INT32_MIN + 20 fits.
    huge.mFirstCentury = INT32_MAX;
    huge.mSecondCentury = INT32_MIN;
    struct Case {
        const DateFormatRecord* format;
        int32_t year;
        int32_t expected;
    } cases[] = {
        {&defaults, 20, 2020}, {&defaults, 21, 1921}, {&defaults, 0, 2000}, {&defaults, 5, 2005},
        {&defaults, 99, 1999}, {&defaults, 100, 100}, {&defaults, 2001, 2001}, {&defaults, -5, -5},
        {&off, 5, 5},          {&off, 21, 21},
        {&huge, 99, INT32_MAX}, {&huge, 21, INT32_MAX}, {&huge, 20, INT32_MIN + 20}, {&huge, 0, INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(CompleteYear(c.year, *c.format), c.expected) << c.year;
}
