// FBL_FieldCondition: a leaf of a WHERE tree, as the field layer reads it.
//
// The SELECT parser writes the leaves (ConditionNode, sql/OBL_ConditionNode.h,
// derives from this struct); a field's FindByConditionNode reads the operator
// kind, the value text and one word (for LIKE and REGEX the case-sensitive
// flag, 1 or 0 for "NO_CASE"; for LEFT the prefix length).
//
// A negated leaf is taken within the non-NULL records: the SQL layer negates
// a leaf with Negated or with FBL_NotNullExcept (fields/search/FBL_FieldSearch.h),
// which agree.
//
// Ownership: the tree owns its leaves. Threads: the host's thread only.
#ifndef OSTROVANE_FIELDS_FBL_FIELDCONDITION_H
#define OSTROVANE_FIELDS_FBL_FIELDCONDITION_H

#include <cstdint>

#include "core/FBL_String.h"

struct FBL_FieldCondition {
    enum Kind : uint8_t {
        kEqual = 5,
        kLess = 6,
        kGreater = 7,
        kLessOrEqual = 8,
        kGreaterOrEqual = 9,
        kNotEqual = 10,
        kLike = 11,
        kRegex = 12,
        kIsNull = 13,
        kIsNotNull = 14,
        kLeft = 15,
    };

    // The kind of the negated leaf: = and <>, < and >=, > and <= exchange.
    static uint8_t Negated(uint8_t kind) {
        switch (kind) {
            case kEqual: return kNotEqual;
            case kNotEqual: return kEqual;
            case kLess: return kGreaterOrEqual;
            case kGreaterOrEqual: return kLess;
            case kGreater: return kLessOrEqual;
            case kLessOrEqual: return kGreater;
            default: return kind;
        }
    }

    uint8_t mKind = 0;
    FBL_String mValue;
    uint32_t mWord = 0;
};

#endif
