// OBL_BaseObject: the schema (fields added, removed and retyped), its
// catalogue items, and the object's keys.
//
// Catalogue layout: the object's item (kind -2) under the database's item
// holds the object's properties; each field of its own level has an item of
// kind -3 under it, whose properties the field stores itself. A child's
// copies of its parent's fields share the parent fields' descriptors
// (files, index, catalogue item), so only the level that introduced a field
// stores or changes it, and every child follows.
//
// Field files are named by the field's position in its table. Every change
// of the field list renumbers the fields after the change, so that two
// fields never share a file: a renumbering that fails is raised and the
// renumberings made before it are undone, newest first.
//
// A type change stores the new type's description (type, "MaxLength",
// "Compressed" and the rest) twice: first complete under an item of the
// field kind beneath the field's own item, flushed before any file of the
// field is renamed; then, once the new values have their files' ids, over
// the field's own item, after which that item beneath goes and only then
// the old files (which the field layer keeps under its retired ids until
// asked). A process that dies part way leaves either no item beneath (the
// field's own item and files old, or both new) or one whose files tell
// which holds: the retired value file beside the value file means the new
// values are in, and the open takes the type from the item beneath and
// stores it over the field's own; otherwise the old type stays and the
// files are rolled back. The item beneath loses its type row first when it
// goes, so that one cut off while going is not read as a description. A
// read-only open makes the same choice and stores nothing.
//
// Keys: a change of key copies the files of the object's own level under
// the new key and swaps them in with one commit, together with the marks of
// the object's item ("Encrypted" -201, "EncryptedExample" -206) and of each
// rewritten field's item ("Encrypted" -302, "EncryptedExample" -332)
// (OBL_KeyChange): a change cut off anywhere leaves the old key's files and
// marks or the new key's. A temporary object has no catalogue item: its
// files are rewritten in place.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_BitSetFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_FieldFactory.h"
#include "database/OBL_KeyChange.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItem.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_ObjectPTR.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"

