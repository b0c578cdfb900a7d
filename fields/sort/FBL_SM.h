// FBL_SM: the record-order file of a field: one unsigned 32-bit rank per
// record position, the record's place in the field's sort order (equal
// values share a rank). It is written by walking the field's index in key
// order (FBL_SecondaryIndex::WriteOrder) or from the values of a Boolean
// field, cached in the field's descriptor, and read when record sets are
// sorted (FBL_MapSet::LoadKeys).
//
// Stored form: the rank of position p at byte 4 * p in the database's byte
// order; position r is record r, position 0 a flag of the builders (1: some
// records have no key). The file is made 4 * positions bytes long. Its id is
// a field file's with kind 6 (table id, 6, field position).
//
// Ownership: made by the field (GetFieldOrder) and held in its descriptor;
// the field is not owned. The destructor closes the object; the stored file
// stays until Discard. Threads: the field's caller's thread.
//
// A field's record order is kept in its descriptor; whoever asks
// GetFieldOrder shares it and never deletes it (the Boolean field builds its
// own, FALSE before TRUE).
#ifndef OSTROVANE_FIELDS_FBL_SM_H
#define OSTROVANE_FIELDS_FBL_SM_H

#include <cstdint>

#include "core/FBL_EmbededFile.h"

class FBL_BaseField;
class FBL_DataFile;

class FBL_SM : public FBL_EmbededFile {
public:
    // The order file of the field with room for `positions` ranks, in the
    // data file the database gives for index structures
    // (CreateTempFile(false)); the field must be attached to a table.
    FBL_SM(uint32_t positions, FBL_BaseField* field);
    // The same in a data file of the caller's choice (tools, tests).
    FBL_SM(uint32_t positions, FBL_BaseField* field, FBL_DataFile* dataFile, uint64_t id);
    ~FBL_SM() override;

    // Moves to the temporary data file when the data file is read-only,
    // creates the entry, opens, sets the length to 4 * positions, closes.
    void Create() override;

    // The rank of a position (the file must be open, or it is opened for
    // the call). A position past the positions raises 307.
    void WriteValue(uint32_t position, uint32_t value);
    uint32_t ReadValue(uint32_t position);
    // Closes the file and deletes it from its data file.
    void Discard();
    // Whether the order stays valid after the record's value changed:
    // never.
    bool CanKeep(uint32_t record, bool flag) const { return false; }

    FBL_BaseField* GetField() const { return mField; }
    uint32_t GetPositions() const { return mPositions; }

private:
    FBL_BaseField* mField;
    uint32_t mPositions;
};

#endif
