// libFuzzer target of the XML dump reader: the input is a dump file, loaded
// into a new database of the process's test folder (made by the load), then
// the database is dumped again as XML and SQL and closed. Whatever the
// bytes, only engine errors may come of it (expat's and the reader's own);
// a load that succeeds must leave no temporary field "__RDB_KEY" or
// "..._RDB_PTR" behind.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "database/OBL_DataBase.h"
#include "fields/base/FBL_BaseField.h"
#include "tests/database/fuzz/ObjectFuzz.h"

using namespace object_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        UseMemoryFolder();
        StartEngine();
        return true;
    }();
    (void)started;
    const std::string dump = fbl_test::PathIn("dumpxml-fuzz.xml");
    fbl_test::PutDiskBytes(dump, std::vector<uint8_t>(data, data + size));
    const Files files("dumpxml-fuzz-db");
    files.RemoveAll();
    std::unique_ptr<OBL_DataBase> db(new OBL_DataBase);
    const bool loaded = Try([&] { db->LoadDump(fbl_test::SpecIn("dumpxml-fuzz.xml"), files.Spec(), fbl::kDumpXML); });
    if (loaded && db->IsOpen()) {
        for (uint32_t i = db->GetSystemBaseObjectCount() + 1; i <= db->GetBaseObjectCount(); ++i) {
            OBL_BaseObject* object = db->GetBaseObject(i);
            for (uint32_t k = 1; k <= object->GetFieldCount(); ++k) {
                const char* name = object->GetField(k)->GetName().c_str();
                const size_t n = std::strlen(name);
                if (std::strcmp(name, "__RDB_KEY") == 0 || (n >= 8 && std::strcmp(name + n - 8, "_RDB_PTR") == 0))
                    Fail("a temporary field survived the load");
            }
        }
        Try([&] { db->Dump(fbl_test::SpecIn("dumpxml-fuzz-out.xml"), fbl::kDumpXML); });
        Try([&] { db->Dump(fbl_test::SpecIn("dumpxml-fuzz-out.sql"), fbl::kDumpSQL); });
    }
    CloseQuietly(db);
    files.RemoveAll();
    return 0;
}
