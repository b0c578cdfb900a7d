// The parameter block of one command call, as the scripting host and
// binary-mode callers fill it.
//
// Layout (host byte order; no alignment guaranteed, so every field is read
// and written with memcpy through the accessors below). S is the size of a
// pointer: 4 on 32-bit machines, 8 on 64-bit ones.
//
//   offset            width  field
//   0                 2      count: argument strings passed, the name included
//   2                 4      command index (binary mode: 0 .. 94)
//   B + S * i         S      argument slot i, i = 0 .. 15
//   B + S * 13        S      numeric result (binary mode), same bytes as slot 13
//   B + S * 14        S      error code (binary mode), same bytes as slot 14
//   B + S * 15        S      mode word, same bytes as slot 15
//   B + S * 16        S      result text (null until something is appended)
//
// where B is 4 on 32-bit machines (the 72-byte block whose command index
// covers the first two bytes of slot 0, which binary mode leaves unused) and
// 8 on 64-bit ones (the index then sits in the padding before slot 0; the
// block is 144 bytes). The numeric result, error code and mode word are
// 32-bit values held in whole slots: write and read them through the
// accessors, which store the value zero-extended to the slot's width, so the
// same word reads back on machines of either byte order.
//
// Mode word: 0 string mode; 1 binary mode with text arguments; 2 and above
// binary mode with raw arguments, bit k marking optional argument k present.
// A text argument's slot always holds the address of a pointer to a
// NUL-terminated string; in raw mode a numeric argument's slot is the value.
//
// A string-mode block carries at most 13 strings in its slots (slots 13 to
// 15 overlap the result, error and mode words); its count may be larger (the
// host function keeps a call with more strings in string mode and gives the
// extra ones no slot), and arguments past slot 12 read as absent.
#ifndef OSTROVANE_API_XCMD_COMMANDBLOCK_H
#define OSTROVANE_API_XCMD_COMMANDBLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xcmd {

constexpr size_t kSlotSize = sizeof(void*);
constexpr size_t kSlotBase = kSlotSize == 4 ? 4 : 8;
constexpr size_t kSlotCount = 16;
constexpr size_t kCountOffset = 0;
constexpr size_t kIndexOffset = 2;
constexpr size_t kNumericResultSlot = 13;
constexpr size_t kErrorCodeSlot = 14;
constexpr size_t kModeWordSlot = 15;
// The most argument strings (name included) a string-mode block carries.
constexpr uint16_t kMaxStringArguments = 13;
constexpr size_t kResultTextOffset = kSlotBase + kSlotSize * kSlotCount;
constexpr size_t kCommandBlockSize = kResultTextOffset + kSlotSize;

static_assert(kSlotSize == 4 || kSlotSize == 8, "pointers of 4 or 8 bytes");
static_assert(kSlotSize != 4 || kCommandBlockSize == 72, "the 32-bit block is 72 bytes");

constexpr size_t SlotOffset(size_t i) { return kSlotBase + kSlotSize * i; }

} // namespace xcmd

struct CommandBlock {
    unsigned char bytes[xcmd::kCommandBlockSize];
};

namespace xcmd {

inline uint16_t BlockCount(const CommandBlock* b) {
    uint16_t v;
    std::memcpy(&v, b->bytes + kCountOffset, sizeof v);
    return v;
}
inline void SetBlockCount(CommandBlock* b, uint16_t v) { std::memcpy(b->bytes + kCountOffset, &v, sizeof v); }

inline uint32_t BlockCommandIndex(const CommandBlock* b) {
    uint32_t v;
    std::memcpy(&v, b->bytes + kIndexOffset, sizeof v);
    return v;
}
inline void SetBlockCommandIndex(CommandBlock* b, uint32_t v) {
    std::memcpy(b->bytes + kIndexOffset, &v, sizeof v);
}

inline uintptr_t BlockSlot(const CommandBlock* b, size_t i) {
    uintptr_t v;
    std::memcpy(&v, b->bytes + SlotOffset(i), sizeof v);
    return v;
}
inline void SetBlockSlot(CommandBlock* b, size_t i, uintptr_t v) {
    std::memcpy(b->bytes + SlotOffset(i), &v, sizeof v);
}

// The three 32-bit words held in slots 13 to 15.
inline uint32_t BlockNumericResult(const CommandBlock* b) { return uint32_t(BlockSlot(b, kNumericResultSlot)); }
inline void SetBlockNumericResult(CommandBlock* b, uint32_t v) { SetBlockSlot(b, kNumericResultSlot, v); }
inline uint32_t BlockErrorCode(const CommandBlock* b) { return uint32_t(BlockSlot(b, kErrorCodeSlot)); }
inline void SetBlockErrorCode(CommandBlock* b, uint32_t v) { SetBlockSlot(b, kErrorCodeSlot, v); }
inline uint32_t BlockModeWord(const CommandBlock* b) { return uint32_t(BlockSlot(b, kModeWordSlot)); }
inline void SetBlockModeWord(CommandBlock* b, uint32_t v) { SetBlockSlot(b, kModeWordSlot, v); }

inline char* BlockResultText(const CommandBlock* b) {
    char* v;
    std::memcpy(&v, b->bytes + kResultTextOffset, sizeof v);
    return v;
}
inline void SetBlockResultText(CommandBlock* b, char* v) { std::memcpy(b->bytes + kResultTextOffset, &v, sizeof v); }

// Text argument slot: the address of the host's pointer to the string.
inline void SetBlockTextSlot(CommandBlock* b, size_t i, char** pointerToText) {
    SetBlockSlot(b, i, reinterpret_cast<uintptr_t>(pointerToText));
}

} // namespace xcmd

#endif
