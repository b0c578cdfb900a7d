#include "api/ODK_Picture.h"

ODK_Picture::ODK_Picture(const char* name, uint32_t segmentSize, uint16_t flags)
    : ODK_Field(name, kTypeCode, flags), ODK_BLOB(name, segmentSize, kTypeCode, flags) {}

ODK_Picture::~ODK_Picture() = default;
