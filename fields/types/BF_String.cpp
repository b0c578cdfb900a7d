#include "fields/types/BF_String.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_FileStream.h"
#include "core/FBL_Guards.h"
#include "core/FBL_TextScan.h"
#include "core/FBL_Thread.h"
#include "fields/base/FBL_BaseFieldIndex.h"
#include "fields/index/FBL_FieldIndexKeys.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"
#include "fields/interfaces/FBL_FieldOwner.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/search/FBL_Formula.h"
#include "fields/search/FBL_WordList.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_FieldSorter.h"
#include "fields/types/FBL_TextKeys.h"

const KeyDescriptor kStringKeyDescriptor = {nullptr, 256, 0};

// Code page 1252 byte (128 + i) -> Mac OS Roman byte.
const uint8_t BF_STRING::kWindowsToMac[128] = {
    0xDE, 0xDF, 0xE2, 0xC4, 0xE3, 0xC9, 0xA0, 0xE0, 0xF6, 0xE4, 0xBA, 0xDC, 0xCE, 0xAD, 0xB3, 0xB2,
    0xB0, 0xD4, 0xD5, 0xD2, 0xD3, 0xA5, 0xF8, 0xD1, 0xF7, 0xAA, 0xF9, 0xDD, 0xCF, 0xF0, 0xDA, 0xD9,
    0xCA, 0xC1, 0xA2, 0xA3, 0xDB, 0xB4, 0xF5, 0xA4, 0xAC, 0xA9, 0xBB, 0xC7, 0xC2, 0xD0, 0xA8, 0xC3,
    0xA1, 0xB1, 0xFA, 0xFE, 0xAB, 0xB5, 0xA6, 0xE1, 0xFC, 0xFF, 0xBC, 0xC8, 0xC5, 0xFD, 0xFB, 0xC0,
    0xCB, 0xE7, 0xE5, 0xCC, 0x80, 0x81, 0xAE, 0x82, 0xE9, 0x83, 0xE6, 0xE8, 0xED, 0xEA, 0xEB, 0xEC,
    0xC6, 0x84, 0xF1, 0xEE, 0xEF, 0xCD, 0x85, 0xD7, 0xAF, 0xF4, 0xF2, 0xF3, 0x86, 0xB7, 0xB8, 0xA7,
    0x88, 0x87, 0x89, 0x8B, 0x8A, 0x8C, 0xBE, 0x8D, 0x8F, 0x8E, 0x90, 0x91, 0x93, 0x92, 0x94, 0x95,
    0xB6, 0x96, 0x98, 0x97, 0x99, 0x9B, 0x9A, 0xD6, 0xBF, 0x9D, 0x9C, 0x9E, 0x9F, 0xBD, 0xB9, 0xD8,
};

namespace {

// The inverse table, Mac OS Roman -> code page 1252.
struct MacToWindowsTable {
    uint8_t map[128];
    MacToWindowsTable() {
        for (uint32_t i = 0; i < 128; ++i) map[BF_STRING::kWindowsToMac[i] - 128] = static_cast<uint8_t>(128 + i);
    }
};
const MacToWindowsTable kMacToWindows;

// The machine's own character set is Mac OS Roman on big-endian machines
// and code page 1252 on little-endian ones; a file of the other order holds
// the other set.
const uint8_t* InTable() { return fbl::kHostIsBigEndian ? BF_STRING::kWindowsToMac : kMacToWindows.map; }
const uint8_t* OutTable() { return fbl::kHostIsBigEndian ? kMacToWindows.map : BF_STRING::kWindowsToMac; }

void Translate(const uint8_t* table, const uint8_t* source, uint8_t* destination, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = source[i];
        destination[i] = c < 128 ? c : table[c - 128];
    }
}

uint32_t KeyLength(const void* key) { return *static_cast<const uint8_t*>(key); }
const char* KeyText(const void* key) { return static_cast<const char*>(key) + 1; }

int32_t Sign(int32_t r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

} // namespace

void BF_STRING::TranslateTextIn(const uint8_t* source, uint8_t* destination, uint32_t n) {
    Translate(InTable(), source, destination, n);
}

void BF_STRING::TranslateTextOut(const uint8_t* source, uint8_t* destination, uint32_t n) {
    Translate(OutTable(), source, destination, n);
}

void BF_STRING::MakeKey(const char* text, uint8_t* key, uint32_t limit) {
    key[0] = 0;
    CToPascal(text ? text : "", key, limit);
}

void BF_STRING::ClosePrefixKey(uint8_t* key, uint32_t limit, uint8_t greatest) {
    limit = std::min(limit, kMaxKeyLength);
    const uint32_t n = key[0];
    if (n >= limit) return;
    std::memset(key + 1 + n, greatest, limit - n);
    key[0] = static_cast<uint8_t>(limit);
}

