// FBL_DataFileOwner: the database as the storage kernel sees it.
//
// Every data file and every embedded file belongs to one database, which the
// kernel reaches only through this interface: whether the database is
// read-only, its description and data files, the file that holds its
// temporary embedded files, and its flush. The database class of the layer
// above implements it; core/ never depends on that layer.
//
// Ownership: the owner makes, owns and deletes its data files; a data file
// keeps a plain pointer to its owner, which outlives it. Threads: the host's
// thread only.
//
// For the layers above: the kernel database (FBL_DataBase) implements this
// view, and the object-layer database extends it rather than replacing it.
// The engine caches must outlive every data file.
#ifndef OSTROVANE_CORE_FBL_DATAFILEOWNER_H
#define OSTROVANE_CORE_FBL_DATAFILEOWNER_H

class FBL_DataFile;

class FBL_DataFileOwner {
public:
    virtual ~FBL_DataFileOwner() = default;

    // True when the database may not be changed.
    virtual bool IsReadOnly() const = 0;
    // The description file, and the file holding field values (the
    // description file itself when the database keeps no separate one).
    virtual FBL_DataFile* GetDescriptionFile() = 0;
    virtual FBL_DataFile* GetDataFile() = 0;
    // The file for temporary embedded files and index structures. With
    // temporary set and that file read-only, a separate writable temporary
    // data file instead, made on the first such call and kept until the
    // database closes. Never null for an open database; failures raise.
    virtual FBL_DataFile* CreateTempFile(bool temporary) = 0;
    // Writes everything the database holds in the caches back to its files.
    virtual void Flush() = 0;
};

#endif
