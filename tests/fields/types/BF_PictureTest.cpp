// The Picture field: bitmaps of several sizes and depths through JPEG and
// back, the stored form in both byte orders (checked also by djpeg), raw
// payloads, and truncated, damaged and unreadable values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fields/types/BF_Picture.h"
#include "tests/fields/BLOBFieldSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

using namespace fbl_test;

namespace {

using PicturePtr = std::unique_ptr<FBL_Picture, void (*)(FBL_Picture*)>;
// A null picture may be wrapped as well, because unique_ptr does not call its deleter on null.
// That lets the tests compare what ReadPicture returned with nullptr directly.
PicturePtr Own(FBL_Picture* p) { return PicturePtr(p, FBL_DeletePicture); }

// Bytes in one row, rounded up to a multiple of four as bitmaps require. Three pixels of 24 bits
// are 72 bits: (72 + 31) / 32 = 3 words, so 12 bytes, of which the last 3 are padding.
uint32_t Stride(uint32_t width, uint32_t bits) { return ((width * bits + 31) / 32) * 4; }

// A packed bitmap: the 40-byte header, the colour table, the rows bottom-up.
std::vector<uint8_t> MakeBitmap(uint32_t width, uint32_t height, uint32_t bits,
                                const std::vector<uint32_t>& table = {}, uint32_t compression = 0) {
    uint32_t stride = Stride(width, bits);
    // The pixels start as zero, which the depth test relies on when it ORs bits into the rows.
    // size_t keeps the product of stride and height out of 32-bit arithmetic.
    std::vector<uint8_t> b(40 + table.size() * 4 + size_t{stride} * height, 0);
    fbl::StoreLE32(b.data(), 40);
    fbl::StoreLE32(b.data() + 4, width);
    fbl::StoreLE32(b.data() + 8, height);
    fbl::StoreLE16(b.data() + 12, 1);
    fbl::StoreLE16(b.data() + 14, static_cast<uint16_t>(bits));
    fbl::StoreLE32(b.data() + 16, compression);
    // The entry count must match the table written below, since Row reads it back to find where
    // the pixels start.
    fbl::StoreLE32(b.data() + 32, static_cast<uint32_t>(table.size()));
    for (size_t i = 0; i < table.size(); ++i) fbl::StoreLE32(b.data() + 40 + i * 4, table[i]);
    return b;
}

// Finds a row from the header fields inside the bitmap, so the same helper serves bitmaps made
// here and decoded ones. Rows are stored bottom-up: in a 3 by 2 picture of 24 bits, row 0 starts
// at 40 + 1 * 12 = 52 and row 1 at 40. The height must be positive and y below it, and the pointer
// lasts only until the vector reallocates.
uint8_t* Row(std::vector<uint8_t>& b, uint32_t y) {  // image row y, top first
    uint32_t width = fbl::LoadLE32(b.data() + 4), height = fbl::LoadLE32(b.data() + 8);
    uint32_t bits = fbl::LoadLE16(b.data() + 14), colours = fbl::LoadLE32(b.data() + 32);
    return b.data() + 40 + colours * 4 + size_t{height - 1 - y} * Stride(width, bits);
}

// Smooth colours (a few steps a pixel on pictures of every size): what
// JPEG keeps closely.
uint8_t Red(uint32_t x, uint32_t, uint32_t w, uint32_t) { return static_cast<uint8_t>(255 * x / (w < 64 ? 64 : w)); }
// The divisor is at least 64, so neighbouring rows differ by at most 4 even in a tiny picture. At
// height 30 the last row gets 255 * 29 / 64 = 115; at height 120 it gets 252.
uint8_t Green(uint32_t, uint32_t y, uint32_t, uint32_t h) { return static_cast<uint8_t>(255 * y / (h < 64 ? 64 : h)); }
uint8_t Blue(uint32_t, uint32_t, uint32_t, uint32_t) { return 128; }

std::vector<uint8_t> Gradient24(uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = MakeBitmap(w, h, 24);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A 24-bit pixel is stored blue, green, red, the reverse of the order in which the
            // colour functions are named.
            uint8_t* p = Row(b, y) + x * 3;
            p[0] = Blue(x, y, w, h);
            p[1] = Green(x, y, w, h);
            p[2] = Red(x, y, w, h);
        }
    return b;
}

