/*
 * Connects the API's picture field to the engine Picture field, which does the reading, writing
 * and conversion. Each operation fetches that field through Engine() and gives an empty answer
 * when there is none.
 */
#include "api/ODK_Picture.h"

#include <string>

#include "core/FBL_Exception.h"
#include "fields/types/BF_Picture.h"

// Both bases are virtual, so the most derived class initializes ODK_Field itself and the type code
// is named twice.
ODK_Picture::ODK_Picture(const char* name, uint32_t segmentSize, uint16_t flags)
    : ODK_Field(name, kTypeCode, flags), ODK_BLOB(name, segmentSize, kTypeCode, flags) {}

ODK_Picture::~ODK_Picture() = default;

BF_Picture* ODK_Picture::Engine() const {
    FBL_BaseField* field = GetEngineField();
    // Unbound is a quiet null, unlike a field of the wrong class, which raises below.
    if (!field) return nullptr;
    auto* picture = dynamic_cast<BF_Picture*>(field);
    if (!picture) {
        const std::string text = std::string("Field \"") + GetNameText() + "\" is bound to a field of type " +
                                 std::to_string(field->GetType());
        throw xFBL_Exception(fbl::kWrongParameterType, text.c_str());
    }
    return picture;
}

FBL_Picture* ODK_Picture::GetPicture() {
    BF_Picture* engine = Engine();
    return engine ? engine->ReadPicture() : nullptr;
}

bool ODK_Picture::SetPicture(const FBL_Picture* picture, uint16_t quality, uint32_t size) {
    BF_Picture* engine = Engine();
    return engine && picture ? engine->WritePicture(picture, quality, size) : false;
}

void ODK_Picture::PutPictureHeader(uint32_t kind, const void* data, uint32_t n) {
    // The kind keeps its low 16 bits: 0x10014 is passed on as 0x14.
    if (BF_Picture* engine = Engine()) engine->PutPictureHeader(uint16_t(kind), data, n);
}

uint8_t* ODK_Picture::GetPictureHeader(uint32_t* length, uint16_t* kind, uint8_t* buffer, uint32_t room) {
    BF_Picture* engine = Engine();
    if (!engine) {
        // Zeroed so that the caller does not read leftover values beside the null result.
        if (length) *length = 0;
        if (kind) *kind = 0;
        return nullptr;
    }
    return engine->GetPictureHeader(length, kind, buffer, room);
}
