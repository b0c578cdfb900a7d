// The BLOB_, BINARY_, PICTURE_ and MEMBUFFER_ commands through the stand-in
// host: bytes through memory buffers and host variables (with offsets and a
// 1 MiB value), pictures out and back, binary values into buffers, and every
// hostile number and size refused without touching memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/API_Registry.h"
#include "api/XCMD_BlobCommands.h"
#include "core/FBL_ByteOrder.h"
#include "tests/api/ODK_ApiSupport.h"
#include "tests/api/XCMD_ScriptSteps.h"
#include "tests/api/XCMD_TestPlugin.h"

namespace {

using fbl_test::Step;

// Bitmap rows are padded to a multiple of four bytes, so the bit count is rounded up to whole
// 32-bit words. A width of 24 gives 576 bits, 18 words and 72 bytes with no padding; a width of 5
// gives 120 bits, 4 words and 16 bytes for 15 bytes of pixels. The arithmetic is 32-bit, so it
// holds only for small widths such as those used here.
uint32_t Stride24(uint32_t width) { return ((width * 24 + 31) / 32) * 4; }

// A packed 24-bit bitmap of a smooth gradient, rows bottom-up.
std::string Gradient24(uint32_t width, uint32_t height) {
    // Forty header bytes come before the rows. Filling with zeros also sets the header fields not
    // stored below, among them the compression field, where zero means plain uncompressed pixels,
    // and it clears the row padding. A 24 by 18 bitmap takes 40 + 72 * 18 = 1336 bytes.
    std::string b(40 + size_t{Stride24(width)} * height, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    fbl::StoreLE32(p, 40);
    fbl::StoreLE32(p + 4, width);
    fbl::StoreLE32(p + 8, height);
    fbl::StoreLE16(p + 12, 1);
    fbl::StoreLE16(p + 14, 24);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The offset is widened to size_t before it is multiplied by the stride, and x
            // advances by three bytes per pixel.
            uint8_t* px = p + 40 + size_t{y} * Stride24(width) + x * 3;
            // The factors keep each channel below 256 for the sizes used here: at 32 by 32 the
            // largest values are 186, 186 and 162. A wrap from 255 to 0 would put a sharp edge
            // into the gradient, which lossy compression reproduces badly.
            px[0] = uint8_t(x * 6);
            px[1] = uint8_t(y * 6);
            px[2] = uint8_t(100 + x + y);
        }
    return b;
}

// Bytes of every value 0..255 over and over, shifted by a seed.
std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // i * 7 alone repeats every 256 bytes, so data shifted by a whole number of such blocks would
    // look right. The slow i / 251 term breaks that: with seed 3, byte 0 is 3 and byte 256 is 4.
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + seed + i / 251) & 0xFF);
    return s;
}

// A variable that does not exist fails the test here, though the test goes on. An expected empty
// string therefore means that the variable was set and is empty, not that it is absent.
std::string Variable(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(XHost::GetVariable(name, &bytes)) << name;
    return bytes;
}

// Unlike Variable(), this records no failure, so tests can use it to assert that a command set no
// variable.
bool HasVariable(const std::string& name) {
    std::string bytes;
    return XHost::GetVariable(name, &bytes);
}

// Each test starts with a new database holding one field of each kind. RunSteps keeps a step's
// result under the name in its third entry, and later steps use it by writing that name in braces,
// also across separate RunSteps calls.
class BlobCommandsTest : public fbl_test::ScriptTest {
protected:
    fbl_test::ApiPaths db1{"cmd_blobs"};

    void SetUp() override {
        // Host variables are static to XHost and outlive a test. A leftover "v" would break the
        // tests that check that nothing was handed to the host.
        XHost::ClearVariables();
        // The path must be saved before the steps run, because DATABASE_CREATE refers to it as
        // {path}.
        saved["path"] = db1.path;
        // The lengths of "fixed" (8) and "var" (300) are the limits to which the binary test
        // expects long values to be cut, so changing them here changes the results expected there.
        RunSteps({
            {{"INIT"}, ""},
            {{"DATABASE_CREATE", "{path}"}, "*", "db"},
            {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "Things"}, "*", "bo"},
            {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "blob", "BLOB", "4096"}, "*", "blob"},
            {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "copy", "BLOB", "1024"}, "*", "copy"},
            {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "text", "Text", "512"}, "*", "text"},
            {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "pic", "Picture", "2048"}, "*", "pic"},
            {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "fixed", "FixedBinary", "8"}, "*", "fixed"},
            {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "var", "VarBinary", "300"}, "*", "var"},
            {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "name", "String", "20"}, "*", "name"},
        });
    }
    void TearDown() override {
        ScriptTest::TearDown();
        XHost::ClearVariables();
    }
};

