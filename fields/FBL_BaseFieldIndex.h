// The walk over a field's stored values that the index builds of the field
// classes share: every live record of the field's table in ascending order,
// NULL values told apart, each other value read from the value file into a
// buffer of the build's own (value size + 8 bytes, zeroed), so the field's
// own value and flags stay as they were. The field's current record comes
// back on every way out. Threads: the build's; it yields between records.
#ifndef OSTROVANE_FIELDS_FBL_BASEFIELDINDEX_H
#define OSTROVANE_FIELDS_FBL_BASEFIELDINDEX_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/FBL_Thread.h"
#include "database/FBL_Table.h"
#include "fields/FBL_BaseField.h"
#include "fields/FBL_BitSet.h"

class FBL_DataFile;
class FBL_SecondaryIndex;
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
    FBL_Table* table = field->GetTable();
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