// ---------------------------------------------------------------- the key form as value

class BF_STRING::KeyFormValue {
public:
    // The key form of the text (limit: the maximum length; none: the
    // current value) becomes the value for the lifetime of this object.
    KeyFormValue(BF_STRING* field, const char* text) : mField(field), mSaved(field->mValue) {
        MakeKey(text ? text : field->GetString(), mKey, field->mMaxLength);
        field->mValue = mKey;
    }
    KeyFormValue(const KeyFormValue&) = delete;
    KeyFormValue& operator=(const KeyFormValue&) = delete;
    ~KeyFormValue() { mField->mValue = mSaved; }

    uint8_t* Key() { return mKey; }

private:
    BF_STRING* mField;
    uint8_t* mSaved;
    uint8_t mKey[kMaxKeyLength + 2] = {};
};

// ---------------------------------------------------------------- the index of a String field

// An FBL_SXString index that answers for the field's table: record counts,
// and the build, which reads every stored value and inserts its keys (one
// per distinct word for a field indexed by words). The build stays here,
// whatever side the table hands the field, while the build task's key
// builder takes one key per record and no whole values: it cannot make word
// keys or check a Unique value longer than its key.
class BF_StringIndex : public FBL_SXString, private FBL_IndexTable {
public:
    BF_StringIndex(FBL_DataFile* dataFile, uint64_t id, BF_STRING* field, bool unique)
        : FBL_SXString(dataFile, id, static_cast<FBL_BaseField*>(field)) {
        SetUnique(unique);
        SetTable(this);
    }

private:
    BF_STRING* Field() const {
        return static_cast<BF_STRING*>(static_cast<FBL_FieldIndexKeys*>(GetField())->GetBaseField());
    }
    uint32_t GetRecordCount() override { return Field()->GetTable() ? Field()->GetTable()->GetRecordCount() : 0; }
    uint32_t GetMaxRecord() override { return Field()->GetTable() ? Field()->GetTable()->GetMaxRecordID() : 0; }

    int32_t BuildIndex(FBL_SecondaryIndex& index) override;
};

// ---------------------------------------------------------------- construction

BF_STRING::BF_STRING(const char* name, uint16_t maxLength, uint16_t flags)
    : FBL_BaseField(name, fbl::kTypeString, 0), mMaxLength(maxLength) {
    ReallocBuffer();
    mLanguage = FindLanguage("ASCII");
    if (!mLanguage) {
        InitLanguages();
        mLanguage = FindLanguage("ASCII");
    }
    mComparator = mLanguage->GetComparator();
    SetFlags(static_cast<uint16_t>(flags | fbl::kFieldStored), false);
}

BF_STRING::~BF_STRING() { mValue = nullptr; }

void BF_STRING::ReallocBuffer() {
    // Room for the text and its terminator also where a derived class's
    // value size is the bare maximum length.
    mBuffer.reset(new uint8_t[std::max(GetValueSize(), uint32_t{mMaxLength} + 1)]());
    mValue = mBuffer.get();
    // The old-value buffer follows the value's size.
    if (mOldValue) AllocOldValueBuffer();
}

void BF_STRING::CopyTypeSettings(FBL_BaseField* other) {
    auto* source = dynamic_cast<BF_STRING*>(other);
    if (!source) return;
    mLanguage = source->mLanguage;
    mComparator = source->mComparator;
    if (source->mMaxLength != mMaxLength) {
        mMaxLength = source->mMaxLength;
        ReallocBuffer();
    }
}

// ---------------------------------------------------------------- values

void BF_STRING::SetString(const char* text) {
    uint8_t* buffer = mBuffer.get();
    size_t n = text ? strnlen(text, mMaxLength) : 0;
    if (n) std::memmove(buffer, text, n);
    std::memset(buffer + n, 0, GetValueSize() - n);
    mIsNull = 0;
    mChanged = 1;
}

void BF_STRING::SetValueFromText(const char* text) { SetString(text); }

void BF_STRING::SetValueFromString(FBL_String* text) {
    if (text) SetValueFromText(text->c_str());
}

void BF_STRING::AssignFromField(FBL_BaseField* source) {
    mChanged = 1;
    if (source->IsNull()) {
        SetNull();
        return;
    }
    if (source->IsMethod()) source->CalculateValue(source->GetCurrentRecord(), source->GetValuePointer());
    const uint8_t type = source->GetType();
    if (type == fbl::kTypeString || type == fbl::kTypeVarChar) {
        // The source's text may be longer than this buffer: copied first.
        std::string text(reinterpret_cast<const char*>(source->GetValuePointer()),
                         strnlen(reinterpret_cast<const char*>(source->GetValuePointer()), source->GetValueSize()));
        SetString(text.c_str());
    } else if (type == fbl::kTypeText) {
        std::unique_ptr<FBL_String> text(source->GetValueAsString(0xFFFFFFFFu));
        SetString(text ? text->c_str() : "");
    } else {
        std::vector<char> text(GetValueSize() + 1, 0);
        DispatchByFieldType2(source->GetValuePointer(), type, text.data(), GetValueSize());
        SetString(text.data());
    }
}