// Mean and largest difference of the decoded 24-bit picture from a colour
// function over the image.
struct Difference {
    double mean = 0;
    int largest = 0;
};
// Calls colour(x, y, rgb) for the expected values and takes the absolute difference per channel.
// The picture must be a 24-bit one of at least w by h pixels: rows are located by its own header,
// but the loops run to the w and h passed in.
template <class F>
Difference Compare(const FBL_Picture* picture, uint32_t w, uint32_t h, F colour) {
    // A copy is made because Row takes a mutable vector, while the picture hands out its bytes for
    // reading.
    std::vector<uint8_t> b(FBL_PictureBytes(picture), FBL_PictureBytes(picture) + FBL_PictureSize(picture));
    Difference d;
    uint64_t sum = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t want[3];
            colour(x, y, want);  // red, green, blue
            const uint8_t* p = Row(b, y) + x * 3;
            // Turned round from the stored blue, green, red, so that index c means the same
            // channel in got and want.
            int got[3] = {p[2], p[1], p[0]};
            for (int c = 0; c < 3; ++c) {
                int diff = std::abs(got[c] - want[c]);
                sum += static_cast<uint64_t>(diff);
                if (diff > d.largest) d.largest = diff;
            }
        }
    // Averaged over channel samples, not pixels, hence the factor 3.
    d.mean = static_cast<double>(sum) / (3.0 * w * h);
    return d;
}

// A factory rather than a finished field: each call creates a new BF_Picture.
BLOBTable::Maker PictureMaker() {
    return [] { return new BF_Picture("picture"); };
}

// The cast is unchecked. It holds because the BLOBTables in these tests are built with
// PictureMaker; a table made with another maker must not be passed here.
BF_Picture* PictureOf(BLOBTable& t) { return static_cast<BF_Picture*>(t.field); }

class PictureField : public ::testing::TestWithParam<BLOBCase> {};

struct SizeCase {
    uint32_t width, height;
};
// The widths exercise the row padding at 24 bits: 1, 3, 17 and 201 pixels take 3, 9, 51 and 603
// bytes and are padded to 4, 12, 52 and 604, while 64 pixels take 192 and need none.
const SizeCase kSizes[] = {{1, 1}, {3, 2}, {17, 9}, {64, 48}, {201, 120}};

TEST_P(PictureField, BitmapsThroughJPEGAndBack) {
    BLOBTable t(std::string("pround-") + GetParam().name, GetParam(), PictureMaker());
    for (const SizeCase& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        std::vector<uint8_t> bitmap = Gradient24(s.width, s.height);
        PicturePtr in = Own(FBL_NewPicture(bitmap.data(), static_cast<uint32_t>(bitmap.size())));
        ASSERT_TRUE(PictureOf(t)->WritePicture(in.get(), 90, 0));
        t.table->AddRecord();
    }
    t.Reopen();
    for (uint32_t r = 1; r <= std::size(kSizes); ++r) {
        // Records are numbered from 1 in the order they were added, so record r holds the picture
        // of kSizes[r - 1].
        const SizeCase& s = kSizes[r - 1];
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        t.table->GoToRecord(r);
        PicturePtr out = Own(PictureOf(t)->ReadPicture());
        ASSERT_NE(out, nullptr);
        const uint8_t* h = FBL_PictureBytes(out.get());
        EXPECT_EQ(fbl::LoadLE32(h + 4), s.width);
        EXPECT_EQ(fbl::LoadLE32(h + 8), s.height);
        EXPECT_EQ(fbl::LoadLE16(h + 14), 24);
        // The decoded bitmap has a 40-byte header, no colour table and padded rows: for 17 by 9
        // that is 40 + 52 * 9 = 508 bytes.
        EXPECT_EQ(FBL_PictureSize(out.get()), 40 + Stride(s.width, 24) * s.height);
        Difference d = Compare(out.get(), s.width, s.height, [&](uint32_t x, uint32_t y, uint8_t* c) {
            c[0] = Red(x, y, s.width, s.height);
            c[1] = Green(x, y, s.width, s.height);
            c[2] = Blue(x, y, s.width, s.height);
        });
        // JPEG is lossy, so equality cannot be asked for. The mean catches a picture that is off
        // as a whole, such as one with swapped channels; the largest difference catches a few
        // misplaced pixels that the mean would hide.
        EXPECT_LT(d.mean, 4.0);
        EXPECT_LT(d.largest, 48);
    }
    EXPECT_EQ(t.Diagnosis(), "");
}

