// Test helpers of the field tests: the doubles of the tables layer and the
// byte-order cases and file access of the stored-file tests.
#ifndef OSTROVANE_TESTS_FIELDS_FIELDTESTSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_FIELDTESTSUPPORT_H

#include "fields/BF_Numeric.h"
#include "tests/core/FBL_BitSetFileSupport.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/FieldDoubles.h"

#endif
