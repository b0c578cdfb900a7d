// FBL_BaseField: life cycle, flags, method fields, catalogue properties,
// the structure-stream header, text forms and the old-value protocol.
// The storage files are in FBL_BaseFieldStorage.cpp, the searches and the
// index operations in FBL_BaseFieldIndex.cpp.
#include "fields/base/FBL_BaseField.h"

#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Compressor.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_DispatchByFieldType.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "core/FBL_Guards.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/interfaces/FBL_ExpressionCompiler.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"
#include "fields/interfaces/FBL_FieldOwner.h"
#include "fields/interfaces/FBL_FieldTable.h"

namespace {

// Holds one record's value, NULL flag and changed flag in each field object, while the type,
// flags, files, index and formula sit in a reference-counted descriptor that several objects may
// share. A field is made through the registered factory, directly or from a catalogue item or
// stream header; attaching it to a table then compiles its formula and makes its file and index
// objects. Flag changes alter the descriptor first, then bring the index and NULL-bit file into
// line, and store the catalogue properties last. During a record update the old value is
// remembered or loaded first, after which UseOldValue and UseNewValue work as a pair over the same
// two buffers.
uint32_t gSchemaFormat = fbl::kCurrentSchemaFormat;
FBL_FieldFactory gFieldFactory = nullptr;

// The flags stored as catalogue properties, with their ids.
struct FlagProperty {
    uint16_t flag;
    int32_t property;
};
// Saving, loading and single flag changes go through this one table. The Method flag is left out
// because it travels with its formula text and is handled beside the loops.
constexpr FlagProperty kFlagProperties[] = {
    {fbl::kFieldIndexed, fbl::kPropertyIndexed},   {fbl::kFieldUnique, fbl::kPropertyUnique},
    {fbl::kFieldNullable, fbl::kPropertyNullable}, {fbl::kFieldByWords, fbl::kPropertyByWords},
    {fbl::kFieldCompressed, fbl::kPropertyCompressed},
};

// Text that does not begin with a number converts to 0 and so reads as a cleared flag.
bool ReadsAsNonZero(const FBL_String& text) { return std::strtoul(text.c_str(), nullptr, 10) != 0; }

} // namespace

uint32_t SchemaFormatVersion() { return gSchemaFormat; }
void SetSchemaFormatVersion(uint32_t format) { gSchemaFormat = format; }

void SetFieldFactory(FBL_FieldFactory factory) { gFieldFactory = factory; }

// The null result covers both a missing factory and a type code the factory refuses.
// MakeFieldFromDescription passes it on to its caller, while LoadFieldFromStream turns it into an
// exception.
FBL_BaseField* CreateFieldByType(const char* name, uint8_t typeCode) {
    return gFieldFactory ? gFieldFactory(name, typeCode) : nullptr;
}

// ---- FieldDescriptor ----

FieldDescriptor::~FieldDescriptor() {
    // Closing may raise (a write-back that fails); a destructor cannot pass
    // it on, and the objects must be freed regardless.
    auto closeAll = [](FBL_EmbededFile* f) {
        if (!f) return;
        // Each file has a guard of its own, so a failure in closing one does not keep the others
        // from being closed. Opens are counted, hence the loop.
        FBL_DropFailure([&] {
            while (f->IsOpen()) f->Close();
        });
    };
    closeAll(mValueFile);
    closeAll(mSecondFile);
    closeAll(mNullFile);
    FBL_DropFailure([&] {
        mIndex.CloseAll();
    });
    FBL_DropFailure([&] {
        mOrder.CloseAll();
    });
    // Free leaves the slot empty, so the slot's own destructor, which runs after this body, finds
    // nothing to delete a second time.
    mIndex.Free();
    mOrder.Free();
    delete mValueFile;
    delete mSecondFile;
    delete mNullFile;
    delete mMethod;
    delete mMethodText;
    delete mCompressor;
}

// ---- construction and attachment ----

FBL_BaseField::FBL_BaseField(const char* name, uint8_t typeCode, uint16_t flags) : mSource(this) {
    if (!name) return;
    mDescriptor = new FieldDescriptor(typeCode);
    mName = name;
    // The derived part does not exist yet, so only this class's version can run here; the
    // qualified name makes that plain. Nothing is stored, as the field has neither table nor owner
    // object through which to reach a catalogue.
    FBL_BaseField::SetFlags(flags, false);
}

