// The Windows build's side of tests/support/TestPlatform.h and of the file
// lock of TempFolder.h.
#include "tests/support/TestPlatform.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform-windows/FBL_FileWin.h"
#include "platform-windows/FBL_FileWinHook.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

const bool kFilesCarryCodes = false;
const bool kImportsForkedFiles = false;
const bool kSortResourceLanguages = false;
const bool kDescriptionTakesExtension = true;

bool SetFileLocked(const FBL_FileSpec& spec, bool locked) {
    DWORD attributes = GetFileAttributesA(spec.path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    attributes = locked ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    return SetFileAttributesA(spec.path, attributes) != 0;
}

FileCodes FileCodesOf(const FBL_FileSpec& spec) {
    (void)spec;
    throw std::runtime_error("Windows files carry no creator or type");
}

FileCodes FileCodesOf(const std::string& path) {
    (void)path;
    throw std::runtime_error("Windows files carry no creator or type");
}

EngineResourcesOpen::EngineResourcesOpen() : mOpen(true) {}

EngineResourcesOpen::~EngineResourcesOpen() = default;

FBL_FileSpec MakeForkedFile(const std::string& name, const std::vector<uint8_t>& data,
                            const std::vector<uint8_t>* resource) {
    (void)data;
    (void)resource;
    throw std::runtime_error("Windows files have no forks: " + name);
}

void LetTestsReadOpenFiles() { FBL_SetFileWinReadSharing(true); }

// wine starts a program of the machine outside it with "start /unix", which
// hands back no exit status and may return before that program ends: the
// shell writes its status to a file under another name and then renames it,
// and this waits for the name (a minute at most: a machine too loaded even
// for that counts as a failure to run).
bool RunHostShell(const std::string& command) {
    static int calls = 0;
    std::string status = PathIn("host-shell-status-" + std::to_string(++calls));
    DeleteFileA(status.c_str());
    std::string host = HostPath(status);
    std::string line = "start /wait /unix /bin/sh -c \"" + command + "; echo $? > '" + host + ".part'; mv '" + host +
                       ".part' '" + host + "'\"";
    std::system(line.c_str());
    for (int i = 0; i < 6000 && GetFileAttributesA(status.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    std::vector<uint8_t> answer = DiskBytes(status);
    DeleteFileA(status.c_str());
    return !answer.empty() && answer[0] == '0' && (answer.size() == 1 || answer[1] == '\n');
}

// wine maps the machine's root to drive Z:.
std::string HostPath(const std::string& path) {
    std::string p = path;
    if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p.erase(0, 2);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace fbl_test
