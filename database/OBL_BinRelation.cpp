#include "database/OBL_BinRelation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

// The keys and the table side of one of the two indexes. A key is a RecID
// of the branch's object (machine order in memory, stored like the ULong
// keys); the records are the partners. The table side makes the index's
// staleness check the change mark alone (its own key count while it is
// open) and builds a missing or stale index from the other one: before the
// build the count is the other index's, so an empty other index builds
// nothing.
class OBL_BinRelation::KeySide : public FBL_IndexKeys, public FBL_IndexTable {
public:
    KeySide(OBL_BinRelation* relation, int side) : mRelation(relation), mSide(side) {}

    // ---- keys
    uint16_t GetKeyType() override { return fbl::kTypeULong; }
    uint32_t GetKeySize() override { return 4; }
    uint16_t GetBucketCount() override { return 256; }
    uint8_t GetFirstByte() override { return static_cast<uint8_t>(mValue >> 24); }
    int32_t CompareWithCurrent(const void* key) override {
        uint32_t k;
        std::memcpy(&k, key, 4);
        return mValue < k ? -1 : (mValue > k ? 1 : 0);
    }
    void WriteKey(void* key) override { std::memcpy(key, &mValue, 4); }
    void LendValue(const void* value) override {
        mSaved = mValue;
        std::memcpy(&mValue, value, 4);
    }
    void RestoreValue() override { mValue = mSaved; }

    // ---- table
    uint32_t GetRecordCount() override {
        FBL_SecondaryIndex* own = Index(mSide);
        if (own && own->IsOpen()) return own->GetKeyCount();
        FBL_SecondaryIndex* other = Index(1 - mSide);
        if (!other || !other->Exists()) return 0;
        other->Open();
        FBL_StMemberCall<FBL_SecondaryIndex> close(other, &FBL_SecondaryIndex::Close);
        return other->GetKeyCount();
    }
    uint32_t GetMaxRecord() override {
        OBL_RelationBranch* partners = mRelation->GetBranch(static_cast<uint16_t>(2 - mSide));
        return partners && partners->mObject ? partners->mObject->GetOwnTable()->GetMaxRecordID() : 0;
    }
    int32_t BuildIndex(FBL_SecondaryIndex& index) override {
        FBL_SecondaryIndex* other = Index(1 - mSide);
        if (!other || !other->Exists()) return 0;
        KeySide* otherKeys = mRelation->mSides[1 - mSide];
        OBL_RelationBranch* otherBranch = mRelation->GetBranch(static_cast<uint16_t>(2 - mSide));
        const uint32_t maxKey = otherBranch->mObject ? otherBranch->mObject->GetOwnTable()->GetMaxRecordID() : 0;
        // The build opens the index it fills (a failure makes it forget what
        // it loaded, so no close is owed then).
        index.Open();
        other->Open();
        FBL_StMemberCall<FBL_SecondaryIndex> closeOther(other, &FBL_SecondaryIndex::Close);
        for (uint32_t k = 1; k <= maxKey; ++k) {
            otherKeys->mValue = k;
            uint32_t count = 0;
            if (!other->FindFirst(&count) || count == 0) continue;
            std::unique_ptr<FBL_ArraySet> partners(other->SelectRangeAsArray(&k, true, &k, true));
            if (!partners) continue;
            for (uint32_t i = 1; i <= partners->GetCount(); ++i) {
                mValue = partners->GetItem(i);
                index.InsertKey(k);
            }
        }
        index.Close();
        return 0;
    }

    uint32_t mValue = 0;

private:
    FBL_SecondaryIndex* Index(int side) {
        OBL_RelationBranch* b = mRelation->GetBranch(static_cast<uint16_t>(side + 1));
        return b ? b->mIndex : nullptr;
    }

    OBL_BinRelation* mRelation;
    int mSide;
    uint32_t mSaved = 0;
};

namespace {

// Opens the index for the scope (counted), closes it at the end.
class StIndexOpen {
public:
    explicit StIndexOpen(FBL_SecondaryIndex* index) : mIndex(index) { mIndex->Open(); }
    ~StIndexOpen() {
        FBL_DropFailure([&] { mIndex->Close(); });
    }
    StIndexOpen(const StIndexOpen&) = delete;
    StIndexOpen& operator=(const StIndexOpen&) = delete;

private:
    FBL_SecondaryIndex* mIndex;
};

bool IsLiveIn(OBL_BaseObject* object, uint32_t record) {
    return object && record && object->GetOwnTable() && object->GetOwnTable()->IsLive(record);
}

} // namespace