// The steps build on one another: the same buffer and the same "copy" field are reused, so each
// read shows the sum of the writes before it. Moving a step changes the strings expected at the
// end.
TEST_F(BlobCommandsTest, BlobBytesThroughMemoryBuffersWithOffsets) {
    XHost::SetVariable("src", "0123456789abcdefghij");
    RunSteps({
        {{"BLOB_GETDATASIZE", "{blob}"}, "0"},
        {{"BINARY_WRITEDATA", "{blob}", "src"}, ""},
        {{"BLOB_GETDATASIZE", "{blob}"}, "20"},
        {{"MEMBUFFER_ALLOCATE", "8"}, "*", "buf"},
        // Eight bytes from offset 5, then the four from offset 16 (the value
        // ends first: the rest of the buffer keeps what it had).
        {{"BLOB_READDATA", "{blob}", "{buf}", "8", "5"}, ""},
        {{"BLOB_WRITEDATA", "{copy}", "{buf}", "8"}, ""},
        {{"BINARY_READDATA", "{copy}", "out"}, ""},
        {{"BLOB_READDATA", "{blob}", "{buf}", "8", "16"}, ""},
        {{"BLOB_WRITEDATA", "{copy}", "{buf}", "8", "8"}, ""},
        {{"BINARY_READDATA", "{copy}", "out2"}, ""},
        // BLOB_WRITEDATA at an offset inside the value overwrites there.
        {{"BLOB_WRITEDATA", "{copy}", "{buf}", "2", "1"}, ""},
        {{"BINARY_READDATA", "{copy}", "out3"}, ""},
        {{"BINARY_READDATA", "{blob}", "part", "10"}, ""},
        {{"BINARY_READDATA", "{blob}", "tail", "100", "15"}, ""},
        {{"BLOB_DELETEDATA", "{blob}"}, ""},
        {{"BLOB_GETDATASIZE", "{blob}"}, "0"},
        {{"BINARY_READDATA", "{blob}", "gone"}, ""},
        {{"MEMBUFFER_FREE", "{buf}"}, ""},
    });
    // Offset 5 of the source is '5', and eight bytes from there end at 'c'.
    EXPECT_EQ(Variable("out"), "56789abc");
    // The second read puts "ghij" over the first four bytes of the buffer and leaves "9abc" from
    // the earlier read. Writing all eight at offset 8, exactly the end of the value, appends them.
    EXPECT_EQ(Variable("out2"), std::string("56789abcghij9abc"));
    // Two bytes, "gh", replace "67" at offset 1. The length stays 16, so a write inside the value
    // does not cut off what follows it.
    EXPECT_EQ(Variable("out3"), std::string("5gh89abcghij9abc"));
    EXPECT_EQ(Variable("part"), "0123456789");
    EXPECT_EQ(Variable("tail"), "fghij") << "the length is what was read";
    // Reading a deleted value still sets the variable, to nothing; Variable() would fail if it had
    // not been set.
    EXPECT_EQ(Variable("gone"), "");
}

// The text and picture fields are BLOBs to the BLOB commands; others are not.
TEST_F(BlobCommandsTest, BlobCommandsTakeTheBlobFamilyOnly) {
    // The size counts the nine characters of "some text" and no terminator. The buffer holds 100
    // bytes so that the reads and writes of 100 below are refused for the kind of field and not
    // for the count.
    RunSteps({
        {{"FIELD_SETVALUE", "{text}", "some text"}, ""},
        {{"BLOB_GETDATASIZE", "{text}"}, "9"},
        {{"BLOB_GETDATASIZE", "{pic}"}, "0"},
        {{"MEMBUFFER_ALLOCATE", "100"}, "*", "buf"},
    });
    // These are existing fields of the wrong type, which gives 310. A number that is no field at
    // all gives 392 instead, as the hostile number test shows.
    for (const char* other : {"{name}", "{fixed}", "{var}"}) {
        SCOPED_TRACE(other);
        RunSteps({
            {{"BLOB_GETDATASIZE", other}, "ERROR 310"},
            {{"BLOB_DELETEDATA", other}, "ERROR 310"},
            {{"BLOB_READDATA", other, "{buf}", "100"}, "ERROR 310"},
            {{"BLOB_WRITEDATA", other, "{buf}", "100"}, "ERROR 310"},
            {{"PICTURE_GET", other}, "ERROR 310"},
            {{"PICTURE_SET", other, "{buf}"}, "ERROR 310"},
        });
    }
    // BINARY_READDATA is narrower than the BLOB_ commands: it refuses the text and picture fields,
    // whose size BLOB_GETDATASIZE reports. PICTURE_GET is narrower too and refuses a plain BLOB
    // field.
    RunSteps({
        {{"PICTURE_GET", "{blob}"}, "ERROR 310"},
        {{"BINARY_READDATA", "{text}", "v"}, "ERROR 310"},
        {{"BINARY_READDATA", "{name}", "v"}, "ERROR 310"},
        {{"BINARY_READDATA", "{pic}", "v"}, "ERROR 310"},
        {{"BINARY_WRITEDATA", "{name}", "v"}, "ERROR 310"},
    });
    EXPECT_FALSE(HasVariable("v")) << "nothing handed to the host";
}

