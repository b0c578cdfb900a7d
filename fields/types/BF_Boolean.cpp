// BF_BOOL: the Boolean field over a bit-set file.
#include "fields/types/BF_Boolean.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/FBL_DataBaseFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_BitSetFileLoad.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_Numeric.h"

namespace {

// Keeps one truth value per record in a bit file and answers searches, ordering and index calls
// from those bits or, for a method field, from computed values. LoadRecord and SaveRecord move a
// bit between the file and mBool, the byte that mValue points at. The equality, range and text
// searches narrow down to FindBoolValue, AllRecords or MakeEmptySet. GetFieldOrder builds a rank
// file from the same search and leaves it with the descriptor, where the index calls drop it or
// blank one record's entry. This mask holds the flags that the constructor and SetFlags strip.
constexpr uint16_t kNeverSet = fbl::kFieldUnique | fbl::kFieldUniqueInternal | fbl::kFieldNullable;

// The text input rule of the Boolean type ("1", or TRUE in any case, at the
// start), as the dispatcher reads it.
bool TextIsTrue(const char* text) {
    // Starting from 0 makes a text for which the dispatcher writes nothing count as FALSE.
    uint8_t value = 0;
    DispatchByFieldType(&value, fbl::kTypeBoolean, 1, text);
    return value != 0;
}

} // namespace

const KeyDescriptor kBoolKeyDescriptor = {FirstByteOfByte, 256, 2};

BF_BOOL::BF_BOOL(const char* name, uint16_t flags)
    : FBL_BaseField(name, fbl::kTypeBoolean,
                    static_cast<uint16_t>((flags & ~kNeverSet) | fbl::kFieldStored | fbl::kFieldIndexed)) {
    // The base class reaches the value through mValue, so it has to point at the one-byte member.
    mValue = &mBool;
    mIsNull = 0;
}

BF_BOOL::~BF_BOOL() = default;

FBL_BitSetFile* BF_BOOL::BitFile() const { return static_cast<FBL_BitSetFile*>(GetValueFile()); }

bool BF_BOOL::StoredBit(uint32_t record) {
    FBL_BitSetFile* bits = BitFile();
    // The file pointer is tested before its use, and record 0 is turned away because bit positions
    // start from record 1.
    return bits && record != 0 && bits->TestBit(record);
}

// Both branches hand over a set that the receiver must delete. Without a table the set is empty,
// so an intersection with it is empty too.
FBL_BitSet* BF_BOOL::AllRecords() const { return mTable ? mTable->GetAllRecords() : new FBL_BitSet(0); }

void BF_BOOL::AssignFromField(FBL_BaseField* source) {
    // The numeric conversion to a 32-bit integer; a source it leaves alone
    // keeps the value.
    BF_LONG number;
    int32_t current = mBool;
    number.PutValue(&current);
    number.AssignFromField(source);
    // The low 8 bits alone decide, as in ParseValueText: 256 gives FALSE, while 257 and -1 give
    // TRUE.
    mBool = (static_cast<uint32_t>(number.GetSigned()) & 0xFFu) != 0 ? 1 : 0;
    mChanged = 1;
    // The field is not Nullable, so even a NULL source leaves a value that is not NULL.
    mIsNull = 0;
}

// Evaluates the method through its integer result, a non-zero number being TRUE. It changes
// mRecord and mIsNull on the way, which is why FindCalculated saves and restores both. Without a
// method the buffer is left untouched.
void BF_BOOL::CalculateValue(uint32_t record, void* buffer) {
    mRecord = record;
    FBL_Expression* item = mDescriptor ? mDescriptor->mMethod : nullptr;
    if (!item) {
        mIsNull = 1;
        return;
    }
    *static_cast<uint8_t*>(buffer) = item->GetLong(record) != 0 ? 1 : 0;
    mIsNull = item->IsNull() ? 1 : 0;
}

