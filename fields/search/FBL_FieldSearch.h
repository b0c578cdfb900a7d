// Helpers shared by the field searches and the condition parser.
//
// The one rule for negation: a negated comparison and <> are taken within
// the records whose field is not NULL (as SQL does), so NOT f = 5, f <> 5
// and NOT f < 5 never return a record where f is NULL. Negating by
// exchanging the operators (= and <>, < and >=, > and <=) and negating by
// FBL_NotNullExcept give the same records.
//
// Ownership: both helpers take the set they are given (and delete it); the
// result is a new set the caller deletes.
//
// For the SQL layer: a WHERE leaf is answered by FindByConditionNode; a
// negated leaf is taken within the non-NULL records: negate with
// ConditionNode::Negated or with FBL_NotNullExcept, which agree. Text fields
// answer LIKE and REGEX with an FBL_RegExprFormula run over the live records;
// a pattern that does not compile, or a value on which the matcher reaches
// its limits, raises 305 with a message. Fields indexed by words cut values
// with FBL_WordList.
#ifndef OSTROVANE_FIELDS_FBL_FIELDSEARCH_H
#define OSTROVANE_FIELDS_FBL_FIELDSEARCH_H

#include <cstdint>

class FBL_BaseField;
class FBL_BitSet;
class FBL_Set;

// The set as a bit set of records 1 .. maxRecord (none: an empty set).
FBL_BitSet* FBL_TakeAsBitSet(FBL_Set* set, uint32_t maxRecord);

// The live records of the field's table whose value is not NULL, less the
// records of the set; an empty set at once when the set holds all of them.
FBL_BitSet* FBL_NotNullExcept(FBL_BaseField& field, FBL_Set* excluded);

#endif
