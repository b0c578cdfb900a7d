// F_ObjectPTR: the object-pointer field.
#include "fields/types/BF_ObjectPTR.h"

#include <cstring>
#include <memory>
#include <utility>
#include <unordered_map>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_FieldTypes.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/interfaces/FBL_FieldLink.h"
#include "fields/interfaces/FBL_FieldOwner.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

namespace {

// The field's value buffer holds another record number for the scope; the
// value, its NULL and changed flags and the current record come back after.
class StLentPointer {
public:
    // Saves the four value bytes, the current record and the changed flag, then writes the lent
    // number straight into the buffer. A search that takes its key from the current value then
    // looks for that number.
    StLentPointer(F_ObjectPTR* field, uint32_t value)
        : mField(field), mRecord(field->GetCurrentRecord()), mChanged(field->IsChanged()) {
        std::memcpy(mSaved, field->GetValuePointer(), 4);
        fbl::Store32(field->GetValuePointer(), value);
    }
    // Runs on every way out of the scope, including an exception, so a search or save that moved
    // the record or set the changed flag leaves no trace in them.
    ~StLentPointer() {
        std::memcpy(mField->GetValuePointer(), mSaved, 4);
        mField->SetCurrentRecord(mRecord);
        mField->SetChanged(mChanged);
    }
    // A copy would put the saved state back a second time, possibly over a value set since.
    StLentPointer(const StLentPointer&) = delete;
    StLentPointer& operator=(const StLentPointer&) = delete;

private:
    F_ObjectPTR* mField;
    uint8_t mSaved[4];
    uint32_t mRecord;
    bool mChanged;
};

} // namespace

F_ObjectPTR::F_ObjectPTR(const char* name, FBL_FieldOwner* target, FBL_FieldTable* targetTable, uint8_t control)
    : BF_TablePTR(name, targetTable, 0) {
    // The base constructor has already run by now, so its type code is replaced here.
    if (mDescriptor) mDescriptor->mType = fbl::kTypeObjectPtr;
    SetTarget(target, targetTable, control);
}

F_ObjectPTR::~F_ObjectPTR() {
    // The link side leaves the objects' link lists while the field is whole.
    delete mLink;
    mLink = nullptr;
}

void F_ObjectPTR::SetLink(FBL_FieldLink* link) {
    // Setting the link already held must return early, or the delete below would destroy the
    // object about to be kept.
    if (link == mLink) return;
    delete mLink;
    mLink = link;
}

void F_ObjectPTR::AttachToTable(FBL_FieldTable* table, bool registerField, bool leaveMethodUncompiled) {
    (void)leaveMethodUncompiled;
    BF_TablePTR::AttachToTable(table, registerField, false);
    // An existing link is kept on a repeated attach. MakeFieldLink may answer none, and the field
    // then simply stays without a link.
    if (!mLink && mObject && table) SetLink(mObject->MakeFieldLink(this));
}

void F_ObjectPTR::CopyTypeSettings(FBL_BaseField* other) {
    // The deletion control passed on is this field's own, so only target and target table come
    // from the other pointer. A field of another class changes nothing.
    if (auto* pointer = dynamic_cast<F_ObjectPTR*>(other))
        SetTarget(pointer->mTarget, pointer->GetParentTable(), mDeletionControl);
}

void F_ObjectPTR::SetName(const char* name, bool store) {
    BF_TablePTR::SetName(name, store);
    if (name && store && mLink) mLink->StoreLinkName(name);
}

void F_ObjectPTR::OpenStorage() {
    BF_TablePTR::OpenStorage();
    if (mLink && !IsTemporaryObject()) mLink->StoreLinkProperties();
}

uint32_t F_ObjectPTR::SaveProperties() {
    const uint32_t item = BF_TablePTR::SaveProperties();
    // The descriptor never keeps the Unique bit, so the base cannot know of it, and the property
    // is written here from mOnePerTarget. An item of 0 from the base skips this.
    if (item) StoreFlagProperties(fbl::kFieldUnique, mOnePerTarget != 0);
    if (mLink && !IsTemporaryObject()) mLink->StoreLinkProperties();
    return item;
}

