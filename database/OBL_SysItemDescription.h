// OBL_SysItemDescription: the catalogue table "sysItemDescription", the kinds
// of schema objects and the properties each kind can have.
//
// A base object of its own (id 0x7FFFFFFF, a system table: its files live in
// the description file, kind 13), never encrypted and not itself stored in
// the catalogue. Fields, in order:
//   "Kind"        Long, Indexed and Unique: the descriptor id (negative)
//   "ParentPtr"   pointer to this table: the row of the kind that owns the
//                 property, 0 for the kind rows
//   "ColumnName"  VarChar(504): the kind's or property's name
//   "ColumnType"  Byte: the field type code of the property's value, 0 for
//                 the kind rows
// The 83 rows (fbl::kDescriptionRows) are a stored format: their ids,
// names (spellings included) and types never change. A new database holds
// them in table order, so row n has RecID n and "ParentPtr" holds the owner
// kind's row number; a catalogue written by another version may hold them in
// another order, and "ParentPtr" then still names the owner kind's row,
// found by its id (RepairDescriptions puts that right).
//
// Until links exist the pointer column is a table-pointer field: the same
// stored bytes (a 32-bit RecID per record).
//
// Ownership: the database owns it (it registers as its first base object
// and is deleted by the database's Reset after "sysItem"). Threads: the
// host's thread.
#ifndef OSTROVANE_DATABASE_OBL_SYSITEMDESCRIPTION_H
#define OSTROVANE_DATABASE_OBL_SYSITEMDESCRIPTION_H

#include <cstdint>
#include <unordered_map>

#include "database/OBL_BaseObject.h"

class OBL_DataBase;

namespace fbl {

// One built-in description row.
struct DescriptionRow {
    int32_t id;          // the descriptor id
    const char* name;    // the kind's or property's name
    uint8_t columnType;  // the value's field type code, 0 for a kind
    uint8_t ownerRow;    // the 1-based row of the owning kind, 0 for a kind
};

constexpr uint32_t kDescriptionRowCount = 83;
// The rows in table order.
extern const DescriptionRow kDescriptionRows[kDescriptionRowCount];

} // namespace fbl

class OBL_SysItemDescription : public OBL_BaseObject {
public:
    // Registers in the database as a system table; the fields are made by
    // MakeSysItemDescription.
    explicit OBL_SysItemDescription(OBL_DataBase* db);
    ~OBL_SysItemDescription() override;

    // Never encrypted: nothing.
    void InheritDatabaseKey() override;

    // The RecID of the row whose "Kind" is the id (through its index); 0
    // when there is none. Answers from a map kept with the rows.
    uint32_t FindDescription(int32_t id);
    // The descriptor id of a row; 0 for a RecID that holds no row.
    int32_t KindOfRow(uint32_t record) const;
    // A new row: blanks the record, sets the four values and adds it; 344
    // when the id has a row already.
    uint32_t AddDescription(int32_t id, uint32_t ownerRow, const char* name, uint8_t columnType);
    // Adds the 83 rows in table order (to an empty table: row n gets RecID
    // n), then flushes.
    void FillDescriptions();
    // Adds every built-in row whose id has none, then points every row's
    // "ParentPtr" at its owner kind's row (found by the owner's id) where it
    // holds another value; flushes. True when it changed anything.
    bool RepairDescriptions();
    // The built-in rows whose id has no row (nothing after FillDescriptions
    // or RepairDescriptions).
    uint32_t CountMissingDescriptions();

    FBL_BaseField* GetKindField() const { return mKind; }
    FBL_BaseField* GetParentField() const { return mParent; }
    FBL_BaseField* GetNameField() const { return mName; }
    FBL_BaseField* GetTypeField() const { return mType; }

    // Makes the four fields in its own table (they are the table's) and
    // remembers them. Called once, by MakeSysItemDescription.
    void MakeFields();
    // Reads every row into the id map (at open, and after a repair).
    void LoadDescriptionMap();

private:
    FBL_BaseField* mKind = nullptr;
    FBL_BaseField* mParent = nullptr;
    FBL_BaseField* mName = nullptr;
    FBL_BaseField* mType = nullptr;
    // descriptor id -> RecID, and back, for every row.
    std::unordered_map<int32_t, uint32_t> mRows;
    std::unordered_map<uint32_t, int32_t> mKinds;
};

// Makes the table with its four fields and initialises its tables (the
// storage is created when missing, opened otherwise).
OBL_SysItemDescription* MakeSysItemDescription(OBL_DataBase* db);

#endif
