/*
 * Keeps a text per record as a BLOB value and finds records through an index of short keys. Writes
 * and reads go through the BLOB layer, with a character translation where the file's byte order
 * differs. Index changes read the whole text first and then cut it into keys, built one at a time
 * in the field's key buffer. Searches turn their bounds into keys, ask the index, and go back to
 * the whole texts where a cut key cannot decide. The value pointer is shared state: it is lent to
 * the key buffer around index operations, after the text has been read, and then restored.
 */
#include "fields/types/BF_Text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_FileStream.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "fields/base/FBL_BaseFieldIndex.h"
#include "fields/index/FBL_FieldIndexKeys.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"
#include "fields/interfaces/FBL_FieldOwner.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/search/FBL_WordList.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_FieldSorter.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_TextKeys.h"

namespace {

// A comparator may return a number of any size; callers that need a plain order get -1, 0 or 1.
int32_t Sign(int32_t r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

// A key starts with its length byte and has no terminator: "abc" is 3, 'a', 'b', 'c'. One byte
// holds the length, which is why a key ends at 255 bytes.
uint32_t KeyLength(const void* key) { return *static_cast<const uint8_t*>(key); }
const char* KeyText(const void* key) { return static_cast<const char*>(key) + 1; }

} // namespace

// ---------------------------------------------------------------- the key buffer as value

// Points the field's value pointer at its key buffer for one index
// operation, and back after.
class BF_TEXT::KeyBufferAsValue {
public:
    // The pointer found here is saved, not assumed to be the reference, so loans may nest: an
    // inner one puts back the key buffer, the outer one the reference.
    explicit KeyBufferAsValue(BF_TEXT* field) : mField(field), mSaved(field->mValue) { field->mValue = field->mKey; }
    // A copy would restore the pointer a second time, possibly after another loan had begun.
    KeyBufferAsValue(const KeyBufferAsValue&) = delete;
    KeyBufferAsValue& operator=(const KeyBufferAsValue&) = delete;
    // Restoring in the destructor also covers an exception thrown by the index operation.
    ~KeyBufferAsValue() { mField->mValue = mSaved; }

private:
    BF_TEXT* mField;
    uint8_t* mSaved;
};

// ---------------------------------------------------------------- the index of a Text field

// An FBL_SXString index that answers for the field's table: record counts,
// and the build, which reads every live record's text and inserts its keys.
// The build stays here, whatever side the table hands the field, while the
// build task's key builder copies keys into the value (a Text field's value
// is its 4-byte reference) and checks no whole texts.
class BF_TextIndex : public FBL_SXString, private FBL_IndexTable {
public:
    BF_TextIndex(FBL_DataFile* dataFile, uint64_t id, BF_TEXT* field)
        : FBL_SXString(dataFile, id, static_cast<FBL_BaseField*>(field)) {
        // The index asks its table for counts and for the build; this object answers as that
        // table, through its private base.
        SetTable(this);
    }

private:
    BF_TEXT* Field() const {
        // Neither cast is checked. They hold because the constructor takes a BF_TEXT and the
        // field's own operations pass themselves to SetField.
        return static_cast<BF_TEXT*>(static_cast<FBL_FieldIndexKeys*>(GetField())->GetBaseField());
    }
    // A field that is not in a table yet answers 0 here, as it does for the largest record number.
    uint32_t GetRecordCount() override { return Field()->GetTable() ? Field()->GetTable()->GetRecordCount() : 0; }
    uint32_t GetMaxRecord() override { return Field()->GetTable() ? Field()->GetTable()->GetMaxRecordID() : 0; }