namespace {

// A key of length 0 counts as no key.
FBL_EncryptionKeyPtr RealKey(const FBL_EncryptionKeyPtr& key) {
    return key.get() && key->GetLength() != 0 ? key : FBL_EncryptionKeyPtr();
}

int32_t ParseSigned(const FBL_String& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

constexpr uint16_t kDefaultChangedLength = 20;
constexpr uint32_t kDefaultChangedSegment = 10240;

// The type settings of a field that AddField and ChangeFieldType give: a
// length for the String family and the binaries, a segment size for the
// BLOB family, a language for the text fields (none: the default).
void ApplyTypeSettings(FBL_BaseField* field, uint32_t size, FBL_Language* language) {
    const uint8_t type = field->GetType();
    switch (type) {
        case fbl::kTypeString:
        case fbl::kTypeVarChar:
        case fbl::kTypeFixedBinary:
        case fbl::kTypeVarBinary:
            if (auto* text = dynamic_cast<BF_STRING*>(field)) {
                if (size) text->SetMaxLength(static_cast<uint16_t>(size), false);
                if (language && type != fbl::kTypeFixedBinary && type != fbl::kTypeVarBinary)
                    text->SetLanguage(language, false);
            }
            break;
        case fbl::kTypeText:
        case fbl::kTypePicture:
        case fbl::kTypeBLOB:
            if (auto* blob = dynamic_cast<BF_BLOB*>(field)) {
                if (size) blob->SetSegmentSize(size, false);
            }
            if (auto* text = dynamic_cast<BF_TEXT*>(field); text && language) text->SetLanguage(language, false);
            break;
        default: break;
    }
}

// Closes every open count of a file.
void CloseFully(FBL_EmbededFile* file) {
    if (file)
        while (file->IsOpen()) file->Close();
}

} // namespace

// ---------------------------------------------------------------- catalogue

// The field made from the item beneath a field's item that a cut-off type
// change left, when the files show the new values in; the field attached
// otherwise. A writable open stores the choice: the new type over the
// field's item, the item beneath deleted.
static FBL_BaseField* SettleCutTypeChange(OBL_BaseObject* object, OBL_ObjectTable* table, OBL_SysItem* catalogue,
                                          uint32_t fieldItem, uint32_t pending, FBL_BaseField* attached) {
    FBL_BaseField* field = attached;
    // One without its type is one whose deletion was cut off, after the
    // field's own item was stored: it no longer counts.
    if (catalogue->FindItem(pending, fbl::kPropertyType) && attached->HasCommittedCutSwap()) {
        const int32_t type = ParseSigned(catalogue->GetItemValue(pending, fbl::kPropertyType));
        if (type < 0 || type > 255 || !OBL_FieldFactory::HasClass(static_cast<uint8_t>(type)))
            FBL_RaiseDamagedFile();
        std::unique_ptr<FBL_BaseField> made(FBL_BaseField::MakeFieldFromDescription(catalogue, pending));
        if (!made) FBL_RaiseDamagedFile();
        // Its keys are the field's own item's, which the change left alone.
        made->SetCatalogueItem(fieldItem);
        made->SetOwnerObject(object);
        table->RemoveField(attached);
        delete attached;
        field = made.release();
        field->AttachToTable(table, true, true);
    }
    OBL_DataBase* db = object->GetOBLDataBase();
    if (db && !db->IsReadOnly()) {
        if (field != attached) field->SaveProperties();
        catalogue->DeleteRecordByID(pending);
        catalogue->Flush();
    }
    return field;
}

uint32_t OBL_BaseObject::StoreToSysItems() {
    if (!mOBLDataBase || IsTemporary() || mSystemTable || mOBLDataBase->IsReadOnly()) return mCatalogueItem;
    OBL_SysItem* catalogue = mOBLDataBase->GetSysItem();
    if (!catalogue) return mCatalogueItem;
    if (!mCatalogueItem) mCatalogueItem = catalogue->AddItem(mOBLDataBase->GetOwnItem(), fbl::kCatalogueBaseObject);
    catalogue->SetValue(mCatalogueItem, fbl::kPropBaseObjectName, mName.c_str());
    catalogue->SetNumValue(mCatalogueItem, fbl::kPropBaseObjectID, mID);
    if (mParent) {
        catalogue->SetValue(mCatalogueItem, fbl::kPropBaseObjectParent, mParent->GetName());
        catalogue->SetNumValue(mCatalogueItem, fbl::kPropInheritanceType, int32_t{mInheritanceType});
    }
    catalogue->SetNumValue(mCatalogueItem, fbl::kPropAbstract, int32_t{mAbstract});
    // An object opened without its own key keeps the marks it had.
    if (mEncryption.get() || !IsEncrypted()) {
        catalogue->SetNumValue(mCatalogueItem, fbl::kPropBaseObjectEncrypted, mEncryption.get() ? 1 : 0);
        const FBL_EncryptionPtr& data = mOBLDataBase->GetDataEncryption();
        if (mEncryption.get() && mEncryption.get() != data.get() && mEncryption->GetKeyCheck())
            catalogue->SetValue(mCatalogueItem, fbl::kPropBaseObjectEncryptedExample, mEncryption->GetKeyCheck());
    }
    // The own level's fields; a parent level's are its object's.
    if (mOwnTable)
        for (uint32_t i = mOwnTable->GetSystemFieldCount() + 1; i <= mOwnTable->GetFieldCount(); ++i)
            mOwnTable->GetField(i)->SaveProperties();
    catalogue->Flush();
    return mCatalogueItem;
}

void OBL_BaseObject::LoadFromSysItems(OBL_SysItem* catalogue, uint32_t item) {
    if (!mOwnTable) Finish();
    if (catalogue && item) {
        for (uint32_t fieldItem : catalogue->FindItems(item, fbl::kCatalogueField)) {
            // An item without its type is what an add cut off before the
            // field's properties were stored left: no field was made.
            if (!catalogue->FindItem(fieldItem, fbl::kPropertyType)) continue;
            const int32_t type = ParseSigned(catalogue->GetItemValue(fieldItem, fbl::kPropertyType));
            if (type < 0 || type > 255 || !OBL_FieldFactory::HasClass(static_cast<uint8_t>(type)))
                FBL_RaiseDamagedFile();
            std::unique_ptr<FBL_BaseField> field(FBL_BaseField::MakeFieldFromDescription(catalogue, fieldItem));
            if (!field) FBL_RaiseDamagedFile();
            field->SetOwnerObject(this);
            // Formulas compile when the tables open, once every field is
            // there: one may read a field stored after it.
            FBL_BaseField* attached = field.release();
            attached->AttachToTable(mOwnTable, true, true);
            if (uint32_t pending = catalogue->FindItem(fieldItem, fbl::kCatalogueField))
                SettleCutTypeChange(this, mOwnTable, catalogue, fieldItem, pending, attached);
        }
        UpdateFieldList();
    }
    InitTables();
}

// ---------------------------------------------------------------- fields

// The own table's fields from the last down to position `from` take their
// position plus one; a failure puts back the ones done and is raised.
static void ShiftFilesUp(OBL_ObjectTable* table, uint32_t from) {
    std::vector<FBL_BaseField*> done;
    FBL_CleanUpOnFailure(
        [&] {
            for (uint32_t p = table->GetFieldCount(); p >= from && p > table->GetSystemFieldCount(); --p) {
                FBL_BaseField* f = table->GetField(p);
                done.push_back(f);
                f->RenumberFiles(static_cast<uint16_t>(p + 1));
            }
        },
        [&] {
            // Newest first (the lowest, whose number the one renamed before
            // it needs back), each to its own position; the one that failed
            // included: its renames made so far are undone too.
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                FBL_BaseField* f = *it;
                const uint16_t position = f->GetFieldPosition();
                FBL_DropFailure([&] { f->RenumberFiles(position); });
            }
        });
}

// The own table's fields from position `from` on take their positions, one
// lower than their files' numbers (a field before them left the table); a
// failure puts back the ones done and is raised.
static void ShiftFilesDown(OBL_ObjectTable* table, uint32_t from) {
    std::vector<FBL_BaseField*> done;
    FBL_CleanUpOnFailure(
        [&] {
            for (uint32_t p = from; p <= table->GetFieldCount(); ++p) {
                FBL_BaseField* f = table->GetField(p);
                done.push_back(f);
                f->RenumberFiles(static_cast<uint16_t>(p));
            }
        },
        [&] {
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                FBL_BaseField* f = *it;
                const uint16_t number = static_cast<uint16_t>(f->GetFieldPosition() + 1);
                FBL_DropFailure([&] { f->RenumberFiles(number); });
            }
        });
}

