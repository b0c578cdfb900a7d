/*
 * Holds what the link kinds share: bounded reading of structure-stream pieces, registration with
 * the database, the link's catalogue item, and branch searches. The searches ask the derived class
 * for its branch count, objects and controls by 1-based position, and FindBranch is the base of
 * the others that look for an object. StoreProperties and DeleteCatalogueItem share
 * mCatalogueItem, where 0 means not stored. The default lookups return new empty sets that the
 * caller deletes.
 */
#include "database/OBL_Link.h"

#include <string>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"

#include "core/FBL_FileStream.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItem.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

namespace {

// The longest name a structure stream may carry for a link or a base
// object.
constexpr uint32_t kMaxStreamName = 1024;

[[noreturn]] void RaiseCantRead() { throw xFBL_Exception(fbl::kCantReadDomain); }

// The bytes of the stream after its position.
uint64_t BytesLeft(FBL_FileStream* stream) {
    const uint64_t length = stream->GetLength();
    const uint64_t position = stream->GetPosition();
    // A position at or past the end gives 0; the unsigned subtraction would otherwise wrap to a
    // huge count and pass every bound check.
    return position < length ? length - position : 0;
}

} // namespace

// Reads a stream string bounded by the bytes left; 321 past them.
FBL_String OBL_ReadStreamName(FBL_FileStream* stream) {
    if (BytesLeft(stream) < 4) RaiseCantRead();
    uint8_t word[4];
    stream->Read(word, 4);
    const uint32_t length = fbl::Load32(word, stream->NeedsSwap());
    // Both bounds are checked before the buffer is allocated, so a damaged length word costs no
    // memory: 1025 is refused even when that many bytes follow.
    if (length > kMaxStreamName || length > BytesLeft(stream)) RaiseCantRead();
    std::string text(length, '\0');
    if (length) stream->Read(text.data(), length);
    return FBL_String(text.c_str());
}

uint16_t OBL_ReadStreamU16(FBL_FileStream* stream) {
    if (BytesLeft(stream) < 2) RaiseCantRead();
    uint8_t word[2];
    stream->Read(word, 2);
    return fbl::Load16(word, stream->NeedsSwap());
}

void OBL_WriteStreamU16(FBL_FileStream* stream, uint16_t value) {
    uint8_t word[2];
    fbl::Store16(word, value, stream->NeedsSwap());
    stream->Write(word, 2);
}


OBL_Link::OBL_Link(OBL_DataBase* db, bool fieldLink) : mDataBase(db), mFieldLink(fieldLink ? 1 : 0) {
    // The derived part does not exist yet here, so RegisterLink can keep the pointer but must not
    // call the pure virtual operations.
    if (mDataBase && !mFieldLink) mDataBase->RegisterLink(this);
}

OBL_Link::~OBL_Link() {
    if (mDataBase && !mFieldLink) mDataBase->UnregisterLink(this);
}

FBL_ArraySet* OBL_Link::FindLinkedRecords(OBL_BaseObject*, uint32_t) { return new FBL_ArraySet(); }
FBL_ArraySet* OBL_Link::FindLinkingRecords(OBL_BaseObject*, uint32_t) { return new FBL_ArraySet(); }
FBL_BitSet* OBL_Link::FindLinkedSet(OBL_BaseObject*, OBL_BaseObject* other) {
    return new FBL_BitSet(other && other->GetOwnTable() ? other->GetOwnTable()->GetMaxRecordID() : 0);
}

uint32_t OBL_Link::StoreProperties() {
    if (!mDataBase || mDataBase->IsReadOnly()) return mCatalogueItem;
    OBL_SysItem* catalogue = mDataBase->GetSysItem();
    if (!catalogue || !mDataBase->GetOwnItem()) return mCatalogueItem;
    // Only the first call adds an item; later calls overwrite the type and name on the same one.
    if (!mCatalogueItem) mCatalogueItem = catalogue->AddItem(mDataBase->GetOwnItem(), fbl::kKindLink);
    catalogue->SetNumValue(mCatalogueItem, fbl::kPropLinkType, int32_t{GetLinkType()});
    catalogue->SetValue(mCatalogueItem, fbl::kPropLinkName, GetName().c_str());
    return mCatalogueItem;
}

void OBL_Link::WriteStructure(FBL_FileStream* stream) {
    uint8_t type = GetLinkType();
    stream->Write(&type, 1);
    stream->WriteString(GetName().c_str());
}

uint16_t OBL_Link::FindBranch(OBL_BaseObject* object, uint16_t from) {
    const uint16_t count = GetBranchCount();
    // A start of 0 counts as 1, since position 0 is the answer for no branch.
    for (uint16_t i = from ? from : 1; i <= count; ++i)
        if (GetBranchObject(i) == object) return i;
    return 0;
}

bool OBL_Link::Connects(OBL_BaseObject* a, OBL_BaseObject* b) {
    const uint16_t first = FindBranch(a);
    if (!first) return false;
    // An object linked to itself needs two branches: found at 1, it is searched for again from 2,
    // and a single branch gives false.
    if (a == b) return FindBranch(a, static_cast<uint16_t>(first + 1)) != 0;
    return FindBranch(b) != 0;
}

uint8_t OBL_Link::ControlFor(OBL_BaseObject* object) {
    const uint16_t branch = FindBranch(object);
    // The result 0 also stands for a branch whose control is 0; callers that must tell them apart
    // need FindBranch.
    if (!branch) return 0;
    uint16_t type = 0;
    uint8_t control = 0;
    GetBranchControl(branch, &type, &control);
    return control;
}

bool OBL_Link::HasNonSimpleBranch() {
    const uint16_t count = GetBranchCount();
    for (uint16_t i = 1; i <= count; ++i) {
        uint16_t type = 0;
        uint8_t control = 0;
        GetBranchControl(i, &type, &control);
        if (type != 1) return true;
    }
    return false;
}

void OBL_Link::DeleteCatalogueItem() {
    if (!mCatalogueItem || !mDataBase || mDataBase->IsReadOnly()) return;
    OBL_SysItem* catalogue = mDataBase->GetSysItem();
    if (!catalogue) return;
    // The branch items stand under the link's item and go with it.
    catalogue->DeleteRecordByID(mCatalogueItem);
    // With the item back at 0, a later StoreProperties adds a new one instead of writing to the
    // deleted record.
    mCatalogueItem = 0;
    catalogue->Flush();
}