    // Walks the live records, inserting the keys of each one's text. For a Unique field it also
    // collects the whole texts, which are compared once the walk is over, since equal keys do not
    // prove equal texts. A duplicate therefore shows up after the keys have gone in, and is
    // reported by the exception.
    int32_t BuildIndex(FBL_SecondaryIndex& index) override {
        BF_TEXT* field = Field();
        FBL_FieldTable* table = field->GetTable();
        if (!table) return 0;
        std::unique_ptr<FBL_BitSet> live(table->GetAllRecords());
        const bool checkWhole = field->HasFlag(fbl::kFieldUnique);
        std::vector<std::string> whole;
        FBL_StFileOpener<FBL_SecondaryIndex> open(&index);
        {
            FBL_BitSetIterator it(*live);
            // Record 0 ends the walk, so 0 can never stand for a real record in the set.
            for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) {
                ThreadYieldThrottled();
                std::string text = field->StoredText(r);
                field->ChangeKeys(index, text, r, true);
                // The text is moved away only after its keys were made from it. Empty texts are
                // left out, so any number of records may be empty in a Unique field.
                if (checkWhole && !text.empty()) whole.push_back(std::move(text));
            }
            if (checkWhole) {
                // Duplicates are judged by the field's comparator and language, so two texts with
                // different bytes still clash if the comparator calls them equal.
                auto less = [field](const std::string& a, const std::string& b) {
                    return field->CompareTexts(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size())) < 0;
                };
                std::sort(whole.begin(), whole.end(), less);
                // After sorting, equal texts are neighbours: "x", "y", "x" becomes "x", "x", "y".
                // The order is ascending, so a neighbour that is not less than the next one equals
                // it.
                for (size_t i = 1; i < whole.size(); ++i)
                    if (!less(whole[i - 1], whole[i])) throw xFBL_FieldIsUnique(fbl::kFieldIsUnique);
            }
        }
        return 0;
    }
};

// ---------------------------------------------------------------- construction and settings

BF_TEXT::BF_TEXT(const char* name, uint16_t flags)
    : BF_BLOB(name, flags, fbl::kTypeText, fbl::kFieldNullable) {
    mLanguage = FindLanguage("ASCII");
    // The language list may not be set up yet when the first field is made. It is then initialized
    // and asked again, because the comparator is taken from the language without a further test.
    if (!mLanguage) {
        InitLanguages();
        mLanguage = FindLanguage("ASCII");
    }
    mComparator = mLanguage->GetComparator();
}

BF_TEXT::~BF_TEXT() = default;

void BF_TEXT::CopyTypeSettings(FBL_BaseField* other) {
    BF_BLOB::CopyTypeSettings(other);
    // Another kind of field passes on its BLOB settings, and this field keeps its own language and
    // comparator.
    if (auto* text = dynamic_cast<BF_TEXT*>(other)) {
        mLanguage = text->mLanguage;
        mComparator = text->mComparator;
    }
}

void BF_TEXT::SetLanguage(FBL_Language* language, bool store) {
    ChangeTextLanguage(mLanguage, mComparator, language, store);
}

void BF_TEXT::SetLanguageByName(const char* name, bool store) { SetLanguage(FindLanguage(name), store); }

void BF_TEXT::SetComparator(FBL_CompareFunc comparator) { ChangeTextComparator(mComparator, comparator); }

const KeyDescriptor* BF_TEXT::GetKeyDescriptor() const { return &kStringKeyDescriptor; }

// ---------------------------------------------------------------- key forms

uint8_t* BF_TEXT::KeyForm() const {
    // A pointer at the reference means no key is lent, so the field's own key buffer is the key
    // form; any other address is itself the key form. The const is cast away because PutValue
    // writes through the result.
    return mValue == mBuffer ? const_cast<uint8_t*>(mKey) : mValue;
}

// Loads a key form, not a new value for the record, hence the changed mark is cleared. The key may
// lie in the target buffer itself, so the bytes are moved with memmove.
void BF_TEXT::PutValue(const void* key) {
    uint8_t* target = KeyForm();
    const uint32_t n = std::min(KeyLength(key), kMaxKeyLength);
    std::memmove(target + 1, KeyText(key), n);
    target[0] = static_cast<uint8_t>(n);
    mIsNull = 0;
    mChanged = 0;
}

