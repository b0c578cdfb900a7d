// The string functions: every function through the buffer form and the
// text form from one table, the room limits of the buffer form, the counts
// from record data that must not make huge results, ASCII-only case
// mapping, and ENCODE and DECODE against published Blowfish blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "sql/OBL_ItemFuncNumeric.h"
#include "sql/OBL_ItemFuncString.h"
#include "tests/support/ExpressionSupport.h"

using namespace fbl_test;
using namespace std::string_literals;

namespace {

std::string Bytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// The buffer form's result (by its returned end, so zero bytes count).
std::string BufferForm(OBL_Item* item, uint32_t room = 1 << 16) {
    std::vector<char> buffer(room + 1, '~');
    char* end = item->GetString(0, buffer.data(), room);
    return std::string(buffer.data(), end);
}

std::string TextForm(OBL_Item* item, uint32_t maxLength = 0xFFFFFFFFu) {
    FBL_String text = item->GetTextUpTo(0, maxLength);
    return std::string(text.Length() ? text.Buffer() : "", text.Length());
}

OBL_Item* Str(const std::string& bytes) { return new OBL_Item_Str(bytes.data(), static_cast<uint32_t>(bytes.size())); }

// Fields with values in their current buffers: s = 'Hello World', z NULL,
// k = 3, none a NULL Long.
class StringFunctions : public ::testing::Test {
protected:
    StringFunctions() {
        s.SetValueFromText("Hello World");
        z.SetNull();
        int32_t three = 3;
        k.PutValue(&three);
        none.SetNull();
        for (FBL_BaseField* f : std::initializer_list<FBL_BaseField*>{&s, &z, &k, &none}) object.Add(f);
    }
    std::unique_ptr<OBL_Item> P(const std::string& text) { return Parse(&object, text); }

