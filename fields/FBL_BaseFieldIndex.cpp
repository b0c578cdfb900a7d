// FBL_BaseField: searches, index and order maintenance and diagnosis.
//
// The secondary index classes join the field layer separately; until a
// field class makes an index object (MakeIndex), a field has none, and the
// operations below behave as for a field without index: a range search
// gives an empty set, key maintenance does nothing. The searches that need
// an index to answer at all, the condition searches and the diagnosis raise
// 300 (internal error) rather than answer wrongly.
#include <memory>

#include "core/FBL_Exception.h"
#include "database/FBL_Table.h"
#include "fields/FBL_BaseField.h"
#include "fields/FBL_BitSet.h"
#include "fields/FBL_BitSetFileLoad.h"

FBL_BitSet* FBL_BaseField::MakeEmptySet() const {
    return mTable ? mTable->MakeEmptySet() : new FBL_BitSet(0);
}

// A field without a NULL-bit file has no NULL values, hence the empty set. The caller owns the
// result.
FBL_BitSet* FBL_BaseField::FindNull() {
    FBL_BitSetFile* nulls = GetNullFile();
    if (!nulls) return MakeEmptySet();
    return FBL_LoadBitSet(*nulls, mTable ? mTable->GetMaxRecordID() : 0);
}

FBL_BitSet* FBL_BaseField::FindNotNull() {
    std::unique_ptr<FBL_BitSet> nulls(FindNull());
    if (!mTable) return nulls.release();
    // Inverting also sets the bits of deleted records, so the live set must cut them out. With
    // records 1 to 5, 3 deleted and 2 NULL, the inverse {1,3,4,5} meets {1,2,4,5} and leaves
    // {1,4,5}.
    nulls->Invert();
    std::unique_ptr<FBL_BitSet> all(mTable->GetAllRecords());
    nulls->Intersection(*all);
    return nulls.release();
}

// Keeps a string of its own in place of the former condition; nullptr just clears it.
void FBL_BaseField::SetCondition(const char* text) {
    delete mCondition;
    mCondition = text ? new FBL_String(text) : nullptr;
}

bool FBL_BaseField::FindFirst(uint32_t*) { throw xFBL_Exception(fbl::kInternalError); }
FBL_BitSet* FBL_BaseField::FindEqual(const void*) { throw xFBL_Exception(fbl::kInternalError); }
FBL_ArraySet* FBL_BaseField::FindEqualAsArray(const void*) { throw xFBL_Exception(fbl::kInternalError); }

FBL_BitSet* FBL_BaseField::FindRange(const void*, bool, const void*, bool) {
    if (GetIndex()) throw xFBL_Exception(fbl::kInternalError);
    return MakeEmptySet();
}

FBL_ArraySet* FBL_BaseField::FindRangeAsArray(const void*, bool, const void*, bool) {
    throw xFBL_Exception(fbl::kInternalError);
}

FBL_Set* FBL_BaseField::FindByCondition() {
    if (!mCondition) return nullptr;
    // The condition is used up before the error is raised, so a second call returns nullptr
    // instead of raising again.
    delete mCondition;
    mCondition = nullptr;
    throw xFBL_Exception(fbl::kInternalError);
}

FBL_Set* FBL_BaseField::FindByConditionNode(const ConditionNode* node) {
    if (!node) return nullptr;
    throw xFBL_Exception(fbl::kInternalError);
}

FBL_Set* FBL_BaseField::FindLike(const FBL_String*, bool) { return nullptr; }
FBL_Set* FBL_BaseField::FindRegEx(const FBL_String*, bool) { return nullptr; }

void FBL_BaseField::CreateIndexIfNeeded() {
    if (!mDescriptor || !HasFlag(fbl::kFieldIndexed) || !mTable || mDescriptor->mIndex) return;
    FBL_SecondaryIndex* index = MakeIndex(HasFlag(fbl::kFieldUnique));
    // This version does not store an index in the descriptor, so a MakeIndex that returns an
    // object ends in the assertion.
    if (index) FBL_RaiseAssertion();  // index classes register through MakeIndex overrides
}

