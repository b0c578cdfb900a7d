// Test helpers for the stored files and the cache: the test directory, an
// in-memory file that injects faults, and a small cipher.
#ifndef OSTROVANE_TESTS_CORE_FBL_TESTFILES_H
#define OSTROVANE_TESTS_CORE_FBL_TESTFILES_H

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_Cache.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_Exception.h"
#include "core/FBL_File.h"

namespace fbl_test {

// The directory for test files: OSTROVANE_TEST_TMP (created), else a fresh
// directory under /tmp.
inline const std::string& TestDir() {
    static std::string dir = [] {
        const char* env = std::getenv("OSTROVANE_TEST_TMP");
        if (env && *env) {
            std::string d(env);
            for (size_t i = 1; i <= d.size(); ++i)
                if (i == d.size() || d[i] == '/') mkdir(d.substr(0, i).c_str(), 0777);
            struct stat st;
            if (stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return d;
        }
        char tmpl[] = "/tmp/ostrovane-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

// What an FBL_FaultFile does wrong. Counts are 1-based raw calls; 0 = never.
struct FaultPlan {
    uint32_t failReadAt = 0;
    int32_t readError = -36;
    uint32_t failWriteAt = 0;
    int32_t writeError = -36;
    uint32_t shortWriteAt = 0;       // that write stores and reports one byte less
    uint32_t stopPersistingAfter = 0; // later writes report success and store nothing
    bool failEveryWriteFromThen = false;  // failWriteAt and every later write fail
};

struct RawCall {
    uint64_t position;
    uint32_t n;
};

// An FBL_File over a byte vector that behaves like the platform file (a raw
// write past the end lengthens the medium, a closed file is as long as its
// medium or its cached data) and fails as its plan says. The medium is shared
// so that a new object can "reopen" the same bytes.
class FBL_FaultFile : public FBL_File {
public:
    using Medium = std::shared_ptr<std::vector<uint8_t>>;

    explicit FBL_FaultFile(FBL_Cache* cache, Medium medium = nullptr)
        : mMedium(medium ? medium : std::make_shared<std::vector<uint8_t>>()) {
        SetCache(cache);
    }

    void Open() override {
        ++opens;
        if (mOpenCount == 0) {
            mLength = std::max<uint64_t>(mMedium->size(), GetCachedDataEnd());
            mPosition = 0;
        }
        ++mOpenCount;
    }
    void Close() override {
        if (mOpenCount == 0) return;
        if (mOpenCount == 1 && GetFlushMode()) Flush();
        --mOpenCount;
    }
    uint32_t ReadRaw(void* buffer, uint64_t position, uint32_t n) override {
        CountRead(position, n);
        if (position > mMedium->size() || mMedium->size() - position < n) throw xFBL_Exception(-39);
        std::memcpy(buffer, mMedium->data() + position, n);
        return n;
    }
    uint32_t ReadRawAvailable(void* buffer, uint64_t position, uint32_t n) override {
        CountRead(position, n);
        if (position >= mMedium->size()) return 0;
        uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, mMedium->size() - position));
        std::memcpy(buffer, mMedium->data() + position, k);
        return k;
    }
    uint32_t WriteRaw(const void* buffer, uint64_t position, uint32_t n) override {
        ++writeCount;
        writes.push_back({position, n});
        if (onWriteHook) onWriteHook(this, position, n);
        if (plan.failWriteAt &&
            (writeCount == plan.failWriteAt || (plan.failEveryWriteFromThen && writeCount > plan.failWriteAt)))
            throw xFBL_Exception(plan.writeError);
        if (readOnly) throw xFBL_Exception(kFBL_NoWritePermission);
        if (plan.stopPersistingAfter && writeCount > plan.stopPersistingAfter) return n;
        uint32_t store = (plan.shortWriteAt == writeCount && n > 0) ? n - 1 : n;
        if (position + store > mMedium->size()) mMedium->resize(position + store);
        if (position + n > mLength) mLength = position + n;
        std::memcpy(mMedium->data() + position, buffer, store);
        return store;
    }
    void SetLength(uint64_t length) override {
        mMedium->resize(length);
        uint64_t old = mLength;
        mLength = length;
        if (length < old && GetFirstBlock()) TheCache().TruncateFileBlocks(this, length);
    }
    uint64_t GetLength() override {
        return mOpenCount ? mLength : std::max<uint64_t>(mMedium->size(), GetCachedDataEnd());
    }
    bool IsReadOnly() const override { return readOnly; }

    std::vector<uint8_t>& Bytes() { return *mMedium; }
    const Medium& GetMedium() const { return mMedium; }

    FaultPlan plan;
    bool readOnly = false;
    uint32_t readCount = 0;
    uint32_t writeCount = 0;
    uint32_t opens = 0;
    std::vector<RawCall> reads;
    std::vector<RawCall> writes;
    // Called at the start of every raw write (a test may reach the cache
    // from here, as an embedded file lengthening itself would).
    void (*onWriteHook)(FBL_FaultFile*, uint64_t, uint32_t) = nullptr;

private:
    void CountRead(uint64_t position, uint32_t n) {
        ++readCount;
        reads.push_back({position, n});
        if (plan.failReadAt && readCount == plan.failReadAt) throw xFBL_Exception(plan.readError);
    }

    Medium mMedium;
};

// A cipher of 8-byte blocks that adds (encrypting) or subtracts
// (decrypting) a key byte and the byte's place in the block: the two
// directions differ, so a swapped pair of ciphers is caught, and every byte
// changes.
class TestCipher : public FBL_Encryption {
public:
    TestCipher(uint8_t key, bool decrypt) : FBL_Encryption(decrypt), mKey(key) {}
    bool IsEqual(const FBL_EncryptionPtr& other) const override {
        const TestCipher* o = dynamic_cast<const TestCipher*>(other.get());
        return o && o->mKey == mKey && o->IsDecryption() == IsDecryption();
    }
    void CryptBlockInPlace(uint8_t* block) const override {
        for (int i = 0; i < 8; ++i) {
            uint8_t k = static_cast<uint8_t>(mKey + 37 * i + 1);
            block[i] = IsDecryption() ? static_cast<uint8_t>(block[i] - k) : static_cast<uint8_t>(block[i] + k);
        }
    }
    void CryptBlock(const uint8_t* source, uint8_t* target) const override {
        std::memcpy(target, source, 8);
        CryptBlockInPlace(target);
    }
    uint32_t GetBlockSize() const override { return 8; }

private:
    uint8_t mKey;
};

inline void GiveCiphers(FBL_File* file, uint8_t key) {
    file->SetCiphers(FBL_EncryptionPtr(new TestCipher(key, false)), FBL_EncryptionPtr(new TestCipher(key, true)));
}

// The bytes a unit of plain text takes on the medium.
inline std::vector<uint8_t> Encipher(std::vector<uint8_t> plain, uint8_t key) {
    TestCipher c(key, false);
    for (size_t u = 0; u + 1024 <= plain.size(); u += 1024) c.CryptBuffer(plain.data() + u, 1024);
    return plain;
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// Records the notifications a holder of locked blocks receives.
class RecordingLocker : public FBL_BlockLocker {
public:
    void OnLockChange(uint32_t code, FBL_Block* block) override { calls.push_back({code, block}); }
    std::vector<std::pair<uint32_t, FBL_Block*>> calls;
};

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
