#include "database/FBL_FormulaTasks.h"

#include <cstring>
#include <memory>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "database/FBL_Table.h"
#include "database/OBL_BaseObject.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/search/FBL_Formula.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_BLOB.h"

namespace {

// The set a task walks, by the table of the header: an array taken is
// sorted in place; an array lent is copied into a bit set of the task's; a
// bit set is used as it is, owned when taken.
FBL_Set* ChooseSet(FBL_BaseField* field, FBL_Set* set, bool take, uint8_t* owns) {
    *owns = 0;
    if (!set) {
        *owns = 1;
        return new FBL_BitSet(0);
    }
    if (auto* array = dynamic_cast<FBL_ArraySet*>(set)) {
        if (take) {
            array->Sort();
            *owns = 1;
            return array;
        }
        FBL_FieldTable* table = field->GetTable();
        *owns = 1;
        return new FBL_BitSet(table ? table->GetMaxRecordID() : 0, *array);
    }
    *owns = take ? 1 : 0;
    return set;
}

// Sets the field's NULL flag and leaves its value bytes as bytes holds them
// (SetNull and PutValue are the field's ways to set the flag; each writes
// the value in its class's own form, so the bytes are copied back after).
void SetNullFlagKeepingValue(FBL_BaseField* field, bool null, const std::vector<uint8_t>& bytes) {
    if (null)
        field->SetNull();
    else
        field->PutValue(bytes.data());
    std::memcpy(field->GetValuePointer(), bytes.data(), bytes.size());
}

// The stored NULL bit of a record, read without touching the field's value.
bool StoredNull(FBL_BaseField* field, uint32_t record) {
    FBL_BitSetFile* nulls = field->GetNullFile();
    return nulls && record != 0 && nulls->TestBit(record);
}

bool IsBlobField(FBL_BaseField* field) { return dynamic_cast<BF_BLOB*>(field) != nullptr; }

// The cache window over a file for a walk, reset on every way out.
class StWalkWindow {
public:
    explicit StWalkWindow(FBL_EmbededFile* file) : mFile(file && file->IsOpen() ? file : nullptr) {
        if (mFile) mFile->SetCacheWindow(0, mFile->GetLength());
    }
    StWalkWindow(const StWalkWindow&) = delete;
    StWalkWindow& operator=(const StWalkWindow&) = delete;
    ~StWalkWindow() {
        if (mFile) mFile->SetCacheWindow(0, 0);
    }

private:
    FBL_EmbededFile* mFile;
};

} // namespace

// ---------------------------------------------------------------- FBL_UseFormula

FBL_UseFormula::FBL_UseFormula(FBL_BaseField* field, FBL_ConstFormula* formula, FBL_Set* set, bool take,
                               const char* name, bool blobContent)
    : FBL_Task(name && *name ? name : "UseFormula"), mField(field), mFormula(formula),
      mBlobContent(blobContent ? 1 : 0) {
    if (!field || !formula) FBL_RaiseAssertion();
    mSet = ChooseSet(field, set, take, &mOwnsSet);
    mFormula->mTask = this;
    mIterator = mSet->MakeIterator();
}

FBL_UseFormula::~FBL_UseFormula() {
    delete mIterator;
    delete mFormula;
    if (mOwnsSet) delete mSet;
}

void FBL_UseFormula::VisitRecord(uint32_t record) {
    FBL_BaseField* f = mField;
    const bool method = f->HasFlag(fbl::kFieldMethod);
    if (IsBlobField(f)) {
        auto* blob = static_cast<BF_BLOB*>(f);
        if (method) {
            // A calculated BLOB-family value is its text.
            f->SetCurrentRecord(record);
            std::unique_ptr<FBL_String> text(f->GetValueAsString(0xFFFFFFFFu));
            if (text && text->Length() != 0) mFormula->Apply(record, text->c_str(), false);
            return;
        }
        // The record's reference becomes the field's value (the walk loads
        // the caller's record again at its end).
        blob->LoadRecord(record);
        if (!mBlobContent) {
            mFormula->Apply(record, blob->GetValuePointer(), false);
            return;
        }
        const uint32_t length = blob->GetDataLength();
        if (length == 0) return;
        std::vector<uint8_t> bytes(uint64_t{length} + 1, 0);
        const uint32_t got = blob->ReadData(bytes.data(), length, 0);
        bytes[got] = 0;
        mFormula->Apply(record, bytes.data(), false);
        return;
    }
    // The value into a buffer of the task's, a 0 byte after it, so that the
    // field's own value stays the caller's.
    std::vector<uint8_t> value(f->GetValueSize() + 1, 0);
    bool isNull = false;
    if (method) {
        f->CalculateValue(record, value.data());
        isNull = f->IsNull();
    } else {
        isNull = StoredNull(f, record);
        if (!isNull) f->LoadRecord(record, value.data());
    }
    value[f->GetValueSize()] = 0;
    mFormula->Apply(record, value.data(), isNull);
}