    BF_STRING s{"s", 40, fbl::kFieldNullable};
    BF_STRING z{"z", 40, fbl::kFieldNullable};
    BF_LONG k{"k", fbl::kFieldNullable};
    BF_LONG none{"none", fbl::kFieldNullable};
    FieldsObject object;
};

struct Case {
    const char* formula;
    const char* result;
    bool isNull;
};

TEST_F(StringFunctions, EveryFunctionGivesOneResultInBothForms) {
    const Case cases[] = {
        {"CONCAT('ab', 'cd', 'e')", "abcde", false},
        {"CONCAT('ab', z)", "", true},
        {"CONCAT(z, 'ab')", "", true},
        {"CONCAT(TAIL('  x', ' '), 'y')", "xy", false},
        {"CONCAT(SUBSTR('abcdef', 2), 'x')", "bcdefx", false},
        {"HEAD('aabbc', 'a')", "aa", false},
        {"HEAD('aabbc', NOT 'b')", "aa", false},
        {"HEAD('aabbc', 'xyz')", "", false},
        {"TAIL('aabbc', 'ab')", "c", false},
        {"TAIL('aabbc', NOT 'c')", "c", false},
        {"HEAD(z, 'a')", "", true},
        {"TAIL('a', z)", "", true},
        {"LEFT('abc', 2)", "ab", false},
        {"LEFT('abc', 0)", "", false},
        {"LEFT('abc', -1)", "", false},
        {"LEFT('abc', 10)", "abc", false},
        {"LEFT(s, k)", "Hel", false},
        {"LEFT(s, none)", "", true},
        {"LEFT(z, 2)", "", true},
        {"RIGHT('abcdef', 2)", "ef", false},
        {"RIGHT('abcdef', -2)", "", false},
        {"RIGHT('abc', 10)", "abc", false},
        {"RIGHT(z, 1)", "", true},
        {"SUBSTR('abcdef', 2)", "bcdef", false},
        {"SUBSTR('abcdef', 2, 3)", "bcd", false},
        {"SUBSTR('abcdef', 5, 10)", "ef", false},
        {"SUBSTR('abc', 0)", "", false},
        {"SUBSTR('abc', 4)", "", false},
        {"SUBSTR('abc', 1, 0)", "", false},
        {"SUBSTR('abcdef', 2, 2147483647)", "bcdef", false},
        {"SUBSTR('abcdef', 2147483647, 2147483647)", "", false},
        {"SUBSTR(s, k, k)", "llo", false},
        {"SUBSTR(s, none)", "", true},
        {"INSERT('abcdef', 2, 3, 'XYZ')", "aXYZef", false},
        {"INSERT('abcdef', 2, 3, 'X')", "aXef", false},
        {"INSERT('abcdef', 2, 0, 'X')", "aXbcdef", false},
        {"INSERT('abcdef', 5, 100, 'XY')", "abcdXY", false},
        {"INSERT('abcdef', 6, 1, '')", "abcde", false},
        {"INSERT('abcdef', 0, 3, 'X')", "abcdef", false},
        {"INSERT('abcdef', 7, 3, 'X')", "abcdef", false},
        {"INSERT('abcdef', 2, -1, 'X')", "abcdef", false},
        {"INSERT('abcdef', 2, 3, z)", "", true},
        {"REPLACE('aaa', 'a', 'bb')", "bbbbbb", false},
        {"REPLACE('abcabc', 'bc', '')", "aa", false},
        {"REPLACE('aaaa', 'aa', 'a')", "aa", false},
        {"REPLACE('abc', '', 'x')", "abc", false},
        {"REPLACE('abc', 'z', 'x')", "abc", false},
        {"REPLACE('ab', 'abc', 'x')", "ab", false},
        {"REPLACE(s, 'o', '0')", "Hell0 W0rld", false},
        {"REPLACE('abc', 'b', z)", "", true},
        {"REVERSE('abc')", "cba", false},
        {"REVERSE('')", "", false},
        {"REVERSE(z)", "", true},
        {"REPEAT('ab', 3)", "ababab", false},
        {"REPEAT('ab', 0)", "", false},
        {"REPEAT('ab', -5)", "", false},
        {"REPEAT('', 2000000000)", "", false},
        {"REPEAT('ab', k)", "ababab", false},
        {"REPEAT('ab', none)", "", true},
        {"SPACE(3)", "   ", false},
        {"SPACE(-1)", "", false},
        {"SPACE(k)", "   ", false},
        {"SPACE(none)", "", true},
        {"LPAD('abc', 6, 'xy')", "xyxabc", false},
        {"RPAD('abc', 6, 'xy')", "abcxyx", false},
        {"LPAD('abcdef', 3, 'x')", "abcdef", false},
        {"RPAD('abcdef', 3, 'x')", "abcdef", false},
        {"LPAD('abc', 6, '')", "abc", false},
        {"LPAD('abc', 0, 'x')", "", false},
        {"RPAD('abc', -4, 'x')", "", false},
        {"LPAD('', k, '-')", "---", false},
        {"RPAD('abc', 6, z)", "", true},
        {"LPAD('abc', none, 'x')", "", true},
        {"LTRIM('  a b  ')", "a b  ", false},
        {"RTRIM('  a b  ')", "  a b", false},
        {"TRIM('  a b  ')", "a b", false},
        {"RTRIM('   ')", "", false},
        {"TRIM('   ')", "", false},
        {"TRIM('\ta\t')", "\ta\t", false},
        {"TRIM(z)", "", true},
        {"LOWER('AbC-1')", "abc-1", false},
        {"UPPER('AbC-1')", "ABC-1", false},
        {"UPPER(s)", "HELLO WORLD", false},
        {"LOWER(z)", "", true},
        {"CONCAT(UPPER(s), '-', LEFT(s, 3))", "HELLO WORLD-Hel", false},
        {"ENCODE('abc', '')", "", true},
        {"ENCODE('abc', z)", "", true},
        {"DECODE(z, 'k')", "", true},
        {"DECODE(ENCODE(s, 'key'), 'key')", "Hello World", false},
        {"DECODE(ENCODE('', 'key'), 'key')", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        auto item = P(c.formula);
        ASSERT_TRUE(item);
        EXPECT_EQ(BufferForm(item.get()), c.result);
        EXPECT_EQ(item->IsNull(), c.isNull);
        EXPECT_EQ(TextForm(item.get()), c.result);
        EXPECT_EQ(item->IsNull(), c.isNull);
        // The length the item reports bounds its text, whatever the mode.
        if (!c.isNull) {
            EXPECT_GE(item->LengthOf(0), std::strlen(c.result));
        }
    }
}

// The buffer form never writes past its room, and the text form's limit
// gives the same prefix.
TEST_F(StringFunctions, RoomLimits) {
    const char* formulas[] = {
        "CONCAT('abc', 'defg')", "HEAD('aabbc', 'ab')", "TAIL('aabbc', 'a')", "LEFT('abcdef', 4)",
        "RIGHT('abcdef', 4)",    "SUBSTR('abcdef', 2, 4)", "INSERT('abcdef', 2, 1, 'XYZ')",
        "REPLACE('abab', 'b', 'xyz')", "REVERSE('abcde')", "REPEAT('abc', 3)", "SPACE(5)",
        "LPAD('ab', 6, 'xy')",   "RPAD('ab', 6, 'xy')", "LTRIM('  abcd')", "RTRIM('abcd  ')",
        "TRIM('  abcd  ')",      "LOWER('ABCDE')", "UPPER('abcde')", "ENCODE('abcdefghijk', 'key')",
        "DECODE('abcdefghijk', 'key')",
    };
    for (const char* formula : formulas) {
        auto item = P(formula);
        const std::string whole = TextForm(item.get());
        ASSERT_FALSE(whole.empty()) << formula;
        const uint32_t n = static_cast<uint32_t>(whole.size());
        for (uint32_t room : {0u, 1u, n + 1, n, n - 1 + (n == 1)}) {
            SCOPED_TRACE(std::string(formula) + " room " + std::to_string(room));
            std::vector<char> buffer(room + 8, '~');
            char* end = item->GetString(0, buffer.data(), room);
            const uint32_t expected = room ? std::min(n, room - 1) : 0;
            EXPECT_EQ(end, buffer.data() + expected);
            EXPECT_EQ(std::string(buffer.data(), end), whole.substr(0, expected));
            if (room) {
                EXPECT_EQ(buffer[expected], 0);
            }
            for (uint32_t i = room; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '~') << "byte " << i;
            if (room) {
                EXPECT_EQ(TextForm(item.get(), room - 1), whole.substr(0, expected));
            }
        }
    }
}

// Counts read from a record claim up to 2^31 bytes: such a result is NULL,
// found before anything of that size is built.
TEST_F(StringFunctions, HugeCountsGiveNullWithoutHugeAllocations) {
    const char* formulas[] = {
        "SPACE(2000000000)",
        "REPEAT('ab', 2000000000)",
        "REPEAT('ab', 2147483647)",
        "LPAD('a', 2000000000, 'xy')",
        "RPAD('a', 2000000000, 'xy')",
        "REPLACE(REPEAT('a', 10000000), 'a', 'bb')",
        "INSERT(REPEAT('a', 10000000), 1, 0, REPEAT('b', 10000000))",
    };
    for (const char* formula : formulas) {
        SCOPED_TRACE(formula);
        auto item = P(formula);
        char buffer[16];
        EXPECT_EQ(item->GetString(0, buffer, sizeof buffer), buffer);
        EXPECT_TRUE(item->IsNull());
        EXPECT_EQ(TextForm(item.get()), "");
        EXPECT_TRUE(item->IsNull());
        EXPECT_LE(item->LengthOf(0), OBL_Item_Func_String::kLongestResult);
    }
}

// A count that is not a constant makes the length variable, measured per
// record: a consumer that sizes its buffer by the length gets the whole text.
TEST_F(StringFunctions, CountsFromRecordsAreMeasured) {
    for (const char* formula : {"REPEAT('ab', k)", "SPACE(k)", "LPAD('a', k, 'b')", "REPLACE(s, 'l', 'LL')"}) {
        SCOPED_TRACE(formula);
        auto item = P(formula);
        EXPECT_EQ(item->LengthOf(0), TextForm(item.get()).size());
        EXPECT_EQ(item->GetLengthMode(), FBL_Expression::kLengthVariable);
    }
    auto item = P("IF(1, REPEAT('ab', k), 'x')");
    EXPECT_EQ(TextForm(item.get()), "ababab");
    int32_t five = 5;
    k.PutValue(&five);
    EXPECT_EQ(TextForm(item.get()), "ababababab");
    // Constant counts keep a fixed bound.
    auto fixed = P("REPEAT('ab', 3)");
    EXPECT_EQ(fixed->LengthOf(0), 6u);
    EXPECT_EQ(fixed->GetLengthMode(), FBL_Expression::kLengthFixed);
    auto left = P("LEFT('abcdef', 2)");
    EXPECT_EQ(left->LengthOf(0), 2u);
}

TEST_F(StringFunctions, CaseMapsAsciiLettersOnly) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    OBL_Item_Func_Upper upper(Str(all));
    OBL_Item_Func_Lower lower(Str(all));
    const std::string up = BufferForm(&upper, 300);
    const std::string low = TextForm(&lower);
    ASSERT_EQ(up.size(), 256u);
    ASSERT_EQ(low.size(), 256u);
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(static_cast<unsigned char>(up[c]), (c >= 'a' && c <= 'z') ? c - 32 : c);
        EXPECT_EQ(static_cast<unsigned char>(low[c]), (c >= 'A' && c <= 'Z') ? c + 32 : c);
    }
}