void BF_STRING::PutValue(const void* key) {
    const uint32_t n = std::min<uint32_t>(KeyLength(key), mMaxLength);
    std::memcpy(mValue, key, n + 1);
    mValue[0] = static_cast<uint8_t>(n);
    mIsNull = 0;
    mChanged = 1;
}

// The key form's length is at most the maximum length (MakeKey cuts to
// it); bounded by it also when the value pointer holds the memory form, so
// that a caller outside the index never reads or writes past the value
// buffer.
uint32_t BF_STRING::GetValue(void* destination) {
    const uint32_t n = std::min<uint32_t>(KeyLength(mValue), mMaxLength);
    std::memcpy(destination, mValue, n + 1);
    return n;
}

uint32_t BF_STRING::GetDataSize() const { return std::min<uint32_t>(KeyLength(mValue), mMaxLength) + 1; }

void BF_STRING::CalculateValue(uint32_t record, void* buffer) {
    mRecord = record;
    FBL_Expression* item = mDescriptor ? mDescriptor->mMethod : nullptr;
    if (!item) {
        mIsNull = 1;
        return;
    }
    char* out = static_cast<char*>(buffer ? buffer : mBuffer.get());
    std::memset(out, 0, GetValueSize());
    item->GetString(record, out, GetValueSize());
    out[mMaxLength] = 0;
    mIsNull = item->IsNull() ? 1 : 0;
}

int32_t BF_STRING::CompareTexts(const char* a, uint32_t na, const char* b, uint32_t nb) const {
    return Sign(mComparator(a, na, b, nb, mLanguage));
}

int32_t BF_STRING::CompareValues(const void* a, const void* b) {
    return CompareTexts(KeyText(a), KeyLength(a), KeyText(b), KeyLength(b));
}

int32_t BF_STRING::CompareWithCurrent(const void* key) { return CompareValues(mValue, key); }

const uint8_t* BF_STRING::GetByteOrderedKey() { return mComparator == &CompareASCII ? mValue : nullptr; }

// ---------------------------------------------------------------- settings

void BF_STRING::SetLanguage(FBL_Language* language, bool store) {
    ChangeTextLanguage(mLanguage, mComparator, language, store);
}

void BF_STRING::SetLanguageByName(const char* name, bool store) { SetLanguage(FindLanguage(name), store); }

void BF_STRING::SetComparator(FBL_CompareFunc comparator) { ChangeTextComparator(mComparator, comparator); }

void BF_STRING::ClearFlags(uint16_t flags, bool store) {
    // Clearing ByWords changes every key; clearing Nullable is handled by
    // the base (the records that were NULL need keys now).
    if ((flags & GetFlags() & fbl::kFieldByWords) && HasFlag(fbl::kFieldIndexed)) DropIndex(true);
    FBL_BaseField::ClearFlags(flags, store);
}

void BF_STRING::SetFlags(uint16_t flags, bool store) {
    FBL_BaseField::SetFlags(fbl::TextFlagsToSet(*this, flags, store), store);
}

bool BF_STRING::UniqueKindChanges(uint16_t length) const {
    return HasFlag(fbl::kFieldUnique) && (mMaxLength > kMaxKeyLength) != (length > kMaxKeyLength);
}

void BF_STRING::SetMaxLength(uint16_t length, bool store) {
    if (length == mMaxLength) return;
    const bool uniqueKindChanges = UniqueKindChanges(length);
    if (mTable && !IsMethod() && GetValueFile()) RewriteValueFile(length);
    if (uniqueKindChanges && mDescriptor) {
        // Whole values become (stop being) their keys: the index changes
        // kind (its file went with the rewrite, or goes now).
        DropIndex(true);
        mDescriptor->mIndex.Free();
    }
    const std::string value(GetString());
    mMaxLength = length;
    ReallocBuffer();
    SetString(value.c_str());
    mChanged = 0;
    if (uniqueKindChanges) CreateIndexIfNeeded();
    if (store) StoreTextProperty(fbl::kPropertyMaxLength, std::to_string(length).c_str());
}

