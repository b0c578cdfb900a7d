// BF_Picture: a picture per record (type 19), stored as a BLOB value in the
// portable Picture form, converted to and from the platform's pictures by
// the platform's picture service (core/platform/FBL_Platform.h).
//
// Stored form (the BLOB value's bytes):
//   0   u32 kind: 20 for a JPEG picture; other numbers mark raw payloads
//   4   u32 payload length L
//   8   L payload bytes; for kind 20 a 10-byte picture header (size, then
//       the frame top, left, bottom, right, 16-bit words in the platform
//       picture format's order: little-endian here) and the JPEG stream
// The kind and length words are in the database's byte order. This build
// always writes the portable form; a stored payload whose bytes 10 and 11
// are not the start-of-image marker FF D8 is handed back raw.
//
// Every length read from a stored value is checked against the value's
// bytes before it sizes anything: a value shorter than its 8-byte header
// or whose payload length runs past its end is damaged (301).
//
// Ownership: pictures handed out belong to the caller (FBL_DeletePicture);
// a buffer GetPictureHeader allocates is freed with delete[]. Threads: as
// FBL_BaseField.
#ifndef OSTROVANE_FIELDS_BF_PICTURE_H
#define OSTROVANE_FIELDS_BF_PICTURE_H

#include <cstdint>

#include "fields/types/BF_BLOB.h"

namespace fbl {
constexpr uint32_t kPictureKindJPEG = 20;
constexpr uint32_t kPictureHeaderSize = 10;
constexpr uint32_t kPictureValueHeaderSize = 8;
constexpr uint16_t kDefaultPictureQuality = 50;
} // namespace fbl

class BF_Picture : public BF_BLOB {
public:
    explicit BF_Picture(const char* name = nullptr, uint16_t flags = 0);
    ~BF_Picture() override;

    // The current value as a new platform picture: the decoded JPEG stream,
    // or the payload itself when it holds none. None for no value, another
    // kind, an empty payload or a stream that does not decode.
    FBL_Picture* ReadPicture();
    // Stores the picture as a JPEG stream at the quality (the default one
    // when above 100). Size: the picture's size, or 0 for it.
    // False, storing nothing, for no picture, an empty one, one larger than
    // memory allows, a size other than its own, or one the platform cannot
    // compress.
    bool WritePicture(const FBL_Picture* picture, uint16_t quality, uint32_t size);
    // The payload raw: kind and length out; for kind 20 the bytes from the
    // first FF D8 at or after payload offset 10 (the JPEG stream). Into the
    // buffer of room bytes (310 when the payload does not fit), or a new
    // buffer of the payload's length when none is given. None without a
    // value.
    uint8_t* GetPictureHeader(uint32_t* length, uint16_t* kind, uint8_t* buffer = nullptr, uint32_t room = 0);
    // Stores kind, n + 10, a picture header (size n's low 16 bits, frame 0)
    // and the n bytes.
    void PutPictureHeader(uint16_t kind, const void* data, uint32_t n);

    uint16_t GetDefaultQuality() const { return mDefaultQuality; }
    void SetDefaultQuality(uint16_t quality) { mDefaultQuality = quality; }

private:
    // Kind and payload length of the current value, checked against its
    // stored length; false without a value.
    bool ReadValueHeader(uint32_t& kind, uint32_t& length);
    void WriteValue(uint32_t kind, const uint8_t* header, const uint8_t* payload, uint32_t n);
    bool ValueIsSwapped() const;

    uint16_t mDefaultQuality = fbl::kDefaultPictureQuality;
};

#endif
