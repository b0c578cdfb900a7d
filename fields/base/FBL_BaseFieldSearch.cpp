// FBL_BaseField: searches by value, range, NULL and condition.
//
// A field searched by value or range that is not Indexed is given its
// index first (the flag is set and stored, the index built), and the search
// goes through the index: a lookup and set operations, never a pass over
// the values. A field whose kind has no index class yet is answered by
// reading its stored values, with the same results.
//
// NULL values are never keys: range searches, and the negations of the
// comparisons (FBL_NotNullExcept), never return a NULL record.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/interfaces/FBL_FieldCondition.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/search/FBL_FieldSearch.h"
#include "fields/search/FBL_QueryParser.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_BitSetFileLoad.h"

namespace {

bool IsTextType(uint8_t type) {
    return type == fbl::kTypeString || type == fbl::kTypeVarChar || type == fbl::kTypeText;
}

// A record found by reading the stored values, with its value.
struct ScannedValue {
    uint32_t record;
    std::vector<uint8_t> value;
};

} // namespace

FBL_BitSet* FBL_BaseField::MakeEmptySet() const {
    return mTable ? mTable->MakeEmptySet() : new FBL_BitSet(0);
}

FBL_BitSet* FBL_BaseField::FindNull() {
    FBL_BitSetFile* nulls = GetNullFile();
    if (!nulls) return MakeEmptySet();
    std::unique_ptr<FBL_BitSet> result(FBL_LoadBitSet(*nulls, mTable ? mTable->GetMaxRecordID() : 0));
    // A deleted record may keep its NULL bit: only live records are found.
    if (mTable) {
        std::unique_ptr<FBL_BitSet> all(mTable->GetAllRecords());
        result->Intersection(*all);
    }
    return result.release();
}

FBL_BitSet* FBL_BaseField::FindNotNull() {
    if (!mTable) return MakeEmptySet();
    std::unique_ptr<FBL_BitSet> all(mTable->GetAllRecords());
    if (FBL_BitSetFile* nullFile = GetNullFile()) {
        std::unique_ptr<FBL_BitSet> nulls(FBL_LoadBitSet(*nullFile, mTable->GetMaxRecordID()));
        all->Difference(*nulls);
    }
    return all.release();
}

void FBL_BaseField::SetCondition(const char* text) {
    delete mCondition;
    mCondition = text ? new FBL_String(text) : nullptr;
}

namespace {

// Makes the field Indexed (stored) when it is not, and hands back its index
// with the back reference set to this field object; none when the field's
// kind has no index class.
FBL_SecondaryIndex* SearchIndex(FBL_BaseField* field) {
    if (!field->HasFlag(fbl::kFieldIndexed)) field->SetFlags(fbl::kFieldIndexed, true);
    FBL_SecondaryIndex* index = field->GetIndex();
    // A read-only database cannot build an index it lacks or finds stale
    // (one a cut-off change dropped or left half built, which the next
    // writable open builds): the search reads the values instead.
    if (index && index->IsReadOnly() && !index->IsOpen()) {
        bool usable = false;
        if (index->Exists())
            FBL_DropFailure([&] {
                index->SetField(field);
                index->Open();
                usable = true;
                index->Close();
            });
        if (!usable) return nullptr;
    }
    if (index) index->SetField(field);
    return index;
}

// Reads every non-NULL live record's value and keeps those in the range, in
// record order. The field's current value and record stay as they were.
std::vector<ScannedValue> ScanRange(FBL_BaseField* field, const void* low, bool lowInclusive, const void* high,
                                    bool highInclusive) {
    std::vector<ScannedValue> found;
    FBL_FieldTable* table = field->GetTable();
    if (!table) return found;
    std::unique_ptr<FBL_BitSet> records(field->FindNotNull());
    const uint32_t current = field->GetCurrentRecord();
    std::vector<uint8_t> value(field->GetValueSize() + 8);
    // String and VarChar fields compare key forms (a length byte and at most
    // 255 bytes), as their bounds and index keys are; a stored value loads
    // as a zero-terminated text.
    const bool keyForms = field->GetType() == fbl::kTypeString || field->GetType() == fbl::kTypeVarChar;
    try {
        FBL_BitSetIterator it(*records);
        for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) {
            ThreadYieldThrottled();
            field->LoadRecord(r, value.data());
            if (keyForms) {
                const size_t n = std::min<size_t>(strnlen(reinterpret_cast<const char*>(value.data()),
                                                          field->GetMaxTextLength()),
                                                  255);
                std::memmove(value.data() + 1, value.data(), n);
                value[0] = static_cast<uint8_t>(n);
            }
            if (low) {
                int32_t c = field->CompareValues(value.data(), low);
                if (c < 0 || (c == 0 && !lowInclusive)) continue;
            }
            if (high) {
                int32_t c = field->CompareValues(value.data(), high);
                if (c > 0 || (c == 0 && !highInclusive)) continue;
            }
            found.push_back({r, value});
        }
    } catch (...) {
        field->SetCurrentRecord(current);
        throw;
    }
    field->SetCurrentRecord(current);
    return found;
}

} // namespace

