#include "api/XCMD_BlobCommands.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "api/API_Registry.h"
#include "api/ODK_Field.h"
#include "api/ODK_FieldTypes.h"
#include "api/ODK_Picture.h"
#include "api/XCMD_Command.h"
#include "api/XCMD_Entry.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/platform/FBL_Platform.h"

namespace xcmd {

namespace {

using PicturePtr = std::unique_ptr<FBL_Picture, void (*)(FBL_Picture*)>;

// Every buffer and picture handed out and not yet freed, with its kind: what
// SHUTDOWN frees. Never destroyed, so that a SHUTDOWN from an exit handler
// of the host finds it still there.
std::unordered_map<void*, ApiKind>& Live() {
    static auto* live = new std::unordered_map<void*, ApiKind>;
    return *live;
}

[[noreturn]] void Refuse(const char* why) { throw xFBL_Exception(fbl::kWrongParameterType, why); }

void Destroy(void* object, ApiKind kind) {
    if (kind == ApiKind::kMemBuffer)
        delete static_cast<MemBuffer*>(object);
    else
        FBL_DeletePicture(static_cast<FBL_Picture*>(object));
}

// Registers an object just made and records it as live; the object is
// destroyed again when either step fails.
uint32_t HandOut(void* object, ApiKind kind) {
    uint32_t number = 0;
    try {
        number = API_Registry::Instance().Register(kind, object);
        Live().emplace(object, kind);
    } catch (...) {
        API_Registry::Instance().Unregister(object);
        Destroy(object, kind);
        throw;
    }
    return number;
}

// Argument 1 as a live field, or none with LastError set: 310 for 0, the
// registry's error for any other number that names no field.
ODK_Field* FieldArgument() {
    if (NumericArgument(1) == 0) {
        LastError = fbl::kWrongParameterType;
        return nullptr;
    }
    return static_cast<ODK_Field*>(ObjectArgument(1, ApiKind::kField));
}

// A field of the BLOB family (BLOB, Text, Picture); raises 310 for others.
ODK_BLOB* AsBlobFamily(ODK_Field* field) {
    uint8_t t = field->GetType();
    ODK_BLOB* blob = t == fbl::kTypeBLOB || t == fbl::kTypeText || t == fbl::kTypePicture
                         ? dynamic_cast<ODK_BLOB*>(field) : nullptr;
    if (!blob) Refuse("the field is not a BLOB, Text or Picture field");
    return blob;
}

ODK_Picture* AsPicture(ODK_Field* field) {
    ODK_Picture* picture = field->GetType() == fbl::kTypePicture ? dynamic_cast<ODK_Picture*>(field) : nullptr;
    if (!picture) Refuse("the field is not a Picture field");
    return picture;
}

// The optional offset argument k (0 when absent); a negative one is refused.
uint32_t OffsetArgument(uint16_t k) {
    if (!HasArgument(k)) return 0;
    int32_t offset = NumericArgument(k);
    if (offset < 0) Refuse("a negative offset");
    return uint32_t(offset);
}

// Count argument k; a negative one is refused.
uint32_t CountArgument(uint16_t k) {
    int32_t count = NumericArgument(k);
    if (count < 0) Refuse("a negative byte count");
    return uint32_t(count);
}

// The bytes a command may read from: a live memory buffer or picture of at
// least count bytes; raises 310 otherwise.
const uint8_t* SourceBytes(uint32_t number, uint32_t count) {
    API_Registry& registry = API_Registry::Instance();
    if (auto* buffer = static_cast<MemBuffer*>(registry.Find(number, ApiKind::kMemBuffer))) {
        if (count > buffer->size) Refuse("the byte count is beyond the memory buffer");
        return buffer->bytes.get();
    }
    if (auto* picture = static_cast<FBL_Picture*>(registry.Find(number, ApiKind::kPicture))) {
        if (count > FBL_PictureSize(picture)) Refuse("the byte count is beyond the picture");
        static const uint8_t kNothing = 0;
        const uint8_t* bytes = FBL_PictureBytes(picture);
        return bytes ? bytes : &kNothing;
    }
    Refuse("no memory buffer or picture of that number");
}

// The current value of a FixedBinary or VarBinary field into bytes; its
// length (what GetData copied, never more than the buffer).
template <class T>
uint32_t ReadBinary(ODK_Field* field, std::vector<uint8_t>* bytes) {
    auto* typed = dynamic_cast<T*>(field);
    if (!typed) Refuse("the field is not a binary field");
    uint32_t n = typed->GetDataLength();
    bytes->resize(n);
    return n ? std::min(n, typed->GetData(bytes->data(), n)) : 0;
}

// The host variable name of argument k; refused when missing.
const char* VariableName(uint16_t k) {
    const char* name = TextArgument(k);
    if (!name || !*name) Refuse("no host variable name");
    return name;
}

} // namespace

uint8_t* MemBufferBytes(uint32_t number, uint32_t count) {
    auto* buffer = static_cast<MemBuffer*>(API_Registry::Instance().Find(number, ApiKind::kMemBuffer));
    if (!buffer) Refuse("no memory buffer of that number");
    if (count > buffer->size) Refuse("the byte count is beyond the memory buffer");
    return buffer->bytes.get();
}

void FreeScriptBuffers() {
    std::unordered_map<void*, ApiKind> live;
    live.swap(Live());
    for (const auto& [object, kind] : live) {
        API_Registry::Instance().Unregister(object);
        Destroy(object, kind);
    }
}

uint32_t LiveScriptBuffers() { return uint32_t(Live().size()); }

void BLOB_GetDataSize() {
    if (ODK_Field* f = FieldArgument()) AppendResultULong(AsBlobFamily(f)->GetDataSize());
}

void BLOB_DeleteData() {
    if (ODK_Field* f = FieldArgument()) AsBlobFamily(f)->DeleteData();
}

void BLOB_ReadData() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    ODK_BLOB* blob = AsBlobFamily(f);
    uint32_t count = CountArgument(3);
    uint8_t* to = MemBufferBytes(uint32_t(NumericArgument(2)), count);
    uint32_t offset = OffsetArgument(4);
    uint32_t size = blob->GetDataSize();
    if (offset > size) Refuse("the offset is beyond the value");
    // Up to count bytes: the rest of the buffer is left as it was when the
    // value ends first.
    uint32_t n = std::min(count, size - offset);
    if (n) blob->ReadValue(to, n, offset);
}

