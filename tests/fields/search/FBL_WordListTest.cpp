// The word list: cutting a text into words, sorting with the caller's
// comparison and marking repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/FBL_String.h"
#include "fields/search/FBL_WordList.h"

namespace {

// Words come with a length because they lie inside a longer text with no terminator of their own.
// The result is cut down to -1, 0 or 1, as compare may return any int and a plain cast to int16_t
// could change its sign.
int16_t CompareBytes(const char* a, uint8_t na, const char* b, uint8_t nb, void*) {
    int c = std::string(a, na).compare(std::string(b, nb));
    return static_cast<int16_t>(c < 0 ? -1 : c > 0 ? 1 : 0);
}

int16_t CompareNoCaseWords(const char* a, uint8_t na, const char* b, uint8_t nb, void*) {
    std::string x(a, na), y(b, nb);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which high bytes give where char is signed.
    for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : y) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int c = x.compare(y);
    return static_cast<int16_t>(c < 0 ? -1 : c > 0 ? 1 : 0);
}

// The words in list order, repeats shown as "-".
std::vector<std::string> Words(const FBL_WordList& list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        const FBL_WordList::Entry& e = list.GetOrdered(i);
        // A marked repeat keeps its entry but has a null word pointer, so it must be tested before
        // a string is built from it.
        out.push_back(e.mWord ? std::string(e.mWord, e.mLength) : "-");
    }
    return out;
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> words;
};

class WordListSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WordListSplit, CutsAtEveryByteThatIsNoAsciiLetterOrDigit) {
    const SplitCase& c = GetParam();
    // The list is built on the parameter's own string, not on a copy, so the text outlives the
    // entries that point into it.
    FBL_WordList list(c.text.c_str(), 0);
    EXPECT_EQ(Words(list), c.words);
    EXPECT_EQ(list.GetCapacity(), c.words.size());
    // Entries point into the caller's text.
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        const char* w = list.GetOrdered(i).mWord;
        EXPECT_GE(w, c.text.c_str());
        EXPECT_LT(w, c.text.c_str() + c.text.size());
    }
}

// In the accented case the literal is split after \xE9 because a hex escape takes in every hex
// digit that follows, and "fe" would become part of it. The names end up in test names, so they
// must be unique and free of blanks.
const SplitCase kSplitCases[] = {
    {"Empty", "", {}},
    {"NoWordCharacters", " ,.;!? \t\n", {}},
    {"CommasAndBlanks", "alpha, beta ,  gamma", {"alpha", "beta", "gamma"}},
    {"LeadingAndTrailingSeparators", "..one two..", {"one", "two"}},
    {"Digits", "route 66 and A1", {"route", "66", "and", "A1"}},
    {"AccentedLetterSeparates", "ca\xE9" "fe", {"ca", "fe"}},
    {"UnderscoreSeparates", "snake_case", {"snake", "case"}},
    {"HighBytesOnly", "\xC0\xE9\xFF", {}},
};

INSTANTIATE_TEST_SUITE_P(Texts, WordListSplit, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FBL_WordList, ANullTextHasNoWords) {
    FBL_WordList list(nullptr, 0);
    EXPECT_EQ(list.GetCount(), 0u);
    list.Sort(CompareBytes, nullptr);
    list.RemoveDuplicates(nullptr);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(FBL_WordList, TheMinimumLengthLeavesOutShortWords) {
    // The minimum is exclusive: with 2, "bb" is dropped and "ccc" stays. The capacity still counts
    // all four words, so it is an upper bound on the count and not the count itself.
    FBL_WordList list("a bb ccc dddd", 2);
    EXPECT_EQ(Words(list), (std::vector<std::string>{"ccc", "dddd"}));
    EXPECT_EQ(list.GetCapacity(), 4u);
}

TEST(FBL_WordList, AWordLongerThan255BytesIsCutTo255) {
    std::string text = "x " + std::string(300, 'w') + " y";
    FBL_WordList list(text.c_str(), 0);
    // Three entries, not four: the 45 bytes cut from the long word do not come back as a word of
    // their own, and "y" is still found after them.
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.GetOrdered(1).mLength, 255u);
    EXPECT_EQ(list.GetOrdered(1).mWord, text.c_str() + 2);
}

TEST(FBL_WordList, SortAndRemoveDuplicatesLeaveEachWordOnce) {
    std::string text;
    const char* pool[] = {"pear", "apple", "fig", "kiwi", "plum", "date", "lime"};
    // Since i * 7 drops out modulo 7, the index is (i / 3) % 7: each word comes three times in a
    // row, and the pool starts again every 21 words. Separators alternate between a blank and a
    // comma with a blank.
    for (int i = 0; i < 200; ++i) text += std::string(pool[(i * 7 + i / 3) % 7]) + (i % 2 ? ", " : " ");
    FBL_WordList list(text.c_str(), 0);
    ASSERT_EQ(list.GetCount(), 200u);
    list.Sort(CompareBytes, nullptr);
    std::vector<std::string> sorted = Words(list);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    // The sort has to come first, as it brings equal words together for the marking.
    list.RemoveDuplicates(nullptr);
    std::vector<std::string> kept;
    for (const std::string& w : Words(list))
        if (w != "-") kept.push_back(w);
    EXPECT_EQ(kept, (std::vector<std::string>{"apple", "date", "fig", "kiwi", "lime", "pear", "plum"}));
    // A second pass finds nothing more to mark.
    list.RemoveDuplicates(nullptr);
    // Marking never shortens the list, so all 200 entries remain, 7 with words and 193 blank.
    EXPECT_EQ(Words(list).size(), 200u);
}

TEST(FBL_WordList, RepeatsAreExactBytesWhateverTheSortCalledEqual) {
    FBL_WordList list("Word word", 0);
    list.Sort(CompareNoCaseWords, nullptr);
    list.RemoveDuplicates(nullptr);
    std::vector<std::string> kept = Words(list);
    // The comparison called the two words equal, so their order in the list is not fixed. Sorting
    // the copy by bytes puts "Word" before "word" and makes the check independent of it.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"Word", "word"}));
}

TEST(FBL_WordList, IdenticalWordsLeaveOneEntry) {
    FBL_WordList list("same same", 0);
    list.Sort(CompareBytes, nullptr);
    list.RemoveDuplicates(nullptr);
    EXPECT_EQ(Words(list), (std::vector<std::string>{"same", "-"}));
}

} // namespace
