// The base object's part of the old structure stream: its writer, the
// reader of what follows the head, and LoadFromStream, which makes an
// object (with its children) from the stream.
//
// The stream comes from a file: a damaged one must give 321, never a huge
// allocation, a recursion as deep as the stream is long, or an object that
// shares an id, a name or a parent it was not listed under. So every count
// is compared with the bytes left (each field header takes at least
// kMinFieldHeader bytes, each object at least kMinObjectBytes) before
// anything is made for it, and an object's chain never grows past
// kMaxStreamNesting levels.
#include <cstring>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_FieldFactory.h"
#include "database/OBL_ObjectTable.h"
#include "fields/base/FBL_BaseField.h"

namespace {

// A name (4-byte length, no bytes), a type byte and two flag bytes.
constexpr uint64_t kMinFieldHeader = 7;
// The head with empty names and no fields or children: two string lengths,
// the id, the two 16-bit words and the two counts.
constexpr uint64_t kMinObjectBytes = 4 + 4 + 4 + 2 + 2 + 4 + 4;

uint64_t BytesLeft(FBL_FileStream* stream) {
    const uint64_t length = stream->GetLength();
    const uint64_t at = stream->GetPosition();
    return at < length ? length - at : 0;
}

// Raises 321 unless the stream still has n bytes.
void Need(FBL_FileStream* stream, uint64_t n) {
    if (BytesLeft(stream) < n) throw xFBL_CantReadDomain();
}

uint32_t Read32(FBL_FileStream* stream) {
    Need(stream, 4);
    uint8_t word[4];
    stream->Read(word, 4);
    return fbl::Load32(word, stream->NeedsSwap());
}

uint16_t Read16(FBL_FileStream* stream) {
    Need(stream, 2);
    uint8_t word[2];
    stream->Read(word, 2);
    return fbl::Load16(word, stream->NeedsSwap());
}

FBL_String ReadText(FBL_FileStream* stream) {
    const uint32_t n = Read32(stream);
    Need(stream, n);
    std::vector<char> bytes(n);
    if (n) stream->Read(bytes.data(), n);
    return FBL_String(bytes.data(), n);
}

void Write32(FBL_FileStream* stream, uint32_t value) {
    uint8_t word[4];
    fbl::Store32(word, value, stream->NeedsSwap());
    stream->Write(word, 4);
}

void Write16(FBL_FileStream* stream, uint16_t value) {
    uint8_t word[2];
    fbl::Store16(word, value, stream->NeedsSwap());
    stream->Write(word, 2);
}

// Deletes the object and, first, every descendant (each destructor takes
// its object out of its parent's children and the database's arrays).
void DeleteTree(OBL_BaseObject* object) {
    while (!object->GetChildren().empty()) DeleteTree(object->GetChildren().back());
    delete object;
}

// One object and its children; enclosing is the object whose children are
// being read (none at the top).
OBL_BaseObject* LoadObject(FBL_FileStream* stream, OBL_DataBase* db, OBL_BaseObject* enclosing) {
    const FBL_String name = ReadText(stream);
    const auto id = static_cast<int32_t>(Read32(stream));
    const FBL_String parentName = ReadText(stream);
    const auto inheritanceType = static_cast<uint8_t>(Read16(stream) & 0xFF);
    const uint16_t abstract = Read16(stream);

    // A user id that no object has, and a name no object has: a second
    // object on the same record files or the same name would corrupt both.
    if (id <= 0 || id >= fbl::kSysItemID || db->FindBaseObjectByID(id)) throw xFBL_CantReadDomain();
    if (name.IsEmpty() || db->FindBaseObject(name.c_str())) throw xFBL_CantReadDomain();
    OBL_BaseObject* parent = nullptr;
    if (enclosing) {
        // A child is listed under its parent and names it.
        if (CompareNoCase(parentName.c_str(), enclosing->GetName()) != 0) throw xFBL_CantReadDomain();
        parent = enclosing;
    } else if (!parentName.IsEmpty()) {
        // An object named as parent that does not exist leaves a root.
        parent = db->FindBaseObject(parentName.c_str());
        if (parent && parent->IsSystemTable()) throw xFBL_CantReadDomain();
    }
    if (parent) {
        if (inheritanceType != 1 && inheritanceType != 2) throw xFBL_CantReadDomain();
        if (parent->GetChildrenType() != 0 && parent->GetChildrenType() != inheritanceType)
            throw xFBL_CantReadDomain();
        if (parent->GetChain().size() >= OBL_BaseObject::kMaxStreamNesting) throw xFBL_CantReadDomain();
    }

    auto* object = new OBL_BaseObject(db, name.c_str(), id, parent, inheritanceType);
    try {
        object->Finish();
        object->SetAbstract(abstract != 0);
        object->ReadStructure(stream);
    } catch (...) {
        DeleteTree(object);
        throw;
    }
    return object;
}

} // namespace

void OBL_BaseObject::WriteStructure(FBL_FileStream* stream) {
    if (!stream || !mOwnTable) FBL_RaiseAssertion();
    stream->WriteString(mName.c_str());
    Write32(stream, static_cast<uint32_t>(mID));
    stream->WriteString(mParent ? mParent->GetName() : "");
    Write16(stream, mParent ? mInheritanceType : 0);
    Write16(stream, mAbstract ? 1 : 0);
    const uint32_t first = mOwnTable->GetSystemFieldCount() + 1;
    const uint32_t last = mOwnTable->GetFieldCount();
    Write32(stream, last >= first ? last - first + 1 : 0);
    for (uint32_t i = first; i <= last; ++i) mOwnTable->GetField(i)->SaveHeader(stream);
    Write32(stream, static_cast<uint32_t>(mChildren.size()));
    for (OBL_BaseObject* child : std::vector<OBL_BaseObject*>(mChildren)) child->WriteStructure(stream);
}

void OBL_BaseObject::ReadStructure(FBL_FileStream* stream) {
    if (!stream || !mOBLDataBase) FBL_RaiseAssertion();
    if (!mOwnTable) Finish();
    const uint32_t fields = Read32(stream);
    if (fields > BytesLeft(stream) / kMinFieldHeader) throw xFBL_CantReadDomain();
    for (uint32_t i = 0; i < fields; ++i) {
        std::unique_ptr<FBL_BaseField> field(FBL_BaseField::LoadFieldFromStream(stream));
        // A type the field layer reads but no base object keeps (the
        // catalogue would refuse it at the next open).
        if (!OBL_FieldFactory::HasClass(field->GetType())) throw xFBL_CantReadDomain();
        // Two fields of one name in a chain (RecID included) would answer
        // FindField for each other.
        if (FindField(field->GetName().c_str())) throw xFBL_CantReadDomain();
        AttachField(field.release());
    }
    InitTables();
    const uint32_t children = Read32(stream);
    if (children > BytesLeft(stream) / kMinObjectBytes) throw xFBL_CantReadDomain();
    for (uint32_t i = 0; i < children; ++i) LoadObject(stream, mOBLDataBase, this);
}

OBL_BaseObject* OBL_BaseObject::LoadFromStream(FBL_FileStream* stream, OBL_DataBase* db) {
    if (!db) db = OBL_DataBase::GetLoadingDataBase();
    if (!stream || !db) throw xFBL_Exception(fbl::kAssertionNull);
    return LoadObject(stream, db, nullptr);
}
