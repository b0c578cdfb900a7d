// What the tests of the API's fields and links share: the engine caches and
// the API started for each test, a database file name of the test folder
// per byte order, and the bytes of a value in machine order.
#ifndef OSTROVANE_TESTS_API_ODK_FIELDSUPPORT_H
#define OSTROVANE_TESTS_API_ODK_FIELDSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/API_Registry.h"
#include "api/ODK_Api.h"
#include "core/FBL_ByteOrder.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

// Both byte orders a database file can have.
inline constexpr uint8_t kApiOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};

class ApiFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitApi();
        CurrentDataBase = nullptr;
        CurrentBaseObject = nullptr;
        mLiveAtStart = API_Registry::Instance().Count();
    }
    void TearDown() override {
        CurrentDataBase = nullptr;
        CurrentBaseObject = nullptr;
    }

    // The objects registered since the test began.
    uint32_t Registered() const { return API_Registry::Instance().Count() - mLiveAtStart; }

    // A fresh path of the test folder for the test and byte order.
    static std::string DataBasePath(const char* name, uint8_t order) {
        const std::string path =
            PathIn(std::string(name) + (order == fbl::kBigEndianMark ? "-be" : "-le") + ".oxd");
        return path;
    }

    EngineCaches mCaches;
    uint32_t mLiveAtStart = 0;
};

template <class T>
std::vector<uint8_t> MachineBytes(T value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

} // namespace fbl_test

#endif
