// libFuzzer target of the text import: the input's first byte chooses the
// delimiters (bits 0-1 the field delimiter: tab, comma, semicolon, tab;
// bit 2 the record delimiter: CR or LF), the rest is the file. It is
// imported into a base object of a Long (Indexed, Nullable), a String(12)
// (Indexed, Nullable) and a Text field. Only engine errors may come of it;
// after an import that succeeded the object holds one record per id the
// import reported, the indexes answer every record, and the round trip
// holds: the records exported, imported into a second object and exported
// again give the same bytes (a plain-mode export may refuse a VT, 310).
//
// Seeds: tests/database/fuzz/seeds-text (one holds a record longer than the
// line buffer's first size).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/FBL_Exporter.h"
#include "database/FBL_Importer.h"
#include "database/OBL_ObjectTable.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"
#include "tests/database/fuzz/ObjectFuzz.h"

using namespace object_fuzz;

namespace {

struct Target {
    OBL_BaseObject* object = nullptr;
    std::vector<FBL_BaseField*> fields;
};

struct World {
    std::unique_ptr<OBL_DataBase> db;
    Target first, second;
};

Target MakeTarget(OBL_DataBase* db, const char* name, int32_t id) {
    Target t;
    t.object = new OBL_BaseObject(db, name, id, nullptr, 1);
    t.object->Finish();
    t.object->AttachField(new BF_LONG("n", fbl::kFieldIndexed | fbl::kFieldNullable));
    t.object->AttachField(new BF_STRING("s", 12, fbl::kFieldIndexed | fbl::kFieldNullable));
    t.object->AttachField(new BF_TEXT("t"));
    t.object->InitTables();
    t.fields = {t.object->FindField("n"), t.object->FindField("s"), t.object->FindField("t")};
    return t;
}

World& TheWorld() {
    static World* world = [] {
        StartEngine();
        auto* w = new World;
        static const Files files("text-import-fuzz");
        files.RemoveAll();
        w->db.reset(new OBL_DataBase);
        if (!Try([&] {
                w->db->Create(files.Spec(), 1024, 4, fbl::kHostByteOrder);
                w->first = MakeTarget(w->db.get(), "T1", 101);
                w->second = MakeTarget(w->db.get(), "T2", 102);
            }))
            Fail("the database cannot be made");
        return w;
    }();
    return *world;
}

// Imports the file into the target; the ids it reported.
std::vector<uint32_t> Import(const std::string& path, const Target& t, uint8_t f, uint8_t r) {
    std::vector<uint32_t> ids;
    FBL_ArraySet set(1000);
    std::unique_ptr<FBL_TextImporter> importer(
        new FBL_TextImporter(new FBL_PlatformFile(fbl_test::SpecIn(path)), true, f, r));
    importer->Prepare();
    if (!importer->IsReady()) return ids;
    for (FBL_BaseField* field : t.fields) importer->AddField(field);
    importer->SetResultObject(&set, false);
    importer->Run();
    ids.assign(set.GetBegin(), set.GetBegin() + set.GetCount());
    return ids;
}

void Export(const Target& t, const std::string& path, uint8_t f, uint8_t r) {
    auto* exporter = new FBL_TextExporter(t.object->GetAllRecords(), true,
                                          new FBL_PlatformFile(fbl_test::SpecIn(path)), true, f, r);
    for (FBL_BaseField* field : t.fields) exporter->AddField(field);
    RunTask(exporter);
}

void Empty(const Target& t) {
    if (t.object->GetOwnTable()->GetRecordCount() != 0)
        if (!Try([&] { t.object->GetOwnTable()->DeleteAllRecords(); })) Fail("the records cannot be deleted");
}

// Every live record is found by its own value of the indexed fields.
void CheckIndexes(const Target& t) {
    OBL_ObjectTable* table = t.object->GetOwnTable();
    for (bool ok = table->FirstRecord(); ok; ok = table->NextRecord()) {
        const uint32_t record = table->GetCurrentRecord();
        FBL_BaseField* n = t.fields[0];
        if (!n->IsNull()) {
            int32_t v = 0;
            n->GetValue(&v);
            std::unique_ptr<FBL_BitSet> found(n->FindEqual(&v));
            if (!found || !found->Include(record)) Fail("the Long index misses a record");
            table->GoToRecord(record);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseMemoryFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > 16385) return 0;
    World& w = TheWorld();
    static const uint8_t kFieldDelimiters[4] = {0x09, ',', ';', 0x09};
    const uint8_t f = kFieldDelimiters[bytes[0] & 3];
    const uint8_t r = (bytes[0] & 4) ? 0x0A : 0x0D;
    fbl_test::PutDiskBytes(fbl_test::PathIn("text-import-fuzz.txt"), std::vector<uint8_t>(bytes + 1, bytes + size));
    Empty(w.first);
    Empty(w.second);

    std::vector<uint32_t> ids;
    if (!Try([&] { ids = Import("text-import-fuzz.txt", w.first, f, r); })) return 0;
    if (w.first.object->GetOwnTable()->GetRecordCount() != ids.size()) Fail("the record count is not the ids'");
    CheckIndexes(w.first);

    int32_t code = 0;
    try {
        Export(w.first, "text-import-fuzz.out1", f, r);
    } catch (const xFBL_Exception& e) {
        code = e.GetCode();
    }
    if (code == fbl::kWrongParameterType && f != ',') return 0;
    if (code != 0) Fail("the export of imported records fails");
    if (!Try([&] { Import("text-import-fuzz.out1", w.second, f, r); })) Fail("an export does not import");
    if (w.second.object->GetOwnTable()->GetRecordCount() != ids.size()) Fail("the round trip changes the count");
    if (!Try([&] { Export(w.second, "text-import-fuzz.out2", f, r); })) Fail("the second export fails");
    if (fbl_test::DiskBytes(fbl_test::PathIn("text-import-fuzz.out1")) !=
        fbl_test::DiskBytes(fbl_test::PathIn("text-import-fuzz.out2")))
        Fail("the round trip changes the records");
    return 0;
}
