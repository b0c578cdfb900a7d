// The format upgrades of the object-layer database: the reader and writer
// of the old structure stream and the steps that bring a database of an
// older format to 400.
//
// What every step keeps:
// - The headers carry 400 only after everything else of the step is on
//   disk (the schema stored, the catalogue flushed, the files converted).
//   A step cut off at any write leaves the old format in the headers, and
//   the next open runs it again; so every write before the headers is one a
//   rerun can repeat: the description rows are added only where missing
//   (RepairDescriptions), the schema items a cut-off store left are removed
//   before the schema is stored again, and the BLOB move finishes or starts
//   over from what is on disk (below).
// - On a read-only database nothing is written: the formats kept in the
//   structure stream are used as read; a step that could only use the
//   files after converting them refuses with 321.
// - The chain of format 1 (steps from 1, 18 and 289) reads the stream once,
//   with format 1, the format the file was written in; the later steps go
//   on with the objects it made. Only the last step writes the headers.
//
// The BLOB move of one field (old file O: kind 3 in the BLOB data file, new
// file N: kind 0xFFFF while it is written, the field's file: kind 7, the
// references: the field's value file V, a u32 per record at
// 4 * (record - 1)). Files of a negative kind are temporary and go at the
// recovery after an unclean close, so what must outlive a cut is renamed to
// a kind of its own first:
//   1. While O exists the move is not committed: leftovers (a ready N, a
//      reference copy R) are deleted, every value is copied from O into N
//      and its new reference written into R (kind 0x7E11 beside V; V is
//      untouched); N and R are flushed.
//   2. N becomes ready (kind 0x7E13).
//   3. Commit: O is renamed to kind 0x7E12.
//   4. R is copied over V (the same bytes again on a rerun), V flushed.
//   5. The ready N takes kind 7, then R goes, then the committed O goes.
// Each step is flushed before the next. A rerun finds O (from step 1
// again), or the committed O (steps 4 and 5 again, each repeatable), or
// neither (the field is done).
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "core/FBL_Guards.h"
#include "core/FBL_oldBLOBFile.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_Link.h"
#include "database/OBL_LinkReader.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItem.h"
#include "database/OBL_SysItemDescription.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_VarChar.h"