FBL_SecondaryIndex* FBL_BaseField::MakeIndex(bool) { return nullptr; }

void FBL_BaseField::BuildIndexIfAttached() {
    if (mTable && GetIndex()) throw xFBL_Exception(fbl::kInternalError);
}

void FBL_BaseField::CreateIndexStorage() {
    if (!GetIndex()) CreateIndexIfNeeded();
}

void FBL_BaseField::DropIndex(bool alsoOrder) {
    if (!mTable || !mDescriptor) return;
    // The index file is reached through its object, so a missing object is asked for before the
    // deletion.
    if (HasFlag(fbl::kFieldIndexed)) CreateIndexIfNeeded();
    if (FBL_EmbededFile* index = mDescriptor->mIndex.AsFile()) {
        if (index->Exists()) {
            while (index->IsOpen()) index->Close();
            // Opens can nest, so the file is closed until none is left before it is deleted. The
            // index object stays in the descriptor, whereas the order object below is freed as
            // well.
            index->Delete();
        }
    }
    if (alsoOrder && mDescriptor->mOrder) {
        FBL_EmbededFile* order = mDescriptor->mOrder.AsFile();
        while (order->IsOpen()) order->Close();
        order->Delete();
        mDescriptor->mOrder.Free();
    }
}

// Only asks for a missing index object; an existing index is left as it is.
void FBL_BaseField::RebuildIndex() {
    if (HasFlag(fbl::kFieldIndexed) && !GetIndex()) CreateIndexIfNeeded();
}

// The indexed flag alone is not enough: the answer is false when no index object could be made.
bool FBL_BaseField::EnsureIndex() {
    if (HasFlag(fbl::kFieldIndexed) && !GetIndex()) CreateIndexIfNeeded();
    return GetIndex() != nullptr;
}

// Record 0 stands for the field's current record. A method field is calculated first, because the
// NULL test and GetValue below work on the field's own value. NULL values give no key, and without
// a collector nothing is stored.
void FBL_BaseField::InsertKeyIntoIndex(uint32_t record, FBL_KeyCollector* collector, const void* value, bool) {
    if (record == 0) record = mRecord;
    if (IsMethod()) CalculateValue(record, mValue);
    if (GetNullFile() && IsNull()) return;
    if (collector) {
        uint8_t* key = collector->GetKeyBuffer();
        if (value) {
            // A value passed in must hold at least GetKeySize() bytes.
            std::memcpy(key, value, GetKeySize());
        } else {
            GetValue(key);
        }
        // The key must be in the collector's buffer before this call, which passes just the record
        // number.
        collector->AddKey(record);
    }
}

// No key is removed here; for a method field, mValue is left holding the value calculated for the
// record.
void FBL_BaseField::RemoveKeyFromIndex(bool, uint32_t record) {
    if (record == 0) record = mRecord;
    if (IsMethod()) CalculateValue(record, mValue);
}

// Without a value the field's own is used; 0 also comes back when the key type has no first-byte
// function.
uint8_t FBL_BaseField::GetFirstByte(const void* value) {
    const KeyDescriptor* key = GetKeyDescriptor();
    if (!key || !key->mFirstByte) return 0;
    return key->mFirstByte(value ? value : mValue);
}

FBL_SM* FBL_BaseField::GetFieldOrder(bool) { return nullptr; }

FBL_FieldSorter* FBL_BaseField::MakeSorter(uint32_t, FBL_Task*) { throw xFBL_Exception(fbl::kInternalError); }

void FBL_BaseField::DefragmentIndex(uint32_t) {
    if (HasFlag(fbl::kFieldIndexed) && !GetIndex()) CreateIndexIfNeeded();
}

void FBL_BaseField::FlushIndex() {
    if (FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr) index->Flush();
}

bool FBL_BaseField::Diagnose(FBL_String*, bool) { throw xFBL_Exception(fbl::kInternalError); }
bool FBL_BaseField::DiagnoseEmptyTable(FBL_String*, bool) { throw xFBL_Exception(fbl::kInternalError); }
bool FBL_BaseField::DiagnoseRecordCount(FBL_String*, bool) { throw xFBL_Exception(fbl::kInternalError); }
