/*
 * Gives each index of repeating keys its page layout. The base constructor sets up the file and
 * directory, then the body installs the key page through which the inherited insertions, removals
 * and searches run. That page must be in place before the first Create, Open or Delete, which use
 * it unconditionally.
 */
#include "fields/index/FBL_SXKinds.h"

#include "core/FBL_Exception.h"
#include "fields/index/FBL_AdressedPage.h"
#include "fields/index/FBL_CountedPage.h"
#include "fields/index/FBL_StringPage.h"

FBL_SXNotUnique::FBL_SXNotUnique(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field)
    : FBL_SecondaryIndex(dataFile, id, field) {
    SetKeyPage(new FBL_CountedPage(this));
}

// The base wraps the field in an FBL_FieldIndexKeys that the index owns; the other overload only
// borrows its keys object.
FBL_SXNotUnique::FBL_SXNotUnique(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field)
    : FBL_SecondaryIndex(dataFile, id, field) {
    SetKeyPage(new FBL_CountedPage(this));
}

// The base destructor closes the file first, as Close still needs the page, then deletes the page.
FBL_SXNotUnique::~FBL_SXNotUnique() = default;

FBL_SXString::FBL_SXString(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field)
    : FBL_SecondaryIndex(dataFile, id, field) {
    SetKeyPage(new FBL_StringPage(this));
}

FBL_SXString::FBL_SXString(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field)
    : FBL_SecondaryIndex(dataFile, id, field) {
    SetKeyPage(new FBL_StringPage(this));
}

FBL_SXString::~FBL_SXString() = default;

FBL_SXOnBYTE::FBL_SXOnBYTE(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field, bool unique)
    : FBL_SecondaryIndex(dataFile, id, field) {
    // The base constructor has already sized the directory from the field's GetBucketCount.
    if (GetDirectory().GetBucketCount() != 256) FBL_RaiseAssertion();
    SetUnique(unique);
    SetKeyPage(new FBL_AdressedPage(this));
}

FBL_SXOnBYTE::FBL_SXOnBYTE(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field, bool unique)
    : FBL_SecondaryIndex(dataFile, id, field) {
    if (GetDirectory().GetBucketCount() != 256) FBL_RaiseAssertion();
    // Makes InsertKey refuse a value its page search finds, before any split.
    SetUnique(unique);
    SetKeyPage(new FBL_AdressedPage(this));
}

FBL_SXOnBYTE::~FBL_SXOnBYTE() = default;