// The destination needs room for the length byte too, up to 256 bytes, though the result counts
// the text alone: "abc" copies 4 bytes and returns 3, while GetDataSize gives 4.
uint32_t BF_TEXT::GetValue(void* destination) {
    const uint8_t* key = KeyForm();
    std::memcpy(destination, key, KeyLength(key) + 1);
    return KeyLength(key);
}

void BF_TEXT::CalculateValue(uint32_t, void*) {}

uint32_t BF_TEXT::GetDataSize() const { return KeyLength(KeyForm()) + 1; }

int32_t BF_TEXT::CompareTexts(const char* a, uint32_t na, const char* b, uint32_t nb) const {
    return Sign(mComparator(a, na, b, nb, mLanguage));
}

int32_t BF_TEXT::CompareValues(const void* a, const void* b) {
    return mComparator(KeyText(a), KeyLength(a), KeyText(b), KeyLength(b), mLanguage);
}

int32_t BF_TEXT::CompareWithCurrent(const void* key) { return Sign(CompareValues(KeyForm(), key)); }

// ---------------------------------------------------------------- values

void BF_TEXT::WriteData(const void* buffer, uint32_t n, uint32_t offset) {
    // Patches the whole text in memory and writes it again from offset 0, which skips this branch
    // on the second call. With a text of 6 bytes, offset 4 and 5 new bytes, the text grows to 9
    // and bytes 4 to 8 are replaced.
    if (buffer && offset != 0 && HasFlag(fbl::kFieldIndexed) && !IsNull()) {
        // The old text stays in its chain until the record is saved: its
        // keys are removed from it.
        std::string text = ReadText();
        // An offset equal to the length appends; one beyond it would leave a gap and is refused.
        if (offset > text.size()) throw xFBL_Exception(kFBL_EndOfFileError);
        // The sum is made in size_t, so that with 64-bit sizes a large offset and count do not
        // wrap round to a small end.
        const size_t end = size_t{offset} + n;
        if (end > text.size()) text.resize(end);
        std::memcpy(text.data() + offset, buffer, n);
        WriteData(text.data(), static_cast<uint32_t>(text.size()), 0);
        return;
    }
    if (buffer && FileIsSwapped()) {
        // The translation goes into a copy because the caller's buffer is const and must keep its
        // native characters. At least one byte is allocated, even for an empty write.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
        BF_STRING::TranslateTextOut(static_cast<const uint8_t*>(buffer), copy.get(), n);
        BF_BLOB::WriteData(copy.get(), n, offset);
        return;
    }
    BF_BLOB::WriteData(buffer, n, offset);
}

uint32_t BF_TEXT::ReadData(void* buffer, uint32_t n, uint32_t offset) {
    if (FBL_Expression* item = IsMethod() ? mDescriptor->mMethod : nullptr) {
        const FBL_String text = item->GetText(mRecord);
        // This test must come before the subtraction below, which is unsigned and would wrap. For
        // a text of 10 bytes, offset 8 and room for 100, 2 bytes are copied and the terminator
        // goes to position 2.
        if (offset >= text.Length()) return 0;
        const uint32_t k = std::min(n, text.Length() - offset);
        std::memcpy(buffer, text.c_str() + offset, k);
        // A terminator only where the buffer has room for it.
        if (k < n) static_cast<char*>(buffer)[k] = 0;
        return k;
    }
    const uint32_t got = BF_BLOB::ReadData(buffer, n, offset);
    // Only the bytes really read are translated, in place; the rest of the buffer is left alone.
    if (got && FileIsSwapped()) {
        uint8_t* bytes = static_cast<uint8_t*>(buffer);
        BF_STRING::TranslateTextIn(bytes, bytes, got);
    }
    return got;
}

// Without an index, or without a value, there are no old keys to keep track of and the BLOB layer
// changes the length directly.
void BF_TEXT::SetDataLength(uint32_t length) {
    if (!HasFlag(fbl::kFieldIndexed) || IsNull()) {
        BF_BLOB::SetDataLength(length);
        return;
    }
    std::string text = ReadText();
    // An unchanged length writes nothing and so makes no new chain. Otherwise the text is cut, or
    // filled up with zero bytes, and written whole.
    if (text.size() == length) return;
    text.resize(length);
    WriteData(text.data(), length, 0);
}

