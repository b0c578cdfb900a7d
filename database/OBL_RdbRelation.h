// OBL_RdbRelation and OBL_RdbRelationMult: key relations, which relate the
// records of two base objects whose key fields hold equal values, the way a
// relational foreign key does. They store nothing: partners are found by
// searching the other side's key field. Both report link type 2.
//
// OBL_RdbRelation has one key pair and two branches, one per side; a
// branch's key field is the relation's key field on that side (not the RecID
// field), its relation type 1 when that field is Unique and 0 otherwise, its
// control 0. OBL_RdbRelationMult holds several key pairs between the same two
// base objects (left fields on one, right fields on the other) and answers
// the records that match on every pair.
//
// Key types. A pair compares typed values, never raw bytes:
//   - fields of one type code compare their values as the type does;
//   - String and VarChar compare as text, this side's text cut to the other
//     field's length;
//   - integer fields of different widths and signs (Byte, Short, UShort,
//     Medium, UMedium, Long, ULong, LLong, ULLong, RecID, object pointer)
//     compare as numbers: a value the other type cannot hold matches nothing.
// Any other pair of different types is refused when the relation is made (or
// the pair added) with kCanNotRelate (550), naming neither as the other.
// A NULL key matches nothing.
//
// Lookups. PrepareLookup (object) readies the lookups from that object's
// side: the other side's key field gets its index (made and built when it
// has none). On a writable database the Indexed flag is set and stored, so
// the index stays; on a read-only database nothing is stored: the index is
// built in the database's temporary file for the session and the Indexed
// flag is set in memory only. EndLookup closes the key indexes opened for
// the lookups; an index made for a read-only lookup goes again (the field's
// flags as they were before PrepareLookup). FindLinkedRecords answers
// without a PrepareLookup as well (the field's own search then scans or
// uses its index).
//
// The lookups leave both key fields' current values as they were: a value
// is read into a buffer of the relation's own, never into a field's buffer.
//
// Constant answers: CanDeleteRecord true; LinkRecords true storing nothing;
// UnlinkRecords, RemoveRecordLinks, RemoveAllLinks, InitLink and
// ChangeBranchType nothing; FindFirstLinkedRecord 0; FindLinkingRecords the
// partners read from the right side (an empty set for an object that is not
// the right side's); FindLinkedSet none; IsEmpty true (Drop drops nothing).
//
// A base object that is neither side of a key relation has no partners
// through it (an empty set), rather than lookups that read another object's
// field with its RecIDs.
//
// Ownership: the SELECT parser's key relations (field-link flag set) belong
// to its link list and are listed neither by the database nor by the base
// objects; the key fields are not owned. Threads: the host's thread.
#ifndef OSTROVANE_DATABASE_OBL_RDBRELATION_H
#define OSTROVANE_DATABASE_OBL_RDBRELATION_H

#include <cstdint>
#include <vector>

#include "database/OBL_Relation.h"

class FBL_ArraySet;
class FBL_BaseField;
class FBL_BitSet;
class OBL_BaseObject;

namespace obl {
// Whether values of the two fields can be compared as a key pair (see the
// header comment); the relation raises 550 when not.
bool KeyFieldsComparable(const FBL_BaseField* a, const FBL_BaseField* b);
// The partners through one key pair: the records of other's table whose
// value equals own's value of the record; none for record 0, empty for a
// NULL value. The caller deletes the set. Neither field's current value
// changes.
FBL_ArraySet* FindByKeyPair(FBL_BaseField* own, FBL_BaseField* other, uint32_t record);
} // namespace obl

// The lookup state of one key field: what PrepareLookup changed, so that
// EndLookup can put it back.
struct OBL_KeyLookup {
    FBL_BaseField* mField = nullptr;
    uint8_t mFlagSetInMemory = 0;
};

class OBL_RdbRelation : public OBL_Relation {
public:
    // 550 when the key types cannot be compared; 308 for a field without
    // base object.
    OBL_RdbRelation(FBL_BaseField* left, FBL_BaseField* right, bool fieldLink = true,
                    const char* name = nullptr);
    ~OBL_RdbRelation() override;

