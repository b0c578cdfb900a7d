#include "database/FBL_DataBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataBaseFile.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "core/FBL_FileTypes.h"
#include "core/FBL_Language.h"
#include "core/FBL_Thread.h"
#include "core/platform/FBL_Platform.h"
#include "core/platform/FBL_PlatformFile.h"

// ---------------------------------------------------------------- password hash

namespace {

uint32_t Rotate(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

uint32_t Finish(uint32_t x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

} // namespace

void FBL_HashPassword(const char* text, uint32_t* word1, uint32_t* word2) {
    *word1 = 0;
    *word2 = 0;
    if (!text) return;
    uint32_t a = 0x3C6EF372u;
    uint32_t b = 0xA54FF53Au;
    uint32_t step = 0x5Bu;
    bool any = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        uint32_t c = *p;
        if (c == ' ' || c == '\t') continue;
        any = true;
        a ^= Rotate(a, 5) + (a >> 2) + (step ^ c) * 0x9E3779B1u;
        b = Rotate(b + (a ^ c), 11) * 0x01000193u;
        step += c;
    }
    if (!any) return;
    uint32_t h1 = Finish(a ^ Rotate(b, 7) ^ step) & 0x7FFFFFFFu;
    uint32_t h2 = Finish(b + Rotate(a, 19) + step) & 0x7FFFFFFFu;
    // 0 and 0 means "no password": no text may give it.
    if (h1 == 0 && h2 == 0) h2 = 1;
    *word1 = h1;
    *word2 = h2;
}

// ---------------------------------------------------------------- file set

namespace {

// The separate files of a storage mode.
struct ModeFiles {
    bool data;
    bool index;
    bool blob;
};

bool IsStorageMode(uint32_t mode) { return mode >= 1 && mode <= 8; }

ModeFiles FilesOfMode(uint32_t mode) {
    switch (mode) {
    case 2: return {true, false, false};
    case 3: return {true, true, false};
    case 4: return {true, true, true};
    case 5: return {false, true, false};
    case 6: return {false, true, true};
    case 7: return {false, false, true};
    case 8: return {true, false, true};
    default: return {false, false, false};
    }
}

// Room for a leaf name and its terminator: a Mac leaf has at most 63 bytes,
// a Windows one up to 255.
constexpr size_t kLeafCapacity = 256;

// The leaf name of the file record as a C text.
void CopyName(const FBL_FileSpec& spec, char (&out)[kLeafCapacity]) {
    FBL_PlatformFile file(spec);
    const unsigned char* name = file.GetName();
    uint32_t n = std::min<uint32_t>(name[0], sizeof out - 1);
    std::memcpy(out, name + 1, n);
    out[n] = 0;
}

[[noreturn]] void RaiseMissingFile(const FBL_FileSpec& spec) {
    char name[kLeafCapacity];
    CopyName(spec, name);
    char text[kLeafCapacity + 32];
    std::snprintf(text, sizeof text, "Database file not found: %s", name);
    throw xFBL_Exception(kFBL_FileNotFound, text);
}

// The name with the extension put after the base name.
void SpecWithExtension(const FBL_FileSpec& location, const char* base, const char* extension, FBL_FileSpec* out) {
    char name[kLeafCapacity + 8];
    std::snprintf(name, sizeof name, "%s%s", base, extension);
    FileSpecWithName(location, out, name);
}

// Makes the code current until destroyed, then puts the previous one back.
class StCreatorCode {
public:
    explicit StCreatorCode(uint32_t code) : mPrevious(FBL_GetCreatorCode()) { FBL_SetCreatorCode(code); }
    StCreatorCode(const StCreatorCode&) = delete;
    StCreatorCode& operator=(const StCreatorCode&) = delete;
    ~StCreatorCode() { FBL_SetCreatorCode(mPrevious); }

private:
    uint32_t mPrevious;
};

// Closes every open count of the file; a failure leaves it open and passes on.
void CloseFully(FBL_File* file) {
    while (file->IsOpen()) file->Close();
}

// Calls f for each file of the list once: the roles that share a file name it
// again, and roles not set are null.
template <size_t N, typename F>
void ForEachFile(FBL_DataFile* (&files)[N], F&& f) {
    for (size_t i = 0; i < N; ++i) {
        bool seen = false;
        for (size_t j = 0; j < i; ++j) seen = seen || files[j] == files[i];
        if (files[i] && !seen) f(files[i]);
    }
}

} // namespace

// The base name is the given name less a final ".oxd" in any case. The
// description file keeps the given name or takes the base name plus ".oxd",
// as the platform names it (FBL_DescriptionFileTakesExtension).
struct FBL_DataBase::FileNames {
    explicit FileNames(const FBL_FileSpec& location) : description(location) {
        char base[kLeafCapacity];
        CopyName(location, base);
        size_t n = std::strlen(base);
        if (n >= 4 && CompareNoCase(base + n - 4, ".oxd") == 0) base[n - 4] = 0;
        if (FBL_DescriptionFileTakesExtension()) SpecWithExtension(location, base, ".oxd", &description);
        SpecWithExtension(location, base, ".dat", &data);
        SpecWithExtension(location, base, ".ind", &index);
        SpecWithExtension(location, base, ".blb", &blob);
    }
    FBL_FileSpec description;
    FBL_FileSpec data;
    FBL_FileSpec index;
    FBL_FileSpec blob;
};

// The first bytes of a data file as they stand on disk, read without opening
// the data file (which would mark it open, convert or recover it).
struct FBL_DataBase::PeekedHeader {
    bool exists = false;
    FBL_DataFileHeader header;
    char check[kStructKeyCheckSize + 1] = {};
    uint32_t flags = 0;

