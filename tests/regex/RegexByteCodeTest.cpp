// The helpers of the byte code: numeric escapes, escape letters, skip
// tables, op sizes and the emit family's offset limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/regex/RegexDisassembler.h"
#include "regex/RegexByteCode.h"
#include "regex/RegexPattern.h"

namespace {

// One row for the number readers: at most maxCount digits of text are read, giving value, and used
// is the number of characters taken. A used of 0 tells "no digit here" from a real zero, which
// takes one character.
struct NumberCase {
    const char* text;
    int32_t maxCount;
    uint32_t value;
    int32_t used;
};

TEST(RegexNumbers, ReadOctal) {
    // Reading stops at maxCount or at the first character that is not an octal digit. "1017" gives
    // 1 * 64 + 0 * 8 + 1 = 65 and leaves the 7, and "18" stops before the 8. "777" gives 511, so
    // the value is not cut to a byte.
    const NumberCase cases[] = {
        {"101", 3, 65, 3}, {"1017", 3, 65, 3}, {"18", 3, 1, 1}, {"8", 3, 0, 0},
        {"777", 3, 511, 3}, {"777", 2, 63, 2}, {"", 3, 0, 0}, {"12", 0, 0, 0},
    };
    for (const NumberCase& c : cases) {
        // Starting at -1 shows that used is written even when no digit is read.
        int32_t used = -1;
        EXPECT_EQ(RegexReadOctal(reinterpret_cast<const uint8_t*>(c.text), c.maxCount, &used), c.value) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
}

TEST(RegexNumbers, ReadHex) {
    // Letters of either case are digits: "Ab7" gives 10 * 16 + 11 = 0xAB and leaves the 7. "1x"
    // gives 1 * 16 + 0 = 0x10 with both characters used.
    const NumberCase cases[] = {
        {"41", 2, 0x41, 2}, {"fF", 2, 0xFF, 2}, {"Ab7", 2, 0xAB, 2}, {"g", 2, 0, 0},
        // 'x' is a digit worth 0.
        {"x1", 2, 0x01, 2}, {"1x", 2, 0x10, 2}, {"", 2, 0, 0}, {"7", 1, 7, 1},
    };
    for (const NumberCase& c : cases) {
        int32_t used = -1;
        EXPECT_EQ(RegexReadHex(reinterpret_cast<const uint8_t*>(c.text), c.maxCount, &used), c.value) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
    // A NUL ends the digits even when more are allowed.
    const uint8_t withNul[] = {'4', 0, '1'};
    int32_t used = 0;
    EXPECT_EQ(RegexReadHex(withNul, 3, &used), 4u);
    EXPECT_EQ(used, 1);
}

TEST(RegexNumbers, EscapeLetters) {
    // Letters without a special meaning stand for themselves, and case matters: 'n' is 10 while
    // 'N' stays 'N'.
    const struct {
        uint8_t letter, value;
    } cases[] = {{'a', 7}, {'b', 8}, {'e', 27}, {'f', 12}, {'n', 10}, {'r', 13}, {'t', 9},
                 {'v', 11}, {'q', 'q'}, {'N', 'N'}, {'.', '.'}, {0xFF, 0xFF}};
    for (const auto& c : cases) EXPECT_EQ(RegexEscapeLetter(c.letter), c.value) << c.letter;
}

TEST(RegexSkipTable, EntriesCountFromTheLiteralsEnd) {
    // An entry is the distance from a byte's last place in the literal to the literal's end, and
    // absent bytes get the full length. For "abac" the later 'a' at index 2 gives 4 - 1 - 2 = 1
    // and 'b' gives 4 - 1 - 1 = 2. The final 'c' would give 0, a step that never advances.
    int32_t table[256];
    const uint8_t literal[] = {'a', 'b', 'a', 'c'};
    RegexBuildSkipTable(table, literal, 4, nullptr);
    EXPECT_EQ(table[uint8_t{'a'}], 1);  // the later 'a' wins
    EXPECT_EQ(table[uint8_t{'b'}], 2);
    EXPECT_EQ(table[uint8_t{'c'}], 4);  // the last byte is not entered
    EXPECT_EQ(table[0], 4);

    uint8_t upper[256];
    for (int32_t i = 0; i < 256; ++i) upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    // With a translation table the entries are filed under the translated byte. 'A' gets the 1 and
    // plain 'a' keeps the default 4, so a lookup has to use the translated byte too.
    RegexBuildSkipTable(table, literal, 4, upper);
    EXPECT_EQ(table[uint8_t{'A'}], 1);
    EXPECT_EQ(table[uint8_t{'a'}], 4);

    const uint8_t one[] = {'x'};
    RegexBuildSkipTable(table, one, 1, nullptr);
    EXPECT_EQ(table[uint8_t{'x'}], 1);
}

TEST(RegexOpLength, SizesAndTruncation) {
    // The length covers the op byte and its operands, and -1 means the code ends too early or is
    // malformed. exactn with count 2 takes 1 + 1 + 2 = 4 bytes. A charset takes the op, a bitmap
    // length, the bitmap and two bytes that must be zero, so one bitmap byte makes 5.
    const struct {
        std::basic_string<uint8_t> code;
        int32_t length;
    } cases[] = {
        {{RegexOp::exactn, 2, 'a', 'b'}, 4},
        {{RegexOp::exactn, 3, 'a', 'b'}, -1},
        {{RegexOp::exactn}, -1},
        {{RegexOp::charset, 1, 0x02, 0, 0}, 5},
        {{RegexOp::charset_not, 0, 0, 0}, 4},
        {{RegexOp::charset, 33}, -1},
        {{RegexOp::charset, 1, 0x02, 1, 0}, -1},  // a range list is never written
        {{RegexOp::jump, 0, 0}, 3},
        {{RegexOp::jump, 0}, -1},
        {{RegexOp::succeed_n, 0, 0, 1, 0}, 5},
        {{RegexOp::set_number_at, 0, 0, 1}, -1},
        {{RegexOp::duplicate, 1}, 2},
        {{RegexOp::start_memory, 1, 1}, 3},
        {{RegexOp::stop_nowidth, 0, 0}, 3},
        {{RegexOp::anychar}, 1},
        {{RegexOp::notwordbound}, 1},
        {{200}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegexOpLength(c.code.data(), 0, static_cast<int32_t>(c.code.size())), c.length)
            << "op " << int{c.code[0]};
    }
}

// Offsets are 16-bit little-endian on every machine.
TEST(RegexEmit, OffsetsAreLittleEndianAndChecked) {
    uint8_t code[8] = {};
    // An offset counts from the end of the three-byte jump, hence the + 3: target 0x1237 from
    // position 0 is stored as 0x1234, low byte first.
    ASSERT_TRUE(RegexStoreJump(code, 0, RegexOp::jump, 0x1234 + 3));
    EXPECT_EQ(code[0], RegexOp::jump);
    EXPECT_EQ(code[1], 0x34);
    EXPECT_EQ(code[2], 0x12);
    EXPECT_EQ(RegexJumpTarget(code, 0), 0x1237);

    // 32767 is the largest forward offset. One more is refused below, and the bytes already in
    // place must survive the refusal.
    ASSERT_TRUE(RegexStoreJump(code, 0, RegexOp::jump, 3 + 32767));
    EXPECT_EQ(RegexJumpTarget(code, 0), 3 + 32767);
    uint8_t before[3];
    std::memcpy(before, code, 3);
    EXPECT_FALSE(RegexStoreJump(code, 0, RegexOp::jump, 3 + 32768));
    EXPECT_EQ(std::memcmp(before, code, 3), 0);  // nothing written

    // The counted jump has a second 16-bit operand after the offset, also low byte first: 0x0102
    // becomes 0x02, 0x01.
    ASSERT_TRUE(RegexStoreJumpN(code, 0, RegexOp::jump_n, 0, 0x0102));
    EXPECT_EQ(RegexJumpTarget(code, 0), 0);
    EXPECT_EQ(code[3], 0x02);
    EXPECT_EQ(code[4], 0x01);
}

TEST(RegexEmit, NegativeOffsetLimit) {
    std::basic_string<uint8_t> code(40010, 0);
    // The jump ends at 32765 + 3 = 32768, so going back to 0 needs exactly the lowest signed
    // 16-bit value. One position further on it no longer fits.
    ASSERT_TRUE(RegexStoreJump(code.data(), 32765, RegexOp::jump, 0));  // offset -32768
    EXPECT_EQ(RegexJumpTarget(code.data(), 32765), 0);
    EXPECT_FALSE(RegexStoreJump(code.data(), 32766, RegexOp::jump, 0));  // offset -32769
}

TEST(RegexEmit, InsertMovesTheCodeUp) {
    // The three inserts add 3 + 5 + 5 bytes to the 4 used here, 17 in all, so the 24-byte buffer
    // has room for the code moved up.
    uint8_t code[24] = {RegexOp::exactn, 1, 'a', RegexOp::anychar};
    ASSERT_TRUE(RegexInsertJump(code, RegexOp::on_failure_jump, 0, 7, 4));
    EXPECT_EQ(RegexDisassemble(code, 7), "0 on_failure_jump 7; 3 exactn \"a\"; 6 anychar");
    // The target 12 is a position after the insertion: the code ends at 7 and grows by 5. Jumps
    // already written are not adjusted, so the first one still says 7 although the code behind it
    // has moved.
    ASSERT_TRUE(RegexInsertJumpN(code, RegexOp::succeed_n, 3, 12, 7, 2));
    EXPECT_EQ(RegexDisassemble(code, 12), "0 on_failure_jump 7; 3 succeed_n 12 2; 8 exactn \"a\"; 11 anychar");
    // Here the operand 5 is a raw offset, not a target, and it reads back as 0 + 3 + 5 = 8.
    ASSERT_TRUE(RegexInsertOp2(code, RegexOp::set_number_at, 0, 12, 5, 9));
    EXPECT_EQ(RegexDisassemble(code, 5), "0 set_number_at 8 9");
    EXPECT_FALSE(RegexInsertOp2(code, RegexOp::set_number_at, 0, 0, 40000, 0));
}

} // namespace
