// libFuzzer target of the stored links: the old structure stream's link
// entries and the catalogue's link items. The input's first byte chooses
// the variant: bit 0 the byte order, bit 1 the form.
//
// The database (made once per byte order at start) holds base objects "A"
// and "B", one record each, and A's object pointer "p" into B.
//
//   stream     the rest is a stream of link entries. Entries are read one
//              after the other (at most 4) until the stream ends or the
//              reader refuses one; each link read is written back
//              (WriteStructure), read again from what was written, which
//              must succeed and give the same kind, name and bytes when
//              written once more; a relation read is asked to link the two
//              records and, when it says it did, must give the pair back.
//   catalogue  the rest describes a link item and its branch items: a
//              sequence of (selector, length, text) where the selector
//              picks a property of the link item ("Name", "LinkType",
//              "Target", "DeletionControl", "BaseObjectID"), starts a new
//              branch item, or sets a property of the current branch
//              ("Name", "RelationType", "DeletionControl"). The item is read
//              with the catalogue's link reader, then the database is
//              closed and opened again, whose schema load reads it too.
//
// Whatever the bytes, only engine errors may come of it.
//
// Seeds: run with OSTROVANE_FUZZ_SEEDS=<folder>, the target writes the
// stream entries of the database's pointer and of a relation, and the
// catalogue form of each, for both byte orders, there and exits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_FieldTypes.h"
#include "core/FBL_FileStream.h"
#include "database/OBL_BinRelation.h"
#include "database/OBL_Link.h"
#include "database/OBL_LinkReader.h"
#include "database/OBL_ObjectPtrLink.h"
#include "database/OBL_SysItem.h"
#include "fields/sets/FBL_ArraySet.h"
#include "tests/database/fuzz/ObjectFuzz.h"

using namespace object_fuzz;

