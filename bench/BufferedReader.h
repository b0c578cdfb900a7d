// The floor of the block cache's sequential reads: a reader over a plain
// file that reads ahead as the cache does (pread of 51,200 bytes, the cache's
// read size) and copies each request out of its buffer, with no blocks,
// lists or locks. A request outside the buffer refills it at the request.
#ifndef OSTROVANE_BENCH_BUFFEREDREADER_H
#define OSTROVANE_BENCH_BUFFEREDREADER_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class BufferedReader {
public:
    static constexpr uint32_t kReadSize = 51200;

    explicit BufferedReader(int fd) : mFd(fd), mBuffer(kReadSize) {}

    // Copies n bytes from the position; false when the file ends first.
    bool Read(uint64_t position, uint8_t* out, uint32_t n) {
        while (n != 0) {
            if (position < mStart || position >= mStart + mLength) {
                const ssize_t got = pread(mFd, mBuffer.data(), kReadSize, static_cast<off_t>(position));
                if (got <= 0) return false;
                mStart = position;
                mLength = static_cast<uint32_t>(got);
            }
            const uint32_t at = static_cast<uint32_t>(position - mStart);
            const uint32_t k = std::min(n, mLength - at);
            std::memcpy(out, mBuffer.data() + at, k);
            out += k;
            n -= k;
            position += k;
        }
        return true;
    }

private:
    int mFd;
    std::vector<uint8_t> mBuffer;
    uint64_t mStart = 0;
    uint32_t mLength = 0;
};

#endif