void F_ObjectPTR::SaveHeader(FBL_FileStream* stream) {
    // The header's flags are the descriptor's: the Unique bit goes in for
    // the write.
    if (!mDescriptor || !mOnePerTarget) {
        BF_TablePTR::SaveHeader(stream);
        return;
    }
    // The bits are only lent to the descriptor: both the normal path and the catch put the old
    // flags back, since a Unique bit left there would ask for a unique index.
    const uint16_t flags = mDescriptor->mFlags;
    mDescriptor->mFlags = static_cast<uint16_t>(flags | fbl::kFieldUnique | fbl::kFieldUniqueInternal);
    try {
        BF_TablePTR::SaveHeader(stream);
    } catch (...) {
        mDescriptor->mFlags = flags;
        throw;
    }
    mDescriptor->mFlags = flags;
}

void F_ObjectPTR::LoadHeader(FBL_FileStream* stream) {
    BF_TablePTR::LoadHeader(stream);
    constexpr uint16_t kUnique = fbl::kFieldUnique | fbl::kFieldUniqueInternal;
    // The base load has put the stored flags into the descriptor. The bit moves to mOnePerTarget
    // and both unique bits are taken out.
    if (mDescriptor && (mDescriptor->mFlags & fbl::kFieldUnique)) {
        mOnePerTarget = 1;
        mDescriptor->mFlags = static_cast<uint16_t>(mDescriptor->mFlags & ~kUnique);
    }
}

void F_ObjectPTR::LoadProperties(FBL_FieldCatalogue* catalogue) {
    BF_TablePTR::LoadProperties(catalogue);
    constexpr uint16_t kUnique = fbl::kFieldUnique | fbl::kFieldUniqueInternal;
    if (mDescriptor && (mDescriptor->mFlags & fbl::kFieldUnique)) {
        mOnePerTarget = 1;
        mDescriptor->mFlags = static_cast<uint16_t>(mDescriptor->mFlags & ~kUnique);
    }
}

void F_ObjectPTR::DeleteProperties() {
    BF_TablePTR::DeleteProperties();
    if (mLink) mLink->DeleteLinkProperties();
}

void F_ObjectPTR::SetFlags(uint16_t flags, bool store) {
    constexpr uint16_t kUnique = fbl::kFieldUnique | fbl::kFieldUniqueInternal;
    if (flags & fbl::kFieldUnique) {
        mOnePerTarget = 1;
        if (store) StoreFlagProperties(fbl::kFieldUnique, true);
    }
    // Both unique bits are masked off even when only the internal one was passed, so neither
    // reaches the descriptor this way.
    BF_TablePTR::SetFlags(static_cast<uint16_t>(flags & ~kUnique), store);
}

void F_ObjectPTR::ClearFlags(uint16_t flags, bool store) {
    constexpr uint16_t kUnique = fbl::kFieldUnique | fbl::kFieldUniqueInternal;
    if (flags & fbl::kFieldUnique) {
        mOnePerTarget = 0;
        if (store) StoreFlagProperties(fbl::kFieldUnique, false);
    }
    BF_TablePTR::ClearFlags(static_cast<uint16_t>(flags & ~kUnique), store);
}

void F_ObjectPTR::SetTarget(FBL_FieldOwner* target, FBL_FieldTable* targetTable, uint8_t control) {
    FBL_FieldOwner* old = mTarget;
    mTarget = target;
    SetParentTable(targetTable);
    mDeletionControl = control;
    mOwnsTarget = 0;
    // The link is told last, when target, table and control are already the new ones. During
    // construction there is no link yet, so nothing is told.
    if (mLink && old != target) mLink->OnTargetChanged(old, target);
}

