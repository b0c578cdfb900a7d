// libFuzzer target of a damaged catalogue: the input's first byte chooses
// the variant (bit 0 the byte order, bit 1 whether the index file is left
// out so that the open builds it anew), the rest is the image of the
// description file, which holds the catalogue's two tables with their
// values. The data, index and BLOB files come from a database this process
// made at start for each byte order (two user base objects in its
// catalogue). The database is opened, every catalogue row is read (kind,
// parent, value, text value, the rows under it), the database and its
// catalogue are diagnosed (Diagnose reports the catalogue's own damage
// too), and it is closed: whatever the bytes, only engine errors may come
// of it.
//
// Seeds: run with OSTROVANE_FUZZ_SEEDS=<folder>, the target writes the
// description files of its start databases (each variant) there and exits.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "database/OBL_SysItem.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/database/fuzz/ObjectFuzz.h"

using namespace object_fuzz;

namespace {

struct Start {
    std::vector<uint8_t> description, data, index, blob;
};

// A database of the byte order with two user base objects, closed; its
// files' bytes.
Start MakeStart(uint8_t order) {
    const Files files(order == fbl::kBigEndianMark ? "catalogue-start-be" : "catalogue-start-le");
    files.RemoveAll();
    Start start;
    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    if (!Try([&] {
            db->Create(files.Spec(), 1024, 4, order);
            db->MakeNewBaseObject("People");
            db->MakeNewBaseObject("Places");
            db->Close();
        }))
        Fail("the start database cannot be made");
    db.reset();
    start.description = fbl_test::DiskBytes(files.description);
    start.data = fbl_test::DiskBytes(files.data);
    start.index = fbl_test::DiskBytes(files.index);
    start.blob = fbl_test::DiskBytes(files.blob);
    files.RemoveAll();
    if (start.description.empty() || start.data.empty()) Fail("the start database has no files");
    return start;
}

const Start& StartOf(bool big) {
    static const Start little = MakeStart(fbl::kLittleEndianMark);
    static const Start bigOne = MakeStart(fbl::kBigEndianMark);
    return big ? bigOne : little;
}

void MakeSeedsWhenAsked() {
    const char* folder = std::getenv("OSTROVANE_FUZZ_SEEDS");
    if (!folder || !*folder) return;
    StartEngine();
    for (uint8_t variant = 0; variant < 4; ++variant) {
        const Start& start = StartOf(variant & 1);
        std::vector<uint8_t> seed{variant};
        seed.insert(seed.end(), start.description.begin(), start.description.end());
        fbl_test::PutDiskBytes(std::string(folder) + "/catalogue-" + std::to_string(variant), seed);
    }
    std::exit(0);
}

// Reads every row of the catalogue through its accessors.
void ReadItems(OBL_SysItem* items) {
    std::unique_ptr<FBL_BitSet> rows(items->GetAllRecords());
    FBL_BitSetIterator it(*rows);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) {
        Try([&] {
            const int32_t kind = items->GetItemKind(r);
            items->GetItemParent(r);
            items->GetValue(r);
            items->GetTextValue(r);
            items->FindItems(r, kind);
            delete items->FindItemSet(items->GetItemParent(r), kind);
        });
    }
    Try([&] { items->CountDamagedItems(); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseMemoryFolder();
    MakeSeedsWhenAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2 || size > (size_t{1} << 19)) return 0;
    StartEngine();
    const uint8_t variant = bytes[0];
    const Start& start = StartOf(variant & 1);
    const Files files("catalogue-fuzz");
    files.RemoveAll();
    fbl_test::PutDiskBytes(files.description, std::vector<uint8_t>(bytes + 1, bytes + size));
    PutIfAny(files.data, start.data);
    PutIfAny(files.blob, start.blob);
    if (!(variant & 2)) PutIfAny(files.index, start.index);

    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    const bool opened = Try([&] { db->Open(files.Spec(), nullptr); });
    bool fine = false;
    if (opened) {
        if (OBL_SysItem* items = db->GetSysItem()) ReadItems(items);
        FBL_String report;
        Try([&] { fine = db->Diagnose(&report, true); });
    }
    if (std::getenv("OSTROVANE_FUZZ_TRACE"))
        std::fprintf(stderr, "catalogue fuzz: %s\n", !opened ? "refused" : fine ? "opened, all right" : "opened, problems");
    CloseQuietly(db);
    files.RemoveAll();
    return 0;
}
