/*
 * Builds the search as a doubly linked list of groups that starts with one empty group, so
 * conditions can be added to the first group at once.
 */
#include "database/OBL_SearchSet.h"

void OBL_SearchGroup::AddFieldValue(FBL_BaseField* field, const char* value) {
    for (uint32_t i = 1; i <= mConditions.GetCount(); ++i) {
        OBL_FieldCondition* c = mConditions.Get(i);
        // Fields are matched by pointer, so a group holds one condition per field: adding 1 and
        // then 2 for it leaves 2.
        if (c->mField == field) {
            c->mValue = FBL_String(value);
            return;
        }
    }
    mConditions.Append(new OBL_FieldCondition(field, value));
}

OBL_SearchSet::OBL_SearchSet(OBL_BaseObject* object) : mObject(object) { AddCondition(new OBL_SearchGroup); }

OBL_SearchSet::~OBL_SearchSet() {
    for (OBL_SearchGroup* g = mFirst; g;) {
        // The successor is read before the delete frees the group holding it.
        OBL_SearchGroup* next = g->mNext;
        delete g;
        g = next;
    }
}

void OBL_SearchSet::AddCondition(OBL_SearchGroup* group) {
    if (!group) return;
    group->mPrevious = mLast;
    group->mNext = nullptr;
    if (mLast)
        mLast->mNext = group;
    else
        mFirst = group;
    mLast = group;
    ++mCount;
}

OBL_SearchGroup* OBL_SearchSet::GetGroup(uint16_t position) const {
    if (position < 1 || position > mCount) return nullptr;
    OBL_SearchGroup* g = mFirst;
    for (uint16_t i = 1; i < position && g; ++i) g = g->mNext;
    return g;
}
