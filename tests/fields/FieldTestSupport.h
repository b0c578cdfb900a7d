// Test helpers of the field tests: the doubles of the tables layer and the
// byte-order cases and file access of the stored-file tests.
#ifndef OSTROVANE_TESTS_FIELDS_FIELDTESTSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_FIELDTESTSUPPORT_H

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_HexDump.h"
#include "fields/BF_Numeric.h"
#include "tests/core/FBL_BitSetFileSupport.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

// The committed bytes of a small table's files in tests/fields/fixtures/:
// one line "<name> <hex dump>" each.
inline std::map<std::string, std::vector<uint8_t>> ReadFixture(const std::string& name) {
    std::ifstream in(SourcePath("tests/fields/fixtures/" + name));
    std::map<std::string, std::vector<uint8_t>> out;
    std::string line;
    while (std::getline(in, line)) {
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string hex = line.substr(blank + 1);
        uint32_t count = static_cast<uint32_t>(hex.size());
        std::unique_ptr<uint8_t[]> bytes(HexDumpDecode(hex.c_str(), &count));
        out[line.substr(0, blank)] = std::vector<uint8_t>(bytes.get(), bytes.get() + count);
    }
    return out;
}

} // namespace fbl_test

#endif
