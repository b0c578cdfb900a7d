// FBL_SecondaryIndex: the operations that walk every key in key order and
// use the key's bytes or its rank: record-order files and the selections of
// pointer fields, whose keys begin with a record number. The keys are read
// back through the field (each record's value), which holds for every key
// page kind.
#include <algorithm>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/base/FBL_SavedValue.h"
#include "fields/index/FBL_FieldIndexKeys.h"
#include "fields/index/FBL_RecordKey.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_String.h"

namespace {

// The cast yields null when the index's keys do not come from a field. That case and a missing
// base field both raise an assertion, so callers use the result unchecked.
FBL_BaseField* BaseFieldOf(FBL_IndexKeys* keys) {
    auto* fieldKeys = dynamic_cast<FBL_FieldIndexKeys*>(keys);
    if (!fieldKeys || !fieldKeys->GetBaseField()) FBL_RaiseAssertion();
    return fieldKeys->GetBaseField();
}

// The leading record number of the record's key.
uint32_t LeadingRecord(FBL_BaseField* field, uint32_t record) {
    // Loading replaces the field's current value, so each caller sets up a StSavedValue before its
    // loop.
    field->LoadRecord(record);
    if (field->GetValueSize() < 4) FBL_RaiseAssertion();
    return fbl::Load32(field->GetValuePointer());
}

} // namespace

// Walks the records in key order, so the result follows the keys and not the order of the set. An
// empty index or set gives null, while a walk without a match gives a set with nothing appended.
// The caller owns the result.
FBL_ArraySet* FBL_SecondaryIndex::SelectBySet(const FBL_ArraySet& set) {
    if (IsEmpty() || set.GetCount() == 0) return nullptr;
    FBL_BaseField* field = BaseFieldOf(mField);
    std::unique_ptr<FBL_ArraySet> all(SelectRangeAsArray(nullptr, true, nullptr, true));
    if (!all) return nullptr;
    std::vector<uint32_t> members(set.GetBegin(), set.GetEnd());
    // binary_search needs ascending input; sorting a copy leaves the caller's set as it was.
    std::sort(members.begin(), members.end());
    StSavedValue saved(field);
    std::unique_ptr<FBL_ArraySet> out(new FBL_ArraySet(0));
    for (uint32_t i = 1; i <= all->GetCount(); ++i) {
        const uint32_t record = all->GetItem(i);
        const uint32_t lead = LeadingRecord(field, record);
        if (std::binary_search(members.begin(), members.end(), lead)) out->AppendItems(&record, 1);
    }
    return out.release();
}

FBL_ArraySet* FBL_SecondaryIndex::SelectBySetAsBits(const FBL_BitSet&) {
    IsEmpty();
    return nullptr;
}

// If the key of record 7 begins with 3, word 3 of the source is written as word 7 of the target.
// Records that the index does not list get no write.
void FBL_SecondaryIndex::MapThroughKeys(FBL_SM& source, FBL_SM& target) {
    FBL_BaseField* field = BaseFieldOf(mField);
    std::unique_ptr<FBL_ArraySet> all(SelectRangeAsArray(nullptr, true, nullptr, true));
    if (!all) return;
    StSavedValue saved(field);
    source.Open();
    FBL_StFileCloser<FBL_SM> closeSource(&source);
    target.Open();
    FBL_StFileCloser<FBL_SM> closeTarget(&target);
    for (uint32_t i = 1; i <= all->GetCount(); ++i) {
        const uint32_t record = all->GetItem(i);
        const uint32_t lead = LeadingRecord(field, record);
        // With 10 source positions, a key beginning with 12 gives 0 instead of a read past the
        // end.
        const uint32_t word = lead < source.GetPositions() ? source.ReadValue(lead) : 0;
        target.WriteValue(record, word);
    }
}

// Numbers the distinct keys from first upwards. If records 5, 2 and 9 hold A, A and B and first is
// 1, they get 1, 1 and 2, and 2 is returned.
uint32_t FBL_SecondaryIndex::WriteOrder(FBL_SM& order, uint32_t first) {
    if (!IsOpen()) FBL_RaiseAssertion();
    FBL_BaseField* field = BaseFieldOf(mField);
    std::unique_ptr<FBL_ArraySet> all(SelectRangeAsArray(nullptr, true, nullptr, true));
    uint32_t last = first - 1;
    order.Open();
    FBL_StFileCloser<FBL_SM> closer(&order);
    if (all && all->GetCount() != 0) {
        StSavedValue saved(field);
        std::vector<uint8_t> previous, current;
        for (uint32_t i = 1; i <= all->GetCount(); ++i) {
            const uint32_t record = all->GetItem(i);
            field->LoadRecord(record);
            fbl::LoadedRecordKey(field, current);
            // Records of one key share its position.
            if (i == 1 || field->CompareValues(previous.data(), current.data()) != 0) ++last;
            // The key just numbered becomes the one to compare with; the other buffer is refilled
            // on the next turn.
            previous.swap(current);
            order.WriteValue(record, last);
        }
    }
    const uint32_t records = mTable ? mTable->GetRecordCount() : mKeyCount;
    // Word 0 is a flag. With first = 1 it is 0 when there are as many distinct keys as records;
    // three records with two keys give 1.
    order.WriteValue(0, last != records ? 1 : 0);
    order.Flush();
    if (order.GetDataFile()) order.GetDataFile()->Flush();
    return last;
}
