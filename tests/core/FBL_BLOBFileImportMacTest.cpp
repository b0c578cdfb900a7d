// The BLOB file's import of a platform file: the Mac build imports whole
// files with their two forks (the Windows build's import is not built).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "standins/mac/MacFiles.h"
#include "tests/core/FBL_BLOBFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// One file named in two ways: the spec for the Mac file calls and the import, the path for writing
// its bytes straight to disk.
struct ImportedFile {
    FBL_FileSpec spec;
    std::string path;
};

ImportedFile MakePlatformFile(const std::string& name, const std::vector<uint8_t>& data,
                              const std::vector<uint8_t>* resource) {
    ImportedFile f{SpecIn(name), PathIn(name)};
    // Removes what an earlier run may have left, since creating over an existing file would fail.
    // The result is ignored because usually there is nothing to delete.
    FSpDelete(&f.spec);
    EXPECT_EQ(FSpCreate(&f.spec, fbl::FourCharCode("ttxt"), fbl::FourCharCode("TEXT"), smSystemScript), noErr);
    PutDiskBytes(f.path, data);
    // The resource fork is a hidden file beside the data: import-source.txt gets
    // .import-source.txt.rsrc. A null resource writes none.
    if (resource) PutDiskBytes(TestDir() + "/." + name + ".rsrc", *resource);
    return f;
}

} // namespace

TEST_WITH_CACHES(FBL_BLOBFile, AnImportStoresTheHeaderAndBothForks) {
    struct Case {
        const char* what;
        uint32_t dataLength;
        int32_t resourceLength;  // -1: no resource fork
    } cases[] = {{"both forks", 5000, 300}, {"no resource fork", 70, -1}, {"empty data fork", 0, 2000}};
    for (const BlobOrder& o : kBlobOrders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << o.name << " " << c.what);
            BlobHarness f(std::string("blob-import-") + o.name + ".dat", o.order, 1024);
            std::vector<uint8_t> data = Pattern(c.dataLength, 1);
            std::vector<uint8_t> resource = Pattern(c.resourceLength < 0 ? 0 : c.resourceLength, 2);
            ImportedFile file = MakePlatformFile("import-source.txt", data, c.resourceLength < 0 ? nullptr : &resource);
            uint32_t old = WriteBlob(*f, Pattern(10, 3));
            uint32_t ref = f->ImportFile(file.spec, old);
            EXPECT_NE(ref, old);
            EXPECT_EQ(ReadBlob(*f, old), Pattern(10, 3)) << "the replaced value is the caller's to free";
            std::vector<uint8_t> v = ReadBlob(*f, ref);
            // An 88-byte header comes before the forks, so 5000 and 300 bytes make 5388. It starts
            // with the file name; creator, type and the two fork lengths follow from byte 64, four
            // bytes apiece.
            ASSERT_EQ(v.size(), 88u + data.size() + resource.size());
            EXPECT_STREQ(reinterpret_cast<const char*>(v.data()), "import-source.txt");
            // The header's numbers are in the BLOB file's byte order, so they are swapped on
            // reading when that differs from the machine's.
            bool swap = fbl::NeedsSwap(o.order);
            EXPECT_EQ(fbl::Load32(v.data() + 64, swap), fbl::FourCharCode("ttxt"));
            EXPECT_EQ(fbl::Load32(v.data() + 68, swap), fbl::FourCharCode("TEXT"));
            EXPECT_EQ(fbl::Load32(v.data() + 72, swap), data.size());
            EXPECT_EQ(fbl::Load32(v.data() + 76, swap), resource.size());
            EXPECT_EQ(fbl::Load16(v.data() + 80, swap), 0u);
            EXPECT_EQ(std::vector<uint8_t>(v.begin() + 88, v.begin() + 88 + data.size()), data);
            // The resource fork follows the data fork without a gap and runs to the end of the
            // value.
            EXPECT_EQ(std::vector<uint8_t>(v.begin() + 88 + data.size(), v.end()), resource);
            // The import did not free the old value, so both references are named as live.
            EXPECT_TRUE(DiagnoseBlob(*f, {old, ref}).Clean());
            FSpDelete(&file.spec);
        }
    }
}

TEST_WITH_CACHES(FBL_BLOBFile, AFailedImportLeavesNoValueBehind) {
    struct Case {
        const char* what;
        std::function<ImportedFile()> make;
        int32_t code;
    } cases[] = {
        {"no such file",
         [] {
             ImportedFile f{SpecIn("import-missing.txt"), PathIn("import-missing.txt")};
             // Makes sure that the file really is missing, whatever ran before.
             FSpDelete(&f.spec);
             return f;
         },
         fnfErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobHarness f("blob-import-fail.dat", 0, 1024);
        uint32_t keep = WriteBlob(*f, Pattern(100, 1));
        // Taken after the kept value is written, so any growth comes from the failed import.
        uint64_t length = f->GetLength();
        ImportedFile file = c.make();
        EXPECT_EQ(CodeOf([&] { f->ImportFile(file.spec, 0); }), c.code);
        EXPECT_EQ(f->GetLength(), length);
        // An unchanged length alone could hide space that was taken and freed again; an empty
        // deleted list rules that out.
        EXPECT_EQ(f->GetDeletedHead(), 0u);
        EXPECT_TRUE(DiagnoseBlob(*f, {keep}).Clean());
    }
}
