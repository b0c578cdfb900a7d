// The command layer linked in: argument reading, result text growth, the
// creator code and references checked against the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/XCMD_Command.h"
#include "api/XCMD_Dispatch.h"
#include "api/XCMD_Entry.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileTypes.h"
#include "host/XHost.h"

namespace {

// A block in progress with the given text arguments (slot 0 the name).
class CommandTest : public ::testing::Test {
protected:
    // Zeroed at the start so that the first Begin can free its result text: freeing null does
    // nothing.
    CommandBlock block{};
    std::vector<std::string> texts;
    // Each entry points into a string of texts, and the block's slots hold the addresses of these
    // entries. Neither vector may change while the block is in use.
    std::vector<char*> pointers;

    // Frees the old result text before the block is overwritten, since the block holds the only
    // pointer to it. The words are moved into the fixture because the slots refer to them long
    // after this call returns.
    void Begin(std::vector<std::string> words, uint32_t mode = 0) {
        std::free(xcmd::BlockResultText(&block));
        texts = std::move(words);
        pointers.clear();
        for (auto& t : texts) pointers.push_back(t.data());
        block = CommandBlock{};
        // A second loop, because a slot keeps the address of a vector element and a later
        // push_back could move the elements.
        for (size_t i = 0; i < pointers.size(); ++i) xcmd::SetBlockTextSlot(&block, i, &pointers[i]);
        xcmd::SetBlockCount(&block, uint16_t(pointers.size()));
        xcmd::SetBlockModeWord(&block, mode);
        xcmd::SetCurrentBlock(&block);
        xcmd::ResetResultText();
        xcmd::LastError = 0;
    }
    std::string Text() const {
        const char* t = xcmd::BlockResultText(&block);
        // Uses the stored length rather than the terminator, so zero bytes inside the text would
        // show. A block without result text reads as an empty string.
        return t ? std::string(t, xcmd::ResultTextLength()) : std::string();
    }
    void TearDown() override {
        std::free(xcmd::BlockResultText(&block));
        // The block dies with the fixture while the current-block pointer is global, so the
        // pointer must not outlast it. The granule flag and last error are global too and would
        // leak into the next test.
        xcmd::SetCurrentBlock(nullptr);
        xcmd::ResultGranuleFlag = 0;
        xcmd::LastError = 0;
    }
};

TEST_F(CommandTest, BlockLayout) {
    if (sizeof(void*) == 4) {
        EXPECT_EQ(xcmd::kCommandBlockSize, 72u);
        EXPECT_EQ(xcmd::SlotOffset(0), 4u);
        EXPECT_EQ(xcmd::SlotOffset(13), 56u);
    } else {
        // Slots are pointer-sized and follow one leading word: 8 + 15 * 8 = 128 for slot 15 here,
        // 4 + 13 * 4 = 56 for slot 13 on 32 bits.
        EXPECT_EQ(xcmd::kCommandBlockSize, 144u);
        EXPECT_EQ(xcmd::SlotOffset(0), 8u);
        EXPECT_EQ(xcmd::SlotOffset(15), 128u);
    }
    CommandBlock b{};
    xcmd::SetBlockCount(&b, 0x1234);
    xcmd::SetBlockCommandIndex(&b, 0x89ABCDEF);
    xcmd::SetBlockErrorCode(&b, 0xFFFFFFFF);
    EXPECT_EQ(xcmd::BlockCount(&b), 0x1234);
    EXPECT_EQ(xcmd::BlockCommandIndex(&b), 0x89ABCDEFu);
    EXPECT_EQ(xcmd::BlockErrorCode(&b), 0xFFFFFFFFu);
    // The error code lives in slot 14. Its 32 bits are widened without sign, so the upper half of
    // a 64-bit slot stays zero.
    EXPECT_EQ(xcmd::BlockSlot(&b, 14), uintptr_t(0xFFFFFFFFu));
    EXPECT_EQ(xcmd::BlockModeWord(&b), 0u);
}

struct NumberCase {
    const char* text;
    int32_t value;
};

// Blanks and a sign may lead, and reading stops at the first character that is no decimal digit:
// "0x10" gives 0 and "010" gives 10. Values out of range clamp to the nearest 32-bit limit instead
// of wrapping.
TEST_F(CommandTest, NumericArgumentsReadAs32BitDecimals) {
    const NumberCase cases[] = {
        {"0", 0}, {"17", 17}, {"  -5", -5}, {"+8", 8}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"0x10", 0},
        {"010", 10}, {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"-2147483649", INT32_MIN},
        {"99999999999999999999", 2147483647},
    };
    for (const auto& c : cases) {
        Begin({"X", c.text});
        EXPECT_EQ(xcmd::NumericArgument(1), c.value) << c.text;
    }
    // With only the name present, a missing argument is a null text and the number 0, so a number
    // alone can't tell "0" from absent.
    Begin({"X"});
    EXPECT_EQ(xcmd::NumericArgument(1), 0);
    EXPECT_EQ(xcmd::TextArgument(1), nullptr);
    EXPECT_EQ(xcmd::NumericArgument(13), 0);
}

