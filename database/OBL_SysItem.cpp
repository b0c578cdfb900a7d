/*
 * Stores the schema's property tree as rows of one table and answers most look-ups from two maps
 * in memory: RecID to its (parent, kind) pair, and that pair to a sorted list of RecIDs. Setup
 * runs MakeFields, InitTables and LoadItemMap in that order, because the maps are filled from rows
 * read through the fields. A change checks its arguments, writes through the table's current
 * record and then brings the maps into step where rows came or went. Reading a column's text goes
 * through the same current record and so moves it. The description table translates between the
 * ids callers pass and the RecIDs stored in the descriptor column.
 */
#include "database/OBL_SysItem.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <set>

#include "core/FBL_Exception.h"
#include "database/OBL_DataBase.h"
#include "fields/base/FBL_BaseField.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SearchSet.h"
#include "database/OBL_SysItemDescription.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_TablePTR.h"
#include "fields/types/BF_Text.h"
#include "fields/types/BF_VarChar.h"

namespace {

constexpr uint16_t kValueLength = 504;
constexpr uint32_t kTextSegment = 256;

uint32_t RecordOf(FBL_BaseField* field) {
    uint32_t value = 0;
    field->GetValue(&value);
    return value;
}

// GetValueAsString hands over a string that the unique_ptr frees after the copy; no string at all
// reads as an empty one.
FBL_String TextOf(FBL_BaseField* field) {
    std::unique_ptr<FBL_String> text(field->GetValueAsString(0xFFFFFFFFu));
    return text ? FBL_String(*text) : FBL_String();
}

} // namespace

OBL_SysItem::OBL_SysItem(OBL_DataBase* db, OBL_SysItemDescription* descriptions)
    : OBL_BaseObject(db, "sysItem", fbl::kSysItemID, nullptr, 1, true), mDescriptions(descriptions) {}

OBL_SysItem::~OBL_SysItem() = default;

void OBL_SysItem::InheritDatabaseKey() {
    OBL_DataBase* db = GetOBLDataBase();
    mEncryption = db ? db->GetStructEncryption() : FBL_EncryptionPtr();
    mDecryption = db ? db->GetStructDecryption() : FBL_EncryptionPtr();
}

void OBL_SysItem::MakeFields() {
    FBL_IndexedTable* table = GetOwnTable();
    FBL_BaseField* fields[4] = {
        new BF_TablePTR("ItemDescrPtr", mDescriptions->GetOwnTable()),
        new BF_VarChar("Value", kValueLength),
        new BF_TEXT("TextValue"),
        new BF_TablePTR("ParentPtr", table),
    };
    static_cast<BF_TEXT*>(fields[2])->SetSegmentSize(kTextSegment, false);
    for (FBL_BaseField* f : fields) {
        // The owner first: the field's files take its ciphers when made.
        f->SetOwnerObject(this);
        AttachField(f);
    }
    mDescriptor = fields[0];
    mValue = fields[1];
    mText = fields[2];
    mParent = fields[3];
}

// The stored descriptor is a RecID, which KindOfRow turns into an id, so the description map must
// be loaded before this runs. A row whose descriptor matches no description gets kind 0, which
// CountDamagedItems counts.
void OBL_SysItem::LoadItemMap() {
    mByKey.clear();
    mRows.clear();
    FBL_IndexedTable* table = GetOwnTable();
    // One walk in RecID order: every key's list comes out sorted.
    for (bool live = table->FirstRecord(); live; live = table->NextRecord()) {
        uint32_t record = table->GetCurrentRecord();
        Row row{RecordOf(mParent), mDescriptions->KindOfRow(RecordOf(mDescriptor))};
        mRows[record] = row;
        mByKey[{row.parent, row.kind}].push_back(record);
    }
}

// ---------------------------------------------------------------- helpers