FieldDescriptor* BF_STRING::BeginCopyFrom(FBL_BaseField* source) {
    FBL_FieldTable* table = source->GetTable();
    if (!mDescriptor || !table || !table->GetRecordFile()) FBL_RaiseAssertion();
    if (!mTable) mTable = table;
    if (!mObject) mObject = source->GetOwnerObject();
    return source->GetDescriptor();
}

std::unique_ptr<FBL_EmbededFile> BF_STRING::WriteValueFileAfresh(FBL_DataFile* dataFile, FBL_EmbededFile* old,
                                                                 uint64_t tableID, uint16_t position,
                                                                 uint32_t* opens,
                                                                 const std::function<void(FBL_EmbededFile&)>& write,
                                                                 FBL_EmbededFile* oldSecond, bool keepRetired) {
    std::unique_ptr<FBL_EmbededFile> copy(
        new FBL_EmbededFile(dataFile, fbl::FieldFileID(tableID, fbl::kKindCopyValue, position)));
    copy->SetCipher(old->GetEncryption(), false);
    copy->SetCipher(old->GetDecryption(), true);
    *opens = 0;
    uint32_t secondOpens = 0;
    FBL_CleanUpOnFailure(
        [&] {
            copy->Create();
            copy->Open();
            write(*copy);
            while (copy->IsOpen()) copy->Close();
            while (old->IsOpen()) {
                old->Close();
                ++*opens;
            }
            while (oldSecond && oldSecond->IsOpen()) {
                oldSecond->Close();
                ++secondOpens;
            }
            SwapInCopy(copy.get(), old, fbl::FieldFileID(tableID, fbl::FileKindOf(tableID), position), oldSecond,
                       keepRetired);
        },
        [&] {
            FBL_DropFailure([&] {
                while (copy->IsOpen()) copy->Close();
                if (copy->Exists()) copy->Delete();
            });
            for (; *opens; --*opens) old->Open();
            for (; secondOpens; --secondOpens) oldSecond->Open();
        });
    return copy;
}

void BF_STRING::RewriteValueFile(uint16_t length) {
    // The new slots are written into a copy; the old file is swapped out
    // only when the copy is complete, so a failure leaves the old values
    // readable and the copy removed.
    FBL_EmbededFile* old = GetValueFile();
    const uint32_t oldSize = GetValueSize();
    const uint32_t newSize = uint32_t{length} + 1;
    uint32_t opens = 0;
    std::unique_ptr<FBL_EmbededFile> copy = WriteValueFileAfresh(
        ChooseDataFile(false), old, mTable->GetRecordFile()->GetID(), GetFieldPosition(), &opens,
        [&](FBL_EmbededFile& out) {
            old->Open();
            FBL_StFileCloser<FBL_EmbededFile> closer(old);
            const uint32_t n = mTable->GetMaxRecordID();
            const uint64_t oldLength = old->GetLength();
            std::vector<uint8_t> in(oldSize), slot(newSize);
            out.SetPosition(0);
            for (uint32_t r = 1; r <= n; ++r) {
                std::fill(in.begin(), in.end(), 0);
                if (uint64_t{r} * oldSize <= oldLength) {
                    old->SetPosition(uint64_t{r - 1} * oldSize);
                    old->Read(in.data(), oldSize);
                }
                // The same file keeps the same character set: the bytes
                // stay as they are, cut at the new maximum.
                const size_t k = strnlen(reinterpret_cast<const char*>(in.data()), std::min(oldSize, newSize - 1));
                std::fill(slot.begin(), slot.end(), 0);
                std::memcpy(slot.data(), in.data(), k);
                out.Write(slot.data(), newSize);
                ThreadYieldThrottled();
            }
            out.Flush();
            // Values cut shorter change their keys, and whole values become
            // (stop being) the keys of a Unique field: the index goes before
            // the new values are in.
            if (length < mMaxLength || UniqueKindChanges(length)) DropIndex(true);
        });
    delete old;
    mDescriptor->mValueFile = copy.release();
    for (; opens; --opens) mDescriptor->mValueFile->Open();
}

// ---------------------------------------------------------------- searches

bool BF_STRING::FindFirst(uint32_t* count) {
    if (!HasFlag(fbl::kFieldIndexed)) SetFlags(fbl::kFieldIndexed, true);
    if (HasFlag(fbl::kFieldByWords)) {
        if (count) *count = 0;
        return false;
    }
    FBL_SecondaryIndex* index = GetIndex();
    if (!index) return false;
    index->SetField(this);
    KeyFormValue key(this, nullptr);
    return index->FindFirst(count);
}

FBL_BitSet* BF_STRING::FindEqual(const void* text) {
    if (!text) text = GetString();
    return FindRange(text, true, text, true);
}

FBL_ArraySet* BF_STRING::FindEqualAsArray(const void* text) {
    if (!text) text = GetString();
    return FindRangeAsArray(text, true, text, true);
}

