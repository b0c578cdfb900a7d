// FBL_IndexedTable: index upkeep around the stored table's record changes,
// uniqueness, index builds at open, field orders and the WHERE evaluation.
// The rules are in the header's class comment.
#include "database/FBL_IndexedTable.h"

#include <cassert>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/FBL_DataBaseFile.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "database/FBL_DataBase.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/base/FBL_BaseFieldIndex.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/search/FBL_FieldSearch.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_SM.h"

namespace {

bool HasIndex(FBL_BaseField* f) { return f->GetIndex() != nullptr; }
bool IsCalculated(FBL_BaseField* f) { return f->HasFlag(fbl::kFieldMethod); }

// The set as a bit set whose maximum is the table's highest RecID, so that
// the algebra of two sides never loses members to a smaller map.
FBL_BitSet* AsTableSet(FBL_Set* set, uint32_t maxRecord) {
    std::unique_ptr<FBL_BitSet> bits(FBL_TakeAsBitSet(set, maxRecord));
    if (bits->GetMaxRecord() == maxRecord) return bits.release();
    auto* sized = new FBL_BitSet(maxRecord);
    sized->Union(*bits);
    return sized;
}

// A calculated field's value for the record as bytes with its NULL state.
std::vector<uint8_t> Computed(FBL_BaseField* f, uint32_t record) {
    f->CalculateValue(record, f->GetValuePointer());
    std::vector<uint8_t> bytes(f->GetValuePointer(), f->GetValuePointer() + f->GetValueSize());
    bytes.push_back(f->IsNull() ? 1 : 0);
    return bytes;
}

// What a build or test open may leave unbuilt without failing the open: a
// stopped build, values that break a Unique index, a damaged index file
// (the next use builds it again). I/O errors go on to the caller.
bool LeavesIndexUnbuilt(int32_t code) {
    return code == fbl::kFailToBuildIndex || code == fbl::kFieldIsUnique || code == fbl::kIndexCorrupted ||
           code == fbl::kInvPageIndex || code == fbl::kDataFileError;
}

// Runs the step; an error of the kinds above is dropped, any other raised.
template <class F>
void KeepingIndexUnbuilt(F step) {
    int32_t code = 0;
    std::exception_ptr failure;
    try {
        step();
    } catch (const xFBL_Exception& e) {
        code = e.GetCode();
        failure = std::current_exception();
    }
    if (failure && !LeavesIndexUnbuilt(code)) std::rethrow_exception(failure);
}

} // namespace

// ---------------------------------------------------------------- lifecycle

FBL_IndexedTable::~FBL_IndexedTable() {
    FBL_DropFailure([&] { ReleaseIndexes(); });
}

void FBL_IndexedTable::Close() {
    FBL_FirstFailure failure;
    failure.Run([&] { ReleaseIndexes(); });
    failure.Run([&] { FBL_Table::Close(); });
    failure.Raise();
}

void FBL_IndexedTable::Reopen() {
    ReleaseIndexes();
    FBL_Table::Reopen();
}

void FBL_IndexedTable::HoldIndexes() {
    if (!IsOpen()) return;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_SecondaryIndex* index = mFields[i]->GetIndex();
        // Only an index whose pages are loaded: its open only counts and
        // never builds (a build would load other values into the field).
        if (!index || index->IsOpen() || index->GetInventoryPageCount() == 0 || !index->Exists()) continue;
        FBL_DropFailure([&] { index->Open(); });
    }
}

void FBL_IndexedTable::ReleaseIndexes() {
    // The values reach the files before an index's last close writes it as
    // whole: UpdateRecord leaves that write-back to here for the indexes the
    // table holds. When it fails, the indexes are forgotten unclosed and
    // keep their change mark on file (their next open builds them again).
    bool anyHeld = false;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_SecondaryIndex* index = mFields[i]->GetIndex();
        anyHeld = anyHeld || (index && index->IsOpen());
    }
    if (!anyHeld) return;
    if (IsOpen() && !mRecordFile->IsReadOnly()) {
        try {
            WriteFirst();
        } catch (...) {
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
                FBL_SecondaryIndex* index = mFields[i]->GetIndex();
                if (index && index->IsOpen()) FBL_DropFailure([&] { index->Forget(); });
            }
            throw;
        }
    }
    FBL_FirstFailure failure;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_SecondaryIndex* index = mFields[i]->GetIndex();
        // At rest the only open left is the table's own: whatever dropped
        // or rebuilt the index meanwhile closed it fully.
        if (index && index->IsOpen()) failure.Run([&] { index->Close(); });
    }
    failure.Raise();
}