void F_ObjectPTR::SetPointedTable(FBL_FieldOwner* target, FBL_FieldTable* targetTable, bool store) {
    // Only the owner object is compared: the same target with another table also returns here.
    if (target == mTarget) return;
    // Without an old target, or with no records, there is nothing to reset, and stored values stay
    // as they are.
    if (mTarget && mTable && mTable->GetRecordCount() != 0) {
        // The stored pointers named records of the old target: every one
        // becomes 0. The index goes first and is built again from the new
        // values.
        DropIndex(true);
        std::unique_ptr<FBL_BitSet> live(mTable->GetAllRecords());
        {
            // SaveRecord writes the field's buffer, so lending 0 once serves the whole loop. The
            // inner scope ends before the index is rebuilt, which gives the field its own value
            // back first.
            StLentPointer zero(this, 0);
            FBL_BitSetIterator it(*live);
            for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) SaveRecord(r);
        }
        CreateIndexIfNeeded();
        EnsureIndex();
    }
    FBL_FieldOwner* old = mTarget;
    mTarget = target;
    SetParentTable(targetTable);
    if (mLink) {
        mLink->OnTargetChanged(old, target);
        if (store) mLink->StoreLinkTarget();
    }
}

void F_ObjectPTR::SetDeletionControl(uint8_t control, bool store) {
    mDeletionControl = control;
    if (store && mLink) mLink->StoreLinkControl();
}

// ---------------------------------------------------------------- the link's helpers

uint32_t F_ObjectPTR::CountPointingAt(uint32_t target) {
    if (!target || !mTable) return 0;
    // FindFirst takes its key from the current value, hence the loan; the count comes back through
    // its argument. For target 7 with records 2 and 5 holding 7, the answer is 2.
    StLentPointer lent(this, target);
    uint32_t count = 0;
    return FindFirst(&count) ? count : 0;
}

FBL_BitSet* F_ObjectPTR::FindPointingAt(uint32_t target) {
    if (!target || !mTable) return MakeEmptySet();
    uint8_t key[4];
    fbl::Store32(key, target);
    FBL_BitSet* found = FindEqual(key);
    // A search that finds nothing may answer null; callers get an empty set instead and need no
    // null check.
    return found ? found : MakeEmptySet();
}

FBL_ArraySet* F_ObjectPTR::FindPointingAtAsArray(uint32_t target) {
    if (!target || !mTable) return new FBL_ArraySet();
    uint8_t key[4];
    fbl::Store32(key, target);
    FBL_ArraySet* found = FindEqualAsArray(key);
    if (!found) return new FBL_ArraySet();
    found->Sort();
    return found;
}

FBL_BitSet* F_ObjectPTR::FindPointing() {
    if (!mTable) return new FBL_BitSet(0);
    uint8_t zero[4] = {0, 0, 0, 0};
    // The low bound 0 is excluded and there is no high bound. If records 1, 2 and 3 hold 0, 7 and
    // 3, the result is records 2 and 3.
    FBL_BitSet* found = FindRange(zero, false, nullptr, false);
    return found ? found : MakeEmptySet();
}

uint32_t F_ObjectPTR::ReadPointer(uint32_t record) {
    if (!record || !mTable || record > mTable->GetMaxRecordID()) return 0;
    const uint32_t current = mRecord;
    // Loading into a local buffer keeps the field's current value, and mRecord is put back after
    // the load.
    uint8_t value[8] = {};
    LoadRecord(record, value);
    mRecord = current;
    return fbl::Load32(value);
}

void F_ObjectPTR::ClearPointers(const FBL_BitSet* records) {
    if (!mTable) return;
    const uint32_t current = mTable->GetCurrentRecord();
    std::unique_ptr<FBL_BitSet> live(mTable->GetAllRecords());
    // Narrowing the table's own set leaves the caller's untouched and drops records that no longer
    // exist. With live records 1, 2 and 5 and a request for 2, 5 and 9, only 2 and 5 are visited.
    if (records) live->Intersection(*records);
    FBL_BitSetIterator it(*live);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) {
        // Records already at 0 are skipped before the table moves, which saves an update for each.
        if (ReadPointer(r) == 0) continue;
        if (!mTable->GoToRecord(r)) continue;
        uint8_t zero[4] = {0, 0, 0, 0};
        PutValue(zero);
        mTable->UpdateRecord(true);
    }
    if (current && mTable->GetCurrentRecord() != current) mTable->GoToRecord(current);
}

