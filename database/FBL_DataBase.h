// FBL_DataBase: the storage-level database, owner of the physical files of
// one database.
//
// A database is a description file plus, by its storage mode, up to three
// separate files (data ".dat", index ".ind", BLOB ".blb"), each a segmented
// data file with its own 44-byte header:
//
//   mode  separate files        data in       indexes in    BLOBs in
//   1     none                  description   description   description
//   2     .dat                  .dat          .dat          .dat
//   3     .dat .ind             .dat          .ind          .dat
//   4     .dat .ind .blb        .dat          .ind          .blb
//   5     .ind                  description   .ind          description
//   6     .ind .blb             description   .ind          .blb
//   7     .blb                  description   description   .blb
//   8     .dat .blb             .dat          .dat          .blb
//
// The name given for the database, less a final ".oxd" (any case), is the
// base name; the separate files are the base name plus ".dat", ".ind" and
// ".blb" in the same folder, and the description file keeps the given name.
// Description-header words this class keeps: 4 the version word (schema
// version in the upper, format in the lower 16 bits), 24 the storage mode, 28
// and 32 the password hash, 40 the structure-encrypted flag. The data, index
// and BLOB files carry the same version word and password hash. The
// description file's header area also holds, at 44, the 16-character check
// text of the structure key (zeros when none is stored) and, at 60, a word of
// flags in the file's byte order (bit 0: the separate BLOB file was made), so
// that both can be read before any key is applied or any file opened.
//
// Invariants:
// - An open (IsOpen) database has all four file roles set; a role that has no
//   separate file points to the file that holds it.
// - Open checks the password, the structure key, the storage mode and the
//   presence of the data and BLOB files from the raw headers before it opens,
//   converts, loads or writes anything: each failure leaves every file's bytes
//   as they were. Only a missing index file (derived data) is made anew.
// - Open and Create that fail leave the object closed.
// - The password hash of the description file decides at open: a data or
//   BLOB file whose hash differs (a password change cut short, which writes
//   the description's last) is set to it when the database is writable.
//
// The password is an access gate, not encryption: its hash (two 31-bit words)
// is compared at open; the data stay readable to anyone holding the files
// unless the data key enciphers them.
//
// Ownership: the database makes, owns and deletes its data files, the
// temporary file (deleted from disk at Close) and the shared record files
// (deleted by Reset, which Close calls before any file goes). The object
// layer derives from it, supplies the schema through the hooks below and
// deletes its own schema objects in its Reset override before calling this
// one. The database outlives every file it made. Threads: the host's thread
// only.
//
// For the object-layer database, which extends this class: it supplies
// CreateSystemTables, LoadSchema, StoreSchema, ReadStructure, WriteStructure
// and the upgrade steps, implements the catalogue hooks (StoreOwnProperty,
// ReadOwnNumProperty, GetCatalogueCipher, RecryptCatalogue, FlushCatalogue)
// over "sysItem", deletes its schema objects in its Reset override before
// calling this one, and closes in its own destructor. Tables take their
// record files from OpenSharedFile and give them back with
// ReleaseSharedFile.
#ifndef OSTROVANE_DATABASE_FBL_DATABASE_H
#define OSTROVANE_DATABASE_FBL_DATABASE_H

#include <cstdint>

#include "core/FBL_Array.h"
#include "core/FBL_DataBaseFile.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_DataFileOwner.h"
#include "core/FBL_DateFormat.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_String.h"
#include "core/platform/FBL_Platform.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_DataBaseServices.h"

class FBL_FileStream;
class OBL_SysItem;

namespace fbl {

// The properties of the database's own catalogue item that this class reads
// or writes.
constexpr int32_t kPropDateFormat = -100;
constexpr int32_t kPropDateSep = -101;
constexpr int32_t kPropTimeSep = -102;
constexpr int32_t kPropEncrypted = -106;
constexpr int32_t kPropStructureEncrypted = -107;

// Kinds of embedded-file ids (bits 16-31 of the lower word, signed) that
// OpenSharedFile places.
constexpr int16_t kSharedInData = 3;
constexpr int16_t kSharedInDescription = 13;
constexpr int16_t kSharedInTemporary = -3;

// The old structure stream in the description file (formats below 391).
constexpr uint64_t kOldStructureStreamID = (uint64_t{1} << 32) | 0x00020000u;

} // namespace fbl

// The format number the readers of stored structures are reading
// (SchemaFormatVersion, SetSchemaFormatVersion): 400 but while an upgrade
// step reads an older schema. One process-wide number, declared once by the
// field layer (fields/base/FBL_BaseField.h), so that the fields' header
// readers see the format the upgrade step sets.