void FBL_IndexedTable::RemoveField(FBL_BaseField* field) {
    if (field && mFields.Find(field) != 0) {
        FBL_SecondaryIndex* index = field->GetIndex();
        if (index && index->IsOpen()) {
            // Its values before the close that writes the index as whole.
            if (IsOpen() && !mRecordFile->IsReadOnly()) field->Flush();
            index->Close();
        }
    }
    FBL_Table::RemoveField(field);
}

void FBL_IndexedTable::CreateOrOpenStorage() {
    FBL_Table::CreateOrOpenStorage();
    BuildIndexes();
}

void FBL_IndexedTable::Create() {
    FBL_Table::Create();
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_BaseField* f = mFields[i];
        if (f->HasFlag(fbl::kFieldIndexed)) f->CreateIndexStorage();
    }
}

void FBL_IndexedTable::Delete() {
    DropIndexes();
    FBL_Table::Delete();
}

void FBL_IndexedTable::Open() {
    const bool wasOpen = IsOpen();
    FBL_Table::Open();
    if (wasOpen || !HeaderWasRepaired() || mRecordFile->IsReadOnly()) return;
    // The header lagged behind the live bits (a process died part way
    // through an add or a delete): the index keys may lag too.
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_BaseField* f = mFields[i];
        if (!f->HasFlag(fbl::kFieldIndexed) && !HasIndex(f)) continue;
        f->DropIndex(true);
        // A build that fails leaves no file, so the next use builds again.
        KeepingIndexUnbuilt([&] { f->EnsureIndex(); });
    }
}

void FBL_IndexedTable::BuildIndexes() {
    if (!mKernel->GetBuildIndexes()) return;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_BaseField* f = mFields[i];
        if (f->HasFlag(fbl::kFieldIndexed) && !HasIndex(f)) f->CreateIndexIfNeeded();
        FBL_SecondaryIndex* index = f->GetIndex();
        if (!index) continue;
        index->SetField(f);
        // A read-only open can build nothing: a search finds out whether
        // the index serves, or reads the values.
        if (index->IsReadOnly()) continue;
        if (!index->Exists()) {
            KeepingIndexUnbuilt([&] { f->EnsureIndex(); });
            continue;
        }
        // The test open rebuilds an index that is not current and one found
        // damaged; damage that remains leaves it to be built at next use.
        bool opened = false;
        KeepingIndexUnbuilt([&] {
            index->Open();
            opened = true;
            index->Close();
        });
        if (!opened) {
            FBL_DropFailure([&] {
                while (index->IsOpen()) index->Close();
            });
            f->DropIndex(false);
            KeepingIndexUnbuilt([&] { f->EnsureIndex(); });
            continue;
        }
        f->GetFieldOrder(false);
    }
}

void FBL_IndexedTable::DropIndexes() {
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields[i]->DropIndex(true);
}

bool FBL_IndexedTable::DropUnbuiltIndexes() {
    bool built = false;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_BaseField* f = mFields[i];
        if (f->HasFlag(fbl::kFieldIndexed) && !HasIndex(f)) f->CreateIndexIfNeeded();
        FBL_SecondaryIndex* index = f->GetIndex();
        if (!index) continue;
        if (index->Exists()) {
            built = true;
            continue;
        }
        f->DropIndex(true);
        f->GetDescriptor()->mIndex.Free();
    }
    return built;
}

void FBL_IndexedTable::CreateIndexesIfNeeded() {
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields[i]->CreateIndexIfNeeded();
}

void FBL_IndexedTable::DropIndexesOf(const std::vector<FBL_BaseField*>& fields) {
    for (FBL_BaseField* f : fields) FBL_DropFailure([&] { f->DropIndex(true); });
}

// ---------------------------------------------------------------- uniqueness

void FBL_IndexedTable::CheckUniqueOnAdd(FBL_BaseField* field) {
    if (!field->HasFlag(fbl::kFieldUnique)) return;
    if (IsCalculated(field)) field->CalculateValue(field->GetCurrentRecord(), field->GetValuePointer());
    // NULL is no key: any number of records may hold it.
    if (field->IsNull()) return;
    if (field->FindFirst(nullptr)) throw xFBL_FieldIsUnique();
}

void FBL_IndexedTable::CheckUniqueOnUpdate(FBL_BaseField* field) {
    if (!field->HasFlag(fbl::kFieldUnique)) return;
    if (IsCalculated(field)) field->CalculateValue(mCurrentRecord, field->GetValuePointer());
    if (field->IsNull()) return;
    if (field->FindFirst(nullptr)) throw xFBL_FieldIsUnique();
}

