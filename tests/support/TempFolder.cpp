/*
 * Settles on one working folder at the first call of TestDir and keeps it for the whole run.
 * PathIn and SpecIn build on TestDir, so either may trigger that choice. DiskBytes and
 * PutDiskBytes take complete paths and use plain file streams, going past the cache of an open
 * FBL_File.
 */
#include "tests/support/TempFolder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "tests/support/TestPlatform.h"

namespace fbl_test {

namespace fs = std::filesystem;

const std::string& TestDir() {
    static std::string dir = [] {
        // Tests look at the bytes of files the engine holds open for
        // writing; the test of the sharing itself turns this off.
        LetTestsReadOpenFiles();
        std::error_code error;
        const char* env = std::getenv("OSTROVANE_TEST_TMP");
        if (env && *env) {
            std::string d(env);
            fs::create_directories(d, error);
            // Creation errors are not looked at: a path that is no folder here falls through to a
            // fresh one.
            if (fs::is_directory(d, error)) return d;
        }
        // A fresh folder of our own, gone at exit when nothing is left in it.
        static std::string made;
        fs::path base = fs::temp_directory_path(error);
        if (error) base = ".";
        auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (unsigned attempt = 0; attempt < 1000 && made.empty(); ++attempt) {
            fs::path candidate = base / ("ostrovane-test-" + std::to_string(seed + attempt));
            // create_directory returns false for an existing folder, so a taken name moves on to
            // seed + 1 instead of being shared.
            if (fs::create_directory(candidate, error)) made = candidate.generic_string();
        }
        if (made.empty()) return base.generic_string();
        // Registered after the static made is constructed, so the handler runs before made is
        // destroyed and can still read it.
        std::atexit([] {
            std::error_code ignored;
            fs::remove(made, ignored);
        });
        return made;
    }();
    return dir;
}

std::string PathIn(const std::string& name) { return TestDir() + "/" + name; }

FBL_FileSpec SpecIn(const std::string& name) {
    FBL_FileSpec spec;
    if (PathToFileSpec(PathIn(name).c_str(), &spec) != 0) throw std::runtime_error("no file record for " + name);
    return spec;
}

std::string SourcePath(const std::string& relative) { return std::string(OSTROVANE_SOURCE_DIR) + "/" + relative; }

std::vector<uint8_t> DiskBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutDiskBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace fbl_test
