/*
 * Renders compiled regex byte code as text and checks a compiled record for consistency. Both jobs
 * step through the code with RegexOpLength, which gives the distance to the next op, or a negative
 * value when the op does not fit in the used bytes. The disassembler prints what it can and stops
 * at a truncated op. The verifier walks twice, first recording where ops start and then testing
 * operands and targets against those starts, before it compares the record's pointers and option
 * bits with the code. It returns at the first fault, so later checks rely on earlier ones.
 */
#include "tests/regex/RegexDisassembler.h"

#include <cstdio>
#include <vector>

#include "regex/RegexByteCode.h"

namespace {

// Indexed by op value, so the order must follow the RegexOp numbering and the last entry must be
// notwordbound, the bound tested before indexing.
const char* const kOpNames[] = {
    "unused", "exactn", "begline", "endline", "begbuf", "endbuf", "endbuf2", "jump",
    "jump_past_alt", "on_failure_jump", "finalize_jump", "maybe_finalize_jump",
    "dummy_failure_jump", "push_dummy_failure", "succeed_n", "jump_n", "try_next",
    "finalize_push", "finalize_push_n", "set_number_at", "anychar", "anychar_repeat",
    "charset", "charset_not", "start_memory", "stop_memory", "start_paren", "stop_paren",
    "casefold_on", "casefold_off", "posix_on", "posix_off", "start_nowidth", "stop_nowidth",
    "pop_and_fail", "duplicate", "wordchar", "notwordchar", "wordbeg", "wordend",
    "wordbound", "notwordbound",
};

std::string Hex(uint8_t c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    return buf;
}

// The quote and backslash go out as hex, so a quote in the output can only end the run. A space
// stays literal here, while ClassByte writes it as \x20.
std::string RunByte(uint8_t c) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') return std::string(1, static_cast<char>(c));
    return Hex(c);
}

// Escapes the characters that have a meaning inside brackets, so a literal hyphen differs from the
// one RegexClassMembers puts in a range.
std::string ClassByte(uint8_t c) {
    if (c == '\\' || c == ']' || c == '-' || c == '^') return std::string("\\") + static_cast<char>(c);
    if (c > 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
    return Hex(c);
}

// set_number_at also holds a target but is left out, because that target is a loop's count and not
// an op. Both callers handle it before asking here.
bool IsJump(uint8_t op) {
    switch (op) {
    case RegexOp::jump: case RegexOp::jump_past_alt: case RegexOp::on_failure_jump:
    case RegexOp::finalize_jump: case RegexOp::maybe_finalize_jump:
    case RegexOp::dummy_failure_jump: case RegexOp::try_next: case RegexOp::finalize_push:
    case RegexOp::succeed_n: case RegexOp::jump_n: case RegexOp::finalize_push_n:
    case RegexOp::start_nowidth:
        return true;
    default:
        return false;
    }
}

// These jumps carry a second 16-bit number, the count, three bytes after the op.
bool IsLoopCount(uint8_t op) {
    return op == RegexOp::succeed_n || op == RegexOp::jump_n || op == RegexOp::finalize_push_n;
}

} // namespace

// Reads the bitmap without looking at the op itself, so for charset_not the result lists the
// excluded characters.
std::string RegexClassMembers(const uint8_t* op) {
    int32_t n = op[1];
    // Bits run from the lowest up: character 9 is bit 1 of the second bitmap byte. The length test
    // comes first, so with a 2-byte bitmap character 17 is a non-member and nothing past the
    // bitmap is read.
    auto has = [&](int32_t c) { return c / 8 < n && ((op[2 + c / 8] >> (c % 8)) & 1); };
    std::string out = "[";
    for (int32_t c = 0; c < 256;) {
        if (!has(c)) {
            ++c;
            continue;
        }
        int32_t last = c;
        while (last + 1 < 256 && has(last + 1)) ++last;
        out += ClassByte(static_cast<uint8_t>(c));
        // Two neighbours are written side by side and three or more as a range: a and b give "ab",
        // a to c give "a-c".
        if (last == c + 1) out += ClassByte(static_cast<uint8_t>(last));
        else if (last > c + 1) out += "-" + ClassByte(static_cast<uint8_t>(last));
        c = last + 1;
    }
    return out + "]";
}

std::string RegexDisassemble(const uint8_t* code, int32_t used) {
    std::string out;
    for (int32_t pos = 0; pos < used;) {
        int32_t length = RegexOpLength(code, pos, used);
        if (!out.empty()) out += "; ";
        out += std::to_string(pos) + " ";
        uint8_t op = code[pos];
        // Must precede the operand reads below, which assume that the whole op lies within the
        // used bytes.
        if (length < 0) {
            out += "<truncated " + std::to_string(op) + ">";
            break;
        }
        out += op <= RegexOp::notwordbound ? kOpNames[op] : ("<op " + std::to_string(op) + ">");
        if (op == RegexOp::exactn) {
            out += " \"";
            for (int32_t i = 0; i < code[pos + 1]; ++i) out += RunByte(code[pos + 2 + i]);
            out += "\"";
        } else if (op == RegexOp::charset || op == RegexOp::charset_not) {
            out += " " + std::to_string(code[pos + 1]) + " " + RegexClassMembers(code + pos);
        } else if (op == RegexOp::start_memory || op == RegexOp::stop_memory) {
            out += " " + std::to_string(code[pos + 1]) + " " + std::to_string(code[pos + 2]);
        } else if (op == RegexOp::duplicate) {
            out += " " + std::to_string(code[pos + 1]);
        } else if (op == RegexOp::stop_nowidth) {
            out += " " + std::to_string(RegexLoad16(code + pos + 1));
        } else if (op == RegexOp::set_number_at) {
            out += " " + std::to_string(RegexJumpTarget(code, pos)) + " " +
                   std::to_string(RegexLoad16(code + pos + 3));
        } else if (IsJump(op)) {
            out += " " + std::to_string(RegexJumpTarget(code, pos));
            if (IsLoopCount(op)) out += " " + std::to_string(RegexLoad16(code + pos + 3));
        }
        pos += length;
    }
    return out;
}