// The position the table's AddField gives a field with the catalogue item:
// after the last field whose item is smaller, never among the system fields.
static uint32_t PlaceOf(OBL_ObjectTable* table, uint32_t item) {
    uint32_t after = table->GetFieldCount();
    if (item)
        while (after > 0) {
            const uint32_t other = table->GetField(after)->GetCatalogueItem();
            if (other != 0 && other < item) break;
            --after;
        }
    if (!item) after = table->GetFieldCount();
    if (after < table->GetSystemFieldCount()) after = table->GetSystemFieldCount();
    return after + 1;
}

// Gives a child (and its children) a copy of a field added at the level.
static void AddCopyOfField(OBL_BaseObject* object, uint32_t level, FBL_BaseField* field) {
    const OBL_BaseObject::TableArray& chain = object->GetChain();
    if (level == 0 || level > chain.size()) return;
    OBL_ObjectTable* table = chain[level - 1];
    FBL_BaseField* copy = OBL_FieldFactory::CloneFieldAsType(field, table, 0);
    if (!copy) FBL_RaiseAssertion();
    copy->SetOwnerObject(object);
    // The files are the original's; this table's open count is its own.
    if (table->IsOpen() && copy->GetValueFile() && copy->GetValueFile()->Exists()) copy->OpenStorageFiles();
    object->UpdateFieldList();
    for (OBL_BaseObject* child : std::vector<OBL_BaseObject*>(object->GetChildren()))
        AddCopyOfField(child, level, copy);
}

// Takes the field of the level out of the object's table and every
// descendant's copy out of theirs, and deletes them; with deleteFiles the
// field's index and files go first.
static void RemoveFieldEverywhere(OBL_BaseObject* object, uint32_t level, FBL_BaseField* field, bool deleteFiles) {
    // The children's copies first (deepest first): they share the
    // descriptor the field's deletion frees last.
    for (OBL_BaseObject* child : std::vector<OBL_BaseObject*>(object->GetChildren())) {
        if (level == 0 || level > child->GetChain().size()) continue;
        OBL_ObjectTable* copyTable = child->GetChain()[level - 1];
        for (uint32_t i = 1; i <= copyTable->GetFieldCount(); ++i) {
            FBL_BaseField* copy = copyTable->GetField(i);
            if (copy->GetDescriptor() != field->GetDescriptor()) continue;
            RemoveFieldEverywhere(child, level, copy, false);
            break;
        }
    }
    OBL_ObjectTable* table = object->GetChain()[level - 1];
    if (deleteFiles) {
        FBL_FirstFailure failure;
        failure.Run([&] { field->DropIndex(true); });
        failure.Run([&] { field->DeleteStorageFiles(); });
        failure.Raise();
    } else if (table->IsOpen()) {
        // A copy gives back its table's open count of the shared files
        // (none when they were deleted).
        for (FBL_EmbededFile* f : {field->GetValueFile(), field->GetSecondFile(),
                                   static_cast<FBL_EmbededFile*>(field->GetNullFile())})
            if (f && f->IsOpen()) f->Close();
    }
    table->RemoveField(field);
    delete field;
    object->UpdateFieldList();
}

FBL_BaseField* OBL_BaseObject::AddField(const char* name, uint8_t typeCode, uintptr_t first, uintptr_t second,
                                        const char* method) {
    if (!name || !*name || FindField(name)) return nullptr;
    RequireWritable();
    if (!mOwnTable) Finish();
    std::unique_ptr<FBL_BaseField> made(OBL_FieldFactory::CreateFieldByType(name, typeCode));
    if (!made) return nullptr;
    if (typeCode == fbl::kTypeObjectPtr) {
        // The target object and the deletion control (low byte).
        auto* target = reinterpret_cast<OBL_BaseObject*>(first);
        auto* pointer = dynamic_cast<F_ObjectPTR*>(made.get());
        if (!pointer || !target || !target->GetOwnTable()) throw xFBL_Exception(fbl::kAssertionNull);
        pointer->SetTarget(target, target->GetOwnTable(), static_cast<uint8_t>(second & 0xFF));
    } else {
        ApplyTypeSettings(made.get(), static_cast<uint32_t>(first), reinterpret_cast<FBL_Language*>(second));
    }
    made->SetOwnerObject(this);
    // A formula that does not compile adds nothing.
    if (method) made->SetMethod(method, false, true);

    OBL_SysItem* catalogue = mOBLDataBase && !IsTemporary() ? mOBLDataBase->GetSysItem() : nullptr;
    if (catalogue && !mCatalogueItem) StoreToSysItems();
    uint32_t item = 0;
    if (catalogue && mCatalogueItem) {
        item = catalogue->AddItem(mCatalogueItem, fbl::kCatalogueField);
        made->SetCatalogueItem(item);
    }
    FBL_BaseField* field = made.get();
    const uint32_t place = PlaceOf(mOwnTable, item);
    const uint32_t level = LevelOf(mOwnTable);
    bool shifted = false;
    bool inTable = false;
    try {
        if (place <= mOwnTable->GetFieldCount()) {
            ShiftFilesUp(mOwnTable, place);
            shifted = true;
        }
        made.release();
        inTable = true;
        field->AttachToTable(mOwnTable, true, true);
        UpdateFieldList();
        for (OBL_BaseObject* child : std::vector<OBL_BaseObject*>(mChildren)) AddCopyOfField(child, level, field);
        if (mOwnTable->IsOpen()) {
            field->OpenStorage();
        } else if (!IsTemporary()) {
            field->SaveProperties();
        }
        if (catalogue) catalogue->Flush();
    } catch (...) {
        // Nothing of the field stays: its copies, its files, its place and
        // its item go, and the fields after it take their numbers again.
        FBL_DropFailure([&] {
            if (inTable) RemoveFieldEverywhere(this, level, field, true);
        });
        if (!inTable) made.reset();
        FBL_DropFailure([&] {
            if (shifted) ShiftFilesDown(mOwnTable, place);
        });
        FBL_DropFailure([&] {
            if (item) {
                catalogue->DeleteRecordByID(item);
                catalogue->Flush();
            }
        });
        throw;
    }
    return field;
}