    uint8_t GetLinkType() override { return 2; }
    bool CanDeleteRecord(OBL_BaseObject*) override { return true; }
    bool LinkRecords(const OBL_RecordPair&) override { return true; }
    void UnlinkRecords(const OBL_RecordPair&) override {}
    void PrepareLookup(OBL_BaseObject* object) override;
    void EndLookup() override;
    uint32_t FindFirstLinkedRecord(OBL_BaseObject*, uint32_t) override { return 0; }
    FBL_ArraySet* FindLinkedRecords(OBL_BaseObject* object, uint32_t record) override;
    FBL_ArraySet* FindLinkingRecords(OBL_BaseObject* object, uint32_t record) override;
    FBL_BitSet* FindLinkedSet(OBL_BaseObject*, OBL_BaseObject*) override { return nullptr; }
    void RemoveRecordLinks(OBL_BaseObject*, uint32_t, uint8_t) override {}
    void RemoveAllLinks(OBL_BaseObject*, uint8_t) override {}
    void InitLink() override {}
    // Two branches; a third raises 307.
    OBL_RelationBranch* AddBranch(OBL_BaseObject* object, uint16_t relationType, uint8_t control,
                                  bool doNotRegister = false) override;
    // The branches and the key fields on the object go (the relation only
    // waits to be deleted then: its lookups answer empty sets).
    void ForgetObject(OBL_BaseObject* object) override;
    bool IsEmpty() override { return true; }
    void ChangeBranchType(OBL_RelationBranch*, uint16_t) override {}

    FBL_BaseField* GetLeftField() const { return mLeft; }
    FBL_BaseField* GetRightField() const { return mRight; }

private:
    FBL_BaseField* mLeft;
    FBL_BaseField* mRight;
    std::vector<OBL_KeyLookup> mLookups;
};

class OBL_RdbRelationMult : public OBL_Relation {
public:
    explicit OBL_RdbRelationMult(bool fieldLink = true, const char* name = nullptr);
    ~OBL_RdbRelationMult() override;

    // Appends a key pair: 550 when the types cannot be compared, 307 when
    // the left field is not on the first pair's left base object (or the
    // right not on its right one).
    void AddKeyField(FBL_BaseField* left, FBL_BaseField* right);
    uint32_t GetKeyPairCount() const { return static_cast<uint32_t>(mKeys.size() / 2); }

    uint8_t GetLinkType() override { return 2; }
    bool CanDeleteRecord(OBL_BaseObject*) override { return true; }
    bool LinkRecords(const OBL_RecordPair&) override { return true; }
    void UnlinkRecords(const OBL_RecordPair&) override {}
    void PrepareLookup(OBL_BaseObject* object) override;
    void EndLookup() override;
    uint32_t FindFirstLinkedRecord(OBL_BaseObject*, uint32_t) override { return 0; }
    // The partners for every pair, intersected in pair order; none for 0.
    FBL_ArraySet* FindLinkedRecords(OBL_BaseObject* object, uint32_t record) override;
    FBL_ArraySet* FindLinkingRecords(OBL_BaseObject* object, uint32_t record) override;
    FBL_BitSet* FindLinkedSet(OBL_BaseObject*, OBL_BaseObject*) override { return nullptr; }
    void RemoveRecordLinks(OBL_BaseObject*, uint32_t, uint8_t) override {}
    void RemoveAllLinks(OBL_BaseObject*, uint8_t) override {}
    void InitLink() override {}
    bool IsEmpty() override { return true; }
    void ChangeBranchType(OBL_RelationBranch*, uint16_t) override {}
    void ForgetObject(OBL_BaseObject* object) override;

private:
    // True when the object is the left side (owns the first left field).
    bool IsLeftSide(OBL_BaseObject* object) const;

    // Not owned: left, right, left, right, ...
    std::vector<FBL_BaseField*> mKeys;
    std::vector<OBL_KeyLookup> mLookups;
};

#endif