TEST_F(CommandTest, RawModeReadsSlotWordsAndPresenceBits) {
    // The mode word is 2 + 8 = 10, bits 1 and 3, and HasArgument(n) follows bit n. The block's
    // count is 0 here, so presence does not depend on it.
    Begin({}, 2 | (1u << 3));
    xcmd::SetBlockSlot(&block, 1, 0xFFFFFFFFu);
    xcmd::SetBlockSlot(&block, 3, 42);
    // The slot's low 32 bits are read as signed, also where a slot is 64 bits wide.
    EXPECT_EQ(xcmd::NumericArgument(1), -1);
    EXPECT_EQ(xcmd::NumericArgument(3), 42);
    EXPECT_TRUE(xcmd::HasArgument(1));
    EXPECT_FALSE(xcmd::HasArgument(2));
    EXPECT_TRUE(xcmd::HasArgument(3));
    EXPECT_FALSE(xcmd::HasArgument(4));

    // In text mode an empty argument counts as absent, just like one past the count.
    Begin({"X", "", "y"});
    EXPECT_FALSE(xcmd::HasArgument(1));
    EXPECT_TRUE(xcmd::HasArgument(2));
    EXPECT_FALSE(xcmd::HasArgument(3));
}

struct BoolCase {
    const char* text;
    bool value;
};

TEST_F(CommandTest, ParseBoolLeavesTheTextAsItWas) {
    // Only the whole word "true" counts, in either case, but a leading '1' is enough whatever
    // follows. Blanks are not skipped, so " 1" is false.
    const BoolCase cases[] = {
        {"true", true}, {"TRUE", true}, {"TrUe", true}, {"1", true}, {"1abc", true}, {"false", false},
        {"FALSE", false}, {"0", false}, {"yes", false}, {"", false}, {"truex", false}, {" 1", false},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(xcmd::ParseBool(text.data()), c.value) << c.text;
        EXPECT_EQ(text, c.text);
    }
    EXPECT_FALSE(xcmd::ParseBool(nullptr));
}

struct GranuleCase {
    uint8_t granule;
    std::vector<uint32_t> appends;
    // Includes the terminator, so it is at least the summed appends plus one.
    uint32_t capacity;
};

