// The Windows build's pictures in global memory (see the header).
#include "platform-windows/FBL_PictureWin.h"

#include <cstring>
#include <memory>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "fields/types/BF_Picture.h"

namespace {

// 75 dots per inch, in pixels per metre.
constexpr uint32_t kPixelsPerMetre = 2953;

FBL_CurrentDib gCurrent;

using PicturePtr = std::unique_ptr<FBL_Picture, void (*)(FBL_Picture*)>;

// Undoes one GlobalLock when it goes, also when an exception passes.
class StDibLock {
public:
    explicit StDibLock(HGLOBAL handle) : mHandle(handle) {}
    ~StDibLock() {
        if (mHandle) GlobalUnlock(mHandle);
    }
    StDibLock(const StDibLock&) = delete;
    StDibLock& operator=(const StDibLock&) = delete;
    // The lock stays taken (handed to the caller).
    void Keep() { mHandle = nullptr; }

private:
    HGLOBAL mHandle;
};

// Frees a block made here unless the caller takes it.
class StDibBlock {
public:
    explicit StDibBlock(HGLOBAL handle) : mHandle(handle) {}
    ~StDibBlock() {
        if (mHandle) GlobalFree(mHandle);
    }
    StDibBlock(const StDibBlock&) = delete;
    StDibBlock& operator=(const StDibBlock&) = delete;
    HGLOBAL Release() {
        HGLOBAL h = mHandle;
        mHandle = nullptr;
        return h;
    }

private:
    HGLOBAL mHandle;
};

bool IsReadableDepth(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The handle's bitmap as a platform picture (a copy of the bytes it spans);
// none for a bitmap LockDib refuses. The handle is left as locked as it was.
PicturePtr PictureOfDib(HGLOBAL dib) {
    if (!LockDib(dib)) return PicturePtr(nullptr, FBL_DeletePicture);
    StDibLock lock(dib);
    // LockDib bounded the extent by the block's size, which is below 4 GiB
    // for any picture the platform can hold.
    if (gCurrent.extent > 0xFFFFFFFFu) return PicturePtr(nullptr, FBL_DeletePicture);
    return PicturePtr(FBL_NewPicture(gCurrent.header, static_cast<uint32_t>(gCurrent.extent)), FBL_DeletePicture);
}

} // namespace

const FBL_CurrentDib& CurrentDib() { return gCurrent; }

uint32_t DibColorCount(const uint8_t* header, std::size_t readable) {
    if (!header || readable < fbl::kDibHeaderSize) return 0;
    uint32_t used = fbl::LoadLE32(header + 32);
    if (used != 0) return used;
    uint32_t bits = fbl::LoadLE16(header + 14);
    return bits <= 8 ? (1u << bits) : 0;
}

uint8_t* LockDib(HGLOBAL dib) {
    gCurrent = FBL_CurrentDib{};
    if (!dib) return nullptr;
    auto* h = static_cast<uint8_t*>(GlobalLock(dib));
    if (!h) return nullptr;
    StDibLock lock(dib);
    const uint64_t block = GlobalSize(dib);
    if (block < fbl::kDibHeaderSize) return nullptr;
    const uint32_t size = fbl::LoadLE32(h);
    const int32_t width = static_cast<int32_t>(fbl::LoadLE32(h + 4));
    const int32_t height = static_cast<int32_t>(fbl::LoadLE32(h + 8));
    const uint32_t bits = fbl::LoadLE16(h + 14);
    const uint32_t compression = fbl::LoadLE32(h + 16);
    const uint32_t used = fbl::LoadLE32(h + 32);
    // Top-down (negative height), compressed and bit-field bitmaps, and
    // larger headers whose table would start elsewhere, are not this
    // build's.
    if (size != fbl::kDibHeaderSize || width <= 0 || height <= 0 || compression != 0 || !IsReadableDepth(bits))
        return nullptr;
    // A palette bitmap has at most 2^bits entries; a table beside deeper
    // pixels is allowed but must lie within the block like the rest.
    if (bits <= 8 && used > (1u << bits)) return nullptr;
    const uint64_t colours = DibColorCount(h, static_cast<std::size_t>(block));
    const uint64_t stride = ((uint64_t{bits} * static_cast<uint32_t>(width) + 31) / 32) * 4;
    const uint64_t extent = fbl::kDibHeaderSize + colours * 4 + stride * static_cast<uint32_t>(height);
    if (extent > block) return nullptr;
    lock.Keep();
    gCurrent.handle = dib;
    gCurrent.header = h;
    gCurrent.bits = h + fbl::kDibHeaderSize + colours * 4;
    gCurrent.height = height;
    gCurrent.width = width;
    gCurrent.bitCount = static_cast<uint16_t>(bits);
    gCurrent.stride = static_cast<uint32_t>(stride);
    gCurrent.colours = static_cast<uint32_t>(colours);
    gCurrent.extent = extent;
    return gCurrent.bits;
}

HGLOBAL NewDib24(uint32_t width, uint32_t height) {
    const uint64_t stride = ((uint64_t{width} * 24 + 31) / 32) * 4;
    const uint64_t image = stride * height;
    const uint64_t total = fbl::kDibHeaderSize + image;
    // The header's image size is a 32-bit word.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || total > 0xFFFFFFFFu ||
        total > FBL_LargestFreeBlock())
        throw xFBL_Exception(fbl::kNotEnoughRAM);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(total));
    if (!dib) throw xFBL_Exception(fbl::kNotEnoughRAM);
    StDibBlock block(dib);
    auto* h = static_cast<uint8_t*>(GlobalLock(dib));
    if (!h) throw xFBL_Exception(fbl::kNotEnoughRAM);
    fbl::StoreLE32(h, fbl::kDibHeaderSize);
    fbl::StoreLE32(h + 4, width);
    fbl::StoreLE32(h + 8, height);
    fbl::StoreLE16(h + 12, 1);
    fbl::StoreLE16(h + 14, 24);
    fbl::StoreLE32(h + 16, 0);
    fbl::StoreLE32(h + 20, static_cast<uint32_t>(image));
    fbl::StoreLE32(h + 24, kPixelsPerMetre);
    fbl::StoreLE32(h + 28, kPixelsPerMetre);
    fbl::StoreLE32(h + 32, 0);
    fbl::StoreLE32(h + 36, 0);
    gCurrent = FBL_CurrentDib{};
    gCurrent.handle = dib;
    gCurrent.header = h;
    gCurrent.bits = h + fbl::kDibHeaderSize;
    gCurrent.height = static_cast<int32_t>(height);
    gCurrent.width = static_cast<int32_t>(width);
    gCurrent.bitCount = 24;
    gCurrent.stride = static_cast<uint32_t>(stride);
    gCurrent.extent = total;
    return block.Release();
}

