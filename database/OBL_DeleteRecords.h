// OBL_DeleteRecords: the task that deletes a set of records of a base object
// with progress reports (OBL_BaseObject::DeleteRecords runs it).
//
// Run walks the set in RecID order and deletes each record through the base
// object's DeleteRecord, so that every level, child and link of the record
// is handled as for a single delete:
//   - a record that is not live (never was, or a cascade of an earlier
//     delete took it) is passed over and not counted;
//   - a record some level of which another thread holds (CanChangeRecord
//     refuses it; the caller's own locks do not) stays and is counted as
//     skipped; so is one whose delete a link refused (DeleteRecord answered
//     false). GetSkippedCount gives the count, and it is the task's result
//     word (RunTask returns it).
//   - an error of DeleteRecord (523, a file error) ends the run and goes on
//     to the caller; the records deleted before it stay deleted.
//
// Progress: with n the set's record count and k the records processed so
// far, the receiver is told k * 100 / n (whole percents) each time that
// value rises, below 100 only; at a normal end it is told 100 and then 200.
// A set of 50 records reports 2, 4, ..., 98, 100, 200; one of 1000 reports
// 1 .. 99, 100, 200; an empty set reports nothing. A stop (SetState 2 or 3
// from a progress notice or another cooperative thread) ends the loop after
// the record in hand, without 100 and 200.
//
// Ownership: the base object is not owned; the set is owned when ownsSet
// is given (the task deletes it), else it stays the caller's and must
// outlive the task. Threads: the caller's thread; it yields cooperatively
// between records (throttled), and only SetState may come from elsewhere.
#ifndef OSTROVANE_DATABASE_OBL_DELETERECORDS_H
#define OSTROVANE_DATABASE_OBL_DELETERECORDS_H

#include <cstdint>

#include "fields/interfaces/FBL_Task.h"

class FBL_BitSet;
class OBL_BaseObject;

class OBL_DeleteRecords : public FBL_Task {
public:
    // name: the task's name; none gives "DeleteRecords".
    OBL_DeleteRecords(OBL_BaseObject* object, FBL_BitSet* set, bool ownsSet, const char* name = nullptr);
    ~OBL_DeleteRecords() override;

    void Run() override;

    // Records that stayed because another thread held them or a link
    // refused them.
    uint32_t GetSkippedCount() const { return mSkipped; }
    // Records this run deleted (each counted once, whatever its delete took
    // along at other levels or through links).
    uint32_t GetDeletedCount() const { return mDeleted; }

private:
    OBL_BaseObject* mObject;
    FBL_BitSet* mSet;
    uint8_t mOwnsSet;
    uint32_t mSkipped = 0;
    uint32_t mDeleted = 0;
};

#endif
