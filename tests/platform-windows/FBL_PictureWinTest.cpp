// The Windows picture conversion: bitmaps in global memory through Picture
// fields and back (every depth, checked against djpeg's decoding of the
// same stream), the bitmap checks made before any row is read, the 24-bit
// bitmaps it hands out, the JPEG stream's place in the payload, and stored
// values committed from the Linux build read and made again in both byte
// orders. Runs on every build: off Windows over the stand-in of the
// global-memory calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "fields/types/BF_Picture.h"
#include "platform-windows/FBL_PictureWin.h"
#include "tests/fields/BLOBFieldSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

using namespace fbl_test;

namespace {

uint32_t Stride(uint32_t width, uint32_t bits) { return ((width * bits + 31) / 32) * 4; }

// A packed bitmap: the 40-byte header, the colour table, the rows bottom-up.
std::vector<uint8_t> MakeBitmap(uint32_t width, int32_t height, uint32_t bits, const std::vector<uint32_t>& table = {}) {
    uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    std::vector<uint8_t> b(40 + table.size() * 4 + size_t{Stride(width, bits)} * rows, 0);
    fbl::StoreLE32(b.data(), 40);
    fbl::StoreLE32(b.data() + 4, width);
    fbl::StoreLE32(b.data() + 8, static_cast<uint32_t>(height));
    fbl::StoreLE16(b.data() + 12, 1);
    fbl::StoreLE16(b.data() + 14, static_cast<uint16_t>(bits));
    fbl::StoreLE32(b.data() + 32, static_cast<uint32_t>(table.size()));
    for (size_t i = 0; i < table.size(); ++i) fbl::StoreLE32(b.data() + 40 + i * 4, table[i]);
    return b;
}

// Image row y (top first) of a packed bitmap.
uint8_t* Row(uint8_t* b, uint32_t y) {
    uint32_t width = fbl::LoadLE32(b + 4), height = fbl::LoadLE32(b + 8);
    uint32_t bits = fbl::LoadLE16(b + 14), colours = fbl::LoadLE32(b + 32);
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    return b + 40 + colours * 4 + size_t{height - 1 - y} * Stride(width, bits);
}

// A bitmap's bytes in a new unlocked block (of extra bytes more).
HGLOBAL DibOf(const std::vector<uint8_t>& bytes, size_t extra = 0) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + extra);
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    std::memcpy(p, bytes.data(), bytes.size());
    if (extra) std::memset(p + bytes.size(), 0, extra);
    GlobalUnlock(h);
    return h;
}

// Frees a handle when the test leaves.
struct Dib {
    explicit Dib(HGLOBAL handle = nullptr) : h(handle) {}
    ~Dib() {
        if (h) GlobalFree(h);
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    HGLOBAL h;
};

// The bytes of a handle's block.
std::vector<uint8_t> BlockBytes(HGLOBAL h) {
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    std::vector<uint8_t> out(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return out;
}

struct RGB {
    uint8_t r, g, b;
};
// Four colours over the four 16 x 16 quarters of a 32 x 32 image: whole
// blocks of the stream's subsampled colour, which JPEG keeps closely.
const RGB kQuarters[4] = {{200, 40, 40}, {40, 180, 60}, {50, 60, 210}, {230, 220, 90}};
constexpr uint32_t kSide = 32;
uint32_t QuarterOf(uint32_t x, uint32_t y) { return (x / 16) + 2 * (y / 16); }

uint32_t TableEntry(RGB c) { return uint32_t{c.b} | uint32_t{c.g} << 8 | uint32_t{c.r} << 16; }

// The 5-bit colour of a 16-bit pixel as the conversion widens it.
uint8_t Widen5(uint8_t v) { return static_cast<uint8_t>(((v >> 3) << 3) | 7); }

// The quarters image at a depth, and the colours each pixel should decode to.
std::vector<uint8_t> QuartersAt(uint32_t bits, std::vector<RGB>* want) {
    std::vector<uint32_t> table;
    if (bits <= 8) {
        table.assign(size_t{1} << bits, 0x00808080u);
        // Palette images use the last entries too: indexes 0 and the top one
        // (a 1-bit image has two entries, which quarters 2 and 3 take again).
        uint32_t top = (1u << bits) - 1;
        uint32_t index[4] = {0, top, bits == 1 ? 0u : top / 2, bits == 1 ? top : 1u};
        for (int q = 0; q < 4; ++q) table[index[q]] = TableEntry(kQuarters[q]);
        std::vector<uint8_t> b = MakeBitmap(kSide, kSide, bits, table);
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                uint32_t i = index[QuarterOf(x, y)];
                uint8_t* row = Row(b.data(), y);
                if (bits == 1) row[x / 8] |= static_cast<uint8_t>(i << (7 - x % 8));
                if (bits == 4) row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? i << 4 : i);
                if (bits == 8) row[x] = static_cast<uint8_t>(i);
            }
        want->clear();
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                uint32_t e = table[index[QuarterOf(x, y)]];
                want->push_back(RGB{static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e)});
            }
        return b;
    }
    std::vector<uint8_t> b = MakeBitmap(kSide, kSide, bits);
    want->clear();
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            RGB c = kQuarters[QuarterOf(x, y)];
            uint8_t* p = Row(b.data(), y) + x * (bits / 8);
            if (bits == 16) {
                fbl::StoreLE16(p, static_cast<uint16_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3)));
                c = RGB{Widen5(c.r), Widen5(c.g), Widen5(c.b)};
            } else {
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                if (bits == 32) p[3] = 0x99;  // the reserved byte is not read
            }
            want->push_back(c);
        }
    return b;
}

