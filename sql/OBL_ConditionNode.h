// ConditionNode: a leaf of a WHERE tree of the SQL layer.
//
// The SELECT parser writes the leaves; the field layer reads them as
// FBL_FieldCondition (fields/interfaces/FBL_FieldCondition.h: the operator kind, the
// value text and one word), from which the node derives.
//
// Ownership: the tree owns its leaves. Threads: the host's thread only.
#ifndef OSTROVANE_SQL_OBL_CONDITIONNODE_H
#define OSTROVANE_SQL_OBL_CONDITIONNODE_H

#include "fields/interfaces/FBL_FieldCondition.h"

struct ConditionNode : FBL_FieldCondition {};

#endif