bool FBL_BaseField::FindFirst(uint32_t* count) {
    if (FBL_SecondaryIndex* index = SearchIndex(this)) return index->FindFirst(count);
    const uint32_t found = static_cast<uint32_t>(ScanRange(this, mValue, true, mValue, true).size());
    if (count) *count = found;
    return found != 0;
}

FBL_BitSet* FBL_BaseField::FindEqual(const void* value) {
    if (!value) value = mValue;
    return FindRange(value, true, value, true);
}

FBL_ArraySet* FBL_BaseField::FindEqualAsArray(const void* value) {
    if (!value) value = mValue;
    return FindRangeAsArray(value, true, value, true);
}

FBL_BitSet* FBL_BaseField::FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) {
    if (FBL_SecondaryIndex* index = SearchIndex(this))
        return index->SelectRangeAsBits(low, lowInclusive, high, highInclusive, 0);
    std::unique_ptr<FBL_BitSet> result(MakeEmptySet());
    for (const ScannedValue& v : ScanRange(this, low, lowInclusive, high, highInclusive)) result->Append(v.record);
    return result.release();
}

FBL_ArraySet* FBL_BaseField::FindRangeAsArray(const void* low, bool lowInclusive, const void* high,
                                              bool highInclusive) {
    if (FBL_SecondaryIndex* index = SearchIndex(this))
        return index->SelectRangeAsArray(low, lowInclusive, high, highInclusive);
    std::vector<ScannedValue> found = ScanRange(this, low, lowInclusive, high, highInclusive);
    // Key order; equal keys in record order, as the index keeps them.
    std::stable_sort(found.begin(), found.end(), [this](const ScannedValue& a, const ScannedValue& b) {
        return CompareValues(a.value.data(), b.value.data()) < 0;
    });
    auto* result = new FBL_ArraySet(static_cast<uint32_t>(found.size()));
    for (const ScannedValue& v : found) result->AppendItems(&v.record, 1);
    return result;
}

FBL_Set* FBL_BaseField::FindByCondition() {
    if (!mCondition) return nullptr;
    // The condition is used once, whatever the parse gives.
    std::unique_ptr<FBL_String> condition(mCondition);
    mCondition = nullptr;
    FBL_QueryParser parser(this, condition.get());
    return parser.Run();
}

FBL_Set* FBL_BaseField::FindByConditionNode(const FBL_FieldCondition* node) {
    if (!node) return nullptr;
    const FBL_String* v = &node->mValue;
    switch (node->mKind) {
        case FBL_FieldCondition::kEqual: return FindRangeFromText(v, true, v, true);
        case FBL_FieldCondition::kLess: return FindRangeFromText(nullptr, false, v, false);
        case FBL_FieldCondition::kGreater: return FindRangeFromText(v, false, nullptr, false);
        case FBL_FieldCondition::kLessOrEqual: return FindRangeFromText(nullptr, false, v, true);
        case FBL_FieldCondition::kGreaterOrEqual: return FindRangeFromText(v, true, nullptr, false);
        case FBL_FieldCondition::kNotEqual: return FBL_NotNullExcept(*this, FindRangeFromText(v, true, v, true));
        case FBL_FieldCondition::kLike: return FindLike(v, node->mWord != 0);
        case FBL_FieldCondition::kRegex: return FindRegEx(v, node->mWord != 0);
        case FBL_FieldCondition::kIsNull: return FindNull();
        case FBL_FieldCondition::kIsNotNull: return FindNotNull();
        case FBL_FieldCondition::kLeft: {
            if (!IsTextType(GetType())) return nullptr;
            // LEFT(f, n) = t: the first n bytes of the value are t. A text
            // longer than n never equals n bytes; one of exactly n bytes is a
            // prefix of the values; a shorter one is the whole value (LEFT
            // of a value of fewer than n bytes is the value).
            const uint32_t n = node->mWord;
            if (v->Length() > n) return MakeEmptySet();
            return FindRangeFromText(v, true, v, v->Length() < n);
        }
        default: return nullptr;
    }
}

FBL_Set* FBL_BaseField::FindLike(const FBL_String*, bool) { return nullptr; }
FBL_Set* FBL_BaseField::FindRegEx(const FBL_String*, bool) { return nullptr; }
