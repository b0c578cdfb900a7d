// libFuzzer target of the open of a database of an older format: an empty
// database of the current layout is given the input as its old structure
// stream and an older format in its headers, and opened (the upgrade reads
// the stream). The input's first byte chooses the byte order (bit 0), a
// read-only open (bit 1) and the format (bits 2-4: 1, 18, 289, 292, 384,
// 390, or 393 without a stream); the rest is the stream. The open either
// refuses with an engine error or opens; a writable open that succeeded
// leaves a database of the current format that opens again with the same
// objects and links.
//
// Seeds: run with OSTROVANE_FUZZ_SEEDS=<folder>, the target writes streams
// of a small schema (two roots, a child, a relation) in every format and
// both orders there, made by the old layout writer, and exits.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/database/fuzz/ObjectFuzz.h"
#include "tests/database/support/OldFormatWriter.h"

using namespace object_fuzz;

namespace {

const uint16_t kFormats[] = {1, 18, 289, 292, 384, 390, 393, 292};

struct Empty {
    std::vector<uint8_t> description, data, index, blob;
};

Empty MakeEmpty(uint8_t order) {
    const Files files(order == fbl::kBigEndianMark ? "old-empty-be" : "old-empty-le");
    files.RemoveAll();
    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    if (!Try([&] {
            db->Create(files.Spec(), 1024, 4, order);
            db->Close();
        }))
        Fail("an empty database cannot be made");
    Empty empty{fbl_test::DiskBytes(files.description), fbl_test::DiskBytes(files.data),
                fbl_test::DiskBytes(files.index), fbl_test::DiskBytes(files.blob)};
    files.RemoveAll();
    return empty;
}

const Empty& EmptyOf(bool big) {
    static const Empty little = MakeEmpty(fbl::kLittleEndianMark);
    static const Empty bigOne = MakeEmpty(fbl::kBigEndianMark);
    return big ? bigOne : little;
}

std::vector<uint8_t> SeedStream(uint16_t format, bool big) {
    using fbl_test::OldField;
    using fbl_test::OldObject;
    OldObject person;
    person.name = "Person";
    person.id = 1;
    person.fields = {{"name", 10, 0x0101, 40, 0, ""}, {"age", 6, 0x0100, 0, 0, ""}, {"photo", 21, 0x0100, 0, 512, ""}};
    if (format >= 292) person.fields.push_back({"note", 26, 0x0100, 60, 0, ""});
    OldObject employee;
    employee.name = "Employee";
    employee.id = 2;
    employee.parent = "Person";
    employee.inheritance = 1;
    employee.fields = {{"salary", 6, 0x0100, 0, 0, ""}};
    person.children.push_back(employee);
    OldObject company;
    company.name = "Company";
    company.id = 3;
    company.fields = {{"title", 10, 0x0100, 30, 0, ""}};
    return fbl_test::OldStructureStream({person, company}, {{"WorksAt", {{"Person", 2, 0}, {"Company", 1, 0}}}},
                                        format, big);
}

void MakeSeedsWhenAsked() {
    const char* folder = std::getenv("OSTROVANE_FUZZ_SEEDS");
    if (!folder || !*folder) return;
    for (uint8_t choice = 0; choice < 8; ++choice)
        for (uint8_t order = 0; order < 2; ++order) {
            std::vector<uint8_t> seed{static_cast<uint8_t>((choice << 2) | order)};
            if (kFormats[choice] < 391) {
                std::vector<uint8_t> stream = SeedStream(kFormats[choice], order != 0);
                seed.insert(seed.end(), stream.begin(), stream.end());
            }
            fbl_test::PutDiskBytes(std::string(folder) + "/old-" + std::to_string(seed[0]), seed);
        }
    std::exit(0);
}

// Puts the stream and the format into the files (closed).
bool MakeOld(const Files& files, uint16_t format, const uint8_t* stream, size_t size) {
    return Try([&] {
        {
            FBL_DataFile description(files.Spec(), nullptr);
            description.Open();
            if (format < 391) fbl_test::PutEmbeddedBytes(description, fbl_test::kOldStreamFileID,
                                                         std::vector<uint8_t>(stream, stream + size));
            fbl_test::SetOldFormat(description, format);
            description.Close();
        }
        for (const std::string* path : {&files.data, &files.index, &files.blob}) {
            if (access(path->c_str(), F_OK) != 0) continue;
            FBL_FileSpec spec;
            if (PathToFileSpec(path->c_str(), &spec) != 0) continue;
            FBL_DataFile f(spec, nullptr);
            f.Open();
            fbl_test::SetOldFormat(f, format);
            f.Close();
        }
    });
}

struct Seen {
    uint32_t objects = 0;
    uint32_t links = 0;
};

Seen Count(OBL_DataBase& db) {
    return {db.GetBaseObjectCount() - db.GetSystemBaseObjectCount(), db.GetLinkCount()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseMemoryFolder();
    StartEngine();
    MakeSeedsWhenAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > 8192) return 0;
    StartEngine();
    const bool big = bytes[0] & 1;
    const bool readOnly = (bytes[0] & 2) != 0;
    const uint16_t format = kFormats[(bytes[0] >> 2) & 7];
    const Files files("old-fuzz");
    files.RemoveAll();
    const Empty& empty = EmptyOf(big);
    PutIfAny(files.description, empty.description);
    PutIfAny(files.data, empty.data);
    PutIfAny(files.index, empty.index);
    PutIfAny(files.blob, empty.blob);
    if (!MakeOld(files, format, bytes + 1, size - 1)) Fail("the old format cannot be written");
    if (readOnly)
        for (const std::string* p : {&files.description, &files.data, &files.index, &files.blob}) {
            FBL_FileSpec spec;
            if (access(p->c_str(), F_OK) == 0 && PathToFileSpec(p->c_str(), &spec) == 0) fbl_test::SetFileLocked(spec, true);
        }
    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    Seen first;
    const bool opened = Try([&] { db->Open(files.Spec(), nullptr); });
    if (opened) {
        first = Count(*db);
        if (!Try([&] { db->Close(); })) Fail("an upgraded database does not close");
    }
    db.reset();
    if (opened && !readOnly) {
        std::unique_ptr<OBL_DataBase> again(new OBL_DataBase);
        try {
            again->Open(files.Spec(), nullptr);
        } catch (const xFBL_Exception& e) {
            std::fprintf(stderr, "old format fuzz: the reopen raised %d\n", static_cast<int>(e.GetCode()));
            Fail("an upgraded database does not open again");
        }
        const Seen second = Count(*again);
        if (second.objects != first.objects || second.links != first.links)
            Fail("the reopened database has other objects or links");
        CloseQuietly(again);
    }
    for (const std::string* p : {&files.description, &files.data, &files.index, &files.blob}) {
        FBL_FileSpec spec;
        if (access(p->c_str(), F_OK) == 0 && PathToFileSpec(p->c_str(), &spec) == 0) fbl_test::SetFileLocked(spec, false);
    }
    files.RemoveAll();
    return 0;
}