void FBL_UseFormula::Run() {
    SetState(kWorking);
    FBL_StTaskFinisher<FBL_Task> finish(this);
    const uint32_t current = mField->GetCurrentRecord();
    // A stored BLOB's walk loads each record into the field: the caller's
    // record comes back after it. Other fields are read into buffers of the
    // task's and keep their value; their current record comes back.
    const bool loadsField = IsBlobField(mField) && !mField->HasFlag(fbl::kFieldMethod);
    auto restore = [&] {
        mField->SetCurrentRecord(current);
        if (loadsField && current) mField->LoadRecord(current);
    };
    FBL_CleanUpOnFailure(
        [&] {
            StWalkWindow values(mField->GetValueFile());
            FBL_TaskProgress progress(this, mSet->GetCount());
            for (uint32_t r = mIterator->FirstValue(); r != 0 && !IsStopRequested(); r = mIterator->NextValue()) {
                VisitRecord(r);
                progress.Advance();
                ThreadYieldThrottled();
            }
        },
        [&] { FBL_DropFailure(restore); });
    restore();
    if (IsWorking()) {
        Notify(kDone);
        Notify(kEnded);
    }
}

// ---------------------------------------------------------------- FBL_ApplyFormula

FBL_ApplyFormula::FBL_ApplyFormula(FBL_BaseField* field, FBL_Formula* formula, FBL_Set* set, bool take,
                                   const char* name)
    : FBL_Task(name && *name ? name : "ApplyFormula"), mField(field), mFormula(nullptr) {
    if (!field || !formula) FBL_RaiseAssertion();
    // A field with no value of its own that is not calculated (the RecID
    // field) cannot take a value: refused before anything is taken.
    if (!field->HasFlag(fbl::kFieldMethod) && !field->HasFlag(fbl::kFieldStored)) throw xFBL_FieldIsConstant();
    mFormula = formula;
    mSet = ChooseSet(field, set, take, &mOwnsSet);
}

FBL_ApplyFormula::~FBL_ApplyFormula() {
    if (mOwnsSet) delete mSet;
    delete mFormula;
}

void FBL_ApplyFormula::CollectDependents() {
    mDependents.clear();
    if (mField->HasFlag(fbl::kFieldIndexed)) mDependents.push_back(mField);
    auto* object = dynamic_cast<OBL_BaseObject*>(mField->GetOwnerObject());
    if (!object) {
        // A table without base object: its own fields.
        if (FBL_FieldTable* table = mField->GetTable()) {
            for (uint32_t i = 1; i <= table->GetFields().GetCount(); ++i) {
                FBL_BaseField* f = table->GetFields()[i];
                if (f == mField || !f->HasFlag(fbl::kFieldMethod) || !f->HasFlag(fbl::kFieldIndexed)) continue;
                FBL_Expression* method = f->GetDescriptor() ? f->GetDescriptor()->mMethod : nullptr;
                if (method && method->UsesField(mField)) mDependents.push_back(f);
            }
        }
        return;
    }
    for (uint32_t i = 1; i <= object->GetFieldCount(); ++i) {
        FBL_BaseField* f = object->GetField(i);
        if (!f || f == mField || !f->HasFlag(fbl::kFieldMethod) || !f->HasFlag(fbl::kFieldIndexed)) continue;
        FBL_Expression* method = f->GetDescriptor() ? f->GetDescriptor()->mMethod : nullptr;
        if (method && method->UsesField(mField)) mDependents.push_back(f);
    }
}

bool FBL_ApplyFormula::ChooseBulk() const {
    FBL_FieldTable* table = mField->GetTable();
    if (!table || mWalk == Walk::kPerRecord) return false;
    // A Unique value that repeats would show only at the rebuild, after
    // every value was written.
    for (FBL_BaseField* f : mDependents)
        if (f->HasFlag(fbl::kFieldUnique)) return false;
    if (mWalk == Walk::kBulk) return true;
    if (!mField->HasFlag(fbl::kFieldIndexed)) return false;
    return static_cast<double>(mSet->GetCount()) >= kBulkShare * static_cast<double>(table->GetRecordCount());
}