std::string BF_TEXT::ReadText() {
    if (IsMethod()) {
        // Once: the length of a variable formula is its computed text.
        const FBL_String text = mDescriptor->mMethod->GetText(mRecord);
        return std::string(text.c_str(), text.Length());
    }
    std::string text(GetDataLength(), '\0');
    // The string is first made as long as the stored value, then cut to what was read, so a short
    // read leaves no zero bytes at its end.
    if (!text.empty()) text.resize(ReadData(text.data(), static_cast<uint32_t>(text.size()), 0));
    return text;
}

// The caller owns the returned string. The calculated case comes before the NULL test, so such a
// field gives a string, possibly empty, and never a null pointer.
FBL_String* BF_TEXT::GetValueAsString(uint32_t maxLength) {
    if (IsMethod()) {
        const FBL_String text = mDescriptor->mMethod->GetText(mRecord);
        return new FBL_String(text.c_str(), std::min(maxLength, text.Length()));
    }
    if (IsNull()) return nullptr;
    const uint32_t n = std::min(maxLength, GetDataLength());
    std::string text(n, '\0');
    const uint32_t got = n ? ReadData(text.data(), n, 0) : 0;
    return new FBL_String(text.data(), got);
}

void BF_TEXT::SetValueFromText(const char* text) {
    // A null pointer is written as an empty text. The length comes from strlen, so the value ends
    // at the first zero byte.
    if (!text) text = "";
    WriteData(text, static_cast<uint32_t>(std::strlen(text)), 0);
}

// Takes everything up to a quote of either kind or the end of the input, and leaves the position
// on that character: from abc" x it returns abc and stops at the quote.
FBL_String* BF_TEXT::ParseValueText(const char** position) {
    const char* start = *position;
    const char* end = start;
    while (*end && *end != '"' && *end != '\'') ++end;
    *position = end;
    return new FBL_String(start, static_cast<uint32_t>(end - start));
}

// ---------------------------------------------------------------- flags

void BF_TEXT::SetFlags(uint16_t flags, bool store) { BF_BLOB::SetFlags(fbl::TextFlagsToSet(*this, flags, store), store); }

void BF_TEXT::ClearFlags(uint16_t flags, bool store) {
    // Only a ByWords flag that is set and about to be cleared matters here. The index holds one
    // key per word, which is no use to a field that keys on whole texts, so it goes before the
    // flag does.
    if ((flags & GetFlags() & fbl::kFieldByWords) && HasFlag(fbl::kFieldIndexed)) DropIndex(true);
    BF_BLOB::ClearFlags(flags, store);
}

FBL_SM* BF_TEXT::GetFieldOrder(bool build) {
    // A record indexed by words has several keys, or none, and so no single place in a sorted
    // order.
    if (HasFlag(fbl::kFieldByWords)) return nullptr;
    return FBL_BaseField::GetFieldOrder(build);
}

FBL_FieldSorter* BF_TEXT::MakeSorter(uint32_t total, FBL_Task* task) {
    // Held by a smart pointer until Init has succeeded, so a failure there does not leak the
    // sorter; then it passes to the caller.
    std::unique_ptr<FBL_FieldSorter> sorter(new FBL_FieldSorterStr(this, total, task));
    sorter->Init();
    return sorter.release();
}

// ---------------------------------------------------------------- searches

