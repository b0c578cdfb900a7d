// Shared parts of the object-layer fuzz targets: a database of the process's
// own files made, opened and closed without the test framework, the engine
// caches, and what a finding looks like. Every xFBL_Exception the engine
// raises is an expected answer to damaged input; a crash, a sanitizer
// report, a leak, a hang or a broken invariant checked by a target is a
// finding (Fail).
#ifndef OSTROVANE_TESTS_DATABASE_FUZZ_OBJECTFUZZ_H
#define OSTROVANE_TESTS_DATABASE_FUZZ_OBJECTFUZZ_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/support/TempFolder.h"

namespace object_fuzz {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "object fuzz: %s\n", what);
    std::abort();
}

// Runs the work; false when it raised an engine error (an answer, not a
// finding).
inline bool Try(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const xFBL_Exception&) {
        return false;
    }
}

// The databases' files go to a folder in memory when the machine has one
// and no test folder is named: the engine syncs its files at close, and a
// sync per input on a busy disk costs more than the whole run.
inline void UseMemoryFolder() {
    if (std::getenv("OSTROVANE_TEST_TMP") || access("/dev/shm", W_OK) != 0) return;
    static const std::string folder = "/dev/shm/ostrovane-fuzz-" + std::to_string(getpid());
    setenv("OSTROVANE_TEST_TMP", folder.c_str(), 1);
    // The runs remove their files; the empty folder goes at exit.
    std::atexit([] { rmdir(folder.c_str()); });
}

inline void StartEngine() {
    if (!GetMainEngineCache()) CreateEngineCaches(kFBL_MinCacheSize);
    RegisterFieldClasses();
}

// The four files of a database named base in the process's test folder.
struct Files {
    explicit Files(const std::string& base)
        : name(base + ".oxd"), description(fbl_test::PathIn(base + ".oxd")), data(fbl_test::PathIn(base + ".dat")),
          index(fbl_test::PathIn(base + ".ind")), blob(fbl_test::PathIn(base + ".blb")) {}
    void RemoveAll() const {
        for (const std::string* p : {&description, &data, &index, &blob}) unlink(p->c_str());
    }
    FBL_FileSpec Spec() const { return fbl_test::SpecIn(name); }

    std::string name, description, data, index, blob;
};

// Writes the file when there are bytes for it: a file the database had not
// made (the separate BLOB file before its first BLOB) stays absent.
inline void PutIfAny(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) fbl_test::PutDiskBytes(path, bytes);
}

// Closes and deletes the database, dropping a close's error (the input may
// have made it fail).
inline void CloseQuietly(std::unique_ptr<OBL_DataBase>& db) {
    if (!db) return;
    std::unique_ptr<OBL_DataBase> closing(db.release());
    Try([&] { closing->Close(); });
}

// Deletes the object and every descendant, deepest first.
inline void DeleteTree(OBL_BaseObject* object) {
    while (!object->GetChildren().empty()) DeleteTree(object->GetChildren().back());
    delete object;
}

} // namespace object_fuzz

#endif
