// Byte order and unaligned access: the one place that swaps bytes.
//
// Stored values are read and written through these helpers, from byte
// buffers at any alignment (memcpy, never cast pointers). A database file
// records its byte order in its header; when it differs from the machine's,
// callers pass swap = true (or use the explicit big/little-endian forms).
// Three-byte values are stored least significant byte first on every machine.
#ifndef OSTROVANE_CORE_FBL_BYTEORDER_H
#define OSTROVANE_CORE_FBL_BYTEORDER_H

#include <cstdint>
#include <cstring>

namespace fbl {

// The byte-order marks stored in file headers.
enum ByteOrderMark : uint8_t { kBigEndianMark = 1, kLittleEndianMark = 2 };

constexpr bool kHostIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr uint8_t kHostByteOrder = kHostIsBigEndian ? kBigEndianMark : kLittleEndianMark;

// True when values of a file of that byte order must be swapped here.
constexpr bool NeedsSwap(uint8_t fileOrder) { return fileOrder != kHostByteOrder; }

constexpr uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
constexpr uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
constexpr uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

// Native-order loads and stores at any alignment, optionally swapped.
inline uint16_t Load16(const void* p, bool swap = false) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return swap ? Swap16(v) : v;
}
inline uint32_t Load32(const void* p, bool swap = false) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return swap ? Swap32(v) : v;
}
inline uint64_t Load64(const void* p, bool swap = false) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return swap ? Swap64(v) : v;
}
inline void Store16(void* p, uint16_t v, bool swap = false) {
    if (swap) v = Swap16(v);
    std::memcpy(p, &v, 2);
}
inline void Store32(void* p, uint32_t v, bool swap = false) {
    if (swap) v = Swap32(v);
    std::memcpy(p, &v, 4);
}
inline void Store64(void* p, uint64_t v, bool swap = false) {
    if (swap) v = Swap64(v);
    std::memcpy(p, &v, 8);
}

inline double LoadDouble(const void* p, bool swap = false) {
    uint64_t bits = Load64(p, swap);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
inline void StoreDouble(void* p, double d, bool swap = false) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Store64(p, bits, swap);
}
inline float LoadFloat(const void* p, bool swap = false) {
    uint32_t bits = Load32(p, swap);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline void StoreFloat(void* p, float f, bool swap = false) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Store32(p, bits, swap);
}

// Fixed-order forms.
inline uint32_t LoadBE32(const void* p) { return Load32(p, !kHostIsBigEndian); }
inline void StoreBE32(void* p, uint32_t v) { Store32(p, v, !kHostIsBigEndian); }
inline uint32_t LoadLE32(const void* p) { return Load32(p, kHostIsBigEndian); }
inline void StoreLE32(void* p, uint32_t v) { Store32(p, v, kHostIsBigEndian); }
inline uint16_t LoadBE16(const void* p) { return Load16(p, !kHostIsBigEndian); }
inline void StoreBE16(void* p, uint16_t v) { Store16(p, v, !kHostIsBigEndian); }
inline uint16_t LoadLE16(const void* p) { return Load16(p, kHostIsBigEndian); }
inline void StoreLE16(void* p, uint16_t v) { Store16(p, v, kHostIsBigEndian); }

// Three-byte values: least significant byte first on every machine.
inline uint32_t Load24(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16);
}
inline void Store24(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
}

} // namespace fbl

#endif
