#include "database/OBL_BaseObject.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/platform/FBL_Platform.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_Link.h"
#include "database/OBL_ObjectPtrLink.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SearchSet.h"
#include "database/OBL_SortItem.h"
#include "database/OBL_SysItem.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_MapSet.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_ObjectPTR.h"
#include "fields/types/BF_RecID.h"
#include "fields/types/BF_TablePTR.h"

namespace {

OBL_BaseObject* gUnderConstruction = nullptr;

// A link's branches may name this object more than once; the linked objects
// are the others, each once, in branch order.
std::vector<OBL_BaseObject*> OthersOf(OBL_Link* link, OBL_BaseObject* self) {
    std::vector<OBL_BaseObject*> others;
    const uint16_t n = link->GetBranchCount();
    for (uint16_t i = 1; i <= n; ++i) {
        OBL_BaseObject* o = link->GetBranchObject(i);
        if (o && o != self && std::find(others.begin(), others.end(), o) == others.end()) others.push_back(o);
    }
    return others;
}

// The ranks of a field of a preceding level, read for the own level's
// records through the "TablePtr" chain (a record of no parent ranks 0).
class CarriedOrder {
public:
    CarriedOrder(FBL_SM* order, std::vector<OBL_ObjectTable*> path) : mOrder(order), mPath(std::move(path)) {}
    uint32_t ReadValue(uint32_t record) {
        uint32_t r = record;
        for (OBL_ObjectTable* t : mPath) {
            r = t->ReadTablePtr(r);
            if (!r) return 0;
        }
        return r < mOrder->GetPositions() ? mOrder->ReadValue(r) : 0;
    }

private:
    FBL_SM* mOrder;
    // The tables from the own level up to the level below the field's.
    std::vector<OBL_ObjectTable*> mPath;
};

} // namespace

// ---------------------------------------------------------------- construction

struct OBL_BaseObject::DeleteStep {
    OBL_BaseObject* object;
    uint32_t record;
};

OBL_BaseObject* OBL_BaseObject::CurrentBaseObject() { return gUnderConstruction; }

OBL_BaseObject::OBL_BaseObject() : mSystemTable(0), mParent(nullptr), mInheritanceType(0), mOBLDataBase(nullptr) {}

OBL_BaseObject::OBL_BaseObject(OBL_DataBase* db, const char* name, int32_t id, OBL_BaseObject* parent,
                               uint8_t inheritanceType, bool systemTable)
    : mName(name ? name : ""), mSystemTable(systemTable ? 1 : 0), mParent(parent),
      mInheritanceType(parent ? inheritanceType : 0), mOBLDataBase(db) {
    FBL_StValueSaver<OBL_BaseObject*> current(&gUnderConstruction, this);
    mID = id;
    mDataBase = db;
    if (db) db->RegisterBaseObject(this);
}

OBL_BaseObject::~OBL_BaseObject() {
    // Links: no link left in the list keeps a pointer to this object.
    for (OBL_Link* link : LinkArray(mLinks)) link->ForgetObject(this);
    if (mParent) {
        auto& siblings = mParent->mChildren;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        if (siblings.empty()) mParent->mChildrenType = 0;
    }
    // Children left behind (a database closing deletes them first) forget
    // their parent.
    for (OBL_BaseObject* child : mChildren) child->mParent = nullptr;
    if (mOBLDataBase) mOBLDataBase->UnregisterBaseObject(this);
    mEncryption.reset();
    mDecryption.reset();
    mFields.clear();
    // The own level first: a copy's fields share descriptors with the
    // levels before it.
    for (auto it = mChain.rbegin(); it != mChain.rend(); ++it) delete *it;
    mChain.clear();
}

void OBL_BaseObject::Finish() {
    if (mFinished) return;
    if (mParent && mParent->mChildrenType != 0 && mParent->mChildrenType != mInheritanceType)
        throw xOBL_WrongChildType();
    if (mParent && mInheritanceType != 1 && mInheritanceType != 2) throw xFBL_Exception(fbl::kAssertionFail);
    InheritDatabaseKey();
    if (mParent) {
        for (OBL_ObjectTable* level : mParent->mChain) {
            auto* copy = new OBL_ObjectTable(this, level->GetRecordFileID());
            copy->CopyFieldsFrom(level);
        }
    }
    mOwnTable = new OBL_ObjectTable(this, 0);
    mOwnTable->CreateSystemFields();
    UpdateFieldList();
    if (mParent) {
        mParent->mChildren.push_back(this);
        mParent->mChildrenType = mInheritanceType;
    }
    mFinished = 1;
}

