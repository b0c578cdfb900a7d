/*
 * Rebuilds link objects from two stored forms, catalogue items and a sequential stream, in the
 * same steps: read type and name, get hold of the link, give it its stored settings, call
 * InitLink. Pointer links are looked up in their owner, so the owner's fields have to be loaded
 * beforehand, while binary relations are constructed here. A finished link is returned; a failed
 * lookup leaves as an exception.
 */
#include "database/OBL_LinkReader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_BinRelation.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_Link.h"
#include "database/OBL_SysItem.h"

namespace {

int32_t ParseSigned(const FBL_String& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

// The owner's link of the name (exact), none when it has none.
OBL_Link* LinkNamed(OBL_BaseObject* owner, const char* name) {
    // The type is tested before the name, so a binary relation sharing the name is passed over.
    for (OBL_Link* link : owner->GetLinks())
        if (link->GetLinkType() == fbl::kLinkObjectPtr && std::strcmp(link->GetName().c_str(), name) == 0) return link;
    return nullptr;
}

} // namespace

OBL_Link* OBL_LoadLink(OBL_DataBase* db, OBL_SysItem* catalogue, uint32_t item) {
    const int32_t type = ParseSigned(catalogue->GetItemValue(item, fbl::kPropLinkType));
    FBL_String name = catalogue->GetItemValue(item, fbl::kPropLinkName);
    if (type == fbl::kLinkObjectPtr) {
        const int32_t id = ParseSigned(catalogue->GetItemValue(item, fbl::kPropBaseObjectID));
        OBL_BaseObject* owner = db->FindBaseObjectByID(id);
        OBL_Link* link = owner ? LinkNamed(owner, name.c_str()) : nullptr;
        if (!link) throw xFBL_Exception(fbl::kAssertionNull);
        // The item has to be set first: a pointer link's LoadProperties returns at once without
        // one, leaving target and deletion control unread.
        link->SetCatalogueItem(item);
        link->LoadProperties(catalogue);
        link->InitLink();
        return link;
    }
    if (type != fbl::kLinkBinRelation) return nullptr;
    std::unique_ptr<OBL_BinRelation> relation(new OBL_BinRelation(db, name.c_str()));
    relation->SetCatalogueItem(item);
    relation->LoadProperties(catalogue);
    relation->InitLink();
    return relation.release();
}

OBL_Link* OBL_ReadLink(OBL_DataBase* db, FBL_FileStream* stream) {
    if (stream->GetPosition() >= stream->GetLength()) throw xFBL_Exception(fbl::kCantReadDomain);
    uint8_t type = 0;
    stream->Read(&type, 1);
    FBL_String name = OBL_ReadStreamName(stream);
    if (type == fbl::kLinkObjectPtr) {
        // The owner's name is consumed here because the link is found through it; ReadStructure
        // carries on with the target's name, so the reading order must stay as it is.
        FBL_String ownerName = OBL_ReadStreamName(stream);
        OBL_BaseObject* owner = db->FindBaseObject(ownerName.c_str());
        OBL_Link* link = owner ? LinkNamed(owner, name.c_str()) : nullptr;
        if (!link) throw xFBL_Exception(fbl::kAssertionNull);
        link->ReadStructure(stream);
        link->InitLink();
        return link;
    }
    if (type != fbl::kLinkBinRelation) throw xFBL_Exception(fbl::kCantReadDomain);
    std::unique_ptr<OBL_BinRelation> relation(new OBL_BinRelation(db, name.c_str()));
    relation->ReadStructure(stream);
    // The index files are named by the link's catalogue item: a schema read
    // from the old stream has no catalogue yet, and the upgrade makes them
    // once it has stored the schema.
    if (db->GetOwnItem()) relation->InitLink();
    return relation.release();
}
