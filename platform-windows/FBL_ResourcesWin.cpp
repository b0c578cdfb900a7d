// The Windows build's string lists: the engine's own lists kept in the
// process by file name, the most recently installed file searched first.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/FBL_Platform.h"

namespace {

struct InstalledFile {
    std::string name;
    std::vector<FBL_StringList> lists;
};

std::mutex gLock;

// Callers hold gLock while they use the reference. The vector is built on the first call, so
// installing works even during static initialisation.
std::vector<InstalledFile>& Files() {
    static std::vector<InstalledFile> files;
    return files;
}

} // namespace

void FBL_InstallStringLists(const char* fileName, const FBL_StringList* lists, uint16_t count) {
    std::lock_guard<std::mutex> hold(gLock);
    std::vector<InstalledFile>& files = Files();
    // A file installed again loses its old entry and goes to the back, where the reverse search in
    // FBL_GetIndString starts.
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->name == fileName) {
            files.erase(it);
            break;
        }
    }
    files.push_back({fileName, std::vector<FBL_StringList>(lists, lists + count)});
}

void FBL_GetIndString(unsigned char* out, int16_t listId, int16_t index) {
    out[0] = 0;
    if (index < 1) return;
    std::lock_guard<std::mutex> hold(gLock);
    const std::vector<InstalledFile>& files = Files();
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        for (const FBL_StringList& list : file->lists) {
            if (list.id != listId) continue;
            const char* text = list.item(static_cast<uint16_t>(index));
            // The first list with this id decides: with no text here the answer stays empty and
            // earlier files are not tried.
            if (!text) return;
            // The length must fit the leading byte, so a 300-byte text keeps 255; out needs 256
            // bytes.
            size_t n = std::min<size_t>(std::strlen(text), 255);
            out[0] = static_cast<unsigned char>(n);
            std::memcpy(out + 1, text, n);
            return;
        }
    }
}
