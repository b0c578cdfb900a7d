// libFuzzer target of the base object's old structure stream: the input's
// first byte chooses the database's byte order, the rest is the stream. The
// reader either refuses it with an engine error, leaving no object
// registered, or makes a tree of objects; a tree it made is written back
// (WriteStructure), deleted, and read again from what was written, which
// must succeed and give the same bytes when written once more.
//
// Seeds: the committed streams of tests/database/fixtures (both orders).
#include <cstdint>
#include <memory>
#include <vector>

#include "core/FBL_FileStream.h"
#include "tests/database/fuzz/ObjectFuzz.h"

using namespace object_fuzz;

namespace {

constexpr uint64_t kStreamID = 0x0000000700090000ull;

std::vector<uint8_t> Contents(FBL_FileStream& stream) {
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetLength()));
    stream.SetPosition(0);
    if (!bytes.empty()) stream.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

void Refill(FBL_FileStream& stream, const uint8_t* bytes, size_t size) {
    stream.SetLength(0);
    stream.SetPosition(0);
    if (size) stream.Write(bytes, static_cast<uint32_t>(size));
    stream.SetPosition(0);
}

uint32_t UserObjects(OBL_DataBase& db) { return db.GetBaseObjectCount() - db.GetSystemBaseObjectCount(); }

// The files of an empty database of each byte order, made once: opening a
// copy costs a fraction of making one.
struct Empty {
    std::vector<uint8_t> description, data, index, blob;
};

Empty MakeEmpty(uint8_t order) {
    const Files files(order == fbl::kBigEndianMark ? "stream-empty-be" : "stream-empty-le");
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseMemoryFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > 4096) return 0;
    StartEngine();
    const Files files("stream-fuzz");
    files.RemoveAll();
    const Empty& empty = EmptyOf(bytes[0] & 1);
    PutIfAny(files.description, empty.description);
    PutIfAny(files.data, empty.data);
    PutIfAny(files.index, empty.index);
    PutIfAny(files.blob, empty.blob);
    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    if (!Try([&] { db->Open(files.Spec(), nullptr); })) Fail("an empty database does not open");
    {
        FBL_FileStream stream(db->GetDescriptionFile(), kStreamID);
        if (!Try([&] {
                stream.Create();
                stream.Open();
                Refill(stream, bytes + 1, size - 1);
            }))
            Fail("the stream cannot be written");
        OBL_BaseObject* root = nullptr;
        if (!Try([&] { root = OBL_BaseObject::LoadFromStream(&stream, db.get()); })) {
            if (UserObjects(*db) != 0) Fail("a refused stream left objects registered");
        } else {
            if (!root || UserObjects(*db) == 0) Fail("a read stream made no object");
            const uint32_t made = UserObjects(*db);
            std::vector<uint8_t> written;
            if (!Try([&] {
                    Refill(stream, nullptr, 0);
                    root->WriteStructure(&stream);
                    written = Contents(stream);
                }))
                Fail("a tree read from a stream cannot be written");
            DeleteTree(root);
            if (UserObjects(*db) != 0) Fail("deleting the tree left objects registered");
            OBL_BaseObject* again = nullptr;
            if (!Try([&] {
                    Refill(stream, written.data(), written.size());
                    again = OBL_BaseObject::LoadFromStream(&stream, db.get());
                }))
                Fail("what the writer wrote does not read back");
            if (UserObjects(*db) != made) Fail("the written tree has another number of objects");
            if (!Try([&] {
                    Refill(stream, nullptr, 0);
                    again->WriteStructure(&stream);
                }) ||
                Contents(stream) != written)
                Fail("the tree read back writes other bytes");
        }
        Try([&] { stream.Close(); });
    }
    CloseQuietly(db);
    files.RemoveAll();
    return 0;
}