namespace {

// The bounds of a text range as key forms.
struct KeyBounds {
    uint8_t low[BF_STRING::kMaxKeyLength + 2] = {};
    uint8_t high[BF_STRING::kMaxKeyLength + 2] = {};
    const void* lowKey = nullptr;
    const void* highKey = nullptr;
    bool lowInclusive = false;
    bool highInclusive = false;
    bool prefix = false;
};

} // namespace

static KeyBounds MakeBounds(const BF_STRING& field, const void* low, bool lowInclusive, const void* high,
                            bool highInclusive) {
    KeyBounds b;
    b.lowInclusive = lowInclusive;
    b.highInclusive = highInclusive;
    if (low) {
        BF_STRING::MakeKey(static_cast<const char*>(low), b.low, field.GetMaxLength());
        b.lowKey = b.low;
    }
    if (high) {
        BF_STRING::MakeKey(static_cast<const char*>(high), b.high, field.GetMaxLength());
        b.highKey = b.high;
    }
    if (low && low == high) {
        if (lowInclusive && !highInclusive) {
            // The values that begin with the text.
            b.prefix = true;
            BF_STRING::ClosePrefixKey(b.high, field.GetMaxLength(), field.GetLanguage()->GetGreatestChar());
        }
        b.lowInclusive = b.highInclusive = true;
    }
    return b;
}

void BF_STRING::KeepWholeValuesInRange(FBL_BitSet& records, const char* low, bool lowInclusive, const char* high,
                                       bool highInclusive, bool prefix) {
    std::vector<char> value(GetValueSize() + 1, 0);
    const uint32_t current = mRecord;
    // The bounds as a value holds them: at most the maximum length.
    const std::string l = low ? std::string(low, strnlen(low, mMaxLength)) : std::string();
    const std::string h = high ? std::string(high, strnlen(high, mMaxLength)) : std::string();
    try {
        FBL_BitSetIterator it(records);
        for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) {
            LoadRecord(r, value.data());
            value[mMaxLength] = 0;
            if (!fbl::TextInRange(mComparator, mLanguage, value.data(), low ? l.c_str() : nullptr, lowInclusive,
                                  high ? h.c_str() : nullptr, highInclusive, prefix))
                records.Remove(r);
        }
    } catch (...) {
        mRecord = current;
        throw;
    }
    mRecord = current;
}

// A bound as long as a key stands for values that may differ past it: the
// keys equal to its key are taken, also at an exclusive bound, and the
// whole values decide.
struct BF_STRING::CutBounds {
    CutBounds(const BF_STRING& field, const void* low, const void* high) {
        const bool cutsValues = field.KeysCutValues() && !field.HasFlag(fbl::kFieldByWords);
        lowCut = cutsValues && low && std::strlen(static_cast<const char*>(low)) >= kMaxKeyLength;
        highCut = cutsValues && high && std::strlen(static_cast<const char*>(high)) >= kMaxKeyLength;
    }
    bool Any() const { return lowCut || highCut; }
    bool lowCut = false;
    bool highCut = false;
};

FBL_BitSet* BF_STRING::FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) {
    KeyBounds b = MakeBounds(*this, low, lowInclusive, high, highInclusive);
    const CutBounds cut(*this, low, high);
    std::unique_ptr<FBL_BitSet> result(FBL_BaseField::FindRange(b.lowKey, b.lowInclusive || cut.lowCut, b.highKey,
                                                                b.highInclusive || cut.highCut));
    if (cut.Any())
        KeepWholeValuesInRange(*result, static_cast<const char*>(low), lowInclusive,
                               static_cast<const char*>(high), b.prefix ? true : b.highInclusive, b.prefix);
    return result.release();
}

FBL_ArraySet* BF_STRING::FindRangeAsArray(const void* low, bool lowInclusive, const void* high, bool highInclusive) {
    KeyBounds b = MakeBounds(*this, low, lowInclusive, high, highInclusive);
    const CutBounds cut(*this, low, high);
    std::unique_ptr<FBL_ArraySet> result(FBL_BaseField::FindRangeAsArray(
        b.lowKey, b.lowInclusive || cut.lowCut, b.highKey, b.highInclusive || cut.highCut));
    if (cut.Any()) {
        FBL_BitSet keep(mTable ? mTable->GetMaxRecordID() : 0, *result);
        KeepWholeValuesInRange(keep, static_cast<const char*>(low), lowInclusive, static_cast<const char*>(high),
                               b.prefix ? true : b.highInclusive, b.prefix);
        // Key order kept: the members that stay, in their order.
        auto* kept = new FBL_ArraySet(result->GetCount());
        for (const uint32_t* p = result->GetBegin(); p != result->GetEnd(); ++p)
            if (keep.Include(*p)) kept->AppendItems(p, 1);
        result.reset(kept);
    }
    return result.release();
}

