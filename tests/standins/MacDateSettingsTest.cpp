/*
 * Sets, reads back and clears the date settings record, checking that a cleared record makes the
 * read fail and leaves the caller's struct alone; the defaults go back in last because the record
 * outlives the test.
 */
#include <gtest/gtest.h>

#include "standins/mac/MacDateSettings.h"

TEST(MacDateSettings, StartWithTheDefaultsAndFollowTheSystemsChanges) {
    MacIntl0 record{9, 'x', 'y'};
    ASSERT_TRUE(MacGetIntl0(&record));
    EXPECT_EQ(record.dateOrder, 0);
    EXPECT_EQ(record.dateSeparator, '/');
    EXPECT_EQ(record.timeSeparator, ':');

    MacIntl0 changed{1, '.', '.'};
    MacSetIntl0(&changed);
    ASSERT_TRUE(MacGetIntl0(&record));
    EXPECT_EQ(record.dateOrder, 1);
    EXPECT_EQ(record.dateSeparator, '.');

    MacSetIntl0(nullptr);
    MacIntl0 untouched{7, 'a', 'b'};
    EXPECT_FALSE(MacGetIntl0(&untouched));
    EXPECT_EQ(untouched.dateOrder, 7);
    EXPECT_FALSE(MacGetIntl0(nullptr));

    MacIntl0 defaults{0, '/', ':'};
    MacSetIntl0(&defaults);
}