// ---------------------------------------------------------------- records

uint32_t FBL_IndexedTable::AddRecord(bool check) {
    const uint32_t id = FBL_Table::AddRecord(check);
    std::vector<FBL_BaseField*> inserted;
    int32_t code = 0;
    std::exception_ptr failure;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_BaseField* f = mFields[i];
        if (!HasIndex(f)) continue;
        try {
            f->InsertKeyIntoIndex(id, nullptr, nullptr, true);
            inserted.push_back(f);
            continue;
        } catch (const xFBL_Exception& e) {
            if (!failure) {
                failure = std::current_exception();
                code = e.GetCode();
            }
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        // An index that missed the key is dropped; the next use builds it
        // from the values, which hold the new record.
        FBL_DropFailure([&] { f->DropIndex(true); });
    }
    if (!failure) {
        HoldIndexes();
        return id;
    }
    if (code == fbl::kFieldIsUnique) {
        // Added unchecked, the record repeats a Unique value: kept, it would
        // break every later build of that index. It goes again, keys first.
        for (FBL_BaseField* f : inserted) {
            bool removed = false;
            FBL_DropFailure([&] {
                f->RemoveKeyFromIndex(true, id);
                removed = true;
            });
            if (!removed) FBL_DropFailure([&] { f->DropIndex(true); });
        }
        FBL_DropFailure([&] {
            mCurrentRecord = id;
            FBL_Table::DeleteRecord(true);
        });
    }
    std::rethrow_exception(failure);
}

void FBL_IndexedTable::UpdateRecord(bool check) {
    if (check) {
        if (!mCurrentRecord) return;
        RequireChangeable(mCurrentRecord);
    }
    const uint32_t r = mCurrentRecord;
    if (!r) return;

    std::vector<FBL_BaseField*> changed;   // stored fields with the changed flag
    std::vector<FBL_BaseField*> reindex;   // fields whose key moves
    std::vector<FBL_BaseField*> unindexedUnique;
    bool usingOld = false;
    auto useOld = [&](bool old) {
        if (usingOld == old) return;
        for (FBL_BaseField* f : changed) old ? f->UseOldValue() : f->UseNewValue();
        usingOld = old;
    };
    auto freeOld = [&] {
        for (FBL_BaseField* f : changed) f->FreeOldValueBuffer();
    };

    // Classify and check uniqueness before anything is written.
    FBL_CleanUpOnFailure(
        [&] {
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
                FBL_BaseField* f = mFields[i];
                if (IsCalculated(f) || !f->IsChanged()) continue;
                f->SetCurrentRecord(r);
                f->LoadOldValue();
                changed.push_back(f);
                if (!f->IsValueChanged()) continue;
                if (HasIndex(f))
                    reindex.push_back(f);
                else if (f->HasFlag(fbl::kFieldUnique))
                    unindexedUnique.push_back(f);
            }
            if (changed.empty()) return;
            // A dropped index is built now, from the stored values (a
            // calculated field's from its operands' old values), not from
            // the new values during the checks below.
            useOld(true);
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i)
                if (HasIndex(mFields[i])) mFields[i]->EnsureIndex();
            useOld(false);
            // A calculated field's key moves when its value does.
            std::vector<FBL_BaseField*> calculated;
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
                FBL_BaseField* f = mFields[i];
                if (IsCalculated(f) && HasIndex(f)) calculated.push_back(f);
            }
            for (FBL_BaseField* f : calculated) {
                useOld(true);
                const std::vector<uint8_t> before = Computed(f, r);
                useOld(false);
                if (Computed(f, r) != before) reindex.push_back(f);
            }
            for (FBL_BaseField* f : reindex) CheckUniqueOnUpdate(f);
            // A Unique field without index object is checked all the same
            // (its search makes the index).
            for (FBL_BaseField* f : unindexedUnique) CheckUniqueOnUpdate(f);
        },
        [&] {
            FBL_DropFailure([&] { useOld(false); });
            freeOld();
        });
    if (changed.empty()) return;

    // The old keys out, the values in, the new keys in; after a failure the
    // moving keys' indexes go, so that no index disagrees with the values.
    FBL_CleanUpOnFailure(
        [&] {
            useOld(true);
            for (FBL_BaseField* f : reindex) f->RemoveKeyFromIndex(true, r);
            useOld(false);
            for (FBL_BaseField* f : changed)
                if (f->IsChanged()) f->SaveRecord(r);
            // A calculated field keeps the NULL bit of its value.
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
                FBL_BaseField* f = mFields[i];
                if (IsCalculated(f) && f->GetNullFile()) f->SaveRecord(r);
            }
            // The new values reach the files before an index that holds
            // the new keys says it is whole again. An index the table holds
            // open stays marked as changing on file until its last close,
            // which ReleaseIndexes precedes with the fields' write-back; any
            // other index writes its changes and clears its mark at once
            // (the cache holds the values), so then the values go first.
            bool held = true;
            for (FBL_BaseField* f : reindex) {
                FBL_SecondaryIndex* index = f->GetIndex();
                held = held && index && index->IsOpen();
            }
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i)
                if (!reindex.empty() && !held) mFields[i]->Flush();
            freeOld();
            for (FBL_BaseField* f : reindex) f->InsertKeyIntoIndex(r, nullptr, nullptr, true);
            HoldIndexes();
        },
        [&] {
            FBL_DropFailure([&] { useOld(false); });
            freeOld();
            DropIndexesOf(reindex);
        });
}

