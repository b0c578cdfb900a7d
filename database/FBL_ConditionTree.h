// FBL_ConditionTree: a node of a WHERE tree, as the tables layer reads it.
//
// The SELECT parser builds the tree (ConditionNode, sql/OBL_ConditionNode.h,
// derives from this struct and adds what only the SQL layer reads: the
// parent and the FROM entry). The indexed table turns a tree into a record
// set (FBL_IndexedTable::SelectByCondition) and reads, beside the leaf
// fields of FBL_FieldCondition (operator kind, value text, option word): the
// two children of an AND or OR node, the negated flag and the field a leaf
// tests.
//
// Shape: AND (kind 2) and OR (kind 3) nodes have both children and never the
// negated flag (the parser negates leaves only: it swaps the comparison
// operators, and flags the leaf kinds that have no complement); every other
// kind is a leaf with its field.
//
// Ownership: a node owns its two children (DeleteConditionTree frees a
// tree); it does not own its field. Threads: the host's thread only.
#ifndef OSTROVANE_DATABASE_FBL_CONDITIONTREE_H
#define OSTROVANE_DATABASE_FBL_CONDITIONTREE_H

#include <cstdint>

#include "fields/interfaces/FBL_FieldCondition.h"

class FBL_BaseField;

struct FBL_ConditionTree : FBL_FieldCondition {
    enum TreeKind : uint8_t { kNoCondition = 1, kAnd = 2, kOr = 3 };

    FBL_ConditionTree() = default;
    FBL_ConditionTree(const FBL_ConditionTree&) = delete;
    FBL_ConditionTree& operator=(const FBL_ConditionTree&) = delete;
    virtual ~FBL_ConditionTree() = default;

    bool IsAnd() const { return mKind == kAnd; }
    bool IsOr() const { return mKind == kOr; }
    bool IsLeaf() const { return mKind != kAnd && mKind != kOr; }

    FBL_ConditionTree* mLeft = nullptr;
    FBL_ConditionTree* mRight = nullptr;
    uint8_t mNegated = 0;
    FBL_BaseField* mField = nullptr;
};

#endif