TEST_F(CommandTest, ResultTextGrowsExactlyOrByGranules) {
    // Without the flag the capacity is length + 1. With it, a text that no longer fits grows to
    // the next multiple of 8192 strictly above the need: 8191 bytes need 8192 and get 16384.
    // Appending 191 to 8000 also needs 8192, but that fits the block already there, so nothing
    // grows.
    const GranuleCase cases[] = {
        {0, {8191}, 8192},
        {1, {8191}, 16384},
        {1, {8190}, 8192},
        {1, {1}, 8192},
        {0, {1, 2, 3}, 7},
        {1, {8000, 191}, 8192},
        {1, {8000, 192}, 16384},
        {1, {8000, 191, 8192}, 24576},
        {0, {0x10000}, 0x10001},
    };
    for (const auto& c : cases) {
        Begin({"X"});
        xcmd::ResultGranuleFlag = c.granule;
        std::string expected;
        for (uint32_t n : c.appends) {
            // The letter follows from the offset, so neighbouring parts differ and a part copied
            // to the wrong place shows.
            std::string part(n, char('a' + expected.size() % 26));
            xcmd::AppendResultText(part.data(), n);
            expected += part;
        }
        EXPECT_EQ(xcmd::ResultTextCapacity(), c.capacity) << c.appends.size();
        EXPECT_EQ(xcmd::ResultTextLength(), expected.size());
        EXPECT_EQ(Text(), expected);
        EXPECT_EQ(xcmd::BlockResultText(&block)[expected.size()], 0);
        std::free(xcmd::BlockResultText(&block));
        // Begin and TearDown free this pointer as well, so it must be cleared after the free
        // above.
        xcmd::SetBlockResultText(&block, nullptr);
    }
}