// The script the stand-in host runs: a 1 MiB value written from a host
// variable, copied through a memory buffer into another field and read back.
TEST_F(BlobCommandsTest, OneMebibyteBlobRoundTripsThroughAMemoryBuffer) {
    const std::string big = Pattern(1 << 20, 3);
    XHost::SetVariable("big", big);
    // The fields were made with 4096 and 1024 as their last argument, yet both hold the full
    // 1048576 bytes, so for a BLOB that number does not cap the value. The second MEMBUFFER_FREE
    // shows that a number is dead once freed.
    RunSteps({
        {{"BINARY_WRITEDATA", "{blob}", "big"}, ""},
        {{"BLOB_GETDATASIZE", "{blob}"}, "1048576"},
        {{"MEMBUFFER_ALLOCATE", "1048576"}, "*", "buf"},
        {{"BLOB_READDATA", "{blob}", "{buf}", "1048576"}, ""},
        {{"BLOB_WRITEDATA", "{copy}", "{buf}", "1048576"}, ""},
        {{"BLOB_GETDATASIZE", "{copy}"}, "1048576"},
        {{"BINARY_READDATA", "{copy}", "back"}, ""},
        {{"MEMBUFFER_FREE", "{buf}"}, ""},
        {{"MEMBUFFER_FREE", "{buf}"}, "ERROR 310"},
    });
    const std::string back = Variable("back");
    EXPECT_EQ(back.size(), big.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of a mebibyte each.
    EXPECT_TRUE(back == big) << "the bytes differ";
}

TEST_F(BlobCommandsTest, PictureWrittenAndReadBackThroughMemoryBuffers) {
    // A width of 24 makes rows of 72 bytes without padding, and the whole bitmap is 1336 bytes.
    const uint32_t w = 24, h = 18;
    const std::string bitmap = Gradient24(w, h);
    const std::string size = std::to_string(bitmap.size());
    XHost::SetVariable("bmp", bitmap);
    saved["size"] = size;
    // A script has no direct way here to fill a buffer, so the bitmap goes from the host variable
    // into a BLOB field and from there into the buffer. The picture takes the reverse path,
    // through "copy" into "back". That read comes before the second PICTURE_SET, so "back" has
    // been compressed only once.
    RunSteps({
        {{"PICTURE_GET", "{pic}"}, "0"},  // no value: no picture
        {{"BINARY_WRITEDATA", "{blob}", "bmp"}, ""},
        {{"MEMBUFFER_ALLOCATE", "{size}"}, "*", "buf"},
        {{"BLOB_READDATA", "{blob}", "{buf}", "{size}"}, ""},
        {{"PICTURE_SET", "{pic}", "{buf}"}, ""},
        {{"PICTURE_GET", "{pic}"}, "*", "picture"},
        // The picture's bytes are readable as a buffer's, up to its size.
        {{"BLOB_WRITEDATA", "{copy}", "{picture}", "{size}"}, ""},
        {{"BINARY_READDATA", "{copy}", "back"}, ""},
        // A picture handed out goes back in as it is.
        {{"PICTURE_SET", "{pic}", "{picture}", "101"}, ""},
        {{"BLOB_READDATA", "{copy}", "{picture}", "4"}, "ERROR 310"},  // a picture is not written into
        {{"MEMBUFFER_FREE", "{picture}"}, ""},
        {{"PICTURE_SET", "{pic}", "{picture}"}, "ERROR 310"},
        {{"MEMBUFFER_FREE", "{picture}"}, "ERROR 310"},
        {{"MEMBUFFER_FREE", "{buf}"}, ""},
    });
    const std::string back = Variable("back");
    // This has to stop the test: the loop below indexes "back" with offsets taken from the
    // original and would run past a shorter string.
    ASSERT_EQ(back.size(), bitmap.size());
    // The first 16 bytes hold the header size, width, height, planes and bit depth. The later
    // header fields are not compared.
    EXPECT_EQ(back.substr(0, 16), bitmap.substr(0, 16)) << "a 24-bit bitmap of the same size";
    int largest = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t i = 0; i < w * 3; ++i) {
            size_t at = 40 + size_t{y} * Stride24(w) + i;
            // The cast to uint8_t comes first because char may be signed. Without it, 0x7F and
            // 0x80 would differ by 255 instead of 1.
            largest = std::max(largest, std::abs(int(uint8_t(back[at])) - int(uint8_t(bitmap[at]))));
        }
    // Compression is lossy, so the pixels can only be close; no channel may be off by more than
    // 12.
    EXPECT_LE(largest, 12);
}

