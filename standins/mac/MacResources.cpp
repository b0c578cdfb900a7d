/*
 * Keeps named sets of string lists in a process-wide registry and looks strings up in those
 * currently open. A file must be installed before it can be opened, and only open files are
 * searched. Each public call takes the registry's one lock, and opening or closing sets the error
 * that MacResError reports.
 */
#include "standins/mac/MacResources.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct ResourceFile {
    std::string name;
    std::vector<MacStringList> lists;
};

struct OpenFile {
    int16_t refNum;
    const ResourceFile* file;
};

struct Registry {
    std::mutex lock;
    std::vector<ResourceFile*> installed;  // never freed: references stay valid
    std::vector<OpenFile> open;            // in opening order
    int16_t nextRef = 1;
    int16_t lastError = 0;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

void MacInstallResourceFile(const char* name, const MacStringList* lists, uint16_t count) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (ResourceFile* f : r.installed) {
        if (f->name == name) {
            // Replaced in the same object, so references already open see the new lists.
            f->lists.assign(lists, lists + count);
            return;
        }
    }
    r.installed.push_back(new ResourceFile{name, std::vector<MacStringList>(lists, lists + count)});
}

int16_t MacOpenResFile(const char* name) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (ResourceFile* f : r.installed) {
        if (name && f->name == name) {
            int16_t ref = r.nextRef++;
            // After 32767 the counter starts again at 1, which keeps references positive and
            // distinct from the -1 of a failed open.
            if (r.nextRef <= 0) r.nextRef = 1;
            r.open.push_back({ref, f});
            r.lastError = 0;
            return ref;
        }
    }
    r.lastError = -43;
    return -1;
}

void MacCloseResFile(int16_t refNum) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.open.erase(std::remove_if(r.open.begin(), r.open.end(),
                                [refNum](const OpenFile& o) { return o.refNum == refNum; }),
                 r.open.end());
    r.lastError = 0;
}

int16_t MacResError() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.lastError;
}

void MacGetIndString(unsigned char* out, int16_t listId, int16_t index) {
    out[0] = 0;
    if (index < 1) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.open.rbegin(); it != r.open.rend(); ++it) {
        for (const MacStringList& list : it->file->lists) {
            if (list.id != listId) continue;
            // Called with the registry locked, so item must not call back into these functions.
            const char* text = list.item(static_cast<uint16_t>(index));
            // The newest open file with this list decides: if the item is absent there, older
            // files are not tried and out stays empty.
            if (!text) return;
            // A 300-byte text is cut to 255, the most a length byte can hold, so out needs room
            // for 256 bytes.
            size_t n = std::min<size_t>(std::strlen(text), 255);
            out[0] = static_cast<unsigned char>(n);
            std::memcpy(out + 1, text, n);
            return;
        }
    }
}
