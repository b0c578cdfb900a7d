// FBL_DataBase: the storage-level database, owner of the physical files of
// one database.
//
// So far it holds the file roles (description, data, BLOB and index file,
// and the separate temporary file), its read-only state, the file for
// temporary embedded files and the flush of everything it holds: what the
// storage kernel asks of its owner (FBL_DataFileOwner). Creating and opening
// the files by storage mode, the schema, keys and passwords join here as the
// database layer grows.
//
// Ownership: a role that has no separate file points to the file that holds
// it; the role files belong to whoever set them (the database's Create and
// Open, later). The temporary file is the database's own: made on first
// need, closed and deleted from disk by DeleteTempFile and the destructor.
// Threads: the host's thread only.
#ifndef OSTROVANE_DATABASE_FBL_DATABASE_H
#define OSTROVANE_DATABASE_FBL_DATABASE_H

#include <cstdint>

#include "core/FBL_DataFile.h"
#include "core/FBL_DataFileOwner.h"

class FBL_DataBase : public FBL_DataFileOwner {
public:
    FBL_DataBase() = default;
    FBL_DataBase(const FBL_DataBase&) = delete;
    FBL_DataBase& operator=(const FBL_DataBase&) = delete;
    // Deletes the temporary file (failures cannot be reported here).
    ~FBL_DataBase() override;

    // A description file is set and open.
    bool IsOpen() const;
    bool IsReadOnly() const override { return mReadOnly != 0; }
    FBL_DataFile* GetDescriptionFile() override { return mDescriptionFile; }
    FBL_DataFile* GetDataFile() override { return mDataFile; }
    // The index file, which holds the temporary embedded files; when it is
    // read-only and temporary is set, the separate temporary file, made in
    // the system's temporary-items folder on the first such call (named
    // like the description file, type "Otmp", segment size 32,768, the
    // description file's creator's value, the machine's byte order) and kept
    // until DeleteTempFile. 308 when the database has no index file.
    FBL_DataFile* CreateTempFile(bool temporary) override;
    // Nothing without the main cache or when read-only. Otherwise writes
    // back the main cache, then the small one (writing embedded files back
    // changes the files tables and maps the small one holds), then flushes
    // the description, data, BLOB and index files to the medium.
    void Flush() override;
    // Read-only when the description, data or BLOB file is.
    void UpdateReadOnly();

    FBL_DataFile* GetIndexFile() const { return mIndexFile; }
    FBL_DataFile* GetTempFile() const { return mTempFile; }

protected:
    // Closes the temporary file, deletes it from disk and forgets it.
    void DeleteTempFile();

    FBL_DataFile* mDescriptionFile = nullptr;
    FBL_DataFile* mDataFile = nullptr;
    FBL_DataFile* mBLOBFile = nullptr;
    FBL_DataFile* mIndexFile = nullptr;
    FBL_DataFile* mTempFile = nullptr;
    uint8_t mBLOBOpen = 0;
    uint8_t mReadOnly = 0;
};

#endif
