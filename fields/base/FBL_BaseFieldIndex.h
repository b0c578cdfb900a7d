// The walk over a field's stored values that the index builds of the field
// classes share: every live record of the field's table in ascending order,
// NULL values told apart, each other value read from the value file into a
// buffer of the build's own (value size + 8 bytes, zeroed), so the field's
// own value and flags stay as they were. The field's current record comes
// back on every way out. Threads: the build's; it yields between records.
//
// These builds of the fields' own stand in for the build task
// (FBL_IndexerTask, which the table's side runs): the base field's only
// while no table hands the field its side (SetIndexTable), that is for lack
// of the tables layer; the String and Text fields' also because their keys
// (words, whole values, Text key forms) do not fit the task's key builder.
#ifndef OSTROVANE_FIELDS_FBL_BASEFIELDINDEX_H
#define OSTROVANE_FIELDS_FBL_BASEFIELDINDEX_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/FBL_Thread.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"

class FBL_DataFile;
class FBL_SecondaryIndex;
class FBL_SM;
struct FieldDescriptor;

namespace fbl {

// The field's index object, made by make(file, id) in the database's
// temporary file under the field's index id; an encrypted owner's ciphers
// go to it. None outside a table or without a temporary file.
FBL_SecondaryIndex* MakeFieldIndex(FBL_BaseField* field,
                                   const std::function<FBL_SecondaryIndex*(FBL_DataFile*, uint64_t)>& make);

// Deletes the record order stored for the field (a new key makes it stale);
// nothing without one.
void DiscardFieldOrder(FieldDescriptor* descriptor);

// The record's rank in the order stored for the field becomes 0 (the
// record was removed); nothing without an order or past its positions.
void ClearOrderEntry(FieldDescriptor* descriptor, uint32_t record);

// A new order file of the field (the caller owns it): every record's rank in
// key order, read from the field's index; the NULL records of a Nullable
// field all rank 1, the others from 2. None for a table without records or
// a field without index. This is the indexed table's order build; it lives
// here until the tables layer takes it over.
FBL_SM* MakeFieldOrder(FBL_BaseField* field);

// Runs the change on the opened index, told whether the open built it (a
// build from the table holds the record's keys already), and closes the
// index on every way out, keeping the first error.
void OnOpenedIndex(FBL_SecondaryIndex& index, const std::function<void(bool built)>& change);

// A NULL value of a record added to the index's count, the index opened and
// closed for it (an open that builds the index counts the record itself).
void CountNullKey(FBL_SecondaryIndex& index);

// onNull(record) for a NULL value, onValue(record, bytes) for any other.
// Nothing happens for a field outside a table.
template <class OnNull, class OnValue>
void ForEachStoredValue(FBL_BaseField* field, OnNull onNull, OnValue onValue) {
    FBL_FieldTable* table = field->GetTable();
    if (!table) return;
    std::unique_ptr<FBL_BitSet> live(table->GetAllRecords());
    std::unique_ptr<FBL_BitSet> nulls(field->FindNull());
    std::vector<uint8_t> value(field->GetValueSize() + 8, 0);
    const uint32_t current = field->GetCurrentRecord();
    struct Back {
        FBL_BaseField* field;
        uint32_t record;
        ~Back() { field->SetCurrentRecord(record); }
    } back{field, current};
    FBL_BitSetIterator it(*live);
    for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) {
        ThreadYieldThrottled();
        if (nulls->Include(r)) {
            onNull(r);
            continue;
        }
        field->LoadRecord(r, value.data());
        onValue(r, value.data());
    }
}

} // namespace fbl

#endif