OBL_BinRelation::OBL_BinRelation(OBL_DataBase* db, const char* name) : OBL_Relation(db, name, false) {
    mSides[0] = new KeySide(this, 0);
    mSides[1] = new KeySide(this, 1);
}

OBL_BinRelation::~OBL_BinRelation() {
    // A run not yet written (a relation deleted without the database's
    // flush or close) is written when it can be; a failure here cannot be
    // reported, and the files' marks keep the pairs whole.
    ReleaseLookup();
    FBL_DropFailure([&] { WritePending(); });
    // The index objects go before their key sides.
    for (OBL_RelationBranch* branch : mBranches) {
        delete branch->mIndex;
        branch->mIndex = nullptr;
    }
    delete mSides[0];
    delete mSides[1];
}

OBL_RelationBranch* OBL_BinRelation::AddBranch(OBL_BaseObject* object, uint16_t relationType, uint8_t control,
                                               bool doNotRegister) {
    if (mBranches.size() >= 2) FBL_RaiseAssertion();
    return OBL_Relation::AddBranch(object, relationType, control, doNotRegister);
}

OBL_RelationBranch* OBL_BinRelation::BranchOf(OBL_BaseObject* object) const {
    for (OBL_RelationBranch* b : mBranches)
        if (b->mObject == object && object) return b;
    return nullptr;
}

OBL_RelationBranch* OBL_BinRelation::OtherOf(OBL_RelationBranch* branch) const {
    if (mBranches.size() < 2) return nullptr;
    return branch == mBranches[0] ? mBranches[1] : mBranches[0];
}

void OBL_BinRelation::MakeIndex(OBL_RelationBranch* branch) {
    delete branch->mIndex;
    branch->mIndex = nullptr;
    if (!mDataBase) FBL_RaiseAssertion();
    const int side = branch == mBranches[0] ? 0 : 1;
    const uint64_t id = IndexFileID(mCatalogueItem, side == 0 ? kFirstIndex : kSecondIndex);
    FBL_DataFile* file = mDataBase->CreateTempFile(false);
    FBL_SecondaryIndex* index = OtherOf(branch)->IsSingle()
                                    ? static_cast<FBL_SecondaryIndex*>(new FBL_SXUnique(file, id, mSides[side]))
                                    : new FBL_SXNotUnique(file, id, mSides[side]);
    index->SetTable(mSides[side]);
    branch->mIndex = index;
}

void OBL_BinRelation::InitLink() {
    if (mBranches.size() != 2) FBL_RaiseAssertion();
    // The files are named by the link's item.
    if (!mCatalogueItem) StoreProperties();
    if (!mCatalogueItem) FBL_RaiseAssertion();
    for (OBL_RelationBranch* b : mBranches)
        if (!b->mIndex) MakeIndex(b);
    FBL_SecondaryIndex* first = mBranches[0]->mIndex;
    FBL_SecondaryIndex* second = mBranches[1]->mIndex;
    const bool firstThere = first->Exists();
    const bool secondThere = second->Exists();
    if (mDataBase->IsReadOnly()) return;
    if (firstThere && secondThere) {
        // Each change writes the first index, then the second: a process
        // that died between the two left the second a change behind, each
        // index sound on its own. The pair counts tell; the second is built
        // again from the first.
        uint32_t firstCount = 0;
        uint32_t secondCount = 0;
        {
            StIndexOpen open(first);
            firstCount = first->GetKeyCount();
        }
        {
            StIndexOpen open(second);
            secondCount = second->GetKeyCount();
        }
        if (firstCount == secondCount) return;
        second->Delete();
        StIndexOpen rebuilt(second);
        return;
    }
    if (!firstThere && !secondThere) {
        first->Create();
        second->Create();
        return;
    }
    // One file is missing: it is built again from the other (its open does
    // it), so the pairs are never kept on one side only.
    FBL_SecondaryIndex* missing = firstThere ? second : first;
    StIndexOpen rebuilt(missing);
}

// ---------------------------------------------------------------- lookups

uint32_t OBL_BinRelation::FirstPartner(OBL_RelationBranch* branch, uint32_t key) {
    if (!branch || !branch->mIndex || !key) return 0;
    std::unique_ptr<FBL_ArraySet> partners(Partners(branch, key));
    return partners && partners->GetCount() ? partners->GetItem(1) : 0;
}

FBL_ArraySet* OBL_BinRelation::Partners(OBL_RelationBranch* branch, uint32_t key) {
    if (branch == mBranches[1]) WritePending();
    FBL_ArraySet* found = branch->mIndex->SelectRangeAsArray(&key, true, &key, true);
    if (!found) return new FBL_ArraySet();
    found->Sort();
    return found;
}

