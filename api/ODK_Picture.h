// ODK_Picture: the API field of Picture values (type 19), a BLOB field
// whose value is a stored picture (see fields/types/BF_Picture.h for the
// stored form). The BLOB operations of ODK_BLOB see the raw stored value;
// the operations here convert it to and from the platform's picture, which
// on every build of this library is a packed device-independent bitmap in
// memory (FBL_Picture, core/platform/FBL_Platform.h).
//
// Each operation forwards to the bound engine Picture field and answers
// none, false or 0 while the field is unbound. A value that is not a
// picture, an empty value and a stream that does not decode give none;
// engine errors of reading and writing pass through.
//
// Ownership: a picture GetPicture hands out belongs to the caller, who frees
// it with FBL_DeletePicture; a buffer GetPictureHeader allocates belongs to
// the caller, who frees it with delete[]. A picture passed to SetPicture
// stays the caller's. Threads: as ODK_Field.
#ifndef OSTROVANE_API_ODK_PICTURE_H
#define OSTROVANE_API_ODK_PICTURE_H

#include <cstdint>

#include "api/ODK_FieldTypes.h"

struct FBL_Picture;
class BF_Picture;

class ODK_Picture : public virtual ODK_BLOB {
public:
    static constexpr uint8_t kTypeCode = 19;
    ODK_Picture(const char* name, uint32_t segmentSize, uint16_t flags = 0);
    ~ODK_Picture() override;

    // The current record's value as a new platform picture, or none.
    virtual FBL_Picture* GetPicture();
    // Stores the picture as JPEG at the quality (0 to 100; a larger value
    // means the field's default, 50). Size: the picture's own size, or 0
    // for it. False, storing nothing, for no picture, a size other than the
    // picture's, or a bitmap that cannot be read or compressed.
    virtual bool SetPicture(const FBL_Picture* picture, uint16_t quality, uint32_t size = 0);
    // Stores a raw value: kind (low 16 bits), a 10-byte picture header
    // carrying the length, then the n bytes.
    virtual void PutPictureHeader(uint32_t kind, const void* data, uint32_t n);
    // The raw value: the payload into the buffer of room bytes (310 when it
    // does not fit), or into a new buffer of the payload's length when the
    // buffer is null. For kind 20 the JPEG stream alone, moved to the start
    // and the length reduced accordingly. None (length and kind 0) without
    // a value or while unbound.
    virtual uint8_t* GetPictureHeader(uint32_t* length, uint16_t* kind, uint8_t* buffer = nullptr, uint32_t room = 0);

private:
    // The bound engine field, or null while unbound; raises 310 when it is
    // bound to a field of another class.
    BF_Picture* Engine() const;
};

#endif
