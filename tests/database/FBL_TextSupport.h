// Helpers of the text import and export tests: a run of the importer or the
// exporter over a table of the tests' TableDataBase, and the table's values
// as their text forms (a Text field's bytes), NULL apart.
#ifndef OSTROVANE_TESTS_DATABASE_FBL_TEXTSUPPORT_H
#define OSTROVANE_TESTS_DATABASE_FBL_TEXTSUPPORT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FBL_FieldTypes.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/FBL_Exporter.h"
#include "database/FBL_Importer.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/FBL_TableSupport.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// A field of the type from the one field factory (registered on first use).
inline FieldMaker TypeField(const char* name, uint8_t type, uint16_t flags = 0) {
    RegisterFieldClasses();
    return OfType(name, type, flags);
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
inline std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

inline void PutFile(const std::string& name, const std::string& bytes) { PutDiskBytes(PathIn(name), Bytes(bytes)); }
inline std::string FileText(const std::string& name) { return Text(DiskBytes(PathIn(name))); }

// The fields of the table in list order (every one a column).
inline std::vector<FBL_BaseField*> AllFields(FBL_Table* t) {
    std::vector<FBL_BaseField*> fields;
    for (uint32_t i = 1; i <= t->GetFieldCount(); ++i) fields.push_back(t->GetField(i));
    return fields;
}

// What an import run did.
struct ImportRun {
    bool ready = false;
    bool large = false;
    uint16_t columns = 0;
    std::vector<uint32_t> ids;
};

// Imports the file into the targets (null entries skip a column).
inline ImportRun ImportFile(const std::string& name, const std::vector<FBL_BaseField*>& targets, uint8_t f = 0x09,
                            uint8_t r = 0x0D) {
    ImportRun run;
    std::unique_ptr<FBL_TextImporter> importer(new FBL_TextImporter(new FBL_PlatformFile(SpecIn(name)), true, f, r));
    FBL_ArraySet ids(1000);
    importer->Prepare();
    run.ready = importer->IsReady();
    run.columns = importer->GetColumnCount();
    if (!run.ready) return run;
    for (FBL_BaseField* t : targets) importer->AddField(t);
    importer->SetResultObject(&ids, false);
    // Run here rather than through RunTask, so that the way it took can be
    // asked afterwards; the holder deletes it on every way out.
    importer->Run();
    run.large = importer->WasLargeImport();
    run.ids.assign(ids.GetBegin(), ids.GetBegin() + ids.GetCount());
    return run;
}

// Exports every live record of the table, the given fields as columns.
inline void ExportFile(FBL_Table* table, const std::vector<FBL_BaseField*>& fields, const std::string& name,
                       uint8_t f = 0x09, uint8_t r = 0x0D) {
    auto* exporter = new FBL_TextExporter(table->GetAllRecords(), true, new FBL_PlatformFile(SpecIn(name)), true, f, r);
    for (FBL_BaseField* field : fields) exporter->AddField(field);
    RunTask(exporter);
}

// The current value of a field as the tests compare it.
inline Value ValueOf(FBL_BaseField* f) {
    if (f->GetType() == fbl::kTypeText) {
        auto* text = static_cast<BF_BLOB*>(f);
        const uint32_t n = text->GetDataLength();
        if (n == 0) return std::nullopt;
        std::string s(n, '\0');
        s.resize(text->ReadData(s.data(), n, 0));
        return s;
    }
    std::unique_ptr<FBL_String> s(f->GetValueAsString(0xFFFFFFFFu));
    if (!s) return std::nullopt;
    return std::string(s->c_str(), s->Length());
}

// Every live record's values, in RecID order.
inline Rows Dump(FBL_Table* t, const std::vector<FBL_BaseField*>& fields) {
    Rows rows;
    for (bool ok = t->FirstRecord(); ok; ok = t->NextRecord()) {
        Row row;
        for (FBL_BaseField* f : fields) row.push_back(ValueOf(f));
        rows.push_back(row);
    }
    return rows;
}
inline Rows Dump(FBL_Table* t) { return Dump(t, AllFields(t)); }

// Sets a field from its text (NULL for none; a Text field takes the bytes).
inline void SetText(FBL_BaseField* f, const Value& v) {
    if (!v) {
        f->SetNull();
        return;
    }
    if (f->GetType() == fbl::kTypeText) {
        static_cast<BF_BLOB*>(f)->WriteData(v->data(), static_cast<uint32_t>(v->size()), 0);
        return;
    }
    f->SetValueFromText(v->c_str());
}

inline void AddRows(FBL_Table* t, const Rows& rows) {
    for (const Row& row : rows) {
        t->SetBlank();
        for (size_t i = 0; i < row.size(); ++i) SetText(t->GetField(static_cast<uint32_t>(i + 1)), row[i]);
        t->AddRecord(true);
    }
}

inline std::string Show(const Value& v) {
    if (!v) return "NULL";
    std::string out = "\"";
    for (char c : *v) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}
inline std::string Show(const Rows& rows) {
    std::string out;
    for (const Row& row : rows) {
        for (const Value& v : row) out += Show(v) + " ";
        out += "\n";
    }
    return out;
}

} // namespace fbl_test

#endif