FBL_BaseField::~FBL_BaseField() {
    delete mCondition;
    if (mDescriptor && --mDescriptor->mRefCount == 0) delete mDescriptor;
    delete[] mOldValue;
}

// Without registerField the object only takes the table pointer and the current record, and makes
// no files and no index. A null table leaves the field as it was.
void FBL_BaseField::AttachToTable(FBL_FieldTable* table, bool registerField, bool leaveMethodUncompiled) {
    if (!table) return;
    mTable = table;
    if (registerField) {
        // MakeStorageFiles below gets the field's position, which is looked up in the table's
        // field list, so the field must be in that list first.
        table->AddField(this);
        if (!leaveMethodUncompiled && mDescriptor && mDescriptor->mMethodText) CompileStoredMethod();
        MakeStorageFiles(GetFieldPosition());
        CreateIndexIfNeeded();
    }
    mRecord = table->GetCurrentRecord();
}

void FBL_BaseField::InitFromField(FBL_BaseField* other, FBL_FieldTable* table) {
    CopyTypeSettings(other);
    // The new descriptor is counted before the old one is let go, because both may be the same.
    // With a count of 1 it goes 1, 2, 1; in the other order it would reach 0 and be deleted while
    // still needed.
    if (other->mDescriptor) ++other->mDescriptor->mRefCount;
    if (mDescriptor && --mDescriptor->mRefCount == 0) delete mDescriptor;
    mDescriptor = other->mDescriptor;
    mName = other->mName;
    mSource = other;
    if (table) AttachToTable(table, true, false);
    mObject = other->mObject;
}

void FBL_BaseField::CopyTypeSettings(FBL_BaseField*) {}

// ---- values ----

void FBL_BaseField::SetNull() {
    if (mValue) std::memset(mValue, 0, GetValueSize());
    // The flag is set even on a field that is not Nullable. IsNull still answers false there, so
    // the zeroed bytes stand as its value.
    mIsNull = 1;
    mChanged = 1;
}

bool FBL_BaseField::IsNull() const { return HasFlag(fbl::kFieldNullable) && mIsNull != 0; }

void FBL_BaseField::PutValue(const void* value) {
    std::memcpy(mValue, value, GetValueSize());
    mIsNull = 0;
    mChanged = 1;
}

uint32_t FBL_BaseField::GetValue(void* buffer) {
    uint32_t n = GetValueSize();
    std::memcpy(buffer, mValue, n);
    return n;
}

void FBL_BaseField::CalculateValue(uint32_t record, void*) {
    mRecord = record;
    mIsNull = 1;
}

void FBL_BaseField::SetName(const char* name, bool store) {
    if (!name) return;
    mName = name;
    if (store) StoreTextProperty(fbl::kPropertyName, name);
}

uint32_t FBL_BaseField::GetDataSize() const { return GetValueSize(); }
uint32_t FBL_BaseField::GetKeySize() const { return GetValueSize(); }

FBL_String* FBL_BaseField::GetValueAsString(uint32_t maxLength) {
    // The calculation comes before the NULL test because it also decides whether the value is
    // NULL. It writes into the field's own value buffer, so a method field is evaluated afresh for
    // the current record on each call.
    if (IsMethod()) CalculateValue(mRecord, mValue);
    if (IsNull()) return nullptr;
    // The value is formatted into room for its whole text and then cut, so
    // a small maximum never lets the conversion write past the string.
    uint32_t full = GetMaxTextLength();
    // With a maximum of 5 and a type needing up to 11 characters, 12 bytes are allocated for the
    // conversion; a text of 7 characters is then cut to 5. A maximum above 11 gives a room of 11.
    uint32_t room = maxLength < full ? maxLength : full;
    std::unique_ptr<char[]> text(new char[full + 1]);
    char* end = DispatchByFieldType2(mValue, GetType(), text.get(), full + 1);
    uint32_t length = static_cast<uint32_t>(end - text.get());
    if (length > room) length = room;
    auto* out = new FBL_String(room);
    out->Assign(text.get(), length);
    return out;
}

FBL_String* FBL_BaseField::GetValueAsXMLString() {
    // The largest possible maximum never cuts, and escaping comes afterwards, so no escape
    // sequence can be cut in half.
    FBL_String* text = GetValueAsString(0xFFFFFFFFu);
    if (text) text->EscapeXML();
    return text;
}

