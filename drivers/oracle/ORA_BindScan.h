// Finds the placeholders of a statement the Oracle driver binds by number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The numbers N of the placeholders ":N" in `text`, in order of appearance,
// for 1 <= N <= count. A placeholder is a colon with a decimal digit right
// after it; colons inside quoted text ('...' or "..."), a "--" comment to
// the end of its line or a "/* */" comment are not placeholders. A number
// too long for 32 bits is no placeholder.
std::vector<std::uint32_t> ORA_BindMarkers(const char* text, std::size_t length, std::uint32_t count);