void OBL_BaseObject::AttachField(FBL_BaseField* field) {
    if (!field) throw xFBL_Exception(fbl::kAssertionNull);
    if (!mOwnTable) Finish();
    field->SetOwnerObject(this);
    field->AttachToTable(mOwnTable);
    if (mOwnTable->IsOpen()) field->OpenStorage();
    UpdateFieldList();
}

void OBL_BaseObject::InitTables() {
    if (!mOwnTable) Finish();
    for (OBL_ObjectTable* t : mChain) t->Init();
    UpdateFieldList();
}

void OBL_BaseObject::UpdateFieldList() {
    mFields.clear();
    mMethodFields = 0;
    for (OBL_ObjectTable* t : mChain) {
        for (uint32_t i = 1; i <= t->GetSystemFieldCount(); ++i) t->GetField(i)->SetOwnerObject(this);
        for (uint32_t i = t->GetSystemFieldCount() + 1; i <= t->GetFieldCount(); ++i) {
            FBL_BaseField* f = t->GetField(i);
            f->SetOwnerObject(this);
            mFields.push_back(f);
            if (f->HasFlag(fbl::kFieldMethod)) ++mMethodFields;
        }
    }
}

// ---------------------------------------------------------------- fields

uint16_t OBL_BaseObject::GetFieldCount(int32_t kind) const {
    const auto all = static_cast<uint16_t>(mFields.size());
    if (kind == 1) return static_cast<uint16_t>(all - mMethodFields);
    if (kind == 2) return mMethodFields;
    return all;
}

FBL_FieldArray* OBL_BaseObject::GetFields(int32_t kind) const {
    auto* result = new FBL_FieldArray(static_cast<uint32_t>(kind == 0 ? mFields.size() : GetFieldCount(kind)), false);
    for (FBL_BaseField* f : mFields) {
        const bool method = f->HasFlag(fbl::kFieldMethod);
        if (kind == 0 || (kind == 2 && method) || (kind != 2 && !method)) result->Append(f);
    }
    return result;
}

FBL_BaseField* OBL_BaseObject::GetField(uint32_t position) const {
    return position >= 1 && position <= mFields.size() ? mFields[position - 1] : nullptr;
}

FBL_BaseField* OBL_BaseObject::FindField(const char* name) const {
    if (!name) return nullptr;
    if (mOwnTable && CompareNoCase(name, "RecID") == 0) return mOwnTable->GetRecIDField();
    for (FBL_BaseField* f : mFields)
        if (CompareNoCase(name, f->GetName().c_str()) == 0) return f;
    return nullptr;
}

uint32_t OBL_BaseObject::LevelOf(const OBL_ObjectTable* table) const {
    for (size_t i = 0; i < mChain.size(); ++i)
        if (mChain[i] == table) return static_cast<uint32_t>(i + 1);
    return 0;
}

OBL_ObjectTable* OBL_BaseObject::TableOf(const FBL_BaseField* field) const {
    if (!field) return nullptr;
    for (OBL_ObjectTable* t : mChain)
        if (t->GetFields().Find(const_cast<FBL_BaseField*>(field))) return t;
    return nullptr;
}

// This object's own field object for a field given by the caller: the field
// itself, or this object's copy of a parent's field (the same descriptor).
static FBL_BaseField* OwnFieldOf(const OBL_BaseObject* object, FBL_BaseField* field) {
    if (!field) return nullptr;
    if (object->TableOf(field)) return field;
    for (OBL_ObjectTable* t : object->GetChain())
        for (uint32_t i = 1; i <= t->GetFieldCount(); ++i)
            if (t->GetField(i)->GetDescriptor() == field->GetDescriptor()) return t->GetField(i);
    return nullptr;
}

// ---------------------------------------------------------------- state

uint64_t OBL_BaseObject::DefaultRecordFileID() const {
    const int16_t kind = mSystemTable ? fbl::kSystemTable : (mID > 0 ? fbl::kUserTable : fbl::kTemporaryTable);
    return (uint64_t{static_cast<uint32_t>(mID)} << 32) | (uint64_t{static_cast<uint16_t>(kind)} << 16);
}

bool OBL_BaseObject::IsReadOnly() const {
    if (mOBLDataBase && mOBLDataBase->IsReadOnly()) return true;
    return mOwnTable && mOwnTable->GetRecordFile() && mOwnTable->GetRecordFile()->IsReadOnly();
}

void OBL_BaseObject::RequireWritable() const {
    if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
}