namespace {

constexpr int16_t kKindOldBLOB = 3;
constexpr int16_t kKindNewBLOB = static_cast<int16_t>(0xFFFF);
constexpr int16_t kKindReferenceCopy = 0x7E11;
constexpr int16_t kKindCommittedOldBLOB = 0x7E12;
constexpr int16_t kKindReadyNewBLOB = 0x7E13;
constexpr uint32_t kBLOBBuffer = 10240;

// The smallest stream entries: a base object (two empty names, the id, two
// words, two counts) and a link (its type byte and an empty name).
constexpr uint64_t kMinObjectBytes = 4 + 4 + 4 + 2 + 2 + 4 + 4;
constexpr uint64_t kMinLinkBytes = 1 + 4;

uint64_t BytesLeft(FBL_FileStream* stream) {
    const uint64_t length = stream->GetLength();
    const uint64_t at = stream->GetPosition();
    return at < length ? length - at : 0;
}

uint32_t ReadCount(FBL_FileStream* stream, uint64_t minEntry) {
    if (BytesLeft(stream) < 4) throw xFBL_CantReadDomain();
    uint8_t word[4];
    stream->Read(word, 4);
    const uint32_t count = fbl::Load32(word, stream->NeedsSwap());
    if (count > BytesLeft(stream) / minEntry) throw xFBL_CantReadDomain();
    return count;
}

void WriteCount(FBL_FileStream* stream, uint32_t count) {
    uint8_t word[4];
    fbl::Store32(word, count, stream->NeedsSwap());
    stream->Write(word, 4);
}

// Sets the process-wide format for a scope and restores the value found.
class StSchemaFormat {
public:
    explicit StSchemaFormat(uint32_t format) : mSaved(SchemaFormatVersion()) { SetSchemaFormatVersion(format); }
    ~StSchemaFormat() { SetSchemaFormatVersion(mSaved); }
    StSchemaFormat(const StSchemaFormat&) = delete;
    StSchemaFormat& operator=(const StSchemaFormat&) = delete;

private:
    uint32_t mSaved;
};

// The user base objects (system tables and temporary ones left out).
std::vector<OBL_BaseObject*> UserObjects(OBL_DataBase* db) {
    std::vector<OBL_BaseObject*> objects;
    for (uint32_t i = 1; i <= db->GetBaseObjectCount(); ++i) {
        OBL_BaseObject* o = db->GetBaseObject(i);
        if (o && !o->IsSystemTable() && o->GetID() >= 0) objects.push_back(o);
    }
    return objects;
}

// The fields of an object's own level (each field is converted once, by
// the object whose level holds it).
std::vector<FBL_BaseField*> OwnLevelFields(OBL_BaseObject* o) {
    std::vector<FBL_BaseField*> fields;
    OBL_ObjectTable* own = o->GetOwnTable();
    if (!own) return fields;
    for (uint32_t i = own->GetSystemFieldCount() + 1; i <= own->GetFieldCount(); ++i)
        fields.push_back(own->GetField(i));
    return fields;
}

// A field of the object's own level is encrypted and has no key yet.
bool WaitsForKey(OBL_BaseObject* o) {
    for (FBL_BaseField* f : OwnLevelFields(o))
        if (f->IsEncrypted() && !f->GetFirstCipher().get()) return true;
    return false;
}

uint32_t ReadU32At(FBL_EmbededFile& file, uint64_t position, bool swap) {
    uint8_t word[4] = {};
    if (position + 4 > file.GetLength()) return 0;
    file.ReadRaw(word, position, 4);
    return fbl::Load32(word, swap);
}

void DeleteIfExists(FBL_EmbededFile& file) {
    if (file.Exists()) file.Delete();
}

// Opens the file for the scope when it exists (an embedded file without an
// entry does not count as open).
class StOpenIfExists {
public:
    explicit StOpenIfExists(FBL_EmbededFile& file) : mFile(file) {
        if (mFile.Exists()) {
            mFile.Open();
            mOpen = true;
        }
    }
    ~StOpenIfExists() {
        if (mOpen) FBL_DropFailure([&] { mFile.Close(); });
    }
    // Closes now, so that a failure of the close is raised.
    void Close() {
        if (!mOpen) return;
        mOpen = false;
        mFile.Close();
    }
    StOpenIfExists(const StOpenIfExists&) = delete;
    StOpenIfExists& operator=(const StOpenIfExists&) = delete;

private:
    FBL_EmbededFile& mFile;
    bool mOpen = false;
};

// Closes a file of a field as often as it is open, and opens it as often
// again at the end of the scope (the field's file object must read its
// entry afresh after the entry was renamed under it).
class StClosedMeanwhile {
public:
    explicit StClosedMeanwhile(FBL_EmbededFile* file) : mFile(file) {
        while (mFile && mFile->IsOpen()) {
            mFile->Close();
            ++mOpens;
        }
    }
    ~StClosedMeanwhile() {
        FBL_DropFailure([&] { Reopen(); });
    }
    void Reopen() {
        for (; mOpens; --mOpens) mFile->Open();
    }
    StClosedMeanwhile(const StClosedMeanwhile&) = delete;
    StClosedMeanwhile& operator=(const StClosedMeanwhile&) = delete;

private:
    FBL_EmbededFile* mFile;
    uint32_t mOpens = 0;
};

// Step 1 of the move: every value of a live record from the old file into
// the new one, the new references into the copy.
void CopyValues(OBL_BaseObject* object, FBL_EmbededFile& values, FBL_oldBLOBFile& oldFile, FBL_BLOBFile& newFile,
                FBL_EmbededFile& references, bool swap) {
    const uint64_t slots = values.GetLength() / 4;
    std::vector<uint8_t> copy(static_cast<size_t>(slots * 4), 0);
    std::unique_ptr<FBL_BitSet> live(object->GetAllRecords());
    FBL_BitSetIterator it(*live);
    std::vector<uint8_t> buffer;
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) {
        if (r > slots) break;
        const uint32_t ref = ReadU32At(values, uint64_t{r - 1} * 4, swap);
        if (ref == 0) continue;
        const uint32_t length = oldFile.ReadBlockWord(ref);
        buffer.resize(std::max<uint32_t>(length, 1));
        const uint32_t got = oldFile.ReadValue(ref, buffer.data(), length);
        if (got != length) throw xFBL_DataFileError();
        const uint32_t newRef = newFile.WriteValue(buffer.data(), length, 0, 0);
        fbl::Store32(copy.data() + uint64_t{r - 1} * 4, newRef, swap);
    }
    references.SetLength(0);
    if (!copy.empty()) references.WriteRaw(copy.data(), 0, static_cast<uint32_t>(copy.size()));
}