void FBL_IndexedTable::DeleteRecord(bool force) {
    const uint32_t r = mCurrentRecord;
    if (!r) return;
    if (!force) RequireChangeable(r);
    // The keys are taken from the stored values, not from what the caller
    // may have put into the fields since.
    LoadFields(r);
    FBL_FirstFailure failure;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_BaseField* f = mFields[i];
        if (!HasIndex(f)) continue;
        bool removed = false;
        failure.Run([&] {
            f->RemoveKeyFromIndex(true, r);
            removed = true;
        });
        if (!removed) FBL_DropFailure([&] { f->DropIndex(true); });
    }
    failure.Run([&] { FBL_Table::DeleteRecord(true); });
    failure.Raise();
    HoldIndexes();
}

// ---------------------------------------------------------------- orders and searches

FBL_SM* FBL_IndexedTable::MakeFieldOrder(FBL_BaseField* field) {
    if (!field || mRecordFile->GetMaxRecordID() == 0) return nullptr;
    return fbl::MakeFieldOrder(field);
}

FBL_BitSet* FBL_IndexedTable::SelectByCondition(const FBL_ConditionTree* node) {
    if (!node) return nullptr;
    const uint32_t maxRecord = mRecordFile->GetMaxRecordID();
    if (node->IsAnd() || node->IsOr()) {
        // The parser negates leaves only.
        assert(!node->mNegated);
        if (!node->mLeft || !node->mRight) throw xFBL_Exception(fbl::kAssertionNull);
        std::unique_ptr<FBL_BitSet> left(SelectByCondition(node->mLeft));
        std::unique_ptr<FBL_BitSet> right(SelectByCondition(node->mRight));
        if (!left) return right.release();
        if (!right) return left.release();
        if (node->IsAnd())
            left->Intersection(*right);
        else
            left->Union(*right);
        return left.release();
    }
    // No operator, or the place of a join predicate: no restriction.
    if (node->mKind == 0 || node->mKind == FBL_ConditionTree::kNoCondition) return nullptr;
    if (!node->mField) FBL_RaiseAssertion();
    FBL_Set* found = node->mField->FindByConditionNode(node);
    if (!found) return nullptr;
    if (!node->mNegated) return AsTableSet(found, maxRecord);
    if (node->mKind == FBL_FieldCondition::kIsNull || node->mKind == FBL_FieldCondition::kIsNotNull) {
        // The NULL tests answer for every record: their complement is taken
        // within all live records.
        std::unique_ptr<FBL_BitSet> result(AsTableSet(found, maxRecord));
        result->Invert();
        std::unique_ptr<FBL_BitSet> live(GetAllRecords());
        result->Intersection(*live);
        return result.release();
    }
    // Any other test is unknown on NULL, and so is its negation.
    return AsTableSet(FBL_NotNullExcept(*node->mField, found), maxRecord);
}

FBL_BitSet* FBL_IndexedTable::FindByFieldConditions() {
    std::unique_ptr<FBL_BitSet> result;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_BaseField* f = mFields[i];
        FBL_Set* found = f->FindByCondition();
        if (!found) continue;
        std::unique_ptr<FBL_BitSet> bits(AsTableSet(found, mRecordFile->GetMaxRecordID()));
        if (!result)
            result = std::move(bits);
        else
            result->Intersection(*bits);
        if (result->IsEmpty()) {
            // Each condition is used once: the rest are cleared unsearched.
            for (uint32_t j = i + 1; j <= mFields.GetCount(); ++j) mFields[j]->SetCondition(nullptr);
            break;
        }
    }
    return result.release();
}
