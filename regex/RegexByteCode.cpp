/*
 * Measures compiled pattern ops and writes jump-like ops into the code buffer, either over bytes
 * already reserved or in front of code already emitted. The insert functions first check that the
 * operand fits, then move the tail up and write the op into the gap. None of them grows the buffer
 * or advances the end position; the compiler does both around each call.
 */
#include "regex/RegexByteCode.h"

#include <cstring>

namespace {

// The offset of a jump written at `from` to `to`, or false when it does not
// fit in 16 signed bits.
bool JumpOffset(int32_t from, int32_t to, uint16_t* offset) {
    // The offset counts from the byte after the 3-byte jump: from 10 to 20 stores 7, and a jump to
    // the next op stores 0.
    int32_t delta = to - (from + 3);
    if (delta < INT16_MIN || delta > INT16_MAX) return false;
    *offset = static_cast<uint16_t>(static_cast<int16_t>(delta));
    return true;
}

// The ranges overlap, hence memmove. Offsets inside the moved code are not adjusted: they stay
// right when op and target move together, but a jump across the gap would miss by size.
void OpenRoom(uint8_t* code, int32_t from, int32_t end, int32_t size) {
    if (end > from) std::memmove(code + from + size, code + from, static_cast<size_t>(end - from));
}

} // namespace

bool RegexOpHasOffset(uint8_t op) {
    switch (op) {
    case RegexOp::jump:
    case RegexOp::jump_past_alt:
    case RegexOp::on_failure_jump:
    case RegexOp::finalize_jump:
    case RegexOp::maybe_finalize_jump:
    case RegexOp::dummy_failure_jump:
    case RegexOp::succeed_n:
    case RegexOp::jump_n:
    case RegexOp::try_next:
    case RegexOp::finalize_push:
    case RegexOp::finalize_push_n:
    case RegexOp::set_number_at:
    case RegexOp::start_nowidth:
        return true;
    default:
        return false;
    }
}

int32_t RegexOpLength(const uint8_t* code, int32_t pos, int32_t used) {
    if (pos < 0 || pos >= used) return -1;
    int32_t length = 1;
    switch (code[pos]) {
    case RegexOp::exactn:
        // The count byte itself must lie inside the used code before it is read.
        if (pos + 2 > used) return -1;
        length = 2 + code[pos + 1];
        break;
    case RegexOp::jump:
    case RegexOp::jump_past_alt:
    case RegexOp::on_failure_jump:
    case RegexOp::finalize_jump:
    case RegexOp::maybe_finalize_jump:
    case RegexOp::dummy_failure_jump:
    case RegexOp::try_next:
    case RegexOp::finalize_push:
    case RegexOp::start_memory:
    case RegexOp::stop_memory:
    case RegexOp::start_nowidth:
    case RegexOp::stop_nowidth:
        length = 3;
        break;
    case RegexOp::succeed_n:
    case RegexOp::jump_n:
    case RegexOp::finalize_push_n:
    case RegexOp::set_number_at:
        length = 5;
        break;
    case RegexOp::duplicate:
        length = 2;
        break;
    case RegexOp::charset:
    case RegexOp::charset_not: {
        if (pos + 2 > used) return -1;
        int32_t n = code[pos + 1];
        if (n > 32 || pos + 2 + n + 2 > used) return -1;
        // The range list is always empty here; a nonzero count is malformed.
        if (RegexLoad16(code + pos + 2 + n) != 0) return -1;
        length = 2 + n + 2;
        break;
    }
    default:
        break;
    }
    return pos + length <= used ? length : -1;
}

bool RegexStoreJump(uint8_t* code, int32_t from, uint8_t op, int32_t to) {
    uint16_t offset;
    if (!JumpOffset(from, to, &offset)) return false;
    code[from] = op;
    RegexStore16(code + from + 1, offset);
    return true;
}

bool RegexInsertJump(uint8_t* code, uint8_t op, int32_t from, int32_t to, int32_t end) {
    uint16_t offset;
    // Checked before the move, so a refusal leaves the code untouched; the same check inside
    // RegexStoreJump then cannot fail.
    if (!JumpOffset(from, to, &offset)) return false;
    OpenRoom(code, from, end, 3);
    return RegexStoreJump(code, from, op, to);
}

bool RegexStoreJumpN(uint8_t* code, int32_t from, uint8_t op, int32_t to, uint16_t count) {
    if (!RegexStoreJump(code, from, op, to)) return false;
    RegexStore16(code + from + 3, count);
    return true;
}

bool RegexInsertJumpN(uint8_t* code, uint8_t op, int32_t from, int32_t to, int32_t end,
                      uint16_t count) {
    uint16_t offset;
    if (!JumpOffset(from, to, &offset)) return false;
    OpenRoom(code, from, end, 5);
    return RegexStoreJumpN(code, from, op, to, count);
}

// Unlike the jump writers, this stores num1 as given. CountedLoop passes 5 for a set_number_at at
// position 10: 10 + 3 + 5 = 18, the count of the succeed_n that now starts at 15.
bool RegexInsertOp2(uint8_t* code, uint8_t op, int32_t there, int32_t end, int32_t num1,
                    uint16_t num2) {
    if (num1 < INT16_MIN || num1 > INT16_MAX) return false;
    OpenRoom(code, there, end, 5);
    code[there] = op;
    RegexStore16(code + there + 1, static_cast<uint16_t>(static_cast<int16_t>(num1)));
    RegexStore16(code + there + 3, num2);
    return true;
}
