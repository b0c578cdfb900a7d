// OBL_SearchSet, OBL_SearchGroup, OBL_FieldCondition: a search of a base
// object's records for given field values, as an OR of groups, each group an
// AND of field = value conditions.
//
// A condition names a field of any level of the searched base object (or of
// a base object linked to it) and a value text, which the field's condition
// parser reads when the search runs. OBL_BaseObject::Find turns the set into
// a record set: every group's records are found, level by level down the
// chain (a condition on a parent level selects the own level's records that
// extend the matching parent records), and the groups are united. A group
// whose conditions name a base object linked to the searched one maps that
// object's records through the link first, so every set intersected holds
// RecIDs of one table.
//
// Ownership: the search set owns its groups, a group its conditions, a
// condition its value text; fields and the base object are not owned. A set
// is built, used by one Find and destroyed by its builder. Threads: the
// host's thread.
#ifndef OSTROVANE_DATABASE_OBL_SEARCHSET_H
#define OSTROVANE_DATABASE_OBL_SEARCHSET_H

#include <cstdint>

#include "core/FBL_Array.h"
#include "core/FBL_String.h"

class FBL_BaseField;
class OBL_BaseObject;

struct OBL_FieldCondition {
    OBL_FieldCondition(FBL_BaseField* field, const char* value) : mField(field), mValue(value) {}

    // Cleared before each evaluation; set when the scan of a linked base
    // object claims the condition.
    uint8_t mUsed = 0;
    FBL_BaseField* mField;
    FBL_String mValue;
};

class OBL_SearchGroup {
public:
    OBL_SearchGroup() = default;
    OBL_SearchGroup(const OBL_SearchGroup&) = delete;
    OBL_SearchGroup& operator=(const OBL_SearchGroup&) = delete;
    ~OBL_SearchGroup() = default;

    // Replaces the value text of the field's condition, or appends a new
    // condition for the field.
    void AddFieldValue(FBL_BaseField* field, const char* value);
    uint32_t GetCount() const { return mConditions.GetCount(); }
    // 1-based; none outside 1..count.
    OBL_FieldCondition* GetCondition(uint32_t position) const { return mConditions.Get(position); }

    OBL_SearchGroup* GetNext() const { return mNext; }
    OBL_SearchGroup* GetPrevious() const { return mPrevious; }

private:
    friend class OBL_SearchSet;

    OBL_SearchGroup* mNext = nullptr;
    OBL_SearchGroup* mPrevious = nullptr;
    FBL_Array<OBL_FieldCondition*> mConditions{10, true};
};

class OBL_SearchSet {
public:
    // One empty group to begin with.
    explicit OBL_SearchSet(OBL_BaseObject* object);
    OBL_SearchSet(const OBL_SearchSet&) = delete;
    OBL_SearchSet& operator=(const OBL_SearchSet&) = delete;
    // Frees every group and its conditions.
    ~OBL_SearchSet();

    // Appends a group made by the caller (the set owns it from then on).
    void AddCondition(OBL_SearchGroup* group);
    // 1-based; none outside 1..count.
    OBL_SearchGroup* GetGroup(uint16_t position) const;
    uint16_t GetGroupCount() const { return mCount; }
    OBL_SearchGroup* GetFirstGroup() const { return mFirst; }
    OBL_BaseObject* GetBaseObject() const { return mObject; }

private:
    OBL_BaseObject* mObject;
    OBL_SearchGroup* mFirst = nullptr;
    OBL_SearchGroup* mLast = nullptr;
    uint16_t mCount = 0;
};

#endif