bool OBL_BinRelation::PairExists(uint32_t a, uint32_t b) {
    OBL_RelationBranch* first = mBranches[0];
    OBL_RelationBranch* second = mBranches[1];
    if (!mPending.empty()) {
        // The first index alone holds the run's pairs.
        std::unique_ptr<FBL_ArraySet> partners(Partners(first, a));
        return partners->Include(b);
    }
    // Searched through the side with the fewer partners.
    mSides[0]->mValue = a;
    uint32_t countA = 0;
    if (!first->mIndex->FindFirst(&countA) || countA == 0) return false;
    mSides[1]->mValue = b;
    uint32_t countB = 0;
    if (!second->mIndex->FindFirst(&countB) || countB == 0) return false;
    if (countA <= countB) {
        std::unique_ptr<FBL_ArraySet> partners(Partners(first, a));
        return partners->Include(b);
    }
    std::unique_ptr<FBL_ArraySet> partners(Partners(second, b));
    return partners->Include(a);
}

uint32_t OBL_BinRelation::CountLinkedRecords(OBL_BaseObject* object, uint32_t record) {
    OBL_RelationBranch* branch = BranchOf(object);
    if (!branch || !branch->mIndex || !record) return 0;
    if (branch == mBranches[1]) WritePending();
    mSides[branch == mBranches[0] ? 0 : 1]->mValue = record;
    uint32_t count = 0;
    return branch->mIndex->FindFirst(&count) ? count : 0;
}

uint32_t OBL_BinRelation::FindFirstLinkedRecord(OBL_BaseObject* object, uint32_t record) {
    return FirstPartner(BranchOf(object), record);
}

FBL_ArraySet* OBL_BinRelation::FindLinkedRecords(OBL_BaseObject* object, uint32_t record) {
    OBL_RelationBranch* branch = BranchOf(object);
    if (!record || !branch || !branch->mIndex) return nullptr;
    return Partners(branch, record);
}

FBL_BitSet* OBL_BinRelation::FindLinkedSet(OBL_BaseObject* object, OBL_BaseObject* other) {
    OBL_RelationBranch* branch = BranchOf(object);
    const uint32_t maximum = other && other->GetOwnTable() ? other->GetOwnTable()->GetMaxRecordID() : 0;
    if (!branch || !branch->mIndex) return new FBL_BitSet(maximum);
    if (branch == mBranches[1]) WritePending();
    FBL_BitSet* found = branch->mIndex->SelectRangeAsBits(nullptr, true, nullptr, true, maximum);
    return found ? found : new FBL_BitSet(maximum);
}

uint32_t OBL_BinRelation::CountPairs() {
    if (mBranches.empty() || !mBranches[0]->mIndex || !mBranches[0]->mIndex->Exists()) return 0;
    StIndexOpen open(mBranches[0]->mIndex);
    return mBranches[0]->mIndex->GetKeyCount();
}

bool OBL_BinRelation::IsEmpty() { return CountPairs() == 0; }

// ---------------------------------------------------------------- pairs

void OBL_BinRelation::PrepareLookup(OBL_BaseObject* object) {
    if (mLookupDepth++ != 0 || mBranches.size() != 2) return;
    OBL_RelationBranch* branch = BranchOf(object);
    if (!branch || !branch->mIndex || mDataBase == nullptr) return;
    try {
        // No run waits while a window holds an index: the run's write closes
        // the first index whole, which a second open would put off.
        WritePending();
        if (!branch->mIndex->Exists()) return;
        branch->mIndex->Open();
    } catch (...) {
        --mLookupDepth;
        throw;
    }
    mLookupIndex = branch->mIndex;
}

void OBL_BinRelation::EndLookup() {
    if (mLookupDepth == 0) return;
    if (--mLookupDepth == 0) ReleaseLookup();
}

void OBL_BinRelation::ReleaseLookup() {
    FBL_SecondaryIndex* index = mLookupIndex;
    mLookupIndex = nullptr;
    // Nothing changed through the window's open: its close writes nothing
    // a caller waits for.
    if (index && index->IsOpen()) FBL_DropFailure([&] { index->CloseOrForget(); });
}