HGLOBAL JpegToDib(const uint8_t* data, uint32_t length) {
    PicturePtr decoded(FBL_JPEGToPicture(data, length), FBL_DeletePicture);
    if (!decoded) return nullptr;
    // The decoded picture is a packed 24-bit bitmap of this layout already:
    // its rows go into the new block as they are.
    const uint8_t* bytes = FBL_PictureBytes(decoded.get());
    const uint32_t size = FBL_PictureSize(decoded.get());
    if (size < fbl::kDibHeaderSize) return nullptr;
    const uint32_t width = fbl::LoadLE32(bytes + 4), height = fbl::LoadLE32(bytes + 8);
    HGLOBAL dib = NewDib24(width, height);
    StDibBlock block(dib);
    StDibLock lock(dib);
    const uint64_t rows = uint64_t{gCurrent.stride} * height;
    if (rows != size - uint64_t{fbl::kDibHeaderSize}) FBL_RaiseAssertion();
    std::memcpy(gCurrent.bits, bytes + fbl::kDibHeaderSize, static_cast<std::size_t>(rows));
    return block.Release();
}

bool DibToJpeg(HGLOBAL dib, uint16_t quality, uint8_t* header, std::vector<uint8_t>* jpeg) {
    jpeg->clear();
    PicturePtr picture = PictureOfDib(dib);
    if (!picture) return false;
    return FBL_PictureToJPEG(picture.get(), quality, header, jpeg);
}

HGLOBAL ReadPictureValue(BF_Picture& field) {
    uint32_t length = 0;
    uint16_t kind = 0;
    // The field's raw read finds the stream at the first FF D8 from payload
    // offset 10: the picture header's size word may itself read FF D8.
    std::unique_ptr<uint8_t[]> stream(field.GetPictureHeader(&length, &kind));
    if (!stream || kind != fbl::kPictureKindJPEG || length < 2) return nullptr;
    if (stream[0] != 0xFF || stream[1] != 0xD8) return nullptr;
    return JpegToDib(stream.get(), length);
}

bool WritePictureValue(BF_Picture& field, HGLOBAL dib, uint16_t quality) {
    PicturePtr picture = PictureOfDib(dib);
    if (!picture) return false;
    return field.WritePicture(picture.get(), quality, 0);
}
