// Translate tables the regex fuzz targets install: an upper-casing table, and
// an odd one that folds bytes onto 0xFF and onto syntax characters, so that
// the compiler's and the search's translation paths are reached.
#ifndef OSTROVANE_TESTS_REGEX_FUZZ_TABLES_H
#define OSTROVANE_TESTS_REGEX_FUZZ_TABLES_H

#include <cstdint>

struct FuzzTables {
    uint8_t upper[256];
    uint8_t odd[256];

    FuzzTables() {
        for (int32_t i = 0; i < 256; ++i) {
            upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
            odd[i] = static_cast<uint8_t>(i);
        }
        odd[uint8_t{'q'}] = 0xFF;
        odd[uint8_t{'z'}] = '(';
        odd[uint8_t{'y'}] = ']';
        odd[uint8_t{'w'}] = '\\';
        odd[0xFE] = 0xFF;
    }
};

#endif
