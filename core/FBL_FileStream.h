// FBL_FileStream: an embedded file read and written sequentially from
// position 0; the structure of a database (field headers, names, link
// descriptions) is written to and read back from one.
//
// Users move through it with the stored-file Read and Write at the current
// position, swapping the words they read when NeedsSwap says so. Strings
// have one form: a u32 length n in the data file's byte order, then the n
// bytes, with no terminating zero. The bytes are copied as they are.
//
// Ownership: made and owned by its user. Threads: the host's thread only.
#ifndef OSTROVANE_CORE_FBL_FILESTREAM_H
#define OSTROVANE_CORE_FBL_FILESTREAM_H

#include <cstdint>

#include "core/FBL_EmbededFile.h"

class FBL_FileStream : public FBL_EmbededFile {
public:
    FBL_FileStream(FBL_DataFile* dataFile, uint64_t id);
    ~FBL_FileStream() override;

    // True when the data file's byte order is not the machine's.
    bool NeedsSwap() const;

    // Writes the length of the NUL-terminated text and its bytes at the
    // current position; returns the bytes written, length + 4.
    uint32_t WriteString(const char* text);
    // Reads a string at the current position into buffer, which has room
    // bytes, and stores a zero byte after it; returns the bytes taken,
    // length + 4. The stored length comes from the file, so it is checked
    // before any string byte is read: a length beyond the end of the file,
    // or one that does not leave room for the terminator (length >= room),
    // raises 307 and leaves the position at the start of the string. A file
    // that ends inside the length word raises -39.
    uint32_t ReadString(char* buffer, uint32_t room);
};

#endif
