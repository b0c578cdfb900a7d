// libFuzzer target of the plan a change of key leaves in the description
// file when it is cut off: the input's first byte chooses whether the plan
// lies under the committed id (bit 0: the open finishes it) or the prepared
// one (the open removes its copies), the rest is the plan's bytes. The
// database comes from one this process made at start: an object under a key
// of its own and a plain one, with records. The database is opened (which
// settles the plan), the keyed object given its key and every value of both
// read, and it is closed: whatever the bytes, only engine errors may come
// of it.
//
// Seeds: run with OSTROVANE_FUZZ_SEEDS=<folder>, the target writes plans
// over the start database's own files and items there and exits.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_ObjectTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/database/fuzz/ObjectFuzz.h"

using namespace object_fuzz;

namespace {

constexpr uint64_t kPreparedPlanID = (uint64_t{0x7E20} << 16) | 1;
constexpr uint64_t kCommittedPlanID = (uint64_t{0x7E20} << 16) | 2;
const char kKey[] = "plan key";

FBL_EncryptionKeyPtr KeyOf(const char* text) { return FBL_EncryptionKeyPtr(new FBL_EncryptionKey(text)); }

struct Start {
    std::vector<uint8_t> description, data, index, blob;
    std::string plan;  // a plan over the start database's own files and items
};

Start MakeStart() {
    const Files files("plan-start");
    files.RemoveAll();
    Start start;
    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    if (!Try([&] {
            db->Create(files.Spec(), 1024, 4, fbl::kHostByteOrder);
            OBL_BaseObject* keyed = db->MakeNewBaseObject("Keyed");
            keyed->AddField("n", fbl::kTypeLong)->SetFlags(fbl::kFieldIndexed, true);
            keyed->AddField("v", fbl::kTypeVarChar, 40);
            keyed->AddField("x", fbl::kTypeText, 512);
            OBL_BaseObject* plain = db->MakeNewBaseObject("Plain");
            plain->AddField("s", fbl::kTypeString, 20);
            for (int i = 1; i <= 3; ++i) {
                const std::string text = "value " + std::to_string(i);
                keyed->SetBlank();
                keyed->FindField("n")->SetValueFromText(std::to_string(i).c_str());
                keyed->FindField("v")->SetValueFromText(text.c_str());
                keyed->FindField("x")->SetValueFromText(text.c_str());
                keyed->AddRecord();
                plain->SetBlank();
                plain->FindField("s")->SetValueFromText(text.c_str());
                plain->AddRecord();
            }
            keyed->Encrypt(FBL_EncryptionKeyPtr(), KeyOf(kKey));
            // The plan a change of the keyed object's key would write: its
            // files (copies under the copy kinds) and its marks.
            start.plan = "key change\n";
            OBL_ObjectTable* own = keyed->GetOwnTable();
            for (uint32_t i = 1; i <= own->GetFieldCount(); ++i) {
                std::vector<FBL_EmbededFile*> ciphered = own->GetField(i)->CipheredFiles();
                for (size_t k = 0; k < ciphered.size(); ++k) {
                    const uint64_t id = ciphered[k]->GetID();
                    start.plan += "file 1 " + std::to_string(id) + " " +
                                  std::to_string(fbl::FieldFileID(id, static_cast<int16_t>(0x7E10 + k),
                                                                  static_cast<uint16_t>(id))) +
                                  "\n";
                }
                if (uint32_t item = own->GetField(i)->GetCatalogueItem())
                    start.plan += "mark " + std::to_string(item) + " -302 1\n";
            }
            start.plan += "mark " + std::to_string(keyed->GetCatalogueItem()) + " -201 1\nunmark " +
                          std::to_string(keyed->GetCatalogueItem()) + " -206\nend\n";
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

const Start& TheStart() {
    static const Start start = MakeStart();
    return start;
}

void MakeSeedsWhenAsked() {
    const char* folder = std::getenv("OSTROVANE_FUZZ_SEEDS");
    if (!folder || !*folder) return;
    StartEngine();
    const Start& start = TheStart();
    for (uint8_t variant = 0; variant < 2; ++variant) {
        std::vector<uint8_t> seed{variant};
        seed.insert(seed.end(), start.plan.begin(), start.plan.end());
        fbl_test::PutDiskBytes(std::string(folder) + "/plan-" + std::to_string(variant), seed);
    }
    std::exit(0);
}

void ReadAll(OBL_BaseObject* object) {
    std::unique_ptr<FBL_BitSet> all(object->GetAllRecords());
    FBL_BitSetIterator it(*all);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) {
        if (!object->GoToRecord(r)) continue;
        for (uint32_t i = 1; i <= object->GetFieldCount(); ++i) delete object->GetField(i)->GetValueAsString(4096);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseMemoryFolder();
    MakeSeedsWhenAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > 4096) return 0;
    StartEngine();
    const Start& start = TheStart();
    const Files files("plan-fuzz");
    files.RemoveAll();
    PutIfAny(files.description, start.description);
    PutIfAny(files.data, start.data);
    PutIfAny(files.index, start.index);
    PutIfAny(files.blob, start.blob);
    const bool planned = Try([&] {
        FBL_DataFile description(fbl_test::SpecIn(files.name), nullptr);
        description.Open();
        {
            FBL_EmbededFile plan(&description, bytes[0] & 1 ? kCommittedPlanID : kPreparedPlanID);
            plan.Create();
            plan.Open();
            if (size > 1) plan.Write(bytes + 1, static_cast<uint32_t>(size - 1));
            plan.Close();
        }
        description.Close();
    });
    if (!planned) Fail("the plan cannot be written");

    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    const bool opened = Try([&] { db->Open(files.Spec(), nullptr); });
    if (opened) {
        for (const char* name : {"Keyed", "Plain"}) {
            OBL_BaseObject* object = db->FindBaseObject(name);
            if (!object) continue;
            if (object->IsEncrypted()) Try([&] { object->CheckEncryptionKey(KeyOf(kKey)); });
            Try([&] { ReadAll(object); });
        }
    }
    if (std::getenv("OSTROVANE_FUZZ_TRACE")) std::fprintf(stderr, "plan fuzz: %s\n", opened ? "opened" : "refused");
    CloseQuietly(db);
    files.RemoveAll();
    return 0;
}