// The BLOB move of one field (the order of the file comment).
void MoveBLOBValues(OBL_BaseObject* object, BF_BLOB* field) {
    FBL_EmbededFile* values = field->GetValueFile();
    FBL_EmbededFile* storage = field->GetSecondFile();
    if (!values || !storage) return;
    FBL_DataFile* blobData = storage->GetDataFile();
    FBL_DataFile* valueData = values->GetDataFile();
    const uint64_t storageID = storage->GetID();
    const bool swap = valueData->IsSwapped();

    FBL_oldBLOBFile oldFile(blobData, fbl::FieldFileID(storageID, kKindOldBLOB, static_cast<uint16_t>(storageID)),
                            kBLOBBuffer);
    FBL_EmbededFile committed(blobData,
                              fbl::FieldFileID(storageID, kKindCommittedOldBLOB, static_cast<uint16_t>(storageID)));
    FBL_EmbededFile references(valueData, fbl::FieldFileID(values->GetID(), kKindReferenceCopy,
                                                           static_cast<uint16_t>(values->GetID())));
    if (!oldFile.Exists() && !committed.Exists()) return;  // moved already

    StClosedMeanwhile storageClosed(storage);
    {
        FBL_BLOBFile newFile(blobData, fbl::FieldFileID(storageID, kKindNewBLOB, static_cast<uint16_t>(storageID)),
                             field->GetSegmentSize());
        FBL_EmbededFile ready(blobData,
                              fbl::FieldFileID(storageID, kKindReadyNewBLOB, static_cast<uint16_t>(storageID)));
        if (oldFile.Exists()) {
            // 1. Not committed: from the start.
            DeleteIfExists(newFile);
            DeleteIfExists(ready);
            DeleteIfExists(references);
            newFile.Create();
            references.Create();
            {
                StOpenIfExists oldOpen(oldFile), newOpen(newFile), refOpen(references), valOpen(*values);
                CopyValues(object, *values, oldFile, newFile, references, swap);
                newFile.Flush();
                references.Flush();
                refOpen.Close();
                newOpen.Close();
            }
            blobData->Flush();
            valueData->Flush();
            // 2. Ready.
            if (!newFile.RenameTo(ready.GetID())) throw xFBL_DataFileError();
            blobData->Flush();
            // 3. Commit.
            if (!oldFile.RenameTo(committed.GetID())) throw xFBL_DataFileError();
            blobData->Flush();
        }
        // 4. The new references over the old ones.
        if (references.Exists()) {
            StOpenIfExists refOpen(references), valOpen(*values);
            const uint64_t length = references.GetLength();
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            if (length) references.ReadRaw(bytes.data(), 0, static_cast<uint32_t>(length));
            if (values->GetLength() < length) values->SetLength(length);
            if (length) values->WriteRaw(bytes.data(), 0, static_cast<uint32_t>(length));
            values->Flush();
            valOpen.Close();
            refOpen.Close();
            valueData->Flush();
        }
        // 5. The new file takes the field's id; the rest goes.
        if (ready.Exists()) {
            // A field file the schema load made empty gives way.
            FBL_EmbededFile previous(blobData, storageID);
            DeleteIfExists(previous);
            if (!ready.RenameTo(storageID)) throw xFBL_DataFileError();
            blobData->Flush();
        }
        DeleteIfExists(references);
        valueData->Flush();
        DeleteIfExists(committed);
        blobData->Flush();
    }
    storageClosed.Reopen();
}

} // namespace

// ---------------------------------------------------------------- the old structure stream

void OBL_DataBase::WriteStructure(FBL_FileStream* stream) {
    if (!stream) FBL_RaiseAssertion();
    std::vector<OBL_BaseObject*> roots;
    for (OBL_BaseObject* o : UserObjects(this))
        if (!o->GetParent()) roots.push_back(o);
    WriteCount(stream, static_cast<uint32_t>(roots.size()));
    for (OBL_BaseObject* o : roots) o->WriteStructure(stream);
    std::vector<OBL_Link*> links(mLinks);
    WriteCount(stream, static_cast<uint32_t>(links.size()));
    for (OBL_Link* link : links) link->WriteStructure(stream);
}