// ---------------------------------------------------------------- scan runs

void F_ObjectPTR::BeginScan(bool fromOwner) {
    if (fromOwner) {
        FBL_EmbededFile* values = GetValueFile();
        // No run is counted when the value file is missing or closed, so EndScan has no window to
        // clear for it.
        if (!values || !values->IsOpen()) return;
        values->SetCacheWindow(0, values->GetLength());
        ++mScanWindows;
        return;
    }
    if (!mTable) return;
    EnsureIndex();
    FBL_SecondaryIndex* index = GetIndex();
    if (!index) return;
    if (index != mScanIndex) {
        // A new index object: the opens counted were the old one's, which
        // went with it.
        mScanIndex = index;
        mScanIndexOpens = 0;
    }
    index->Open();
    ++mScanIndexOpens;
}

void F_ObjectPTR::EndScan() {
    if (mScanWindows) {
        mScanWindows = 0;
        if (FBL_EmbededFile* values = GetValueFile(); values && values->IsOpen()) values->SetCacheWindow(0, 0);
    }
    // The state is reset before anything is closed, so a second EndScan does nothing. The
    // remembered pointer may be of a deleted index, so it is compared with the present one before
    // it is used.
    FBL_SecondaryIndex* index = std::exchange(mScanIndex, nullptr);
    const uint16_t opens = std::exchange(mScanIndexOpens, uint16_t{0});
    if (!index || index != GetIndex()) return;
    // The loop also stops once the index is closed, even with counted opens left.
    for (uint16_t i = 0; i < opens && index->IsOpen(); ++i) index->Close();
}

namespace {

uint32_t ReadULongOf(FBL_BaseField* field, uint32_t record) {
    const uint32_t current = field->GetCurrentRecord();
    uint8_t value[8] = {};
    field->LoadRecord(record, value);
    field->SetCurrentRecord(current);
    return fbl::Load32(value);
}

} // namespace

void F_ObjectPTR::RestorePointers(FBL_BaseField* key, FBL_BaseField* temporary) {
    FBL_FieldTable* targetTable = GetTargetTable();
    if (!mTable || !targetTable || !key || !temporary) return;
    std::unordered_map<uint32_t, uint32_t> recordOf;
    {
        std::unique_ptr<FBL_BitSet> targets(targetTable->GetAllRecords());
        FBL_BitSetIterator it(*targets);
        // emplace keeps the first entry, so of two target records with the same key the first one
        // visited wins.
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) recordOf.emplace(ReadULongOf(key, r), r);
    }
    RestorePointers(
        [&](uint32_t dumped) {
            auto found = recordOf.find(dumped);
            // If target record 2 has key 55, a dumped pointer of 55 becomes 2. An unknown key
            // gives 0, which the other overload takes as no match.
            return found == recordOf.end() ? 0u : found->second;
        },
        temporary);
}

void F_ObjectPTR::RestorePointers(const std::function<uint32_t(uint32_t)>& newRecordOf, FBL_BaseField* temporary) {
    if (!mTable || !GetTargetTable() || !temporary) return;
    const uint32_t current = mTable->GetCurrentRecord();
    std::unique_ptr<FBL_BitSet> own(mTable->GetAllRecords());
    FBL_BitSetIterator it(*own);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) {
        const uint32_t old = ReadULongOf(temporary, r);
        if (!old) continue;
        const uint32_t found = newRecordOf(old);
        // A pointer that is already right is not written again, which spares the table an update.
        if (!found || ReadPointer(r) == found) continue;
        if (!mTable->GoToRecord(r)) continue;
        uint8_t value[4];
        std::memcpy(value, &found, 4);
        PutValue(value);
        mTable->UpdateRecord(true);
    }
    // A table that had no current record, 0, is left on the last record visited.
    if (current && mTable->GetCurrentRecord() != current) mTable->GoToRecord(current);
}