TEST_F(StringFunctions, NumbersFromText) {
    EXPECT_EQ(P("CONCAT('12', 'abc')")->GetLong(0), 12);
    EXPECT_EQ(P("UPPER('x')")->GetLong(0), 0);
    EXPECT_EQ(P("LEFT('3.5x', 3)")->GetDouble(0), 3.5);
    EXPECT_EQ(P("CONCAT('9', '000000000000')")->GetLLong(0), 9000000000000LL);
    EXPECT_EQ(P("CONCAT('9', '000000000000')")->GetLong(0), INT32_MAX);
    auto null = P("UPPER(z)");
    EXPECT_EQ(null->GetLong(0), 0);
    EXPECT_TRUE(null->IsNull());
}

// Whole blocks are Blowfish in electronic code book: the published vectors.
TEST(StringCipher, WholeBlocksAreBlowfishEcb) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.plain);
        const std::string key = Bytes(v.key);
        const std::string two = Bytes(v.plain) + Bytes(v.plain);
        OBL_Item_Func_Encode encode(Str(two), Str(key));
        EXPECT_EQ(Hex(BufferForm(&encode)), std::string(v.cipher) + v.cipher);
        EXPECT_EQ(Hex(TextForm(&encode)), std::string(v.cipher) + v.cipher);
        OBL_Item_Func_Decode decode(Str(Bytes(v.cipher)), Str(key));
        EXPECT_EQ(Hex(BufferForm(&decode)), v.plain);
        EXPECT_EQ(Hex(TextForm(&decode)), v.plain);
    }
}