void OBL_DataBase::ReadStructure(FBL_FileStream* stream) {
    if (!stream) FBL_RaiseAssertion();
    SetLoadingDataBase(this);
    const uint32_t objects = ReadCount(stream, kMinObjectBytes);
    for (uint32_t i = 0; i < objects; ++i) OBL_BaseObject::LoadFromStream(stream, this);
    const uint32_t links = ReadCount(stream, kMinLinkBytes);
    for (uint32_t i = 0; i < links; ++i) OBL_ReadLink(this, stream);
    // A relation without its catalogue item has no index files to read
    // (they are made when the schema is stored): a read-only database
    // cannot be used with it.
    if (mReadOnly)
        for (OBL_Link* link : mLinks)
            if (link->GetLinkType() == fbl::kLinkBinRelation && !link->GetCatalogueItem())
                throw xFBL_CantReadDomain();
    // The counter never goes below an id in use (kept in memory until the
    // schema is stored).
    for (OBL_BaseObject* o : UserObjects(this)) mLastBaseObjectID = std::max(mLastBaseObjectID, o->GetID());
}

// ---------------------------------------------------------------- the steps' shared work

void OBL_DataBase::ReadOldSchema(uint32_t format) {
    StSchemaFormat scope(format);
    OpenSchema();
}

void OBL_DataBase::StoreUpgradedSchema() {
    if (mReadOnly) return;
    if (!mSysItem || !mSysItemDescription) FBL_RaiseAssertion();
    // Every item below needs its description row.
    mSysItemDescription->RepairDescriptions();
    // What a store cut off by an earlier run left goes first, or the rerun
    // would list every object twice; the items of the objects in memory
    // (stored by an earlier step of this chain) stay theirs.
    mOwnItem = mSysItem->FindItem(0, fbl::kKindDatabase);
    if (mOwnItem) {
        std::set<uint32_t> held;
        for (OBL_BaseObject* o : UserObjects(this)) held.insert(o->GetCatalogueItem());
        for (OBL_Link* link : mLinks) held.insert(link->GetCatalogueItem());
        bool removed = false;
        for (int32_t kind : {fbl::kKindBaseObject, fbl::kKindLink})
            for (uint32_t item : mSysItem->FindItems(mOwnItem, kind))
                if (!held.count(item)) {
                    mSysItem->DeleteRecordByID(item);
                    removed = true;
                }
        if (removed) mSysItem->Flush();
    }
    SaveSchema();
    // The relations read from the stream have their items now, which name
    // their index files.
    for (OBL_Link* link : std::vector<OBL_Link*>(mLinks))
        if (link->GetLinkType() == fbl::kLinkBinRelation) link->InitLink();
    Flush();
}

// ---------------------------------------------------------------- the steps

bool OBL_DataBase::UpgradeFrom1(bool readOnly) {
    ReadOldSchema(1);
    if (readOnly) return true;
    StoreUpgradedSchema();
    // The String index of this format is not the current one: dropped, and
    // built again when the table next builds its indexes.
    for (OBL_BaseObject* o : UserObjects(this))
        for (FBL_BaseField* f : OwnLevelFields(o))
            if (f->GetType() == fbl::kTypeString) f->DropIndex(true);
    Flush();
    return true;
}

bool OBL_DataBase::UpgradeFrom18(bool readOnly) {
    // In the chain of format 1 the stream has been read already.
    if (mDescriptionFile->GetHeader().GetFormat() == 18) ReadOldSchema(18);
    // The BLOB values are readable only once moved: a read-only database
    // that still has old BLOB storage is refused.
    if (readOnly) {
        if (HasOldBLOBStorage()) throw xFBL_CantReadDomain();
        return false;
    }
    if (mBLOBFile && mBLOBFile != mDataFile && (mBLOBOpen || mBLOBFile->Exists())) ConvertBLOBs();
    return true;
}

bool OBL_DataBase::UpgradeFrom289(bool readOnly) {
    if (mDescriptionFile->GetHeader().GetFormat() == 289) ReadOldSchema(289);
    if (readOnly) return true;
    StoreUpgradedSchema();
    WriteHeaders();
    return true;
}

bool OBL_DataBase::UpgradeFrom292(bool readOnly) {
    ReadOldSchema(292);
    if (readOnly) return true;
    StoreUpgradedSchema();
    WriteHeaders();
    return true;
}

bool OBL_DataBase::UpgradeFrom384(bool readOnly) {
    ReadOldSchema(384);
    if (readOnly) return true;
    StoreUpgradedSchema();
    WriteHeaders();
    return true;
}