// The password hash: two 31-bit words of the text with blanks and tabs
// skipped; a null text, or one of blanks and tabs only, gives 0 and 0, and any
// other text never does. The same text gives the same words in every build.
void FBL_HashPassword(const char* text, uint32_t* word1, uint32_t* word2);

class FBL_DataBase : public FBL_DataBaseServices {
public:
    // The description-header area the database keeps its own bytes in.
    static constexpr uint32_t kStructKeyCheckOffset = 44;
    static constexpr uint32_t kStructKeyCheckSize = 16;
    static constexpr uint32_t kKernelFlagsOffset = 60;
    static constexpr uint32_t kFlagBLOBFileMade = 1;
    static constexpr uint32_t kSeparateFileSegment = 32768;
    static constexpr uint32_t kDetachedDescriptionSegment = 4096;

    // Closed; the date format copied from the process-wide default record
    // (the built-in defaults without one).
    FBL_DataBase();
    FBL_DataBase(const FBL_DataBase&) = delete;
    FBL_DataBase& operator=(const FBL_DataBase&) = delete;

    // ---- virtual operations, in the order of their slots

    // Closes (failures cannot be reported here: close first to see them) and
    // releases the keys.
    ~FBL_DataBase() override;
    // The description file's name; empty without one.
    virtual FBL_String GetName() const;
    // The full path of the description file; an empty text without one.
    virtual const FBL_String& GetFileSpec();
    // The upper half of the description version word, 0 when not open.
    virtual uint16_t GetSchemaVersion() const;
    // Replaces the upper half, then WriteHeaders. Nothing when not open.
    virtual void SetSchemaVersion(uint16_t version);
    // Makes a new database at the location (existing files of its names are
    // deleted first): mode 0 or above 8 becomes 4; the description file has
    // segment size 4,096 when its data live elsewhere (modes 2, 3, 4, 8); the
    // byte order (0 the machine's, 1 big-endian, 2 little-endian) is every
    // file's. The separate BLOB file is made at first use. A structure key
    // set before (EncryptStructure) sets the structure-encrypted flag and
    // stores its check text. Then CreateSystemTables(true) and SaveSchema.
    // 306 without the main cache; 307 while open. A failure deletes the files
    // made and leaves the object closed.
    virtual void Create(const FBL_FileSpec& location, uint32_t segmentSize, uint8_t mode, uint8_t byteOrder);
    // Opens the database at the location with the password (null: none).
    // Before anything is opened or written: 306 without the main cache; the
    // description file's own open error when it is missing; 301 for a header
    // that is not a database's (storage mode outside 1-8 included); 320 for a
    // format above 400; 328 when the structure is encrypted and no structure
    // key is set, when a structure key is set for a structure that is not
    // encrypted, or when the key's check text differs from the stored one;
    // 325 when the password's hash differs from the description, data or
    // BLOB file's; the platform's file-not-found number (kFBL_FileNotFound, -43 on the Mac) naming the file when the data file, or a BLOB
    // file that was made, is missing. Then the files are opened (a missing
    // index file is made anew, empty), with the description file's creator
    // current, CreateSystemTables(false), UpdateReadOnly and the format
    // dispatch (OpenOrUpgradeSchema). A failure leaves the object closed.
    virtual void Open(const FBL_FileSpec& location, const char* password);
    // Nothing when not open. Flush, Reset (the shared record files and the
    // keys go), then every file is closed and its object deleted; the
    // temporary file is deleted from disk. Every step runs; the first failure
    // is raised at the end, with every role cleared.
    virtual void Close();
    virtual FBL_DataBase* AsDataBase() { return this; }
    // Deletes the shared record files still listed, forgets the catalogue
    // and the own item, and releases the four ciphers. The object layer
    // deletes its schema objects (the catalogue included) first.
    virtual void Reset();
    // Below format 391 reads the old structure stream (ReadStructure),
    // otherwise LoadSchema.
    virtual void OpenSchema();
    // StoreSchema unless read-only.
    virtual void SaveSchema();
    FBL_DataFile* GetDescriptionFile() override { return mDescriptionFile; }
    FBL_DataFile* GetDataFile() override { return mDataFile; }
    // The BLOB file, opened at the first call (a separate one that does not
    // exist yet is made then: type "Oblb", segment size 32,768, the storage
    // mode, the description file's byte order). 327 when not open.
    FBL_DataFile* GetBLOBFile() override;
    // The index file, which holds the temporary embedded files; when it is
    // read-only and temporary is set, the separate temporary file, made on
    // the first such call in the process's private temporary folder (named
    // like the description file, type "Otmp", segment size 32,768, the
    // storage mode, the machine's byte order) and deleted by Close. 308 when
    // the database has no index file.
    FBL_DataFile* CreateTempFile(bool temporary) override;
    virtual void WriteStructure(FBL_FileStream* stream);
    virtual void ReadStructure(FBL_FileStream* stream);
    // Compacts the description, data, BLOB and index files, each file once.
    virtual void Compact();
    // Compact, then trims each file once.
    virtual void CompactAndTrim();
    virtual void LoadSchema() = 0;
    virtual void StoreSchema() = 0;
    // A data cipher is set, else the "Encrypted" property is non-zero.
    virtual bool IsEncrypted();
    // The catalogue holds a structure cipher, else the header flag is set,
    // else the "StructureEncrypted" property is non-zero.
    virtual bool IsStructureEncrypted();
    // Sets (or, with no key or an empty one, clears) the data ciphers.
    virtual void Encrypt(const FBL_EncryptionKeyPtr& key);
    virtual void ChangeEncryptionKey(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey);
    // Sets (or clears) the structure ciphers.
    virtual void EncryptStructure(const FBL_EncryptionKeyPtr& key);
    // Changes the structure key of an open database: 328 when the structure
    // is encrypted and the old key is not its key (an unencrypted structure
    // takes no old key); then the catalogue is re-enciphered, the
    // "StructureEncrypted" property, the header flag and the stored check
    // text follow the new key, and the header is written and flushed.
    // 327 when not open.
    virtual void CheckStructureKey(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey);
    // The format upgrade steps; the object layer overrides them. True here.
    virtual bool UpgradeFrom1(bool readOnly);
    virtual bool UpgradeFrom18(bool readOnly);
    virtual bool UpgradeFrom289(bool readOnly);
    virtual bool UpgradeFrom292(bool readOnly);
    virtual bool UpgradeFrom384(bool readOnly);
    virtual bool UpgradeFrom390(bool readOnly);
    virtual bool UpgradeFrom393(bool readOnly);
    // Makes (create set) or opens the system tables; the object layer's.
    virtual void CreateSystemTables(bool create) = 0;