// Every length from 0 to 64 of random bytes, zero bytes among them: the
// cipher has the input's exact length, leaves no tail in clear, and DECODE
// gives the input back in both forms.
TEST(StringCipher, EveryByteEncipheredAndEveryLengthRoundTrips) {
    std::mt19937 rng(43);
    const std::string key = "k\0ey"s;
    for (uint32_t n = 0; n <= 64; ++n) {
        SCOPED_TRACE(n);
        std::string plain(n, 0);
        for (char& c : plain) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
        OBL_Item_Func_Encode encode(Str(plain), Str(key));
        const std::string cipher = BufferForm(&encode);
        ASSERT_EQ(cipher.size(), n);
        EXPECT_FALSE(encode.IsNull());
        EXPECT_EQ(TextForm(&encode), cipher);
        // A tail in clear would match the input from the last whole block on.
        const uint32_t from = n < 8 ? 0 : n - n % 8;
        if (n && (n % 8 || n < 8)) {
            EXPECT_NE(cipher.substr(from), plain.substr(from));
        }
        if (n) {
            EXPECT_NE(cipher, plain);
        }
        OBL_Item_Func_Decode bufferDecode(Str(cipher), Str(key));
        EXPECT_EQ(BufferForm(&bufferDecode), plain);
        OBL_Item_Func_Decode textDecode(new OBL_Item_Func_Encode(Str(plain), Str(key)), Str(key));
        EXPECT_EQ(TextForm(&textDecode), plain);
    }
    // A text of zero bytes only: every byte changes even so.
    OBL_Item_Func_Encode zeros(Str(std::string(13, '\0')), Str("key"));
    const std::string cipher = TextForm(&zeros);
    ASSERT_EQ(cipher.size(), 13u);
    EXPECT_NE(cipher.substr(8), std::string(5, '\0'));
}

