#include "tests/support/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/platform/FBL_File_MacPaths.h"

namespace fbl_test {

const std::string& TestDir() {
    static std::string dir = [] {
        const char* env = std::getenv("OSTROVANE_TEST_TMP");
        if (env && *env) {
            std::string d(env);
            for (size_t i = 1; i <= d.size(); ++i)
                if (i == d.size() || d[i] == '/') mkdir(d.substr(0, i).c_str(), 0777);
            struct stat st;
            if (stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return d;
        }
        static char tmpl[] = "/tmp/ostrovane-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) return std::string("/tmp");
        // A folder of our own goes at exit when nothing is left in it.
        std::atexit([] { rmdir(tmpl); });
        return std::string(made);
    }();
    return dir;
}

std::string PathIn(const std::string& name) { return TestDir() + "/" + name; }

FSSpec SpecIn(const std::string& name) {
    FSSpec spec;
    if (PathToFileSpec(PathIn(name).c_str(), &spec) != noErr) throw std::runtime_error("no file record for " + name);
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