// PICTURE_SET compresses at quality 50 without argument 3, and above 100.
TEST_F(BlobCommandsTest, PictureQualityDefaultsToFifty) {
    const std::string bitmap = Gradient24(32, 32);
    XHost::SetVariable("bmp", bitmap);
    saved["size"] = std::to_string(bitmap.size());
    // The stored size stands in for the quality: the same bitmap at the same quality must give the
    // same size. It also shows that each PICTURE_SET replaces the stored picture, as an added one
    // would make the size grow.
    RunSteps({
        {{"BINARY_WRITEDATA", "{blob}", "bmp"}, ""},
        {{"MEMBUFFER_ALLOCATE", "{size}"}, "*", "buf"},
        {{"BLOB_READDATA", "{blob}", "{buf}", "{size}"}, ""},
        {{"PICTURE_SET", "{pic}", "{buf}"}, ""},
        {{"BLOB_GETDATASIZE", "{pic}"}, "*", "plain"},
        {{"PICTURE_SET", "{pic}", "{buf}", "50"}, ""},
        {{"BLOB_GETDATASIZE", "{pic}"}, "{plain}"},
        {{"PICTURE_SET", "{pic}", "{buf}", "500"}, ""},
        {{"BLOB_GETDATASIZE", "{pic}"}, "{plain}"},
        {{"PICTURE_SET", "{pic}", "{buf}", "95"}, ""},
        {{"BLOB_GETDATASIZE", "{pic}"}, "*", "fine"},
    });
    // Without this check the equal sizes above would also pass if the quality argument were
    // ignored altogether.
    EXPECT_GT(std::stoul(saved["fine"]), std::stoul(saved["plain"]));
}

// A bitmap whose header does not fit its buffer is refused and nothing is
// stored; the stored picture stays.
TEST_F(BlobCommandsTest, BitmapsThatDoNotFitTheirBufferAreRefused) {
    // The bitmap has 48-byte rows and takes 40 + 48 * 16 = 808 bytes. The bad ones are copies with
    // one header field changed, so their length still matches the buffer.
    std::string bitmap = Gradient24(16, 16);
    std::string tall = bitmap;
    // Seventeen rows need 856 bytes, 48 more than the buffer has.
    fbl::StoreLE32(reinterpret_cast<uint8_t*>(tall.data()) + 8, 17);  // one row more than the bytes
    std::string wide = bitmap;
    // This width defeats a size check done in 32 bits. Times 24 it wraps to 0xFFFFFFE8, adding 31
    // wraps again to 7, and 7 / 32 gives a stride of 0, so the bitmap would seem to need only its
    // 40 header bytes.
    fbl::StoreLE32(reinterpret_cast<uint8_t*>(wide.data()) + 4, 0x7FFFFFFF);
    XHost::SetVariable("good", bitmap);
    XHost::SetVariable("tall", tall);
    XHost::SetVariable("wide", wide);
    saved["size"] = std::to_string(bitmap.size());
    // The small buffer is one byte short of the 40-byte header. A good picture is stored first, so
    // that the refusals below have something they must leave alone.
    RunSteps({
        {{"MEMBUFFER_ALLOCATE", "{size}"}, "*", "buf"},
        {{"MEMBUFFER_ALLOCATE", "39"}, "*", "small"},
        {{"BINARY_WRITEDATA", "{blob}", "good"}, ""},
        {{"BLOB_READDATA", "{blob}", "{buf}", "{size}"}, ""},
        {{"PICTURE_SET", "{pic}", "{buf}"}, ""},
        {{"BLOB_GETDATASIZE", "{pic}"}, "*", "stored"},
        {{"PICTURE_SET", "{pic}", "{small}"}, "ERROR 310"},
    });
    // Both bad bitmaps are loaded into the same 808-byte buffer. The size of the picture field
    // must still be the one saved as {stored} after each refusal.
    for (const char* bad : {"tall", "wide"}) {
        SCOPED_TRACE(bad);
        RunSteps({
            {{"BINARY_WRITEDATA", "{blob}", bad}, ""},
            {{"BLOB_READDATA", "{blob}", "{buf}", "{size}"}, ""},
            {{"PICTURE_SET", "{pic}", "{buf}"}, "ERROR 310"},
            {{"BLOB_GETDATASIZE", "{pic}"}, "{stored}"},
        });
    }
}

