// A stored file over bytes in memory that fails as its plan says: reads and
// writes that raise, short writes, writes that stop reaching the medium.
#ifndef OSTROVANE_TESTS_SUPPORT_FAULTFILE_H
#define OSTROVANE_TESTS_SUPPORT_FAULTFILE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "core/FBL_File.h"
#include "tests/support/FaultHook.h"

namespace fbl_test {

// What an FBL_FaultFile does wrong: the plan of the platform file's fault
// hook (FaultHook.h). Its raw reads, raw writes and length changes are the
// counted calls.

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
        CountCall();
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
        CountCall();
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
    uint32_t callCount = 0;  // raw reads, raw writes and length changes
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
        CountCall();
        if (plan.failReadAt && readCount == plan.failReadAt) throw xFBL_Exception(plan.readError);
    }

    void CountCall() {
        ++callCount;
        if (plan.failCallAt &&
            (callCount == plan.failCallAt || (plan.failEveryCallFromThen && callCount > plan.failCallAt)))
            throw xFBL_Exception(plan.callError);
    }

    Medium mMedium;
};

} // namespace fbl_test

#endif
