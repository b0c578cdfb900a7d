// Reading and writing a stored file at a position in one call, and the error
// code an action raises.
#ifndef OSTROVANE_TESTS_SUPPORT_FILEACCESS_H
#define OSTROVANE_TESTS_SUPPORT_FILEACCESS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_File.h"

namespace fbl_test {

// Reads n bytes at a position through the file (and so through its cache).
inline std::vector<uint8_t> ReadAll(FBL_File& file, uint64_t from, uint32_t n) {
    std::vector<uint8_t> out(n);
    file.SetPosition(from);
    file.Read(out.data(), n);
    return out;
}

inline void WriteAt(FBL_File& file, uint64_t position, const std::vector<uint8_t>& bytes) {
    file.SetPosition(position);
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The code of the xFBL_Exception the action raises; 0 when it raises none.
inline int32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const xFBL_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

} // namespace fbl_test

#endif