FBL_Set* BF_STRING::FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                                      bool highInclusive) {
    // The same string as both bounds stays the same text pointer.
    const char* l = low ? low->c_str() : nullptr;
    const char* h = high == low ? l : (high ? high->c_str() : nullptr);
    return FindRange(l, lowInclusive, h, highInclusive);
}

FBL_Set* BF_STRING::FindLike(const FBL_String* pattern, bool caseSensitive) {
    std::unique_ptr<FBL_BitSet> result(MakeEmptySet());
    if (!pattern || !mTable) return result.release();
    FBL_RegExprFormula formula(result.get(), *pattern, caseSensitive, mLanguage);
    std::unique_ptr<FBL_BitSet> all(mTable->GetAllRecords());
    std::vector<char> value(GetValueSize() + 1, 0);
    const uint32_t current = mRecord;
    try {
        FBL_BitSetIterator it(*all);
        for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) {
            ThreadYieldThrottled();
            const bool isNull = StoredNullBit(r);
            if (!isNull) LoadRecord(r, value.data());
            value[mMaxLength] = 0;
            formula.Apply(r, value.data(), isNull);
        }
    } catch (...) {
        mRecord = current;
        throw;
    }
    mRecord = current;
    return result.release();
}

FBL_Set* BF_STRING::FindRegEx(const FBL_String* pattern, bool caseSensitive) {
    return FindLike(pattern, caseSensitive);
}

FBL_String* BF_STRING::ParseValueText(const char** position) {
    const char* p = *position;
    if (*p == '\'' || *p == '"') ++p;
    const char* start = p;
    while (*p && *p != '\'' && *p != '"') ++p;
    auto* text = new FBL_String(start, static_cast<uint32_t>(p - start));
    if (*p) ++p;
    *position = p;
    return text;
}

// ---------------------------------------------------------------- index

FBL_SecondaryIndex* BF_STRING::MakeIndex(bool unique) {
    return fbl::MakeFieldIndex(this, [&](FBL_DataFile* file, uint64_t id) {
        // Keys that cut values cannot tell equal values: the field checks them.
        return new BF_StringIndex(file, id, this, unique && !KeysCutValues());
    });
}

namespace {

// The keys of a text of the field (fbl::ForEachTextKey), cut at its
// maximum length.
template <class KeyAt, class Add>
uint32_t ForEachKey(BF_STRING* field, const char* text, KeyAt keyAt, Add add) {
    return fbl::ForEachTextKey(field->HasFlag(fbl::kFieldByWords), field->GetLanguage(), text, field->GetMaxLength(),
                               keyAt, add);
}

} // namespace

void BF_STRING::ChangeKeys(FBL_SecondaryIndex& index, const char* text, uint32_t record, bool insert) {
    index.SetField(this);
    const uint32_t before = index.GetKeyCount();
    uint8_t key[kMaxKeyLength + 2] = {};
    uint8_t* saved = mValue;
    mValue = key;
    uint32_t keys = 0;
    try {
        keys = ForEachKey(this, text, [&] { return key; }, [&] { insert ? index.InsertKey(record) : index.RemoveKey(record); });
    } catch (...) {
        mValue = saved;
        throw;
    }
    mValue = saved;
    fbl::CountRecordOnce(index, before, keys, insert);
}

FBL_FieldSorter* BF_STRING::MakeSorter(uint32_t total, FBL_Task* task) {
    std::unique_ptr<FBL_FieldSorter> sorter(
        new FBL_FieldSorterStr(this, total, task, std::min<uint32_t>(mMaxLength, kMaxKeyLength)));
    sorter->Init();
    return sorter.release();
}

