// ConditionNode: one node of the WHERE tree of a SELECT statement.
//
// The SELECT parser builds the tree; the indexed table turns it into a
// record set through FBL_ConditionTree (database/FBL_ConditionTree.h: the
// children, the negated flag and a leaf's field), and a field answers a leaf
// through FBL_FieldCondition (fields/interfaces/FBL_FieldCondition.h: the
// operator kind, the value text and the option word), the two views this
// node derives from. What only the SQL layer reads lives here: the parent
// and the FROM entry.
//
// Kinds: 2 AND, 3 OR (both children, never negated), 1 the place of a join
// predicate, 0 no operator; leaves 5 "=", 6 "<", 7 ">", 8 "<=", 9 ">=",
// 10 "<>", 11 LIKE, 12 REGEX, 13 IS NULL, 14 IS NOT NULL, 15 LEFT. The value
// is the literal's text as written (empty for IS NULL and IS NOT NULL); the
// option (mWord) is 1 for a case-sensitive LIKE or REGEX and 0 for
// "NO_CASE", the prefix length for LEFT, 0 otherwise.
//
// Ownership: a node owns its children, which are ConditionNodes too;
// DeleteConditionTree is the one way a tree is freed. The parser that built
// a tree owns it; readers never change or free it. The field and the FROM
// entry are not owned. Threads: the host's thread only.
#ifndef OSTROVANE_SQL_OBL_CONDITIONNODE_H
#define OSTROVANE_SQL_OBL_CONDITIONNODE_H

#include "database/FBL_ConditionTree.h"

class OBL_Object;

struct ConditionNode : FBL_ConditionTree {
    // The children as the SQL layer's nodes (none in a leaf).
    ConditionNode* Left() const { return static_cast<ConditionNode*>(mLeft); }
    ConditionNode* Right() const { return static_cast<ConditionNode*>(mRight); }

    ConditionNode* mParent = nullptr;
    // The FROM entry of a leaf's field; on AND and OR the entry of both
    // children when they share one, else none.
    OBL_Object* mTable = nullptr;
};

// Deletes the left subtree, the right subtree, then the node with its value
// text; none does nothing.
void DeleteConditionTree(ConditionNode* node);

#endif
