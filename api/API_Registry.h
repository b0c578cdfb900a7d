// The registry of live API objects: the numbers scripts hold instead of
// addresses.
//
// Every object the command layer hands out (database, base object, field,
// cursor, memory buffer, picture) is registered under a number of its kind;
// commands turn a number back into the object only through Find, which
// answers null for a number never issued, one whose object has gone, or one
// of another kind, so a bad number from a script is an error code and never a
// dereference.
//
// Numbers are 1 .. 2^31 - 1 (positive in "%li", and they start with a digit,
// so they are never mistaken for names). They are issued in increasing order
// and not reused until the range wraps; after a wrap a number still live is
// skipped. The registry does not own the objects: whoever destroys one calls
// Unregister first.
//
// Threads: the host's thread only (no locks).
//
// Objects handed to scripts are registered here and found again only
// through the registry (an invented, stale or wrong-kind number gives 390,
// 391, 392, 393 or 310, at every debug level); whoever destroys one
// unregisters it.
#ifndef OSTROVANE_API_API_REGISTRY_H
#define OSTROVANE_API_API_REGISTRY_H

#include <cstdint>
#include <unordered_map>

enum class ApiKind : uint8_t {
    kDatabase = 1,
    kBaseObject,
    kField,
    kCursor,
    kMemBuffer,
    kPicture,
    // The API's links (the pointer fields' link side).
    kLink,
};

class API_Registry {
public:
    static constexpr uint32_t kMaxNumber = 0x7FFFFFFF;

    // The process-wide registry of the command layer.
    static API_Registry& Instance();

    // The number of the object, registering it when it has none. An object
    // is registered once, under one kind; registering it again gives its
    // number (a different kind raises 310). Raises 311 when all numbers are
    // live.
    uint32_t Register(ApiKind kind, void* object);
    // The live object of that kind under the number, or null.
    void* Find(uint32_t number, ApiKind kind) const;
    // The number of a registered object, or 0.
    uint32_t NumberOf(const void* object) const;
    // Forgets the object's number; false when it was not registered.
    bool Unregister(const void* object);
    uint32_t Count() const { return uint32_t(mByNumber.size()); }

    // Where the next number is looked for (tests drive the wrap with it).
    void SetNextNumber(uint32_t number) { mNext = number == 0 || number > kMaxNumber ? 1 : number; }

private:
    struct Entry {
        void* object;
        ApiKind kind;
    };
    std::unordered_map<uint32_t, Entry> mByNumber;
    std::unordered_map<const void*, uint32_t> mByObject;
    uint32_t mNext = 1;
};

#endif