void BLOB_WriteData() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    ODK_BLOB* blob = AsBlobFamily(f);
    uint32_t count = CountArgument(3);
    const uint8_t* from = SourceBytes(uint32_t(NumericArgument(2)), count);
    uint32_t offset = OffsetArgument(4);
    if (offset > blob->GetDataSize()) Refuse("the offset is beyond the value");
    blob->WriteValue(from, count, offset);
}

void Binary_ReadData() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    const char* name = VariableName(2);
    std::vector<uint8_t> bytes;
    uint32_t length = 0;
    switch (f->GetType()) {
    case fbl::kTypeFixedBinary: length = ReadBinary<ODK_FixedBinary>(f, &bytes); break;
    case fbl::kTypeVarBinary: length = ReadBinary<ODK_VarBinary>(f, &bytes); break;
    case fbl::kTypeBLOB: {
        auto* blob = dynamic_cast<ODK_BLOB*>(f);
        if (!blob) Refuse("the field is not a BLOB field");
        uint32_t size = blob->GetDataSize();
        uint32_t offset = OffsetArgument(4);
        if (offset > size) Refuse("the offset is beyond the value");
        uint32_t n = size - offset;
        if (HasArgument(3)) n = std::min(n, CountArgument(3));
        bytes.resize(n);
        if (n) length = blob->ReadValue(bytes.data(), n, offset);
        if (length > n) length = n;
        break;
    }
    default: Refuse("the field is not a FixedBinary, VarBinary or BLOB field");
    }
    static uint8_t empty = 0;
    HostVariableValue value{bytes.empty() ? &empty : bytes.data(), length};
    int code = 0;
    if (!pSetVariableEx) Refuse("the host gives no way to set a variable");
    pSetVariableEx(name, "", &value, &code);
    if (code != 0) Refuse("the host did not set the variable");
}