uint32_t BF_BOOL::GetValueSize() const { return 1; }
uint32_t BF_BOOL::GetMaxTextLength() const { return 5; }
const KeyDescriptor* BF_BOOL::GetKeyDescriptor() const { return &kBoolKeyDescriptor; }

void BF_BOOL::SetValueFromText(const char* text) {
    mBool = TextIsTrue(text) ? 1 : 0;
    mChanged = 1;
    mIsNull = 0;
}

void BF_BOOL::ClearFlags(uint16_t flags, bool store) {
    FBL_BaseField::ClearFlags(static_cast<uint16_t>(flags & ~fbl::kFieldIndexed), store);
}

void BF_BOOL::SetFlags(uint16_t flags, bool store) {
    FBL_BaseField::SetFlags(static_cast<uint16_t>(flags & ~kNeverSet), store);
}

// ---- searches ----

FBL_BitSet* BF_BOOL::FindBoolValue(const uint8_t* value) {
    const bool wanted = value ? *value != 0 : true;
    const uint32_t n = mTable ? mTable->GetMaxRecordID() : 0;
    // A method field has no bits to load, so it has to branch off before the file is used.
    if (IsMethod()) return FindCalculated(wanted, n);
    FBL_BitSetFile* bits = BitFile();
    std::unique_ptr<FBL_BitSet> set;
    if (bits && bits->Exists()) {
        FBL_StFileOpener<FBL_EmbededFile> open(bits);
        set.reset(FBL_LoadBitSet(*bits, n));
    } else {
        // No file means that no record is TRUE. The empty set still has n positions, so that
        // Invert can turn them on when FALSE is wanted.
        set.reset(new FBL_BitSet(n));
    }
    // The inversion must come before the intersection, because it also turns on deleted records,
    // which the live set then removes. With n = 4, bit 2 set and record 3 deleted, a search for
    // FALSE gives {1, 3, 4} and then {1, 4}.
    if (!wanted) set->Invert();
    std::unique_ptr<FBL_BitSet> all(AllRecords());
    set->Intersection(*all);
    return set.release();
}

FBL_BitSet* BF_BOOL::FindCalculated(bool wanted, uint32_t n) {
    // No stored bits: each live record's value is computed. The field stays
    // on its own record, with its own NULL state.
    std::unique_ptr<FBL_BitSet> all(AllRecords());
    auto set = std::make_unique<FBL_BitSet>(n);
    const uint32_t record = mRecord;
    const uint8_t isNull = mIsNull;
    // If the method throws, the catch block puts the record position and NULL state back before
    // passing the exception on, and the unique_ptrs free both sets.
    try {
        for (uint32_t r = 1; r <= n; ++r) {
            if (!all->Include(r)) continue;
            // Declared inside the loop so that one record's value cannot carry over to the next.
            uint8_t v = 0;
            CalculateValue(r, &v);
            if ((v != 0) == wanted) set->Append(r);
        }
    } catch (...) {
        mRecord = record;
        mIsNull = isNull;
        throw;
    }
    mRecord = record;
    mIsNull = isNull;
    return set.release();
}

FBL_ArraySet* BF_BOOL::FindBoolValueAsArray(const uint8_t* value) {
    std::unique_ptr<FBL_BitSet> bits(FindBoolValue(value));
    return new FBL_ArraySet(*bits);
}