namespace {

constexpr uint64_t kStreamID = 0x0000000700090000ull;
constexpr uint64_t kScratchID = 0x00000007000A0000ull;
constexpr uint32_t kMaxEntries = 4;

struct Start {
    std::vector<uint8_t> description, data, index, blob;
};

Start MakeStart(uint8_t order) {
    const Files files(order == fbl::kBigEndianMark ? "link-start-be" : "link-start-le");
    files.RemoveAll();
    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    if (!Try([&] {
            db->Create(files.Spec(), 1024, 4, order);
            OBL_BaseObject* a = db->MakeNewBaseObject("A");
            OBL_BaseObject* b = db->MakeNewBaseObject("B");
            a->AddField("p", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(b), 0);
            for (OBL_BaseObject* o : {a, b}) {
                o->SetBlank();
                o->AddRecord();
            }
            db->Close();
        }))
        Fail("the start database cannot be made");
    db.reset();
    Start start{fbl_test::DiskBytes(files.description), fbl_test::DiskBytes(files.data),
                fbl_test::DiskBytes(files.index), fbl_test::DiskBytes(files.blob)};
    files.RemoveAll();
    if (start.description.empty() || start.data.empty()) Fail("the start database has no files");
    return start;
}

const Start& StartOf(bool big) {
    static const Start little = MakeStart(fbl::kLittleEndianMark);
    static const Start bigOne = MakeStart(fbl::kBigEndianMark);
    return big ? bigOne : little;
}

std::unique_ptr<OBL_DataBase> OpenStart(const Files& files, bool big) {
    const Start& start = StartOf(big);
    files.RemoveAll();
    PutIfAny(files.description, start.description);
    PutIfAny(files.data, start.data);
    PutIfAny(files.index, start.index);
    PutIfAny(files.blob, start.blob);
    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    if (!Try([&] { db->Open(files.Spec(), nullptr); })) Fail("the start database does not open");
    return db;
}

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

// ---- the catalogue form

// Selectors (the selector byte modulo their number).
const int32_t kLinkProperties[] = {fbl::kPropLinkName, fbl::kPropLinkType, fbl::kPropLinkTarget,
                                   fbl::kPropLinkDeletionControl, fbl::kPropBaseObjectID};
const int32_t kBranchProperties[] = {fbl::kPropBranchName, fbl::kPropBranchRelType, fbl::kPropBranchDeletionControl};
constexpr uint8_t kNewBranch = 5;
constexpr uint8_t kSelectors = 9;

// Writes the described items under the database's own item; the link item.
uint32_t WriteItems(OBL_DataBase& db, const uint8_t* bytes, size_t size) {
    OBL_SysItem* catalogue = db.GetSysItem();
    const uint32_t link = catalogue->AddItem(db.GetOwnItem(), fbl::kKindLink);
    uint32_t branch = 0;
    size_t i = 0;
    for (uint32_t entries = 0; i + 2 <= size && entries < 32; ++entries) {
        const uint8_t selector = static_cast<uint8_t>(bytes[i] % kSelectors);
        const size_t length = std::min<size_t>(bytes[i + 1], size - i - 2);
        const std::string text(reinterpret_cast<const char*>(bytes + i + 2), length);
        i += 2 + length;
        if (selector < kNewBranch) {
            catalogue->SetValue(link, kLinkProperties[selector], text.c_str());
        } else if (selector == kNewBranch) {
            branch = catalogue->AddItem(link, fbl::kKindLinkBranch);
        } else if (branch) {
            catalogue->SetValue(branch, kBranchProperties[selector - kNewBranch - 1], text.c_str());
        }
    }
    catalogue->Flush();
    return link;
}

void AppendEntry(std::vector<uint8_t>& out, uint8_t selector, const std::string& text) {
    out.push_back(selector);
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// ---- one input

void RunStream(OBL_DataBase& db, const uint8_t* bytes, size_t size) {
    FBL_FileStream stream(db.GetDescriptionFile(), kStreamID);
    FBL_FileStream scratch(db.GetDescriptionFile(), kScratchID);
    if (!Try([&] {
            for (FBL_FileStream* s : {&stream, &scratch}) {
                s->Create();
                s->Open();
            }
            Refill(stream, bytes, size);
        }))
        Fail("the stream cannot be written");
    OBL_BaseObject* a = db.FindBaseObject("A");
    for (uint32_t n = 0; n < kMaxEntries && stream.GetPosition() < stream.GetLength(); ++n) {
        OBL_Link* link = nullptr;
        if (!Try([&] { link = OBL_ReadLink(&db, &stream); })) break;
        if (!link) Fail("the reader answered no link without an error");
        std::vector<uint8_t> written;
        if (!Try([&] {
                Refill(scratch, nullptr, 0);
                link->WriteStructure(&scratch);
                written = Contents(scratch);
            }))
            Fail("a link read from a stream cannot be written");
        OBL_Link* again = nullptr;
        if (!Try([&] {
                Refill(scratch, written.data(), written.size());
                again = OBL_ReadLink(&db, &scratch);
            }))
            Fail("what the writer wrote does not read back");
        if (!again || again->GetLinkType() != link->GetLinkType() || again->GetName() != link->GetName())
            Fail("the link read back is another link");
        if (!Try([&] {
                Refill(scratch, nullptr, 0);
                again->WriteStructure(&scratch);
            }) ||
            Contents(scratch) != written)
            Fail("the link read back writes other bytes");
        if (auto* relation = dynamic_cast<OBL_BinRelation*>(link); relation && relation->GetBranchCount() == 2) {
            OBL_BaseObject* first = relation->GetBranchObject(1);
            bool linked = false;
            Try([&] { linked = relation->LinkRecords({1, 1}); });
            if (linked && first) {
                std::unique_ptr<FBL_ArraySet> partners;
                if (!Try([&] { partners.reset(relation->FindLinkedRecords(first, 1)); }) || !partners ||
                    partners->GetCount() == 0 || partners->GetItem(1) != 1)
                    Fail("a pair the relation stored is not found");
            }
        }
    }
    // The pointer keeps working whatever settings an entry gave it.
    if (a)
        if (OBL_Link* pointer = OBL_ObjectPtrLink::Of(a->FindField("p")))
            Try([&] { delete pointer->FindLinkedRecords(a, 1); });
    Try([&] { stream.Close(); });
    Try([&] { scratch.Close(); });
}

void RunCatalogue(const Files& files, std::unique_ptr<OBL_DataBase>& db, const uint8_t* bytes, size_t size) {
    uint32_t item = 0;
    if (!Try([&] { item = WriteItems(*db, bytes, size); })) return;
    Try([&] { OBL_LoadLink(db.get(), db->GetSysItem(), item); });
    CloseQuietly(db);
    db.reset(new OBL_DataBase);
    if (!Try([&] { db->Open(files.Spec(), nullptr); })) {
        db.reset();
        return;
    }
    FBL_String report;
    Try([&] { db->Diagnose(&report, true); });
}

void MakeSeedsWhenAsked() {
    const char* folder = std::getenv("OSTROVANE_FUZZ_SEEDS");
    if (!folder || !*folder) return;
    StartEngine();
    for (uint8_t big = 0; big < 2; ++big) {
        const Files files("link-seeds");
        std::unique_ptr<OBL_DataBase> db = OpenStart(files, big != 0);
        std::vector<uint8_t> stream{big};
        if (!Try([&] {
                FBL_FileStream s(db->GetDescriptionFile(), kStreamID);
                s.Create();
                s.Open();
                Refill(s, nullptr, 0);
                OBL_BaseObject* a = db->FindBaseObject("A");
                OBL_BaseObject* b = db->FindBaseObject("B");
                OBL_ObjectPtrLink::Of(a->FindField("p"))->WriteStructure(&s);
                auto* relation = new OBL_BinRelation(db.get(), "R");
                relation->AddBranch(a, 1, 0);
                relation->AddBranch(b, 0, 1);
                relation->WriteStructure(&s);
                const std::vector<uint8_t> bytes = Contents(s);
                stream.insert(stream.end(), bytes.begin(), bytes.end());
                s.Close();
            }))
            Fail("the seed streams cannot be written");
        CloseQuietly(db);
        files.RemoveAll();
        fbl_test::PutDiskBytes(std::string(folder) + "/stream-" + std::to_string(big), stream);
        std::vector<uint8_t> items{static_cast<uint8_t>(big | 2)};
        AppendEntry(items, 0, "R");
        AppendEntry(items, 1, "1");
        AppendEntry(items, kNewBranch, "");
        AppendEntry(items, kNewBranch + 1, "A");
        AppendEntry(items, kNewBranch + 2, "1");
        AppendEntry(items, kNewBranch, "");
        AppendEntry(items, kNewBranch + 1, "B");
        AppendEntry(items, kNewBranch + 3, "1");
        fbl_test::PutDiskBytes(std::string(folder) + "/items-relation-" + std::to_string(big), items);
        std::vector<uint8_t> pointer{static_cast<uint8_t>(big | 2)};
        AppendEntry(pointer, 0, "p");
        AppendEntry(pointer, 1, "0");
        AppendEntry(pointer, 4, "1");
        AppendEntry(pointer, 2, "2");
        AppendEntry(pointer, 3, "2");
        fbl_test::PutDiskBytes(std::string(folder) + "/items-pointer-" + std::to_string(big), pointer);
    }
    std::exit(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseMemoryFolder();
    MakeSeedsWhenAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > 1024) return 0;
    StartEngine();
    const bool big = (bytes[0] & 1) != 0;
    const Files files("link-fuzz");
    std::unique_ptr<OBL_DataBase> db = OpenStart(files, big);
    if (bytes[0] & 2)
        RunCatalogue(files, db, bytes + 1, size - 1);
    else
        RunStream(*db, bytes + 1, size - 1);
    CloseQuietly(db);
    files.RemoveAll();
    return 0;
}
