// FBL_BaseField: whether a field is encrypted, the check of a key given for
// it, and the change of its files from one key to another.
//
// A field either has ciphers made from a key of its own (its catalogue row
// then keeps the key-check text "EncryptedExample") or uses its owner
// object's. A key is installed only after it was checked against a stored
// key-check text, the field's own or its owner's; a key that cannot be
// checked is refused (326), never installed unchecked.
//
// The index is enciphered with the value file; it is derived data, so a
// change of key re-enciphers it like the other files.
#include <cstring>
#include <memory>

#include "core/FBL_Exception.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"
#include "fields/interfaces/FBL_FieldOwner.h"
#include "fields/interfaces/FBL_FieldTable.h"

namespace {

// A key of length 0 counts as no key.
FBL_EncryptionKeyPtr RealKey(const FBL_EncryptionKeyPtr& key) {
    return key.get() && key->GetLength() != 0 ? key : FBL_EncryptionKeyPtr();
}

// Closes every open count of the file (for a cipher change of the index).
void CloseFully(FBL_EmbededFile* file) {
    while (file->IsOpen()) file->Close();
}

} // namespace

bool FBL_BaseField::IsEncrypted() {
    if (GetFirstCipher().get()) return true;
    FBL_FieldCatalogue* catalogue = GetCatalogue();
    const uint32_t item = GetCatalogueItem();
    if (!catalogue || !item) return false;
    return std::strtoul(catalogue->GetItemValue(item, fbl::kPropertyEncrypted).c_str(), nullptr, 10) != 0;
}

void FBL_BaseField::CheckEncryptionKey(const FBL_EncryptionKeyPtr& givenKey) {
    FBL_DataBaseServices* db = GetDataBase();
    if (!db || !db->IsOpen()) throw xFBL_DatabaseIsNotOpened();
    if (!IsEncrypted()) throw xFBL_WrongEncryptionKey();
    const FBL_EncryptionKeyPtr key = RealKey(givenKey);
    if (!key.get()) throw xFBL_WrongEncryptionKey();
    FBL_EncryptionPtr encryption = MakeEncryptedExample(kFBL_CipherBlowfish, key, false);

    FBL_FieldCatalogue* catalogue = GetCatalogue();
    const uint32_t item = GetCatalogueItem();
    if (catalogue && item && catalogue->FindItem(item, fbl::kPropertyEncryptedExample) != 0) {
        FBL_String example = catalogue->GetItemValue(item, fbl::kPropertyEncryptedExample);
        CheckKeyExample(key, example.c_str());
    } else {
        // The field uses its owner's key: the owner's cipher is the check.
        const FBL_EncryptionPtr& owner = mObject ? mObject->GetEncryption() : FBL_EncryptionPtr();
        if (!owner.get() || !encryption.get()) throw xFBL_WrongEncryptionKey();
        const bool same = owner->GetKeyCheck() ? std::strcmp(owner->GetKeyCheck(), encryption->GetKeyCheck()) == 0
                                               : owner->IsEqual(encryption);
        if (!same) throw xFBL_WrongEncryptionKey();
    }

    FBL_EncryptionPtr decryption = CreateBlowfish(key, true);
    SetFilesCipher(encryption, false);
    SetFilesCipher(decryption, true);
    if (FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr) {
        CloseFully(index);
        index->SetCipher(encryption, false);
        index->SetCipher(decryption, true);
    }
    // No block read with the old cipher stays in use.
    CloseStorageFiles();
    OpenStorageFiles();
}

void FBL_BaseField::Encrypt(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey) {
    const bool encrypted = IsEncrypted();
    FBL_EncryptionPtr oldDecryption = encrypted ? CreateBlowfish(RealKey(oldKey), true) : FBL_EncryptionPtr();
    FBL_EncryptionPtr current = GetSecondCipher();
    if (encrypted && (!current.get() || !oldDecryption.get() || !current->IsEqual(oldDecryption)))
        throw xFBL_WrongEncryptionKey();

    const FBL_EncryptionKeyPtr key = RealKey(newKey);
    FBL_EncryptionPtr newEncryption = MakeEncryptedExample(kFBL_CipherBlowfish, key, false);
    FBL_EncryptionPtr newDecryption = CreateBlowfish(key, true);
    RecryptFiles(current, newEncryption, newDecryption);

    if (FBL_FieldCatalogue* catalogue = GetCatalogue(); catalogue && GetCatalogueItem()) {
        const uint32_t item = GetCatalogueItem();
        catalogue->SetNumValue(item, fbl::kPropertyEncrypted, newEncryption.get() ? 1 : 0);
        if (newEncryption.get() && (!mObject || newEncryption.get() != mObject->GetEncryption().get()))
            catalogue->SetValue(item, fbl::kPropertyEncryptedExample, newEncryption->GetKeyCheck());
        FlushCatalogue();
    }
}

void FBL_BaseField::RecryptFiles(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& newEncryption,
                                 const FBL_EncryptionPtr& newDecryption) {
    FBL_EncryptionPtr current;
    if (!FilesUnderCipher(oldDecryption, &current)) return;
    for (FBL_EmbededFile* f : StorageFiles())
        if (f) f->Recrypt(current, newEncryption, newDecryption);
    if (!newEncryption.get()) {
        // Decrypted: the value file holds exactly the records' slots again
        // (enciphered files are kept in whole cipher units).
        if (FBL_EmbededFile* values = GetValueFile(); values && mTable)
            values->SetLength(uint64_t{mTable->GetMaxRecordID()} * GetValueSize());
    }
    RecryptIndexFile(current, newEncryption, newDecryption);
}

bool FBL_BaseField::FilesUnderCipher(const FBL_EncryptionPtr& oldDecryption, FBL_EncryptionPtr* current) {
    *current = GetSecondCipher();
    return !current->get() ? oldDecryption.get() == nullptr
                           : oldDecryption.get() && (*current)->IsEqual(oldDecryption);
}

void FBL_BaseField::RecryptIndexFile(const FBL_EncryptionPtr& current, const FBL_EncryptionPtr& newEncryption,
                                     const FBL_EncryptionPtr& newDecryption) {
    FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr;
    if (!index) return;
    CloseFully(index);
    if (index->Exists()) {
        index->Recrypt(current, newEncryption, newDecryption);
    } else {
        index->SetCipher(newEncryption, false);
        index->SetCipher(newDecryption, true);
    }
}

std::vector<FBL_EmbededFile*> FBL_BaseField::CipheredFiles() {
    std::vector<FBL_EmbededFile*> files;
    for (FBL_EmbededFile* f : StorageFiles())
        if (f) files.push_back(f);
    if (FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr) files.push_back(index);
    return files;
}

uint64_t FBL_BaseField::PlainLengthOf(FBL_EmbededFile* file) {
    // The value file holds exactly the records' slots again.
    if (file && file == GetValueFile() && mTable) return uint64_t{mTable->GetMaxRecordID()} * GetValueSize();
    return 0;
}
