// The Mac build's memory bound comes from the Memory Manager stand-in; the
// Windows build's sizing is tested in tests/platform-windows.
#include <gtest/gtest.h>

#include "core/FBL_Cache.h"
#include "standins/mac/MacGestalt.h"
#include "standins/mac/MacMemoryManager.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/FaultFile.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

// Each case sets the memory and system version first, because CreateEngineCaches works out the
// size from them. With 8 MB as the largest block the bound is 4 MB, so a request for 6 MB is cut
// to 4 on version 0x0922 but kept on 0x1040.
TEST(FBL_Cache, EngineCacheSizing) {
    struct Case {
        int32_t maxMem;
        int32_t systemVersion;
        uint32_t asked;
        uint32_t size;
    } cases[] = {
        {8 << 20, 0x1040, 0, 4 << 20},          // 0: the bound, half the largest block
        {8 << 20, 0x1040, 50000, 102400},       // raised to the minimum
        {8 << 20, 0x1040, 6 << 20, 6 << 20},    // not capped on 10.0 and later
        {8 << 20, 0x0922, 6 << 20, 4 << 20},    // capped before 10.0
        {8 << 20, 0x0922, 50000, 102400},
        {8 << 20, 0x1000, 3145728, 3145728},
    };
    for (const Case& c : cases) {
        MacSetMaxMem(c.maxMem);
        MacSetGestaltSystemVersion(c.systemVersion);
        EXPECT_EQ(CreateEngineCaches(c.asked), c.size);
        ASSERT_NE(GetMainEngineCache(), nullptr);
        EXPECT_EQ(GetMainEngineCache()->GetSize(), c.size);
        EXPECT_EQ(GetMainEngineCache()->GetReadSize(), 51200u);
        EXPECT_EQ(GetSmallEngineCache()->GetSize(), kFBL_SmallCacheSize);
        EXPECT_EQ(GetSmallEngineCache()->GetReadSize(), 1024u);
        // While the caches exist the requested size is ignored, which is why each case must
        // destroy them before the next can get its own size.
        EXPECT_EQ(CreateEngineCaches(999999), c.size) << "a second call keeps the caches";
        DestroyEngineCaches();
        EXPECT_EQ(GetMainEngineCache(), nullptr);
        EXPECT_EQ(GetSmallEngineCache(), nullptr);
    }
    MacSetMaxMem(0);
    MacSetGestaltSystemVersion(0x1040);
}

TEST(FBL_Cache, DestroyingTheEngineCachesReportsALostWrite) {
    MacSetMaxMem(8 << 20);
    CreateEngineCaches(0);
    {
        // Declared after the caches are made and still alive when they go, so its block list can
        // be checked afterwards.
        FBL_FaultFile f(GetMainEngineCache());
        f.Open();
        WriteAt(f, 0, Pattern(100, 1));
        // Set only after WriteAt has returned, so the write that fails is the one made while the
        // cache is being destroyed.
        f.plan.failWriteAt = 1;
        // The error must reach the caller, yet the cache has to be gone all the same.
        EXPECT_EQ(CodeOf([] { DestroyEngineCaches(); }), -36);
        EXPECT_EQ(GetMainEngineCache(), nullptr);
        EXPECT_EQ(f.GetCachedBlockCount(), 0u) << "the file no longer lists blocks of the gone cache";
    }
    MacSetMaxMem(0);
}