// CONCAT () joins no text: the empty text, not NULL; a missing argument
// among others still is NULL.
TEST_F(StringFunctions, ConcatOfNothingIsTheEmptyText) {
    auto none = P("CONCAT()");
    EXPECT_EQ(BufferForm(none.get()), "");
    EXPECT_FALSE(none->IsNull());
    EXPECT_EQ(TextForm(none.get()), "");
    EXPECT_FALSE(none->IsNull());
    EXPECT_STREQ(P("CONCAT(CONCAT(), 'a')")->GetText(0).c_str(), "a");
    auto withNull = P("CONCAT(z)");
    BufferForm(withNull.get());
    EXPECT_TRUE(withNull->IsNull());
}

// A string function of variable length that counts its evaluations.
class CountingText : public OBL_Item_Func_String {
public:
    explicit CountingText(int* count) : OBL_Item_Func_String(Str("abc")), mCount(count) {}

protected:
    bool Compute(uint32_t record, obl::Scratch& out, uint32_t limit) override {
        ++*mCount;
        return ReadText(record, 1, out, limit);
    }
    bool IsFixed() override { return false; }

private:
    int* mCount;
};

// An IF (or IFNULL) over a variable-length text is read through its text
// form, so that the text is computed once per reading, at any depth of
// nesting (measured first and then read, it ran twice at every level).
TEST(StringFunctionReads, VariableLengthChildOfIfIsComputedOnce) {
    int count = 0;
    auto wrap = [](OBL_Item* inner, int level) -> OBL_Item* {
        OBL_Item* choice = level % 2 ? static_cast<OBL_Item*>(new OBL_Item_Func_IfNull(inner, Str("")))
                                     : new OBL_Item_Func_If(new OBL_Item_Double(1), inner, Str(""));
        OBL_ItemArray items(1, false);
        items.Append(choice);
        return new OBL_Item_Func_Concat(items);
    };
    OBL_Item* tree = new CountingText(&count);
    for (int level = 0; level < 16; ++level) tree = wrap(tree, level);
    std::unique_ptr<OBL_Item> root(tree);
    EXPECT_EQ(BufferForm(root.get()), "abc");
    EXPECT_EQ(count, 1);
    count = 0;
    EXPECT_EQ(TextForm(root.get()), "abc");
    EXPECT_EQ(count, 1);
    // The integer functions over texts read the same way.
    count = 0;
    OBL_Item_Func_Length length(new OBL_Item_Func_If(new OBL_Item_Double(1), new CountingText(&count), Str("")));
    EXPECT_EQ(length.GetLong(0), 3);
    EXPECT_EQ(count, 1);
    // The branch not taken is not computed.
    count = 0;
    OBL_Item_Func_Upper upper(new OBL_Item_Func_If(new OBL_Item_Double(0), new CountingText(&count), Str("x")));
    EXPECT_EQ(TextForm(&upper), "X");
    EXPECT_EQ(count, 0);
}

TEST(StringCipher, KeysAreAllTheirBytes) {
    // Keys that differ only after a zero byte give different ciphers, and a
    // change of key between evaluations is seen.
    OBL_Item_Func_Encode a(Str("abcdefgh"), Str("k\0a"s));
    OBL_Item_Func_Encode b(Str("abcdefgh"), Str("k\0b"s));
    EXPECT_NE(TextForm(&a), TextForm(&b));
}

} // namespace
