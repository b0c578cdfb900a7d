// Deterministic byte contents for tests and benchmarks: the same bytes on
// every machine for the same seed.
#ifndef OSTROVANE_TESTS_SUPPORT_BYTEPATTERNS_H
#define OSTROVANE_TESTS_SUPPORT_BYTEPATTERNS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fbl_test {

// n bytes of a linear congruential sequence started from the seed.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

} // namespace fbl_test

#endif