void OBL_BaseObject::SetName(const char* name) {
    const char* text = name ? name : "";
    if (mName == text) return;
    mName = FBL_String(text);
    if (!mOBLDataBase || !mCatalogueItem || mOBLDataBase->IsReadOnly()) return;
    if (OBL_SysItem* catalogue = mOBLDataBase->GetSysItem()) {
        catalogue->SetValue(mCatalogueItem, fbl::kPropBaseObjectName, text);
        catalogue->Flush();
    }
}

// ---------------------------------------------------------------- records

uint32_t OBL_BaseObject::AddRecord() {
    RequireWritable();
    // Every level's unique values are checked before anything is written.
    for (OBL_ObjectTable* t : mChain) t->UpdateFieldPositions();
    return mOwnTable->AddRecord(false);
}

void OBL_BaseObject::UpdateRecord() {
    RequireWritable();
    if (!mOwnTable->GetCurrentRecord()) return;
    // A level another thread holds refuses the whole update before any
    // level writes.
    for (OBL_ObjectTable* t : mChain)
        if (t->GetCurrentRecord() && !t->CanChangeRecord(t->GetCurrentRecord()))
            throw xFBL_Exception(fbl::kRecordIsLocked);
    for (OBL_ObjectTable* t : mChain) t->UpdateRecord(true);
}

uint32_t OBL_BaseObject::FindExtendingIn(OBL_BaseObject* child, uint32_t record) {
    return child->mOwnTable ? child->mOwnTable->FindExtending(record) : 0;
}

// One level's part of a delete may go: the record's table lets this thread
// change it and every link of the level's object agrees.
static bool MayDelete(OBL_BaseObject* object, uint32_t record) {
    OBL_ObjectTable* own = object->GetOwnTable();
    if (!own->CanChangeRecord(record)) return false;
    if (object->GetLinks().empty()) return true;
    if (own->GetCurrentRecord() != record && !own->GoToRecord(record)) return false;
    for (OBL_Link* link : object->GetLinks())
        if (!link->CanDeleteRecord(object)) return false;
    return true;
}

bool OBL_BaseObject::PlanDelete(uint32_t record, void* planPointer) {
    auto& plan = *static_cast<std::vector<DeleteStep>*>(planPointer);
    if (mChildrenType == 1) {
        for (OBL_BaseObject* child : mChildren) {
            const uint32_t extension = FindExtendingIn(child, record);
            // The extension's delete takes this level's part with it.
            if (extension) return child->PlanDelete(extension, planPointer);
        }
        if (mAbstract) throw xOBL_CorruptedChain();
    } else if (mChildrenType == 2) {
        for (OBL_BaseObject* child : mChildren) {
            const uint32_t referring = FindExtendingIn(child, record);
            if (referring && !child->PlanDelete(referring, planPointer)) return false;
        }
    }
    if (!MayDelete(this, record)) return false;
    plan.push_back({this, record});
    // A record that extends its parent's takes the parent's part with it, up
    // every level of type 1.
    OBL_BaseObject* object = this;
    uint32_t current = record;
    while (object->mInheritanceType == 1 && object->mParent) {
        const uint32_t above = object->mOwnTable->ReadTablePtr(current);
        if (!above) break;
        object = object->mParent;
        current = above;
        if (!MayDelete(object, current)) return false;
        plan.push_back({object, current});
    }
    return true;
}

void OBL_BaseObject::RunDelete(void* planPointer) {
    auto& plan = *static_cast<std::vector<DeleteStep>*>(planPointer);
    // Every step's record is named only by the records of the steps before
    // it (children first, then the record, then the parent levels it
    // extends). A step that fails but leaves its record gone lets the rest
    // run, and its error is raised at the end; one whose record stays stops
    // the delete there, so no pointer is left naming a freed RecID.
    FBL_FirstFailure failure;
    for (const DeleteStep& step : plan) {
        OBL_ObjectTable* own = step.object->mOwnTable;
        bool linksGone = false;
        failure.Run([&] {
            for (OBL_Link* link : std::vector<OBL_Link*>(step.object->mLinks))
                link->RemoveRecordLinks(step.object, step.record, link->ControlFor(step.object));
            linksGone = true;
        });
        if (!linksGone) break;
        failure.Run([&] {
            // A cascade of the links may have deleted it already.
            if (own->FBL_IndexedTable::GoToRecord(step.record)) own->FBL_IndexedTable::DeleteRecord(false);
        });
        failure.Run([&] { own->MovePreceding(); });
        if (own->IsLive(step.record)) break;
    }
    failure.Raise();
}