template <class Search>
auto BF_TEXT::SearchTexts(const char* low, bool lowInclusive, const char* high, bool highInclusive, Search search) {
    // Turns the text bounds into key forms, adjusts the inclusive flags for cut keys, and runs the
    // given search on them. Both buffers start out zeroed and have room for the length byte and a
    // full key.
    uint8_t lowKey[kMaxKeyLength + 2] = {}, highKey[kMaxKeyLength + 2] = {};
    if (low) BF_STRING::MakeKey(low, lowKey, kMaxKeyLength);
    if (high) BF_STRING::MakeKey(high, highKey, kMaxKeyLength);
    bool prefix = false;
    // Pointers are compared here, not contents: two separate strings with the same text are an
    // ordinary range. The same pointer twice asks for equality, or for a prefix when low is
    // inclusive and high is not.
    if (low && low == high) {
        if (lowInclusive && !highInclusive) {
            // The texts that begin with the text: its key filled up with the
            // language's greatest character. A text as long as a key is
            // followed by nothing in its key, so the range is the key itself.
            prefix = true;
            BF_STRING::ClosePrefixKey(highKey, kMaxKeyLength, mLanguage->GetGreatestChar());
        }
        // The high key now covers the whole prefix range, or equals the low key, so both ends have
        // to be taken in; an open end would lose the exact match.
        lowInclusive = highInclusive = true;
    }
    // A bound as long as a key stands for texts that may differ past it:
    // the keys equal to it are taken, and the whole texts decide.
    const bool byWords = HasFlag(fbl::kFieldByWords);
    // Take an exclusive low bound of 300 bytes. A stored text that shares its first 255 bytes but
    // is greater further on has the same key and belongs in the range, so the key is let in and
    // the whole text checked later. Word keys are left out of this, as they do not stand for the
    // whole text.
    const bool lowCut = !byWords && low && std::strlen(low) >= kMaxKeyLength;
    const bool highCut = !byWords && high && std::strlen(high) >= kMaxKeyLength;
    auto result = search(low ? lowKey : nullptr, lowInclusive || lowCut, high ? highKey : nullptr,
                         highInclusive || highCut);
    // The second part tells the caller what is left to do: 0 when the keys have decided, 1 when
    // whole texts must be checked against the range, 2 when they must be checked as a prefix.
    return std::make_pair(std::move(result), lowCut || highCut ? (prefix ? 2 : 1) : 0);
}

FBL_BitSet* BF_TEXT::FindRangeText(const char* low, bool lowInclusive, const char* high, bool highInclusive) {
    // An empty text has no key, so the index could not find these records.
    if (low && high && !*low && !*high) return FindNull();
    auto [found, whole] = SearchTexts(low, lowInclusive, high, highInclusive,
                                      [this](const void* l, bool li, const void* h, bool hi) {
                                          return std::unique_ptr<FBL_BitSet>(FindRange(l, li, h, hi));
                                      });
    if (whole) {
        const bool prefix = whole == 2;
        // A prefix search comes in with high exclusive; for the check both ends count as inclusive
        // and the prefix flag does the rest.
        KeepWholeValuesInRange(*found, low, prefix || lowInclusive, high, prefix || highInclusive, prefix);
    }
    return found.release();
}

FBL_ArraySet* BF_TEXT::FindRangeTextAsArray(const char* low, bool lowInclusive, const char* high,
                                            bool highInclusive) {
    // The same case as in FindRangeText. These records have no key to be ordered by, so they are
    // listed as the set yields them.
    if (low && high && !*low && !*high) {
        std::unique_ptr<FBL_BitSet> nulls(FindNull());
        auto* out = new FBL_ArraySet(nulls->GetCount());
        FBL_BitSetIterator it(*nulls);
        for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) out->AppendItems(&r, 1);
        return out;
    }
    auto [found, whole] = SearchTexts(low, lowInclusive, high, highInclusive,
                                      [this](const void* l, bool li, const void* h, bool hi) {
                                          return std::unique_ptr<FBL_ArraySet>(FindRangeAsArray(l, li, h, hi));
                                      });
    if (!whole) return found.release();
    const bool prefix = whole == 2;
    // The check works on a bit set, which forgets the order, so it runs on a copy and the array is
    // then filtered by it. With 7, 2, 5 found and 5 rejected, the result is 7, 2.
    FBL_BitSet keep(mTable ? mTable->GetMaxRecordID() : 0, *found);
    KeepWholeValuesInRange(keep, low, prefix || lowInclusive, high, prefix || highInclusive, prefix);
    // Key order kept: the members that stay, in their order.
    auto* kept = new FBL_ArraySet(found->GetCount());
    for (const uint32_t* p = found->GetBegin(); p != found->GetEnd(); ++p)
        if (keep.Include(*p)) kept->AppendItems(p, 1);
    return kept;
}

