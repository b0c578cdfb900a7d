// The API's Picture field over a real database: pictures in and out through
// the bound engine field in both byte orders and across a reopen, the raw
// header operations, what is refused, and a stream made by cjpeg decoded as
// djpeg decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/ODK_BaseObject.h"
#include "api/ODK_DataBase.h"
#include "api/ODK_Picture.h"
#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/platform/FBL_Platform.h"
#include "tests/api/ODK_FieldSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

using fbl_test::ApiFieldTest;

namespace {

using PicturePtr = std::unique_ptr<FBL_Picture, void (*)(FBL_Picture*)>;
PicturePtr Own(FBL_Picture* p) { return PicturePtr(p, FBL_DeletePicture); }

uint32_t Stride24(uint32_t width) { return ((width * 24 + 31) / 32) * 4; }

// A packed 24-bit bitmap, rows bottom-up, of a smooth gradient (JPEG keeps
// it within a few levels).
std::vector<uint8_t> Gradient24(uint32_t width, uint32_t height) {
    std::vector<uint8_t> b(40 + size_t{Stride24(width)} * height, 0);
    fbl::StoreLE32(b.data(), 40);
    fbl::StoreLE32(b.data() + 4, width);
    fbl::StoreLE32(b.data() + 8, height);
    fbl::StoreLE16(b.data() + 12, 1);
    fbl::StoreLE16(b.data() + 14, 24);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = b.data() + 40 + size_t{y} * Stride24(width) + x * 3;
            p[0] = uint8_t(x * 4);        // blue
            p[1] = uint8_t(y * 4);        // green
            p[2] = uint8_t(128 + x + y);  // red
        }
    return b;
}

// Largest difference of one colour component between two 24-bit bitmaps of
// the same size; 256 when their headers differ.
int LargestDifference(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height) {
    if (fbl::LoadLE32(a + 4) != fbl::LoadLE32(b + 4) || fbl::LoadLE32(a + 8) != fbl::LoadLE32(b + 8)) return 256;
    int largest = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < width * 3; ++i) {
            size_t at = 40 + size_t{y} * Stride24(width) + i;
            largest = std::max(largest, std::abs(int(a[at]) - int(b[at])));
        }
    return largest;
}

class PictureTable : public ODK_BaseObject {
public:
    PictureTable() : ODK_BaseObject("Pictures") {}
    ODK_Picture picture{"Photo", 1024};
};

struct Opened {
    explicit Opened(const std::string& path, uint8_t order) : table(new PictureTable) {
        db.Create(path.c_str(), 32768, 4, order);
    }
    ~Opened() { db.Close(); }
    ODK_DataBase db;
    PictureTable* table;  // the database's
};

} // namespace

TEST_F(ApiFieldTest, PictureRoundTripsAsJPEGInBothOrdersAndAcrossAReopen) {
    const std::vector<uint8_t> bitmap = Gradient24(24, 16);
    PicturePtr in = Own(FBL_NewPicture(bitmap.data(), uint32_t(bitmap.size())));
    for (uint8_t order : fbl_test::kApiOrders) {
        SCOPED_TRACE(int(order));
        const std::string path = DataBasePath("picture", order);
        uint32_t recID = 0;
        {
            Opened o(path, order);
            ODK_Picture& field = o.table->picture;
            o.table->SetBlank();
            EXPECT_EQ(field.GetPicture(), nullptr) << "an empty value is no picture";
            EXPECT_TRUE(field.SetPicture(in.get(), 50));
            recID = o.table->AddRecord();
            ASSERT_NE(recID, 0u);
        }
        ODK_DataBase db;
        auto* table = new PictureTable;
        db.Open(path.c_str());
        ASSERT_TRUE(table->GoToRecord(recID));
        PicturePtr out = Own(table->picture.GetPicture());
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(FBL_PictureSize(out.get()), bitmap.size());
        EXPECT_LE(LargestDifference(FBL_PictureBytes(out.get()), bitmap.data(), 24, 16), 12);
        // The BLOB view sees the raw stored value: kind 20 (in the order of
        // the file that holds the value, which a separate BLOB file takes
        // from the machine that made it).
        uint8_t head[4] = {};
        ASSERT_EQ(table->picture.ReadData(head, 4), 4u);
        EXPECT_TRUE(fbl::LoadBE32(head) == 20u || fbl::LoadLE32(head) == 20u);
        uint32_t length = 0;
        uint16_t kind = 0;
        std::unique_ptr<uint8_t[]> stream(table->picture.GetPictureHeader(&length, &kind));
        EXPECT_EQ(kind, 20);
        ASSERT_GE(length, 4u);
        EXPECT_EQ(stream[0], 0xFF);
        EXPECT_EQ(stream[1], 0xD8);
        db.Close();
    }
}