bool OBL_BaseObject::DeleteRecord() {
    RequireWritable();
    const uint32_t record = mOwnTable->GetCurrentRecord();
    if (!record) return false;
    std::vector<DeleteStep> plan;
    const bool allowed = PlanDelete(record, &plan);
    // Asking the links may have moved the own table.
    if (mOwnTable->GetCurrentRecord() != record) mOwnTable->GoToRecord(record);
    if (!allowed) return false;
    RunDelete(&plan);
    mOwnTable->MovePreceding();
    return true;
}

// For a cursor's delete of a join row: DeleteRecord's own check, without
// the delete.
bool OBL_BaseObject::CanDeleteRecord() {
    const uint32_t record = mOwnTable ? mOwnTable->GetCurrentRecord() : 0;
    if (!record) return false;
    std::vector<DeleteStep> plan;
    const bool allowed = PlanDelete(record, &plan);
    if (mOwnTable->GetCurrentRecord() != record) mOwnTable->GoToRecord(record);
    return allowed;
}

void OBL_BaseObject::DeleteRecordByID(uint32_t record) {
    if (mOwnTable && mOwnTable->GoToRecord(record)) DeleteRecord();
}

// ---- checking a whole DeleteAllRecords before anything goes
//
// DeleteAllRecords empties the children first, each through its own
// DeleteAllRecords, and a type-1 object also loses the parent-level parts
// of its records. A refusal found only once a child was emptied would leave
// a partial delete, so the outermost call checks everything first: the
// locks and the links' CanDeleteAllRecords of the object and of every
// descendant, and, for the parent-level records above the object (records
// deleted one by one, not wholesale), the locks and every link's
// CanDeleteRecord as a single delete asks them. The calls that run inside
// that check (its descendants') do not check again.
namespace {

thread_local const OBL_BaseObject* tCheckedDeleteAll = nullptr;

bool IsSelfOrDescendant(const OBL_BaseObject* object, const OBL_BaseObject* top) {
    for (; object; object = object->GetParent())
        if (object == top) return true;
    return false;
}

void CheckSubtreeDeleteAll(OBL_BaseObject* object) {
    OBL_ObjectTable* own = object->GetOwnTable();
    if (!own) return;
    std::unique_ptr<FBL_BitSet> all(own->GetAllRecords());
    FBL_BitSetIterator it(*all);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue())
        if (!own->CanChangeRecord(r)) throw xFBL_Exception(fbl::kRecordIsLocked);
    for (OBL_Link* link : object->GetLinks())
        if (!link->CanDeleteAllRecords(object))
            throw xOBL_RelationError(fbl::kRelationError, "Records of another object point into these records");
    for (OBL_BaseObject* child : object->GetChildren()) CheckSubtreeDeleteAll(child);
}

// The records above a type-1 object that its records extend, level by
// level upwards while the levels extend each other: each may go as a single
// delete would let it (the tables are put back where they stood).
void CheckLevelsAboveDeleteAll(OBL_BaseObject* top) {
    if (top->GetInheritanceType() != 1 || !top->GetParent()) return;
    std::vector<uint32_t> level;
    {
        std::unique_ptr<FBL_BitSet> all(top->GetOwnTable()->GetAllRecords());
        FBL_BitSetIterator it(*all);
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue())
            if (uint32_t p = top->GetOwnTable()->ReadTablePtr(r)) level.push_back(p);
    }
    for (OBL_BaseObject* object = top->GetParent(); object && !level.empty(); object = object->GetParent()) {
        OBL_ObjectTable* own = object->GetOwnTable();
        for (uint32_t p : level)
            if (!own->CanChangeRecord(p)) throw xFBL_Exception(fbl::kRecordIsLocked);
        const uint32_t standing = own->GetCurrentRecord();
        bool allowed = true;
        for (uint32_t p : level)
            if (!MayDelete(object, p)) {
                allowed = false;
                break;
            }
        if (standing && own->GetCurrentRecord() != standing) own->GoToRecord(standing);
        if (!allowed)
            throw xOBL_RelationError(fbl::kRelationError, "A record these records extend may not be deleted");
        if (object->GetInheritanceType() != 1 || !object->GetParent()) break;
        std::vector<uint32_t> next;
        for (uint32_t p : level)
            if (uint32_t q = own->ReadTablePtr(p)) next.push_back(q);
        level.swap(next);
    }
}

} // namespace