// Raises while the formula of a calculated field of the object or of a
// descendant reads the field.
static void RefuseWhileReadByFormula(OBL_BaseObject* object, FBL_BaseField* field) {
    // The object's own field object of the descriptor: a formula names the
    // fields of its object (a child's copies of its parent's).
    FBL_BaseField* mine = nullptr;
    for (uint32_t i = 1; i <= object->GetFieldCount() && !mine; ++i)
        if (object->GetField(i)->GetDescriptor() == field->GetDescriptor()) mine = object->GetField(i);
    if (mine) {
        for (uint32_t i = 1; i <= object->GetFieldCount(); ++i) {
            FBL_BaseField* f = object->GetField(i);
            FBL_Expression* formula = f->GetDescriptor() ? f->GetDescriptor()->mMethod : nullptr;
            if (f == mine || !formula || !formula->UsesField(mine)) continue;
            const std::string text = "The field \"" + std::string(mine->GetName().c_str()) +
                                     "\" is read by the formula of \"" + f->GetName().c_str() + "\"";
            throw xOBL_Exception(fbl::kBaseObjectError, text.c_str());
        }
    }
    for (OBL_BaseObject* child : object->GetChildren()) RefuseWhileReadByFormula(child, field);
}

// Every calculated field of the object and its descendants compiles its
// formula again; one that no longer compiles answers NULL (the diagnosis
// reports it).
static void RecompileFormulas(OBL_BaseObject* object) {
    for (uint32_t i = 1; i <= object->GetFieldCount(); ++i) {
        FBL_BaseField* f = object->GetField(i);
        if (f->GetDescriptor() && f->GetDescriptor()->mMethodText) f->CompileStoredMethod();
    }
    for (OBL_BaseObject* child : object->GetChildren()) RecompileFormulas(child);
}

void OBL_BaseObject::RemoveField(FBL_BaseField* field) {
    if (!field || !mOwnTable) return;
    // Only the level that introduced a field removes it (a child's copy
    // follows).
    if (TableOf(field) != mOwnTable) return;
    RequireWritable();
    RefuseWhileReadByFormula(this, field);
    const bool stored = field->HasFlag(fbl::kFieldStored);
    const uint32_t position = mOwnTable->GetFields().Find(field);
    const uint32_t level = LevelOf(mOwnTable);
    // Once its item is going, the field goes all the way: a step that fails
    // is run again (the renames are idempotent) and the first failure is
    // raised at the end, so that a reopen never finds the item without its
    // files, or the fields after it under their old numbers.
    FBL_FirstFailure failure;
    auto rollForward = [&](auto step) {
        bool done = false;
        failure.Run([&] {
            step();
            done = true;
        });
        if (!done) failure.Run(step);
    };
    OBL_SysItem* catalogue = mOBLDataBase ? mOBLDataBase->GetSysItem() : nullptr;
    rollForward([&] { field->DeleteProperties(); });
    rollForward([&] { field->DropIndex(true); });
    rollForward([&] { field->DeleteStorageFiles(); });
    RemoveFieldEverywhere(this, level, field, false);
    rollForward([&] {
        for (uint32_t p = position; p <= mOwnTable->GetFieldCount(); ++p)
            mOwnTable->GetField(p)->RenumberFiles(static_cast<uint16_t>(p));
    });
    rollForward([&] { Flush(); });
    rollForward([&] {
        if (catalogue) catalogue->Flush();
    });
    failure.Raise();
    if (stored) RecompileFormulas(this);
}

// Opens the files a type change made (closed) once for the table, as its
// open gave every other file of its fields.
static void OpenNewFiles(FBL_BaseField* field, FBL_EmbededFile* values, FBL_EmbededFile* second) {
    FBL_FieldTable* table = field->GetTable();
    auto* objectTable = dynamic_cast<OBL_ObjectTable*>(table);
    if (!objectTable || !objectTable->IsOpen()) return;
    if (values && field->GetValueFile() == values && values->Exists()) values->Open();
    if (second && field->GetSecondFile() == second && second->Exists()) second->Open();
}

// Every descendant's copy of the field of the level (the old class) makes
// way for a copy of the new object (the same descriptor).
static void ReplaceCopies(OBL_BaseObject* object, uint32_t level, FBL_BaseField* fresh, FBL_EmbededFile* values,
                          FBL_EmbededFile* second) {
    for (OBL_BaseObject* child : std::vector<OBL_BaseObject*>(object->GetChildren())) {
        if (level == 0 || level > child->GetChain().size()) continue;
        OBL_ObjectTable* table = child->GetChain()[level - 1];
        FBL_BaseField* old = nullptr;
        for (uint32_t i = 1; i <= table->GetFieldCount() && !old; ++i)
            if (table->GetField(i)->GetDescriptor() == fresh->GetDescriptor()) old = table->GetField(i);
        if (!old) continue;
        table->RemoveField(old);
        delete old;
        FBL_BaseField* copy = OBL_FieldFactory::CloneFieldAsType(fresh, table, 0);
        if (!copy) FBL_RaiseAssertion();
        copy->SetOwnerObject(child);
        OpenNewFiles(copy, values, second);
        child->UpdateFieldList();
        ReplaceCopies(child, level, copy, values, second);
    }
}

