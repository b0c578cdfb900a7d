#include "database/OBL_Link.h"

#include "database/OBL_BaseObject.h"
#include "database/OBL_ObjectTable.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

FBL_ArraySet* OBL_Link::FindLinkedRecords(OBL_BaseObject*, uint32_t) { return new FBL_ArraySet(); }
FBL_ArraySet* OBL_Link::FindLinkingRecords(OBL_BaseObject*, uint32_t) { return new FBL_ArraySet(); }
FBL_BitSet* OBL_Link::FindLinkedSet(OBL_BaseObject*, OBL_BaseObject* other) {
    return new FBL_BitSet(other && other->GetOwnTable() ? other->GetOwnTable()->GetMaxRecordID() : 0);
}

uint16_t OBL_Link::FindBranch(OBL_BaseObject* object, uint16_t from) {
    const uint16_t count = GetBranchCount();
    for (uint16_t i = from ? from : 1; i <= count; ++i)
        if (GetBranchObject(i) == object) return i;
    return 0;
}

bool OBL_Link::Connects(OBL_BaseObject* a, OBL_BaseObject* b) {
    const uint16_t first = FindBranch(a);
    if (!first) return false;
    if (a == b) return FindBranch(a, static_cast<uint16_t>(first + 1)) != 0;
    return FindBranch(b) != 0;
}

uint8_t OBL_Link::ControlFor(OBL_BaseObject* object) {
    const uint16_t branch = FindBranch(object);
    if (!branch) return 0;
    uint16_t type = 0;
    uint8_t control = 0;
    GetBranchControl(branch, &type, &control);
    return control;
}