TEST_P(PictureField, TheStoredFormInTheDatabasesOrder) {
    BLOBTable t(std::string("pform-") + GetParam().name, GetParam(), PictureMaker());
    std::vector<uint8_t> bitmap = Gradient24(40, 30);
    PicturePtr in = Own(FBL_NewPicture(bitmap.data(), static_cast<uint32_t>(bitmap.size())));
    ASSERT_TRUE(PictureOf(t)->WritePicture(in.get(), 75, 0));
    uint32_t n = t.field->GetDataLength();
    std::vector<uint8_t> value(n);
    t.field->ReadData(value.data(), n, 0);
    bool little = GetParam().order == fbl::kLittleEndianMark;
    // The kind and the payload length are 32-bit words in the database's byte order, so the same
    // kind 20 has two byte patterns.
    const uint8_t kind[4] = {0, 0, 0, 20};
    const uint8_t kindLE[4] = {20, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(value.data(), little ? kindLE : kind, 4));
    uint32_t payload = little ? fbl::LoadLE32(value.data() + 4) : fbl::LoadBE32(value.data() + 4);
    // The length word counts what follows the two leading words: the 10-byte header and the
    // stream, but not the 8 bytes before them.
    EXPECT_EQ(payload + 8, n);
    uint32_t jpeg = payload - 10;
    // Unlike the two words before it, the 10-byte header is little-endian in both kinds of
    // database. It starts with the low 16 bits of the stream length and ends with height, then
    // width, which is why 30 comes before 40.
    EXPECT_EQ(fbl::LoadLE16(value.data() + 8), static_cast<uint16_t>(jpeg));
    EXPECT_EQ(fbl::LoadLE16(value.data() + 10), 0);
    EXPECT_EQ(fbl::LoadLE16(value.data() + 12), 0);
    EXPECT_EQ(fbl::LoadLE16(value.data() + 14), 30);
    EXPECT_EQ(fbl::LoadLE16(value.data() + 16), 40);
    // The stream starts at 4 + 4 + 10 = 18 with the JPEG start-of-image marker FF D8 and runs to
    // the very end of the value, where the end-of-image marker FF D9 stands.
    EXPECT_EQ(value[18], 0xFF);
    EXPECT_EQ(value[19], 0xD8);
    EXPECT_EQ(value[n - 2], 0xFF);
    EXPECT_EQ(value[n - 1], 0xD9);

    // The raw read hands back the stream alone; djpeg decodes it.
    uint32_t length = 0;
    uint16_t k = 0;
    // Called without a buffer, the method allocates an array that the caller must free with
    // delete[], hence the array form of unique_ptr.
    std::unique_ptr<uint8_t[]> stream(PictureOf(t)->GetPictureHeader(&length, &k));
    EXPECT_EQ(k, 20);
    ASSERT_EQ(length, jpeg);
    EXPECT_EQ(0, std::memcmp(stream.get(), value.data() + 18, jpeg));
    // The case name is part of the path, so the parameter cases do not overwrite one another's
    // files.
    std::string path = PathIn(std::string("pform-") + GetParam().name + ".jpg");
    PutDiskBytes(path, std::vector<uint8_t>(stream.get(), stream.get() + length));
    // djpeg is required (libjpeg-turbo-progs, which .ci/deps.sh installs on
    // every leg): without it the test fails rather than skips.
    ASSERT_TRUE(RunHostShell("command -v djpeg >/dev/null 2>&1")) << "djpeg is not installed (libjpeg-turbo-progs)";
    std::string pnm = path + ".ppm";
    ASSERT_TRUE(RunHostShell("djpeg -pnm -outfile '" + HostPath(pnm) + "' '" + HostPath(path) + "'"));
    std::vector<uint8_t> decoded = DiskBytes(pnm);
    // The expected PPM head is exactly 9 characters long. The min keeps a shorter output from
    // being read past its end; it then simply fails the comparison.
    std::string head(decoded.begin(), decoded.begin() + std::min<size_t>(decoded.size(), 9));
    EXPECT_EQ(head, "P6\n40 30\n");
}