// ---- a field changed into an object pointer
//
// The new pointer has no target and every record points nowhere (the value
// conversion writes 0 for each record: a number of the old type names no
// record of any target). The caller gives it a target afterwards
// (F_ObjectPTR::SetPointedTable), and links records from there.

// The descriptor's flags become a pointer's: always Indexed and Stored,
// never Nullable or indexed by words; a Unique field becomes a pointer with
// at most one record per target record, which the field keeps itself (its
// index repeats the 0 of every record that points nowhere).
static void TakePointerFlags(FBL_BaseField* pointer) {
    FieldDescriptor* d = pointer->GetDescriptor();
    const bool unique = (d->mFlags & fbl::kFieldUnique) != 0;
    d->mFlags = static_cast<uint16_t>((d->mFlags | fbl::kFieldIndexed | fbl::kFieldStored) &
                                      ~(fbl::kFieldNullable | fbl::kFieldByWords | fbl::kFieldUnique |
                                        fbl::kFieldUniqueInternal));
    if (unique) pointer->SetFlags(fbl::kFieldUnique, false);
}

// Once the pointer is attached (its link side made): the old NULL-bit file
// goes, and the properties are stored again so that the link's item is
// made with them.
static void FinishPointer(OBL_BaseObject* object, FBL_BaseField* pointer) {
    FieldDescriptor* d = pointer->GetDescriptor();
    if (FBL_BitSetFile* nulls = d->mNullFile) {
        CloseFully(nulls);
        nulls->Delete();
        delete nulls;
        d->mNullFile = nullptr;
    }
    if (object->IsTemporary()) return;
    pointer->SaveProperties();
    if (OBL_SysItem* catalogue = object->GetOBLDataBase() ? object->GetOBLDataBase()->GetSysItem() : nullptr)
        catalogue->Flush();
}

