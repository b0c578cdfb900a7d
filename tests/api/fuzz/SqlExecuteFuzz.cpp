// Fuzz target: statements through ODK_DataBase::SqlExecute over a small
// database, the same one for each input (its files written back), with
// parameters. A statement either
// runs or raises an xFBL_Exception; AddressSanitizer and UBSan watch the
// reader, the SELECT texts it builds and the schema and record changes.
//
// Input: the statement up to the first NUL; each further NUL-separated piece
// is one parameter (":1", ":2", ...), NULs inside parameters not possible,
// so a parameter with a NUL is tried by a piece starting with byte 0x01
// (turned into a NUL).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/ODK_Api.h"
#include "api/ODK_BaseObject.h"
#include "api/ODK_DataBase.h"
#include "api/ODK_SqlExecute.h"
#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "tests/database/fuzz/ObjectFuzz.h"

namespace {

class Piece : public ODK_IParameter {
public:
    explicit Piece(std::string bytes) : mBytes(std::move(bytes)) {}
    uint32_t GetLength() const override { return uint32_t(mBytes.size()); }
    const void* GetData() const override { return mBytes.data(); }

private:
    std::string mBytes;
};

struct World {
    World();
    // The start database's files, written back before each input: opening
    // them is cheaper than making the schema again.
    std::vector<std::vector<uint8_t>> bytes;
    // Named once the test folder is chosen (in memory where there is one).
    std::unique_ptr<object_fuzz::Files> made;
};

const char* const kSchema[] = {
    "create table t (a Long indexed, s String(20), b VarBinary(8), x Text, d Date)",
    "create table u (k Long, p ObjectPtr references t on delete cascade)",
    "insert into t values (1, 'one', 'b1', 'text', '01/02/2003')",
    "insert into t (s, a) values ('two', 2)",
    "insert into u values (1, 1)",
};

World::World() {
    object_fuzz::UseMemoryFolder();
    object_fuzz::StartEngine();
    InitApi();
    made = std::make_unique<object_fuzz::Files>("sql-execute-fuzz");
    const object_fuzz::Files& files = *made;
    files.RemoveAll();
    {
        ODK_DataBase db;
        if (!object_fuzz::Try([&] {
                db.Create(files.description.c_str(), 4096);
                for (const char* statement : kSchema) db.SqlExecute(statement);
                db.Close();
            })) {
            std::fprintf(stderr, "sql execute fuzz: the start database cannot be made\n");
            std::abort();
        }
    }
    for (const std::string* p : {&files.description, &files.data, &files.index, &files.blob})
        bytes.push_back(access(p->c_str(), F_OK) == 0 ? fbl_test::DiskBytes(*p) : std::vector<uint8_t>());
    std::atexit([] { ShutdownApi(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = input.find('\0', start);
        pieces.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ODK_ParameterList parameters;
    for (size_t i = 1; i < pieces.size() && i <= 8; ++i) {
        std::string bytes = pieces[i];
        if (!bytes.empty() && bytes[0] == '\x01') bytes[0] = '\0';
        parameters.Append(new Piece(bytes));
    }
    const object_fuzz::Files& files = *world.made;
    files.RemoveAll();
    const std::string* paths[] = {&files.description, &files.data, &files.index, &files.blob};
    for (size_t i = 0; i < 4; ++i) object_fuzz::PutIfAny(*paths[i], world.bytes[i]);
    {
        ODK_DataBase db;
        if (!object_fuzz::Try([&] { db.Open(files.description.c_str()); })) {
            std::fprintf(stderr, "sql execute fuzz: the start database does not open\n");
            std::abort();
        }
        uint32_t rows = 0;
        object_fuzz::Try([&] { db.SqlExecute(pieces[0].c_str(), &rows, &parameters); });
        if (rows > 1000000) {
            std::fprintf(stderr, "sql execute fuzz: %u rows from a database of three\n", rows);
            std::abort();
        }
        object_fuzz::Try([&] { db.Close(); });
    }
    files.RemoveAll();
    unlink(fbl_test::PathIn("Diagnose report.txt").c_str());
    return 0;
}