char* FBL_BaseField::GetValueAsText(char* buffer, uint32_t maxLength) {
    if (IsMethod()) CalculateValue(mRecord, mValue);
    if (IsNull()) {
        // With a maximum of 0 not even the terminator fits, so the buffer is left untouched.
        if (maxLength) buffer[0] = 0;
        return buffer;
    }
    return DispatchByFieldType2(mValue, GetType(), buffer, maxLength);
}

void FBL_BaseField::SetValueFromText(const char* text) {
    mChanged = 1;
    mIsNull = 0;
    DispatchByFieldType(mValue, GetType(), GetValueSize(), text);
}

void FBL_BaseField::SetValueFromString(FBL_String* text) {
    if (!text) return;
    text->FromUTF8(nullptr, 0);
    SetValueFromText(text->c_str());
}

void FBL_BaseField::SetOwnerObject(FBL_FieldOwner* object) { mObject = object; }

uint8_t FBL_BaseField::GetType() const { return mDescriptor ? mDescriptor->mType : uint8_t{fbl::kNoFieldType}; }

// ---- flags ----

void FBL_BaseField::StoreTextProperty(int32_t property, const char* value) {
    FBL_FieldCatalogue* catalogue = GetCatalogue();
    if (!catalogue || !GetCatalogueItem()) return;
    catalogue->SetValue(GetCatalogueItem(), property, value);
    FlushCatalogue();
}

void FBL_BaseField::ChangeTextLanguage(FBL_Language*& current, FBL_CompareFunc& comparator, FBL_Language* language,
                                       bool store) {
    if (!language || language == current) return;
    current = language;
    if (store && mTable) StoreTextProperty(fbl::kPropertyLanguage, language->GetName().c_str());
    // Two languages may share a comparator. The call then returns early and the index is kept,
    // since the order of the keys has not changed.
    ChangeTextComparator(comparator, language->GetComparator());
}

void FBL_BaseField::ChangeTextComparator(FBL_CompareFunc& current, FBL_CompareFunc comparator) {
    if (comparator == current) return;
    // The index goes while the old comparator is still in place, the one its keys are sorted by.
    // If dropping it raises, the comparator stays unchanged and still fits the index.
    if (HasFlag(fbl::kFieldIndexed)) DropIndex(true);
    current = comparator;
}

// Bits of the mask without an entry in the table write nothing. A mask of 0x0007 stores Indexed
// and Unique, while 0x0004 has no property.
void FBL_BaseField::StoreFlagProperties(uint16_t mask, bool value) {
    FBL_FieldCatalogue* catalogue = GetCatalogue();
    uint32_t item = GetCatalogueItem();
    if (!catalogue || !item) return;
    for (const FlagProperty& p : kFlagProperties)
        if (mask & p.flag) catalogue->SetNumValue(item, p.property, value ? 1 : 0);
    FlushCatalogue();
}

