// OBL_BinRelation: a binary relation (link type 1), pairs of records of two
// base objects kept in two indexes of its own.
//
// Storage. One index per branch, keyed on a RecID of that branch's object,
// whose records are the partners on the other side: the first branch's
// index holds (a -> b) and the second's (b -> a) for every pair {a, b}. A
// branch's index is unique when the other branch is single (relation type
// 1), else not unique. The index files live in the database's index file
// with the ids IndexFileID(link item, 12) and (link item, 21): the link's
// catalogue item makes them the relation's own, so two relations between
// the same objects never share a file. InitLink stores the relation first
// when it has no item yet.
//
// Cardinality. LinkRecords {a, b} stores the pair only when both records
// are live in their objects and:
//   - with the first branch single, b has no partner yet;
//   - with the second branch single, a has no partner yet (both single, a
//     one-to-one relation: both checks);
//   - with neither single, the pair is not stored yet.
// Anything else answers false and stores nothing.
//
// Staying whole. Each index is consistent on its own (its open rebuilds one
// whose change a crash cut off); the pair of them is kept consistent thus:
//   - LinkRecords writes the first index, then the second; when the second
//     fails the first entry is taken out again before the error goes on;
//   - except that a run of LinkRecords calls goes into the first index
//     alone, which stays open and marked as changing for the run, and the
//     pairs wait in memory for the second (WritePending: the database's
//     Flush, any other operation on the pairs, the relation's end, or a
//     run of kPendingLimit pairs). WritePending closes the first index
//     whole before it marks the second, so the two are never marked at
//     once: a process that dies in a run leaves the first marked, and its
//     open builds it again from the second (the run's pairs are lost, as
//     any change since the last flush may be); one that dies while the
//     second is written leaves the second marked or a run behind, built
//     again from the first. A run costs no write of its own per pair: the
//     two indexes are each written once per run, not three times per pair.
//     Until the run is written the second index's expected key count is the
//     first's less the waiting pairs, so its staleness check still holds;
//     lookups through the second branch write the run first;
//   - an index file that is missing or stale at open is built again from the
//     other index (InitLink with one file: the missing one is rebuilt, never
//     left empty beside a full one);
//   - a process that died between the two writes left the second index a
//     change behind the first: InitLink finds their pair counts differ and
//     builds the second again from the first.
//
// Deletes. RemoveRecordLinks (a record of one side goes) unlinks the
// record's pairs and, with a non-zero control of that side, deletes the
// partners through their object's DeleteRecord. RemoveAllLinks (every record
// of one side goes) removes every pair (each pair names a record of that
// side) and, with a non-zero control, deletes every partner first collected.
//
// Ownership: the relation owns its branches and their index objects; the
// database owns the relation once registered (see OBL_Link). Threads: the
// host's thread; the indexes take their own locks.
#ifndef OSTROVANE_DATABASE_OBL_BINRELATION_H
#define OSTROVANE_DATABASE_OBL_BINRELATION_H

#include <cstdint>
#include <vector>

#include "database/OBL_Relation.h"

class OBL_BinRelation : public OBL_Relation {
public:
    // The index identifiers of the two branches.
    static constexpr uint16_t kFirstIndex = 12;
    static constexpr uint16_t kSecondIndex = 21;
    // The file kind of a relation index (bits 16..31 of its id).
    static constexpr uint16_t kIndexFileKind = 15;
    static uint64_t IndexFileID(uint32_t linkItem, uint16_t identifier) {
        return (uint64_t{linkItem} << 32) | (uint64_t{kIndexFileKind} << 16) | identifier;
    }

    // Registers in the database (when one is given).
    OBL_BinRelation(OBL_DataBase* db, const char* name);
    ~OBL_BinRelation() override;

    // ---- OBL_Link

