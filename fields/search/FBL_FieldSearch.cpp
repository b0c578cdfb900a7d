/*
 * Turns the result of a field search into a bit set sized by the table's highest record, and forms
 * a negated result by subtracting such a set from the records that are not NULL.
 */
#include "fields/search/FBL_FieldSearch.h"

#include <memory>

#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

// A set that already is a bit set comes back as the same object, with its own size; other kinds
// are copied and deleted.
FBL_BitSet* FBL_TakeAsBitSet(FBL_Set* set, uint32_t maxRecord) {
    std::unique_ptr<FBL_Set> owned(set);
    if (auto* bits = dynamic_cast<FBL_BitSet*>(set)) {
        owned.release();
        return bits;
    }
    if (auto* array = dynamic_cast<FBL_ArraySet*>(set)) return new FBL_BitSet(maxRecord, *array);
    auto* result = new FBL_BitSet(maxRecord);
    if (set) {
        std::unique_ptr<FBL_SetIterator> it(set->MakeIterator());
        for (uint32_t r = it->FirstValue(); r != 0; r = it->NextValue()) result->Append(r);
    }
    return result;
}

FBL_BitSet* FBL_NotNullExcept(FBL_BaseField& field, FBL_Set* excluded) {
    FBL_FieldTable* table = field.GetTable();
    const uint32_t maxRecord = table ? table->GetMaxRecordID() : 0;
    // Taking ownership before FindNotNull runs means that an exception there still deletes the
    // excluded set.
    std::unique_ptr<FBL_BitSet> skip(FBL_TakeAsBitSet(excluded, maxRecord));
    std::unique_ptr<FBL_BitSet> result(field.FindNotNull());
    // A word-wise difference: as cheap as answering "nothing is left" when
    // every record is excluded, and right whatever the excluded set holds.
    result->Difference(*skip);
    return result.release();
}