void OBL_SysItem::RequireWritable() const {
    FBL_DataBaseServices* db = GetDataBase();
    if (!db || db->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
}

uint32_t OBL_SysItem::RequireDescription(int32_t id) {
    uint32_t row = mDescriptions->FindDescription(id);
    // An upgrade step reads a catalogue an older version wrote, which may
    // lack rows of this version's table: they are added before the item.
    if (!row && SchemaFormatVersion() < fbl::kCurrentSchemaFormat) {
        mDescriptions->RepairDescriptions();
        // The repair also enters its new rows in the description map, so this second look-up finds
        // them.
        row = mDescriptions->FindDescription(id);
    }
    // A row pointing at no description would be shared by every such id
    // and found by none.
    if (!row) FBL_RaiseAssertion();
    return row;
}

bool OBL_SysItem::MoveTo(uint32_t item) {
    // Always loaded again: after a failed update the fields' buffers may
    // hold values the record does not.
    if (!item || !mRows.count(item)) return false;
    return GetOwnTable()->GoToRecord(item);
}

// Both refusals come before SetBlank, so a rejected call leaves the field buffers alone. Write
// permission is checked ahead of RequireDescription because that may itself add rows. The maps
// change only once AddRecord has returned, so an add that throws leaves no entry for a row that
// was not stored.
uint32_t OBL_SysItem::AddRow(uint32_t parent, int32_t id, const char* value, bool setText, const char* text) {
    RequireWritable();
    uint32_t description = RequireDescription(id);
    FBL_IndexedTable* table = GetOwnTable();
    table->SetBlank();
    mDescriptor->PutValue(&description);
    mValue->SetValueFromText(value ? value : "");
    if (setText && text) mText->SetValueFromText(text);
    mParent->PutValue(&parent);
    uint32_t record = table->AddRecord(true);
    mRows[record] = Row{parent, id};
    std::vector<uint32_t>& list = mByKey[{parent, id}];
    // A new row may take a freed RecID lower than those already listed, so appending would break
    // the order: 6 added to {4, 9} must give {4, 6, 9}. FindItem relies on the lowest RecID being
    // in front.
    list.insert(std::upper_bound(list.begin(), list.end(), record), record);
    return record;
}

// The pair kept in mRows is what leads to the item's list in mByKey, so the mRows entry is erased
// last.
void OBL_SysItem::Forget(uint32_t item) {
    auto it = mRows.find(item);
    if (it == mRows.end()) return;
    auto key = mByKey.find({it->second.parent, it->second.kind});
    if (key != mByKey.end()) {
        std::vector<uint32_t>& list = key->second;
        list.erase(std::remove(list.begin(), list.end(), item), list.end());
        if (list.empty()) mByKey.erase(key);
    }
    mRows.erase(it);
}

// ---------------------------------------------------------------- items

uint32_t OBL_SysItem::AddItem(uint32_t parent, int32_t kind) {
    if (parent && !mRows.count(parent)) FBL_RaiseAssertion();
    return AddRow(parent, kind, "0", false, nullptr);
}

uint32_t OBL_SysItem::SetValue(uint32_t parent, int32_t property, const char* text) {
    // Only the database's own item stands under 0, made by AddItem; a
    // property there would be an orphan no object owns.
    if (!parent || !mRows.count(parent)) FBL_RaiseAssertion();
    RequireDescription(property);
    // An existing row is updated in place and keeps its RecID and its pair, so neither map needs a
    // change.
    if (uint32_t item = FindItem(parent, property)) {
        RequireWritable();
        if (!MoveTo(item)) FBL_RaiseAssertion();
        // Equal text skips the write. The permission check has already run by then, so a read-only
        // database refuses even a value that would not change.
        if (TextOf(mValue) == FBL_String(text ? text : "")) return item;
        mValue->SetValueFromText(text ? text : "");
        GetOwnTable()->UpdateRecord(true);
        return item;
    }
    return AddRow(parent, property, text, false, nullptr);
}

uint32_t OBL_SysItem::SetNumValue(uint32_t parent, int32_t property, int32_t number) {
    char text[16];
    // The longest result, "-2147483648", takes 11 characters and a terminator, which fits the 16
    // bytes.
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(number));
    return SetValue(parent, property, text);
}

uint32_t OBL_SysItem::SetTextValue(uint32_t parent, int32_t property, const char* text) {
    if (!parent || !mRows.count(parent)) FBL_RaiseAssertion();
    RequireDescription(property);
    if (uint32_t item = FindItem(parent, property)) {
        RequireWritable();
        if (!MoveTo(item)) FBL_RaiseAssertion();
        // Unlike SetValue, this does not compare with the stored text first: each call on an
        // existing row writes the record.
        mText->SetValueFromText(text ? text : "");
        GetOwnTable()->UpdateRecord(true);
        return item;
    }
    return AddRow(parent, property, "", true, text);
}

// Returns 0 when nothing matches. MoveTo refuses 0, so GetItemValue and GetItemTextValue give an
// empty string for an absent property without a check of their own.
uint32_t OBL_SysItem::FindItem(uint32_t parent, int32_t property) {
    auto it = mByKey.find({parent, property});
    return it == mByKey.end() || it->second.empty() ? 0 : it->second.front();
}

std::vector<uint32_t> OBL_SysItem::FindItems(uint32_t parent, int32_t property) const {
    auto it = mByKey.find({parent, property});
    return it == mByKey.end() ? std::vector<uint32_t>() : it->second;
}