    // Makes the index objects of both branches: both files there, nothing
    // more; neither, both created; one, the other rebuilt from it. 307
    // without two branches.
    void InitLink() override;
    bool HasLinkTable() override { return true; }
    uint8_t GetLinkType() override { return fbl::kLinkBinRelation; }
    bool CanDeleteRecord(OBL_BaseObject* object) override {
        (void)object;
        return true;
    }
    // A lookup window: the object's branch index stays open (its pages
    // held) until the matching EndLookup, so that each lookup of a walk
    // does not load them again. Any change of pairs ends the hold first.
    void PrepareLookup(OBL_BaseObject* object) override;
    void EndLookup() override;
    bool LinkRecords(const OBL_RecordPair& pair) override;
    // Removes the pair; nothing when it is not stored.
    void UnlinkRecords(const OBL_RecordPair& pair) override;
    // The number of partners of the record through the object's branch.
    uint32_t CountLinkedRecords(OBL_BaseObject* object, uint32_t record) override;
    uint32_t FindFirstLinkedRecord(OBL_BaseObject* object, uint32_t record) override;
    // None for RecID 0 or an object that is no branch's; else the partners in
    // ascending RecID order.
    FBL_ArraySet* FindLinkedRecords(OBL_BaseObject* object, uint32_t record) override;
    // Every partner stored for the object's side, sized to the other
    // object's highest RecID.
    FBL_BitSet* FindLinkedSet(OBL_BaseObject* object, OBL_BaseObject* other) override;
    void RemoveRecordLinks(OBL_BaseObject* object, uint32_t record, uint8_t control) override;
    void RemoveAllLinks(OBL_BaseObject* object, uint8_t control) override;

    // ---- OBL_Relation

    // Two branches; a third raises 307.
    OBL_RelationBranch* AddBranch(OBL_BaseObject* object, uint16_t relationType, uint8_t control,
                                  bool doNotRegister = false) override;
    // No pair in the first index.
    bool IsEmpty() override;
    // Each branch's index file that exists is closed and deleted.
    void DropStorage() override;
    // Nothing when neither the old nor the new type is 1; otherwise the
    // other branch's index (whose uniqueness follows this branch's type) is
    // made again for the new type: 550 when the pairs stored break the new
    // cardinality (nothing changes then), else its file is rebuilt from this
    // branch's index.
    void ChangeBranchType(OBL_RelationBranch* branch, uint16_t relationType) override;

    // ---- the rest

    OBL_RelationBranch* GetFirstBranch() const { return mBranches.empty() ? nullptr : mBranches[0]; }
    OBL_RelationBranch* GetSecondBranch() const { return mBranches.size() < 2 ? nullptr : mBranches[1]; }
    // The pairs stored.
    uint32_t CountPairs();
    // Writes the pairs of a run of LinkRecords into the second index (see
    // the class comment); nothing without a run. A failure drops the run's
    // pairs that did not reach both indexes' files (their index is marked
    // and built again from the other at its next open) and goes on.
    void WritePending() override;
    // The pairs of the current run waiting for the second index.
    uint32_t GetPendingCount() const { return static_cast<uint32_t>(mPending.size()); }
    static constexpr uint32_t kPendingLimit = 1u << 18;

private:
    class KeySide;
    // The branch whose object is the object (the first one when both are),
    // and the other; none when the object has no branch.
    OBL_RelationBranch* BranchOf(OBL_BaseObject* object) const;
    OBL_RelationBranch* OtherOf(OBL_RelationBranch* branch) const;
    // Makes the branch's index object (unique when the other branch is
    // single) over its file id.
    void MakeIndex(OBL_RelationBranch* branch);
    // The partners of the key through the branch's index (ascending).
    FBL_ArraySet* Partners(OBL_RelationBranch* branch, uint32_t key);
    // The first partner of the key, 0 when none.
    uint32_t FirstPartner(OBL_RelationBranch* branch, uint32_t key);
    bool PairExists(uint32_t a, uint32_t b);
    // Removes every pair (both files made again empty).
    void ClearPairs();

    // The key sides of the two indexes (the current key of each), owned.
    KeySide* mSides[2] = {nullptr, nullptr};

    // A run of LinkRecords (see the class comment): whether the relation
    // holds an open of the first index, the pairs waiting for the second
    // index, and with the first branch single a bit per waiting second
    // record (the one-partner check of a record whose pair waits).
    bool HoldIntact();
    void DropPending();
    bool IsPendingSecond(uint32_t b) const {
        return b / 64 < mPendingSeconds.size() && ((mPendingSeconds[b / 64] >> (b % 64)) & 1u) != 0;
    }
    bool mHeld = false;
    // The lookup window: its depth and the index it holds open.
    void ReleaseLookup();
    uint32_t mLookupDepth = 0;
    FBL_SecondaryIndex* mLookupIndex = nullptr;
    std::vector<OBL_RecordPair> mPending;
    std::vector<uint64_t> mPendingSeconds;
};

#endif
