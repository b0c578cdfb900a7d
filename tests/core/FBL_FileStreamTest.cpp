/*
 * Checks how a file stream stores text and refuses damaged text. A string goes to disk as a
 * four-byte length word in the file's byte order followed by its characters, without a terminator;
 * reading adds the terminator back in the caller's buffer. The first test writes strings and plain
 * words alternately and reads them back in the same order. The others write raw bytes at chosen
 * positions, so the length word can lie about what follows, and then look at the raised code, the
 * stream position and the buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FBL_FileStream.h"
#include "tests/core/FBL_BitSetFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

const uint64_t kStreamID = (uint64_t{1} << 32) | 0x00020000u;

std::vector<uint8_t> Word(uint32_t v, bool swap) {
    std::vector<uint8_t> w(4);
    fbl::Store32(w.data(), v, swap);
    return w;
}

} // namespace

TEST_WITH_CACHES(FBL_FileStream, StringsAndWordsRoundTripInBothOrders) {
    std::string high;
    // Yields 128 to 255 and wraps, so bytes with the top bit set are covered without a zero byte,
    // which would end the text early in WriteString.
    for (int i = 0; i < 300; ++i) high.push_back(static_cast<char>(128 + i % 128));
    const std::vector<std::string> texts = {"", "a", "Field name", high, "Last"};
    for (const ByteOrderCase& o : kBothByteOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("stream-") + o.name + ".dat", 1024, o.order);
        {
            // The writing stream lives in its own scope, so it is gone before the file is reopened
            // and its bytes are examined.
            FBL_FileStream s(d.file.get(), kStreamID);
            EXPECT_EQ(s.NeedsSwap(), fbl::NeedsSwap(o.order));
            s.Create();
            s.Open();
            for (const std::string& t : texts) {
                EXPECT_EQ(s.WriteString(t.c_str()), t.size() + 4);
                uint8_t word[4];
                // A word derived from the text length follows each string; if a string call
                // consumed one byte too many or too few, this word would read back wrong.
                fbl::Store32(word, static_cast<uint32_t>(t.size()) * 3, s.NeedsSwap());
                s.Write(word, 4);
            }
            s.Close();
        }
        d.Reopen();
        std::vector<uint8_t> bytes = FileBytes(*d.file, kStreamID);
        ASSERT_GE(bytes.size(), 24u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), std::vector<uint8_t>(4, 0))
            << "the empty text is four zero bytes";
        // The third length word starts at byte 17: the empty text and its word take 4 + 4, then
        // "a" and its word take 5 + 4. "Field name" has 10 characters, so the position of the 10
        // shows the byte order.
        const std::vector<uint8_t> ten = o.order == fbl::kBigEndianMark ? std::vector<uint8_t>{0, 0, 0, 10}
                                                                          : std::vector<uint8_t>{10, 0, 0, 0};
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 17, bytes.begin() + 21), ten);

        FBL_FileStream s(d.file.get(), kStreamID);
        s.Open();
        for (const std::string& t : texts) {
            // One byte more than the text is the smallest buffer that is accepted, and the 'x'
            // filling shows whether the terminator was really written.
            std::vector<char> buffer(t.size() + 1, 'x');
            EXPECT_EQ(s.ReadString(buffer.data(), static_cast<uint32_t>(buffer.size())), t.size() + 4);
            EXPECT_EQ(std::string(buffer.data()), t);
            uint8_t word[4];
            s.Read(word, 4);
            EXPECT_EQ(fbl::Load32(word, s.NeedsSwap()), t.size() * 3);
        }
        EXPECT_EQ(s.GetPosition(), s.GetLength());
        s.Close();
    }
}

TEST_WITH_CACHES(FBL_FileStream, AStoredLengthIsCheckedBeforeAnyByteIsRead) {
    struct Case {
        const char* name;
        uint32_t length;     // the stored length word
        uint32_t following;  // bytes after the word
        // The room must hold the terminator too: length 10 needs 11, and even an empty text needs
        // 1. The refused rows mostly break one condition at a time; length 200 has 300 bytes
        // behind it, so only the buffer is too small. For 0xFFFFFFFF, length + 1 would wrap to 0
        // in 32 bits, so the check must not depend on that sum.
        uint32_t room;
        int32_t code;        // 0: read
    } cases[] = {
        {"fits exactly", 10, 10, 11, 0},
        {"fits, more room", 10, 12, 64, 0},
        {"empty text", 0, 0, 1, 0},
        {"no room for the terminator", 10, 10, 10, fbl::kAssertionFail},
        {"longer than the buffer", 200, 300, 64, fbl::kAssertionFail},
        {"no room at all", 0, 5, 0, fbl::kAssertionFail},
        {"longer than the rest of the file", 5, 3, 64, fbl::kAssertionFail},
        {"a crafted huge length", 0xFFFFFFFFu, 10, 64, fbl::kAssertionFail},
    };
    for (const ByteOrderCase& o : kBothByteOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("stream-check-") + o.name + ".dat", 1024, o.order);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            FBL_FileStream s(d.file.get(), kStreamID);
            s.Create();
            s.Open();
            // Two leading bytes, so the string does not start at 0.
            std::vector<uint8_t> bytes = {0xEE, 0xEE};
            std::vector<uint8_t> word = Word(c.length, s.NeedsSwap());
            bytes.insert(bytes.end(), word.begin(), word.end());
            std::vector<uint8_t> text = Pattern(c.following, c.length);
            bytes.insert(bytes.end(), text.begin(), text.end());
            WriteAt(s, 0, bytes);
            // A buffer of exactly the room (at least one byte to point at),
            // so that the sanitizer leg sees any overrun.
            std::vector<char> buffer(std::max<uint32_t>(c.room, 1), 'x');
            s.SetPosition(2);
            int32_t code = CodeOf([&] { s.ReadString(buffer.data(), c.room); });
            EXPECT_EQ(code, c.code);
            if (code == 0) {
                // For length 10 this is 2 + 4 + 10 = 16, also when 12 bytes follow the word.
                EXPECT_EQ(s.GetPosition(), 2u + 4 + c.length);
                EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.length),
                          std::vector<uint8_t>(text.begin(), text.begin() + c.length));
                EXPECT_EQ(buffer[c.length], 0);
            } else {
                EXPECT_EQ(s.GetPosition(), 2u) << "a refused string leaves the position at its start";
                EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), 'x'))
                    << "nothing written into the buffer";
            }
            s.Close();
            // The stream is deleted so that the next case can create the same ID again in this
            // file.
            s.Delete();
        }
    }
}

TEST_WITH_CACHES(FBL_FileStream, AFileEndingInsideTheLengthWordRaisesEndOfFile) {
    OpenDataFile d("stream-short.dat", 1024, 0);
    FBL_FileStream s(d.file.get(), kStreamID);
    s.Create();
    s.Open();
    // Two bytes cannot fill the four-byte length word, so the failure is the end-of-file code and
    // not the assertion code used for a bad length.
    WriteAt(s, 0, {1, 0});
    s.SetPosition(0);
    char buffer[8];
    EXPECT_EQ(CodeOf([&] { s.ReadString(buffer, sizeof buffer); }), kFBL_EndOfFileError);
    EXPECT_EQ(s.GetPosition(), 0u);
    s.Close();
}
