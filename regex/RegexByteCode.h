// The byte code of compiled patterns: opcodes, operand layout, and the emit
// family that writes jumps in place.
//
// The code is a sequence of ops: one opcode byte followed by its operands.
// Multi-byte operands are 16 bits, little-endian on every machine. A jump
// offset is signed and counts from the byte after the offset: an op at
// position p whose offset follows its opcode jumps to p + 3 + offset. Counts
// are 16 bits. Several operands are rewritten while matching.
//
// Operands:
//   exactn          count byte n (unsigned), then n bytes; byte 0xFF in a run
//                   is an escape marker: the byte after it is compared
//                   exactly, without case folding. The marker counts in n.
//   charset(_not)   bitmap length n (0-32), n bitmap bytes (bit b of byte k
//                   is character 8k + b), then a 16-bit count of code ranges,
//                   always 0 (every member is in the bitmap).
//   start/stop_memory   register (1-253), one more than the number of groups
//                   opened inside the group.
//   succeed_n, jump_n, finalize_push_n   16-bit offset, 16-bit count.
//   set_number_at   16-bit offset to the count of one of those, 16-bit value.
//   start_nowidth   16-bit offset to the operand of its stop_nowidth.
//   stop_nowidth    16-bit depth, 0 when compiled.
//   duplicate       register byte.
//   jumps           16-bit offset.
#ifndef OSTROVANE_REGEX_REGEXBYTECODE_H
#define OSTROVANE_REGEX_REGEXBYTECODE_H

#include <cstdint>

#include "core/FBL_ByteOrder.h"

namespace RegexOp {
enum : uint8_t {
    unused = 0,
    exactn = 1,
    begline = 2,
    endline = 3,
    begbuf = 4,
    endbuf = 5,
    endbuf2 = 6,
    jump = 7,
    jump_past_alt = 8,
    on_failure_jump = 9,
    finalize_jump = 10,
    maybe_finalize_jump = 11,
    dummy_failure_jump = 12,
    push_dummy_failure = 13,
    succeed_n = 14,
    jump_n = 15,
    try_next = 16,
    finalize_push = 17,
    finalize_push_n = 18,
    set_number_at = 19,
    anychar = 20,
    anychar_repeat = 21,
    charset = 22,
    charset_not = 23,
    start_memory = 24,
    stop_memory = 25,
    start_paren = 26,
    stop_paren = 27,
    casefold_on = 28,
    casefold_off = 29,
    posix_on = 30,
    posix_off = 31,
    start_nowidth = 32,
    stop_nowidth = 33,
    pop_and_fail = 34,
    duplicate = 35,
    wordchar = 36,
    notwordchar = 37,
    wordbeg = 38,
    wordend = 39,
    wordbound = 40,
    notwordbound = 41,
};
} // namespace RegexOp

// The escape marker inside exactn runs.
constexpr uint8_t kRegexEscapeMarker = 0xFF;
// The longest code a pattern may compile to.
constexpr int32_t kRegexMaxCode = 65536;
// The highest capture register.
constexpr int32_t kRegexMaxRegister = 253;

// 16-bit operands, little-endian on every machine.
inline uint16_t RegexLoad16(const uint8_t* p) { return fbl::Load16(p, fbl::kHostIsBigEndian); }
inline void RegexStore16(uint8_t* p, uint16_t v) { fbl::Store16(p, v, fbl::kHostIsBigEndian); }
inline int16_t RegexLoadOffset(const uint8_t* p) { return static_cast<int16_t>(RegexLoad16(p)); }

// The target of the jump-like op at pos (offset at pos + 1).
inline int32_t RegexJumpTarget(const uint8_t* code, int32_t pos) {
    return pos + 3 + RegexLoadOffset(code + pos + 1);
}

// True for the ops whose first operand is a 16-bit offset (the jumps,
// succeed_n, jump_n, finalize_push_n, set_number_at and start_nowidth).
bool RegexOpHasOffset(uint8_t op);

// The size in bytes of the op at pos, operands included, or -1 when the op
// does not fit in the first used bytes of code or its operands are malformed
// (a class bitmap longer than 32 bytes). Codes above 41 count one byte.
int32_t RegexOpLength(const uint8_t* code, int32_t pos, int32_t used);

// The emit family. Positions are offsets into code; the caller guarantees room
// for the op (and, for the insert members, for the code moved up behind it).
// Targets are given as they stand after the op is in place. Each returns false,
// writing nothing, when the offset to the target does not fit in 16 signed bits.

// opcode and the offset from `from` to `to` (3 bytes).
bool RegexStoreJump(uint8_t* code, int32_t from, uint8_t op, int32_t to);
// Moves [from, end) up by 3, then RegexStoreJump.
bool RegexInsertJump(uint8_t* code, uint8_t op, int32_t from, int32_t to, int32_t end);
// opcode, offset, 16-bit count (5 bytes).
bool RegexStoreJumpN(uint8_t* code, int32_t from, uint8_t op, int32_t to, uint16_t count);
// Moves [from, end) up by 5, then RegexStoreJumpN.
bool RegexInsertJumpN(uint8_t* code, uint8_t op, int32_t from, int32_t to, int32_t end,
                      uint16_t count);
// Moves [there, end) up by 5, then writes opcode, num1 and num2 (16 bits each);
// num1 is an offset and must fit in 16 signed bits.
bool RegexInsertOp2(uint8_t* code, uint8_t op, int32_t there, int32_t end, int32_t num1,
                    uint16_t num2);

#endif