FBL_BitSet* BF_TEXT::FindEqualText(const char* text) {
    // As a bound, a null pointer would mean no bound and match far too much, so a missing text
    // finds nothing.
    if (!text) return MakeEmptySet();
    return FindRangeText(text, true, text, true);
}

FBL_ArraySet* BF_TEXT::FindEqualTextAsArray(const char* text) {
    if (!text) return new FBL_ArraySet(0);
    return FindRangeTextAsArray(text, true, text, true);
}

FBL_Set* BF_TEXT::FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                                    bool highInclusive) {
    // The same string as both bounds stays the same text pointer.
    const char* l = low ? low->c_str() : nullptr;
    // SearchTexts recognizes equality and prefix searches by the pointer, so this identity must
    // survive the conversion. Two missing bounds both stay null and leave the range open.
    const char* h = high == low ? l : (high ? high->c_str() : nullptr);
    return FindRangeText(l, lowInclusive, h, highInclusive);
}

// The reference buffer holds no key form, so a bound that points there is replaced by the key
// buffer. The loan lasts until the base search has returned, also when it throws.
FBL_BitSet* BF_TEXT::FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) {
    // No bound given to FindEqual: the current key form.
    if (low == mBuffer) low = mKey;
    if (high == mBuffer) high = mKey;
    KeyBufferAsValue lent(this);
    return BF_BLOB::FindRange(low, lowInclusive, high, highInclusive);
}

FBL_ArraySet* BF_TEXT::FindRangeAsArray(const void* low, bool lowInclusive, const void* high, bool highInclusive) {
    if (low == mBuffer) low = mKey;
    if (high == mBuffer) high = mKey;
    KeyBufferAsValue lent(this);
    return BF_BLOB::FindRangeAsArray(low, lowInclusive, high, highInclusive);
}

// Looks up the current text in the index, giving the field an index first if it has none. By words
// there is no single key to look for, so the answer is no, with a count of 0. The count pointer
// may be null in that case.
bool BF_TEXT::FindFirst(uint32_t* count) {
    if (!HasFlag(fbl::kFieldIndexed)) SetFlags(fbl::kFieldIndexed, true);
    if (HasFlag(fbl::kFieldByWords)) {
        if (count) *count = 0;
        return false;
    }
    FBL_SecondaryIndex* index = GetIndex();
    if (!index) return false;
    index->SetField(this);
    // The text is read while the value pointer is still on the reference. Its key then goes into
    // the key buffer, where the index finds it through the lent pointer.
    const std::string text = ReadText();
    KeyBufferAsValue lent(this);
    BF_STRING::MakeKey(text.c_str(), mKey, kMaxKeyLength);
    return index->FindFirst(count);
}

void BF_TEXT::KeepWholeValuesInRange(FBL_BitSet& records, const char* low, bool lowInclusive, const char* high,
                                     bool highInclusive, bool prefix) {
    // Rejected records are collected first and removed after the walk, so the set does not change
    // under its iterator. Each candidate's text is read in full, so the cost grows with the number
    // of records the keys let through.
    std::vector<uint32_t> out;
    FBL_BitSetIterator it(records);
    for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue())
        if (!fbl::TextInRange(mComparator, mLanguage, StoredText(r), low, lowInclusive, high, highInclusive, prefix))
            out.push_back(r);
    for (uint32_t r : out) records.Remove(r);
}

