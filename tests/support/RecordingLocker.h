// A holder of locked cache blocks that records the notifications it gets.
#ifndef OSTROVANE_TESTS_SUPPORT_RECORDINGLOCKER_H
#define OSTROVANE_TESTS_SUPPORT_RECORDINGLOCKER_H

#include <cstdint>
#include <utility>
#include <vector>

#include "core/FBL_Cache.h"

namespace fbl_test {

class RecordingLocker : public FBL_BlockLocker {
public:
    void OnLockChange(uint32_t code, FBL_Block* block) override { calls.push_back({code, block}); }
    std::vector<std::pair<uint32_t, FBL_Block*>> calls;
};

} // namespace fbl_test

#endif