// Works out which of the two values lie within the bounds, then asks for one value, all live
// records or an empty set. A bound counts as TRUE when it is non-zero, and a null pointer is not
// read.
FBL_BitSet* BF_BOOL::FindBoolRange(const uint8_t* low, bool lowInclusive, const uint8_t* high,
                                   bool highInclusive) {
    const uint8_t kTrue = 1, kFalse = 0;
    const bool hasLow = low != nullptr, hasHigh = high != nullptr;
    const bool l = hasLow && *low != 0, h = hasHigh && *high != 0;
    if (!hasLow && !hasHigh) return AllRecords();
    // With a low bound alone, "from TRUE" gives TRUE and "above TRUE" nothing; "from FALSE" gives
    // both values and "above FALSE" gives TRUE.
    if (hasLow && !hasHigh) {
        if (l) return lowInclusive ? FindBoolValue(&kTrue) : MakeEmptySet();
        return lowInclusive ? AllRecords() : FindBoolValue(&kTrue);
    }
    // The mirror case: "up to FALSE" gives FALSE and "below FALSE" nothing; "up to TRUE" gives
    // both values and "below TRUE" gives FALSE.
    if (!hasLow) {
        if (!h) return highInclusive ? FindBoolValue(&kFalse) : MakeEmptySet();
        return highInclusive ? AllRecords() : FindBoolValue(&kFalse);
    }
    if (l == h) return FindBoolValue(l ? &kTrue : &kFalse);
    // Different bounds: FALSE .. TRUE holds both values, TRUE .. FALSE none.
    if (l) return MakeEmptySet();
    // The bounds are now FALSE .. TRUE, and an inclusive end contributes its own value: FALSE
    // excluded and TRUE included leaves TRUE, the reverse leaves FALSE, and two excluded ends
    // leave nothing.
    if (lowInclusive && highInclusive) return AllRecords();
    if (highInclusive) return FindBoolValue(&kTrue);
    if (lowInclusive) return FindBoolValue(&kFalse);
    return MakeEmptySet();
}

FBL_ArraySet* BF_BOOL::FindBoolRangeAsArray(const uint8_t* low, bool lowInclusive, const uint8_t* high,
                                            bool highInclusive) {
    std::unique_ptr<FBL_BitSet> bits(FindBoolRange(low, lowInclusive, high, highInclusive));
    return new FBL_ArraySet(*bits);
}

FBL_BitSet* BF_BOOL::FindEqual(const void* value) {
    // A null pointer means the field's current value here, whereas FindBoolValue takes it as TRUE.
    return FindBoolValue(value ? static_cast<const uint8_t*>(value) : &mBool);
}

FBL_ArraySet* BF_BOOL::FindEqualAsArray(const void* value) {
    return FindBoolValueAsArray(value ? static_cast<const uint8_t*>(value) : &mBool);
}

FBL_BitSet* BF_BOOL::FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) {
    return FindBoolRange(static_cast<const uint8_t*>(low), lowInclusive, static_cast<const uint8_t*>(high),
                         highInclusive);
}

FBL_ArraySet* BF_BOOL::FindRangeAsArray(const void* low, bool lowInclusive, const void* high,
                                        bool highInclusive) {
    return FindBoolRangeAsArray(static_cast<const uint8_t*>(low), lowInclusive,
                                static_cast<const uint8_t*>(high), highInclusive);
}

FBL_Set* BF_BOOL::FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                                    bool highInclusive) {
    const uint8_t l = low && TextIsTrue(low->c_str()) ? 1 : 0;
    const uint8_t h = high && TextIsTrue(high->c_str()) ? 1 : 0;
    // A missing text must arrive as a null pointer. The 0 computed for it above would turn an open
    // side into a FALSE bound.
    return FindBoolRange(low ? &l : nullptr, lowInclusive, high ? &h : nullptr, highInclusive);
}

FBL_String* BF_BOOL::ParseValueText(const char** position) {
    char* end = nullptr;
    long long v = std::strtoll(*position, &end, 10);
    // When strtoll finds no number, end equals the start: the position stays where it was and the
    // result is the text "0".
    if (end != *position) *position = end;
    auto* out = new FBL_String();
    // The cast keeps the low 8 bits, so 300 gives "44" and -1 gives "255".
    out->SetLong(static_cast<uint8_t>(static_cast<unsigned long long>(v)));
    return out;
}

// ---- index and order: the bits are the index ----

FBL_SecondaryIndex* BF_BOOL::MakeIndex(bool) { return nullptr; }
void BF_BOOL::CreateIndexStorage() {}
bool BF_BOOL::EnsureIndex() { return true; }