TEST_F(BlobCommandsTest, BinaryValuesThroughHostVariablesAndMemoryBuffers) {
    // 65541 is 65536 + 5, so a length kept in 16 bits would come out as 5.
    const std::string big(65541, 'z');
    // The length is given because the value contains zero bytes; built from the literal alone, the
    // string would end after its first byte.
    XHost::SetVariable("six", std::string("\x01\x00\x02\x00\x03\x00", 6));
    XHost::SetVariable("big", big);
    XHost::SetVariable("empty", "");
    // "six" is written to the var field a second time because "big" has replaced it, and
    // FIELD_GETVALUE needs the six-byte value. Asking for 7 bytes exceeds the buffer, 4096 is a
    // bare number where a buffer's is needed, and {blob} is the number of a field.
    RunSteps({
        {{"BINARY_READDATA", "{fixed}", "none"}, ""},
        {{"BINARY_WRITEDATA", "{var}", "six"}, ""},
        {{"BINARY_READDATA", "{var}", "v1"}, ""},
        // More than 65,535 bytes: cut to the field's maximum, not wrapped to
        // 16 bits (65,541 would wrap to 5).
        {{"BINARY_WRITEDATA", "{var}", "big"}, ""},
        {{"BINARY_READDATA", "{var}", "v2"}, ""},
        {{"BINARY_WRITEDATA", "{fixed}", "big"}, ""},
        {{"BINARY_READDATA", "{fixed}", "f1"}, ""},
        {{"BINARY_WRITEDATA", "{fixed}", "empty"}, ""},
        {{"BINARY_READDATA", "{fixed}", "f2"}, ""},
        {{"BINARY_WRITEDATA", "{blob}", "big"}, ""},
        {{"BLOB_GETDATASIZE", "{blob}"}, "65541"},
        {{"BINARY_WRITEDATA", "{var}", "six"}, ""},
        // FIELD_GETVALUE copies a binary value into a memory buffer only.
        {{"MEMBUFFER_ALLOCATE", "6"}, "*", "buf"},
        {{"FIELD_GETVALUE", "{var}", "{buf}", "6"}, ""},
        {{"BLOB_WRITEDATA", "{copy}", "{buf}", "6"}, ""},
        {{"BINARY_READDATA", "{copy}", "v3"}, ""},
        {{"FIELD_GETVALUE", "{var}", "{buf}", "7"}, "ERROR 310"},
        {{"FIELD_GETVALUE", "{var}", "4096", "6"}, "ERROR 310"},
        {{"FIELD_GETVALUE", "{var}", "{buf}", "0"}, ""},
        {{"FIELD_GETVALUE", "{fixed}", "{blob}", "6"}, "ERROR 310"},
    });
    EXPECT_EQ(Variable("none"), "");
    EXPECT_EQ(Variable("v1"), std::string("\x01\x00\x02\x00\x03\x00", 6));
    // The var field keeps the first 300 bytes and the fixed field the first 8, while the BLOB
    // field takes all 65541.
    EXPECT_EQ(Variable("v2"), std::string(300, 'z'));
    EXPECT_EQ(Variable("f1"), std::string(8, 'z'));
    // An empty value in the fixed field is not filled up to eight zero bytes.
    EXPECT_EQ(Variable("f2").size(), 0u) << "an empty value stays empty";
    EXPECT_EQ(Variable("v3"), std::string("\x01\x00\x02\x00\x03\x00", 6));
}

// A host variable the host cannot give or take is an error, not a value.
TEST_F(BlobCommandsTest, HostVariableFailuresAreReported) {
    XHost::SetVariable("data", "abc");
    // The write from a missing variable must leave the earlier three bytes in place. The last two
    // steps leave out the variable name altogether.
    RunSteps({
        {{"BINARY_WRITEDATA", "{blob}", "data"}, ""},
        {{"BINARY_WRITEDATA", "{blob}", "missing"}, "ERROR 310"},
        {{"BLOB_GETDATASIZE", "{blob}"}, "3"},
        {{"BINARY_WRITEDATA", "{blob}"}, "ERROR 310"},
        {{"BINARY_READDATA", "{blob}"}, "ERROR 310"},
    });
}

