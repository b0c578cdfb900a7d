// Handlers of the BLOB_, BINARY_, PICTURE_ and MEMBUFFER_ commands: values
// too large or too binary for result text move through memory buffers,
// host variables and pictures.
//
// Scripts never hold addresses here. A memory buffer (MEMBUFFER_ALLOCATE)
// and a picture (PICTURE_GET) are objects of the registry that know their
// size, and a script names them by their registry numbers: every command
// finds them through the registry at every debug level (an invented, stale,
// freed or wrong-kind number gives 310) and never reads or writes past
// their size (a count beyond it gives 310 and moves nothing). A field
// reference of 0 gives 310, any other that names no field 392.
//
// Ownership: the command layer owns every buffer and picture it handed out
// until MEMBUFFER_FREE of its number (either kind) or SHUTDOWN frees it.
// Threads: the host's thread only.
#ifndef OSTROVANE_API_XCMD_BLOBCOMMANDS_H
#define OSTROVANE_API_XCMD_BLOBCOMMANDS_H

#include <cstdint>
#include <memory>

struct FBL_Picture;
class ODK_Picture;

namespace xcmd {

// A block of zeroed memory a script has been given.
struct MemBuffer {
    explicit MemBuffer(uint32_t n) : bytes(new uint8_t[n ? n : 1]()), size(n) {}
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size;
};

// The bytes of the live memory buffer under the number when it holds at
// least count bytes; raises 310 otherwise (0, an unknown or freed number,
// another kind, a count beyond its size).
uint8_t* MemBufferBytes(uint32_t number, uint32_t count);

// For the picture commands of other handlers (the cursor's): registers a
// picture just made, which the command layer then owns, and answers its
// number (0 for none); the picture is freed again when that fails.
uint32_t HandOutPicture(FBL_Picture* picture);
// Stores the picture or memory buffer (holding a packed bitmap) of the
// number in the field at the quality; raises 310 for any other number or a
// bitmap the field does not store.
void SetPictureFrom(ODK_Picture* field, uint32_t number, uint16_t quality);

// Frees every memory buffer and picture still handed out (SHUTDOWN).
void FreeScriptBuffers();
// Memory buffers and pictures handed out and not yet freed.
uint32_t LiveScriptBuffers();

void BLOB_GetDataSize();
void BLOB_DeleteData();
void BLOB_ReadData();
void BLOB_WriteData();
void Binary_ReadData();
void Binary_WriteData();
void Picture_Get();
void Picture_Set();
void MemBuffer_Allocate();
void MemBuffer_Free();

} // namespace xcmd

#endif
