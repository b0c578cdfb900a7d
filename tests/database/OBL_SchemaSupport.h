// Test helpers for the base-object schema: a real object-layer database
// whose base objects are made, stored and read back through the schema
// (AddField and the catalogue reader, not by hand), and the fields of every
// type with values to put in them.
#ifndef OSTROVANE_TESTS_DATABASE_OBL_SCHEMASUPPORT_H
#define OSTROVANE_TESTS_DATABASE_OBL_SCHEMASUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_Set.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/OBL_DataBaseSupport.h"

namespace fbl_test {

// A field of a schema: its name, type code, first AddField setting (a
// length or a segment), and the texts of the values the records take.
struct SchemaField {
    const char* name;
    uint8_t type;
    uint32_t first;
    std::vector<const char*> values;
};

// One field of every type a base object stores (the object pointer aside),
// each with values that tell records apart.
inline const std::vector<SchemaField>& EveryFieldType() {
    static const std::vector<SchemaField> fields = {
        {"fBool", 2, 0, {"1", "0", "1"}},
        {"fByte", 3, 0, {"7", "255", "0"}},
        {"fShort", 4, 0, {"-300", "32000", "1"}},
        {"fUShort", 5, 0, {"60000", "2", "3"}},
        {"fLong", 6, 0, {"-70000", "123456", "9"}},
        {"fULong", 7, 0, {"4000000000", "5", "6"}},
        {"fFloat", 8, 0, {"1.5", "-2.25", "100"}},
        {"fDouble", 9, 0, {"-2.125", "3500.25", "0.5"}},
        {"fString", 10, 40, {"hello", "a longer text of words", ""}},
        {"fDate", 12, 0, {"12/28/2026", "01/01/1999", "02/29/2000"}},
        {"fTime", 13, 0, {"10:11:12", "23:59:58", "00:00:01"}},
        {"fDateTime", 14, 0, {"12/28/2026 10:11:12", "01/01/1999 00:00:00", "07/04/2001 12:30:00"}},
        {"fText", 17, 512, {"some text", "more text, longer than a few words", "x"}},
        // The text form of the BLOB family is hexadecimal.
        {"fPicture", 19, 0, {"70 69 63 31", "70 69 63 32 32", "70 69 63 33 33 33"}},
        {"fBLOB", 21, 1000, {"62 6C 6F 62 20 6F 6E 65", "62 6C 6F 62 20 74 77 6F", "62 6C 6F 62 20 74 68 72 65 65"}},
        {"fMedium", 22, 0, {"-5000000", "8000000", "1"}},
        {"fUMedium", 23, 0, {"16000000", "2", "3"}},
        {"fFixedBin", 24, 16, {"0A0B0C", "FF", "00"}},
        {"fVarBin", 25, 30, {"0102", "ABCDEF", "10"}},
        {"fVarChar", 26, 100, {"varchar one", "two", "three three"}},
        {"fLLong", 27, 0, {"-9000000000", "9000000000", "1"}},
        {"fULLong", 28, 0, {"18000000000000000000", "4", "5"}},
    };
    return fields;
}

// The value of the field in the current record as text ("NULL" for NULL).
inline std::string ValueText(FBL_BaseField* f) {
    if (!f) return "<no field>";
    if (f->IsNull()) return "NULL";
    // The string form: the text form of the BLOB family is its reference.
    std::unique_ptr<FBL_String> text(f->GetValueAsString(1u << 20));
    return text ? std::string(text->c_str(), text->Length()) : "NULL";
}

// The live records of an object in RecID order.
inline std::vector<uint32_t> LiveRecords(OBL_BaseObject* o) {
    std::vector<uint32_t> ids;
    std::unique_ptr<FBL_BitSet> all(o->GetAllRecords());
    FBL_BitSetIterator it(*all);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) ids.push_back(r);
    return ids;
}

// A set's members (the set is deleted).
inline std::vector<uint32_t> Members(FBL_BitSet* set) {
    std::unique_ptr<FBL_BitSet> owned(set);
    std::vector<uint32_t> ids;
    if (!set) return ids;
    FBL_BitSetIterator it(*set);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) ids.push_back(r);
    return ids;
}

// The records whose value of the field equals the text, through the
// field's search (its index when it has one).
inline std::vector<uint32_t> FindText(FBL_BaseField* f, const char* text) {
    const FBL_String bound(text);
    std::unique_ptr<FBL_Set> found(f->FindRangeFromText(&bound, true, &bound, true));
    std::vector<uint32_t> ids;
    if (!found) return ids;
    std::unique_ptr<FBL_SetIterator> it(found->MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) ids.push_back(it->GetCurrent());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// What a base object holds, in a form two reads compare by: per field its
// name and type, then every record's values in RecID order.
inline std::vector<std::string> Contents(OBL_BaseObject* o) {
    std::vector<std::string> lines;
    for (uint32_t i = 1; i <= o->GetFieldCount(); ++i) {
        FBL_BaseField* f = o->GetField(i);
        lines.push_back(std::string(f->GetName().c_str()) + ":" + std::to_string(f->GetType()));
    }
    for (uint32_t r : LiveRecords(o)) {
        EXPECT_TRUE(o->GoToRecord(r));
        std::string line = std::to_string(r);
        for (uint32_t i = 1; i <= o->GetFieldCount(); ++i) line += "|" + ValueText(o->GetField(i));
        lines.push_back(line);
    }
    return lines;
}

// An object-layer database whose schema is made through the schema
// operations and read back by the catalogue reader at every open.
class SchemaDataBase : public ObjectDataBase {
public:
    explicit SchemaDataBase(const std::string& name) : ObjectDataBase(name) { RegisterFieldClasses(); }

    // A new root base object, stored, its tables made.
    OBL_BaseObject* Root(const char* name) { return db->MakeNewBaseObject(name); }
    // A new child base object of the inheritance type, stored, its tables
    // made.
    OBL_BaseObject* Child(const char* name, OBL_BaseObject* parent, uint8_t type = 1) {
        OBL_BaseObject* o = db->NewBaseObject(name, type, parent, false);
        o->StoreToSysItems();
        o->InitTables();
        return o;
    }
    OBL_BaseObject* Object(const char* name) const { return db->FindBaseObject(name); }

    // Adds a record of the values given by field name (texts; none: NULL).
    static uint32_t Add(OBL_BaseObject* o, const std::vector<std::pair<const char*, const char*>>& values) {
        o->SetBlank();
        for (auto [name, text] : values) {
            FBL_BaseField* f = o->FindField(name);
            EXPECT_NE(f, nullptr) << name;
            if (f && text) f->SetValueFromText(text);
        }
        return o->AddRecord();
    }
};

} // namespace fbl_test

#endif
