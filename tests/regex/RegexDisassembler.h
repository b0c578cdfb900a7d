// Test helper: readable text of compiled byte code, and a structural check
// of a compiled pattern.
//
// RegexDisassemble writes one entry per op, "position name operands", joined
// by "; ". Jump targets are absolute positions; runs are quoted with bytes
// outside printable ASCII (and the quote and backslash) as \xHH; classes show
// their bitmap length and their members as ranges.
#ifndef OSTROVANE_TESTS_REGEX_REGEXDISASSEMBLER_H
#define OSTROVANE_TESTS_REGEX_REGEXDISASSEMBLER_H

#include <cstdint>
#include <string>

#include "regex/RegexPattern.h"

std::string RegexDisassemble(const uint8_t* code, int32_t used);

// The members of the class op at `op` (charset or charset_not), as ranges.
std::string RegexClassMembers(const uint8_t* op);

// Empty when the compiled record is well formed: every op fits, every jump
// lands on an op (start_nowidth on its stop_nowidth's operand, set_number_at
// on a loop count), registers are in range, every marker in a run has its
// byte, and mMust, mMustSkip, mStartClass and the work arrays agree with the
// code. Otherwise a description of the first fault.
std::string RegexVerify(const RegexPattern& record);

#endif