FBL_BaseField* OBL_BaseObject::ChangeFieldType(FBL_BaseField* field, uint8_t newType, uint32_t parameter) {
    if (!field || !mOwnTable) return nullptr;
    const uint8_t oldType = field->GetType();
    if (oldType == fbl::kTypeBLOB || oldType == fbl::kTypeObjectPtr) throw xFBL_Exception(fbl::kInternalError);
    if (TableOf(field) != mOwnTable || field->GetTable() != mOwnTable) return nullptr;
    if (newType == oldType) return field;
    RequireWritable();
    // Values that cannot be read cannot be converted: without its key the
    // field's ciphertext would be taken for values and rewritten.
    if ((IsEncrypted() && !mEncryption.get()) || (field->IsEncrypted() && !field->GetFirstCipher().get()))
        throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
    std::unique_ptr<FBL_BaseField> fresh(OBL_FieldFactory::CreateFieldByType(field->GetName().c_str(), newType));
    if (!fresh) throw xFBL_Exception(fbl::kAssertionNull);
    // The text settings (language) carry over; the size is the parameter.
    fresh->CopyTypeSettings(field);
    uint32_t size = 0;
    if (newType == fbl::kTypeString || newType == fbl::kTypeVarChar || newType == fbl::kTypeFixedBinary ||
        newType == fbl::kTypeVarBinary)
        size = parameter ? parameter : kDefaultChangedLength;
    else if (fbl::IsBLOBFamilyType(newType))
        size = parameter ? parameter : kDefaultChangedSegment;
    ApplyTypeSettings(fresh.get(), size, nullptr);
    fresh->SetOwnerObject(this);
    // Taking the old descriptor copies the old object's settings: these
    // come back after it.
    std::unique_ptr<FBL_BaseField> settings(::CreateFieldByType(nullptr, newType));
    if (settings) settings->CopyTypeSettings(fresh.get());
    const bool stored = field->HasFlag(fbl::kFieldStored);
    OBL_SysItem* catalogue = mOBLDataBase ? mOBLDataBase->GetSysItem() : nullptr;

    // The new type's description beneath the field's item, complete on disk
    // before a file is renamed (see the head of this file); the old files
    // stay under their retired ids until it is stored over the field's own.
    uint32_t pending = 0;
    const uint32_t fieldItem = field->GetCatalogueItem();
    FBL_DataFile* oldSecondPlace = field->GetSecondFile() ? field->GetSecondFile()->GetDataFile() : nullptr;
    if (stored && catalogue && fieldItem && !IsTemporary() && !mOBLDataBase->IsReadOnly()) {
        std::unique_ptr<FBL_BaseField> described(
            OBL_FieldFactory::CreateFieldByType(field->GetName().c_str(), newType));
        if (!described) throw xFBL_Exception(fbl::kAssertionNull);
        described->CopyTypeSettings(fresh.get());
        described->GetDescriptor()->mFlags = field->GetFlags();
        described->SetOwnerObject(this);
        FBL_CleanUpOnFailure(
            [&] {
                pending = catalogue->AddItem(fieldItem, fbl::kCatalogueField);
                described->SetCatalogueItem(pending);
                described->SaveProperties();
                // The compression level is the descriptor's, which the
                // changed field keeps.
                if (fbl::IsBLOBFamilyType(newType) && catalogue->FindItem(fieldItem, fbl::kPropertyCompression))
                    catalogue->SetValue(pending, fbl::kPropertyCompression,
                                        catalogue->GetItemValue(fieldItem, fbl::kPropertyCompression).c_str());
                catalogue->Flush();
            },
            [&] {
                FBL_DropFailure([&] {
                    if (pending) catalogue->DeleteRecordByID(pending);
                    catalogue->Flush();
                });
            });
    }
    auto dropPending = [&] {
        FBL_DropFailure([&] {
            if (!pending) return;
            catalogue->DeleteRecordByID(pending);
            catalogue->Flush();
        });
    };

    // The values in new files, swapped in for the old ones, whose index and
    // order go; a failure up to here leaves the old field as it was.
    fresh->KeepRetiredFiles(pending != 0);
    FBL_CleanUpOnFailure([&] { fresh->CopyValuesFrom(field, true); }, dropPending);

    FieldDescriptor* shared = field->GetDescriptor();
    FieldDescriptor* own = fresh->GetDescriptor();
    shared->mType = newType;
    FBL_EmbededFile* values = nullptr;
    FBL_EmbededFile* second = nullptr;
    if (own->mValueFile) {
        delete shared->mValueFile;
        values = shared->mValueFile = std::exchange(own->mValueFile, nullptr);
    }
    if (own->mSecondFile) {
        CloseFully(shared->mSecondFile);
        delete shared->mSecondFile;
        second = shared->mSecondFile = std::exchange(own->mSecondFile, nullptr);
    }
    shared->mIndex.Free();
    shared->mOrder.Free();
    fresh->InitFromField(field, nullptr);
    if (settings) fresh->CopyTypeSettings(settings.get());
    if (newType == fbl::kTypeObjectPtr) TakePointerFlags(fresh.get());
    fresh->SetOwnerObject(this);
    // From here on the new values are the field's: the catalogue follows
    // them at once, and a failure rolls forward (the properties are written
    // again once) rather than leave the old type over the new values.
    FBL_FirstFailure failure;
    auto storeType = [&] {
        if (!IsTemporary()) fresh->SaveProperties();
        if (catalogue) catalogue->Flush();
    };
    bool typeStored = false;
    failure.Run([&] {
        storeType();
        typeStored = true;
    });
    if (!typeStored) failure.Run([&] {
            storeType();
            typeStored = true;
        });
    // Once the field's own item holds the new type, the description beneath
    // goes, then the old files. Not stored: both stay for the next open.
    if (typeStored && pending)
        failure.Run([&] {
            // Its type first, one row: from then on it no longer counts,
            // whatever part of the rest a cut leaves.
            if (uint32_t row = catalogue->FindItem(pending, fbl::kPropertyType)) {
                catalogue->DeleteRecordByID(row);
                catalogue->Flush();
            }
            catalogue->DeleteRecordByID(pending);
            catalogue->Flush();
            fresh->DeleteRetiredFiles(oldSecondPlace);
        });
    mOwnTable->RemoveField(field);
    delete field;
    FBL_BaseField* changed = fresh.release();
    // The table owns it from here on; its item keeps its place.
    failure.Run([&] { changed->AttachToTable(mOwnTable, true, true); });
    failure.Run([&] { OpenNewFiles(changed, values, second); });
    if (newType == fbl::kTypeObjectPtr) failure.Run([&] { FinishPointer(this, changed); });
    UpdateFieldList();
    failure.Run([&] { ReplaceCopies(this, LevelOf(mOwnTable), changed, values, second); });
    // The index of the flags, from the new values; one that could not be
    // built goes (it is built again at its next use).
    if (changed->HasFlag(fbl::kFieldIndexed))
        failure.Run([&] {
            FBL_CleanUpOnFailure([&] { changed->RebuildIndex(); }, [&] { changed->DropIndex(true); });
        });
    failure.Run([&] { Flush(); });
    failure.Raise();
    if (stored) RecompileFormulas(this);
    return changed;
}

// ---------------------------------------------------------------- keys

bool OBL_BaseObject::IsEncrypted() {
    if (mEncryption.get()) return true;
    OBL_SysItem* catalogue = mOBLDataBase ? mOBLDataBase->GetSysItem() : nullptr;
    if (!catalogue || !mCatalogueItem) return false;
    return ParseSigned(catalogue->GetItemValue(mCatalogueItem, fbl::kPropBaseObjectEncrypted)) != 0;
}

// The key-check text the object's key must give: its item's
// "EncryptedExample", or without one the database's.
static FBL_String ExpectedKeyCheck(OBL_DataBase* db, OBL_SysItem* catalogue, uint32_t item) {
    if (catalogue && item && catalogue->FindItem(item, fbl::kPropBaseObjectEncryptedExample))
        return catalogue->GetItemValue(item, fbl::kPropBaseObjectEncryptedExample);
    if (catalogue && db->GetOwnItem() && catalogue->FindItem(db->GetOwnItem(), fbl::kPropEncryptedExample))
        return catalogue->GetItemValue(db->GetOwnItem(), fbl::kPropEncryptedExample);
    const FBL_EncryptionPtr& data = db->GetDataEncryption();
    return FBL_String(data.get() && data->GetKeyCheck() ? data->GetKeyCheck() : "");
}

