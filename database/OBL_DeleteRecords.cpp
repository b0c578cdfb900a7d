#include "database/OBL_DeleteRecords.h"

#include <memory>

#include "core/FBL_Thread.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_ObjectTable.h"
#include "fields/sets/FBL_BitSet.h"

OBL_DeleteRecords::OBL_DeleteRecords(OBL_BaseObject* object, FBL_BitSet* set, bool ownsSet, const char* name)
    : FBL_Task(name ? name : "DeleteRecords"), mObject(object), mSet(set), mOwnsSet(ownsSet ? 1 : 0) {}

OBL_DeleteRecords::~OBL_DeleteRecords() {
    if (mOwnsSet) delete mSet;
}

void OBL_DeleteRecords::Run() {
    SetState(kWorking);
    OBL_ObjectTable* own = mObject ? mObject->GetOwnTable() : nullptr;
    const uint32_t count = mSet ? mSet->GetCount() : 0;
    if (!own || count == 0) {
        SetState(kFinished);
        return;
    }
    FBL_BitSetIterator it(*mSet);
    FBL_ThrottledYield yield;
    uint32_t processed = 0;
    for (uint32_t record = it.FirstValue(); record; record = it.NextValue()) {
        // Records the set names but the table no longer holds (a cascade of
        // an earlier delete took them) are neither deleted nor skipped.
        if (own->IsLive(record)) {
            if (!own->CanChangeRecord(record))
                ++mSkipped;
            else if (mObject->GoToRecord(record))
                mObject->DeleteRecord() ? ++mDeleted : ++mSkipped;
        }
        ++processed;
        // Whole percents as they rise; 100 is told once the work is done.
        const auto percent = static_cast<uint32_t>(uint64_t{processed} * 100 / count);
        if (percent > mStep && percent < kDone) {
            mStep = percent;
            Notify(percent);
        }
        yield.Pass();
        if (!IsWorking()) break;
    }
    SetResult(static_cast<int32_t>(mSkipped));
    if (IsWorking()) {
        Notify(kDone);
        Notify(kEnded);
    }
    SetState(kFinished);
}

void OBL_BaseObject::DeleteRecords(FBL_Set* set) {
    RequireWritable();
    if (!set || !mOwnTable) return;
    if (auto* bits = dynamic_cast<FBL_BitSet*>(set)) {
        RunTask(new OBL_DeleteRecords(this, bits, false, "Deletion of BaseObject records"));
        return;
    }
    // Any other kind of set becomes a bit set over the records the table
    // can hold; ids beyond its highest RecID name no record.
    auto converted = std::make_unique<FBL_BitSet>(mOwnTable->GetMaxRecordID());
    std::unique_ptr<FBL_SetIterator> it(set->MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) converted->Append(it->GetCurrent());
    auto* task = new OBL_DeleteRecords(this, converted.get(), true, "Deletion of BaseObject records");
    converted.release();
    RunTask(task);
}