void OBL_BaseObject::DeleteAllRecords() {
    RequireWritable();
    if (!mOwnTable) return;
    // The whole delete is checked before anything goes (see above).
    const bool checked = tCheckedDeleteAll && IsSelfOrDescendant(this, tCheckedDeleteAll);
    if (!checked) {
        CheckSubtreeDeleteAll(this);
        CheckLevelsAboveDeleteAll(this);
    }
    FBL_StValueSaver<const OBL_BaseObject*> checkedScope(&tCheckedDeleteAll, checked ? tCheckedDeleteAll : this);
    // Nothing changes while another thread holds a record of the records
    // that go: this level's, the levels' below (children) and, for a child
    // of type 1, the parent levels' records this level extends.
    std::vector<std::vector<uint32_t>> above;
    {
        std::unique_ptr<FBL_BitSet> all(mOwnTable->GetAllRecords());
        FBL_BitSetIterator it(*all);
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue())
            if (!mOwnTable->CanChangeRecord(r)) throw xFBL_Exception(fbl::kRecordIsLocked);
        if (mInheritanceType == 1 && mParent) {
            // The parent-level records, level by level upwards while the
            // levels extend each other.
            std::vector<uint32_t> level;
            for (uint32_t r = it.FirstValue(); r; r = it.NextValue())
                if (uint32_t p = mOwnTable->ReadTablePtr(r)) level.push_back(p);
            OBL_BaseObject* object = mParent;
            while (object && !level.empty()) {
                for (uint32_t p : level)
                    if (!object->mOwnTable->CanChangeRecord(p)) throw xFBL_Exception(fbl::kRecordIsLocked);
                above.push_back(level);
                if (object->mInheritanceType != 1 || !object->mParent) break;
                std::vector<uint32_t> next;
                for (uint32_t p : level)
                    if (uint32_t q = object->mOwnTable->ReadTablePtr(p)) next.push_back(q);
                level.swap(next);
                object = object->mParent;
            }
        }
    }
    // Links: a link that must keep the records (a pointer field with deletion
    // control 2 while records point into this object) refuses before
    // anything goes.
    for (OBL_Link* link : mLinks)
        if (!link->CanDeleteAllRecords(this))
            throw xOBL_RelationError(fbl::kRelationError, "Records of another object point into these records");
    // Every child record extends or refers to a record of this level.
    for (OBL_BaseObject* child : std::vector<OBL_BaseObject*>(mChildren)) child->DeleteAllRecords();
    for (OBL_Link* link : std::vector<OBL_Link*>(mLinks)) link->RemoveAllLinks(this, link->ControlFor(this));
    // This level's records go before the parent-level parts they extend, so
    // that a failure part way leaves no pointer to a freed RecID.
    if (mChildren.empty()) {
        mOwnTable->DeleteAllRecords();
    } else {
        // The children's copies of this level keep its record file open:
        // the records go one by one.
        while (mOwnTable->FBL_IndexedTable::LastRecord()) mOwnTable->FBL_IndexedTable::DeleteRecord(false);
    }
    // The parent levels lose the parts of this level's records, each told
    // to its object's links as a single delete would.
    OBL_BaseObject* object = mParent;
    for (const std::vector<uint32_t>& level : above) {
        for (uint32_t p : level) {
            for (OBL_Link* link : std::vector<OBL_Link*>(object->mLinks))
                link->RemoveRecordLinks(object, p, link->ControlFor(object));
            if (object->mOwnTable->FBL_IndexedTable::GoToRecord(p))
                object->mOwnTable->FBL_IndexedTable::DeleteRecord(false);
        }
        object->mOwnTable->MovePreceding();
        object = object->mParent;
    }
    mOwnTable->MovePreceding();
    Flush();
}

uint32_t OBL_BaseObject::FirstRecord() { return mOwnTable->FirstRecord() ? mOwnTable->GetCurrentRecord() : 0; }
uint32_t OBL_BaseObject::LastRecord() { return mOwnTable->LastRecord() ? mOwnTable->GetCurrentRecord() : 0; }
uint32_t OBL_BaseObject::NextRecord() { return mOwnTable->NextRecord() ? mOwnTable->GetCurrentRecord() : 0; }
uint32_t OBL_BaseObject::PriorRecord() { return mOwnTable->PriorRecord() ? mOwnTable->GetCurrentRecord() : 0; }
bool OBL_BaseObject::GoToRecord(uint32_t record) { return mOwnTable->GoToRecord(record); }
uint32_t OBL_BaseObject::GetCurrentRecord() const { return mOwnTable ? mOwnTable->GetCurrentRecord() : 0; }
uint32_t OBL_BaseObject::GetRecordCount() const { return mOwnTable ? mOwnTable->GetRecordCount() : 0; }

