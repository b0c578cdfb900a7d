// libFuzzer target: arbitrary bytes as the stored value of a Picture field
// (the kind and length words, the picture header, the JPEG stream), read
// back by every reader of that value: the field's picture and raw reads and
// the Windows conversion into a bitmap in global memory (over the stand-in
// of the global-memory calls). The first input byte chooses the database's
// byte order and whether the field compresses its values.
//
// Every xFBL_Exception is an answer to a damaged value (301 for lengths
// past the value, 311 when memory runs short, the BLOB file's own codes).
// Anything else is a finding: a crash or sanitizer report, an exception of
// another type (std::bad_alloc means a length sized an allocation before it
// was checked), a bitmap handed back locked, or a block left behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/FBL_Exception.h"
#include "fields/types/BF_Picture.h"
#include "fields/types/FBL_FieldClasses.h"
#include "platform-windows/FBL_PictureWin.h"
#include "standins/windows/WinGlobalMemory.h"
#include "tests/support/FieldDoubles.h"

using namespace fbl_test;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "picture value fuzz: %s\n", what);
    std::abort();
}

// One database and table with one Picture field of a kind.
struct PictureSetUp {
    PictureSetUp(int kind)
        : db("picture-fuzz-" + std::to_string(kind), (kind & 1) ? fbl::kLittleEndianMark : fbl::kBigEndianMark),
          object(60, 70, &db) {
        table = std::make_unique<TestTable>(&db, 61, fbl::kUserTable);
        table->Open();
        auto* f = new BF_Picture("picture");
        if (kind & 2) f->SetFlags(fbl::kFieldCompressed, false);
        field = table->Add(f, &object);
    }
    ~PictureSetUp() { table.reset(); }
    TestDataBase db;
    TestObject object;
    std::unique_ptr<TestTable> table;
    BF_Picture* field = nullptr;
};

PictureSetUp& SetUp(int kind) {
    static EngineCaches caches;
    static bool registered = (RegisterFieldClasses(), true);
    (void)registered;
    static std::unique_ptr<PictureSetUp> setUps[4];
    if (!setUps[kind]) setUps[kind] = std::make_unique<PictureSetUp>(kind);
    return *setUps[kind];
}

void ReadEveryWay(BF_Picture& f, uint32_t stored) {
    try {
        FBL_DeletePicture(f.ReadPicture());
    } catch (const xFBL_Exception&) {
    }
    try {
        uint32_t length = 0;
        uint16_t kind = 0;
        delete[] f.GetPictureHeader(&length, &kind);
        std::unique_ptr<uint8_t[]> room(new uint8_t[stored ? stored : 1]);
        f.GetPictureHeader(&length, &kind, room.get(), stored);
        if (length > stored) Fail("a raw read longer than the value");
    } catch (const xFBL_Exception&) {
    }
    try {
        HGLOBAL dib = ReadPictureValue(f);
        if (dib) {
            if (WinGlobalBlockOf(dib).locks != 0) Fail("a bitmap handed back locked");
            GlobalFree(dib);
        }
    } catch (const xFBL_Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFFFF) return 0;
    PictureSetUp& s = SetUp(data[0] & 3);
    const size_t live = WinGlobalLiveBlocks();
    try {
        s.field->WriteData(data + 1, static_cast<uint32_t>(size - 1), 0);
    } catch (const xFBL_Exception&) {
        return 0;
    }
    ReadEveryWay(*s.field, static_cast<uint32_t>(size - 1));
    try {
        s.field->DeleteData();
    } catch (const xFBL_Exception&) {
    }
    if (WinGlobalLiveBlocks() != live) Fail("a global-memory block left behind");
    return 0;
}
