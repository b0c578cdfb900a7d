// Test helpers of the text fields (String, VarChar, Text): record sets as
// std::set, and the byte a native text byte is stored as in a file of
// either byte order.
#ifndef OSTROVANE_TESTS_FIELDS_TEXTFIELDTESTSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_TEXTFIELDTESTSUPPORT_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "fields/sets/FBL_Set.h"
#include "fields/types/BF_String.h"

namespace fbl_test {

using Records = std::set<uint32_t>;

// The members of a search's result (deleted with it; none: no members).
inline Records Take(FBL_Set* set) {
    std::unique_ptr<FBL_Set> owned(set);
    Records out;
    if (!set) return out;
    std::unique_ptr<FBL_SetIterator> it(set->MakeIterator());
    for (uint32_t r = it->FirstValue(); r != 0; r = it->NextValue()) out.insert(r);
    return out;
}

// The bytes of a text.
inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The machine's character set: the byte a text byte is stored as in a file
// of the order.
inline uint8_t StoredByte(uint8_t c, uint8_t order) {
    if (c < 128 || order == fbl::kHostByteOrder) return c;
    if (fbl::kHostIsBigEndian) {
        // Native Mac OS Roman into a code page 1252 file.
        for (uint32_t i = 0; i < 128; ++i)
            if (BF_STRING::kWindowsToMac[i] == c) return static_cast<uint8_t>(128 + i);
        return 0;
    }
    return BF_STRING::kWindowsToMac[c - 128];
}

} // namespace fbl_test

#endif
