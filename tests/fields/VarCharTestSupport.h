// Test helpers for VarChar files: a table stand-in, a VarChar file with its
// reference file in a fresh data file (either byte order, plain or
// enciphered), reopened on demand, and string-valued reads and writes.
#ifndef OSTROVANE_TESTS_FIELDS_VARCHARTESTSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_VARCHARTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_String.h"
#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/BytePatterns.h"

namespace fbl_test {

// Table 7, field 2: the value file and its reference file.
constexpr uint64_t kVarCharID = 0x0000000700140002ull;
constexpr uint64_t kVarCharRefID = 0x0000000700150002ull;
constexpr uint8_t kVarCharKey = 0x3A;

// Every record up to the highest id is live unless deleted.
class VarCharTestTable : public FBL_VarCharTable {
public:
    uint32_t GetMaxRecordID() override { return maxRecord; }
    bool IsRecordLive(uint32_t record) override {
        return record >= 1 && record <= maxRecord && deleted.count(record) == 0;
    }
    uint32_t maxRecord = 0;
    std::set<uint32_t> deleted;
};

struct VarCharLeg {
    const char* name;
    uint8_t order;
    bool enciphered;
};

inline const std::vector<VarCharLeg>& VarCharLegs() {
    static const std::vector<VarCharLeg> legs = {
        {"big", fbl::kBigEndianMark, false},
        {"little", fbl::kLittleEndianMark, false},
        {"big-enciphered", fbl::kBigEndianMark, true},
        {"little-enciphered", fbl::kLittleEndianMark, true},
    };
    return legs;
}

// Fails the n-th raw read or write (counted together) of the files that
// share it, once.
struct FaultCounter {
    uint32_t calls = 0;
    uint32_t failAt = 0;
    void Count() {
        ++calls;
        if (failAt != 0 && calls == failAt) throw xFBL_Exception(-36);
    }
};

// The raw reads and writes of a file class go through a fault counter.
template <typename Base>
class Faulty : public Base {
public:
    template <typename... Args>
    explicit Faulty(FaultCounter* faults, Args&&... args) : Base(std::forward<Args>(args)...), mFaults(faults) {}
    uint32_t ReadRaw(void* buffer, uint64_t position, uint32_t n) override {
        mFaults->Count();
        return Base::ReadRaw(buffer, position, n);
    }
    uint32_t ReadRawAvailable(void* buffer, uint64_t position, uint32_t n) override {
        mFaults->Count();
        return Base::ReadRawAvailable(buffer, position, n);
    }
    uint32_t WriteRaw(const void* buffer, uint64_t position, uint32_t n) override {
        mFaults->Count();
        return Base::WriteRaw(buffer, position, n);
    }

private:
    FaultCounter* mFaults;
};

// A VarChar file of the maximum length and its reference file in a data
// file of the leg's order, created and opened.
class VarCharFixture {
public:
    VarCharFixture(const std::string& name, const VarCharLeg& leg, uint32_t maxLength,
                   FaultCounter* faults = nullptr)
        : leg(leg), maxLength(maxLength), faults(faults), data(name + "-" + leg.name + ".dat", 4096, leg.order) {
        Make();
        ref->Create();
        ref->Open();
        file->Create();
        file->Open();
    }
    VarCharFixture(const VarCharFixture&) = delete;
    VarCharFixture& operator=(const VarCharFixture&) = delete;
    ~VarCharFixture() {
        try {
            Drop();
        } catch (...) {
        }
    }

    // Closes both files and the data file and opens them again.
    void Reopen() {
        Drop();
        data.Reopen();
        Make();
        ref->Open();
        file->Open();
    }

    std::string Read(uint32_t record) {
        std::vector<char> buffer(maxLength + 1);
        uint32_t n = file->ReadValue(record, buffer.data(), static_cast<uint32_t>(buffer.size()));
        return std::string(buffer.data(), n);
    }
    // The table counts the record from now on.
    void Write(uint32_t record, const std::string& value) {
        if (record > table.maxRecord) table.maxRecord = record;
        file->WriteValue(record, value.data(), static_cast<uint32_t>(value.size()));
    }
    // The diagnosis, with its report as the failure message.
    ::testing::AssertionResult Diagnosed() {
        FBL_String report;
        if (file->Diagnose(&report, true, &table)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << report.c_str();
    }
    uint32_t StoredReference(uint32_t physical) { return file->GetFirstRecord(physical); }
    // Whether the reference file holds n bytes of entries: an enciphered
    // file, once written back, runs to the end of its last 1,024-byte unit.
    ::testing::AssertionResult HoldsReferenceBytes(uint64_t n) const {
        const uint64_t length = ref->GetLength();
        if (length == n || (leg.enciphered && length == (n + 1023) / 1024 * 1024))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "reference file of " << length << " bytes for " << n;
    }

    VarCharLeg leg;
    uint32_t maxLength;
    FaultCounter* faults;
    VarCharTestTable table;
    OpenDataFile data;
    std::unique_ptr<FBL_EmbededFile> ref;
    std::unique_ptr<FBL_VarCharFile> file;

private:
    void Make() {
        FBL_DataFile* d = data.file.get();
        if (faults) {
            file.reset(new Faulty<FBL_VarCharFile>(faults, d, kVarCharID, maxLength, &table));
            ref.reset(new Faulty<FBL_EmbededFile>(faults, d, kVarCharRefID));
        } else {
            file.reset(new FBL_VarCharFile(d, kVarCharID, maxLength, &table));
            ref.reset(new FBL_EmbededFile(d, kVarCharRefID));
        }
        if (leg.enciphered) {
            GiveCiphers(file.get(), kVarCharKey);
            GiveCiphers(ref.get(), kVarCharKey + 1);
        }
        file->SetReferenceFile(ref.get());
    }
    void Drop() {
        if (file) {
            while (file->IsOpen()) file->Close();
            file->Flush();
        }
        if (ref) {
            while (ref->IsOpen()) ref->Close();
            ref->Flush();
        }
        file.reset();
        ref.reset();
    }
};

// A value of the length whose bytes depend on the seed.
inline std::string ValueOf(uint32_t length, uint32_t seed) {
    std::vector<uint8_t> bytes = Pattern(length, seed);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace fbl_test

#endif
