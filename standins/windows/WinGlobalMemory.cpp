// Stand-in of the Win32 global-memory calls (see the header).
#include "standins/windows/WinGlobalMemory.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

// locks counts GlobalLock calls not yet undone.
struct Block {
    uint8_t* bytes;
    SIZE_T size;
    unsigned locks;
};

std::mutex gLock;
// Keyed by the handle: the address of a token of its own, never the bytes.
std::map<const void*, Block> gBlocks;
// Allocations left until the one that fails; 0 means none is planned.
uint32_t gFailAt = 0;

} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    std::lock_guard<std::mutex> guard(gLock);
    // With 3, two calls count down to 1 and the third fails, leaving 0 so that later calls work
    // again. Calls refused for their size count as well.
    if (gFailAt != 0 && --gFailAt == 0) return nullptr;
    if (bytes == 0 || bytes > kWinLargestGlobalBlock) return nullptr;
    auto* data = new (std::nothrow) uint8_t[bytes];
    // The token's heap address serves as the handle and stays unique while the block lives.
    auto* token = new (std::nothrow) uint8_t;
    if (!data || !token) {
        // Either allocation may have failed alone, and deleting null does nothing.
        delete[] data;
        delete token;
        return nullptr;
    }
    std::memset(data, (flags & GMEM_ZEROINIT) ? 0x00 : 0xA5, bytes);
    gBlocks[token] = Block{data, bytes, 0};
    return token;
}

LPVOID GlobalLock(HGLOBAL handle) {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gBlocks.find(handle);
    if (it == gBlocks.end()) return nullptr;
    ++it->second.locks;
    return it->second.bytes;
}

BOOL GlobalUnlock(HGLOBAL handle) {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gBlocks.find(handle);
    if (it == gBlocks.end() || it->second.locks == 0) return 0;
    // Going from 2 locks to 1 returns 1, from 1 to 0 returns 0.
    return --it->second.locks != 0;
}

// Frees the block whatever its lock count. The handle is looked up before it is used, so an
// unknown pointer is returned without being touched.
HGLOBAL GlobalFree(HGLOBAL handle) {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gBlocks.find(handle);
    if (it == gBlocks.end()) return handle;
    delete[] it->second.bytes;
    gBlocks.erase(it);
    delete static_cast<uint8_t*>(handle);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL handle) {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gBlocks.find(handle);
    return it == gBlocks.end() ? 0 : it->second.size;
}

WinGlobalBlock WinGlobalBlockOf(HGLOBAL handle) {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gBlocks.find(handle);
    if (it == gBlocks.end()) return {};
    return WinGlobalBlock{true, it->second.size, it->second.locks};
}

std::size_t WinGlobalLiveBlocks() {
    std::lock_guard<std::mutex> guard(gLock);
    return gBlocks.size();
}

void WinGlobalFailAllocation(uint32_t n) {
    std::lock_guard<std::mutex> guard(gLock);
    gFailAt = n;
}