TEST_P(PictureField, QualityAboveAHundredIsTheDefault) {
    BLOBTable t(std::string("pquality-") + GetParam().name, GetParam(), PictureMaker());
    std::vector<uint8_t> bitmap = Gradient24(32, 32);
    PicturePtr in = Own(FBL_NewPicture(bitmap.data(), static_cast<uint32_t>(bitmap.size())));
    // Overwrites the same field value at the given quality and returns its stored bytes. The
    // length is asked for after the write, because it changes with the quality.
    auto stored = [&](uint16_t q) {
        EXPECT_TRUE(PictureOf(t)->WritePicture(in.get(), q, 0));
        std::vector<uint8_t> v(t.field->GetDataLength());
        t.field->ReadData(v.data(), static_cast<uint32_t>(v.size()), 0);
        return v;
    };
    EXPECT_EQ(PictureOf(t)->GetDefaultQuality(), 50);
    std::vector<uint8_t> at101 = stored(101), at50 = stored(50), at95 = stored(95);
    EXPECT_EQ(at101, at50);
    // Without this the equality above would prove little: it would also hold if the quality were
    // ignored altogether.
    EXPECT_NE(at95, at50);
    EXPECT_GT(at95.size(), at50.size());
}

TEST_P(PictureField, RawPayloads) {
    BLOBTable t(std::string("praw-") + GetParam().name, GetParam(), PictureMaker());
    BF_Picture* f = PictureOf(t);
    // The example of kind 20 with 1,000 bytes of stream.
    std::vector<uint8_t> data = ValueBytes(1000, 4);
    // The two marker bytes make the random payload pass for a JPEG stream, which the later steps
    // contrast with other kinds and with a missing marker.
    data[0] = 0xFF;
    data[1] = 0xD8;
    f->PutPictureHeader(20, data.data(), 1000);
    // Only the 1000 stream bytes were passed in; the field itself adds the kind, the length and
    // the 10-byte header, 1018 bytes in all.
    EXPECT_EQ(f->GetDataLength(), 4u + 4 + 10 + 1000);
    uint8_t words[8];
    f->ReadData(words, 8, 0);
    bool swap = f->ValueFileIsSwapped();
    EXPECT_EQ(fbl::Load32(words + 4, swap), 1010u);
    uint32_t length = 0;
    uint16_t kind = 0;
    std::vector<uint8_t> room(1010);
    // With a buffer given, the result is that same buffer, so there is nothing to free.
    EXPECT_EQ(f->GetPictureHeader(&length, &kind, room.data(), 1010), room.data());
    EXPECT_EQ(kind, 20);
    ASSERT_EQ(length, 1000u);
    EXPECT_EQ(0, std::memcmp(room.data(), data.data(), 1000));
    // Too small a buffer is refused, not overrun.
    try {
        // The buffer must hold the whole payload of 1010 bytes, although only 1000 are handed
        // back: 1009 would be room enough for the stream and is still refused.
        f->GetPictureHeader(&length, &kind, room.data(), 1009);
        ADD_FAILURE() << "a buffer smaller than the payload must be refused";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kWrongParameterType);
    }
    // Another kind comes back as it was put, also when it holds FF D8.
    f->PutPictureHeader(7, data.data(), 1000);
    std::unique_ptr<uint8_t[]> raw(f->GetPictureHeader(&length, &kind));
    EXPECT_EQ(kind, 7);
    // The 10-byte header is stripped for kind 20 only, so here the length includes it and the data
    // begins at offset 10.
    ASSERT_EQ(length, 1010u);
    EXPECT_EQ(0, std::memcmp(raw.get() + 10, data.data(), 1000));
    EXPECT_EQ(f->ReadPicture(), nullptr) << "not a JPEG picture";
    // Kind 20 without the start-of-image marker at 10: the payload raw.
    data[0] = 0x12;
    f->PutPictureHeader(20, data.data(), 1000);
    PicturePtr p = Own(f->ReadPicture());
    ASSERT_NE(p, nullptr);
    // ReadPicture does not fail here: it returns a picture whose bytes are the payload as stored,
    // with the 10 header bytes still in front.
    ASSERT_EQ(FBL_PictureSize(p.get()), 1010u);
    EXPECT_EQ(0, std::memcmp(FBL_PictureBytes(p.get()) + 10, data.data(), 1000));
    // An empty payload of kind 20 gives none.
    f->PutPictureHeader(20, nullptr, 0);
    // Even an empty put is cut back by hand to the two leading words, and the length word is set
    // to zero. Zero has the same bytes in either order, so no swap is needed.
    t.field->SetDataLength(8);
    uint8_t zero[4] = {};
    t.field->WriteData(zero, 4, 4);
    EXPECT_EQ(f->ReadPicture(), nullptr);
    EXPECT_EQ(f->GetPictureHeader(&length, &kind, room.data(), 0), room.data());
    EXPECT_EQ(length, 0u);
    // No value: none.
    t.field->DeleteData();
    EXPECT_EQ(f->ReadPicture(), nullptr);
    EXPECT_EQ(f->GetPictureHeader(&length, &kind), nullptr);
}