FBL_BitSet* OBL_BaseObject::GetAllRecords() {
    return mOwnTable ? mOwnTable->GetAllRecords() : new FBL_BitSet(0);
}

void OBL_BaseObject::SetBlank() {
    for (OBL_ObjectTable* t : mChain) t->SetBlank();
}

void OBL_BaseObject::Flush() {
    if (IsReadOnly()) return;
    for (OBL_ObjectTable* t : mChain) t->Flush();
}

FBL_BitSet* OBL_BaseObject::SelectByCondition(const FBL_ConditionTree* tree) {
    return mOwnTable->SelectByCondition(tree);
}

FBL_BitSet* OBL_BaseObject::GetChainRecord(FBL_BitSet* set, OBL_ObjectTable* table) {
    const uint32_t level = LevelOf(table);
    if (!level) FBL_RaiseAssertion();
    if (table == mOwnTable || !set) return set;
    std::unique_ptr<FBL_BitSet> carried;
    for (uint32_t next = level + 1; next <= mChain.size(); ++next) {
        FBL_BitSet* fresh = mChain[next - 1]->CarryDown(carried ? *carried : *set);
        carried.reset(fresh);
    }
    return carried.release();
}

// ---------------------------------------------------------------- searching

void OBL_BaseObject::ClearConditions(uint32_t fromLevel) {
    for (uint32_t level = fromLevel; level <= mChain.size(); ++level) {
        OBL_ObjectTable* t = mChain[level - 1];
        for (uint32_t i = 1; i <= t->GetFieldCount(); ++i) t->GetField(i)->SetCondition(nullptr);
    }
}

FBL_BitSet* OBL_BaseObject::EvaluateChain() {
    std::unique_ptr<FBL_BitSet> accumulated;
    for (uint32_t level = 1; level <= mChain.size(); ++level) {
        OBL_ObjectTable* t = mChain[level - 1];
        if (accumulated) {
            accumulated.reset(t->CarryDown(*accumulated));
            if (accumulated->IsEmpty()) {
                ClearConditions(level);
                return mOwnTable->MakeEmptySet();
            }
        }
        std::unique_ptr<FBL_BitSet> found(t->FindByFieldConditions());
        if (!found) continue;
        if (found->IsEmpty()) {
            ClearConditions(level + 1);
            return mOwnTable->MakeEmptySet();
        }
        if (!accumulated) {
            accumulated = std::move(found);
        } else {
            accumulated->Intersection(*found);
            if (accumulated->IsEmpty()) {
                ClearConditions(level + 1);
                return mOwnTable->MakeEmptySet();
            }
        }
    }
    return accumulated.release();
}

FBL_BitSet* OBL_BaseObject::EvaluateGroup(OBL_SearchGroup* group, uint32_t depth) {
    std::unique_ptr<FBL_BitSet> linked;
    // Conditions on base objects linked to this one: each such object's
    // records are found and mapped through the link into this object's
    // records before they meet this object's own.
    for (OBL_Link* link : std::vector<OBL_Link*>(mLinks)) {
        for (OBL_BaseObject* other : OthersOf(link, this)) {
            bool claims = false;
            for (uint32_t i = 1; i <= group->GetCount(); ++i) {
                OBL_FieldCondition* c = group->GetCondition(i);
                if (!c->mUsed && !OwnFieldOf(this, c->mField) && OwnFieldOf(other, c->mField)) {
                    c->mUsed = 1;
                    claims = true;
                }
            }
            if (!claims) continue;
            std::unique_ptr<FBL_BitSet> theirs(other->EvaluateGroup(group, depth + 1));
            if (!theirs) continue;
            std::unique_ptr<FBL_BitSet> mapped(mOwnTable->MakeEmptySet());
            link->PrepareLookup(other);
            FBL_StMemberCall<OBL_Link> end(link, &OBL_Link::EndLookup);
            FBL_BitSetIterator it(*theirs);
            for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) {
                std::unique_ptr<FBL_ArraySet> partners(link->FindLinkedRecords(other, r));
                if (!partners) continue;
                for (uint32_t k = 1; k <= partners->GetCount(); ++k) mapped->Append(partners->GetItem(k));
            }
            if (!linked)
                linked = std::move(mapped);
            else
                linked->Intersection(*mapped);
        }
    }
    // This object's conditions go to its fields (of any level).
    bool own = false;
    for (uint32_t i = 1; i <= group->GetCount(); ++i) {
        OBL_FieldCondition* c = group->GetCondition(i);
        if (FBL_BaseField* f = OwnFieldOf(this, c->mField)) {
            f->SetCondition(c->mValue.c_str());
            own = true;
        } else if (depth == 0 && !c->mUsed) {
            // A condition no object of the search holds would widen the
            // answer silently.
            ClearConditions(1);
            FBL_RaiseAssertion();
        }
    }
    std::unique_ptr<FBL_BitSet> result;
    if (own) {
        FBL_CleanUpOnFailure([&] { result.reset(EvaluateChain()); }, [&] { ClearConditions(1); });
    }
    if (linked) {
        if (result)
            result->Intersection(*linked);
        else
            result = std::move(linked);
    }
    return result.release();
}

