/*
 * Gives exceptions their text and raises the two errors that have a single reporting point. An
 * exception either owns a heap copy of its message or holds none and derives its text from the
 * code. The Pascal form asks the resource string list first and then the error table, while
 * GetErrorString goes straight to the table. FBL_InstallEngineResources registers callbacks that
 * serve those lists from the engine's own tables, so both ways lead to the same rows.
 */
#include "core/FBL_Exception.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/FBL_FieldTypes.h"
#include "core/FBL_String.h"
#include "core/platform/FBL_Platform.h"

namespace {

char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

} // namespace

xFBL_Exception::xFBL_Exception(int32_t code, const char* message)
    : mCode(code), mMessage(CopyText(message)), mOwns(message ? 1 : 0) {}

// Each copy gets its own text, because both objects free theirs on destruction and a shared
// pointer would be freed twice.
xFBL_Exception::xFBL_Exception(const xFBL_Exception& other)
    : mCode(other.mCode), mMessage(CopyText(other.mMessage)), mOwns(other.mMessage ? 1 : 0) {}

xFBL_Exception& xFBL_Exception::operator=(const xFBL_Exception& other) {
    if (this == &other) return *this;
    // Copied before anything is changed: if the allocation throws, the target keeps its old code
    // and message.
    char* copy = CopyText(other.mMessage);
    if (mOwns) delete[] mMessage;
    mCode = other.mCode;
    mMessage = copy;
    mOwns = copy ? 1 : 0;
    return *this;
}

xFBL_Exception::~xFBL_Exception() {
    if (mOwns) delete[] mMessage;
}

void xFBL_Exception::GetErrorPascalString(unsigned char* out) const {
    out[0] = 0;
    // A message that is present but empty still counts as the own message: the result is empty and
    // the code is not looked up.
    if (mMessage) {
        size_t n = std::min<size_t>(std::strlen(mMessage), 255);
        out[0] = static_cast<unsigned char>(n);
        std::memcpy(out + 1, mMessage, n);
        return;
    }
    uint16_t position = fbl::ErrorTableLookup(mCode);
    if (!position) return;
    // Code 326 sits in row 20, so item 20 is requested; ErrorTextItem serves it from element 19.
    FBL_GetIndString(out, fbl::kErrorTextListId, static_cast<int16_t>(position));
    if (out[0]) return;
    // Without a resource item the table's own message is the text.
    const char* message = fbl::kErrorTable[position - 1].message;
    size_t n = std::min<size_t>(std::strlen(message), 255);
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, message, n);
}

void xFBL_Exception::GetErrorString(FBL_String* out) const {
    if (!out) return;
    const char* text = mMessage ? mMessage : fbl::ErrorTableMessage(mCode);
    if (!text) text = "";
    out->Assign(text, static_cast<uint32_t>(std::strlen(text)));
}

// Defines the destructor outside the class. Under the Itanium C++ ABI this places the class's
// vtable and type information in this one object file. A new FBL_DECLARE_EXCEPTION needs its line
// below, or linking fails.
#define FBL_DEFINE_EXCEPTION(Name) Name::~Name() = default

FBL_DEFINE_EXCEPTION(xFBL_DataFileError);
FBL_DEFINE_EXCEPTION(xFBL_CantOpenNewVersion);
FBL_DEFINE_EXCEPTION(xFBL_CantReadDomain);
FBL_DEFINE_EXCEPTION(xFBL_WrongEncryptionKey);
FBL_DEFINE_EXCEPTION(xFBL_DatabaseIsNotOpened);
FBL_DEFINE_EXCEPTION(xFBL_WrongStructureEncryptionKey);
FBL_DEFINE_EXCEPTION(xFBL_FieldError);
FBL_DEFINE_EXCEPTION(xFBL_FieldIsConstant);
FBL_DEFINE_EXCEPTION(xFBL_FieldIsUnique);
FBL_DEFINE_EXCEPTION(xFBL_InvPageVarChar);
FBL_DEFINE_EXCEPTION(xFBL_CorruptedVarChar);
FBL_DEFINE_EXCEPTION(xFBL_ParserError);
FBL_DEFINE_EXCEPTION(xFBL_NeedValue);
FBL_DEFINE_EXCEPTION(xFBL_NeedLeftBound);
FBL_DEFINE_EXCEPTION(xFBL_NeedRightBound);
FBL_DEFINE_EXCEPTION(xFBL_IndexError);
FBL_DEFINE_EXCEPTION(xFBL_SXCorrupted);
FBL_DEFINE_EXCEPTION(xFBL_InvPage);
FBL_DEFINE_EXCEPTION(xFBL_FailToBuild);
FBL_DEFINE_EXCEPTION(xOBL_Exception);
FBL_DEFINE_EXCEPTION(xOBL_BaseObjectError);
FBL_DEFINE_EXCEPTION(xOBL_WrongChildType);
FBL_DEFINE_EXCEPTION(xOBL_CorruptedChain);
FBL_DEFINE_EXCEPTION(xOBL_ExpectedBONotFound);
FBL_DEFINE_EXCEPTION(xOBL_ExpectedFieldNotFound);
FBL_DEFINE_EXCEPTION(xOBL_RelationError);
FBL_DEFINE_EXCEPTION(xOBL_RelationIsNotEmpty);
FBL_DEFINE_EXCEPTION(xOBL_ParserError);

void GetResourceString(FBL_String* out, int16_t n) {
    if (!out) return;
    unsigned char item[256];
    FBL_GetIndString(item, fbl::kTypeNameListId, n);
    // Byte 0 is the length and the text starts at byte 1, so no terminating NUL is needed. The
    // 256-byte buffer holds the longest such string, 255 bytes and the length.
    out->Assign(reinterpret_cast<const char*>(item + 1), item[0]);
}

namespace {

// Takes the 1-based position that ErrorTableLookup gives; 0 or a position past the last row gives
// null.
const char* ErrorTextItem(uint16_t index) {
    return (index >= 1 && index <= fbl::kErrorTableSize) ? fbl::kErrorTable[index - 1].message : nullptr;
}

// Item n of the type-name list is the display name of field type code n.
const char* TypeNameItem(uint16_t index) { return FieldTypeDisplayName(index); }

} // namespace

void FBL_InstallEngineResources() {
    static std::once_flag once;
    // If the installation throws, the flag stays unset and the next call tries again. The list
    // array is static, so pointers to it stay valid after the call.
    std::call_once(once, [] {
        static const FBL_StringList lists[] = {{fbl::kErrorTextListId, &ErrorTextItem},
                                               {fbl::kTypeNameListId, &TypeNameItem}};
        FBL_InstallStringLists("OXCMD_bundle", lists, 2);
        FBL_InstallStringLists("Ostrovane Engine", lists, 2);
    });
}

void FBL_RaiseDamagedFile() { throw xFBL_DataFileError(fbl::kDataFileError); }

void FBL_RaiseAssertion() { throw xFBL_Exception(fbl::kAssertionFail); }
