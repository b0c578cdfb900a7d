/*
 * Turns the slots of one command block into typed arguments and builds that command's result,
 * either as text that grows by appends or as a number in the block. Both halves work on the block
 * last given to SetCurrentBlock; without one, arguments read as absent. An append reserves room
 * first, writes at the returned address and only then advances the shared length. The text pointer
 * lives in the block while its length and capacity live here, so the two must describe the same
 * text.
 */
#include "api/XCMD_Command.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/XCMD_Entry.h"
#include "core/FBL_Exception.h"

namespace xcmd {

int32_t LastError = 0;
uint16_t DebugLevel = 0;
uint8_t ResultGranuleFlag = 0;

namespace {

CommandBlock* gBlock = nullptr;
// The length leaves out the terminating NUL and the capacity counts it: a text of 5 bytes needs a
// capacity of at least 6.
uint32_t gResultLength = 0;
uint32_t gResultCapacity = 0;

// Room for n more bytes and the terminator through the PrepareSpace hook.
char* Reserve(uint32_t n) {
    char* at = PrepareSpace(n);
    if (!at) throw xFBL_Exception(fbl::kNotEnoughRAM);
    return at;
}

// Writes a formatted number into a 32-byte reservation.
template <class... A>
void AppendFormatted(const char* format, A... values) {
    constexpr uint32_t kRoom = 32;
    char* at = Reserve(kRoom);
    // snprintf answers the length the whole number would have had, not what it wrote, so the
    // clamps below keep the terminator and the length inside the reservation.
    int written = std::snprintf(at, kRoom + 1, format, values...);
    if (written < 0) written = 0;
    if (written > int(kRoom)) written = int(kRoom);
    at[written] = 0;
    gResultLength += uint32_t(written);
}

bool EqualsNoCase(const char* text, const char* upper) {
    for (; *upper; ++text, ++upper) {
        char c = *text;
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (c != *upper) return false;
    }
    // A longer text such as "TRUEST" gets through the loop and is turned down here; a shorter one
    // fails earlier, when its NUL differs from the next letter.
    return *text == 0;
}

} // namespace

CommandBlock* CurrentBlock() { return gBlock; }
void SetCurrentBlock(CommandBlock* block) { gBlock = block; }

void ResetResultText() {
    gResultLength = 0;
    gResultCapacity = 0;
}

uint32_t ResultTextLength() { return gResultLength; }
uint32_t ResultTextCapacity() { return gResultCapacity; }

// The cursor commands' record writer.
const char* ResultTextFrom(uint32_t length) {
    char* text = gBlock ? BlockResultText(gBlock) : nullptr;
    // A length equal to the current one gives the terminator, so an empty string and not null. The
    // address holds only until the next append, which may move the text.
    return text && length <= gResultLength ? text + length : nullptr;
}

void TruncateResultText(uint32_t length) {
    char* text = gBlock ? BlockResultText(gBlock) : nullptr;
    if (!text || length >= gResultLength) return;
    gResultLength = length;
    text[length] = 0;
}

uint32_t ModeWord() { return gBlock ? BlockModeWord(gBlock) : 0; }

const char* TextArgument(uint16_t k) {
    if (!gBlock || k > kLastArgumentSlot) return nullptr;
    uintptr_t slot = BlockSlot(gBlock, k);
    if (!slot) return nullptr;
    const char* text;
    std::memcpy(&text, reinterpret_cast<const void*>(slot), sizeof text);
    return text;
}

int32_t NumericArgument(uint16_t k) {
    if (!gBlock || k > kLastArgumentSlot) return 0;
    // The low 32 bits are taken as signed, so a slot word of 0xFFFFFFFF reads as -1.
    if (ModeWord() >= 2) return int32_t(uint32_t(BlockSlot(gBlock, k)));
    const char* text = TextArgument(k);
    if (!text) return 0;
    // The engine's numbers are 32-bit: read wider, then saturate as a 32-bit
    // strtol would.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

bool HasArgument(uint16_t k) {
    if (!gBlock || k > kLastArgumentSlot) return false;
    uint32_t mode = ModeWord();
    // With mode word 8 only bit 3 is set: argument 3 is present and the others are absent.
    if (mode >= 2) return k < 32 && (mode >> k) & 1u;
    const char* text = TextArgument(k);
    return text && *text;
}

void* ObjectArgument(uint16_t k, ApiKind kind) {
    int32_t number = NumericArgument(k);
    // Zero and negative numbers are never looked up, which includes raw words above INT32_MAX.
    // LastError is written only on failure, so success does not clear an earlier code.
    void* object = number > 0 ? API_Registry::Instance().Find(uint32_t(number), kind) : nullptr;
    if (!object) {
        switch (kind) {
        case ApiKind::kDatabase: LastError = fbl::kWrongDbRef; break;
        case ApiKind::kBaseObject: LastError = fbl::kWrongBoRef; break;
        case ApiKind::kField: LastError = fbl::kWrongFldRef; break;
        case ApiKind::kCursor: LastError = fbl::kWrongCursorRef; break;
        default: LastError = fbl::kWrongParameterType; break;
        }
    }
    return object;
}

void AppendResultText(const char* text, uint32_t length) {
    if (!text) return;
    if (length == 0) length = uint32_t(std::strlen(text));
    char* at = Reserve(length);
    std::memcpy(at, text, length);
    at[length] = 0;
    gResultLength += length;
}

void AppendResultBoolText(bool value) { AppendResultText(value ? "TRUE" : "FALSE", 0); }
void AppendResultLongText(int32_t value) { AppendFormatted("%" PRId32, value); }
void AppendResultULongText(uint32_t value) { AppendFormatted("%" PRIu32, value); }

void AppendResultBool(bool value) {
    // ModeWord answers 0 without a block, so gBlock is not null in the binary branch.
    if (IsBinaryMode())
        SetBlockNumericResult(gBlock, value ? 1 : 0);
    else
        AppendResultBoolText(value);
}

void AppendResultLong(int32_t value) {
    if (IsBinaryMode())
        SetBlockNumericResult(gBlock, uint32_t(value));
    else
        AppendResultLongText(value);
}

void AppendResultULong(uint32_t value) {
    if (IsBinaryMode())
        SetBlockNumericResult(gBlock, value);
    else
        AppendResultULongText(value);
}

void AppendResultFloat(double value) { AppendFormatted("%g", value); }
void AppendResultDouble(double value) { AppendFormatted("%.16LG", static_cast<long double>(value)); }

bool ParseBool(const char* text) {
    if (!text) return false;
    if (EqualsNoCase(text, "TRUE")) return true;
    if (EqualsNoCase(text, "FALSE")) return false;
    return text[0] == '1';
}

} // namespace xcmd

using namespace xcmd;

extern "C" char* PrepareSpace_mc(uint32_t n) {
    if (!gBlock) return nullptr;
    char* text = BlockResultText(gBlock);
    // The sum is 64-bit so that it cannot wrap before the UINT32_MAX check. A block without text
    // counts as length 0, whatever an earlier text left in gResultLength.
    uint64_t need = uint64_t(text ? gResultLength : 0) + n + 1;
    if (text && need <= gResultCapacity) return text + gResultLength;
    uint64_t capacity = need;
    // Rounds up to the next granule, and a full one still gains another: a need of 100 gives 8192,
    // a need of 8192 gives 16384.
    if (ResultGranuleFlag) capacity = need + kResultGranule - need % kResultGranule;
    if (capacity > UINT32_MAX) return nullptr;
    char* grown = static_cast<char*>(text ? pRealloc(text, size_t(capacity)) : pMalloc(size_t(capacity)));
    // The block and the counters are still unchanged here, so after a failed growth the earlier
    // text stays in place.
    if (!grown) return nullptr;
    if (!text) {
        gResultLength = 0;
        grown[0] = 0;
    }
    SetBlockResultText(gBlock, grown);
    gResultCapacity = uint32_t(capacity);
    return grown + gResultLength;
}
