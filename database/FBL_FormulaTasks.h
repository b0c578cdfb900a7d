// FBL_UseFormula and FBL_ApplyFormula: the two tasks that walk a record set
// of one field's table and hand each record's value of that field to a
// formula (fields/search/FBL_Formula.h).
//
//   FBL_UseFormula   reads: a test formula (FBL_ConstFormula) looks at each
//                    value and marks its result set (the searches, the API's
//                    UseFormula). Name "UseFormula" when none is given.
//   FBL_ApplyFormula writes: a value formula (FBL_Formula) gives each
//                    record's new value, which is stored, and the indexes
//                    that follow the field are kept right. Name
//                    "ApplyFormula" when none is given ("Replacing..." for
//                    the cursor's replace-all).
//
// The record set and the take flag:
//   array set, take       the array is sorted in place and owned by the task
//   array set, no take    a bit set of the array's records (sized to the
//                         table's highest RecID) is made and owned; the
//                         array stays the caller's
//   bit set, take         the set is owned by the task
//   bit set, no take      the set is used and stays the caller's
//
// Ownership of the formula: the task owns it from a constructor that
// returns, and deletes it with itself (make it with new and do not delete
// it). A constructor that raises takes nothing: formula and set stay the
// caller's. The formula learns its task (FBL_ConstFormula::mTask) so that it
// can read the stop state. Start a task with RunTask (new ...), or make it
// on the stack and call Run; both run on the caller's thread.
//
// FBL_ApplyFormula, in detail.
//   Which fields follow the written field ("dependents"): the field itself
//   when it is Indexed, then every Indexed calculated field of the owner
//   base object (inherited levels included) whose formula reads it
//   (FBL_Expression::UsesField).
//   Two ways of walking:
//     bulk        when the set holds at least 3/10 of the table's records,
//                 the field is Indexed, and neither the field nor any
//                 dependent is Unique: the dependents' indexes are dropped
//                 (Indexed cleared in memory only, never stored), the values
//                 written one after the other, and the indexes built again
//                 once (Indexed set again, in memory only). A Unique field
//                 never goes this way: its duplicates would show only at the
//                 rebuild, after every value was written.
//     per record  otherwise: each record goes through the indexed table's
//                 update (the old keys out, the value written, the new keys
//                 in), which refuses a duplicate of a Unique field (344)
//                 before the value is saved, so no value is ever saved
//                 without its key. Dependents on another level of the chain
//                 than the field's table, whose keys live on other RecIDs,
//                 have their indexes built again after the walk.
//   Both ways give the same values and the same indexes.
//   The Indexed flags are restored by a guard on every way out, a failure
//   or a stop included: the catalogue never sees them change, and a reopen
//   after a process died in the middle finds the flags as they were (a
//   dropped index file is built again at open).
//   Records: a record that another thread holds locked (CanChangeRecord
//   false) is skipped and counted (GetSkippedCount); the caller's own locks
//   do not stop it. A read-only table raises kFBL_NoWritePermission at Run,
//   before anything is done, rather than skip every record.
//   Refused: a field that holds no value of its own and is not calculated
//   (the RecID field) raises xFBL_FieldIsConstant (341) from the
//   constructor. A calculated field is not written: Run ends at once.
//   The table's current record is loaded again after the walk (an unsaved
//   change of it is lost: the walk moves the table record by record).
//   Errors of the fields, files or formula go on out of Run; the records
//   written before stay written, and the indexes agree with them. A formula
//   whose Apply answers false stops the task after that record.
//
// Progress: steps of one percent of the set (at most 100), 100 when the walk
// is done and 200 when the task ends while its state is still 1. A state of
// 2 or 3 set from outside stops the walk after the current record.
//
// Threads: the caller's thread; the throttled yield after every record lets
// other cooperative threads run, one of which may stop the task.
#ifndef OSTROVANE_DATABASE_FBL_FORMULATASKS_H
#define OSTROVANE_DATABASE_FBL_FORMULATASKS_H

#include <cstdint>
#include <vector>

#include "fields/interfaces/FBL_Task.h"

class FBL_BaseField;
class FBL_ConstFormula;
class FBL_Formula;
class FBL_Set;
class FBL_SetIterator;

class FBL_UseFormula : public FBL_Task {
public:
    // blobContent: a stored BLOB-family field hands the formula the BLOB's
    // bytes (with a 0 byte after them; an empty BLOB is not handed at all)
    // instead of its stored reference. The field's current value stays the
    // caller's (values are read into buffers of the task's), except for a
    // stored BLOB-family field, which loads each record and loads its
    // current record again at the end (an unsaved value of it is lost).
    FBL_UseFormula(FBL_BaseField* field, FBL_ConstFormula* formula, FBL_Set* set, bool take,
                   const char* name = nullptr, bool blobContent = false);
    ~FBL_UseFormula() override;

    void Run() override;

    FBL_ConstFormula* GetFormula() const { return mFormula; }

private:
    // One record's value to the formula, by the field's kind.
    void VisitRecord(uint32_t record);

    FBL_BaseField* mField;
    FBL_ConstFormula* mFormula;
    FBL_Set* mSet = nullptr;
    uint8_t mOwnsSet = 0;
    uint8_t mBlobContent;
    FBL_SetIterator* mIterator = nullptr;
};

class FBL_ApplyFormula : public FBL_Task {
public:
    // 341 for a field that cannot be written (nothing is taken then).
    FBL_ApplyFormula(FBL_BaseField* field, FBL_Formula* formula, FBL_Set* set, bool take,
                     const char* name = nullptr);
    ~FBL_ApplyFormula() override;

    void Run() override;

    // Which way to walk: chosen by the rule above, or forced (benchmarks and
    // tests compare the two). A forced bulk walk still goes per record when
    // the field or a dependent is Unique.
    enum class Walk : uint8_t { kChosen, kBulk, kPerRecord };
    void SetWalk(Walk walk) { mWalk = walk; }

    // Records of the set left unchanged because another thread holds them.
    uint32_t GetSkippedCount() const { return mSkipped; }
    // The last Run walked the bulk way.
    bool UsedBulkMode() const { return mBulk != 0; }
    // The fields whose index keys follow the field (after Run has begun).
    const std::vector<FBL_BaseField*>& GetDependents() const { return mDependents; }

    // Records of the set from this share of the table's records on, an
    // Indexed field takes the bulk way.
    static constexpr double kBulkShare = 0.3;

private:
    void CollectDependents();
    bool ChooseBulk() const;
    // The walks; each returns when the set is done or the task stopped.
    void RunBulk();
    void RunPerRecord();

    FBL_BaseField* mField;
    FBL_Formula* mFormula;
    FBL_Set* mSet = nullptr;
    uint8_t mOwnsSet = 0;
    Walk mWalk = Walk::kChosen;
    uint8_t mBulk = 0;
    uint32_t mSkipped = 0;
    std::vector<FBL_BaseField*> mDependents;
};

#endif
