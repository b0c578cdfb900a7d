/*
 * Holds the fixed list of schema kinds and their properties, writes it to a table and translates
 * between descriptor ids and RecIDs. Two maps, one for each direction, are filled by
 * LoadDescriptionMap and extended by AddDescription, so look-ups read no records. FillDescriptions
 * writes the whole list to an empty table, while RepairDescriptions brings an existing table up to
 * the list and corrects its owner pointers. Both find an owner's row by id through the map, so the
 * map must match the stored rows before either runs.
 */
#include "database/OBL_SysItemDescription.h"

#include <cstring>
#include <memory>

#include "core/FBL_Exception.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_TablePTR.h"
#include "fields/types/BF_VarChar.h"

// The rows are a stored format: ids, names (spellings included, such as
// "CaseInsensetive") and type codes stay as they are.
const fbl::DescriptionRow fbl::kDescriptionRows[fbl::kDescriptionRowCount] = {
    {-1, "Database", 0, 0},
    {-2, "BaseObject", 0, 0},
    {-3, "Field", 0, 0},
    {-4, "Link", 0, 0},
    {-5, "LinkBranch", 0, 0},
    {-6, "EnumType", 0, 0},
    {-7, "User", 0, 0},
    {-8, "Group", 0, 0},
    {-9, "Procedure", 0, 0},
    {-10, "EnumItem", 0, 0},
    {-100, "DateFormat", 10, 1},
    {-101, "DateSep", 10, 1},
    {-102, "TimeSep", 10, 1},
    {-103, "DateCentury1", 6, 1},
    {-104, "DateCentury2", 6, 1},
    {-105, "DateBound", 6, 1},
    {-106, "Encrypted", 2, 1},
    {-107, "StructureEncrypted", 2, 1},
    {-108, "TimeOut", 7, 1},
    {-109, "Timer", 27, 1},
    {-110, "BaseObjectLastID", 6, 1},
    {-111, "FieldLastID", 6, 1},
    {-112, "EncryptedExample", 26, 1},
    {-113, "EncStructExample", 26, 1},
    {-114, "DscExtension", 26, 1},
    {-115, "DatExtension", 26, 1},
    {-116, "BlbExtension", 26, 1},
    {-117, "IndExtension", 26, 1},
    {-118, "MacCreator", 26, 1},
    {-119, "MacDscType", 26, 1},
    {-120, "MacDatType", 26, 1},
    {-121, "MacBlbType", 26, 1},
    {-122, "MacIndType", 26, 1},
    {-200, "Name", 26, 2},
    {-201, "Encrypted", 2, 2},
    {-202, "BaseObjectID", 6, 2},
    {-203, "Parent", 26, 2},
    {-204, "InheritanceType", 4, 2},
    {-205, "Abstract", 2, 2},
    {-206, "EncryptedExample", 26, 2},
    {-207, "LastAutoID", 7, 2},
    {-301, "Name", 26, 3},
    {-302, "Encrypted", 2, 3},
    {-303, "Type", 3, 3},
    {-304, "FieldID", 6, 3},
    {-305, "Indexed", 2, 3},
    {-306, "Unique", 2, 3},
    {-307, "Nullable", 2, 3},
    {-308, "ByWords", 2, 3},
    {-309, "Compressed", 2, 3},
    {-310, "Method", 2, 3},
    {-311, "CaseInsensetive", 2, 3},
    {-312, "Unicode", 2, 3},
    {-313, "AutoInc", 2, 3},
    {-314, "Encoding", 26, 3},
    {-320, "MaxLength", 7, 3},
    {-321, "Language", 26, 3},
    {-322, "Segment", 7, 3},
    {-323, "Compression", 5, 3},
    {-324, "Quality", 5, 3},
    {-325, "MethodText", 17, 3},
    {-328, "MinValue", 26, 3},
    {-329, "MaxValue", 26, 3},
    {-330, "DefaultValue", 26, 3},
    {-331, "Constrain", 26, 3},
    {-332, "EncryptedExample", 26, 3},
    {-400, "Name", 26, 4},
    {-401, "LinkType", 3, 4},
    {-402, "Target", 26, 4},
    {-403, "DeletionControl", 26, 4},
    {-404, "UpdateControl", 26, 4},
    {-500, "Name", 26, 5},
    {-501, "RelType", 3, 5},
    {-502, "DeletionControl", 26, 5},
    {-503, "UpdateControl", 26, 5},
    {-600, "Name", 26, 6},
    {-700, "Name", 26, 7},
    {-701, "Password", 26, 7},
    {-800, "Name", 26, 8},
    {-900, "Name", 26, 9},
    {-901, "ProcText", 17, 9},
    {-1000, "EnumItemValue", 26, 10},
    {-1001, "EnumItemIndex", 26, 10},
};

namespace {

constexpr uint16_t kNameLength = 504;

int32_t LongOf(FBL_BaseField* field) {
    int32_t value = 0;
    field->GetValue(&value);
    return value;
}

uint32_t RecordOf(FBL_BaseField* field) {
    uint32_t value = 0;
    field->GetValue(&value);
    return value;
}

} // namespace

OBL_SysItemDescription::OBL_SysItemDescription(OBL_DataBase* db)
    : OBL_BaseObject(db, "sysItemDescription", fbl::kSysItemDescriptionID, nullptr, 1, true) {}

OBL_SysItemDescription::~OBL_SysItemDescription() = default;

void OBL_SysItemDescription::InheritDatabaseKey() {}