TEST_F(ApiFieldTest, PictureQualityAboveAHundredIsTheDefaultAndRefusalsStoreNothing) {
    const std::vector<uint8_t> bitmap = Gradient24(32, 32);
    PicturePtr in = Own(FBL_NewPicture(bitmap.data(), uint32_t(bitmap.size())));
    Opened o(DataBasePath("picture-quality", fbl::kLittleEndianMark), fbl::kLittleEndianMark);
    ODK_Picture& field = o.table->picture;
    o.table->SetBlank();
    auto stored = [&](uint16_t quality) {
        EXPECT_TRUE(field.SetPicture(in.get(), quality));
        std::vector<uint8_t> v(field.GetDataSize());
        field.ReadData(v.data(), uint32_t(v.size()));
        return v;
    };
    const std::vector<uint8_t> at101 = stored(101), at95 = stored(95), at50 = stored(50);
    EXPECT_EQ(at101, at50);
    EXPECT_NE(at95, at50);

    // A bitmap whose header claims more rows than its bytes hold, a size that
    // is not the picture's, and no picture: refused, the value unchanged.
    std::vector<uint8_t> cut(bitmap.begin(), bitmap.end() - 1);
    PicturePtr short_ = Own(FBL_NewPicture(cut.data(), uint32_t(cut.size())));
    EXPECT_FALSE(field.SetPicture(short_.get(), 50));
    EXPECT_FALSE(field.SetPicture(in.get(), 50, uint32_t(bitmap.size() + 1)));
    EXPECT_FALSE(field.SetPicture(nullptr, 50));
    std::vector<uint8_t> after(field.GetDataSize());
    field.ReadData(after.data(), uint32_t(after.size()));
    EXPECT_EQ(after, at50);
}

TEST_F(ApiFieldTest, PictureHeaderOperationsGiveBackWhatWasPut) {
    Opened o(DataBasePath("picture-header", fbl::kBigEndianMark), fbl::kBigEndianMark);
    ODK_Picture& field = o.table->picture;
    o.table->SetBlank();
    uint32_t length = 99;
    uint16_t kind = 99;
    EXPECT_EQ(field.GetPictureHeader(&length, &kind), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kind, 0);

    // Kind 20: the data is a JPEG stream; it comes back exactly. The kind
    // keeps its low 16 bits only.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    field.PutPictureHeader(0x10014, jpeg.data(), uint32_t(jpeg.size()));
    std::unique_ptr<uint8_t[]> got(field.GetPictureHeader(&length, &kind));
    EXPECT_EQ(kind, 20);
    ASSERT_EQ(length, jpeg.size());
    EXPECT_EQ(std::vector<uint8_t>(got.get(), got.get() + length), jpeg);

    // Into a caller's buffer: the stored payload (header and data) must fit.
    std::vector<uint8_t> room(jpeg.size() + 10 + 4, 0xEE);
    EXPECT_EQ(field.GetPictureHeader(&length, &kind, room.data(), uint32_t(jpeg.size() + 10)), room.data());
    EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + length), jpeg);
    EXPECT_EQ(room[jpeg.size() + 10], 0xEE) << "nothing past the room given";
    std::vector<uint8_t> small(jpeg.size() + 9);
    try {
        field.GetPictureHeader(&length, &kind, small.data(), uint32_t(small.size()));
        ADD_FAILURE() << "a payload larger than the buffer was taken";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kWrongParameterType);
    }

    // Another kind is handed back raw, with its 10-byte picture header.
    const std::vector<uint8_t> raw = {9, 8, 7};
    field.PutPictureHeader(7, raw.data(), uint32_t(raw.size()));
    got.reset(field.GetPictureHeader(&length, &kind));
    EXPECT_EQ(kind, 7);
    ASSERT_EQ(length, raw.size() + 10);
    EXPECT_EQ(std::vector<uint8_t>(got.get() + 10, got.get() + length), raw);
    EXPECT_EQ(field.GetPicture(), nullptr) << "a kind other than 20 is no picture";
}