// The difference of a 24-bit bitmap (in a block) from colours, row by row
// from the top: mean and largest, over every channel.
struct Difference {
    double mean = 0;
    int largest = 0;
};
// Interior only: the pixels 4 or more from a quarter's edge, where the
// stream's halved colour resolution does not blend two quarters.
Difference Compare(HGLOBAL dib, uint32_t width, uint32_t height, const std::vector<RGB>& want, bool interior = false) {
    std::vector<uint8_t> b = BlockBytes(dib);
    Difference d;
    uint64_t sum = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            if (interior && (x % 16 < 4 || x % 16 >= 12 || y % 16 < 4 || y % 16 >= 12)) continue;
            const uint8_t* p = Row(b.data(), y) + x * 3;
            const RGB& c = want[size_t{y} * width + x];
            int diff[3] = {std::abs(p[2] - c.r), std::abs(p[1] - c.g), std::abs(p[0] - c.b)};
            for (int v : diff) {
                sum += static_cast<uint64_t>(v);
                d.largest = std::max(d.largest, v);
            }
        }
    d.mean = static_cast<double>(sum) / (3.0 * width * height / (interior ? 4 : 1));
    return d;
}

// djpeg's decoding of a stream: the pixels of its PPM, top row first.
std::vector<RGB> Djpeg(const std::vector<uint8_t>& stream, const std::string& name, uint32_t* width, uint32_t* height) {
    std::string jpg = PathIn(name + ".jpg"), ppm = PathIn(name + ".ppm");
    PutDiskBytes(jpg, stream);
    if (!RunHostShell("djpeg -pnm -outfile '" + HostPath(ppm) + "' '" + HostPath(jpg) + "'")) {
        ADD_FAILURE() << "djpeg failed (it comes with libjpeg-turbo-progs)";
        return {};
    }
    std::vector<uint8_t> bytes = DiskBytes(ppm);
    // "P6", width, height, 255, one white space, then the pixels.
    size_t at = 0;
    auto number = [&]() {
        while (at < bytes.size() && !std::isdigit(bytes[at])) ++at;
        uint32_t n = 0;
        while (at < bytes.size() && std::isdigit(bytes[at])) n = n * 10 + (bytes[at++] - '0');
        return n;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') {
        ADD_FAILURE() << "djpeg wrote no colour PPM";
        return {};
    }
    at = 2;
    *width = number();
    *height = number();
    number();
    ++at;
    std::vector<RGB> out;
    for (size_t i = at; i + 2 < bytes.size() && out.size() < size_t{*width} * *height; i += 3)
        out.push_back(RGB{bytes[i], bytes[i + 1], bytes[i + 2]});
    return out;
}

