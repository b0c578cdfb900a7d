// The Windows build's pictures: packed device-independent bitmaps (DIBs) in
// global memory, as the host hands them over and takes them back, converted
// to and from the Picture field's JPEG streams.
//
// The conversion itself is the platform's picture service
// (FBL_PictureToJPEG and FBL_JPEGToPicture, core/platform/FBL_Platform.h,
// over libjpeg); the Picture field (fields/types/BF_Picture.h) reads and
// writes the stored value. This file only wraps global-memory handles
// around them: LockDib checks a handle's bitmap against its block and
// copies it into a platform picture, NewDib24 makes the 24-bit bitmap a
// decoded stream is handed back in.
//
// A DIB here: a 40-byte information header (little-endian words: size 40,
// width > 0, height > 0 (rows bottom-up), planes, bits per pixel 1, 4, 8,
// 16, 24 or 32, compression 0 (BI_RGB), image size, two resolutions,
// colours used, colours important), the colour table (DibColorCount entries
// of blue, green, red, 0) and the rows, each padded to 32 bits. A header
// that says otherwise, or a block too short for what the header says, is
// refused before any row is read.
//
// Ownership: handles handed out belong to the caller (GlobalFree) and are
// unlocked; a handle passed in stays the caller's and is left as locked as
// it was. Threads: the current-bitmap record is one per process, so
// conversions must not overlap (the host's thread only).
//
// On the Windows build the global-memory calls are kernel32's; the Linux
// builds take the stand-in of standins/windows/WinGlobalMemory.h, so that
// this code is tested on every leg.
#ifndef OSTROVANE_PLATFORM_WINDOWS_FBL_PICTUREWIN_H
#define OSTROVANE_PLATFORM_WINDOWS_FBL_PICTUREWIN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include "standins/windows/WinGlobalMemory.h"
#endif

#include "core/platform/FBL_Platform.h"

class BF_Picture;

namespace fbl {
constexpr uint32_t kDibHeaderSize = 40;
} // namespace fbl

// What the last LockDib or NewDib24 found (LockDib clears it when it refuses
// a bitmap). The addresses are valid while that handle stays locked.
struct FBL_CurrentDib {
    HGLOBAL handle = nullptr;
    uint8_t* header = nullptr;  // the information header (the "info" too)
    uint8_t* bits = nullptr;    // the first row in memory: header + 40 + 4 x colours
    int32_t height = 0;
    int32_t width = 0;
    uint16_t bitCount = 0;
    uint32_t stride = 0;        // bytes per row: ((bits x width + 31) / 32) x 4
    uint32_t colours = 0;       // colour-table entries
    uint64_t extent = 0;        // header, table and rows: the bytes the bitmap spans
};
const FBL_CurrentDib& CurrentDib();

// Number of colour-table entries of the header whose first readable bytes
// are readable: 0 when fewer than 40; colours used when not 0; else 2 to the
// bit count for 8 bits and fewer, 0 above.
uint32_t DibColorCount(const uint8_t* header, std::size_t readable);

// Locks the handle, checks its bitmap against the block's size and fills the
// current-bitmap record; the address of the first row. Null, the handle
// unlocked again and the record cleared, for a null handle, a block that
// does not lock, or a bitmap the block cannot hold or this build cannot
// read (see the file comment). The caller unlocks (GlobalUnlock) after a
// non-null answer.
uint8_t* LockDib(HGLOBAL dib);

// A new 24-bit bitmap of the size, zeroed, locked, its header filled (75
// dots per inch) and the current-bitmap record set to it. Its size is
// computed in 64 bits: a bitmap whose bytes pass 32 bits, or the largest
// block memory has, raises 311 (not enough memory), as does a failed
// allocation. REQUIRES: width and height are not 0.
HGLOBAL NewDib24(uint32_t width, uint32_t height);

// A new, unlocked 24-bit bitmap of a JPEG stream; none for a stream that
// does not decode (or whose picture would not fit in memory). 311 when the
// decoded picture's block cannot be allocated.
HGLOBAL JpegToDib(const uint8_t* data, uint32_t length);

// The JPEG stream of the handle's bitmap at the quality (0 to 100) into jpeg,
// and the 10-byte picture header of the stored form; false (jpeg empty) for
// a bitmap LockDib refuses or a codec failure. The handle is left as locked
// as it was.
bool DibToJpeg(HGLOBAL dib, uint16_t quality, uint8_t* header, std::vector<uint8_t>* jpeg);

// The field's current value as a new, unlocked 24-bit bitmap: the JPEG
// stream found at the first FF D8 at or after payload offset 10. None for
// no value, another kind than 20, an empty payload, a payload without the
// marker or a stream that does not decode. Stored-value and BLOB errors
// pass through.
HGLOBAL ReadPictureValue(BF_Picture& field);

// Stores the handle's bitmap in the field as JPEG at the quality (the
// field's default above 100). False, storing nothing, for a bitmap LockDib
// refuses or one that does not compress. BLOB errors pass through.
bool WritePictureValue(BF_Picture& field, HGLOBAL dib, uint16_t quality);

#endif
