/*
 * Expands a seed into repeatable bytes with wrapping 32-bit arithmetic.
 */
#include "tests/support/BytePatterns.h"

namespace fbl_test {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits repeat after short periods.
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

} // namespace fbl_test
