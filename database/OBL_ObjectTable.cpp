#include "database/OBL_ObjectTable.h"

#include <memory>

#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_RecID.h"
#include "fields/types/BF_TablePTR.h"

namespace {

FBL_DataBase* KernelOf(OBL_BaseObject* object) {
    OBL_DataBase* db = object ? object->GetOBLDataBase() : nullptr;
    if (!db) throw xFBL_Exception(fbl::kAssertionNull);
    return db;
}

// A field's value for a record that is not necessarily the current one,
// read into a 4-byte number; the field's current record stays.
uint32_t LoadNumber(FBL_BaseField* field, uint32_t record) {
    const uint32_t current = field->GetCurrentRecord();
    uint32_t value = 0;
    FBL_CleanUpOnFailure([&] { field->LoadRecord(record, &value); }, [&] { field->SetCurrentRecord(current); });
    field->SetCurrentRecord(current);
    return value;
}

} // namespace

OBL_ObjectTable::OBL_ObjectTable(OBL_BaseObject* object, uint64_t recordFileID)
    : FBL_IndexedTable(KernelOf(object), recordFileID ? recordFileID : object->DefaultRecordFileID(),
                       object->GetName()),
      mObject(object), mPrevious(object->mChain.empty() ? nullptr : object->mChain.back()),
      mRoot(object->mChain.empty() ? 1 : 0) {
    object->mChain.push_back(this);
}

OBL_ObjectTable::~OBL_ObjectTable() = default;

F_ID* OBL_ObjectTable::GetRecIDField() const { return mObject->mOwnTable == this ? mRecIDField : nullptr; }

void OBL_ObjectTable::Init() {
    CreateSystemFields();
    FBL_IndexedTable::Init();
}

void OBL_ObjectTable::CreateSystemFields() {
    // The own level holds "RecID"; a copy holds one wherever the level it
    // copies does, so that every field of the copy stands at the position of
    // the field it copies (field files are named by position).
    const bool wantsID = mObject->mOwnTable == this || (mCopyOf && mCopyOf->mRecIDField);
    if (wantsID && !mRecIDField) {
        auto* id = new F_ID("RecID");
        id->SetOwnerObject(mObject);
        mRecIDField = id;
        ++mSystemFields;
        id->AttachToTable(this);
    }
    if (!mRoot && mPrevious && !mTablePtr) {
        BF_TablePTR* pointer = nullptr;
        if (mCopyOf && mCopyOf->mTablePtr) {
            // The copy's pointer is the copied level's: one descriptor, one
            // set of files and one index for both.
            pointer = new BF_TablePTR();
            mTablePtr = pointer;
            ++mSystemFields;
            pointer->InitFromField(mCopyOf->mTablePtr, this);
        } else {
            pointer = new BF_TablePTR("TablePtr", mPrevious, fbl::kFieldIndexed | fbl::kFieldUnique);
            mTablePtr = pointer;
            ++mSystemFields;
            pointer->SetOwnerObject(mObject);
            pointer->AttachToTable(this);
        }
        pointer->SetParentTable(mPrevious);
        pointer->SetOwnerObject(mObject);
    }
}

void OBL_ObjectTable::CopyFieldsFrom(OBL_ObjectTable* other) {
    mCopyOf = other;
    mRoot = other->mRoot;
    CreateSystemFields();
    const uint32_t count = other->GetFieldCount();
    for (uint32_t i = other->mSystemFields + 1; i <= count; ++i) {
        FBL_BaseField* original = other->GetField(i);
        std::unique_ptr<FBL_BaseField> copy(CreateFieldByType(nullptr, original->GetType()));
        if (!copy) throw xFBL_Exception(fbl::kAssertionNull);
        FBL_BaseField* field = copy.release();
        // The table owns the field from its AddField on.
        field->InitFromField(original, this);
        field->SetOwnerObject(mObject);
    }
}

void OBL_ObjectTable::AddField(FBL_BaseField* field) {
    // A copy's field shares the copied field's descriptor, whose index is
    // built through the copied table: that side stays.
    FBL_IndexTable* side = mCopyOf ? field->GetIndexTable() : nullptr;
    FBL_IndexedTable::AddField(field);
    if (side) field->SetIndexTable(side);
    // The system fields stay at the front, also before fields that carry a
    // catalogue item.
    const bool system = field == mRecIDField || field == mTablePtr;
    const uint32_t position = mFields.Find(field);
    if (!system && position <= mSystemFields) {
        mFields.RemoveAt(position, true);
        mFields.InsertAt(field, mSystemFields);
    }
}

void OBL_ObjectTable::UpdateFieldPositions() {
    for (uint32_t i = mSystemFields + 1; i <= mFields.GetCount(); ++i) CheckUniqueOnAdd(mFields[i]);
}

