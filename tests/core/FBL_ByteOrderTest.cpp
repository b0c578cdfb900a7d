/*
 * Pins down the exact bytes that the fixed-order store functions write, then checks that swapped
 * and host-order access agree with each other.
 */
#include <gtest/gtest.h>

#include "core/FBL_ByteOrder.h"

using namespace fbl;

TEST(ByteOrder, FixedOrderFormsGiveTheSameBytesOnEveryMachine) {
    uint8_t buf[9] = {};
    StoreBE32(buf + 1, 0x01020304u);  // unaligned on purpose
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[4], 4);
    EXPECT_EQ(LoadBE32(buf + 1), 0x01020304u);
    StoreLE32(buf + 1, 0x01020304u);
    EXPECT_EQ(buf[1], 4);
    EXPECT_EQ(LoadLE32(buf + 1), 0x01020304u);
    StoreBE16(buf + 3, 0xABCD);
    EXPECT_EQ(buf[3], 0xAB);
    // Three-byte values go low byte first: 56 34 12.
    Store24(buf, 0x123456);
    EXPECT_EQ(buf[0], 0x56);
    EXPECT_EQ(buf[2], 0x12);
    EXPECT_EQ(Load24(buf), 0x123456u);
}

TEST(ByteOrder, SwappedRoundTripsAndHostMark) {
    uint8_t buf[8];
    Store64(buf, 0x0102030405060708ull, true);
    EXPECT_EQ(Load64(buf, true), 0x0102030405060708ull);
    // Loading without the swap shows the bytes really were stored reversed.
    EXPECT_EQ(Load64(buf), Swap64(0x0102030405060708ull));
    StoreDouble(buf, -2.5, true);
    EXPECT_EQ(LoadDouble(buf, true), -2.5);
    // NeedsSwap is true only where the host is not big-endian, so the layout below holds on either
    // kind of machine.
    StoreFloat(buf, 1.25f, NeedsSwap(kBigEndianMark));
    EXPECT_EQ(buf[0], 0x3F);  // big-endian layout of 1.25f is 3F A0 00 00
    EXPECT_EQ(kHostByteOrder, kHostIsBigEndian ? kBigEndianMark : kLittleEndianMark);
    EXPECT_FALSE(NeedsSwap(kHostByteOrder));
}