    // The file's own open error when it is missing and mustExist is set.
    void Read(const FBL_FileSpec& spec, bool mustExist) {
        FBL_PlatformFile file(spec);
        if (!mustExist && !file.Exists()) return;
        uint8_t bytes[kKernelFlagsOffset + 4];
        file.Open();
        uint32_t n = 0;
        try {
            n = file.ReadRawAvailable(bytes, 0, sizeof bytes);
        } catch (...) {
            file.Close();
            throw;
        }
        file.Close();
        exists = true;
        if (n < sizeof bytes) FBL_RaiseDamagedFile();
        if (bytes[0] != 0 || (bytes[1] != fbl::kBigEndianMark && bytes[1] != fbl::kLittleEndianMark))
            FBL_RaiseDamagedFile();
        bool swap = fbl::NeedsSwap(bytes[1]);
        header.Load(bytes, swap);
        if (header.GetFormat() > FBL_DataFile::kFormat) throw xFBL_CantOpenNewVersion(fbl::kCantOpenNewVersion);
        std::memcpy(check, bytes + kStructKeyCheckOffset, kStructKeyCheckSize);
        flags = fbl::Load32(bytes + kKernelFlagsOffset, swap);
    }
    bool HasPassword(uint32_t word1, uint32_t word2) const {
        return header.mWord28 == word1 && header.mWord32 == word2;
    }
};

// ---------------------------------------------------------------- life

FBL_DataBase::FBL_DataBase() {
    if (const DateFormatRecord* process = GetDefaultDateFormat())
        mDateFormat = *process;
    else
        mDateFormat = DateFormatRecord{kDateOrderMDY, '/', ':', 1900, 2000, 20};
}

FBL_DataBase::~FBL_DataBase() {
    FBL_DropFailure([&] {
        Close();
    });
    FBL_DropFailure([&] {
        CloseFiles(false);
    });
    if (GetCurrentDateFormat() == &mDateFormat) SetCurrentDateFormat(GetDefaultDateFormat());
    mDataEncryption.reset();
    mDataDecryption.reset();
    mStructEncryption.reset();
    mStructDecryption.reset();
    mSharedFiles.MakeEmpty();
}

bool FBL_DataBase::IsOpen() const { return mDescriptionFile && mDescriptionFile->IsOpen(); }

void FBL_DataBase::RequireOpen() const {
    if (!IsOpen()) throw xFBL_DatabaseIsNotOpened(fbl::kDatabaseIsNotOpened);
}

FBL_String FBL_DataBase::GetName() const {
    if (!mDescriptionFile) return FBL_String();
    const unsigned char* name = mDescriptionFile->GetName();
    return FBL_String(reinterpret_cast<const char*>(name + 1), name[0]);
}

const FBL_String& FBL_DataBase::GetFileSpec() {
    static const FBL_String kEmpty;
    return mDescriptionFile ? mDescriptionFile->GetPath() : kEmpty;
}

uint16_t FBL_DataBase::GetSchemaVersion() const {
    return IsOpen() ? static_cast<uint16_t>(mDescriptionFile->GetHeader().mVersion >> 16) : 0;
}

void FBL_DataBase::SetSchemaVersion(uint16_t version) {
    if (!IsOpen()) return;
    FBL_DataFileHeader& h = mDescriptionFile->Header();
    h.mVersion = (uint32_t{version} << 16) | (h.mVersion & 0xFFFFu);
    WriteHeaders();
}

// ---------------------------------------------------------------- create

void FBL_DataBase::Create(const FBL_FileSpec& location, uint32_t segmentSize, uint8_t mode, uint8_t byteOrder) {
    if (!GetMainEngineCache()) throw xFBL_Exception(fbl::kCacheNotExists);
    if (mDescriptionFile) FBL_RaiseAssertion();
    if (!IsStorageMode(mode)) mode = 4;
    FileNames names(location);
    ModeFiles separate = FilesOfMode(mode);
    // The description file of a database whose data live elsewhere holds
    // only the schema.
    uint32_t descriptionSegment = separate.data ? kDetachedDescriptionSegment : segmentSize;
    try {
        mDescriptionFile = new FBL_DataFile(names.description, this);
        mDataFile = mIndexFile = mBLOBFile = mDescriptionFile;
        mBLOBOpen = 1;
        mDescriptionFile->Create(fbl::kFileTypeDescription, descriptionSegment, mode, byteOrder);
        mDescriptionFile->Open();
        // The data file and the index file take the database's byte order,
        // but mode 6's index file the machine's (0: the platform's default).
        uint8_t order = mDescriptionFile->GetHeader().mByteOrder;
        if (separate.data) {
            mIndexFile = mBLOBFile = nullptr;
            mDataFile = new FBL_DataFile(names.data, this);
            mIndexFile = mBLOBFile = mDataFile;
            mDataFile->Create(fbl::kFileTypeData, segmentSize, mode, order);
            mDataFile->Open();
        }
        if (separate.index) {
            mIndexFile = nullptr;
            mIndexFile = new FBL_DataFile(names.index, this);
            mIndexFile->Create(fbl::kFileTypeIndex, segmentSize, mode, mode == 6 ? uint8_t(0) : order);
            mIndexFile->Open();
        }
        if (separate.blob) {
            // Named only; a file left under the name by another database
            // must not be taken for this one's.
            mBLOBFile = nullptr;
            mBLOBOpen = 0;
            mBLOBFile = new FBL_DataFile(names.blob, this);
            if (mBLOBFile->Exists()) mBLOBFile->Delete();
        }
        if (mStructEncryption) {
            mDescriptionFile->Header().mWord40 = 1;
            mDescriptionFile->WriteHeader();
            WriteKernelArea(mStructEncryption->GetKeyCheck(), 0);
        }
        UpdateReadOnly();
        CreateSystemTables(true);
        SaveSchema();
    } catch (...) {
        Abandon(true);
        throw;
    }
}

// ---------------------------------------------------------------- open

void FBL_DataBase::Open(const FBL_FileSpec& location, const char* password) {
    if (!GetMainEngineCache()) throw xFBL_Exception(fbl::kCacheNotExists);
    if (mDescriptionFile) FBL_RaiseAssertion();
    FileNames names(location);

    // Everything that can refuse the open is decided from the bytes on disk
    // before any file is opened: the files stay as they are.
    PeekedHeader description;
    description.Read(names.description, true);
    uint32_t mode = description.header.mCreatorValue;
    if (!IsStorageMode(mode)) FBL_RaiseDamagedFile();
    bool structureEncrypted = description.header.mWord40 != 0;
    if (structureEncrypted != static_cast<bool>(mStructEncryption))
        throw xFBL_WrongStructureEncryptionKey(fbl::kWrongStructureEncryptionKey);
    // A file written before the check text was kept has none: its key is
    // checked by the schema load ("EncStructExample").
    if (structureEncrypted && description.check[0] != 0 &&
        std::memcmp(description.check, mStructEncryption->GetKeyCheck(), kStructKeyCheckSize) != 0)
        throw xFBL_WrongStructureEncryptionKey(fbl::kWrongStructureEncryptionKey);
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    FBL_HashPassword(password, &word1, &word2);
    // The description file's hash decides: a password change writes it last
    // (StoreKeyHash), so a change the process did not live through leaves
    // the data or BLOB file alone with the new hash, which the open then
    // sets back to the description's.
    if (!description.HasPassword(word1, word2)) throw xFBL_Exception(fbl::kWrongPassword);
    ModeFiles separate = FilesOfMode(mode);
    bool hashesDiffer = false;
    if (separate.data) {
        PeekedHeader data;
        data.Read(names.data, false);
        if (!data.exists) RaiseMissingFile(names.data);
        if (!data.HasPassword(word1, word2)) hashesDiffer = true;
    }
    // A BLOB file without its header while the description file does not
    // say it was made is a making that a process cut off: nothing was
    // stored in it, and it is made again on its first use.
    bool blobUnmade = false;
    if (separate.blob) {
        PeekedHeader blob;
        if (description.flags & kFlagBLOBFileMade) {
            blob.Read(names.blob, false);
        } else {
            try {
                blob.Read(names.blob, false);
            } catch (const xFBL_DataFileError&) {
                blobUnmade = true;
                blob.exists = false;
            }
        }
        if (!blob.exists && (description.flags & kFlagBLOBFileMade)) RaiseMissingFile(names.blob);
        if (blob.exists && !blob.HasPassword(word1, word2)) hashesDiffer = true;
    }
    // A separate index file without its header is a making that a process
    // cut off (a create, or an open that made a missing index file again):
    // the indexes are derived data, so the file goes and the open makes it
    // again, as for a missing one, and the indexes are built again. A file
    // that cannot be deleted (locked) stays, and the open refuses it.
    if (separate.index) {
        PeekedHeader index;
        bool unmade = false;
        try {
            index.Read(names.index, false);
        } catch (const xFBL_CantOpenNewVersion&) {
            // A whole file of a later format: the open of the description
            // file decides.
        } catch (const xFBL_DataFileError&) {
            unmade = true;
        }
        if (unmade) {
            try {
                FBL_PlatformFile(names.index).Delete();
            } catch (const xFBL_Exception&) {
            }
        }
    }

    // Files made during the open carry the database's own creator.
    uint32_t creator = FBL_FileCreatorOf(names.description, FBL_GetCreatorCode());
    StCreatorCode creatorScope(creator);
    try {
        OpenFiles(names, description);
        mBLOBUnmade = blobUnmade ? 1 : 0;
        if (hashesDiffer) {
            // A read-only database cannot be set right: it opens as the
            // description file's password says.
            UpdateReadOnly();
            if (!mReadOnly) {
                FBL_DataFile* blob = BLOBFileExists() ? GetBLOBFile() : nullptr;
                FBL_DataFile* files[] = {mDataFile, blob};
                ForEachFile(files, [&](FBL_DataFile* f) {
                    if (f == mDescriptionFile) return;
                    f->Header().mWord28 = word1;
                    f->Header().mWord32 = word2;
                    f->WriteHeader();
                    f->Flush();
                });
            }
        }
        CreateSystemTables(false);
        UpdateReadOnly();
        OpenOrUpgradeSchema();
    } catch (...) {
        Abandon(false);
        throw;
    }
}

void FBL_DataBase::OpenFiles(const FileNames& names, const PeekedHeader& description) {
    uint32_t mode = description.header.mCreatorValue;
    ModeFiles separate = FilesOfMode(mode);
    mDescriptionFile = new FBL_DataFile(names.description, this);
    mDataFile = mIndexFile = mBLOBFile = mDescriptionFile;
    mBLOBOpen = 1;
    mDescriptionFile->Open();
    const FBL_DataFileHeader& h = mDescriptionFile->GetHeader();
    if (separate.data) {
        mIndexFile = mBLOBFile = nullptr;
        mDataFile = new FBL_DataFile(names.data, this);
        mIndexFile = mBLOBFile = mDataFile;
        mDataFile->Open();
    }
    if (separate.index) {
        mIndexFile = nullptr;
        mIndexFile = new FBL_DataFile(names.index, this);
        if (!mIndexFile->Exists()) {
            // The indexes are derived data: they are built again.
            mIndexFile->Create(fbl::kFileTypeIndex, kSeparateFileSegment, static_cast<uint8_t>(mode), h.mByteOrder);
            mIndexFile->Open();
            mIndexFile->Header().mVersion = h.mVersion;
            if (!mIndexFile->IsReadOnly()) mIndexFile->WriteHeader();
        } else {
            mIndexFile->Open();
        }
    }
    if (separate.blob) {
        mBLOBFile = nullptr;
        mBLOBOpen = 0;
        mBLOBFile = new FBL_DataFile(names.blob, this);
    }
}

void FBL_DataBase::OpenOrUpgradeSchema() {
    bool readOnly = mReadOnly != 0;
    bool result = true;
    switch (mDescriptionFile->GetHeader().GetFormat()) {
    case FBL_DataFile::kFormat:
        SetSchemaFormatVersion(FBL_DataFile::kFormat);
        OpenSchema();
        return;
    case 1:
        UpgradeFrom1(readOnly);
        UpgradeFrom18(readOnly);
        result = UpgradeFrom289(readOnly);
        break;
    case 18:
        UpgradeFrom18(readOnly);
        result = UpgradeFrom289(readOnly);
        break;
    case 289: result = UpgradeFrom289(readOnly); break;
    case 292: result = UpgradeFrom292(readOnly); break;
    case 384: result = UpgradeFrom384(readOnly); break;
    case 390: result = UpgradeFrom390(readOnly); break;
    case 393: result = UpgradeFrom393(readOnly); break;
    default: throw xFBL_CantReadDomain(fbl::kCantReadDomain);
    }
    if (!result) throw xFBL_CantReadDomain(fbl::kCantReadDomain);
}

// ---------------------------------------------------------------- close

// After a failed create or open: whatever was made goes (the files from disk
// too when deleteFiles is set); failures here would hide the first one.
void FBL_DataBase::Abandon(bool deleteFiles) {
    FBL_FirstFailure ignored;
    ignored.Run([&] { Reset(); });
    ignored.Run([&] { DeleteSharedFiles(); });
    ignored.Run([&] { CloseOldStructureStream(); });
    ignored.Run([&] { CloseFiles(deleteFiles); });
}

void FBL_DataBase::Close() {
    if (!mDescriptionFile) return;
    FBL_FirstFailure failure;
    failure.Run([&] { Flush(); });
    failure.Run([&] { Reset(); });
    failure.Run([&] { DeleteSharedFiles(); });
    failure.Run([&] { CloseOldStructureStream(); });
    failure.Run([&] { CloseFiles(false); });
    failure.Raise();
}

void FBL_DataBase::Reset() {
    // The object layer deleted its catalogue before calling this.
    mSysItem = nullptr;
    mOwnItem = 0;
    DeleteSharedFiles();
    mDataEncryption.reset();
    mDataDecryption.reset();
    mStructEncryption.reset();
    mStructDecryption.reset();
}

void FBL_DataBase::DeleteSharedFiles() {
    FBL_FirstFailure failure;
    while (FBL_DataBaseFile* file = mSharedFiles.Get(mSharedFiles.GetCount())) {
        mSharedFiles.RemoveAt(mSharedFiles.GetCount(), true);
        failure.Run([&] { CloseFully(file); });
        delete file;
    }
    failure.Raise();
}

void FBL_DataBase::CloseFiles(bool deleteFromDisk) {
    FBL_FirstFailure failure;
    FBL_DataFile* files[] = {mDescriptionFile, mDataFile, mIndexFile, mBLOBFile};
    mDescriptionFile = mDataFile = mIndexFile = mBLOBFile = nullptr;
    mBLOBOpen = 0;
    mBLOBUnmade = 0;
    mReadOnly = 0;
    ForEachFile(files, [&](FBL_DataFile* f) {
        failure.Run([&] { CloseFully(f); });
        if (deleteFromDisk)
            failure.Run([&] {
                if (f->Exists()) f->Delete();
            });
        delete f;
    });
    failure.Run([&] { DeleteTempFile(); });
    failure.Raise();
}

void FBL_DataBase::DeleteTempFile() {
    if (!mTempFile) return;
    FBL_DataFile* temporary = mTempFile;
    mTempFile = nullptr;
    try {
        CloseFully(temporary);
        temporary->Delete();
    } catch (...) {
        delete temporary;
        throw;
    }
    delete temporary;
}

// ---------------------------------------------------------------- schema

void FBL_DataBase::OpenSchema() {
    if (SchemaFormatVersion() < 391) {
        FBL_FileStream* stream = OpenOldStructureStream();
        try {
            ReadStructure(stream);
        } catch (...) {
            CloseOldStructureStream();
            throw;
        }
        CloseOldStructureStream();
    } else {
        LoadSchema();
    }
}

void FBL_DataBase::SaveSchema() {
    if (!mReadOnly) StoreSchema();
}

FBL_FileStream* FBL_DataBase::OpenOldStructureStream() {
    RequireOpen();
    CloseOldStructureStream();
    std::unique_ptr<FBL_FileStream> stream(new FBL_FileStream(mDescriptionFile, fbl::kOldStructureStreamID));
    stream->SetFlushMode(true);
    stream->Open();
    mOldStream = stream.release();
    return mOldStream;
}

void FBL_DataBase::CloseOldStructureStream() {
    if (!mOldStream) return;
    FBL_FileStream* stream = mOldStream;
    mOldStream = nullptr;
    try {
        CloseFully(stream);
    } catch (...) {
        delete stream;
        throw;
    }
    delete stream;
}

void FBL_DataBase::WriteStructure(FBL_FileStream*) {}
void FBL_DataBase::ReadStructure(FBL_FileStream*) {}

bool FBL_DataBase::UpgradeFrom1(bool) { return true; }
bool FBL_DataBase::UpgradeFrom18(bool) { return true; }
bool FBL_DataBase::UpgradeFrom289(bool) { return true; }
bool FBL_DataBase::UpgradeFrom292(bool) { return true; }
bool FBL_DataBase::UpgradeFrom384(bool) { return true; }
bool FBL_DataBase::UpgradeFrom390(bool) { return true; }
bool FBL_DataBase::UpgradeFrom393(bool) { return true; }

// ---------------------------------------------------------------- the catalogue hooks

void FBL_DataBase::StoreOwnProperty(int32_t, const char*) {}
bool FBL_DataBase::ReadOwnNumProperty(int32_t, int32_t*) { return false; }
FBL_EncryptionPtr FBL_DataBase::GetCatalogueCipher() { return FBL_EncryptionPtr(); }
void FBL_DataBase::RecryptCatalogue(const FBL_EncryptionPtr&, const FBL_EncryptionPtr&, const FBL_EncryptionPtr&) {}
void FBL_DataBase::FlushCatalogue() {}

void FBL_DataBase::StoreOwnNumProperty(int32_t property, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    StoreOwnProperty(property, text);
}

// ---------------------------------------------------------------- files

FBL_DataFile* FBL_DataBase::GetBLOBFile() {
    RequireOpen();
    if (!mBLOBOpen) {
        bool made = false;
        if (mBLOBUnmade || !mBLOBFile->Exists()) {
            // In the machine's byte order (0: the platform's default), not
            // necessarily the database's.
            const FBL_DataFileHeader& h = mDescriptionFile->GetHeader();
            mBLOBFile->Create(fbl::kFileTypeBLOB, kSeparateFileSegment, static_cast<uint8_t>(h.mCreatorValue), 0);
            made = true;
        }
        mBLOBFile->Open();
        mBLOBOpen = 1;
        mBLOBUnmade = 0;
        if (made && !mBLOBFile->IsReadOnly()) {
            // The new file carries the database's version and password, or
            // the next open would refuse the password.
            const FBL_DataFileHeader& h = mDescriptionFile->GetHeader();
            mBLOBFile->Header().mVersion = h.mVersion;
            mBLOBFile->Header().mWord28 = h.mWord28;
            mBLOBFile->Header().mWord32 = h.mWord32;
            mBLOBFile->WriteHeader();
            mBLOBFile->Flush();
        }
        if (made && !mDescriptionFile->IsReadOnly()) {
            // From now on a missing BLOB file is lost data, not a file not
            // made yet.
            char check[kStructKeyCheckSize + 1] = {};
            mDescriptionFile->SetPosition(kStructKeyCheckOffset);
            mDescriptionFile->Read(check, kStructKeyCheckSize);
            WriteKernelArea(check, ReadKernelFlags() | kFlagBLOBFileMade);
            mDescriptionFile->Flush();
        }
    }
    return mBLOBFile;
}

bool FBL_DataBase::BLOBFileExists() { return mBLOBFile && (mBLOBOpen || (!mBLOBUnmade && mBLOBFile->Exists())); }

FBL_DataFile* FBL_DataBase::CreateTempFile(bool temporary) {
    if (!mIndexFile) throw xFBL_Exception(fbl::kAssertionNull);
    if (!temporary || !mIndexFile->IsReadOnly()) return mIndexFile;
    if (!mTempFile) {
        if (!mDescriptionFile) throw xFBL_Exception(fbl::kAssertionNull);
        uint8_t creatorValue = static_cast<uint8_t>(mDescriptionFile->GetHeader().mCreatorValue);
        mTempFile = FBL_CreateTemporaryDataFile(mDescriptionFile->GetName(), creatorValue, this);
    }
    return mTempFile;
}

void FBL_DataBase::WriteKernelArea(const char* check, uint32_t flags) {
    uint8_t bytes[kKernelFlagsOffset + 4 - kStructKeyCheckOffset] = {};
    if (check) std::memcpy(bytes, check, std::min<size_t>(std::strlen(check), kStructKeyCheckSize));
    fbl::Store32(bytes + kStructKeyCheckSize, flags, mDescriptionFile->IsSwapped());
    mDescriptionFile->SetPosition(kStructKeyCheckOffset);
    mDescriptionFile->Write(bytes, sizeof bytes);
}

uint32_t FBL_DataBase::ReadKernelFlags() {
    uint8_t bytes[4];
    mDescriptionFile->SetPosition(kKernelFlagsOffset);
    mDescriptionFile->Read(bytes, sizeof bytes);
    return fbl::Load32(bytes, mDescriptionFile->IsSwapped());
}

void FBL_DataBase::Flush() {
    FBL_Cache* main = GetMainEngineCache();
    if (!main || mReadOnly) return;
    main->FlushAll();
    if (FBL_Cache* small = GetSmallEngineCache()) small->FlushAll();
    FBL_DataFile* files[] = {mDescriptionFile, mDataFile, mBLOBFile, mIndexFile};
    ForEachFile(files, [](FBL_DataFile* f) {
        if (f->IsOpen()) f->Flush();
    });
}

void FBL_DataBase::FlushFiles() {
    FBL_DataFile* files[] = {mDescriptionFile, mDataFile, mBLOBFile};
    ForEachFile(files, [](FBL_DataFile* f) {
        if (f->IsOpen()) f->Flush();
    });
}

void FBL_DataBase::Compact() {
    RequireOpen();
    FBL_DataFile* blob = BLOBFileExists() ? GetBLOBFile() : nullptr;
    FBL_DataFile* files[] = {mDescriptionFile, mDataFile, blob, mIndexFile};
    ForEachFile(files, [](FBL_DataFile* f) { f->Compact(); });
}

void FBL_DataBase::CompactAndTrim() {
    Compact();
    FBL_DataFile* files[] = {mDescriptionFile, mDataFile, mBLOBOpen ? mBLOBFile : nullptr, mIndexFile};
    ForEachFile(files, [](FBL_DataFile* f) { f->Trim(); });
}

void FBL_DataBase::UpdateReadOnly() {
    bool readOnly = (mDescriptionFile && mDescriptionFile->IsReadOnly()) || (mDataFile && mDataFile->IsReadOnly()) ||
                    (mBLOBFile && mBLOBOpen && mBLOBFile->IsReadOnly());
    mReadOnly = readOnly ? 1 : 0;
}

uint32_t FBL_DataBase::GetMode() const { return mDescriptionFile ? mDescriptionFile->GetHeader().mCreatorValue : 0; }

uint32_t FBL_DataBase::GetSegmentSize() const {
    if (mDataFile) return mDataFile->GetSegmentSize();
    return mDescriptionFile ? mDescriptionFile->GetSegmentSize() : 0;
}

void FBL_DataBase::WriteHeaders() {
    RequireOpen();
    FBL_DataFileHeader& h = mDescriptionFile->Header();
    h.mVersion = (h.mVersion & 0xFFFF0000u) | FBL_DataFile::kFormat;
    mDescriptionFile->WriteHeader();
    mDescriptionFile->Flush();
    FBL_DataFile* blob = BLOBFileExists() ? GetBLOBFile() : nullptr;
    FBL_DataFile* files[] = {mDescriptionFile, mDataFile, mIndexFile, blob};
    ForEachFile(files, [&](FBL_DataFile* f) {
        if (f == mDescriptionFile) return;
        f->Header().mVersion = h.mVersion;
        f->WriteHeader();
        f->Flush();
    });
}

// ---------------------------------------------------------------- shared record files

FBL_DataBaseFile* FBL_DataBase::OpenSharedFile(uint64_t id) {
    for (uint32_t i = 1; i <= mSharedFiles.GetCount(); ++i) {
        FBL_DataBaseFile* file = mSharedFiles[i];
        if (file->GetID() == id) {
            file->AddUse();
            return file;
        }
    }
    RequireOpen();
    int16_t kind = static_cast<int16_t>(static_cast<uint16_t>((id & 0xFFFFFFFFu) >> 16));
    FBL_DataFile* dataFile = nullptr;
    if (kind == fbl::kSharedInData)
        dataFile = mDataFile;
    else if (kind == fbl::kSharedInDescription)
        dataFile = mDescriptionFile;
    else if (kind == fbl::kSharedInTemporary)
        dataFile = CreateTempFile(true);
    else
        throw xFBL_Exception(fbl::kAssertionNull);
    std::unique_ptr<FBL_DataBaseFile> file(new FBL_DataBaseFile(this, dataFile, id));
    mSharedFiles.Append(file.get());
    return file.release();
}

void FBL_DataBase::ReleaseSharedFile(FBL_DataBaseFile* file) {
    uint32_t position = mSharedFiles.Find(file);
    if (position == 0) FBL_RaiseAssertion();
    if (file->ReleaseUse() > 0) return;
    mSharedFiles.RemoveAt(position, true);
    try {
        CloseFully(file);
    } catch (...) {
        delete file;
        throw;
    }
    delete file;
}

// ---------------------------------------------------------------- password

bool FBL_DataBase::CheckPassword(const char* password) {
    if (!IsOpen()) return false;
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    FBL_HashPassword(password, &word1, &word2);
    auto matches = [&](const FBL_DataFileHeader& h) { return h.mWord28 == word1 && h.mWord32 == word2; };
    if (!matches(mDescriptionFile->GetHeader()) || !matches(mDataFile->GetHeader())) return false;
    if (mBLOBOpen) return matches(mBLOBFile->GetHeader());
    PeekedHeader blob;
    blob.Read(mBLOBFile->GetSpec(), false);
    return !blob.exists || blob.HasPassword(word1, word2);
}

bool FBL_DataBase::StoreKeyHash(const char* oldPassword, const char* newPassword) {
    RequireOpen();
    if (!CheckPassword(oldPassword)) return false;
    if (mReadOnly) throw xFBL_Exception(kFBL_NoWritePermission);
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    FBL_HashPassword(newPassword, &word1, &word2);
    FBL_DataFile* blob = BLOBFileExists() ? GetBLOBFile() : nullptr;
    FBL_DataFile* files[] = {mDescriptionFile, mDataFile, blob};
    // Every header's block is brought into the cache first, unchanged: a
    // read that fails then stops the change before any header holds the
    // new hash, never between two files (which no password would open).
    ForEachFile(files, [&](FBL_DataFile* f) { f->WriteHeader(); });
    // The description file's header goes last and decides at the next open
    // (which sets the others to it): the data and BLOB files' headers reach
    // the medium first, the description's after them.
    FBL_DataFile* others[] = {mDataFile, blob};
    ForEachFile(others, [&](FBL_DataFile* f) {
        if (f == mDescriptionFile) return;
        f->Header().mWord28 = word1;
        f->Header().mWord32 = word2;
        f->WriteHeader();
        f->Flush();
    });
    mDescriptionFile->Header().mWord28 = word1;
    mDescriptionFile->Header().mWord32 = word2;
    mDescriptionFile->WriteHeader();
    mDescriptionFile->Flush();
    return true;
}

// ---------------------------------------------------------------- keys

bool FBL_DataBase::IsEncrypted() {
    if (mDataEncryption) return true;
    int32_t value = 0;
    return ReadOwnNumProperty(fbl::kPropEncrypted, &value) && value != 0;
}

bool FBL_DataBase::IsStructureEncrypted() {
    if (GetCatalogueCipher()) return true;
    if (mDescriptionFile && mDescriptionFile->GetHeader().mWord40 != 0) return true;
    int32_t value = 0;
    return ReadOwnNumProperty(fbl::kPropStructureEncrypted, &value) && value != 0;
}

void FBL_DataBase::Encrypt(const FBL_EncryptionKeyPtr& key) {
    mDataEncryption = MakeEncryptedExample(kFBL_CipherBlowfish, key, false);
    mDataDecryption = CreateBlowfish(key, true);
}

void FBL_DataBase::ChangeEncryptionKey(const FBL_EncryptionKeyPtr&, const FBL_EncryptionKeyPtr&) {}

void FBL_DataBase::EncryptStructure(const FBL_EncryptionKeyPtr& key) {
    mStructEncryption = MakeEncryptedExample(kFBL_CipherBlowfish, key, false);
    mStructDecryption = CreateBlowfish(key, true);
}

void FBL_DataBase::CheckStructureKey(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey) {
    RequireOpen();
    bool encrypted = IsStructureEncrypted();
    FBL_EncryptionPtr oldCipher = encrypted ? CreateBlowfish(oldKey, true) : FBL_EncryptionPtr();
    if (encrypted) {
        FBL_EncryptionPtr current = GetCatalogueCipher();
        if (!current) current = mStructDecryption;
        if (!oldCipher || !current || !oldCipher->IsEqual(current))
            throw xFBL_WrongStructureEncryptionKey(fbl::kWrongStructureEncryptionKey);
    }
    if (mReadOnly) throw xFBL_Exception(kFBL_NoWritePermission);
    FBL_EncryptionPtr encryption = MakeEncryptedExample(kFBL_CipherBlowfish, newKey, false);
    FBL_EncryptionPtr decryption = CreateBlowfish(newKey, true);
    RecryptCatalogue(oldCipher, encryption, decryption);
    mStructEncryption = encryption;
    mStructDecryption = decryption;
    StoreOwnNumProperty(fbl::kPropStructureEncrypted, encryption ? 1 : 0);
    FlushCatalogue();
    mDescriptionFile->Header().mWord40 = encryption ? 1 : 0;
    mDescriptionFile->WriteHeader();
    WriteKernelArea(encryption ? encryption->GetKeyCheck() : nullptr, ReadKernelFlags());
    mDescriptionFile->Flush();
}

// ---------------------------------------------------------------- dates

void FBL_DataBase::SetDateFormat(uint8_t order) {
    mDateFormat.mOrder = order;
    StoreOwnNumProperty(fbl::kPropDateFormat, order);
}

void FBL_DataBase::SetDateSep(char separator) {
    mDateFormat.mDateSeparator = separator;
    char text[2] = {separator, 0};
    StoreOwnProperty(fbl::kPropDateSep, text);
}

void FBL_DataBase::SetTimeSep(char separator) {
    mDateFormat.mTimeSeparator = separator;
    char text[2] = {separator, 0};
    StoreOwnProperty(fbl::kPropTimeSep, text);
}

// ---------------------------------------------------------------- kernel start and stop

namespace {
double gPowersOfTen[32];
}

void InitKernel() {
    InitThreadSupport();
    InitLanguages();
    InitDateFormat();
    double p = 1.0;
    for (double& power : gPowersOfTen) {
        power = p;
        p *= 10.0;
    }
}

void ShutdownKernel() {
    FreeThreadSupport();
    FreeLanguages();
    FreeDateFormat();
}

double FBL_PowerOfTen(uint32_t n) { return n < 32 ? gPowersOfTen[n] : 0.0; }
