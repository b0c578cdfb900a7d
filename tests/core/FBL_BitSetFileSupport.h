// Test helpers for the bit-set, record and stream files: both byte orders,
// file ids of the kinds the engine uses, and the bytes of an embedded file.
#ifndef OSTROVANE_TESTS_CORE_FBL_BITSETFILESUPPORT_H
#define OSTROVANE_TESTS_CORE_FBL_BITSETFILESUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/FBL_BitSetFile.h"
#include "tests/core/FBL_DataFileSupport.h"

namespace fbl_test {

struct ByteOrderCase {
    uint8_t order;
    const char* name;
};
inline constexpr ByteOrderCase kBothByteOrders[] = {{fbl::kBigEndianMark, "be"}, {fbl::kLittleEndianMark, "le"}};

// The id of a table's file of the kind (3 the record file, 10 a NULL-bit
// file) for the field position (0 for the table's own files).
constexpr uint64_t TableFileID(uint32_t table, int16_t kind, uint16_t field) {
    return (uint64_t{table} << 32) | (uint64_t{static_cast<uint16_t>(kind)} << 16) | field;
}

// The whole content of the embedded file with the id, read through a fresh
// object (so nothing of another object's cache is involved).
inline std::vector<uint8_t> FileBytes(FBL_DataFile& data, uint64_t id) {
    FBL_EmbededFile f(&data, id);
    f.Open();
    if (!f.IsOpen()) return {};
    std::vector<uint8_t> out = ReadAll(f, 0, static_cast<uint32_t>(f.GetLength()));
    f.Close();
    return out;
}

// A bit-set file created and opened in a data file.
struct OpenBitSetFile {
    OpenBitSetFile(FBL_DataFile* data, uint64_t id, uint16_t header) : file(data, id, header) {
        file.Create();
        file.Open();
    }
    ~OpenBitSetFile() {
        try {
            file.Close();
        } catch (...) {
        }
    }
    FBL_BitSetFile file;
};

// Clears a lock left on a test file by an earlier run.
inline void UnlockFile(const std::string& name) {
    FBL_FileSpec spec = SpecIn(name);
    fbl_test::SetFileLocked(spec, false);
}

} // namespace fbl_test

#endif