TEST_P(PictureField, TruncatedAndDamagedValues) {
    BLOBTable t(std::string("pdamage-") + GetParam().name, GetParam(), PictureMaker());
    BF_Picture* f = PictureOf(t);
    std::vector<uint8_t> bitmap = Gradient24(24, 24);
    PicturePtr in = Own(FBL_NewPicture(bitmap.data(), static_cast<uint32_t>(bitmap.size())));
    ASSERT_TRUE(f->WritePicture(in.get(), 80, 0));
    uint32_t n = t.field->GetDataLength();
    std::vector<uint8_t> good(n);
    t.field->ReadData(good.data(), n, 0);
    // The cases with cut values count on a write at offset 0 leaving no tail of the longer value
    // stored before.
    auto put = [&](const std::vector<uint8_t>& v) { t.field->WriteData(v.data(), static_cast<uint32_t>(v.size()), 0); };
    // Tries both readers on the current value, ReadPicture first and GetPictureHeader second; each
    // has to throw kDataFileError. Should one return instead, its result is freed and the failure
    // recorded.
    auto expectDamaged = [&](const char* what) {
        SCOPED_TRACE(what);
        uint32_t length;
        uint16_t kind;
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0) {
                    Own(f->ReadPicture());
                } else {
                    delete[] f->GetPictureHeader(&length, &kind);
                }
                ADD_FAILURE() << "a damaged value must be refused";
            } catch (const xFBL_Exception& e) {
                EXPECT_EQ(e.GetCode(), fbl::kDataFileError);
            }
        }
    };
    // The value cut behind its length word.
    std::vector<uint8_t> cut(good.begin(), good.begin() + n / 2);
    put(cut);
    expectDamaged("cut");
    // Shorter than the 8-byte header.
    put(std::vector<uint8_t>(good.begin(), good.begin() + 6));
    expectDamaged("no header");
    // A length word far past the stored bytes.
    std::vector<uint8_t> huge = good;
    // Stored in the value's own byte order, so that the reader sees this very number.
    fbl::Store32(huge.data() + 4, 0x7FFFFFF0u, f->ValueFileIsSwapped());
    put(huge);
    expectDamaged("length past the end");
    // A stream damaged inside, or cut with its length word fitted: none,
    // never a crash.
    std::vector<uint8_t> garbled = good;
    // The first 40 bytes and the closing marker stay intact, so the damage lies within the stream.
    // Each byte touched does change: v * 7 + 1 equals v modulo 256 only if 6v + 1 is a multiple of
    // 256, and 6v + 1 is odd.
    for (uint32_t i = 40; i < n - 2; i += 3) garbled[i] = static_cast<uint8_t>(garbled[i] * 7 + 1);
    put(garbled);
    PicturePtr g = Own(f->ReadPicture());
    // Both outcomes are allowed, since a decoder may recover from damaged data or give up. A
    // picture that does come back must still have the frame's width.
    if (g) {
        EXPECT_EQ(fbl::LoadLE32(FBL_PictureBytes(g.get()) + 4), 24u) << "a picture of the frame's size";
    }
    std::vector<uint8_t> shortened(good.begin(), good.begin() + 18 + 30);
    // 48 bytes are kept: 8 for the leading words, 10 of header and 30 of stream. A length of 40
    // matches them, so the length check passes and it is left to the decoder to find no frame.
    fbl::Store32(shortened.data() + 4, 40, f->ValueFileIsSwapped());
    put(shortened);
    EXPECT_EQ(Own(f->ReadPicture()), nullptr) << "a stream without its frame";
    put(good);
    EXPECT_NE(Own(f->ReadPicture()), nullptr);
}