void Binary_WriteData() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    const char* name = VariableName(2);
    uint8_t t = f->GetType();
    if (t != fbl::kTypeFixedBinary && t != fbl::kTypeVarBinary && t != fbl::kTypeBLOB)
        Refuse("the field is not a FixedBinary, VarBinary or BLOB field");
    uint32_t offset = t == fbl::kTypeBLOB ? OffsetArgument(3) : 0;
    if (!pGetVariableEx) Refuse("the host gives no way to read a variable");
    HostVariableValue value{nullptr, 0};
    int code = 0;
    std::free(pGetVariableEx(name, "", &value, &code));
    if (code != 0) Refuse("the host did not give the variable");
    if (!value.data && value.length) Refuse("the host gave a variable without its bytes");
    static const uint8_t empty = 0;
    const void* data = value.data ? value.data : &empty;
    // The whole length, never cut to 16 bits: the binary fields keep at most
    // their maximum length of it.
    if (t == fbl::kTypeFixedBinary) {
        auto* fixed = dynamic_cast<ODK_FixedBinary*>(f);
        if (!fixed) Refuse("the field is not a binary field");
        fixed->SetData(data, value.length);
    } else if (t == fbl::kTypeVarBinary) {
        auto* var = dynamic_cast<ODK_VarBinary*>(f);
        if (!var) Refuse("the field is not a binary field");
        var->SetData(data, value.length);
    } else {
        auto* blob = dynamic_cast<ODK_BLOB*>(f);
        if (!blob) Refuse("the field is not a BLOB field");
        if (offset > blob->GetDataSize()) Refuse("the offset is beyond the value");
        blob->WriteValue(data, value.length, offset);
    }
}

uint32_t HandOutPicture(FBL_Picture* picture) { return picture ? HandOut(picture, ApiKind::kPicture) : 0; }

void SetPictureFrom(ODK_Picture* field, uint32_t number, uint16_t quality) {
    API_Registry& registry = API_Registry::Instance();
    bool stored = false;
    if (auto* picture = static_cast<FBL_Picture*>(registry.Find(number, ApiKind::kPicture))) {
        stored = field->SetPicture(picture, quality, 0);
    } else if (auto* buffer = static_cast<MemBuffer*>(registry.Find(number, ApiKind::kMemBuffer))) {
        // A memory buffer holding a packed bitmap is a picture of this build.
        PicturePtr copy(FBL_NewPicture(buffer->bytes.get(), buffer->size), FBL_DeletePicture);
        stored = field->SetPicture(copy.get(), quality, 0);
    } else {
        Refuse("no picture or memory buffer of that number");
    }
    if (!stored) Refuse("the picture is not a bitmap this build can store");
}

void Picture_Get() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    AppendResultULong(HandOutPicture(AsPicture(f)->GetPicture()));
}

void Picture_Set() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    ODK_Picture* field = AsPicture(f);
    uint16_t quality = HasArgument(3) ? uint16_t(NumericArgument(3)) : uint16_t(50);
    SetPictureFrom(field, uint32_t(NumericArgument(2)), quality);
}

void MemBuffer_Allocate() {
    int32_t size = NumericArgument(1);
    if (size < 0) Refuse("a negative size");
    AppendResultLong(int32_t(HandOut(new MemBuffer(uint32_t(size)), ApiKind::kMemBuffer)));
}

void MemBuffer_Free() {
    uint32_t number = uint32_t(NumericArgument(1));
    API_Registry& registry = API_Registry::Instance();
    ApiKind kind = ApiKind::kMemBuffer;
    void* object = registry.Find(number, kind);
    if (!object) object = registry.Find(number, kind = ApiKind::kPicture);
    if (!object) Refuse("no memory buffer or picture of that number");
    registry.Unregister(object);
    Live().erase(object);
    Destroy(object, kind);
}

} // namespace xcmd
