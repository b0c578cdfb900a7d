// libFuzzer target: opens arbitrary bytes as a cursor's SELECT statement
// over a database this process made at start (tables T, A, B, C of
// tests/sql/SelectParserSupport.h, with a pointer link B -> A, and a few
// records in each, NULLs and repeated values among them), then walks every
// row and reads every field. SetSQL and Open answer 0 or one of the codes a
// statement can earn; nothing else is thrown. The walk visits exactly
// GetRecordCount rows; an aggregate's tmp table leaves the database with
// its cursor; the stored records are the same afterwards. AddressSanitizer
// and UBSan watch for overruns, leaks and undefined arithmetic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "sql/OBL_Cursor.h"
#include "sql/OBL_ExprParser.h"
#include "tests/database/fuzz/ObjectFuzz.h"
#include "tests/sql/SelectParserSupport.h"

using namespace object_fuzz;

namespace {

[[noreturn]] void Finding(const char* what, long detail) {
    std::fprintf(stderr, "cursor fuzz: %s (%ld)\n", what, detail);
    std::abort();
}

bool StatementCode(uint32_t code) {
    switch (code) {
    case 0:
    case fbl::kExpectedSelect:
    case fbl::kExpectedFrom:
    case fbl::kTableNotFound:
    case fbl::kSqlFieldNotFound:
    case fbl::kSyntaxError:
    case fbl::kExpectedNull:
    case fbl::kExpectedOpenParen:
    case fbl::kExpectedCloseParen:
    case fbl::kExpectedExpression:
    case fbl::kWrongFieldType:
    case fbl::kExpectedValue:
    case fbl::kWrongLink:
    case fbl::kMissingLink:
    case fbl::kWrongExpression:
    case fbl::kMixedAggregate:
    case fbl::kExpectedComma:
    case fbl::kOrderByField:
        return true;
    default:
        return false;
    }
}

struct World {
    World() {
        UseMemoryFolder();
        StartEngine();
        OBL_InstallExpressionParser();
        files.RemoveAll();
        db.reset(new OBL_DataBase);
        if (!Try([&] {
                db->Create(files.Spec(), 1024, 4, fbl::kHostByteOrder);
                schema = fbl_test::MakeSelectSchema(db.get());
                Fill();
            }))
            Finding("the start database cannot be made", 0);
        records = Count();
        std::atexit([] {
            World& w = TheWorld();
            Try([&] { w.db->Close(); });
            w.db.reset();
            w.files.RemoveAll();
        });
    }
    static World& TheWorld();

    void Add(OBL_BaseObject* object, const std::vector<const char*>& values) {
        object->SetBlank();
        for (uint32_t i = 0; i < values.size(); ++i)
            if (values[i]) object->GetField(i + 1)->SetValueFromText(values[i]);
        object->AddRecord();
    }
    void Fill() {
        for (int i = 0; i < 6; ++i) {
            const std::string n = std::to_string(i % 3);
            Add(schema.T, {n.c_str(), i % 2 ? "x" : "yy", "3", n.c_str()});
            Add(schema.A, {i % 2 ? "p" : "q", n.c_str(), "k"});
            Add(schema.B, {"b", n.c_str(), "v", std::to_string(1 + i % 3).c_str(), n.c_str()});
            Add(schema.C, {n.c_str()});
        }
    }
    uint64_t Count() const {
        return uint64_t{schema.T->GetRecordCount()} + schema.A->GetRecordCount() + schema.B->GetRecordCount() +
               schema.C->GetRecordCount();
    }

    Files files{"cursor-fuzz"};
    std::unique_ptr<OBL_DataBase> db;
    fbl_test::SelectSchema schema;
    uint64_t records = 0;
};

World& World::TheWorld() {
    static World* world = new World;
    return *world;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = World::TheWorld();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint32_t temporary = w.db->GetTempBaseObjectCount();
    try {
        OBL_Cursor cursor(w.db.get());
        const uint32_t parsed = cursor.SetSQL(text.c_str());
        if (!StatementCode(parsed)) Finding("SetSQL answered an unknown code", parsed);
        const uint32_t opened = cursor.Open();
        if (!StatementCode(opened)) Finding("Open answered an unknown code", opened);
        if (parsed != 0 && opened != parsed) Finding("Open forgot the parse error", opened);
        uint32_t rows = 0;
        char value[256];
        for (bool more = cursor.FirstRecord(); more; more = cursor.NextRecord()) {
            if (++rows > cursor.GetRecordCount()) Finding("more rows than the count", rows);
            if (cursor.GetPosition() != rows) Finding("the position is not the row walked", rows);
            for (uint16_t i = 1; i <= cursor.GetFieldCount(); ++i) {
                FBL_BaseField* field = cursor.GetField(i);
                if (!field) Finding("a result field is missing", i);
                field->GetValueAsText(value, sizeof value - 1);
            }
        }
        if (rows != cursor.GetRecordCount()) Finding("fewer rows than the count", rows);
        if (cursor.GetField(static_cast<uint16_t>(cursor.GetFieldCount() + 1))) Finding("a field past the count", 0);
    } catch (const xFBL_Exception& e) {
        Finding("a statement raised", e.GetCode());
    }
    if (w.db->GetTempBaseObjectCount() != temporary) Finding("a tmp table outlived its cursor", 0);
    if (w.Count() != w.records) Finding("reading changed the stored records", 0);
    return 0;
}