// The build reads every stored value and gives its keys (one per distinct
// word for a field indexed by words) to the field's key builder, which
// inserts them in key order. Every live record counts once in the index,
// with one key, several words or a NULL value.
int32_t BF_StringIndex::BuildIndex(FBL_SecondaryIndex& index) {
    BF_STRING* field = Field();
    FBL_FieldTable* table = field->GetTable();
    if (!table) return 0;
    // A calculated field has no stored values to read: the table's side
    // computes every record's value.
    if (field->IsMethod())
        if (FBL_IndexTable* side = field->GetIndexTable()) return side->BuildIndex(index);
    // A Unique field whose keys cut its values checks whole values.
    const bool checkWhole = field->HasFlag(fbl::kFieldUnique) && field->KeysCutValues();
    std::vector<std::string> whole;
    // The key builder hands each key to the index through the field's value
    // pointer: it points at a buffer of the build's own meanwhile, so the
    // field's value (or the key form a search lent it) stays as it was.
    std::vector<uint8_t> keyValue(std::max(field->GetValueSize(), BF_STRING::kMaxKeyLength + 2), 0);
    struct Lent {
        BF_STRING* field;
        uint8_t* saved;
        ~Lent() { field->mValue = saved; }
    } lent{field, field->mValue};
    field->mValue = keyValue.data();

    index.Open();
    const uint32_t before = index.GetKeyCount();
    uint32_t accounted = 0;
    std::unique_ptr<FBL_FieldSorter> sorter(field->MakeSorter(table->GetRecordCount(), nullptr));
    sorter->SetIndex(&index);
    fbl::ForEachStoredValue(
        field, [&](uint32_t) { ++accounted; },
        [&](uint32_t r, uint8_t* value) {
            const char* text = reinterpret_cast<const char*>(value);
            if (checkWhole) whole.emplace_back(text);
            ForEachKey(
                field, text, [&] { return sorter->GetKeyBuffer(); }, [&] { sorter->AddKey(r); });
            ++accounted;
        });
    sorter->Flush();
    index.SetKeyCount(before + accounted);
    if (checkWhole) {
        std::sort(whole.begin(), whole.end(), [field](const std::string& a, const std::string& b) {
            return field->CompareTexts(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size())) < 0;
        });
        for (size_t i = 1; i < whole.size(); ++i)
            if (field->CompareTexts(whole[i - 1].data(), uint32_t(whole[i - 1].size()), whole[i].data(),
                                    uint32_t(whole[i].size())) == 0)
                throw xFBL_FieldIsUnique(fbl::kFieldIsUnique);
    }
    index.Close();
    return 0;
}

void BF_STRING::CheckWholeValueUnique(const char* text, uint32_t record) {
    std::unique_ptr<FBL_BitSet> same(FindEqual(text));
    same->Remove(record);
    if (!same->IsEmpty()) throw xFBL_FieldIsUnique(fbl::kFieldIsUnique);
}

void BF_STRING::InsertKeyIntoIndex(uint32_t record, FBL_KeyCollector* collector, const void* value,
                                   bool updateOrder) {
    if (record == 0) record = mRecord;
    if (updateOrder) fbl::DiscardFieldOrder(mDescriptor);
    if (IsMethod()) CalculateValue(record, mBuffer.get());
    FBL_SecondaryIndex* index = GetIndex();
    if (GetNullFile() && IsNull()) {
        if (collector || !index) return;  // the build counts NULL values itself
        index->SetField(this);
        fbl::CountNullKey(*index);
        return;
    }
    // The text is copied: it may be the value buffer itself.
    const std::string text(value ? static_cast<const char*>(value) : GetString());
    if (collector) {
        ForEachKey(
            this, text.c_str(), [&] { return collector->GetKeyBuffer(); }, [&] { collector->AddKey(record); });
        return;
    }
    if (!index) return;
    index->SetField(this);
    if (HasFlag(fbl::kFieldUnique) && KeysCutValues()) CheckWholeValueUnique(text.c_str(), record);
    // A build made from the table already holds the record's keys.
    fbl::OnOpenedIndex(*index, [&](bool built) {
        if (!built) ChangeKeys(*index, text.c_str(), record, true);
    });
}

void BF_STRING::RemoveKeyFromIndex(bool updateOrder, uint32_t record) {
    if (record == 0) record = mRecord;
    if (updateOrder) fbl::ClearOrderEntry(mDescriptor, record);
    if (IsMethod()) CalculateValue(record, mBuffer.get());
    FBL_SecondaryIndex* index = GetIndex();
    if (!index) return;
    if (GetNullFile() && IsNull()) {
        FBL_BaseField::RemoveKeyFromIndex(updateOrder, record);
        return;
    }
    index->SetField(this);
    if (!index->Exists()) return;
    const std::string text(GetString());
    fbl::OnOpenedIndex(*index, [&](bool) { ChangeKeys(*index, text.c_str(), record, false); });
}

FBL_SM* BF_STRING::GetFieldOrder(bool build) {
    if (HasFlag(fbl::kFieldByWords)) return nullptr;
    return FBL_BaseField::GetFieldOrder(build);
}

// ---------------------------------------------------------------- properties and headers

void BF_STRING::LoadProperties(FBL_FieldCatalogue* catalogue) {
    FBL_BaseField::LoadProperties(catalogue);
    if (!catalogue || !mDescriptor) return;
    const uint32_t item = mDescriptor->mCatalogueItem;
    FBL_String length = catalogue->GetItemValue(item, fbl::kPropertyMaxLength);
    if (length.Length()) {
        unsigned long n = std::strtoul(length.c_str(), nullptr, 10);
        mMaxLength = static_cast<uint16_t>(std::min<unsigned long>(n, 0xFFFF));
    }
    FBL_Language* language = fbl::LanguageOfProperty(catalogue->GetItemValue(item, fbl::kPropertyLanguage));
    if (language) {
        mLanguage = language;
        mComparator = language->GetComparator();
    }
    ReallocBuffer();
}