void BF_BOOL::InsertKeyIntoIndex(uint32_t, FBL_KeyCollector*, const void*, bool updateOrder) {
    if (!updateOrder || !mDescriptor || !mDescriptor->mOrder) return;
    // A new value makes the stored order stale. The file is discarded while the handle still holds
    // it, then the handle is freed; GetFieldOrder builds the order again when asked to.
    mDescriptor->mOrder.Get()->Discard();
    mDescriptor->mOrder.Free();
}

void BF_BOOL::RemoveKeyFromIndex(bool updateOrder, uint32_t record) {
    if (!updateOrder || !mDescriptor || !mDescriptor->mOrder) return;
    FBL_SM* order = mDescriptor->mOrder.Get();
    if (!order->Exists()) return;
    FBL_StFileOpener<FBL_EmbededFile> open(order);
    // Writes 0, a rank that GetFieldOrder gives to no record, since it uses 1 and 2. A record
    // argument of 0 stands for the current record.
    order->WriteValue(record ? record : mRecord, 0);
}

int32_t BF_BOOL::CompareWithCurrent(const void* value) {
    const uint8_t other = *static_cast<const uint8_t*>(value);
    return mBool > other ? 1 : (mBool < other ? -1 : 0);
}

int32_t BF_BOOL::CompareValues(const void* a, const void* b) {
    // Both bytes are widened before the subtraction, so it cannot overflow and its sign gives the
    // order.
    return int32_t{*static_cast<const uint8_t*>(a)} - int32_t{*static_cast<const uint8_t*>(b)};
}

FBL_SM* BF_BOOL::GetFieldOrder(bool build) {
    if (!mTable || !mDescriptor) return nullptr;
    FBL_DataBaseFile* records = mTable->GetRecordFile();
    if (!records || !records->IsOpen()) return nullptr;
    const uint32_t maxID = mTable->GetMaxRecordID();
    // A Boolean order file depends on the values alone: one stored by an
    // earlier attach for the table's positions is used again.
    FBL_SM* order = CurrentFieldOrder(maxID, true);
    if (order || !build) return order;

    // One position more than the highest record number: position 0 holds the flag written below,
    // and record r sits at position r.
    std::unique_ptr<FBL_SM> fresh(new FBL_SM(maxID + 1, this));
    fresh->Create();
    fresh->Open();
    // If filling fails, the half-written file is discarded. The descriptor takes the file over
    // after the last value is written, so it does not receive a partial order.
    FBL_CleanUpOnFailure(
        [&] {
            fresh->WriteValue(0, mTable->GetRecordCount() > 2 ? 1 : 0);
            const uint8_t kTrue = 1;
            // One search serves the whole loop. Deleted records are not in the set, so they get
            // rank 1 just as FALSE does.
            std::unique_ptr<FBL_BitSet> trues(FindBoolValue(&kTrue));
            // The test r != 0 ends the loop if r wraps round: with maxID at 0xFFFFFFFF, r <= maxID
            // would hold forever.
            for (uint32_t r = 1; r <= maxID && r != 0; ++r) fresh->WriteValue(r, trues->Include(r) ? 2 : 1);
        },
        [&] { FBL_DropFailure([&] { fresh->Discard(); }); });
    mDescriptor->mOrder.Take(fresh.release());
    return mDescriptor->mOrder.Get();
}

// ---- diagnosis ----