void FBL_BaseField::SetFlags(uint16_t flags, bool store) {
    // Returns only when every flag asked for is set already; the catalogue is then not written
    // either, even when store is true.
    if (!mDescriptor || (mDescriptor->mFlags & flags) == flags) return;
    // Asking for Unique alone (0x0002) becomes 0x0007 here. The widened value is also what
    // StoreFlagProperties gets at the end, so Indexed is stored along with Unique.
    if (flags & fbl::kFieldUnique) flags |= fbl::kFieldIndexed | fbl::kFieldUniqueInternal;
    const uint16_t oldFlags = mDescriptor->mFlags;
    // Only the bits that were clear before: with old flags 0x0001 and a request of 0x0007 this is
    // 0x0006. The steps below act on these, so flags that were set already cause no work.
    const uint16_t changed = static_cast<uint16_t>(~oldFlags & flags);
    const bool hadNullFile = mDescriptor->mNullFile != nullptr;
    const bool hadIndex = static_cast<bool>(mDescriptor->mIndex);
    // The flags change before the work because the index is made according to the descriptor's
    // current flags. The old value is kept for the undo step.
    mDescriptor->mFlags = oldFlags | flags;
    FBL_CleanUpOnFailure(
        [&] {
            if (mDescriptor->mIndex) {
                // A unique index is an object of another class than a plain one, so the existing
                // one cannot simply be rebuilt. Other new flags leave an existing index alone.
                if (changed & fbl::kFieldUnique) RemakeIndex();
            } else {
                CreateIndexIfNeeded();
                BuildIndexIfAttached();
            }
            if (changed & fbl::kFieldNullable) {
                MakeNullFile();
                // A NULL-bit file made now takes the ciphers the field's
                // files are under, as a file made with the others would: one
                // written plain would read as garbage under them after a
                // reopen.
                if (!hadNullFile && mDescriptor->mNullFile) {
                    const FBL_EncryptionPtr first = GetFirstCipher(), second = GetSecondCipher();
                    if (first.get() || second.get()) {
                        SetFilesCipher(first, false);
                        SetFilesCipher(second, true);
                    }
                }
                FBL_BitSetFile* nulls = mDescriptor->mNullFile;
                if (nulls && mTable) {
                    FBL_DataBaseFile* records = mTable->GetRecordFile();
                    // The NULL-bit file follows the state of the table's record file: created if
                    // that one exists, opened if that one is open. A table without storage so far
                    // gets only the object.
                    if (records && records->Exists()) nulls->Create();
                    if (records && records->IsOpen()) {
                        nulls->Open();
                        // The size is the highest record id and not the record count, because bit
                        // r - 1 belongs to record r. With live records 1, 2 and 9 the file needs 9
                        // bits, although the count is 3.
                        if (mTable->GetRecordCount() != 0) nulls->SetBitCount(mTable->GetMaxRecordID());
                    }
                }
            }
        },
        [&] {
            // The old flags return first, as PutBackIndex makes the index by the flags it finds.
            mDescriptor->mFlags = oldFlags;
            // The index made for the new flags goes (a unique index refused
            // over duplicates would refuse every later search).
            if (!hadIndex || (changed & fbl::kFieldUnique)) PutBackIndex(hadIndex);
            // A NULL-bit file object made for the change goes with it, so that
            // the field's objects agree with its flags (its stored file stays).
            if (!hadNullFile && mDescriptor->mNullFile) {
                FBL_DropFailure([&] {
                    while (mDescriptor->mNullFile->IsOpen()) mDescriptor->mNullFile->Close();
                });
                delete mDescriptor->mNullFile;
                mDescriptor->mNullFile = nullptr;
            }
        });
    // The properties are stored only once the index and NULL-bit files agree
    // with the new flags, so that the catalogue never claims a state (a
    // unique index over duplicates, say) the files do not have.
    if (store) StoreFlagProperties(flags, true);
}

void FBL_BaseField::PutBackIndex(bool hadIndex) {
    // Errors here give way to the one that undid the change: an index left
    // unbuilt is built again by the next search.
    FBL_DropFailure([&] {
        if (FBL_EmbededFile* file = mDescriptor->mIndex.AsFile()) {
            while (file->IsOpen()) file->Close();
            if (file->Exists()) file->Delete();
        }
    });
    // The slot is emptied even when closing or deleting the file failed, so that the object made
    // for the refused flags never stays in use.
    mDescriptor->mIndex.Free();
    if (!hadIndex) return;
    FBL_DropFailure([&] {
        CreateIndexIfNeeded();
        BuildIndexIfAttached();
    });
}

// DropIndex removes the stored index and order, and Free the object itself. Both are needed before
// CreateIndexIfNeeded, which then makes an object of the kind the current flags ask for.
void FBL_BaseField::RemakeIndex() {
    DropIndex(true);
    mDescriptor->mIndex.Free();
    CreateIndexIfNeeded();
    BuildIndexIfAttached();
}

// Works when at least one of the given flags is set, whereas SetFlags works when at least one is
// clear. Nothing is widened here: clearing Unique alone leaves Indexed set, so the index is remade
// and not just removed.
void FBL_BaseField::ClearFlags(uint16_t flags, bool store) {
    if (!mDescriptor || (mDescriptor->mFlags & flags) == 0) return;
    const uint16_t oldFlags = mDescriptor->mFlags;
    const uint16_t changed = oldFlags & flags;
    const bool hadIndex = static_cast<bool>(mDescriptor->mIndex);
    mDescriptor->mFlags = static_cast<uint16_t>(oldFlags & ~flags);
    FBL_CleanUpOnFailure(
        [&] {
            if (mDescriptor->mIndex) {
                if (changed & fbl::kFieldUnique) {
                    RemakeIndex();
                } else if (changed & fbl::kFieldIndexed) {
                    DropIndex(true);
                    mDescriptor->mIndex.Free();
                }
            }
            if ((changed & fbl::kFieldNullable) && mDescriptor->mNullFile) {
                FBL_BitSetFile* nulls = mDescriptor->mNullFile;
                while (nulls->IsOpen()) nulls->Close();
                nulls->Delete();
                delete nulls;
                mDescriptor->mNullFile = nullptr;
                // The index and order go, but the index object stays in its slot, unlike when
                // Indexed is cleared. An index left unbuilt this way is built again by the next
                // search.
                DropIndex(true);
            }
        },
        [&] {
            mDescriptor->mFlags = oldFlags;
            // The index of the old flags again, of its kind and built.
            if (hadIndex && (changed & (fbl::kFieldUnique | fbl::kFieldIndexed))) PutBackIndex(true);
        });
    if (store) StoreFlagProperties(flags, false);
}

