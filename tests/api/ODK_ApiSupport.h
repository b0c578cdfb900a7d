// What the tests of the API database and base object share: a fixture that
// starts the API over fresh engine caches and stops it again (ShutdownApi
// also destroys the caches), the paths of a test database with the files
// it makes, and a declared base object with one field of every type.
#ifndef OSTROVANE_TESTS_API_ODK_APISUPPORT_H
#define OSTROVANE_TESTS_API_ODK_APISUPPORT_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "api/API_Registry.h"
#include "api/ODK_Api.h"
#include "api/ODK_BaseObject.h"
#include "api/ODK_DataBase.h"
#include "api/ODK_Field.h"
#include "api/ODK_FieldTypes.h"
#include "api/ODK_Link.h"
#include "api/ODK_Picture.h"
#include "core/FBL_Cache.h"
#include "core/platform/FBL_Platform.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateEngineCaches(4 * kFBL_MinCacheSize);
        InitApi();
        baseline = API_Registry::Instance().Count();
    }
    void TearDown() override { ShutdownApi(); }

    // The objects registered beyond those of other tests' leftovers.
    uint32_t Live() const { return API_Registry::Instance().Count() - baseline; }

    uint32_t baseline = 0;
};

// The files of a database of the test folder; the path given to Create and
// Open names the description file.
struct ApiPaths {
    explicit ApiPaths(const std::string& name) {
        const std::string base = PathIn(name);
        path = FBL_DescriptionFileTakesExtension() ? base + ".oxd" : base;
        files = {path, base + ".dat", base + ".ind", base + ".blb"};
        RemoveAll();
    }
    ~ApiPaths() { RemoveAll(); }
    void RemoveAll() const {
        Lock(false);
        for (const std::string& p : files) unlink(p.c_str());
    }
    void Lock(bool locked) const {
        for (const std::string& p : files) {
            FBL_FileSpec spec;
            if (access(p.c_str(), F_OK) != 0 || PathToFileSpec(p.c_str(), &spec) != 0) continue;
            SetFileLocked(spec, locked);
        }
    }
    const char* c_str() const { return path.c_str(); }

    std::string path;
    std::vector<std::string> files;
};

// A declared base object: its members follow RecID in declaration order.
struct PersonObject : ODK_BaseObject {
    PersonObject(const char* name = "Person") : ODK_BaseObject(name) {}
    ODK_Long age{"age", 0x1};
    ODK_String name{"name", 40};
    ODK_Double score{"score"};
};

} // namespace fbl_test

#endif