// Reads every live record and does not use the index. The formula is given the result set and adds
// to it, so the set must outlive the formula. Without a pattern or a table the result is empty.
FBL_Set* BF_TEXT::FindLike(const FBL_String* pattern, bool caseSensitive) {
    std::unique_ptr<FBL_BitSet> result(MakeEmptySet());
    if (!pattern || !mTable) return result.release();
    FBL_RegExprFormula formula(result.get(), *pattern, caseSensitive, mLanguage);
    std::unique_ptr<FBL_BitSet> all(mTable->GetAllRecords());
    FBL_BitSetIterator it(*all);
    for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) {
        ThreadYieldThrottled();
        // A reference of 0 means no stored value, and its text is not read. A calculated field has
        // no reference and is never passed on as NULL.
        const bool isNull = !IsMethod() && ReadRecordReference(r) == 0;
        const std::string text = isNull ? std::string() : StoredText(r);
        formula.Apply(r, text.c_str(), isNull);
    }
    return result.release();
}

FBL_Set* BF_TEXT::FindRegEx(const FBL_String* pattern, bool caseSensitive) { return FindLike(pattern, caseSensitive); }

// ---------------------------------------------------------------- index

FBL_SecondaryIndex* BF_TEXT::MakeIndex(bool) {
    return fbl::MakeFieldIndex(this, [&](FBL_DataFile* file, uint64_t id) { return new BF_TextIndex(file, id, this); });
}

std::string BF_TEXT::StoredText(uint32_t record) {
    if (IsMethod()) {
        // ReadText computes a formula for the current record, so that number is switched to the
        // wanted record for the call and then put back.
        FBL_StValueSaver<uint32_t> at(&mRecord, record);
        return ReadText();
    }
    const std::vector<uint8_t> bytes = ReadRecordValue(record);
    return std::string(bytes.begin(), bytes.end());
}

std::string BF_TEXT::RecordText(uint32_t record) { return record == mRecord ? ReadText() : StoredText(record); }

void BF_TEXT::ChangeKeys(FBL_SecondaryIndex& index, const std::string& text, uint32_t record, bool insert) {
    index.SetField(this);
    if (text.empty()) {
        // No key; the record counts all the same.
        index.CountNullValue(insert);
        return;
    }
    // Taken before any key changes, so the count can be corrected afterwards. If 10 records are
    // counted, inserting a text of three different words leaves 11, not 13; removing it again
    // leaves 10.
    const uint32_t before = index.GetKeyCount();
    uint32_t keys = 0;
    {
        // The loan covers just the key changes. The first function names the buffer each key is
        // built in, the second is called once that key is ready.
        KeyBufferAsValue lent(this);
        keys = fbl::ForEachTextKey(HasFlag(fbl::kFieldByWords), mLanguage, text.c_str(), kMaxKeyLength,
                                   [&] { return mKey; },
                                   [&] { insert ? index.InsertKey(record) : index.RemoveKey(record); });
    }
    fbl::CountRecordOnce(index, before, keys, insert);
}

void BF_TEXT::CheckWholeValueUnique(const std::string& text, uint32_t record) {
    // Passing the same pointer twice makes this an equality search, which also compares whole
    // texts when the key is cut. The text must not be empty, since two empty bounds ask for the
    // records without a value.
    std::unique_ptr<FBL_BitSet> same(FindRangeText(text.c_str(), true, text.c_str(), true));
    // The record itself may already be in the index with this text and must not clash with itself.
    same->Remove(record);
    if (!same->IsEmpty()) throw xFBL_FieldIsUnique(fbl::kFieldIsUnique);
}

