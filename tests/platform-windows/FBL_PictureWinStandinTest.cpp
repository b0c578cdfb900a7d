// The Windows picture conversion's use of global memory, read from the
// stand-in's records of each block (standins/windows/WinGlobalMemory.h):
// what it hands out is one unlocked block, what it is handed is left as
// locked as it was, and nothing stays behind when a conversion fails,
// allocation failures included. Built where the stand-in serves (every
// build but Windows); the conversion's results are FBL_PictureWinTest's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "fields/types/BF_Picture.h"
#include "platform-windows/FBL_PictureWin.h"
#include "standins/windows/WinGlobalMemory.h"
#include "tests/fields/BLOBFieldSupport.h"

using namespace fbl_test;

namespace {

// A 16 x 16 24-bit bitmap of a gradient in a new block, unlocked.
HGLOBAL GradientDib(UINT flags = GMEM_MOVEABLE) {
    const uint32_t side = 16, stride = 48;
    HGLOBAL h = GlobalAlloc(flags, 40 + stride * side);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    std::memset(p, 0, 40 + stride * side);
    fbl::StoreLE32(p, 40);
    fbl::StoreLE32(p + 4, side);
    fbl::StoreLE32(p + 8, side);
    fbl::StoreLE16(p + 12, 1);
    fbl::StoreLE16(p + 14, 24);
    for (uint32_t i = 0; i < stride * side; ++i) p[40 + i] = static_cast<uint8_t>(i / 3);
    GlobalUnlock(h);
    return h;
}

BF_Picture* PictureOf(BLOBTable& t) { return static_cast<BF_Picture*>(t.field); }
BLOBTable::Maker PictureMaker() {
    return [] { return new BF_Picture("picture"); };
}

class PictureWinMemory : public ::testing::Test {
protected:
    void TearDown() override { WinGlobalFailAllocation(0); }
};

TEST_F(PictureWinMemory, AHandedOutBitmapIsOneUnlockedBlockOfItsSize) {
    BLOBTable t("pwmem-out", kBLOBCases[1], PictureMaker());
    HGLOBAL in = GradientDib();
    ASSERT_TRUE(WritePictureValue(*PictureOf(t), in, 80));
    size_t live = WinGlobalLiveBlocks();
    HGLOBAL out = ReadPictureValue(*PictureOf(t));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(WinGlobalLiveBlocks(), live + 1);
    WinGlobalBlock b = WinGlobalBlockOf(out);
    EXPECT_TRUE(b.live);
    EXPECT_EQ(b.locks, 0u);
    EXPECT_EQ(b.size, 40u + 48 * 16);
    EXPECT_EQ(GlobalFree(out), nullptr);
    EXPECT_EQ(GlobalFree(in), nullptr);
    EXPECT_EQ(WinGlobalLiveBlocks(), live - 1);
}

TEST_F(PictureWinMemory, AHandlePassedInIsLeftAsLockedAsItWas) {
    BLOBTable t("pwmem-in", kBLOBCases[0], PictureMaker());
    HGLOBAL good = GradientDib();
    HGLOBAL bad = GradientDib();
    auto* p = static_cast<uint8_t*>(GlobalLock(bad));
    fbl::StoreLE32(p + 16, 2);  // run-length compressed
    GlobalUnlock(bad);
    for (unsigned held : {0u, 2u}) {
        SCOPED_TRACE(std::to_string(held) + " locks held");
        for (unsigned i = 0; i < held; ++i) {
            GlobalLock(good);
            GlobalLock(bad);
        }
        EXPECT_TRUE(WritePictureValue(*PictureOf(t), good, 50));
        EXPECT_FALSE(WritePictureValue(*PictureOf(t), bad, 50));
        uint8_t header[10];
        std::vector<uint8_t> jpeg;
        EXPECT_TRUE(DibToJpeg(good, 50, header, &jpeg));
        EXPECT_FALSE(DibToJpeg(bad, 50, header, &jpeg));
        EXPECT_EQ(LockDib(bad), nullptr);
        EXPECT_EQ(WinGlobalBlockOf(good).locks, held);
        EXPECT_EQ(WinGlobalBlockOf(bad).locks, held);
        for (unsigned i = 0; i < held; ++i) {
            GlobalUnlock(good);
            GlobalUnlock(bad);
        }
    }
    GlobalFree(good);
    GlobalFree(bad);
}

// The bitmap's bytes are the block's from its lock, not its handle: a fixed
// block's handle is not its address here.
TEST_F(PictureWinMemory, FixedAndMoveableBlocksAlike) {
    BLOBTable t("pwmem-fixed", kBLOBCases[1], PictureMaker());
    for (UINT flags : {GMEM_FIXED, GMEM_MOVEABLE, GPTR, GHND}) {
        HGLOBAL h = GradientDib(flags);
        EXPECT_TRUE(WritePictureValue(*PictureOf(t), h, 50)) << flags;
        GlobalFree(h);
    }
}

// An allocation that fails is 311 and leaves no block behind: the new
// bitmap's own, and on the read of a stored picture.
TEST_F(PictureWinMemory, AFailedAllocationIsAnErrorAndLeavesNothing) {
    size_t live = WinGlobalLiveBlocks();
    WinGlobalFailAllocation(1);
    try {
        NewDib24(4, 4);
        ADD_FAILURE() << "a failed allocation must be reported";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kNotEnoughRAM);
    }
    EXPECT_EQ(WinGlobalLiveBlocks(), live);

    BLOBTable t("pwmem-fail", kBLOBCases[0], PictureMaker());
    HGLOBAL in = GradientDib();
    ASSERT_TRUE(WritePictureValue(*PictureOf(t), in, 80));
    GlobalFree(in);
    live = WinGlobalLiveBlocks();
    WinGlobalFailAllocation(1);
    try {
        GlobalFree(ReadPictureValue(*PictureOf(t)));
        ADD_FAILURE() << "a failed allocation must be reported";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kNotEnoughRAM);
    }
    EXPECT_EQ(WinGlobalLiveBlocks(), live);
    // The next read, with memory, gives the picture.
    HGLOBAL out = ReadPictureValue(*PictureOf(t));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(WinGlobalBlockOf(out).locks, 0u);
    GlobalFree(out);
    EXPECT_EQ(WinGlobalLiveBlocks(), live);
}

// A stream whose frame is larger than memory allows gives none without
// asking for the block.
TEST_F(PictureWinMemory, AStreamOfAHugeFrameAllocatesNothing) {
    BLOBTable t("pwmem-huge", kBLOBCases[1], PictureMaker());
    HGLOBAL in = GradientDib();
    uint8_t header[10];
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(DibToJpeg(in, 50, header, &jpeg));
    GlobalFree(in);
    // The start-of-frame's height and width (big-endian) made 65,000 each.
    bool patched = false;
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            fbl::StoreBE16(jpeg.data() + i + 5, 65000);
            fbl::StoreBE16(jpeg.data() + i + 7, 65000);
            patched = true;
            break;
        }
    ASSERT_TRUE(patched);
    size_t live = WinGlobalLiveBlocks();
    EXPECT_EQ(JpegToDib(jpeg.data(), static_cast<uint32_t>(jpeg.size())), nullptr);
    EXPECT_EQ(WinGlobalLiveBlocks(), live);
}

} // namespace
