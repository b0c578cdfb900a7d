/*
 * Writes and reads length-prefixed strings through the inherited Read and Write, so consecutive
 * calls continue from where the last one ended.
 */
#include "core/FBL_FileStream.h"

#include <cstring>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"

FBL_FileStream::FBL_FileStream(FBL_DataFile* dataFile, uint64_t id) : FBL_EmbededFile(dataFile, id) {}

FBL_FileStream::~FBL_FileStream() = default;

bool FBL_FileStream::NeedsSwap() const { return Data().IsSwapped(); }

uint32_t FBL_FileStream::WriteString(const char* text) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    uint8_t word[4];
    fbl::Store32(word, n, NeedsSwap());
    Write(word, 4);
    Write(text, n);
    return n + 4;
}

uint32_t FBL_FileStream::ReadString(char* buffer, uint32_t room) {
    const uint64_t start = GetPosition();
    uint8_t word[4];
    Read(word, 4);
    const uint32_t n = fbl::Load32(word, NeedsSwap());
    const uint64_t length = GetLength();
    // The test keeps the unsigned subtraction from wrapping. For a 20-byte file and a start of 10,
    // the length word ends at 14 and 6 bytes are left for the text.
    const uint64_t left = length > start + 4 ? length - (start + 4) : 0;
    if (n > left || n >= room) {
        SetPosition(start);
        FBL_RaiseAssertion();
    }
    Read(buffer, n);
    buffer[n] = 0;
    return n + 4;
}