    // ---- the rest

    // A description file is set and open.
    bool IsOpen() const override;
    bool IsReadOnly() const override { return mReadOnly != 0; }
    // Nothing without the main cache or when read-only. Otherwise writes
    // back the main cache, then the small one (writing embedded files back
    // changes the files tables and maps the small one holds), then flushes
    // the description, data, BLOB and index files to the medium.
    void Flush() override;
    // Flushes the description, data and BLOB files.
    void FlushFiles();
    // The record file of the embedded-file id, one object per id shared by
    // every table that asks (its use count raised for each). A new one is
    // made over the file that the id's kind names (3 the data file, 13 the
    // description file, -3 CreateTempFile(true)); 308 for another kind, 327
    // when not open.
    FBL_DataBaseFile* OpenSharedFile(uint64_t id);
    // Lowers the use count; at 0 the record file is closed, unlisted and
    // deleted. 307 for a file this database does not list.
    void ReleaseSharedFile(FBL_DataBaseFile* file);
    uint32_t GetSharedFileCount() const { return mSharedFiles.GetCount(); }
    // Changes the password: false, changing nothing, when the old one is not
    // right; otherwise the new hash goes into the data and (when it exists)
    // BLOB headers, each flushed, and then into the description header,
    // flushed: the description file's hash decides at the next open, which
    // sets the others to it (a change the process did not live through
    // leaves the old password). kFBL_NoWritePermission for a read-only
    // database, 327 when not open.
    bool StoreKeyHash(const char* oldPassword, const char* newPassword);
    // The password's hash equals the description, data and (when it exists)
    // BLOB headers' words. False when not open.
    bool CheckPassword(const char* password);
    // Keep the value, and as a property of the own item in the catalogue.
    void SetDateFormat(uint8_t order);
    void SetDateSep(char separator);
    void SetTimeSep(char separator);
    // The database's own date-format record (never none).
    DateFormatRecord* GetDateFormat() override { return &mDateFormat; }
    // The system catalogue table: none for a kernel database; the object
    // layer's database answers its "sysItem" once the system tables are made.
    FBL_FieldCatalogue* GetCatalogue() override { return nullptr; }
    // The description header's storage mode, 0 without description file.
    uint32_t GetMode() const;
    // The data file's segment size, else the description file's, else 0.
    uint32_t GetSegmentSize() const;
    // The description version word's lower half becomes 400; the header is
    // written and flushed, and the same version word goes into the data,
    // index and (when it exists) BLOB files' headers, each written and
    // flushed.
    void WriteHeaders();
    // Read-only when the description, data or BLOB file is.
    void UpdateReadOnly();
    // The format dispatch of Open: 400 loads the schema (OpenSchema); 1, 18,
    // 289, 292, 384, 390 and 393 run their upgrade steps (321 when the step
    // whose result counts answers false); any other format raises 321.
    void OpenOrUpgradeSchema();
    // The old structure stream of the description file, opened in flush mode
    // and kept until CloseOldStructureStream.
    FBL_FileStream* OpenOldStructureStream();
    void CloseOldStructureStream();

