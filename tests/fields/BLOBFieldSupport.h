// Test helpers of the BLOB-family fields: a database with one table that
// holds one field of the family, reopened on request, and the byte patterns
// the tests write.
#ifndef OSTROVANE_TESTS_FIELDS_BLOBFIELDSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_BLOBFIELDSUPPORT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "fields/types/BF_BLOB.h"
#include "tests/fields/FieldTestSupport.h"
#include "tests/support/TestCipher.h"

namespace fbl_test {

// How the field of a case stores its values.
struct BLOBCase {
    uint8_t order;
    bool compressed;
    bool enciphered;
    const char* name;
};

inline const BLOBCase kBLOBCases[] = {
    {fbl::kBigEndianMark, false, false, "be_plain"},    {fbl::kLittleEndianMark, false, false, "le_plain"},
    {fbl::kBigEndianMark, true, false, "be_zip"},       {fbl::kLittleEndianMark, true, false, "le_zip"},
    {fbl::kBigEndianMark, true, true, "be_zip_cipher"}, {fbl::kLittleEndianMark, false, true, "le_cipher"},
};

inline std::string BLOBCaseName(const ::testing::TestParamInfo<BLOBCase>& info) { return info.param.name; }

// Bytes of a value: a run of one byte (compresses well) or a mixed pattern
// (compresses little), both reproducible from the seed.
inline std::vector<uint8_t> ValueBytes(uint32_t n, uint32_t seed, bool repetitive = false) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (uint32_t i = 0; i < n; ++i) {
        if (repetitive) {
            v[i] = static_cast<uint8_t>(seed + (i / 1000));
        } else {
            x = x * 1103515245u + 12345u;
            v[i] = static_cast<uint8_t>(x >> 16);
        }
    }
    return v;
}

// One table of a database with one field of the family, made by the maker
// (before it is attached, so its flags take effect without rewriting).
class BLOBTable {
public:
    using Maker = std::function<BF_BLOB*()>;

    BLOBTable(const std::string& name, const BLOBCase& c, Maker maker = nullptr)
        : mCase(c), mMaker(maker ? maker : [] { return new BF_BLOB("blob"); }), db(name, c.order),
          object(60, 70, &db) {
        if (c.enciphered)
            object.SetCiphers(FBL_EncryptionPtr(new TestCipher(77, false)), FBL_EncryptionPtr(new TestCipher(77, true)));
        Attach();
    }
    ~BLOBTable() { table.reset(); }

    void Attach() {
        table = std::make_unique<TestTable>(&db, 61, fbl::kUserTable);
        table->Open();
        BF_BLOB* f = mMaker();
        if (mCase.compressed) f->SetFlags(fbl::kFieldCompressed, false);
        field = table->Add(f, &object);
    }
    // Closes every file object and the data files, then opens them again.
    void Reopen() {
        table.reset();
        field = nullptr;
        db.Reopen();
        Attach();
    }

    // A new record holding the bytes (none: a NULL value).
    uint32_t Add(const std::vector<uint8_t>* bytes) {
        if (bytes) {
            field->WriteData(bytes->empty() ? reinterpret_cast<const uint8_t*>("") : bytes->data(),
                             static_cast<uint32_t>(bytes->size()), 0);
        } else {
            field->WriteData(nullptr, 0, 0);
        }
        return table->AddRecord();
    }
    std::vector<uint8_t> Read(uint32_t record) {
        table->GoToRecord(record);
        return field->ReadAll();
    }
    // The diagnosis of the field's records and BLOB file; empty when sound.
    std::string Diagnosis() {
        FBL_String report;
        bool ok = field->DiagnoseRecordCount(&report, true);
        std::string text = report.c_str();
        if (!ok && text.empty()) text = "(not sound, no text)";
        return text;
    }

    BLOBCase mCase;
    Maker mMaker;
    EngineCaches caches;
    TestDataBase db;
    TestObject object;
    std::unique_ptr<TestTable> table;
    BF_BLOB* field = nullptr;
};

} // namespace fbl_test

#endif
