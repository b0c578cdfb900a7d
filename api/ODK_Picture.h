// ODK_Picture: the API field of Picture values (type 19), a BLOB field
// whose value is a stored picture. So far it is the BLOB field with the
// picture's type code: the BLOB operations see the raw stored value. The
// picture operations (platform pictures in and out, raw picture headers)
// are not built yet.
//
// Ownership and threads as ODK_Field.
#ifndef OSTROVANE_API_ODK_PICTURE_H
#define OSTROVANE_API_ODK_PICTURE_H

#include <cstdint>

#include "api/ODK_FieldTypes.h"

class ODK_Picture : public virtual ODK_BLOB {
public:
    static constexpr uint8_t kTypeCode = 19;
    ODK_Picture(const char* name, uint32_t segmentSize, uint16_t flags = 0);
    ~ODK_Picture() override;
};

#endif