FBL_BitSet* OBL_SysItem::FindItemSet(uint32_t parent, int32_t property) {
    // A search set of one group, the two indexed pointer columns: the answer
    // comes from the stored rows, not from the map.
    FBL_IndexedTable* table = GetOwnTable();
    // The descriptor column holds the description's RecID, not its id, so the search is for that
    // number as text. In a newly filled catalogue the id -301 is row 42, and 42 is what gets
    // searched.
    uint32_t description = mDescriptions->FindDescription(property);
    if (!description) return table->MakeEmptySet();
    FBL_String kind;
    kind.SetULong(description);
    FBL_String owner;
    owner.SetULong(parent);
    OBL_SearchSet search(this);
    search.GetGroup(1)->AddFieldValue(mDescriptor, kind.c_str());
    search.GetGroup(1)->AddFieldValue(mParent, owner.c_str());
    FBL_BitSet* found = Find(&search);
    return found ? found : table->MakeEmptySet();
}

// Makes the item the table's current record, so a caller walking this table loses its place.
FBL_String OBL_SysItem::GetValue(uint32_t item) {
    if (!MoveTo(item)) return FBL_String();
    return TextOf(mValue);
}

FBL_String OBL_SysItem::GetTextValue(uint32_t item) {
    if (!MoveTo(item)) return FBL_String();
    return TextOf(mText);
}

FBL_String OBL_SysItem::GetItemValue(uint32_t parent, int32_t property) {
    return GetValue(FindItem(parent, property));
}

FBL_String OBL_SysItem::GetItemTextValue(uint32_t parent, int32_t property) {
    return GetTextValue(FindItem(parent, property));
}

// 0 stands both for an unknown item and for a live row whose descriptor matched no description
// when the maps were loaded.
int32_t OBL_SysItem::GetItemKind(uint32_t item) const {
    auto it = mRows.find(item);
    return it == mRows.end() ? 0 : it->second.kind;
}

uint32_t OBL_SysItem::GetItemParent(uint32_t item) const {
    auto it = mRows.find(item);
    return it == mRows.end() ? 0 : it->second.parent;
}

void OBL_SysItem::Flush() {
    FBL_DataBaseServices* db = GetDataBase();
    if (!db || db->IsReadOnly()) return;
    GetOwnTable()->Flush();
}

void OBL_SysItem::DeleteRecordByID(uint32_t item) {
    if (!item || !mRows.count(item)) return;
    RequireWritable();
    // The rows under the item go first, deepest first: a row is never left
    // pointing at a freed RecID, which a later row would take.
    std::vector<uint32_t> order;
    // A parent enters the order before its children, so walking the order backwards deletes
    // children first. If 1 owns 2 and 3 of one kind and 3 owns 4, the order becomes 1, 3, 4, 2 and
    // the deletion runs 2, 4, 3, 1.
    std::vector<uint32_t> pending{item};
    std::set<uint32_t> seen;
    while (!pending.empty()) {
        uint32_t current = pending.back();
        pending.pop_back();
        // A damaged catalogue may hold a cycle of parents.
        if (!seen.insert(current).second) continue;
        order.push_back(current);
        // Keys sort by parent and then by kind, so starting at the smallest int32_t lands on the
        // parent's first key, and its other kinds follow directly.
        for (auto it = mByKey.lower_bound({current, INT32_MIN}); it != mByKey.end() && it->first.first == current;
             ++it)
            pending.insert(pending.end(), it->second.begin(), it->second.end());
    }
    FBL_IndexedTable* table = GetOwnTable();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (!MoveTo(*it)) continue;
        table->DeleteRecord(false);
        // Done after the delete, so one that throws leaves the row still listed in the maps.
        Forget(*it);
    }
}

void OBL_SysItem::Recrypt(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& encryption,
                          const FBL_EncryptionPtr& decryption) {
    RequireWritable();
    // RecryptFiles works on the stored files, so pending changes are written out under the old
    // cipher first.
    Flush();
    for (FBL_BaseField* f : {mDescriptor, mValue, mText, mParent}) f->RecryptFiles(oldDecryption, encryption, decryption);
    mEncryption = encryption;
    mDecryption = decryption;
}

// Works from the maps alone and reads no record. A row with both faults counts once.
uint32_t OBL_SysItem::CountDamagedItems() const {
    uint32_t damaged = 0;
    for (const auto& [record, row] : mRows)
        if (row.kind == 0 || (row.parent != 0 && !mRows.count(row.parent))) ++damaged;
    return damaged;
}

// The descriptions are declared first, so if a later step throws, the items that refer to them are
// destroyed before them. Both pointers are released only when every step has succeeded.
OBL_SysItem* MakeSysItem(OBL_DataBase* db) {
    OBL_DataBase::SetLoadingDataBase(db);
    std::unique_ptr<OBL_SysItemDescription> descriptions(MakeSysItemDescription(db));
    std::unique_ptr<OBL_SysItem> items(new OBL_SysItem(db, descriptions.get()));
    items->Finish();
    items->MakeFields();
    items->InitTables();
    // As the description map: read after the upgrade from 393 converted
    // the pages.
    if (!db->HasFormerVarCharPages()) items->LoadItemMap();
    descriptions.release();
    return items.release();
}
