// FBL_FieldOwner: the base object that owns a field (a user-level table
// with its inheritance chain), as the field layer sees it.
//
// Fields read the object's identifier (negative for a temporary object), its
// catalogue item, its two ciphers and its database, and call the few
// operations below. The object layer's base object (OBL_BaseObject,
// database/OBL_BaseObject.h) implements this interface and extends it.
//
// Ownership: the object owns its physical tables and counted references to
// its ciphers; fields take their own counted references. Threads: the host's
// thread only.
#ifndef OSTROVANE_FIELDS_FBL_FIELDOWNER_H
#define OSTROVANE_FIELDS_FBL_FIELDOWNER_H

#include <cstdint>

#include "core/FBL_Encryption.h"

class F_ObjectPTR;
class FBL_BaseField;
class FBL_DataBaseServices;
class FBL_FieldLink;

class FBL_FieldOwner {
public:
    FBL_FieldOwner() = default;
    FBL_FieldOwner(const FBL_FieldOwner&) = delete;
    FBL_FieldOwner& operator=(const FBL_FieldOwner&) = delete;
    virtual ~FBL_FieldOwner() = default;

    int32_t GetID() const { return mID; }
    uint32_t GetCatalogueItem() const { return mCatalogueItem; }
    FBL_DataBaseServices* GetDataBase() const { return mDataBase; }
    // The enciphering and deciphering ciphers; none without a key.
    const FBL_EncryptionPtr& GetEncryption() const { return mEncryption; }
    const FBL_EncryptionPtr& GetDecryption() const { return mDecryption; }

    // True when the object holds a key or the catalogue marks it encrypted.
    virtual bool IsEncrypted() { return mEncryption.get() != nullptr; }
    // Flushes every table of the object's chain; nothing when the database
    // is read-only.
    virtual void Flush() = 0;
    // Moves to the record and deletes it.
    virtual void DeleteRecordByID(uint32_t record) = 0;
    // Marks for recalculation every method field whose expression uses the
    // field.
    virtual void MarkDependentMethodFields(FBL_BaseField* field) = 0;
    // The link side of an object-pointer field just attached to one of the
    // object's tables (the field owns it); none when the object keeps no
    // links or the table is not its own level (a child's copy of a parent's
    // field is no link of its own).
    virtual FBL_FieldLink* MakeFieldLink(F_ObjectPTR* field) {
        (void)field;
        return nullptr;
    }

protected:
    int32_t mID = 0;
    uint32_t mCatalogueItem = 0;
    FBL_DataBaseServices* mDataBase = nullptr;
    FBL_EncryptionPtr mEncryption;
    FBL_EncryptionPtr mDecryption;
};

#endif