TEST_P(PictureField, UnreadableBitmapsStoreNothing) {
    BLOBTable t(std::string("pbad-") + GetParam().name, GetParam(), PictureMaker());
    BF_Picture* f = PictureOf(t);
    std::vector<uint8_t> good = Gradient24(8, 8);
    // One byte short of the full rows.
    std::vector<uint8_t> shortRows(good.begin(), good.end() - 1);
    std::vector<uint8_t> badBits = good;
    fbl::StoreLE16(badBits.data() + 14, 3);
    std::vector<uint8_t> zeroWidth = good;
    fbl::StoreLE32(zeroWidth.data() + 4, 0);
    std::vector<uint8_t> negative = good;
    // A negative height marks a top-down bitmap in the Windows format; such bitmaps are not
    // accepted here.
    fbl::StoreLE32(negative.data() + 8, static_cast<uint32_t>(-8));
    std::vector<uint8_t> compressed = MakeBitmap(8, 8, 24, {}, 1);
    std::vector<uint8_t> tableTooLong = good;
    // 5000 entries would take 20000 bytes, far more than the bitmap holds.
    fbl::StoreLE32(tableTooLong.data() + 32, 5000);
    std::vector<uint8_t> header(good.begin(), good.begin() + 39);
    std::vector<uint8_t> largerHeader = good;
    fbl::StoreLE32(largerHeader.data(), 108);
    // Four bits can address 16 entries, so a table of 17 is refused.
    std::vector<uint8_t> tableTooLarge = MakeBitmap(4, 4, 4, std::vector<uint32_t>(17, 0));
    // Index 2 of a two-entry table: refused, not stored black.
    std::vector<uint8_t> indexPastTable = MakeBitmap(4, 4, 4, {0x00FF0000u, 0x0000FF00u});
    // The low half of byte 1 is pixel 3 of the row, which now asks for entry 2 where only 0 and 1
    // exist.
    Row(indexPastTable, 2)[1] = 0x02;
    const std::vector<uint8_t>* cases[] = {&shortRows,    &badBits,       &zeroWidth,     &negative,      &compressed,
                                           &tableTooLong, &header,        &largerHeader,  &tableTooLarge, &indexPastTable};
    for (const std::vector<uint8_t>* c : cases) {
        PicturePtr p = Own(FBL_NewPicture(c->data(), static_cast<uint32_t>(c->size())));
        EXPECT_FALSE(f->WritePicture(p.get(), 50, 0));
        // This holds for each case only because no write before it succeeded, so an accepted
        // bitmap must not be put ahead of these checks.
        EXPECT_TRUE(f->IsNull()) << "nothing is stored";
    }
    EXPECT_FALSE(f->WritePicture(nullptr, 50, 0));
    PicturePtr empty = Own(FBL_NewPicture(nullptr, 0));
    EXPECT_FALSE(f->WritePicture(empty.get(), 50, 0));
    PicturePtr p = Own(FBL_NewPicture(good.data(), static_cast<uint32_t>(good.size())));
    // The 8 by 8 bitmap has 40 + 24 * 8 = 232 bytes, so 233 is asked for.
    EXPECT_FALSE(f->WritePicture(p.get(), 50, static_cast<uint32_t>(good.size()) + 1)) << "more than its bytes";
    EXPECT_FALSE(f->WritePicture(p.get(), 50, 20)) << "a size that cuts the header";
    EXPECT_TRUE(f->IsNull());
    // A bitmap with bytes after its rows still reads when cut short of
    // them: a size below the picture's is refused all the same.
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), 64, 0x5A);
    PicturePtr longer = Own(FBL_NewPicture(trailing.data(), static_cast<uint32_t>(trailing.size())));
    // 232 bytes would cover the header and all rows, yet the picture holds 296. The same size is
    // accepted at the end for the picture that is exactly that long.
    EXPECT_FALSE(f->WritePicture(longer.get(), 50, static_cast<uint32_t>(good.size()))) << "a cut picture";
    EXPECT_FALSE(f->WritePicture(longer.get(), 50, static_cast<uint32_t>(trailing.size()) - 1)) << "a cut picture";
    EXPECT_TRUE(f->IsNull());
    EXPECT_TRUE(f->WritePicture(p.get(), 50, static_cast<uint32_t>(good.size())));
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureField, ::testing::ValuesIn(kBLOBCases), BLOBCaseName);