// ParentPtr refers to this same table, since a property's owner is itself a row here. The owner
// object is set before the field is attached, in the same order as for the item table's fields.
void OBL_SysItemDescription::MakeFields() {
    FBL_IndexedTable* table = GetOwnTable();
    mKind = new BF_LONG("Kind", fbl::kFieldIndexed | fbl::kFieldUnique);
    mParent = new BF_TablePTR("ParentPtr", table);
    mName = new BF_VarChar("ColumnName", kNameLength);
    mType = new BF_BYTE("ColumnType");
    for (FBL_BaseField* f : {mKind, mParent, mName, mType}) {
        f->SetOwnerObject(this);
        AttachField(f);
    }
}

// Both maps are cleared together and filled in one walk, so they stay inverses of each other.
// Loading again after the rows have changed leaves no old entries behind.
void OBL_SysItemDescription::LoadDescriptionMap() {
    mRows.clear();
    mKinds.clear();
    FBL_IndexedTable* table = GetOwnTable();
    for (bool live = table->FirstRecord(); live; live = table->NextRecord()) {
        mRows[LongOf(mKind)] = table->GetCurrentRecord();
        mKinds[table->GetCurrentRecord()] = LongOf(mKind);
    }
}

int32_t OBL_SysItemDescription::KindOfRow(uint32_t record) const {
    auto it = mKinds.find(record);
    // 0 can mean "no such row" because the built-in ids are all negative.
    return it == mKinds.end() ? 0 : it->second;
}

// Only as good as the map: until LoadDescriptionMap or AddDescription has filled it, each id comes
// back as 0.
uint32_t OBL_SysItemDescription::FindDescription(int32_t id) {
    auto it = mRows.find(id);
    return it == mRows.end() ? 0 : it->second;
}

uint32_t OBL_SysItemDescription::AddDescription(int32_t id, uint32_t ownerRow, const char* name, uint8_t columnType) {
    // Tested against the map before the record is blanked, so a duplicate id is refused without
    // touching the field buffers.
    if (mRows.count(id)) throw xFBL_FieldIsUnique(fbl::kFieldIsUnique);
    FBL_IndexedTable* table = GetOwnTable();
    table->SetBlank();
    mKind->PutValue(&id);
    mParent->PutValue(&ownerRow);
    mName->SetValueFromText(name);
    mType->PutValue(&columnType);
    uint32_t record = table->AddRecord(true);
    // Entered only after AddRecord has given the RecID, so an add that throws leaves both maps as
    // they were.
    mRows[id] = record;
    mKinds[record] = id;
    return record;
}

void OBL_SysItemDescription::FillDescriptions() {
    for (const fbl::DescriptionRow& row : fbl::kDescriptionRows) {
        // ownerRow counts from 1, hence the - 1. For -301 it is 3, which picks entry 2, the id -3,
        // and the map gives that kind's RecID. The ten kinds open the list, so an owner has its
        // row before any of its properties is added.
        uint32_t owner = row.ownerRow ? FindDescription(fbl::kDescriptionRows[row.ownerRow - 1].id) : 0;
        AddDescription(row.id, owner, row.name, row.columnType);
    }
    GetOwnTable()->Flush();
}

// Compares the list with the map only; rows with ids outside the list are not counted.
uint32_t OBL_SysItemDescription::CountMissingDescriptions() {
    uint32_t missing = 0;
    for (const fbl::DescriptionRow& row : fbl::kDescriptionRows)
        if (!FindDescription(row.id)) ++missing;
    return missing;
}

// Runs in two passes: the first adds the missing rows, the second walks the stored rows and
// compares each owner pointer. The second needs the first complete, because an expected owner may
// be a row that was only just added.
bool OBL_SysItemDescription::RepairDescriptions() {
    bool changed = false;
    // The kinds first, so that a property added now finds its owner.
    for (const fbl::DescriptionRow& row : fbl::kDescriptionRows)
        if (!FindDescription(row.id)) {
            // The owner is looked up by id because an existing catalogue may hold its rows in
            // another order. If -3 sits at RecID 7, a new -321 row must point at 7, not at 3.
            uint32_t owner = row.ownerRow ? FindDescription(fbl::kDescriptionRows[row.ownerRow - 1].id) : 0;
            AddDescription(row.id, owner, row.name, row.columnType);
            changed = true;
        }
    // Maps each built-in id to its owner's id, for example -321 to -3, and a kind to 0.
    std::unordered_map<int32_t, int32_t> ownerOf;
    for (const fbl::DescriptionRow& row : fbl::kDescriptionRows)
        ownerOf[row.id] = row.ownerRow ? fbl::kDescriptionRows[row.ownerRow - 1].id : 0;
    FBL_IndexedTable* table = GetOwnTable();
    for (bool live = table->FirstRecord(); live; live = table->NextRecord()) {
        auto it = ownerOf.find(LongOf(mKind));
        // Rows whose id is not in the built-in list keep their owner pointer as stored.
        if (it == ownerOf.end()) continue;
        uint32_t expected = it->second ? FindDescription(it->second) : 0;
        // Rows that are already right are not written, so a table in order makes this return
        // false.
        if (RecordOf(mParent) == expected) continue;
        // Only the owner pointer changes. The maps hold no owners, so they need no update here.
        mParent->PutValue(&expected);
        table->UpdateRecord(true);
        changed = true;
    }
    table->Flush();
    return changed;
}

// Finish, MakeFields and InitTables come before the map is loaded, because loading reads the rows
// through the fields. If a step throws, the unique_ptr deletes the half-made table.
OBL_SysItemDescription* MakeSysItemDescription(OBL_DataBase* db) {
    std::unique_ptr<OBL_SysItemDescription> table(new OBL_SysItemDescription(db));
    table->Finish();
    table->MakeFields();
    table->InitTables();
    // A format-393 file holds its VarChar pages in the former layout until
    // the upgrade has converted them: the upgrade reads the map then.
    if (!db->HasFormerVarCharPages()) table->LoadDescriptionMap();
    return table.release();
}
