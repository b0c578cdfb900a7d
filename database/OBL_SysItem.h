// OBL_SysItem: the system catalogue ("sysItem") of the object layer, the
// property tree of the schema.
//
// Every schema object has one item row (its kind's description row, its
// parent item) and each of its settings is a child item row holding the
// setting as text. A base object of its own (id 0x7FFFFFFE, a system table:
// its files live in the description file, kind 13). Fields, in order:
//   "ItemDescrPtr"  pointer to "sysItemDescription", Indexed: the
//                   description row of the item's kind or property
//   "Value"         VarChar(504): the setting as text ("0" for an object)
//   "TextValue"     Text, BLOB segment 256: long settings (formulas)
//   "ParentPtr"     pointer to "sysItem" itself, Indexed: the owning item (0
//                   for the database's own item)
// Until links exist both pointer columns are table-pointer fields with the
// same stored bytes (a 32-bit RecID per record); the cascade a link would
// run for "ParentPtr" is done here: deleting an item deletes its children
// first, deepest first, so no row is left pointing at a freed RecID.
//
// The field layer sees it through FBL_FieldCatalogue
// (fields/interfaces/FBL_FieldCatalogue.h); this class is both the base
// object and that interface.
//
// Rules and invariants:
// - One row per (parent, property id): SetValue and SetTextValue replace the
//   row's column when it exists and add a row otherwise. Object items (a
//   kind under a parent, AddItem) may repeat.
// - Parent 0 is refused by SetValue and SetTextValue (307): only the
//   database's own item stands under 0, and it is added with AddItem.
// - An id without a description row is refused (307) by AddItem, SetValue
//   and SetTextValue: no row is ever written with "ItemDescrPtr" 0. While
//   an upgrade step reads an older format (SchemaFormatVersion below 400)
//   the missing built-in rows are added first (RepairDescriptions).
// - Look-ups answer from a map (parent, id) -> RecIDs built once when the
//   table opens (one walk of the rows) and kept current by every change made
//   here, so a schema load of n items costs O(n); FindItemSet answers
//   through a search set over the two indexed pointer columns, as the
//   stored rows say.
// - Enciphered with the database's structure ciphers (never the data key),
//   which must be set before the table opens.
// - On a read-only database nothing is written: the changes raise
//   kFBL_NoWritePermission (the database's own property stores skip the
//   catalogue before they get here) and Flush does nothing.
//
// Ownership: the database owns it (it registers as its second base object
// and is deleted by the database's Reset before "sysItemDescription", which
// it refers to and does not own). Threads: the host's thread.
#ifndef OSTROVANE_DATABASE_OBL_SYSITEM_H
#define OSTROVANE_DATABASE_OBL_SYSITEM_H

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "database/OBL_BaseObject.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"

class FBL_BitSet;
class OBL_DataBase;
class OBL_SysItemDescription;

class OBL_SysItem : public OBL_BaseObject, public FBL_FieldCatalogue {
public:
    // Registers in the database as a system table; the fields are made by
    // MakeSysItem.
    OBL_SysItem(OBL_DataBase* db, OBL_SysItemDescription* descriptions);
    ~OBL_SysItem() override;

    // The database's structure ciphers become the table's.
    void InheritDatabaseKey() override;

    // ---- the items

    // A new row under the parent of the kind: "Value" "0". 307 for an id
    // without a description row.
    uint32_t AddItem(uint32_t parent, int32_t kind) override;
    // The row (parent, property) holds the text in "Value" (an update when
    // it exists, else a new row); returns its RecID. 307 for parent 0 or an
    // id without a description row.
    uint32_t SetValue(uint32_t parent, int32_t property, const char* text) override;
    // SetValue with the number as signed decimal text.
    using FBL_FieldCatalogue::SetNumValue;
    uint32_t SetNumValue(uint32_t parent, int32_t property, int32_t number);
    // The same for "TextValue"; none clears it (an existing row keeps its
    // "Value").
    uint32_t SetTextValue(uint32_t parent, int32_t property, const char* text) override;
    // The lowest RecID of the rows (parent, id); 0 when none.
    uint32_t FindItem(uint32_t parent, int32_t property) override;
    // The rows (parent, id), through a search set over the two indexed
    // pointer columns (the stored rows answer, not the map): a new set the
    // caller deletes, empty when no row matches.
    FBL_BitSet* FindItemSet(uint32_t parent, int32_t property);
    // The rows (parent, id) in RecID order, from the map.
    std::vector<uint32_t> FindItems(uint32_t parent, int32_t property) const;
    // "Value" / "TextValue" of the row; empty for 0 or a row that is not
    // live.
    FBL_String GetValue(uint32_t item) override;
    FBL_String GetTextValue(uint32_t item);
    // The column of FindItem, empty when there is no row.
    FBL_String GetItemValue(uint32_t parent, int32_t property) override;
    FBL_String GetItemTextValue(uint32_t parent, int32_t property) override;
    // The descriptor id of the row's kind or property and its parent (0 for
    // a row that is not live).
    int32_t GetItemKind(uint32_t item) const;
    uint32_t GetItemParent(uint32_t item) const;
    // Every table of the chain; nothing when read-only.
    void Flush() override;
    // Deletes the row and, first, every row under it (deepest first).
    // Nothing for 0 or a row that is not live.
    void DeleteRecordByID(uint32_t item) override;

    // Re-enciphers every stored file of the table from the old deciphering
    // cipher (none: plain) to the new pair (none: plain), which become the
    // table's. Not safe against a failure part way (the structure key
    // change is not).
    void Recrypt(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& encryption,
                 const FBL_EncryptionPtr& decryption);

    // ---- checks

    // The rows whose "ItemDescrPtr" names no description row, and those
    // whose parent is not a live row (0 aside).
    uint32_t CountDamagedItems() const;

    // ---- construction (MakeSysItem)

    void MakeFields();
    // Walks every row into the map (when the table opens).
    void LoadItemMap();

    FBL_BaseField* GetDescriptorField() const { return mDescriptor; }
    FBL_BaseField* GetValueField() const { return mValue; }
    FBL_BaseField* GetTextField() const { return mText; }
    FBL_BaseField* GetParentField() const { return mParent; }
    OBL_SysItemDescription* GetDescriptions() const { return mDescriptions; }

private:
    struct Row {
        uint32_t parent;
        int32_t kind;
    };
    // The description row of the id; 307 when there is none.
    uint32_t RequireDescription(int32_t id);
    // Makes the row current (false when it is not live).
    bool MoveTo(uint32_t item);
    uint32_t AddRow(uint32_t parent, int32_t id, const char* value, bool setText, const char* text);
    void RequireWritable() const;
    void Forget(uint32_t item);

    OBL_SysItemDescription* mDescriptions;
    FBL_BaseField* mDescriptor = nullptr;
    FBL_BaseField* mValue = nullptr;
    FBL_BaseField* mText = nullptr;
    FBL_BaseField* mParent = nullptr;
    // (parent, id) -> live RecIDs in ascending order; RecID -> its pair.
    std::map<std::pair<uint32_t, int32_t>, std::vector<uint32_t>> mByKey;
    std::map<uint32_t, Row> mRows;
};

// Records the database as being loaded, makes the description table first
// (MakeSysItemDescription), then "sysItem" with its four fields, and
// initialises its tables.
OBL_SysItem* MakeSysItem(OBL_DataBase* db);

#endif