bool OBL_DataBase::UpgradeFrom390(bool readOnly) {
    ReadOldSchema(390);
    if (readOnly) return true;
    StoreUpgradedSchema();
    WriteHeaders();
    return true;
}

bool OBL_DataBase::UpgradeFrom393(bool readOnly) {
    // Its files must be converted before they can be read: nothing is read
    // or written on a read-only database.
    if (readOnly) return false;
    mConverting = 1;
    if (!mSysItem || !mSysItemDescription) FBL_RaiseAssertion();
    ConvertStorage(mSysItem);
    ConvertStorage(mSysItemDescription);
    mSysItemDescription->LoadDescriptionMap();
    mSysItemDescription->RebuildIndexes();
    mSysItemDescription->RepairDescriptions();
    mSysItem->LoadItemMap();
    {
        const uint8_t build = mBuildIndexes;
        mBuildIndexes = 0;
        try {
            ReadOldSchema(393);
        } catch (...) {
            mBuildIndexes = build;
            throw;
        }
        mBuildIndexes = build;
    }
    // An encrypted VarChar field whose key comes later still has pages of
    // the old layout: the headers stay 393 (and the database converting)
    // until every such field is converted, so that a reopen finds it.
    const bool allConverted = ConvertAllStorage();
    if (allConverted) {
        Flush();
        WriteHeaders();
        mConverting = 0;
    }
    // An object whose key has not come yet is indexed when it comes (its
    // values cannot be read before).
    for (OBL_BaseObject* o : UserObjects(this))
        if (OBL_ObjectTable* own = o->GetOwnTable())
            if (!WaitsForKey(o)) own->BuildIndexes();
    return true;
}

void OBL_DataBase::ConvertWaitingStorage() {
    if (!mConverting || mReadOnly) return;
    if (!ConvertAllStorage()) return;
    Flush();
    WriteHeaders();
    mConverting = 0;
}

// ---------------------------------------------------------------- conversions

bool OBL_DataBase::HasFormerVarCharPages() const {
    return mDescriptionFile && mDescriptionFile->GetHeader().GetFormat() == 393;
}

bool OBL_DataBase::HasOldBLOBStorage() {
    if (!mBLOBFile || mBLOBFile == mDataFile || !(mBLOBOpen || mBLOBFile->Exists())) return false;
    for (OBL_BaseObject* o : UserObjects(this))
        for (FBL_BaseField* f : OwnLevelFields(o)) {
            if (f->GetType() != fbl::kTypeBLOB || !f->GetSecondFile()) continue;
            const uint64_t id = f->GetSecondFile()->GetID();
            for (int16_t kind : {kKindOldBLOB, kKindCommittedOldBLOB}) {
                FBL_EmbededFile old(GetBLOBFile(), fbl::FieldFileID(id, kind, static_cast<uint16_t>(id)));
                if (old.Exists()) return true;
            }
        }
    return false;
}

void OBL_DataBase::ConvertBLOBs() {
    for (OBL_BaseObject* o : UserObjects(this))
        for (FBL_BaseField* f : OwnLevelFields(o))
            if (f->GetType() == fbl::kTypeBLOB)
                if (auto* blob = dynamic_cast<BF_BLOB*>(f)) MoveBLOBValues(o, blob);
}

bool OBL_DataBase::ConvertStorage(OBL_BaseObject* object) {
    if (!object) return true;
    bool done = true;
    const bool hasRecords = object->GetRecordCount() > 0;
    // Own level only: a child's copies of its parent's fields are over the
    // same files, which must be converted once.
    for (FBL_BaseField* f : OwnLevelFields(object)) {
        if (auto* varChar = dynamic_cast<BF_VarChar*>(f)) {
            if (!hasRecords) continue;
            if (varChar->IsEncrypted() && !varChar->GetFirstCipher().get()) {
                done = false;
                continue;
            }
            StSchemaFormat scope(393);
            varChar->ConvertVarCharPages();
        } else if (auto* blob = dynamic_cast<BF_BLOB*>(f)) {
            if (FBL_BLOBFile* file = blob->GetBLOBFile()) {
                StOpenIfExists open(*file);
                if (file->IsOpen()) file->ReleaseFreeTail();
                open.Close();
            }
        }
    }
    return done;
}

bool OBL_DataBase::ConvertAllStorage() {
    bool done = true;
    for (OBL_BaseObject* o : UserObjects(this))
        if (!ConvertStorage(o)) done = false;
    return done;
}