TEST_F(ApiFieldTest, UnboundPictureFieldGivesNone) {
    ODK_Picture field("loose", 1024);
    const std::vector<uint8_t> bitmap = Gradient24(8, 8);
    PicturePtr in = Own(FBL_NewPicture(bitmap.data(), uint32_t(bitmap.size())));
    uint32_t length = 5;
    uint16_t kind = 5;
    EXPECT_EQ(field.GetPicture(), nullptr);
    EXPECT_FALSE(field.SetPicture(in.get(), 50));
    EXPECT_EQ(field.GetPictureHeader(&length, &kind), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kind, 0);
    EXPECT_NO_THROW(field.PutPictureHeader(20, "x", 1));
}

// A stream cjpeg makes from a PPM, stored raw, decodes to the pixels djpeg
// decodes from it: the picture reader and the tools agree.
TEST_F(ApiFieldTest, PictureOfACjpegStreamMatchesDjpeg) {
    ASSERT_TRUE(fbl_test::RunHostShell("command -v cjpeg >/dev/null 2>&1 && command -v djpeg >/dev/null 2>&1"))
        << "cjpeg and djpeg come with libjpeg-turbo-progs";
    const uint32_t w = 20, h = 12;
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ppm += {char(10 * x), char(20 * y), char(200 - 5 * x)};
    const std::string in = fbl_test::PathIn("cjpeg-in.ppm"), jpg = fbl_test::PathIn("cjpeg.jpg"),
                      back = fbl_test::PathIn("djpeg-out.ppm");
    fbl_test::PutDiskBytes(in, std::vector<uint8_t>(ppm.begin(), ppm.end()));
    ASSERT_TRUE(fbl_test::RunHostShell("cjpeg -quality 90 -outfile '" + fbl_test::HostPath(jpg) + "' '" +
                                       fbl_test::HostPath(in) + "'"));
    ASSERT_TRUE(fbl_test::RunHostShell("djpeg -pnm -outfile '" + fbl_test::HostPath(back) + "' '" +
                                       fbl_test::HostPath(jpg) + "'"));
    const std::vector<uint8_t> stream = fbl_test::DiskBytes(jpg), decoded = fbl_test::DiskBytes(back);
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ASSERT_EQ(decoded.size(), head.size() + size_t{w} * h * 3);
    ASSERT_EQ(std::string(decoded.begin(), decoded.begin() + long(head.size())), head);

    Opened o(DataBasePath("picture-cjpeg", fbl::kLittleEndianMark), fbl::kLittleEndianMark);
    o.table->SetBlank();
    o.table->picture.PutPictureHeader(20, stream.data(), uint32_t(stream.size()));
    PicturePtr out = Own(o.table->picture.GetPicture());
    ASSERT_NE(out, nullptr);
    const uint8_t* bmp = FBL_PictureBytes(out.get());
    ASSERT_EQ(FBL_PictureSize(out.get()), 40 + size_t{Stride24(w)} * h);
    EXPECT_EQ(fbl::LoadLE32(bmp + 4), w);
    EXPECT_EQ(fbl::LoadLE32(bmp + 8), h);
    EXPECT_EQ(fbl::LoadLE16(bmp + 14), 24);
    int largest = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The PPM's rows top-down in red, green, blue; the bitmap's
                // bottom-up in blue, green, red.
                int want = decoded[head.size() + (size_t{y} * w + x) * 3 + size_t(c)];
                int have = bmp[40 + size_t{h - 1 - y} * Stride24(w) + x * 3 + size_t(2 - c)];
                largest = std::max(largest, std::abs(want - have));
            }
    EXPECT_LE(largest, 2) << "the same stream decodes alike";
}