// ---- method fields ----

void FBL_BaseField::SetMethod(const char* text, bool store, bool compile) {
    // A field that has a value file object keeps its stored values and silently refuses a formula.
    if (!mDescriptor || mDescriptor->mValueFile || !text) return;
    if (mDescriptor->mMethodText) {
        // Only the very same text is no change: letter case matters in a
        // formula's text constants and patterns.
        if (std::strcmp(mDescriptor->mMethodText->c_str(), text) == 0) return;
        // Runs only when an existing text is replaced; a field's first formula marks nothing. It
        // happens before the old formula is deleted.
        if (mObject) mObject->MarkDependentMethodFields(this);
        delete std::exchange(mDescriptor->mMethod, nullptr);
        delete std::exchange(mDescriptor->mMethodText, nullptr);
    }
    mDescriptor->mMethodText = new FBL_String(text);
    SetFlags(fbl::kFieldMethod, store);
    ClearFlags(fbl::kFieldStored, store);
    // Compiling comes before the catalogue is written, so a text that raises a parse error is
    // never stored there.
    if (compile) CompileMethod();
    if (store) {
        if (FBL_FieldCatalogue* catalogue = GetCatalogue(); catalogue && GetCatalogueItem()) {
            // Stored here by hand because SetFlags above, although told to store, finds no entry
            // for the Method flag in the property table.
            catalogue->SetNumValue(GetCatalogueItem(), fbl::kPropertyMethod, 1);
            catalogue->SetTextValue(GetCatalogueItem(), fbl::kPropertyMethodText, text);
            FlushCatalogue();
        }
    }
}

void FBL_BaseField::CompileMethod() {
    if (!mDescriptor) return;
    // The old formula goes before the new one is compiled, so after a parse error, or without an
    // owner object or text, the field has no formula and IsMethod answers false.
    delete std::exchange(mDescriptor->mMethod, nullptr);
    mDescriptor->mMethodError = 0;
    if (!mObject || !mDescriptor->mMethodText) return;
    mDescriptor->mMethod = FBL_CompileExpression(mObject, mDescriptor->mMethodText->c_str());
}

namespace {

// The formula of a stored method that no longer compiles: every value NULL.
class NullFormula : public FBL_Expression {
public:
    NullFormula() { mLengthMode = kLengthFixed; }
    int32_t GetLong(uint32_t) override { return Null(); }
    int64_t GetLLong(uint32_t) override { return Null(); }
    double GetDouble(uint32_t) override { return Null(); }
    char* GetString(uint32_t, char* buffer, uint32_t size) override {
        Null();
        if (size) buffer[0] = 0;
        return buffer;
    }
    FBL_String GetText(uint32_t) override {
        Null();
        return FBL_String();
    }
    void ResolveLength() override {}
    uint32_t GetMaxLength(uint32_t) override { return 0; }

private:
    // Marks the formula's result as NULL and returns a 0 that fits each numeric getter; the text
    // getters call it for the mark alone.
    int Null() {
        mIsNull = 1;
        return 0;
    }
};

} // namespace

void FBL_BaseField::CompileStoredMethod() {
    int32_t error = 0;
    // Only parse errors are absorbed; every other exception leaves the attach. The code is copied
    // out because the exception object is gone once the handler ends.
    try {
        CompileMethod();
    } catch (const xOBL_ParserError& e) {
        error = e.GetCode();
    }
    if (!error || !mDescriptor) return;
    delete std::exchange(mDescriptor->mMethod, new NullFormula());
    mDescriptor->mMethodError = error;
}

// ---- catalogue ----

