// The index classes of repeating keys: FBL_SXNotUnique (fixed-size keys on
// counted pages), FBL_SXString (string key forms on string pages) and
// FBL_SXOnBYTE (Byte fields: one bucket per value, pages of records only).
// They differ from FBL_SecondaryIndex only in the key page they create.
//
// Ownership and threads: as FBL_SecondaryIndex.
//
// The field classes' MakeIndex chooses among these: the base field takes
// FBL_SXUnique for a Unique field, FBL_SXOnBYTE for a Byte field and
// FBL_SXNotUnique otherwise; the String and Text fields take string pages. A
// text field gives its keys as key forms (a length byte and at most 255
// characters) through GetValue, GetDataSize, PutValue and its comparison with
// its language; FBL_FieldIndexKeys lends text bounds by their key form's
// length.
#ifndef OSTROVANE_FIELDS_FBL_SXKINDS_H
#define OSTROVANE_FIELDS_FBL_SXKINDS_H

#include "fields/index/FBL_SecondaryIndex.h"

class FBL_SXNotUnique : public FBL_SecondaryIndex {
public:
    FBL_SXNotUnique(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field);
    FBL_SXNotUnique(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field);
    ~FBL_SXNotUnique() override;
};

class FBL_SXString : public FBL_SecondaryIndex {
public:
    FBL_SXString(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field);
    FBL_SXString(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field);
    ~FBL_SXString() override;
};

// The field's bucket count must be 256 (a Byte field's key descriptor).
// A Unique Byte field keeps this index too (its file layout does not depend
// on the flag): unique, a record whose value's bucket already holds records
// (a total above 0) is refused with 344.
class FBL_SXOnBYTE : public FBL_SecondaryIndex {
public:
    FBL_SXOnBYTE(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field, bool unique = false);
    FBL_SXOnBYTE(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field, bool unique = false);
    ~FBL_SXOnBYTE() override;
};

#endif
