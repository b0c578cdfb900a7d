// FBL_SM: a field's record-order file, one unsigned 32-bit rank per record
// position (position r is record r; position 0 is written by the builder).
//
// Stored form: the rank of position p at byte 4 x p, in the database's
// byte order; the file is created 4 x positions bytes long. Its id is a
// field file's with the order kind (6): the table's id in bits 63..32, 6 in
// bits 31..16, the field's position in bits 15..0. It lives in the data file
// the database gives for index structures (CreateTempFile(false)).
//
// Ownership: the field descriptor keeps it (FieldDescriptor::mOrder); the
// object closes its file when destroyed, and the file's storage stays until
// Discard. Threads: the host's thread only.
#ifndef OSTROVANE_FIELDS_FBL_SM_H
#define OSTROVANE_FIELDS_FBL_SM_H

#include <cstdint>

#include "core/FBL_EmbededFile.h"

class FBL_BaseField;

class FBL_SM : public FBL_EmbededFile {
public:
    // The order file of the field (which must be attached to a table) for
    // the given number of positions.
    FBL_SM(uint32_t positions, FBL_BaseField* field);
    ~FBL_SM() override;

    // Moves to the temporary data file when the data file is read-only,
    // creates the entry and sets the length to 4 x positions (the file is
    // left closed).
    void Create() override;

    // The rank of a position; the file must be open.
    void WriteValue(uint32_t position, uint32_t value);
    uint32_t ReadValue(uint32_t position);
    // Closes the file and deletes it from its data file.
    void Discard();
    // Whether the order stays valid after a change of the record's value:
    // never.
    bool CanKeep(uint32_t record, bool flag) const;

    uint32_t GetPositions() const { return mPositions; }
    FBL_BaseField* GetField() const { return mField; }

private:
    FBL_BaseField* mField;
    uint32_t mPositions;
};

#endif