uint32_t BF_STRING::SaveProperties() {
    uint32_t item = FBL_BaseField::SaveProperties();
    FBL_FieldCatalogue* catalogue = GetCatalogue();
    if (!catalogue || !item) return item;
    catalogue->SetValue(item, fbl::kPropertyMaxLength, std::to_string(mMaxLength).c_str());
    catalogue->SetValue(item, fbl::kPropertyLanguage, mLanguage->GetName().c_str());
    return item;
}

void BF_STRING::SaveHeader(FBL_FileStream* stream) {
    FBL_BaseField::SaveHeader(stream);
    const bool swap = stream->NeedsSwap();
    uint8_t word[2];
    fbl::Store16(word, mMaxLength, swap);
    stream->Write(word, 2);
    fbl::Store16(word, fbl::LanguageHeaderWord(*mLanguage), swap);
    stream->Write(word, 2);
}

void BF_STRING::LoadHeader(FBL_FileStream* stream) {
    FBL_BaseField::LoadHeader(stream);
    const bool swap = stream->NeedsSwap();
    const uint32_t format = SchemaFormatVersion();
    uint8_t word[2] = {};
    if (format < 292) {
        stream->Read(word, 1);
        mMaxLength = word[0];
    } else {
        stream->Read(word, 2);
        mMaxLength = fbl::Load16(word, swap);
    }
    uint16_t id = 0xFFFF;
    if (format > 1) {
        stream->Read(word, 2);
        id = fbl::Load16(word, swap);
    }
    ReallocBuffer();
    mLanguage = fbl::LanguageOfHeaderWord(id);
    mComparator = mLanguage->GetComparator();
}

// ---------------------------------------------------------------- storage

uint32_t BF_STRING::LoadRecordPart(uint32_t record, void* buffer, uint32_t length) {
    mRecord = record;
    uint8_t* target = buffer ? static_cast<uint8_t*>(buffer) : mBuffer.get();
    const uint32_t size = GetValueSize();
    const uint32_t n = length == 0 ? size : std::min(length, size);
    if (!buffer) {
        mChanged = 0;
        mIsNull = StoredNullBit(record) ? 1 : 0;
        if (mIsNull) {
            std::memset(target, 0, size);
            return 0;
        }
    }
    FBL_EmbededFile* values = GetValueFile();
    if (!values || record == 0) return 0;
    values->SetPosition(uint64_t{record - 1} * size);
    values->Read(target, n);
    if (values->GetDataFile()->IsSwapped()) TranslateTextIn(target, target, n);
    return n;
}

uint32_t BF_STRING::LoadRecord(uint32_t record, void* buffer) { return LoadRecordPart(record, buffer, 0); }

void BF_STRING::StoreNullBit(uint32_t record) {
    mRecord = record;
    if (FBL_BitSetFile* nulls = GetNullFile()) {
        if (IsMethod()) CalculateValue(record, mBuffer.get());
        nulls->EnsureBit(record, mIsNull != 0);
    }
}

void BF_STRING::SaveRecord(uint32_t record) {
    StoreNullBit(record);
    if (FBL_EmbededFile* values = GetValueFile(); values && record != 0) {
        const uint32_t size = GetValueSize();
        values->SetPosition(uint64_t{record - 1} * size);
        if (values->GetDataFile()->IsSwapped()) {
            std::vector<uint8_t> slot(size);
            TranslateTextOut(mBuffer.get(), slot.data(), size);
            values->Write(slot.data(), size);
        } else {
            values->Write(mBuffer.get(), size);
        }
    }
    mChanged = 0;
}

void BF_STRING::SwapBytes(void* buffer, uint32_t size) {
    TranslateTextIn(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer), size);
}

void BF_STRING::RememberOldValue() {
    if (IsMethod() || !mOldValue) return;
    mOldIsNull = mIsNull;
    if (!mIsNull) std::memcpy(mOldValue, mBuffer.get(), GetValueSize());
}

bool BF_STRING::IsValueChanged() {
    const bool nowNull = IsNull();
    const bool oldNull = mOldIsNull != 0 && HasFlag(fbl::kFieldNullable);
    if (nowNull != oldNull) return true;
    if (nowNull) return false;
    if (!mOldValue) return true;
    return std::strncmp(GetString(), reinterpret_cast<const char*>(mOldValue), GetValueSize()) != 0;
}