// Invented, stale, freed and other-kind numbers, and counts beyond a
// buffer, at every debug level: each gives its error and moves no byte.
TEST_F(BlobCommandsTest, HostileNumbersAndSizesAreRefusedAtEveryDebugLevel) {
    // The value and the buffer are both 16 bytes long, which makes 17 the first count or offset
    // out of range.
    XHost::SetVariable("data", std::string(16, 'd'));
    // "freed" is the number of a buffer already released, and "stale" that of a field whose base
    // object has been removed. Both were valid once, unlike the invented 987654.
    RunSteps({
        {{"BINARY_WRITEDATA", "{blob}", "data"}, ""},
        {{"MEMBUFFER_ALLOCATE", "16"}, "*", "buf"},
        {{"MEMBUFFER_ALLOCATE", "4"}, "*", "freed"},
        {{"MEMBUFFER_FREE", "{freed}"}, ""},
        {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "Gone"}, "*", "gone"},
        {{"BASEOBJECT_MAKENEWFIELD", "{gone}", "b", "BLOB", "512"}, "*", "stale"},
        {{"DATABASE_REMOVEBASEOBJECT", "{db}", "Gone"}, ""},
    });
    // The closing size checks make the list repeatable: the BLOB still has 16 bytes and the copy
    // none, so the next debug level starts from the same state. 4294967295 is the largest 32-bit
    // count, which a signed 32-bit reading would take for -1.
    const std::vector<Step> hostile = {
        // Fields: 0 is 310; an invented, stale or wrong-kind one is the
        // registry's field error.
        {{"BLOB_GETDATASIZE", "0"}, "ERROR 310"},
        {{"BLOB_GETDATASIZE", "987654"}, "ERROR 392"},
        {{"BLOB_GETDATASIZE", "{stale}"}, "ERROR 392"},
        {{"BLOB_GETDATASIZE", "{buf}"}, "ERROR 392"},
        {{"BLOB_DELETEDATA", "{stale}"}, "ERROR 392"},
        {{"PICTURE_GET", "-5"}, "ERROR 392"},
        {{"BINARY_READDATA", "{bo}", "v"}, "ERROR 392"},
        // Buffers: invented, freed, of another kind, or too small.
        {{"BLOB_READDATA", "{blob}", "0", "1"}, "ERROR 310"},
        {{"BLOB_READDATA", "{blob}", "987654", "1"}, "ERROR 310"},
        {{"BLOB_READDATA", "{blob}", "{freed}", "1"}, "ERROR 310"},
        {{"BLOB_READDATA", "{blob}", "{blob}", "1"}, "ERROR 310"},
        {{"BLOB_READDATA", "{blob}", "{buf}", "17"}, "ERROR 310"},
        {{"BLOB_READDATA", "{blob}", "{buf}", "-1"}, "ERROR 310"},
        {{"BLOB_READDATA", "{blob}", "{buf}", "4", "-1"}, "ERROR 310"},
        {{"BLOB_READDATA", "{blob}", "{buf}", "4", "17"}, "ERROR 310"},
        {{"BLOB_WRITEDATA", "{copy}", "{freed}", "1"}, "ERROR 310"},
        {{"BLOB_WRITEDATA", "{copy}", "{buf}", "17"}, "ERROR 310"},
        {{"BLOB_WRITEDATA", "{copy}", "{buf}", "4294967295"}, "ERROR 310"},
        {{"BLOB_WRITEDATA", "{copy}", "{buf}", "4", "1"}, "ERROR 310"},  // past the empty value's end
        {{"BINARY_READDATA", "{blob}", "v", "4", "17"}, "ERROR 310"},
        {{"BINARY_READDATA", "{blob}", "v", "-1"}, "ERROR 310"},
        {{"PICTURE_SET", "{pic}", "0"}, "ERROR 310"},
        {{"PICTURE_SET", "{pic}", "{freed}"}, "ERROR 310"},
        {{"PICTURE_SET", "{pic}", "{blob}"}, "ERROR 310"},
        {{"MEMBUFFER_FREE", "0"}, "ERROR 310"},
        {{"MEMBUFFER_FREE", "987654"}, "ERROR 310"},
        {{"MEMBUFFER_FREE", "{freed}"}, "ERROR 310"},
        {{"MEMBUFFER_FREE", "{blob}"}, "ERROR 310"},
        {{"MEMBUFFER_FREE", "{db}"}, "ERROR 310"},
        {{"MEMBUFFER_ALLOCATE", "-1"}, "ERROR 310"},
        // Nothing above moved a byte.
        {{"BLOB_GETDATASIZE", "{blob}"}, "16"},
        {{"BLOB_GETDATASIZE", "{copy}"}, "0"},
    };
    for (const char* level : {"0", "1", "2"}) {
        SCOPED_TRACE(level);
        TraceCapture traces;  // the levels' trace lines are not looked at here
        RunSteps({{{"SETDEBUGLEVEL", level}, ""}});
        RunSteps(hostile);
        // The level is put back to 0 after each round, so the last one does not carry over into
        // later tests.
        RunSteps({{{"SETDEBUGLEVEL", "0"}, ""}});
    }
    // One check covers all three rounds, as a value handed over at any level would still be there.
    EXPECT_FALSE(HasVariable("v"));
}

