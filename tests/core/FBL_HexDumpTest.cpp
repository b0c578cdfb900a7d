// Hexadecimal dumps: line layout, indent, the character column, and reading
// dumps back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_HexDump.h"

namespace {

// The factor 37 is odd, so the first 256 values all differ and a dropped, doubled or swapped byte
// shows up in a comparison. Bytes(3) gives 0x41, 0x66, 0x8B.
std::vector<uint8_t> Bytes(uint32_t n) {
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 65);
    return b;
}

// Takes ownership of the string that HexDumpEncode returns and copies it out by its stored length,
// so the FBL_String is freed before the caller compares anything.
std::string Encode(const std::vector<uint8_t>& b, bool column, uint32_t indent) {
    std::unique_ptr<FBL_String> s(HexDumpEncode(b.data(), static_cast<uint32_t>(b.size()), column, indent));
    return std::string(s->c_str(), s->Length());
}

struct EncodeCase {
    std::vector<uint8_t> bytes;
    bool column;
    uint32_t indent;
    std::string text;
};

TEST(HexDump, Encode) {
    // An indent of 0 writes no tab, while any other indent tested here writes one tab more than
    // its number: 1 gives two, 2 gives three, 3 gives four. In the character column a zero byte
    // appears as a dot. Three numbers take 8 columns, hence the 39 spaces that fill the line to
    // 47.
    const EncodeCase cases[] = {
        {{}, false, 0, ""},
        {{0x00, 0xAB, 0x7F}, false, 0, "00 AB 7F"},
        {{0x0F}, false, 1, "\t\t0F"},
        {{0x0F}, false, 3, "\t\t\t\t0F"},
        // Numbers padded to the width of 16 (47 columns), a tab, the bytes.
        {{0x41, 0x00, 0x7E}, true, 0, "41 00 7E" + std::string(39, ' ') + "\tA.~"},
        {std::vector<uint8_t>(17, 0x20), false, 0,
         "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20\n20"},
        {std::vector<uint8_t>(16, 0x61), true, 2,
         "\t\t\t61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61\taaaaaaaaaaaaaaaa"},
    };
    for (const EncodeCase& c : cases) EXPECT_EQ(Encode(c.bytes, c.column, c.indent), c.text);
}

TEST(HexDump, LinesOfSixteenAndNoTrailingLineFeed) {
    std::string text = Encode(Bytes(40), false, 0);
    // Forty bytes make lines of 16, 16 and 8, and line feeds stand only between lines, so there
    // are two.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.back(), '\n');
    // Sixteen pairs of digits and the 15 spaces between them take 32 + 15 = 47 characters, which
    // puts the first line feed at index 47.
    EXPECT_EQ(text.find('\n'), 47u);
}

TEST(HexDump, DecodeReadsWhatEncodeWrites) {
    // 15, 16 and 17 lie on both sides of a full line, where a separator changes from a space to a
    // line feed.
    for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 100u, 1000u}) {
        std::vector<uint8_t> b = Bytes(n);
        for (uint32_t indent : {0u, 2u}) {
            std::string text = Encode(b, false, indent);
            // The count works in both directions: it goes in as the length of the text and comes
            // back as the number of bytes decoded.
            uint32_t count = static_cast<uint32_t>(text.size());
            std::unique_ptr<uint8_t[]> out(HexDumpDecode(text.c_str(), &count));
            // This must hold for n = 0 too: an empty text yields a buffer with a count of 0, not
            // null.
            ASSERT_TRUE(out);
            ASSERT_EQ(count, n) << indent;
            EXPECT_TRUE(std::equal(b.begin(), b.end(), out.get()));
        }
    }
}

struct DecodeCase {
    const char* text;
    std::vector<uint8_t> bytes;
};

TEST(HexDump, DecodeReadsEitherCaseAndPairsWithOrWithoutSeparators) {
    const DecodeCase cases[] = {
        {"  \n\tAB CD", {0xAB, 0xCD}},
        {"AB  \n  CD\r\n", {0xAB, 0xCD}},
        {"ab cD Ef", {0xAB, 0xCD, 0xEF}},
        {"4100FF", {0x41, 0x00, 0xFF}},
        {"", {}},
        {" \t ", {}},
    };
    for (const DecodeCase& c : cases) {
        uint32_t count = static_cast<uint32_t>(std::string(c.text).size());
        std::unique_ptr<uint8_t[]> out(HexDumpDecode(c.text, &count));
        ASSERT_TRUE(out);
        EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + count), c.bytes) << c.text;
    }
    // Only a null text gives a null result, whatever the count says; the empty and blank texts
    // above still gave a buffer.
    uint32_t count = 5;
    EXPECT_EQ(HexDumpDecode(nullptr, &count), nullptr);
}

TEST(HexDump, DecodeRefusesWhatIsNotAPairOrASeparator) {
    // Each of these was once decoded short or to other bytes.
    const char* const cases[] = {"AB,CD", "AB C", "ZZ", "A", "AB CD EG", "41 00\tA.."};
    for (const char* text : cases) {
        uint32_t count = static_cast<uint32_t>(std::string(text).size());
        try {
            // The delete[] runs only if decoding wrongly succeeds, so that a failing case does not
            // leak its buffer as well.
            delete[] HexDumpDecode(text, &count);
            ADD_FAILURE() << text;
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kParserError) << text;
        }
    }
    // A dump with the character column cannot be read back.
    std::vector<uint8_t> b = Bytes(20);
    std::string text = Encode(b, true, 0);
    uint32_t count = static_cast<uint32_t>(text.size());
    EXPECT_THROW(delete[] HexDumpDecode(text.c_str(), &count), xFBL_Exception);
}

TEST(HexDump, DecodeNeverReadsPastTheGivenLength) {
    const char text[] = "AB CD EF";
    uint32_t count = 3;  // "AB "
    std::unique_ptr<uint8_t[]> out(HexDumpDecode(text, &count));
    EXPECT_EQ(count, 1u);
    count = 4;  // "AB C": the lone digit is refused, never read with the next
    EXPECT_THROW(delete[] HexDumpDecode(text, &count), xFBL_Exception);
}

} // namespace
