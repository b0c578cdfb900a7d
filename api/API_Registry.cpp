#include "api/API_Registry.h"

#include "core/FBL_Exception.h"

API_Registry& API_Registry::Instance() {
    static API_Registry registry;
    return registry;
}

uint32_t API_Registry::Register(ApiKind kind, void* object) {
    if (!object) throw xFBL_Exception(fbl::kAssertionNull);
    auto known = mByObject.find(object);
    if (known != mByObject.end()) {
        if (mByNumber.at(known->second).kind != kind) throw xFBL_Exception(fbl::kWrongParameterType);
        return known->second;
    }
    if (mByNumber.size() >= kMaxNumber) throw xFBL_Exception(fbl::kNotEnoughRAM);
    // Skips numbers still live after a wrap; at least one is free.
    while (mByNumber.count(mNext)) mNext = mNext == kMaxNumber ? 1 : mNext + 1;
    uint32_t number = mNext;
    mNext = mNext == kMaxNumber ? 1 : mNext + 1;
    mByObject.emplace(object, number);
    try {
        mByNumber.emplace(number, Entry{object, kind});
    } catch (...) {
        mByObject.erase(object);
        throw;
    }
    return number;
}

void* API_Registry::Find(uint32_t number, ApiKind kind) const {
    auto found = mByNumber.find(number);
    if (found == mByNumber.end() || found->second.kind != kind) return nullptr;
    return found->second.object;
}

uint32_t API_Registry::NumberOf(const void* object) const {
    auto found = mByObject.find(object);
    return found == mByObject.end() ? 0 : found->second;
}

bool API_Registry::Unregister(const void* object) {
    auto found = mByObject.find(object);
    if (found == mByObject.end()) return false;
    mByNumber.erase(found->second);
    mByObject.erase(found);
    return true;
}