// Gives one field the pair: its files and its index.
static void GiveFieldCiphers(FBL_BaseField* field, const FBL_EncryptionPtr& encryption,
                             const FBL_EncryptionPtr& decryption) {
    field->SetFilesCipher(encryption, false);
    field->SetFilesCipher(decryption, true);
    if (FBL_EmbededFile* index = field->GetDescriptor() ? field->GetDescriptor()->mIndex.AsFile() : nullptr) {
        CloseFully(index);
        index->SetCipher(encryption, false);
        index->SetCipher(decryption, true);
    }
}

void OBL_BaseObject::CheckEncryptionKey(const FBL_EncryptionKeyPtr& givenKey) {
    if (!mOBLDataBase || !mOBLDataBase->IsOpen()) throw xFBL_DatabaseIsNotOpened(fbl::kDatabaseIsNotOpened);
    if (!IsEncrypted()) throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
    const FBL_EncryptionKeyPtr key = RealKey(givenKey);
    if (!key.get()) throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
    FBL_EncryptionPtr encryption = MakeEncryptedExample(kFBL_CipherBlowfish, key, false);
    OBL_SysItem* catalogue = mOBLDataBase->GetSysItem();
    const FBL_String expected = ExpectedKeyCheck(mOBLDataBase, catalogue, mCatalogueItem);
    // Without a check text no key can be told right from wrong: none is
    // taken.
    if (!encryption.get() || !encryption->GetKeyCheck() || expected.Length() == 0 ||
        std::strcmp(expected.c_str(), encryption->GetKeyCheck()) != 0)
        throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
    SetEncryptionKey(encryption, CreateBlowfish(key, true));
    // An upgrade from 393 that waited for this key converts the pages now.
    if (mOBLDataBase->IsConverting()) mOBLDataBase->ConvertWaitingStorage();
    // No block read under another cipher stays in use, and the indexes,
    // which the open could only build from values it could not read, are
    // built again from the values.
    if (mOwnTable && mOwnTable->IsOpen()) {
        mOwnTable->Reopen();
        if (!IsReadOnly()) RebuildIndexes();
    }
}

void OBL_BaseObject::SetEncryptionKey(const FBL_EncryptionPtr& encryption, const FBL_EncryptionPtr& decryption) {
    mEncryption = encryption;
    mDecryption = decryption;
    if (!mOwnTable) return;
    OBL_SysItem* catalogue = mOBLDataBase ? mOBLDataBase->GetSysItem() : nullptr;
    const char* check = encryption.get() ? encryption->GetKeyCheck() : nullptr;
    for (uint32_t i = mOwnTable->GetSystemFieldCount() + 1; i <= mOwnTable->GetFieldCount(); ++i) {
        FBL_BaseField* f = mOwnTable->GetField(i);
        // A field whose item names another key keeps its own.
        if (catalogue && f->GetCatalogueItem() &&
            catalogue->FindItem(f->GetCatalogueItem(), fbl::kPropertyEncryptedExample)) {
            const FBL_String own = catalogue->GetItemValue(f->GetCatalogueItem(), fbl::kPropertyEncryptedExample);
            if (!check || own != check) continue;
        }
        GiveFieldCiphers(f, encryption, decryption);
    }
}

// Re-enciphers the own level's fields in place from the old deciphering
// cipher to the new pair: for an object without catalogue item (a temporary
// one), whose files no reopen reads. A field whose item names the new key
// already is passed over and takes the new pair.
static void RecryptFields(OBL_BaseObject* object, const FBL_EncryptionPtr& oldDecryption,
                          const FBL_EncryptionPtr& encryption, const FBL_EncryptionPtr& decryption) {
    OBL_ObjectTable* own = object->GetOwnTable();
    if (!own) return;
    OBL_DataBase* db = object->GetOBLDataBase();
    OBL_SysItem* catalogue = db && !db->IsReadOnly() ? db->GetSysItem() : nullptr;
    const char* check = encryption.get() ? encryption->GetKeyCheck() : nullptr;
    for (uint32_t i = own->GetSystemFieldCount() + 1; i <= own->GetFieldCount(); ++i) {
        FBL_BaseField* f = own->GetField(i);
        const uint32_t item = f->GetCatalogueItem();
        if (catalogue && item) {
            const bool marked = catalogue->FindItem(item, fbl::kPropertyEncrypted) != 0;
            const bool encrypted = ParseSigned(catalogue->GetItemValue(item, fbl::kPropertyEncrypted)) != 0;
            const uint32_t exampleRow = catalogue->FindItem(item, fbl::kPropertyEncryptedExample);
            const bool done = check ? exampleRow && catalogue->GetValue(exampleRow) == check
                                    : marked && !encrypted && oldDecryption.get();
            if (done) {
                GiveFieldCiphers(f, encryption, decryption);
                continue;
            }
        }
        f->RecryptFiles(oldDecryption, encryption, decryption);
        if (catalogue && item) {
            catalogue->SetNumValue(item, fbl::kPropertyEncrypted, encryption.get() ? 1 : 0);
            if (check) {
                catalogue->SetValue(item, fbl::kPropertyEncryptedExample, check);
            } else if (uint32_t row = catalogue->FindItem(item, fbl::kPropertyEncryptedExample)) {
                catalogue->DeleteRecordByID(row);
            }
            catalogue->Flush();
        }
    }
}