// What frees a buffer or a picture: MEMBUFFER_FREE of its number, or
// SHUTDOWN for every one still out. Counted in the command layer linked into
// this program.
TEST(BlobCommandsLeaks, MemBufferFreeAndShutdownFreeEverythingHandedOut) {
    fbl_test::ApiPaths db1{"cmd_blob_leaks"};
    XHost host(XHostLinkedPlugin());
    // The baseline is taken before the first command, so everything the script registers must be
    // gone again at the end.
    const uint32_t registered = API_Registry::Instance().Count();
    // The counts below are absolute, so the test stops here if a buffer from elsewhere is still
    // out.
    ASSERT_EQ(xcmd::LiveScriptBuffers(), 0u);
    std::vector<std::string> buffers;
    // A buffer of size 0 gets a number and counts as live like the others.
    for (const char* size : {"0", "10", "1000"}) buffers.push_back(host.Run({"MEMBUFFER_ALLOCATE", size}));
    EXPECT_EQ(xcmd::LiveScriptBuffers(), 3u);
    EXPECT_EQ(host.Run({"MEMBUFFER_FREE", buffers[1]}), "");
    EXPECT_EQ(xcmd::LiveScriptBuffers(), 2u);

    // A picture from a Picture field.
    ASSERT_EQ(host.Run({"INIT"}), "");
    const std::string db = host.Run({"DATABASE_CREATE", db1.path});
    const std::string bo = host.Run({"DATABASE_MAKENEWBASEOBJECT", db, "T"});
    const std::string blob = host.Run({"BASEOBJECT_MAKENEWFIELD", bo, "b", "BLOB", "1024"});
    const std::string pic = host.Run({"BASEOBJECT_MAKENEWFIELD", bo, "p", "Picture", "1024"});
    // Eight pixels make a 24-byte row, so the bitmap is 40 + 24 * 8 = 232 bytes.
    const std::string bitmap = Gradient24(8, 8);
    XHost::SetVariable("leak-bmp", bitmap);
    const std::string size = std::to_string(bitmap.size());
    const std::string buf = host.Run({"MEMBUFFER_ALLOCATE", size});
    EXPECT_EQ(host.Run({"BINARY_WRITEDATA", blob, "leak-bmp"}), "");
    EXPECT_EQ(host.Run({"BLOB_READDATA", blob, buf, size}), "");
    EXPECT_EQ(host.Run({"PICTURE_SET", pic, buf}), "");
    const std::string picture = host.Run({"PICTURE_GET", pic});
    // "0" would mean that the field has no picture, and the digits check rules out an error text,
    // which would also differ from "0".
    EXPECT_NE(picture, "0");
    EXPECT_EQ(picture.find_first_not_of("0123456789"), std::string::npos) << picture;
    // Two of the first three buffers remain, and the bitmap buffer and the picture make four: a
    // picture handed out counts as a buffer.
    EXPECT_EQ(xcmd::LiveScriptBuffers(), 4u);

    EXPECT_EQ(host.Run({"SHUTDOWN"}), "");
    EXPECT_EQ(xcmd::LiveScriptBuffers(), 0u);
    // The database, its base object and its fields were registered too, so this covers more than
    // the buffers.
    EXPECT_EQ(API_Registry::Instance().Count(), registered) << "nothing of them stays registered";
    // buffers[1] is left out because it was freed by hand; these four were released by SHUTDOWN,
    // and their numbers must be refused afterwards.
    for (const std::string& number : {buffers[0], buffers[2], buf, picture})
        EXPECT_EQ(host.Run({"MEMBUFFER_FREE", number}), "ERROR 310") << number;
    XHost::ClearVariables();
}

} // namespace

namespace {

// A host whose variable calls fail, through the hook words a host may
// replace (on the command layer linked into this program).
char* FailingGet(const char*, const char*, HostVariableValue* value, int* code) {
    *value = HostVariableValue{nullptr, 0};
    *code = 5;
    // The failure is told through the code, and the value is set to no data so that the caller
    // never sees an uninitialised one.
    return nullptr;
}
// Only the code is set, and the value passed in is left alone.
void FailingSet(const char*, const char*, HostVariableValue*, int* code) { *code = 5; }

TEST(BlobCommandsHooks, VariableCallsThatFailAreReported) {
    fbl_test::ApiPaths db1{"cmd_blob_hooks"};
    const XHostPlugin linked = XHostLinkedPlugin();
    XHost host(linked);
    ASSERT_EQ(host.Run({"INIT"}), "");
    const std::string db = host.Run({"DATABASE_CREATE", db1.path});
    const std::string bo = host.Run({"DATABASE_MAKENEWBASEOBJECT", db, "T"});
    const std::string blob = host.Run({"BASEOBJECT_MAKENEWFIELD", bo, "b", "BLOB", "1024"});
    const std::string var = host.Run({"BASEOBJECT_MAKENEWFIELD", bo, "v", "VarBinary", "10"});
    XHost::SetVariable("hook-data", "abc");
    // Both fields get a value while the hooks still work, so the reads below have something to
    // hand over and the writes something they could damage.
    ASSERT_EQ(host.Run({"BINARY_WRITEDATA", blob, "hook-data"}), "");
    ASSERT_EQ(host.Run({"BINARY_WRITEDATA", var, "hook-data"}), "");

    // The hooks are words inside the linked command layer, shared by every test in the program, so
    // the working ones are kept to be put back.
    const auto get = *linked.getVariableHook;
    const auto set = *linked.setVariableHook;
    *linked.getVariableHook = FailingGet;
    *linked.setVariableHook = FailingSet;
    // The results are only collected here and checked after the hooks are restored, so no check
    // runs while the failing hooks are in place. The BLOB field and the VarBinary field are both
    // tried in each direction.
    const std::string readBlob = host.Run({"BINARY_READDATA", blob, "hook-out"});
    const std::string readVar = host.Run({"BINARY_READDATA", var, "hook-out"});
    const std::string writeBlob = host.Run({"BINARY_WRITEDATA", blob, "hook-data"});
    const std::string writeVar = host.Run({"BINARY_WRITEDATA", var, "hook-data"});
    *linked.getVariableHook = get;
    *linked.setVariableHook = set;
    EXPECT_EQ(readBlob, "ERROR 310");
    EXPECT_EQ(readVar, "ERROR 310");
    EXPECT_EQ(writeBlob, "ERROR 310");
    EXPECT_EQ(writeVar, "ERROR 310");
    // The hook failed before anything was stored, so the three bytes of "abc" remain.
    EXPECT_EQ(host.Run({"BLOB_GETDATASIZE", blob}), "3") << "a failed read changes nothing";
    // This reads the var field through the restored hook, which shows both that the failed write
    // left its value alone and that the hooks work again.
    EXPECT_EQ(host.Run({"BINARY_READDATA", var, "hook-out"}), "");
    std::string out;
    EXPECT_TRUE(XHost::GetVariable("hook-out", &out));
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(host.Run({"SHUTDOWN"}), "");
    XHost::ClearVariables();
}

} // namespace