FBL_FieldCatalogue* FBL_BaseField::GetCatalogue() const {
    FBL_DataBaseServices* db = GetDataBase();
    // A field not attached to a table can still reach the catalogue through its owner object's
    // database.
    if (!db && mObject) db = mObject->GetDataBase();
    return db ? db->GetCatalogue() : nullptr;
}

void FBL_BaseField::FlushCatalogue() {
    if (FBL_FieldCatalogue* catalogue = GetCatalogue()) catalogue->Flush();
}

// Flags are only added, and straight into the descriptor instead of through SetFlags, so loading
// makes no files or index; those come with AttachToTable.
void FBL_BaseField::LoadProperties(FBL_FieldCatalogue* catalogue) {
    if (!mDescriptor || !catalogue) return;
    uint32_t item = mDescriptor->mCatalogueItem;
    for (const FlagProperty& p : kFlagProperties)
        if (ReadsAsNonZero(catalogue->GetItemValue(item, p.property))) mDescriptor->mFlags |= p.flag;
    if (ReadsAsNonZero(catalogue->GetItemValue(item, fbl::kPropertyMethod))) {
        // With the flag set already, the SetFlags call inside SetMethod returns at once. The text
        // is kept uncompiled, as compiling needs an owner object; AttachToTable does it later.
        mDescriptor->mFlags |= fbl::kFieldMethod;
        FBL_String text = catalogue->GetItemTextValue(item, fbl::kPropertyMethodText);
        SetMethod(text.c_str(), false, false);
    }
}

uint32_t FBL_BaseField::SaveProperties() {
    FBL_FieldCatalogue* catalogue = GetCatalogue();
    if (!catalogue || !mDescriptor) return 0;
    uint32_t item = mDescriptor->mCatalogueItem;
    if (!item) {
        // The new id is remembered in the descriptor, so a second save updates the same item and
        // does not add another. Without an owner object the parent is 0.
        item = catalogue->AddItem(mObject ? mObject->GetCatalogueItem() : 0, fbl::kCatalogueField);
        mDescriptor->mCatalogueItem = item;
    }
    catalogue->SetValue(item, fbl::kPropertyName, mName.c_str());
    catalogue->SetNumValue(item, fbl::kPropertyType, GetType());
    FBL_EncryptionPtr cipher = GetFirstCipher();
    // A field opened without its key keeps the mark it had.
    catalogue->SetNumValue(item, fbl::kPropertyEncrypted, IsEncrypted() ? 1 : 0);
    // The key check is stored only for a cipher of the field's own. One shared with the owner
    // object, recognised by the same pointer, is not recorded again for each field.
    if (cipher.get() && (!mObject || cipher.get() != mObject->GetEncryption().get()) && cipher->GetKeyCheck())
        catalogue->SetValue(item, fbl::kPropertyEncryptedExample, cipher->GetKeyCheck());
    uint16_t flags = mDescriptor->mFlags;
    for (const FlagProperty& p : kFlagProperties) catalogue->SetNumValue(item, p.property, (flags & p.flag) ? 1 : 0);
    catalogue->SetNumValue(item, fbl::kPropertyMethod, (flags & fbl::kFieldMethod) ? 1 : 0);
    catalogue->SetTextValue(item, fbl::kPropertyMethodText,
                            mDescriptor->mMethodText ? mDescriptor->mMethodText->c_str() : nullptr);
    return item;
}

FBL_BaseField* FBL_BaseField::MakeFieldFromDescription(FBL_FieldCatalogue* catalogue, uint32_t item) {
    if (!catalogue) return nullptr;
    FBL_String name = catalogue->GetItemValue(item, fbl::kPropertyName);
    FBL_String type = catalogue->GetItemValue(item, fbl::kPropertyType);
    unsigned long code = std::strtoul(type.c_str(), nullptr, 10);
    // Tested before the cast to one byte, which would otherwise turn a code of 258 into the
    // valid-looking type 2.
    if (code > 255) return nullptr;
    FBL_BaseField* field = CreateFieldByType(name.c_str(), static_cast<uint8_t>(code));
    if (!field) return nullptr;
    // LoadProperties reads the item id from the descriptor, so it has to be set first.
    field->SetCatalogueItem(item);
    field->LoadProperties(catalogue);
    return field;
}

void FBL_BaseField::DeleteProperties() {
    FBL_FieldCatalogue* catalogue = GetCatalogue();
    if (catalogue && GetCatalogueItem()) catalogue->DeleteRecordByID(GetCatalogueItem());
}