TEST_F(CommandTest, ImpossibleReservationIsRefused) {
    Begin({"X"});
    // A length of 0 means the text runs to its terminator.
    xcmd::AppendResultText("abc", 0);
    // The 3 bytes present, the request and the terminator add up to more than 32 bits can hold.
    // The refusal must leave the existing text as it was.
    EXPECT_EQ(PrepareSpace_mc(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(Text(), "abc");
    xcmd::ResultGranuleFlag = 1;
    // Here the sum still fits, at 0xFFFFFFFB, but rounding it up to a granule would pass 32 bits.
    EXPECT_EQ(PrepareSpace_mc(0xFFFFFFFFu - 8), nullptr);
    xcmd::SetCurrentBlock(nullptr);
    EXPECT_EQ(PrepareSpace_mc(1), nullptr);
    xcmd::SetCurrentBlock(&block);
}

TEST_F(CommandTest, NumbersInEveryMode) {
    Begin({"X"});
    xcmd::AppendResultLong(-2147483647 - 1);
    xcmd::AppendResultText(" ", 0);
    xcmd::AppendResultULong(4294967295u);
    xcmd::AppendResultText(" ", 0);
    xcmd::AppendResultBool(true);
    xcmd::AppendResultBool(false);
    xcmd::AppendResultText(" ", 0);
    xcmd::AppendResultDouble(0.1);
    xcmd::AppendResultText(" ", 0);
    xcmd::AppendResultDouble(-1.7976931348623157e308);
    xcmd::AppendResultText(" ", 0);
    xcmd::AppendResultDouble(1.0 / 3);
    xcmd::AppendResultText(" ", 0);
    xcmd::AppendResultFloat(0.1f);
    // Doubles are written with up to 16 significant digits. The float has fewer, otherwise 0.1f
    // would show its binary remainder.
    EXPECT_EQ(Text(), "-2147483648 4294967295 TRUEFALSE 0.1 -1.797693134862316E+308 0.3333333333333333 0.1");

    // In mode 1 numbers and booleans go to the block's numeric result, each replacing the last,
    // and no text is allocated. The calls ending in Text write text even so.
    Begin({"X"}, 1);
    xcmd::AppendResultLong(-1);
    EXPECT_EQ(xcmd::BlockNumericResult(&block), 0xFFFFFFFFu);
    xcmd::AppendResultBool(true);
    EXPECT_EQ(xcmd::BlockNumericResult(&block), 1u);
    xcmd::AppendResultULong(7);
    EXPECT_EQ(xcmd::BlockNumericResult(&block), 7u);
    EXPECT_EQ(xcmd::BlockResultText(&block), nullptr);
    xcmd::AppendResultLongText(-3);
    xcmd::AppendResultBoolText(false);
    EXPECT_EQ(Text(), "-3FALSE");
}

TEST_F(CommandTest, SetCreatorTakesTheFirstFourBytes) {
    XHost host(XHostLinkedPlugin());
    EXPECT_EQ(host.Run({"SETCREATOR", "ABCDEF"}), "");
    EXPECT_EQ(FBL_GetCreatorCode(), fbl::FourCharCode("ABCD"));
    // Fewer than four bytes is an error, and the code set before stays.
    EXPECT_EQ(host.Run({"SETCREATOR", "xy"}), "ERROR 310");
    EXPECT_EQ(FBL_GetCreatorCode(), fbl::FourCharCode("ABCD"));
    EXPECT_EQ(host.Run({"SETCREATOR", "\xA5\x80zz"}), "");
    // Bytes are packed first to highest and taken as unsigned, so those above 127 do not disturb
    // their neighbours.
    EXPECT_EQ(FBL_GetCreatorCode(), 0xA5807A7Au);
    // Puts the default back, as the creator code outlives this test.
    EXPECT_EQ(host.Run({"SETCREATOR", "OSTR"}), "");
    EXPECT_EQ(FBL_GetCreatorCode(), fbl::kDefaultCreator);
}

TEST_F(CommandTest, DebugLevelIsSixteenBits) {
    XHost host(XHostLinkedPlugin());
    ::testing::internal::CaptureStderr();
    host.Run({"SETDEBUGLEVEL", "65537"});
    // 65537 is 0x10001, of which the low 16 bits are kept.
    EXPECT_EQ(xcmd::DebugLevel, 1);
    host.Run({"SETDEBUGLEVEL", "0"});
    EXPECT_EQ(xcmd::DebugLevel, 0);
    ::testing::internal::GetCapturedStderr();
}

TEST(CommandList, HashesAreDistinctAndIndexesInOrder) {
    std::vector<uint32_t> hashes;
    for (uint16_t i = 0; i < xcmd::kCommandCount; ++i) {
        const xcmd::CommandEntry& e = xcmd::kCommands[i];
        EXPECT_EQ(e.index, i < xcmd::kIndexedCommandCount ? int16_t(i) : int16_t(-1)) << e.name;
        // Compares addresses: a second entry with the same name would be caught here.
        EXPECT_EQ(xcmd::FindCommandByName(e.name), &e) << e.name;
        hashes.push_back(xcmd::HashCommandName(e.name));
    }
    std::sort(hashes.begin(), hashes.end());
    // Sorting has put equal hashes side by side, so checking neighbours finds any duplicate.
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
    EXPECT_EQ(xcmd::HashCommandName(nullptr), 0u);
    EXPECT_EQ(xcmd::HashCommandName(""), 0u);
    // A single character hashes to twice its code, 65 * 2 = 130.
    EXPECT_EQ(xcmd::HashCommandName("A"), 130u);
    // Bytes above 127 count as negative.
    EXPECT_EQ(xcmd::HashCommandName("\xFF"), 0xFFFFFFFEu);
    EXPECT_EQ(xcmd::FindCommandByIndex(95), nullptr);
    EXPECT_STREQ(xcmd::FindCommandByIndex(94)->name, "CURSOR_UPDATEALLRECORDS");
    // Lookup by name ignores case.
    EXPECT_STREQ(xcmd::FindCommandByName("membuffer_allocate")->handlerName, "MemBuffer_Allocate");
}

// Objects of the tests' own, registered as API objects.
struct TestObject {
    int value;
};

struct ReferenceCase {
    const char* text;
    ApiKind kind;
    bool found;
    int32_t error;
};

TEST_F(CommandTest, ReferencesAreCheckedAtEveryDebugLevel) {
    API_Registry& registry = API_Registry::Instance();
    TestObject database{1}, cursor{2}, gone{3};
    uint32_t db = registry.Register(ApiKind::kDatabase, &database);
    uint32_t cu = registry.Register(ApiKind::kCursor, &cursor);
    // Registered and removed at once, which leaves a number that was valid but must no longer
    // resolve.
    uint32_t stale = registry.Register(ApiKind::kBaseObject, &gone);
    registry.Unregister(&gone);
    // Named strings, because the cases below keep pointers into them.
    const std::string dbText = std::to_string(db), cuText = std::to_string(cu), staleText = std::to_string(stale);
    // The error follows the kind asked for, not the kind found: the database's number gives 392
    // when asked for as a field and 393 as a cursor. Text that is no number fails like reference
    // 0.
    const ReferenceCase cases[] = {
        {dbText.c_str(), ApiKind::kDatabase, true, 0},
        {cuText.c_str(), ApiKind::kCursor, true, 0},
        {cuText.c_str(), ApiKind::kDatabase, false, 390},
        {dbText.c_str(), ApiKind::kBaseObject, false, 391},
        {dbText.c_str(), ApiKind::kField, false, 392},
        {dbText.c_str(), ApiKind::kCursor, false, 393},
        {dbText.c_str(), ApiKind::kMemBuffer, false, 310},
        {dbText.c_str(), ApiKind::kPicture, false, 310},
        {staleText.c_str(), ApiKind::kBaseObject, false, 391},
        {"0", ApiKind::kDatabase, false, 390},
        {"-1", ApiKind::kDatabase, false, 390},
        {"2147483647", ApiKind::kDatabase, false, 390},
        {"", ApiKind::kDatabase, false, 390},
        {"name", ApiKind::kDatabase, false, 390},
    };
    for (uint16_t level : {0, 1, 2}) {
        xcmd::DebugLevel = level;
        for (const auto& c : cases) {
            // Also resets LastError, without which a found case would see the error of the case
            // before it.
            Begin({"X", c.text});
            void* object = xcmd::ObjectArgument(1, c.kind);
            EXPECT_EQ(object != nullptr, c.found) << c.text << " level " << level;
            EXPECT_EQ(xcmd::LastError, c.error) << c.text << " level " << level;
        }
    }
    xcmd::DebugLevel = 0;
    Begin({"X", dbText});
    EXPECT_EQ(xcmd::ObjectArgument(1, ApiKind::kDatabase), &database);
    // The registry outlives this test and holds the addresses of these locals, so they are removed
    // before they go out of scope.
    registry.Unregister(&database);
    registry.Unregister(&cursor);
    EXPECT_EQ(xcmd::ObjectArgument(1, ApiKind::kDatabase), nullptr);
}

TEST_F(CommandTest, AStringBlockCountingMoreStringsThanSlotsRuns) {
    // The host function gives strings past the 13th no slot but keeps their
    // count; arguments past slot 12 read as absent.
    for (uint16_t count : {uint16_t(14), uint16_t(16), uint16_t(0xFFFF)}) {
        Begin({"VERSION"});
        // Only the count is raised; the slots stay empty. Trusting it would read slot 14, the
        // error code, as an argument, and 0xFFFF would lead far past the block.
        xcmd::SetBlockCount(&block, count);
        Dispatch(&block);
        EXPECT_EQ(Text(), "1.9.8b2") << count;
        EXPECT_EQ(xcmd::TextArgument(13), nullptr);
        EXPECT_FALSE(xcmd::HasArgument(15));
    }
}

TEST_F(CommandTest, DispatchStartsANewTextAndClearsTheErrorCode) {
    Begin({}, 1);
    // There is no name in slot 0, so the command is chosen by its index.
    xcmd::SetBlockCommandIndex(&block, 3);
    xcmd::SetBlockErrorCode(&block, 999);
    Dispatch(&block);
    EXPECT_EQ(xcmd::BlockErrorCode(&block), 0u);
    char* first = xcmd::BlockResultText(&block);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "1.9.8b2");
    Dispatch(&block);
    EXPECT_NE(xcmd::BlockResultText(&block), nullptr);
    EXPECT_STREQ(xcmd::BlockResultText(&block), "1.9.8b2");
    // Dispatch does not free the text of an earlier run, so the first one is released here and the
    // second by TearDown.
    std::free(first);
    Dispatch(nullptr);
}

} // namespace