bool OBL_BinRelation::LinkRecords(const OBL_RecordPair& pair) {
    if (mBranches.size() != 2 || !mBranches[0]->mIndex || !mBranches[1]->mIndex) FBL_RaiseAssertion();
    ReleaseLookup();
    OBL_RelationBranch* first = mBranches[0];
    OBL_RelationBranch* second = mBranches[1];
    const uint32_t a = pair.mFirst;
    const uint32_t b = pair.mSecond;
    if (!IsLiveIn(first->mObject, a) || !IsLiveIn(second->mObject, b)) return false;
    if (first->mObject->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    try {
        HoldIntact();
        // A single side takes one partner per record of the other side; a
        // one-to-one relation checks both records. A pair of the run is in
        // the first index only.
        if (first->IsSingle()) {
            if (IsPendingSecond(b)) return false;
            mSides[1]->mValue = b;
            uint32_t count = 0;
            if (second->mIndex->FindFirst(&count) && count) return false;
        }
        if (second->IsSingle()) {
            mSides[0]->mValue = a;
            uint32_t count = 0;
            if (first->mIndex->FindFirst(&count) && count) return false;
        }
        if (!first->IsSingle() && !second->IsSingle() && PairExists(a, b)) return false;
        // The run's open of the first index: its changes are written when
        // the run is (WritePending), not at each pair.
        if (!mHeld) {
            first->mIndex->Open();
            mHeld = true;
        }
        mSides[0]->mValue = a;
        first->mIndex->InsertRecordKey(b);
    } catch (...) {
        // A failure that made the first index forget the run drops it.
        HoldIntact();
        throw;
    }
    mPending.push_back(pair);
    if (first->IsSingle()) {
        if (b / 64 >= mPendingSeconds.size()) mPendingSeconds.resize(b / 64 + 1 + mPendingSeconds.size() / 2, 0);
        mPendingSeconds[b / 64] |= uint64_t{1} << (b % 64);
    }
    if (mPending.size() >= kPendingLimit) WritePending();
    return true;
}

bool OBL_BinRelation::HoldIntact() {
    if (!mHeld) return false;
    FBL_SecondaryIndex* first = mBranches.empty() ? nullptr : mBranches[0]->mIndex;
    if (first && first->IsOpen()) return true;
    // A failure made the first index forget what it held, the run's pairs
    // with it; its file keeps the change mark, so its next open builds it
    // again from the second index, which never saw them.
    DropPending();
    return false;
}

void OBL_BinRelation::DropPending() {
    mHeld = false;
    mPending.clear();
    mPending.shrink_to_fit();
    mPendingSeconds.clear();
    mPendingSeconds.shrink_to_fit();
}

void OBL_BinRelation::WritePending() {
    if (!HoldIntact()) return;
    ReleaseLookup();
    FBL_SecondaryIndex* first = mBranches[0]->mIndex;
    FBL_SecondaryIndex* second = mBranches[1]->mIndex;
    std::vector<OBL_RecordPair> pending;
    pending.swap(mPending);
    DropPending();
    // The first index is whole on file (its pages, then its header) before
    // the second is marked: the two are never marked at once. A failure
    // leaves the first marked, built again from the second at its open.
    first->CloseOrForget();
    // In the second index's key order, for its pages' sake.
    std::sort(pending.begin(), pending.end(), [](const OBL_RecordPair& x, const OBL_RecordPair& y) {
        return x.mSecond != y.mSecond ? x.mSecond < y.mSecond : x.mFirst < y.mFirst;
    });
    // One open for the run: the pages and the header are written once, at
    // its close. A failure leaves the second marked (or a run behind the
    // first's pair count), built again from the first at its open.
    second->Open();
    try {
        for (const OBL_RecordPair& p : pending) {
            mSides[1]->mValue = p.mSecond;
            try {
                second->InsertRecordKey(p.mFirst);
            } catch (const xFBL_FieldIsUnique&) {
                // The second index was built from the first during the run,
                // so it already holds the pair.
            }
        }
    } catch (...) {
        second->Forget();
        throw;
    }
    second->CloseOrForget();
}

void OBL_BinRelation::UnlinkRecords(const OBL_RecordPair& pair) {
    if (mBranches.size() != 2 || !mBranches[0]->mIndex || !mBranches[1]->mIndex) FBL_RaiseAssertion();
    ReleaseLookup();
    WritePending();
    if (!PairExists(pair.mFirst, pair.mSecond)) return;
    FBL_SecondaryIndex* first = mBranches[0]->mIndex;
    FBL_SecondaryIndex* second = mBranches[1]->mIndex;
    mSides[0]->mValue = pair.mFirst;
    first->RemoveRecordKey(pair.mSecond);
    try {
        mSides[1]->mValue = pair.mSecond;
        second->RemoveRecordKey(pair.mFirst);
    } catch (...) {
        // The pair stays on both sides or on neither.
        FBL_DropFailure([&] {
            mSides[0]->mValue = pair.mFirst;
            first->InsertRecordKey(pair.mSecond);
        });
        throw;
    }
}

void OBL_BinRelation::ClearPairs() {
    for (OBL_RelationBranch* b : mBranches) {
        if (!b->mIndex) continue;
        if (b->mIndex->Exists()) b->mIndex->Delete();
    }
    for (OBL_RelationBranch* b : mBranches)
        if (b->mIndex) b->mIndex->Create();
}

// ---------------------------------------------------------------- deletes

void OBL_BinRelation::RemoveRecordLinks(OBL_BaseObject* object, uint32_t record, uint8_t control) {
    if (mBranches.size() != 2 || !record) return;
    ReleaseLookup();
    WritePending();
    // A relation of an object with itself: the record's pairs on either side.
    for (int side = 0; side < 2; ++side) {
        OBL_RelationBranch* branch = mBranches[side];
        if (branch->mObject != object || !branch->mIndex) continue;
        std::unique_ptr<FBL_ArraySet> partners(Partners(branch, record));
        if (!partners->GetCount()) continue;
        for (uint32_t i = 1; i <= partners->GetCount(); ++i) {
            const uint32_t p = partners->GetItem(i);
            UnlinkRecords(side == 0 ? OBL_RecordPair{record, p} : OBL_RecordPair{p, record});
        }
        if (!control) continue;
        OBL_BaseObject* other = OtherOf(branch)->mObject;
        if (!other) continue;
        for (uint32_t i = 1; i <= partners->GetCount(); ++i) {
            const uint32_t p = partners->GetItem(i);
            // The record itself, in a relation of an object with itself, is
            // being deleted by the caller.
            if (other == object && p == record) continue;
            if (other->GetOwnTable()->IsLive(p)) other->DeleteRecordByID(p);
        }
    }
}

void OBL_BinRelation::RemoveAllLinks(OBL_BaseObject* object, uint8_t control) {
    if (mBranches.size() != 2) return;
    ReleaseLookup();
    WritePending();
    OBL_RelationBranch* branch = BranchOf(object);
    if (!branch || !branch->mIndex) return;
    OBL_BaseObject* other = OtherOf(branch)->mObject;
    // Every pair names a record of this side: all pairs go, so new records
    // never inherit old partners. The partners to delete are collected first.
    std::unique_ptr<FBL_BitSet> partners;
    if (control && other && other != object) partners.reset(FindLinkedSet(object, other));
    ClearPairs();
    if (!partners || partners->IsEmpty()) return;
    FBL_BitSetIterator it(*partners);
    for (uint32_t p = it.FirstValue(); p; p = it.NextValue())
        if (other->GetOwnTable()->IsLive(p)) other->DeleteRecordByID(p);
}

// ---------------------------------------------------------------- storage

void OBL_BinRelation::DropStorage() {
    ReleaseLookup();
    // The files go: a run waiting for them goes with them.
    DropPending();
    for (OBL_RelationBranch* b : mBranches) {
        if (!b->mIndex) continue;
        while (b->mIndex->IsOpen()) b->mIndex->Close();
        if (b->mIndex->Exists()) b->mIndex->Delete();
    }
    OBL_Relation::DropStorage();
}

void OBL_BinRelation::ChangeBranchType(OBL_RelationBranch* branch, uint16_t relationType) {
    if (!branch) return;
    ReleaseLookup();
    WritePending();
    const bool wasSingle = branch->IsSingle();
    const bool willBeSingle = relationType == 1;
    if (wasSingle == willBeSingle || mBranches.size() != 2 || !branch->mIndex) {
        branch->mRelationType = relationType;
        return;
    }
    OBL_RelationBranch* other = OtherOf(branch);
    const int side = branch == mBranches[0] ? 0 : 1;
    if (willBeSingle) {
        // Each record of the other side may keep one partner on this side
        // only: refused while some has more.
        const uint32_t maximum = other->mObject ? other->mObject->GetOwnTable()->GetMaxRecordID() : 0;
        std::unique_ptr<FBL_BitSet> keys(branch->mIndex->SelectRangeAsBits(nullptr, true, nullptr, true, maximum));
        if (!keys) keys.reset(new FBL_BitSet(maximum));
        FBL_BitSetIterator it(*keys);
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) {
            mSides[1 - side]->mValue = r;
            uint32_t count = 0;
            if (other->mIndex->FindFirst(&count) && count > 1) throw xFBL_Exception(fbl::kCanNotRelate);
        }
    }
    branch->mRelationType = relationType;
    if (other->mIndex) {
        while (other->mIndex->IsOpen()) other->mIndex->Close();
        if (other->mIndex->Exists()) other->mIndex->Delete();
    }
    MakeIndex(other);
    // Built again from this branch's index, with the new uniqueness.
    StIndexOpen rebuilt(other->mIndex);
}