// ---- structure-stream header ----

namespace {

// A string of the stream into an FBL_String (lengths checked by the stream).
FBL_String ReadStreamString(FBL_FileStream* stream) {
    // The length is read ahead and the position put back, because ReadString reads the length word
    // itself. For a string at position 40 in a stream of 100 bytes, 56 bytes remain after the
    // word, so a length of 57 is refused as damage.
    uint64_t at = stream->GetPosition();
    uint8_t word[4];
    stream->Read(word, 4);
    uint32_t n = fbl::Load32(word, stream->NeedsSwap());
    stream->SetPosition(at);
    // The length comes from the file: checked against the bytes the stream
    // has before anything is allocated for it.
    if (n > stream->GetLength() - at - 4) FBL_RaiseDamagedFile();
    std::unique_ptr<char[]> buffer(new char[n + 1]);
    stream->ReadString(buffer.get(), n + 1);
    return FBL_String(buffer.get(), n);
}

} // namespace

void FBL_BaseField::SaveHeader(FBL_FileStream* stream) {
    stream->WriteString(mName.c_str());
    uint8_t type = GetType();
    stream->Write(&type, 1);
    uint8_t flags[2];
    fbl::Store16(flags, GetFlags(), stream->NeedsSwap());
    stream->Write(flags, 2);
    // The text is written whenever the flag is set, even if there is none, because LoadHeader goes
    // by the flag alone and would otherwise take the bytes that follow for a string.
    if (HasFlag(fbl::kFieldMethod))
        stream->WriteString(mDescriptor->mMethodText ? mDescriptor->mMethodText->c_str() : "");
}

// Starts at the flags, not at the name: LoadFieldFromStream has already read the name and type
// code, which it needs to choose the class. SaveHeader writes all parts, so the two must be
// changed together.
void FBL_BaseField::LoadHeader(FBL_FileStream* stream) {
    uint8_t flags[2];
    stream->Read(flags, 2);
    uint16_t value = fbl::Load16(flags, stream->NeedsSwap());
    if (mDescriptor) mDescriptor->mFlags = value;
    // Headers of formats below 384 end after the flags even for a method field. Reading a text
    // there would take the next item's bytes for its length.
    if (SchemaFormatVersion() >= fbl::kFormatWithMethodText && (value & fbl::kFieldMethod)) {
        FBL_String text = ReadStreamString(stream);
        SetMethod(text.c_str(), false, false);
    }
}

FBL_BaseField* FBL_BaseField::LoadFieldFromStream(FBL_FileStream* stream) {
    FBL_String name = ReadStreamString(stream);
    uint8_t type = 0;
    stream->Read(&type, 1);
    FBL_BaseField* field = CreateFieldByType(name.c_str(), type);
    if (!field) throw xFBL_CantReadDomain();
    // LoadHeader may raise on a damaged stream; the holder then deletes the half-read field.
    std::unique_ptr<FBL_BaseField> holder(field);
    field->LoadHeader(stream);
    return holder.release();
}

// ---- place in the table ----

FBL_DataBaseServices* FBL_BaseField::GetDataBase() const { return mTable ? mTable->GetDataBase() : nullptr; }

uint16_t FBL_BaseField::GetFieldPosition() const {
    if (!mTable) return 0;
    return static_cast<uint16_t>(mTable->GetFields().Find(const_cast<FBL_BaseField*>(this)));
}

bool FBL_BaseField::IsTemporaryObject() const { return mObject && mObject->GetID() < 0; }

// ---- old-value protocol ----

void FBL_BaseField::AllocOldValueBuffer() {
    delete[] mOldValue;
    mOldValue = new uint8_t[GetValueSize()]();
}

void FBL_BaseField::FreeOldValueBuffer() {
    delete[] mOldValue;
    mOldValue = nullptr;
}

void FBL_BaseField::RememberOldValue() {
    // Does nothing unless AllocOldValueBuffer was called before, unlike LoadOldValue, which makes
    // the buffer itself.
    if (IsMethod() || !mOldValue) return;
    mOldIsNull = mIsNull;
    // For a NULL value the buffer keeps its earlier bytes; the old NULL flag tells readers not to
    // use them.
    if (!mIsNull) std::memcpy(mOldValue, mValue, GetValueSize());
}

