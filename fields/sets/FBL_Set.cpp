/*
 * Defines the base destructors and an emptiness test resting on GetCount.
 */
#include "fields/sets/FBL_Set.h"

FBL_Set::~FBL_Set() = default;

bool FBL_Set::IsEmpty() const { return GetCount() == 0; }

FBL_SetIterator::~FBL_SetIterator() = default;
