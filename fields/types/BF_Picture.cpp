/*
 * Converts between platform pictures and a BLOB value made of two 32-bit words, a 10-byte picture
 * header and the image bytes. Both readers start at ReadValueHeader, which checks the stored
 * lengths before a buffer is sized from them. Both writers end in WriteValue, which lays the value
 * out in memory before storing it.
 */
#include "fields/types/BF_Picture.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"

BF_Picture::BF_Picture(const char* name, uint16_t flags) : BF_BLOB(name, flags, fbl::kTypePicture) {}

BF_Picture::~BF_Picture() = default;

// Without a BLOB file or its data file the answer is false, so the words are then taken in machine
// order.
bool BF_Picture::ValueIsSwapped() const {
    FBL_BLOBFile* file = GetBLOBFile();
    return file && file->GetDataFile() && file->GetDataFile()->IsSwapped();
}

bool BF_Picture::ReadValueHeader(uint32_t& kind, uint32_t& length) {
    kind = 0;
    length = 0;
    if (GetReference() == 0) return false;
    uint32_t stored = GetDataLength();
    // This check must come before the subtraction below, which would wrap for a shorter value.
    // With 30 bytes stored, a length up to 22 passes and 23 raises.
    if (stored < fbl::kPictureValueHeaderSize) FBL_RaiseDamagedFile();
    uint8_t words[8];
    ReadData(words, 8, 0);
    bool swap = ValueIsSwapped();
    kind = fbl::Load32(words, swap);
    length = fbl::Load32(words + 4, swap);
    if (length > stored - fbl::kPictureValueHeaderSize) FBL_RaiseDamagedFile();
    return true;
}

void BF_Picture::WriteValue(uint32_t kind, const uint8_t* header, const uint8_t* payload, uint32_t n) {
    // The whole value in one write: a compressed field compresses it once,
    // and a failure leaves the old value whole.
    uint64_t total = uint64_t{fbl::kPictureValueHeaderSize} + fbl::kPictureHeaderSize + n;
    // The sum is made in 64 bits: n = 0xFFFFFFF0 gives 0x100000002, which 32 bits would cut to 2
    // and so size the buffer far too small.
    if (total > 0xFFFFFFFFu) throw xFBL_Exception(fbl::kWrongParameterType);
    std::vector<uint8_t> value(static_cast<size_t>(total));
    bool swap = ValueIsSwapped();
    fbl::Store32(value.data(), kind, swap);
    // The stored length counts the picture header too: 100 image bytes give a length of 110 and a
    // value of 118 bytes.
    fbl::Store32(value.data() + 4, n + fbl::kPictureHeaderSize, swap);
    std::memcpy(value.data() + 8, header, fbl::kPictureHeaderSize);
    if (n) std::memcpy(value.data() + 18, payload, n);
    WriteData(value.data(), static_cast<uint32_t>(value.size()), 0);
}

FBL_Picture* BF_Picture::ReadPicture() {
    uint32_t kind, length;
    if (!ReadValueHeader(kind, length)) return nullptr;
    if (kind != fbl::kPictureKindJPEG || length == 0) return nullptr;
    std::vector<uint8_t> payload(length);
    ReadData(payload.data(), length, fbl::kPictureValueHeaderSize);
    // At least 12 payload bytes are needed before bytes 10 and 11 may be looked at. Only this
    // fixed place is tested, whereas GetPictureHeader searches onwards from it.
    if (length >= fbl::kPictureHeaderSize + 2 && payload[10] == 0xFF && payload[11] == 0xD8)
        return FBL_JPEGToPicture(payload.data() + fbl::kPictureHeaderSize, length - fbl::kPictureHeaderSize);
    return FBL_NewPicture(payload.data(), length);
}

bool BF_Picture::WritePicture(const FBL_Picture* picture, uint16_t quality, uint32_t size) {
    if (!picture || !GetBLOBFile()) return false;
    uint32_t own = FBL_PictureSize(picture);
    uint32_t s = size ? size : own;
    // A size other than the picture's names a cut picture (or bytes past
    // it): its compressed form would not be the picture.
    if (s == 0 || s != own || s > FBL_LargestFreeBlock()) return false;
    uint8_t header[fbl::kPictureHeaderSize];
    std::vector<uint8_t> jpeg;
    // Compression finishes before WriteValue is reached, so a failure here leaves the stored value
    // untouched.
    if (!FBL_PictureToJPEG(picture, quality <= 100 ? quality : mDefaultQuality, header, &jpeg)) return false;
    WriteValue(fbl::kPictureKindJPEG, header, jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    return true;
}

uint8_t* BF_Picture::GetPictureHeader(uint32_t* length, uint16_t* kind, uint8_t* buffer, uint32_t room) {
    uint32_t k, n;
    if (length) *length = 0;
    if (kind) *kind = 0;
    if (!ReadValueHeader(k, n)) return nullptr;
    // Set only for a buffer allocated here, so that it is freed if reading throws; the release at
    // the end hands it to the caller.
    std::unique_ptr<uint8_t[]> own;
    if (buffer) {
        // The room must hold the whole payload, even though the stream handed back may be shorter.
        if (room < n) throw xFBL_Exception(fbl::kWrongParameterType);
    } else {
        own.reset(new uint8_t[n ? n : 1]);
        buffer = own.get();
    }
    if (n) ReadData(buffer, n, fbl::kPictureValueHeaderSize);
    uint32_t out = n;
    if (k == fbl::kPictureKindJPEG && n != 0) {
        // Moves the stream to the front of the buffer: with n = 50 and the marker at 10, 40 bytes
        // move and the length becomes 40. Without a marker the payload stays whole, picture header
        // included.
        for (uint32_t p = fbl::kPictureHeaderSize; p + 1 < n; ++p) {
            if (buffer[p] == 0xFF && buffer[p + 1] == 0xD8) {
                std::memmove(buffer, buffer + p, n - p);
                out = n - p;
                break;
            }
        }
    }
    if (length) *length = out;
    if (kind) *kind = static_cast<uint16_t>(k);
    own.release();
    return buffer;
}

void BF_Picture::PutPictureHeader(uint16_t kind, const void* data, uint32_t n) {
    uint8_t header[fbl::kPictureHeaderSize] = {};
    // The size word keeps 16 bits, so n = 70000 is stored as 4464; the full length is in the
    // value's own length word.
    fbl::StoreLE16(header, static_cast<uint16_t>(n));
    WriteValue(kind, header, static_cast<const uint8_t*>(data), n);
}