    FBL_DataFile* GetIndexFile() const { return mIndexFile; }
    FBL_DataFile* GetTempFile() const { return mTempFile; }
    // Set during the upgrade from format 393; the VarChar storage reads it.
    bool IsConverting() const { return mConverting != 0; }
    // Tables build their missing indexes when they open.
    bool GetBuildIndexes() const { return mBuildIndexes != 0; }
    const FBL_EncryptionPtr& GetDataEncryption() const { return mDataEncryption; }
    const FBL_EncryptionPtr& GetDataDecryption() const { return mDataDecryption; }
    const FBL_EncryptionPtr& GetStructEncryption() const { return mStructEncryption; }
    const FBL_EncryptionPtr& GetStructDecryption() const { return mStructDecryption; }

protected:
    // ---- the catalogue as this class uses it (the object layer implements
    // these over its "sysItem" table; without a catalogue they do nothing)

    // Stores the text as the property of the database's own item.
    virtual void StoreOwnProperty(int32_t property, const char* text);
    // The property of the own item as a number; false when absent.
    virtual bool ReadOwnNumProperty(int32_t property, int32_t* value);
    // The structure cipher the catalogue holds, none when none.
    virtual FBL_EncryptionPtr GetCatalogueCipher();
    // Re-enciphers the catalogue from the old cipher to the new pair.
    virtual void RecryptCatalogue(const FBL_EncryptionPtr& oldCipher, const FBL_EncryptionPtr& encryption,
                                  const FBL_EncryptionPtr& decryption);
    virtual void FlushCatalogue();

    void StoreOwnNumProperty(int32_t property, int32_t value);
    // Closes the temporary file, deletes it from disk and forgets it.
    void DeleteTempFile();

    FBL_Array<FBL_DataBaseFile*> mSharedFiles{10, false};
    // The object layer's; this class only hands it out.
    OBL_SysItem* mSysItem = nullptr;
    uint32_t mSystemBaseObjects = 2;
    uint32_t mOwnItem = 0;
    FBL_DataFile* mDescriptionFile = nullptr;
    FBL_DataFile* mDataFile = nullptr;
    FBL_DataFile* mBLOBFile = nullptr;
    FBL_DataFile* mIndexFile = nullptr;
    FBL_DataFile* mTempFile = nullptr;
    uint8_t mBLOBOpen = 0;
    // The BLOB file is there without a header, its making cut off: it
    // counts as not made.
    uint8_t mBLOBUnmade = 0;
    uint8_t mReadOnly = 0;
    DateFormatRecord mDateFormat;
    FBL_FileStream* mOldStream = nullptr;
    FBL_EncryptionPtr mDataEncryption;
    FBL_EncryptionPtr mDataDecryption;
    FBL_EncryptionPtr mStructEncryption;
    FBL_EncryptionPtr mStructDecryption;
    uint8_t mBuildIndexes = 1;
    uint8_t mConverting = 0;

private:
    struct FileNames;
    struct PeekedHeader;

    void RequireOpen() const;
    void OpenFiles(const FileNames& names, const PeekedHeader& description);
    void CloseFiles(bool deleteFromDisk);
    void Abandon(bool deleteFiles);
    void DeleteSharedFiles();
    // Writes the structure-key check text and the flags word into the
    // description file's header area.
    void WriteKernelArea(const char* check, uint32_t flags);
    uint32_t ReadKernelFlags();
    bool BLOBFileExists();
};

// Process-wide start and stop of the kernel: thread support, languages, the
// default date format and the table of the powers of ten 1e0 .. 1e31.
void InitKernel();
void ShutdownKernel();
// 10 to the n (n < 32) from the kernel's table.
double FBL_PowerOfTen(uint32_t n);

#endif