bool BF_BOOL::DiagnoseRecordCount(FBL_String* problems, bool verbose) {
    const uint32_t n = mTable ? mTable->GetMaxRecordID() : 0;
    FBL_BitSetFile* bits = BitFile();
    uint64_t length = 0;
    // A missing file counts as length 0, which passes when the table has no records.
    if (bits && bits->Exists()) {
        FBL_StFileOpener<FBL_EmbededFile> open(bits);
        length = bits->GetLength();
    }
    // For n = 16 the accepted lengths are 2 and 3 bytes, for n = 17 just 3. The sum is made in 64
    // bits so that n + 7 cannot overflow.
    const uint64_t exact = (uint64_t{n} + 7) / 8;
    const uint64_t grown = uint64_t{n >> 3} + 1;
    if (length == exact || (n % 8 == 0 && length == grown)) return true;
    if (verbose && problems) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "(!) Table has %" PRIu32 " physical records so Bool field must have length = %" PRIu64
                      " but it is = %" PRIu64 "\n",
                      n, exact, length);
        problems->Append(line);
    }
    return false;
}

// ---- storage ----

void BF_BOOL::MakeStorageFiles(uint16_t fieldNumber) {
    if (mTable && mDescriptor && HasFlag(fbl::kFieldStored) && !mDescriptor->mValueFile) {
        FBL_DataBaseFile* records = mTable->GetRecordFile();
        if (!records) FBL_RaiseAssertion();
        // The file's ID is derived from the record file's ID and the field number, so the record
        // file has to exist first.
        uint64_t id = fbl::WithFieldNumber(records->GetID(), fieldNumber);
        mDescriptor->mValueFile = new FBL_BitSetFile(ChooseDataFile(false), id, 0);
    }
    SetEncryption();
}

void BF_BOOL::ResizeStorageFiles(uint32_t recordCount) {
    if (!mDescriptor) return;
    // A NULL-bit file, if the descriptor has one, is resized along with the value file; either
    // pointer may be null.
    for (FBL_BitSetFile* bits : {BitFile(), mDescriptor->mNullFile}) {
        if (!bits) continue;
        FBL_StFileOpener<FBL_EmbededFile> open(bits);
        bits->SetBitCount(recordCount);
    }
}

void BF_BOOL::ReleaseDeadRecords(const FBL_BitSet& live) {
    if (!mDescriptor || IsMethod()) return;
    FBL_BitSetFile* bits = BitFile();
    if (!bits || !bits->Exists()) return;
    const uint32_t n = live.GetMaxRecord();
    uint64_t length = 0;
    {
        // The inner block ends this opener before ResizeStorageFiles opens the same file for
        // itself.
        FBL_StFileOpener<FBL_EmbededFile> open(bits);
        length = bits->GetLength();
    }
    // The longest length that DiagnoseRecordCount accepts: 3 bytes for n = 16 and also for n = 17.
    // A file within it is left alone.
    const uint64_t longest = n % 8 == 0 ? uint64_t{n >> 3} + 1 : (uint64_t{n} + 7) / 8;
    if (length > longest) ResizeStorageFiles(n);
}

// With a buffer, the bit goes there and mBool, mChanged and mIsNull stay as they are, so a pending
// change is kept. mRecord moves in both cases. The result is the value's size in bytes.
uint32_t BF_BOOL::LoadRecord(uint32_t record, void* buffer) {
    mRecord = record;
    const uint8_t bit = StoredBit(record) ? 1 : 0;
    if (buffer) {
        *static_cast<uint8_t*>(buffer) = bit;
    } else {
        mChanged = 0;
        mIsNull = 0;
        mBool = bit;
    }
    return 1;
}

void BF_BOOL::SaveRecord(uint32_t record) {
    mRecord = record;
    // FALSE is written as well, so that a record changed from TRUE loses its bit.
    if (FBL_BitSetFile* bits = BitFile()) bits->EnsureBit(record, mBool != 0);
    mChanged = 0;
}

// Takes the old value from the file, because mBool may already hold the new one. It therefore has
// to run before SaveRecord overwrites the bit. A method field has no stored value to fetch.
void BF_BOOL::LoadOldValue() {
    if (IsMethod()) return;
    mSavedIsNull = mIsNull;
    mOldIsNull = 0;
    if (!mOldValue) AllocOldValueBuffer();
    mOldValue[0] = StoredBit(mRecord) ? 1 : 0;
}
