// Test helpers of the field tests: the doubles of the tables layer and the
// byte-order cases and file access of the stored-file tests (their fault
// loops: tests/support/FaultLoop.h).
#ifndef OSTROVANE_TESTS_FIELDS_FIELDTESTSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_FIELDTESTSUPPORT_H

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_HexDump.h"
#include "fields/types/BF_Numeric.h"
#include "tests/core/FBL_BitSetFileSupport.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/FileAccess.h"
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

// The three kinds of table a field's files may belong to: the owner id
// their objects take (a temporary object's is negative) and the file kinds
// of the NULL bits and of a VarChar field's reference file there.
struct TableKindCase {
    const char* name;
    int16_t tableKind;
    int32_t objectID;
    int16_t nullKind;
    int16_t referenceKind;
};

inline constexpr TableKindCase kTableKinds[] = {
    {"user", fbl::kUserTable, 3, fbl::kKindNullBits, fbl::kKindVarCharReference},
    {"system", fbl::kSystemTable, 3, fbl::kKindNullBits, fbl::kKindSystemSecondFile},
    {"temporary", fbl::kTemporaryTable, -3, -fbl::kKindNullBits, -fbl::kKindVarCharReference},
};

// The data file the database keeps tables of the kind in.
inline FBL_DataFile* DataFileOfKind(TestDataBase& db, int16_t tableKind) {
    return tableKind == fbl::kSystemTable      ? db.GetDescriptionFile()
           : tableKind == fbl::kTemporaryTable ? db.CreateTempFile(true)
                                               : db.GetDataFile();
}

} // namespace fbl_test

#endif