uint32_t OBL_ObjectTable::AddRecord(bool check) {
    const bool extends = mPrevious && mTablePtr;
    const uint32_t above = extends ? mPrevious->AddRecord(check) : 0;
    uint32_t added = 0;
    FBL_CleanUpOnFailure(
        [&] {
            if (extends) mTablePtr->PointToCurrentRecord(mPrevious);
            const uint32_t candidate = NextFreeRecordID();
            FBL_CleanUpOnFailure([&] { added = FBL_IndexedTable::AddRecord(check); },
                                 // An add that raises may keep its record (an
                                 // index that missed the key is dropped and
                                 // the error goes on): here it goes, as the
                                 // levels above lose theirs.
                                 [&] {
                                     FBL_DropFailure([&] {
                                         if (IsLive(candidate) && FBL_IndexedTable::GoToRecord(candidate))
                                             FBL_IndexedTable::DeleteRecord(true);
                                     });
                                 });
        },
        [&] {
            if (above) FBL_DropFailure([&] { mPrevious->RemoveAddedRecord(above); });
        });
    return added;
}

bool OBL_ObjectTable::IsLive(uint32_t record) const {
    return record && mRecordFile && record <= mRecordFile->GetMaxRecordID() && mRecordFile->TestBit(record);
}

void OBL_ObjectTable::RemoveAddedRecord(uint32_t record) {
    if (!record) return;
    const uint32_t above = mPrevious ? ReadTablePtr(record) : 0;
    if (FBL_IndexedTable::GoToRecord(record)) FBL_IndexedTable::DeleteRecord(true);
    if (mPrevious && above) mPrevious->RemoveAddedRecord(above);
}

uint32_t OBL_ObjectTable::ReadTablePtr(uint32_t record) {
    if (!mTablePtr || !IsLive(record)) return 0;
    return LoadNumber(mTablePtr, record);
}

uint32_t OBL_ObjectTable::FindExtending(uint32_t previousRecord) {
    if (!mTablePtr || !previousRecord || GetRecordCount() == 0) return 0;
    std::unique_ptr<FBL_BitSet> found(mTablePtr->FindEqual(&previousRecord));
    if (!found) return 0;
    FBL_BitSetIterator it(*found);
    return it.FirstValue();
}

FBL_BitSet* OBL_ObjectTable::CarryDown(const FBL_BitSet& previousLevel) {
    std::unique_ptr<FBL_BitSet> result(MakeEmptySet());
    if (!mTablePtr || previousLevel.IsEmpty() || GetRecordCount() == 0) return result.release();
    const uint32_t wanted = previousLevel.GetCount();
    if (uint64_t{wanted} * 16 < GetRecordCount()) {
        // A few parent records: one index look-up each.
        FBL_BitSetIterator it(previousLevel);
        for (uint32_t p = it.FirstValue(); p; p = it.NextValue()) {
            std::unique_ptr<FBL_BitSet> found(mTablePtr->FindEqual(&p));
            if (found) result->Union(*found);
        }
    } else {
        // Many: one pass over this level's pointers.
        std::unique_ptr<FBL_BitSet> live(GetAllRecords());
        FBL_BitSetIterator it(*live);
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue())
            if (previousLevel.Include(LoadNumber(mTablePtr, r))) result->Append(r);
    }
    return result.release();
}

void OBL_ObjectTable::MovePreceding() {
    if (!mPrevious) return;
    const uint32_t above = (mCurrentRecord && mTablePtr) ? mTablePtr->GetRecordNumber() : 0;
    if (!above || !mPrevious->GoToRecord(above)) {
        mPrevious->FBL_IndexedTable::GoToRecord(0);
        mPrevious->MovePreceding();
    }
}

bool OBL_ObjectTable::FirstRecord() {
    const bool moved = FBL_IndexedTable::FirstRecord();
    MovePreceding();
    return moved;
}

bool OBL_ObjectTable::LastRecord() {
    const bool moved = FBL_IndexedTable::LastRecord();
    MovePreceding();
    return moved;
}

bool OBL_ObjectTable::NextRecord() {
    const bool moved = FBL_IndexedTable::NextRecord();
    if (moved) MovePreceding();
    return moved;
}

bool OBL_ObjectTable::PriorRecord() {
    const bool moved = FBL_IndexedTable::PriorRecord();
    if (moved) MovePreceding();
    return moved;
}

bool OBL_ObjectTable::GoToRecord(uint32_t record) {
    const bool moved = FBL_IndexedTable::GoToRecord(record);
    if (moved || record == 0) MovePreceding();
    return moved;
}