namespace {

// Binary mode with raw arguments: numbers are slot words, and the optional
// offset of BLOB_READDATA and BLOB_WRITEDATA is there only when bit 4 of the
// mode word says so.
TEST(BlobCommandsRaw, OptionalOffsetFollowsTheModeWord) {
    fbl_test::ApiPaths db1{"cmd_blob_raw"};
    XHost host(HookPlugin());
    ASSERT_EQ(host.Run({"INIT"}), "");
    const std::string db = host.Run({"DATABASE_CREATE", db1.path});
    const std::string bo = host.Run({"DATABASE_MAKENEWBASEOBJECT", db, "T"});
    // std::stoul throws on a text such as "ERROR 310", so a failed set-up ends the test here
    // instead of passing a wrong number on as a raw word.
    const uintptr_t blob = std::stoul(host.Run({"BASEOBJECT_MAKENEWFIELD", bo, "b", "BLOB", "1024"}));
    const uintptr_t copy = std::stoul(host.Run({"BASEOBJECT_MAKENEWFIELD", bo, "c", "BLOB", "1024"}));
    const uintptr_t pic = std::stoul(host.Run({"BASEOBJECT_MAKENEWFIELD", bo, "p", "Picture", "1024"}));
    const uintptr_t buf = std::stoul(host.Run({"MEMBUFFER_ALLOCATE", "4"}));
    XHost::SetVariable("raw-src", "0123456789");
    ASSERT_EQ(host.Run({"BINARY_WRITEDATA", std::to_string(blob), "raw-src"}), "");

    // The steps run in order and share state. Bytes 3 to 6 of "0123456789" put "3456" into the
    // buffer, the next step stores it in the copy, and two bytes written at offset 4 make it
    // "345634", hence the size of 6. The 99 must be ignored: taken as an offset, it would lie past
    // the end of the empty copy and be refused.
    const struct {
        uint32_t index, mode;
        std::vector<uintptr_t> raw;
        uint32_t numeric, error;
    } steps[] = {
        {57, 2, {blob}, 10, 0},                     // BLOB_GETDATASIZE
        {59, 2 | 16, {blob, buf, 4, 3}, 0, 0},      // "3456" into the buffer
        {60, 2, {copy, buf, 4, 99}, 0, 0},          // offset absent: replaces
        {60, 2 | 16, {copy, buf, 2, 4}, 0, 0},      // appends "34" at 4
        {57, 2, {copy}, 6, 0},
        {59, 2, {blob, buf, 5}, 0, 310},            // beyond the buffer
        {59, 2 | 16, {blob, buf, 4, 11}, 0, 310},   // beyond the value
        {61, 2, {pic}, 0, 0},                       // PICTURE_GET: no picture
        {62, 2, {pic, buf}, 0, 310},                // four bytes are no bitmap
        {57, 2, {0}, 0, 310},
        {57, 2, {987654}, 0, 392},
    };
    for (const auto& s : steps) {
        // The second argument is the mode word: 2 alone, or 2 | 16 = 18 when the offset counts.
        // The empty list is for text arguments, as these commands take only numbers.
        XHost::BinaryOutcome out = host.CallBinary(s.index, s.mode, {}, s.raw);
        // Errors arrive as a separate code here and not as an "ERROR" text, and a failed call must
        // leave the numeric result at 0.
        EXPECT_EQ(out.errorCode, s.error) << s.index << " mode " << s.mode;
        EXPECT_EQ(out.numericResult, s.numeric) << s.index << " mode " << s.mode;
        EXPECT_FALSE(out.hasText) << s.index << ": " << out.text;
    }
    EXPECT_EQ(host.Run({"BINARY_READDATA", std::to_string(copy), "raw-out"}), "");
    std::string out;
    EXPECT_TRUE(XHost::GetVariable("raw-out", &out));
    // The refused steps after the append have not changed the copy.
    EXPECT_EQ(out, "345634");
    EXPECT_EQ(host.Run({"SHUTDOWN"}), "");
    XHost::ClearVariables();
}

} // namespace