void FBL_ApplyFormula::Run() {
    SetState(kWorking);
    FBL_StTaskFinisher<FBL_Task> finish(this);
    mSkipped = 0;
    mBulk = 0;
    // A calculated field holds no value to write.
    if (mField->HasFlag(fbl::kFieldMethod)) return;
    auto* table = dynamic_cast<FBL_Table*>(mField->GetTable());
    if (!table || !table->GetRecordFile()) throw xFBL_Exception(fbl::kAssertionNull);
    // Read-only: refused, never every record skipped as if locked.
    if (table->GetRecordFile()->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);

    CollectDependents();
    mBulk = ChooseBulk() ? 1 : 0;

    // The indexes that no per-record key change keeps right: every
    // dependent in bulk mode, in per-record mode those of another table of
    // the chain (their keys live on other RecIDs). They are dropped for the
    // walk and built again on every way out; the Indexed flags never change,
    // so neither the catalogue nor a reopen after a crash sees them go (a
    // dropped index file is built at the next use or open).
    std::vector<FBL_BaseField*> rebuilt;
    for (FBL_BaseField* f : mDependents)
        if (mBulk || f->GetTable() != table) rebuilt.push_back(f);
    auto rebuild = [&] {
        FBL_FirstFailure failure;
        for (FBL_BaseField* f : rebuilt) failure.Run([&] { f->EnsureIndex(); });
        failure.Raise();
    };
    // After a failure the index objects may hold what a cut-off drop left of
    // them: fresh objects read the files as they are and build what is
    // missing.
    auto remake = [&] {
        for (FBL_BaseField* f : rebuilt) {
            FBL_DropFailure([&] {
                if (FieldDescriptor* d = f->GetDescriptor()) {
                    d->mIndex.CloseAll();
                    d->mIndex.Free();
                }
                f->CreateIndexIfNeeded();
            });
            FBL_DropFailure([&] { f->EnsureIndex(); });
        }
    };
    const uint32_t current = table->GetCurrentRecord();
    FBL_CleanUpOnFailure(
        [&] {
            for (FBL_BaseField* f : rebuilt) f->DropIndex(true);
            if (mBulk || mDependents.empty())
                RunBulk();
            else
                RunPerRecord();
            Notify(kDone);
            rebuild();
        },
        [&] {
            // A value the failure kept from its record must not reach the
            // rebuilt keys (a calculated field reads the field's value for
            // the record it stands on): the stored value again first.
            FBL_DropFailure([&] {
                if (const uint32_t r = mField->GetCurrentRecord(); r && table->GetRecordFile()->TestBit(r))
                    mField->LoadRecord(r);
            });
            remake();
            FBL_DropFailure([&] {
                if (current) table->GoToRecord(current);
            });
        });
    if (current) table->GoToRecord(current);
    if (IsWorking()) Notify(kEnded);
}

void FBL_ApplyFormula::RunBulk() {
    auto* table = static_cast<FBL_Table*>(mField->GetTable());
    // The calculated fields of the table that keep a NULL bit of a value
    // that follows the field.
    std::vector<FBL_BaseField*> nullKeepers;
    for (uint32_t i = 1; i <= table->GetFieldCount(); ++i) {
        FBL_BaseField* f = table->GetField(i);
        if (!f->HasFlag(fbl::kFieldMethod) || !f->GetNullFile()) continue;
        FBL_Expression* method = f->GetDescriptor() ? f->GetDescriptor()->mMethod : nullptr;
        if (method && method->UsesField(mField)) nullKeepers.push_back(f);
    }
    std::unique_ptr<FBL_BitSet> live(table->GetAllRecords());
    std::unique_ptr<FBL_SetIterator> it(mSet->MakeIterator());
    FBL_TaskProgress progress(this, mSet->GetCount());
    const uint32_t size = mField->GetValueSize();
    std::vector<uint8_t> bytes(size);
    {
        StWalkWindow values(mField->GetValueFile());
        for (uint32_t r = it->FirstValue(); r != 0 && !IsStopRequested(); r = it->NextValue()) {
            if (live->Include(r)) {
                if (!table->CanChangeRecord(r)) {
                    ++mSkipped;
                } else {
                    mField->LoadRecord(r);
                    bool isNull = mField->GetNullFlag();
                    const bool go = mFormula->Apply(r, mField->GetValuePointer(), &isNull);
                    std::memcpy(bytes.data(), mField->GetValuePointer(), size);
                    SetNullFlagKeepingValue(mField, isNull, bytes);
                    mField->SetChanged(true);
                    mField->SaveRecord(r);
                    for (FBL_BaseField* f : nullKeepers) f->SaveRecord(r);
                    if (!go) SetState(kStopped);
                }
            }
            progress.Advance();
            ThreadYieldThrottled();
        }
    }
    mField->Flush();
}

void FBL_ApplyFormula::RunPerRecord() {
    auto* table = static_cast<FBL_Table*>(mField->GetTable());
    std::unique_ptr<FBL_SetIterator> it(mSet->MakeIterator());
    FBL_TaskProgress progress(this, mSet->GetCount());
    const uint32_t size = mField->GetValueSize();
    std::vector<uint8_t> bytes(size);
    StWalkWindow values(mField->GetValueFile());
    for (uint32_t r = it->FirstValue(); r != 0 && !IsStopRequested(); r = it->NextValue()) {
        // A record that is not live is no record to change.
        if (table->GoToRecord(r)) {
            if (!table->CanChangeRecord(r)) {
                ++mSkipped;
            } else {
                bool isNull = mField->GetNullFlag();
                const bool go = mFormula->Apply(r, mField->GetValuePointer(), &isNull);
                std::memcpy(bytes.data(), mField->GetValuePointer(), size);
                SetNullFlagKeepingValue(mField, isNull, bytes);
                mField->SetChanged(true);
                // The table's update: a Unique value that repeats is refused
                // (344) before the value is written; the keys of every index
                // that follows the field move with it.
                table->UpdateRecord(false);
                if (!go) SetState(kStopped);
            }
        }
        progress.Advance();
        ThreadYieldThrottled();
    }
}
