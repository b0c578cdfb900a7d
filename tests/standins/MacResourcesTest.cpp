/*
 * Checks string lookup in a resource file installed from memory. Installing only registers the
 * file under its name; its strings can be read between opening and closing it, and a failed lookup
 * gives an empty Pascal string.
 */
#include <gtest/gtest.h>

#include <string>

#include "standins/mac/MacResources.h"

namespace {

const char* Items(uint16_t i) {
    static const char* items[] = {"one", "two"};
    // Indexes start at 1, so 0 and 3 both answer null.
    return (i >= 1 && i <= 2) ? items[i - 1] : nullptr;
}

std::string Pascal(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

} // namespace

TEST(MacResources, OpenUnknownFileFailsWithFileNotFound) {
    EXPECT_EQ(MacOpenResFile("no such resource file"), -1);
    EXPECT_EQ(MacResError(), -43);
}

TEST(MacResources, ItemsAreReadOnlyWhileTheFileIsOpen) {
    MacStringList list{1234, &Items};
    MacInstallResourceFile("test resources", &list, 1);
    unsigned char out[256];
    MacGetIndString(out, 1234, 1);
    EXPECT_EQ(out[0], 0) << "closed file must not answer";

    int16_t ref = MacOpenResFile("test resources");
    ASSERT_GT(ref, 0);
    MacGetIndString(out, 1234, 2);
    EXPECT_EQ(Pascal(out), "two");
    // Index 3 is past the end, 0 is below the first item, and list 999 was not installed.
    MacGetIndString(out, 1234, 3);
    EXPECT_EQ(out[0], 0);
    MacGetIndString(out, 1234, 0);
    EXPECT_EQ(out[0], 0);
    MacGetIndString(out, 999, 1);
    EXPECT_EQ(out[0], 0);
    MacCloseResFile(ref);
    MacGetIndString(out, 1234, 1);
    EXPECT_EQ(out[0], 0);
}