// Gets the text from the given reference or from the record, then sends its keys either to a
// collector or to the index. With a collector nothing is checked for uniqueness, and an empty text
// adds nothing.
void BF_TEXT::InsertKeyIntoIndex(uint32_t record, FBL_KeyCollector* collector, const void* value,
                                 bool updateOrder) {
    if (record == 0) record = mRecord;
    // A new key makes the stored order stale.
    if (updateOrder) fbl::DiscardFieldOrder(mDescriptor);
    std::string text;
    if (value) {
        // The text of the given reference, as the current value for now.
        FBL_StValueSaver<uint32_t> at(&mRecord, record);
        uint8_t saved[4];
        // The four reference bytes are put back on both ways out. Otherwise the field would go on
        // naming a value that is not its own.
        std::memcpy(saved, mBuffer, 4);
        std::memcpy(mBuffer, value, 4);
        try {
            text = ReadText();
        } catch (...) {
            std::memcpy(mBuffer, saved, 4);
            throw;
        }
        std::memcpy(mBuffer, saved, 4);
    } else {
        text = RecordText(record);
    }
    if (collector) {
        if (!text.empty())
            fbl::ForEachTextKey(HasFlag(fbl::kFieldByWords), mLanguage, text.c_str(), kMaxKeyLength,
                                [&] { return collector->GetKeyBuffer(); }, [&] { collector->AddKey(record); });
        return;
    }
    FBL_SecondaryIndex* index = GetIndex();
    if (!index) return;
    index->SetField(this);
    // Checked before any key goes in, so a refused text leaves no keys of its own behind.
    if (HasFlag(fbl::kFieldUnique) && !text.empty()) CheckWholeValueUnique(text, record);
    fbl::OnOpenedIndex(*index, [&](bool built) {
        // An index that was built on opening has already read this record with the others;
        // inserting again would add its keys twice.
        if (!built) ChangeKeys(*index, text, record, true);
    });
}

void BF_TEXT::RemoveKeyFromIndex(bool updateOrder, uint32_t record) {
    if (record == 0) record = mRecord;
    if (updateOrder) fbl::ClearOrderEntry(mDescriptor, record);
    FBL_SecondaryIndex* index = GetIndex();
    if (!index) return;
    index->SetField(this);
    // With no index there is nothing to remove, and building one just for that would be wasted
    // work.
    if (!index->Exists()) return;
    // The keys to remove are worked out again from the text, so it must still be the text they
    // were made from. This is why the old text has to stay readable until its keys are gone.
    const std::string text = RecordText(record);
    fbl::OnOpenedIndex(*index, [&](bool built) {
        if (!built) ChangeKeys(*index, text, record, false);
    });
}

// ---------------------------------------------------------------- properties and headers

void BF_TEXT::LoadProperties(FBL_FieldCatalogue* catalogue) {
    BF_BLOB::LoadProperties(catalogue);
    if (!catalogue || !mDescriptor) return;
    FBL_Language* language =
        fbl::LanguageOfProperty(catalogue->GetItemValue(mDescriptor->mCatalogueItem, fbl::kPropertyLanguage));
    // A missing or unknown language name leaves the present language in place. When it does
    // change, the comparator changes with it, so the two stay matched.
    if (language) {
        mLanguage = language;
        mComparator = language->GetComparator();
    }
}

uint32_t BF_TEXT::SaveProperties() {
    const uint32_t item = BF_BLOB::SaveProperties();
    FBL_FieldCatalogue* catalogue = GetCatalogue();
    // The language is saved by name. A comparator set on its own is not written here, and loading
    // takes the one that belongs to the language.
    if (catalogue && item) catalogue->SetValue(item, fbl::kPropertyLanguage, mLanguage->GetName().c_str());
    return item;
}

void BF_TEXT::SaveHeader(FBL_FileStream* stream) {
    BF_BLOB::SaveHeader(stream);
    uint8_t word[2];
    // Two bytes follow the BLOB header, in the stream's byte order. LoadHeader reads them at the
    // same place, so both methods must change together.
    fbl::Store16(word, fbl::LanguageHeaderWord(*mLanguage), stream->NeedsSwap());
    stream->Write(word, 2);
}

void BF_TEXT::LoadHeader(FBL_FileStream* stream) {
    BF_BLOB::LoadHeader(stream);
    uint8_t word[2];
    stream->Read(word, 2);
    // The word replaces the language without a test, and the comparator is taken from it at once,
    // so the lookup has to yield a language.
    mLanguage = fbl::LanguageOfHeaderWord(fbl::Load16(word, stream->NeedsSwap()));
    mComparator = mLanguage->GetComparator();
}