// Fetches the old value from the stored file, leaving the current value untouched, for a caller
// that has already put the new value in memory.
void FBL_BaseField::LoadOldValue() {
    if (IsMethod()) return;
    mSavedIsNull = mIsNull;
    mOldIsNull = StoredNullBit(mRecord) ? 1 : 0;
    if (mOldIsNull) return;
    // An existing buffer is reused: the protocol may run many times between
    // two FreeOldValueBuffer calls.
    if (!mOldValue) mOldValue = new uint8_t[GetValueSize()]();
    FBL_EmbededFile* file = GetValueFile();
    // Record 0 must be ruled out before the subtraction below, which would wrap round to the
    // largest unsigned number.
    if (!file || mRecord == 0) {
        std::memset(mOldValue, 0, GetValueSize());
        return;
    }
    uint32_t size = GetValueSize();
    // Record 5 of a 4-byte field lies at 16, and the file must hold at least 20 bytes for it; a
    // shorter file gives an old value of zeros. The widening to 64 bits comes before the
    // multiplication, so large tables do not overflow.
    uint64_t at = uint64_t{mRecord - 1} * size;
    if (at + size > file->GetLength()) {
        std::memset(mOldValue, 0, size);
        return;
    }
    file->SetPosition(at);
    file->Read(mOldValue, size);
    if (ValueFileIsSwapped()) SwapBytes(mOldValue, size);
}

bool FBL_BaseField::IsValueChanged() {
    bool nowNull = IsNull();
    // The old flag counts only on a Nullable field, the same rule IsNull applies to the current
    // one, so the two answers can be compared.
    bool oldNull = mOldIsNull != 0 && HasFlag(fbl::kFieldNullable);
    if (nowNull != oldNull) return true;
    if (nowNull) return false;
    if (!mOldValue) return true;
    // Compares bytes, not meaning: floating-point 0.0 and -0.0 count as a change. Without an old
    // buffer the answer above is also "changed", so that no update is missed.
    return std::memcmp(mValue, mOldValue, GetValueSize()) != 0;
}

// With a current value of 7 and an old one of 3, this makes 3 current and parks 7 in the old
// buffer; UseNewValue exchanges them back. The calls must alternate, since a second one in a row
// would bring the 7 back, and the changed flag must stay as it is in between, as both test it.
void FBL_BaseField::UseOldValue() {
    if (!mChanged) return;
    mSavedIsNull = mIsNull;
    mIsNull = mOldIsNull;
    if (mOldValue) SwapValueBuffers();
}

void FBL_BaseField::UseNewValue() {
    if (!mChanged) return;
    mIsNull = mSavedIsNull;
    if (mOldValue) SwapValueBuffers();
}

void FBL_BaseField::SwapValueBuffers() {
    // The value pointer addresses the class's own member, so the bytes are
    // exchanged rather than the pointers.
    uint32_t n = GetValueSize();
    for (uint32_t i = 0; i < n; ++i) std::swap(mValue[i], mOldValue[i]);
}

// ---- encryption (the field's files take the owner object's ciphers) ----

void FBL_BaseField::SetEncryption() {
    if (!mObject || !mObject->IsEncrypted()) return;
    SetFilesCipher(mObject->GetEncryption(), false);
    SetFilesCipher(mObject->GetDecryption(), true);
}

// Covers the value, second and NULL-bit files only. The index is not among them and gets its
// ciphers elsewhere.
void FBL_BaseField::SetFilesCipher(const FBL_EncryptionPtr& cipher, bool decrypting) {
    for (FBL_EmbededFile* f : StorageFiles())
        if (f) f->SetCipher(cipher, decrypting);
}

FBL_EncryptionPtr FBL_BaseField::GetFirstCipher() {
    // The value file speaks for the field's other files, which are given the same ciphers. A field
    // without one answers from its NULL-bit file, and one with neither gives an empty pointer.
    FBL_EmbededFile* f = GetValueFile();
    if (!f) f = GetNullFile();
    return f ? f->GetEncryption() : FBL_EncryptionPtr();
}

FBL_EncryptionPtr FBL_BaseField::GetSecondCipher() {
    FBL_EmbededFile* f = GetValueFile();
    if (!f) f = GetNullFile();
    return f ? f->GetDecryption() : FBL_EncryptionPtr();
}

// LoadOldValue calls this on bytes read from a file in the other byte order, so a type whose
// stored form depends on that order has to override it.
void FBL_BaseField::SwapBytes(void*, uint32_t) {}
void FBL_BaseField::SwapBytesBack(void*) {}