FBL_BitSet* OBL_BaseObject::Find(OBL_SearchSet* searchSet) {
    if (!searchSet || !mOwnTable) return nullptr;
    std::unique_ptr<FBL_BitSet> result;
    for (OBL_SearchGroup* g = searchSet->GetFirstGroup(); g; g = g->GetNext()) {
        for (uint32_t i = 1; i <= g->GetCount(); ++i) g->GetCondition(i)->mUsed = 0;
        std::unique_ptr<FBL_BitSet> found(EvaluateGroup(g, 0));
        if (!found) continue;
        if (!result)
            result = std::move(found);
        else
            result->Union(*found);
    }
    return result.release();
}

// ---------------------------------------------------------------- sorting

FBL_ArraySet* OBL_BaseObject::SortRecords(FBL_Set* set, OBL_SortOrder* order, uint16_t* sortedLevels,
                                          FBL_BitSet** levelBits, uint16_t level, FBL_BitSet** firstLevelBits) {
    std::unique_ptr<FBL_Set> owned(set);
    if (!set || set->IsEmpty() || !order || order->GetCount() == 0 || !mOwnTable) return nullptr;
    const uint32_t items = order->GetCount();
    // The key of an item: the own field object, its table and its ranks (none
    // when the field gives none).
    auto keyField = [&](uint32_t item) -> FBL_BaseField* {
        OBL_SortItem* si = order->Get(item);
        return si ? OwnFieldOf(this, si->mField) : nullptr;
    };
    FBL_BaseField* first = keyField(1);
    if (!first || first->HasFlag(fbl::kFieldByWords)) return nullptr;

    // The records to sort: the live members of the set.
    std::unique_ptr<FBL_BitSet> bits(mOwnTable->GetAllRecords());
    if (auto* given = dynamic_cast<FBL_BitSet*>(set)) {
        bits->Intersection(*given);
    } else {
        std::unique_ptr<FBL_BitSet> members(mOwnTable->MakeEmptySet());
        std::unique_ptr<FBL_SetIterator> it(set->MakeIterator());
        for (bool more = it->First(); more; more = it->Next()) members->Append(it->GetCurrent());
        bits->Intersection(*members);
    }
    owned.reset();
    FBL_MapSet map(bits->GetCount());
    map.FillFromBitSet(*bits);
    bits.reset();

    // Loads the ranks of a key through `use`; false when the field gives no
    // order.
    auto withRanks = [&](FBL_BaseField* field, auto use) -> bool {
        OBL_ObjectTable* table = TableOf(field);
        if (!table) return false;
        FBL_SM* ranks = field->GetFieldOrder(true);
        if (!ranks) return false;
        if (table == mOwnTable) {
            use(*ranks);
            return true;
        }
        std::vector<OBL_ObjectTable*> path;
        for (uint32_t l = static_cast<uint32_t>(mChain.size()); l > LevelOf(table); --l) path.push_back(mChain[l - 1]);
        CarriedOrder carried(ranks, path);
        use(carried);
        return true;
    };

    const bool ascending = order->Get(1)->mAscending != 0;
    const bool keyed = withRanks(first, [&](auto& ranks) { map.LoadKeys(ranks); });
    if (!keyed) return nullptr;
    if (ascending)
        map.SortByKey(1, map.GetCount());
    else
        map.SortByKeyTwin(1, map.GetCount());
    map.CheckDuplicates();
    if (level == 1 && levelBits) *levelBits = map.MakeBitSet();

    uint16_t applied = 1;
    bool stopped = false;
    for (uint32_t item = 2; item <= items && map.HasDuplicates(); ++item) {
        FBL_BaseField* f = keyField(item);
        const bool itemAscending = order->Get(item)->mAscending != 0;
        if (!f || f->HasFlag(fbl::kFieldByWords) ||
            !withRanks(f, [&](auto& ranks) { map.StoreKeyGroups(ranks, itemAscending); })) {
            stopped = true;
            applied = static_cast<uint16_t>(item);
            break;
        }
        applied = static_cast<uint16_t>(item);
    }
    if (!stopped) applied = static_cast<uint16_t>(items);
    if (sortedLevels) *sortedLevels = applied;
    if (!stopped && items > 1 && level > 1 && level <= items && levelBits && !*levelBits) *levelBits = map.MakeBitSet();
    std::unique_ptr<FBL_ArraySet> result(map.MakeArraySet());
    if (firstLevelBits && !*firstLevelBits) *firstLevelBits = map.MakeBitSet();
    return result.release();
}