std::string RegexVerify(const RegexPattern& r) {
    const uint8_t* code = r.mBuffer;
    const int32_t used = r.mUsed;
    if (used < 0 || used > r.mAllocated || (used > 0 && !code)) return "mUsed outside the buffer";
    if (used > kRegexMaxCode) return "code longer than the limit";
    // One slot more than the code has bytes, because a jump may target the position just past the
    // last op.
    std::vector<uint8_t> boundary(static_cast<size_t>(used) + 1, 0);
    for (int32_t pos = 0; pos < used;) {
        int32_t length = RegexOpLength(code, pos, used);
        if (length < 0) return "op at " + std::to_string(pos) + " does not fit";
        if (code[pos] > RegexOp::notwordbound) return "unknown op at " + std::to_string(pos);
        boundary[static_cast<size_t>(pos)] = 1;
        pos += length;
    }
    boundary[static_cast<size_t>(used)] = 1;
    // Accepts the end of the code as a target. opAt excludes it, since there is no byte to read
    // there.
    auto at = [&](int32_t p) { return p >= 0 && p <= used && boundary[static_cast<size_t>(p)]; };
    auto opAt = [&](int32_t p, uint8_t op) { return p >= 0 && p < used && at(p) && code[p] == op; };
    // The lengths need no check here: the first walk returned if any op did not fit.
    for (int32_t pos = 0; pos < used; pos += RegexOpLength(code, pos, used)) {
        const uint8_t op = code[pos];
        const std::string where = " at " + std::to_string(pos);
        if (op == RegexOp::exactn) {
            int32_t n = code[pos + 1];
            if (n == 0) return "empty run" + where;
            // The inner increment steps over the byte after a marker, so an escaped byte equal to
            // the marker is not taken for another one. In a run of 3 with a marker at index 2, it
            // reaches 3 and reports the fault.
            for (int32_t i = 0; i < n; ++i)
                if (code[pos + 2 + i] == kRegexEscapeMarker && ++i >= n) return "marker without its byte" + where;
        } else if (op == RegexOp::start_nowidth) {
            // The target is one past the stop_nowidth op, inside that op, so the general jump test
            // would reject it. It must also lie ahead of this op.
            int32_t t = RegexJumpTarget(code, pos);
            if (!opAt(t - 1, RegexOp::stop_nowidth) || t <= pos) return "start_nowidth target" + where;
        } else if (op == RegexOp::set_number_at) {
            int32_t t = RegexJumpTarget(code, pos);
            // The target is the count itself, so the loop op starts three bytes earlier: a target
            // of 13 needs a loop op at 10.
            if (t - 3 < 0 || !at(t - 3) || t - 3 >= used || !IsLoopCount(code[t - 3]))
                return "set_number_at target" + where;
        } else if (IsJump(op)) {
            if (!at(RegexJumpTarget(code, pos))) return "jump target" + where;
        } else if (op == RegexOp::start_memory || op == RegexOp::stop_memory || op == RegexOp::duplicate) {
            // Register 0 is the whole match and no op may name it. With mRegisterCount at 3, only
            // 1 and 2 pass.
            if (code[pos + 1] < 1 || code[pos + 1] >= r.mRegisterCount) return "register" + where;
        } else if (op == RegexOp::pop_and_fail) {
            if (!opAt(pos + 1, RegexOp::stop_nowidth)) return "pop_and_fail not before stop_nowidth" + where;
        }
    }
    if (r.mMust) {
        // mMust points at the count byte of an exactn, so the op is one byte before it: for a run
        // at 0, mMust is code + 1.
        int32_t p = static_cast<int32_t>(r.mMust - code) - 1;
        if (!opAt(p, RegexOp::exactn)) return "mMust is not the count of a run";
        bool escaped = false;
        // The last byte can be left out, because the walk above has already ruled out a marker
        // with nothing after it.
        for (int32_t i = 0; i + 1 < r.mMust[0]; ++i)
            if (r.mMust[1 + i] == kRegexEscapeMarker) escaped = true;
        if (escaped != ((r.mOptions & kRegexMustEscaped) != 0)) return "escaped-literal bit";
        // Only a literal without markers has to have a skip table.
        if (!escaped && !r.mMustSkip) return "no skip table";
        if ((r.mOptions & kRegexMustAtStart) == 0) return "literal-at-start bit";
    } else if (r.mMustSkip || (r.mOptions & (kRegexMustAtStart | kRegexMustEscaped))) {
        return "literal bits without a literal";
    }
    if (r.mStartClass) {
        // Unlike mMust, this pointer addresses the op itself, so nothing is subtracted.
        int32_t p = static_cast<int32_t>(r.mStartClass - code);
        if (!opAt(p, RegexOp::charset) && !opAt(p, RegexOp::charset_not)) return "mStartClass is not a class op";
    }
    // A positive register count is what marks a record as compiled. Such a record needs all three
    // work arrays, and one that is not compiled must have no code and no pointers into it.
    bool compiled = r.mRegisterCount > 0;
    if (compiled != (r.mRegStart && r.mRegEnd && r.mRegInfo)) return "work arrays";
    if (!compiled && (used != 0 || r.mMust || r.mStartClass)) return "uncompiled record with code";
    return "";
}