// The bitmap depths the platform reads, each decoded back as 24 bits.
struct DepthCase {
    const char* name;
    uint32_t bits;
};
// 24 bits is absent because the gradients above already use it.
const DepthCase kDepths[] = {{"1", 1}, {"4", 4}, {"8", 8}, {"16", 16}, {"32", 32}};

TEST(PictureConversion, EveryDepthGivesItsColours) {
    for (const DepthCase& c : kDepths) {
        SCOPED_TRACE(c.name);
        const uint32_t w = 16, h = 16;
        // Left half one colour, right half another: red and blue.
        std::vector<uint32_t> table;
        // Entry 0 is red and entry 1 is blue: 0x00FF0000 is stored as 00 00 FF 00. The deeper
        // formats carry their colours in the pixels and get no table.
        if (c.bits <= 8) table = {0x00FF0000u, 0x000000FFu};  // blue, green, red, 0 little-endian
        std::vector<uint8_t> b = MakeBitmap(w, h, c.bits, table);
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = Row(b, y);
            for (uint32_t x = 0; x < w; ++x) {
                bool right = x >= w / 2;
                switch (c.bits) {
                    // The leftmost pixel is the highest bit: x = 8 sets 0x80 in byte 1.
                    case 1: row[x / 8] |= static_cast<uint8_t>((right ? 1 : 0) << (7 - x % 8)); break;
                    // The even pixel takes the high half of the byte: x = 8 adds 0x10 to byte 4
                    // and x = 9 adds 0x01.
                    case 4: row[x / 2] |= static_cast<uint8_t>((right ? 1 : 0) << (x % 2 == 0 ? 4 : 0)); break;
                    case 8: row[x] = right ? 1 : 0; break;
                    // Five bits per channel with red on top: 0x7C00 is full red and 0x001F full
                    // blue.
                    case 16: fbl::StoreLE16(row + x * 2, right ? 0x001F : 0x7C00); break;
                    default:
                        row[x * 4] = right ? 255 : 0;
                        row[x * 4 + 2] = right ? 0 : 255;
                        break;
                }
            }
        }
        PicturePtr in = Own(FBL_NewPicture(b.data(), static_cast<uint32_t>(b.size())));
        uint8_t header[10];
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(FBL_PictureToJPEG(in.get(), 95, header, &jpeg));
        PicturePtr out = Own(FBL_JPEGToPicture(jpeg.data(), static_cast<uint32_t>(jpeg.size())));
        ASSERT_NE(out, nullptr);
        // Five bits grow to eight by setting the three new low bits: 31 becomes 31 * 8 + 7 = 255
        // and 0 becomes 7, so a 16-bit picture has no pure zero.
        uint8_t low = c.bits == 16 ? 7 : 0;
        Difference d = Compare(out.get(), w, h, [&](uint32_t x, uint32_t, uint8_t* rgb) {
            bool right = x >= w / 2;
            rgb[0] = right ? low : 255;
            rgb[1] = low;
            rgb[2] = right ? 255 : low;
        });
        // The bound is wider than for the gradients, because JPEG keeps a sharp colour edge less
        // closely than a smooth slope.
        EXPECT_LT(d.mean, 12.0);
    }
    // A 16-bit white pixel becomes 255s, black 7s.
    std::vector<uint8_t> b = MakeBitmap(8, 8, 16);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) fbl::StoreLE16(Row(b, y) + x * 2, y < 4 ? 0x7FFF : 0x0000);
    PicturePtr in = Own(FBL_NewPicture(b.data(), static_cast<uint32_t>(b.size())));
    uint8_t header[10];
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(FBL_PictureToJPEG(in.get(), 100, header, &jpeg));
    PicturePtr out = Own(FBL_JPEGToPicture(jpeg.data(), static_cast<uint32_t>(jpeg.size())));
    ASSERT_NE(out, nullptr);
    Difference d = Compare(out.get(), 8, 8, [](uint32_t, uint32_t y, uint8_t* rgb) {
        rgb[0] = rgb[1] = rgb[2] = y < 4 ? 255 : 7;
    });
    EXPECT_LT(d.mean, 8.0);
    // Two bytes hold no more than the start marker. The decoder answers with null, as it does for
    // no data at all.
    EXPECT_EQ(FBL_JPEGToPicture(jpeg.data(), 2), nullptr);
    EXPECT_EQ(FBL_JPEGToPicture(nullptr, 0), nullptr);
}

} // namespace