void OBL_BaseObject::Encrypt(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey) {
    if (!mOBLDataBase || !mOBLDataBase->IsOpen()) throw xFBL_DatabaseIsNotOpened(fbl::kDatabaseIsNotOpened);
    const bool encrypted = IsEncrypted();
    FBL_EncryptionPtr oldDecryption = encrypted ? CreateBlowfish(RealKey(oldKey), true) : FBL_EncryptionPtr();
    if (encrypted && (!oldDecryption.get() || !mDecryption.get() || !oldDecryption->IsEqual(mDecryption)))
        throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
    RequireWritable();
    const FBL_EncryptionKeyPtr key = RealKey(newKey);
    FBL_EncryptionPtr encryption = MakeEncryptedExample(kFBL_CipherBlowfish, key, false);
    FBL_EncryptionPtr decryption = CreateBlowfish(key, true);
    OBL_SysItem* catalogue = mOBLDataBase->GetSysItem();
    if (IsTemporary() || !catalogue || !mCatalogueItem) {
        RecryptFields(this, oldDecryption, encryption, decryption);
    } else {
        OBL_KeyChange change(mOBLDataBase, encryption, decryption);
        change.AddFields(this, oldDecryption);
        change.SetMark(mCatalogueItem, fbl::kPropBaseObjectEncrypted, encryption.get() ? "1" : "0");
        const FBL_EncryptionPtr& data = mOBLDataBase->GetDataEncryption();
        const bool databaseKey = encryption.get() && data.get() && encryption->GetKeyCheck() && data->GetKeyCheck() &&
                                 std::strcmp(encryption->GetKeyCheck(), data->GetKeyCheck()) == 0;
        if (encryption.get() && !databaseKey)
            change.SetMark(mCatalogueItem, fbl::kPropBaseObjectEncryptedExample, encryption->GetKeyCheck());
        else if (catalogue->FindItem(mCatalogueItem, fbl::kPropBaseObjectEncryptedExample))
            change.SetMark(mCatalogueItem, fbl::kPropBaseObjectEncryptedExample, nullptr);
        change.Run();
    }
    mEncryption = encryption;
    mDecryption = decryption;
    if (mOwnTable && mOwnTable->IsOpen()) mOwnTable->Reopen();
}

// An object under a key of its own keeps it; a plain object in an encrypted
// database stays plain.
static bool UnderCipher(const FBL_EncryptionPtr& held, const FBL_EncryptionPtr& oldDecryption) {
    return held.get() ? oldDecryption.get() && held->IsEqual(oldDecryption) : oldDecryption.get() == nullptr;
}

void OBL_BaseObject::ChangeEncryption(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& encryption,
                                      const FBL_EncryptionPtr& decryption) {
    if (!UnderCipher(mDecryption, oldDecryption)) return;
    if (IsTemporary() || !mOBLDataBase || !mOBLDataBase->GetSysItem() || !mCatalogueItem) {
        RecryptFields(this, oldDecryption, encryption, decryption);
    } else {
        OBL_KeyChange change(mOBLDataBase, encryption, decryption);
        JoinKeyChange(&change, oldDecryption);
        change.Run();
    }
    TakeChangedKey(encryption, decryption);
}

bool OBL_BaseObject::JoinKeyChange(OBL_KeyChange* change, const FBL_EncryptionPtr& oldDecryption) {
    if (!UnderCipher(mDecryption, oldDecryption) || IsTemporary() || !mCatalogueItem) return false;
    RequireWritable();
    change->AddFields(this, oldDecryption);
    const FBL_EncryptionPtr& encryption = change->GetEncryption();
    change->SetMark(mCatalogueItem, fbl::kPropBaseObjectEncrypted, encryption.get() ? "1" : "0");
    if (encryption.get() && encryption->GetKeyCheck())
        change->SetMark(mCatalogueItem, fbl::kPropBaseObjectEncryptedExample, encryption->GetKeyCheck());
    return true;
}

void OBL_BaseObject::TakeChangedKey(const FBL_EncryptionPtr& encryption, const FBL_EncryptionPtr& decryption) {
    mEncryption = encryption;
    mDecryption = decryption;
    if (mOwnTable && mOwnTable->IsOpen()) mOwnTable->Reopen();
}

void OBL_BaseObject::InheritDatabaseKey() {
    if (!mOBLDataBase || mEncryption.get()) return;
    // An object read from the catalogue whose item says it is plain, or
    // under a key of its own (its check text other than the database's),
    // takes no key here: the own key comes with CheckEncryptionKey.
    OBL_SysItem* catalogue = mOBLDataBase->GetSysItem();
    if (catalogue && mCatalogueItem && !mSystemTable) {
        if (catalogue->FindItem(mCatalogueItem, fbl::kPropBaseObjectEncrypted) &&
            ParseSigned(catalogue->GetItemValue(mCatalogueItem, fbl::kPropBaseObjectEncrypted)) == 0)
            return;
        if (catalogue->FindItem(mCatalogueItem, fbl::kPropBaseObjectEncryptedExample)) {
            const FBL_EncryptionPtr& data = mOBLDataBase->GetDataEncryption();
            const FBL_String own = catalogue->GetItemValue(mCatalogueItem, fbl::kPropBaseObjectEncryptedExample);
            if (!data.get() || !data->GetKeyCheck() || own != data->GetKeyCheck()) return;
        }
    }
    mEncryption = mOBLDataBase->GetDataEncryption();
    mDecryption = mOBLDataBase->GetDataDecryption();
}