// ---------------------------------------------------------------- whole object

// The parent levels' fields are the parents' own (shared descriptors): each
// object rebuilds its own level, and the database walks every object.
void OBL_BaseObject::RebuildIndexes() {
    if (!mOwnTable) return;
    for (uint32_t i = 1; i <= mOwnTable->GetFieldCount(); ++i) mOwnTable->GetField(i)->RebuildIndex();
}

void OBL_BaseObject::DefragmentIndexes() {
    if (!mOwnTable) return;
    for (uint32_t i = 1; i <= mOwnTable->GetFieldCount(); ++i) mOwnTable->GetField(i)->DefragmentIndex(0);
}

bool OBL_BaseObject::Diagnose(FBL_String* report, bool verbose) {
    FBL_String scratch;
    bool fine = true;
    for (FBL_BaseField* f : mFields)
        if (!f->Diagnose(&scratch, verbose)) fine = false;
    if (verbose && report) {
        const std::string stars(72, '*');
        report->Append(stars.c_str());
        report->Append("\n* BaseObject: \"");
        report->Append(mName);
        report->Append("\"\n");
        report->Append(stars.c_str());
        report->Append("\n");
        report->Append(fine ? "All right.\n\n" : "Problems found.\n\n");
        report->Append(scratch);
        report->Append("\n\n");
    }
    return fine;
}

void OBL_BaseObject::MarkDependentMethodFields(FBL_BaseField* field) {
    // Which formulas read the field is not known to this layer yet: every
    // indexed calculated field drops its index, rebuilt at its next use.
    (void)field;
    for (FBL_BaseField* f : mFields)
        if (f->HasFlag(fbl::kFieldMethod) && f->HasFlag(fbl::kFieldIndexed)) f->DropIndex(true);
}

uint32_t OBL_BaseObject::CountLinksTo(OBL_BaseObject* other) {
    uint32_t n = 0;
    for (OBL_Link* link : mLinks)
        if (link->Connects(this, other)) ++n;
    return n;
}

OBL_Link* OBL_BaseObject::GetLinkTo(OBL_BaseObject* other, uint32_t n) {
    uint32_t seen = 0;
    for (OBL_Link* link : mLinks)
        if (link->Connects(this, other) && ++seen == n) return link;
    return nullptr;
}

void OBL_BaseObject::AddLink(OBL_Link* link) {
    if (link && std::find(mLinks.begin(), mLinks.end(), link) == mLinks.end()) mLinks.push_back(link);
}

void OBL_BaseObject::RemoveLink(OBL_Link* link) {
    mLinks.erase(std::remove(mLinks.begin(), mLinks.end(), link), mLinks.end());
}

// Links: only the own level's field is a link; a child's copy of a parent's
// pointer field shares its files and is the parent's link already.
FBL_FieldLink* OBL_BaseObject::MakeFieldLink(F_ObjectPTR* field) {
    if (!field || !mOwnTable || field->GetTable() != mOwnTable) return nullptr;
    return new OBL_ObjectPtrLink(this, field);
}

void OBL_BaseObject::Remove() {
    if (IsReadOnly()) return;
    if (!mChildren.empty()) FBL_RaiseAssertion();
    if (GetRecordCount()) DeleteAllRecords();
    // Links: with the records gone, relations drop themselves (their items
    // too), pointer fields into this object point nowhere, and the link
    // items of this object's own pointer fields go.
    for (OBL_Link* link : LinkArray(mLinks)) link->ReleaseObject(this);
    mOwnTable->Close();
    mOwnTable->Delete();
    if (!IsTemporary() && mCatalogueItem && mOBLDataBase)
        if (OBL_SysItem* catalogue = mOBLDataBase->GetSysItem()) {
            catalogue->DeleteRecordByID(mCatalogueItem);
            catalogue->Flush();
        }
    delete this;
}