BF_Picture* PictureOf(BLOBTable& t) { return static_cast<BF_Picture*>(t.field); }
BLOBTable::Maker PictureMaker() {
    return [] { return new BF_Picture("picture"); };
}
const BLOBCase& PlainCase(uint8_t order) { return kBLOBCases[order == fbl::kBigEndianMark ? 0 : 1]; }

// The stored value of the current record, whole.
std::vector<uint8_t> StoredValue(BLOBTable& t) {
    std::vector<uint8_t> v(t.field->GetDataLength());
    if (!v.empty()) t.field->ReadData(v.data(), static_cast<uint32_t>(v.size()), 0);
    return v;
}

// ---------------------------------------------------------------- colour tables and locking

TEST(FBL_PictureWin, ColourCountOfAHeader) {
    struct Case {
        const char* what;
        uint16_t bits;
        uint32_t used;
        size_t readable;
        uint32_t count;
    };
    const Case cases[] = {
        {"1 bit", 1, 0, 40, 2},           {"4 bits", 4, 0, 40, 16},         {"8 bits", 8, 0, 40, 256},
        {"16 bits", 16, 0, 40, 0},        {"24 bits", 24, 0, 40, 0},        {"32 bits", 32, 0, 40, 0},
        {"colours used", 8, 5, 40, 5},    {"used beside 24 bits", 24, 3, 40, 3},
        {"39 readable bytes", 8, 0, 39, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> h = MakeBitmap(1, 1, c.bits);
        fbl::StoreLE32(h.data() + 32, c.used);
        EXPECT_EQ(DibColorCount(h.data(), c.readable), c.count);
    }
    EXPECT_EQ(DibColorCount(nullptr, 40), 0u);
}

TEST(FBL_PictureWin, LockingABitmapFillsTheCurrentRecord) {
    struct Case {
        uint32_t width, bits, colours, stride;
    };
    // A width of 3 at 24 bits gives a stride of 12, at 1 bit of 4; a 32-bit
    // bitmap without colours used has its rows right after the header.
    const Case cases[] = {{3, 24, 0, 12}, {3, 1, 2, 4}, {5, 4, 16, 4}, {9, 8, 256, 12}, {3, 16, 0, 8}, {7, 32, 0, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        std::vector<uint32_t> table(c.colours, 0);
        std::vector<uint8_t> b = MakeBitmap(c.width, 2, c.bits, table);
        // A block larger than the bitmap (kernel32 rounds sizes up) is fine.
        Dib dib(DibOf(b, 16));
        uint8_t* bits = LockDib(dib.h);
        ASSERT_NE(bits, nullptr);
        const FBL_CurrentDib& r = CurrentDib();
        EXPECT_EQ(r.handle, dib.h);
        EXPECT_EQ(r.width, static_cast<int32_t>(c.width));
        EXPECT_EQ(r.height, 2);
        EXPECT_EQ(r.bitCount, c.bits);
        EXPECT_EQ(r.stride, c.stride);
        EXPECT_EQ(r.colours, c.colours);
        EXPECT_EQ(bits, r.header + 40 + 4 * c.colours);
        EXPECT_EQ(r.extent, b.size());
        EXPECT_EQ(0, std::memcmp(r.header, b.data(), b.size()));
        GlobalUnlock(dib.h);
    }
}

// Each header or block the conversion must refuse before it reads a row.
TEST(FBL_PictureWin, BitmapsTheirBlockCannotHoldAreRefused) {
    std::vector<uint8_t> good = MakeBitmap(8, 8, 8, std::vector<uint32_t>(256, 0));
    std::vector<uint8_t> tablePastBlock = MakeBitmap(8, 8, 24);
    fbl::StoreLE32(tablePastBlock.data() + 32, 1000);
    auto with = [&](uint32_t offset, uint32_t value, bool half = false) {
        std::vector<uint8_t> b = good;
        if (half) {
            fbl::StoreLE16(b.data() + offset, static_cast<uint16_t>(value));
        } else {
            fbl::StoreLE32(b.data() + offset, value);
        }
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 39)},
        {"rows cut by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"a larger header", with(0, 108)},
        {"a smaller header", with(0, 12)},
        {"zero width", with(4, 0)},
        {"negative width", with(4, static_cast<uint32_t>(-8))},
        {"zero height", with(8, 0)},
        {"negative height (top-down)", with(8, static_cast<uint32_t>(-8))},
        {"run-length compression", with(16, 1)},
        {"bit fields", with(16, 3)},
        {"0 bits", with(14, 0, true)},
        {"2 bits", with(14, 2, true)},
        {"48 bits", with(14, 48, true)},
        {"more colours than 8 bits index", with(32, 257)},
        {"a table past the block", tablePastBlock},
        {"rows past the block", with(8, 0x7FFFFFFF)},
        {"width times bits past 32 bits", with(4, 0x7FFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dib dib(DibOf(c.bytes));
        EXPECT_EQ(LockDib(dib.h), nullptr);
        EXPECT_EQ(CurrentDib().handle, nullptr);
        // The handle is left unlocked: it can be freed at once.
    }
    EXPECT_EQ(LockDib(nullptr), nullptr);
    Dib ok(DibOf(good));
    EXPECT_NE(LockDib(ok.h), nullptr);
    GlobalUnlock(ok.h);
}

// ---------------------------------------------------------------- the 24-bit bitmaps handed out

TEST(FBL_PictureWin, ANew24BitBitmap) {
    Dib dib(NewDib24(3, 2));
    ASSERT_NE(dib.h, nullptr);
    const FBL_CurrentDib& r = CurrentDib();
    EXPECT_EQ(r.handle, dib.h);
    EXPECT_EQ(r.stride, 12u);
    EXPECT_EQ(r.bits, r.header + 40);
    GlobalUnlock(dib.h);
    std::vector<uint8_t> b = BlockBytes(dib.h);
    ASSERT_GE(b.size(), 40u + 24);
    EXPECT_EQ(fbl::LoadLE32(b.data()), 40u);
    EXPECT_EQ(fbl::LoadLE32(b.data() + 4), 3u);
    EXPECT_EQ(fbl::LoadLE32(b.data() + 8), 2u);
    EXPECT_EQ(fbl::LoadLE16(b.data() + 12), 1);
    EXPECT_EQ(fbl::LoadLE16(b.data() + 14), 24);
    EXPECT_EQ(fbl::LoadLE32(b.data() + 16), 0u);
    EXPECT_EQ(fbl::LoadLE32(b.data() + 20), 24u);
    EXPECT_EQ(fbl::LoadLE32(b.data() + 24), 2953u);
    EXPECT_EQ(fbl::LoadLE32(b.data() + 28), 2953u);
    EXPECT_EQ(fbl::LoadLE32(b.data() + 32), 0u);
    EXPECT_EQ(fbl::LoadLE32(b.data() + 36), 0u);
    // Rows and their padding start as 0, never as what the block held.
    for (size_t i = 40; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(FBL_PictureWin, A24BitBitmapPastMemoryIsRefusedBeforeAllocating) {
    // 65,535 x 65,535 at 24 bits is 12.9 GB: its size passes 32 bits and is
    // computed in 64; a size that wraps to a small one must not be taken.
    const struct {
        uint32_t width, height;
    } cases[] = {{65535, 65535}, {0x55555556u, 1}, {1, 0x7FFFFFFFu}, {0x80000000u, 1}, {46341, 46341}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        try {
            Dib dib(NewDib24(c.width, c.height));
            ADD_FAILURE() << "a bitmap past memory must be refused";
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kNotEnoughRAM);
        }
    }
}

// ---------------------------------------------------------------- through a Picture field

class PictureWinField : public ::testing::TestWithParam<BLOBCase> {};

// Every depth through JPEG: the bitmap handed back is 24 bits, it holds the
// pixels djpeg decodes from the stored stream, and those are the picture's
// within JPEG's error.
TEST_P(PictureWinField, EveryDepthRoundTripsAsDjpegDecodesIt) {
    BLOBTable t(std::string("pwdepth-") + GetParam().name, GetParam(), PictureMaker());
    for (uint32_t bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        std::vector<RGB> want;
        Dib in(DibOf(QuartersAt(bits, &want)));
        ASSERT_TRUE(WritePictureValue(*PictureOf(t), in.h, 95));
        Dib out(ReadPictureValue(*PictureOf(t)));
        ASSERT_NE(out.h, nullptr);
        std::vector<uint8_t> b = BlockBytes(out.h);
        ASSERT_GE(b.size(), 40u + 96 * 32);
        EXPECT_EQ(fbl::LoadLE32(b.data() + 4), kSide);
        EXPECT_EQ(fbl::LoadLE32(b.data() + 8), kSide);
        EXPECT_EQ(fbl::LoadLE16(b.data() + 14), 24);
        EXPECT_LT(Compare(out.h, kSide, kSide, want).mean, 6.0);
        EXPECT_LE(Compare(out.h, kSide, kSide, want, true).largest, 8);

        uint32_t length = 0;
        uint16_t kind = 0;
        std::unique_ptr<uint8_t[]> stream(PictureOf(t)->GetPictureHeader(&length, &kind));
        ASSERT_EQ(kind, fbl::kPictureKindJPEG);
        uint32_t w = 0, h = 0;
        std::vector<RGB> djpeg = Djpeg(std::vector<uint8_t>(stream.get(), stream.get() + length),
                                       std::string("pwdepth-") + GetParam().name + "-" + std::to_string(bits), &w, &h);
        ASSERT_EQ(w, kSide);
        ASSERT_EQ(h, kSide);
        ASSERT_EQ(djpeg.size(), size_t{kSide} * kSide);
        Difference fromDjpeg = Compare(out.h, kSide, kSide, djpeg);
        EXPECT_LE(fromDjpeg.largest, 2) << "the same stream decodes alike";
    }
}

// The stored form of this build: kind, length + 10 in the database's order,
// the JPEG length, 0, 0, height and width little-endian, the stream.
TEST_P(PictureWinField, TheStoredForm) {
    BLOBTable t(std::string("pwform-") + GetParam().name, GetParam(), PictureMaker());
    std::vector<RGB> want;
    std::vector<uint8_t> b = QuartersAt(24, &want);
    fbl::StoreLE32(b.data() + 4, 30);  // 30 wide of the 32-pixel rows
    fbl::StoreLE32(b.data() + 8, 20);
    Dib in(DibOf(b));
    ASSERT_TRUE(WritePictureValue(*PictureOf(t), in.h, 75));
    std::vector<uint8_t> v = StoredValue(t);
    ASSERT_GT(v.size(), 20u);
    bool swap = PictureOf(t)->ValueFileIsSwapped();
    EXPECT_EQ(fbl::Load32(v.data(), swap), 20u);
    uint32_t n = static_cast<uint32_t>(v.size()) - 18;
    EXPECT_EQ(fbl::Load32(v.data() + 4, swap), n + 10);
    EXPECT_EQ(fbl::LoadLE16(v.data() + 8), static_cast<uint16_t>(n));
    EXPECT_EQ(fbl::LoadLE16(v.data() + 10), 0);
    EXPECT_EQ(fbl::LoadLE16(v.data() + 12), 0);
    EXPECT_EQ(fbl::LoadLE16(v.data() + 14), 20);
    EXPECT_EQ(fbl::LoadLE16(v.data() + 16), 30);
    EXPECT_EQ(v[18], 0xFF);
    EXPECT_EQ(v[19], 0xD8);
    EXPECT_EQ(v[v.size() - 2], 0xFF);
    EXPECT_EQ(v[v.size() - 1], 0xD9);
}

// Small and incompressible bitmaps: the stream may be longer than the
// bitmap; nothing is written past a buffer (the sanitizer leg sees it).
TEST_P(PictureWinField, SmallAndIncompressibleBitmaps) {
    BLOBTable t(std::string("pwsmall-") + GetParam().name, GetParam(), PictureMaker());
    uint32_t x = 12345;
    auto noise = [&] {
        x = x * 1103515245u + 12345u;
        return static_cast<uint8_t>(x >> 16);
    };
    struct Case {
        uint32_t width, height, bits;
    };
    const Case cases[] = {{8, 8, 24}, {8, 8, 1}, {8, 8, 4}, {8, 8, 8}, {1, 1, 1}, {1, 1, 24}, {2, 3, 16},
                          {64, 64, 24}, {200, 3, 32}, {3, 200, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.bits));
        std::vector<uint32_t> table;
        if (c.bits <= 8)
            for (uint32_t i = 0; i < (1u << c.bits); ++i) table.push_back(uint32_t{noise()} << 16 | uint32_t{noise()} << 8 | noise());
        std::vector<uint8_t> b = MakeBitmap(c.width, static_cast<int32_t>(c.height), c.bits, table);
        for (size_t i = 40 + table.size() * 4; i < b.size(); ++i) b[i] = noise();
        Dib in(DibOf(b));
        for (uint16_t quality : {uint16_t{100}, uint16_t{0}}) {
            ASSERT_TRUE(WritePictureValue(*PictureOf(t), in.h, quality));
            Dib out(ReadPictureValue(*PictureOf(t)));
            ASSERT_NE(out.h, nullptr);
            std::vector<uint8_t> o = BlockBytes(out.h);
            EXPECT_EQ(fbl::LoadLE32(o.data() + 4), c.width);
            EXPECT_EQ(fbl::LoadLE32(o.data() + 8), c.height);
            // Row padding is 0, not what memory held.
            uint32_t stride = Stride(c.width, 24);
            for (uint32_t y = 0; y < c.height; ++y)
                for (uint32_t p = c.width * 3; p < stride; ++p) EXPECT_EQ(o[40 + size_t{y} * stride + p], 0);
        }
    }
}

// A palette index at or above the colour count, or a bitmap the conversion
// refuses, stores nothing: the old value stays.
TEST_P(PictureWinField, RefusedBitmapsStoreNothing) {
    BLOBTable t(std::string("pwrefuse-") + GetParam().name, GetParam(), PictureMaker());
    std::vector<RGB> want;
    Dib good(DibOf(QuartersAt(24, &want)));
    ASSERT_TRUE(WritePictureValue(*PictureOf(t), good.h, 60));
    std::vector<uint8_t> before = StoredValue(t);

    // 4 bits with a table of 3 entries: index 3 is past it.
    std::vector<uint8_t> palette = MakeBitmap(8, 8, 4, {0x00FF0000u, 0x0000FF00u, 0x000000FFu});
    for (uint32_t y = 0; y < 8; ++y) Row(palette.data(), y)[0] = 0x12;
    Row(palette.data(), 5)[3] = 0x23;
    std::vector<uint8_t> eightBits = MakeBitmap(4, 4, 8, std::vector<uint32_t>(200, 0x00112233u));
    Row(eightBits.data(), 3)[2] = 200;
    std::vector<uint8_t> compressed = MakeBitmap(8, 8, 8, std::vector<uint32_t>(256, 0));
    fbl::StoreLE32(compressed.data() + 16, 1);
    for (const std::vector<uint8_t>* b : {&palette, &eightBits, &compressed}) {
        Dib bad(DibOf(*b));
        EXPECT_FALSE(WritePictureValue(*PictureOf(t), bad.h, 60));
        EXPECT_EQ(StoredValue(t), before);
        uint8_t header[10];
        std::vector<uint8_t> jpeg(5, 1);
        EXPECT_FALSE(DibToJpeg(bad.h, 60, header, &jpeg));
        EXPECT_TRUE(jpeg.empty());
    }
    EXPECT_FALSE(WritePictureValue(*PictureOf(t), nullptr, 60));
    EXPECT_EQ(StoredValue(t), before);
    // In the table's range, the same bitmap stores.
    Row(palette.data(), 5)[3] = 0x22;
    Dib fixed(DibOf(palette));
    EXPECT_TRUE(WritePictureValue(*PictureOf(t), fixed.h, 60));
}

// Where the reader finds the stream, and what it gives for values that are
// no picture.
TEST_P(PictureWinField, TheStreamIsFoundFromPayloadOffset10) {
    BLOBTable t(std::string("pwfind-") + GetParam().name, GetParam(), PictureMaker());
    BF_Picture& f = *PictureOf(t);
    std::vector<RGB> want;
    Dib in(DibOf(QuartersAt(24, &want)));
    uint8_t header[10];
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(DibToJpeg(in.h, 90, header, &jpeg));
    ASSERT_LT(jpeg.size(), 55551u);

    // A stream of 55,551 bytes (trailing bytes after its end): the picture
    // header's size word is then FF D8 itself.
    std::vector<uint8_t> padded = jpeg;
    padded.resize(55551, 0);
    f.PutPictureHeader(20, padded.data(), static_cast<uint32_t>(padded.size()));
    ASSERT_EQ(StoredValue(t)[8], 0xFF);
    ASSERT_EQ(StoredValue(t)[9], 0xD8);
    {
        Dib out(ReadPictureValue(f));
        ASSERT_NE(out.h, nullptr);
        EXPECT_LE(Compare(out.h, kSide, kSide, want, true).largest, 8);
    }
    // Bytes between the picture header and the marker: decoded from the marker.
    std::vector<uint8_t> prefixed(7 + jpeg.size(), 0x33);
    std::memcpy(prefixed.data() + 7, jpeg.data(), jpeg.size());
    f.PutPictureHeader(20, prefixed.data(), static_cast<uint32_t>(prefixed.size()));
    {
        Dib out(ReadPictureValue(f));
        ASSERT_NE(out.h, nullptr);
        EXPECT_LE(Compare(out.h, kSide, kSide, want, true).largest, 8);
    }
    // None: no FF D8 pair, another kind, an empty payload, no value, a
    // stream cut or damaged.
    std::vector<uint8_t> noMarker = jpeg;
    noMarker[1] = 0xD7;
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + 40);
    std::vector<uint8_t> garbled = jpeg;
    for (size_t i = 2; i < garbled.size(); i += 2) garbled[i] = static_cast<uint8_t>(garbled[i] ^ 0x5A);
    struct Case {
        const char* what;
        uint16_t kind;
        const std::vector<uint8_t>* data;
    };
    const std::vector<uint8_t> empty;
    const Case cases[] = {{"no marker", 20, &noMarker}, {"kind 7", 7, &jpeg}, {"empty", 20, &empty},
                          {"cut", 20, &cut},           {"garbled", 20, &garbled}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.PutPictureHeader(c.kind, c.data->data(), static_cast<uint32_t>(c.data->size()));
        Dib out(ReadPictureValue(f));
        EXPECT_EQ(out.h, nullptr);
    }
    t.field->DeleteData();
    EXPECT_EQ(ReadPictureValue(f), nullptr);
    EXPECT_EQ(JpegToDib(nullptr, 0), nullptr);
    EXPECT_EQ(JpegToDib(jpeg.data(), 2), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureWinField, ::testing::ValuesIn(kBLOBCases), BLOBCaseName);

// ---------------------------------------------------------------- values of the other build

// Stored values committed from the Linux build (the quarters picture at
// 24 bits, quality 75, in a database of each byte order) read here, and the
// same picture stored here again gives the same bytes: both builds convert
// with one libjpeg. OSTROVANE_WRITE_PICTURE_FIXTURES=1 writes them anew
// from the build that runs.
TEST(FBL_PictureWinValues, ValuesOfTheLinuxBuildReadAndMadeAgain) {
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        const char* name = order == fbl::kBigEndianMark ? "be" : "le";
        SCOPED_TRACE(name);
        std::string path = SourcePath(std::string("tests/platform-windows/fixtures/picture-value-") + name + ".bin");
        BLOBTable t(std::string("pwvalue-") + name, PlainCase(order), PictureMaker());
        std::vector<RGB> want;
        Dib in(DibOf(QuartersAt(24, &want)));
        if (std::getenv("OSTROVANE_WRITE_PICTURE_FIXTURES")) {
            ASSERT_TRUE(WritePictureValue(*PictureOf(t), in.h, 75));
            PutDiskBytes(path, StoredValue(t));
        }
        std::vector<uint8_t> fixture = DiskBytes(path);
        ASSERT_GT(fixture.size(), 18u) << path;
        t.field->WriteData(fixture.data(), static_cast<uint32_t>(fixture.size()), 0);
        t.table->AddRecord();
        t.Reopen();
        t.table->GoToRecord(1);
        Dib out(ReadPictureValue(*PictureOf(t)));
        ASSERT_NE(out.h, nullptr);
        EXPECT_LT(Compare(out.h, kSide, kSide, want).mean, 6.0);
        EXPECT_LE(Compare(out.h, kSide, kSide, want, true).largest, 8);
        ASSERT_TRUE(WritePictureValue(*PictureOf(t), in.h, 75));
        EXPECT_EQ(StoredValue(t), fixture) << "the same picture, the same stored bytes";
    }
}

} // namespace
