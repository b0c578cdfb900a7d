// Test helpers for the dumps: a database of every field type with pointer
// fields and an inheritance chain, filled with values that are hard to
// carry in text (quotes, ampersands, control bytes, bytes above 0x7F,
// empty texts, NULLs), and file helpers for dump texts.
#ifndef OSTROVANE_TESTS_DATABASE_OBL_DUMPSUPPORT_H
#define OSTROVANE_TESTS_DATABASE_OBL_DUMPSUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/FBL_Language.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_BinRelation.h"
#include "database/OBL_DataBase.h"
#include "fields/interfaces/FBL_ExpressionCompiler.h"
#include "fields/types/BF_ObjectPTR.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/FBL_TableSupport.h"
#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

// The calculated fields of the dump tests: "<field> * <n>" over a Long field
// of the same base object.
inline FBL_Expression* CompileDumpFormula(FBL_FieldOwner* owner, const char* text) {
    auto* object = dynamic_cast<OBL_BaseObject*>(owner);
    const std::string s(text);
    const size_t star = s.find(" * ");
    if (!object || star == std::string::npos) throw xOBL_ParserError();
    FBL_BaseField* a = object->FindField(s.substr(0, star).c_str());
    if (!a) throw xOBL_ParserError();
    return new TestFormula(a, nullptr, std::atoi(s.c_str() + star + 3));
}

// An object-layer database whose calculated fields compile with the test
// formula.
class DumpDataBase : public ObjectDataBase {
public:
    explicit DumpDataBase(const std::string& name) : ObjectDataBase(name) {
        RegisterFieldClasses();
        FBL_SetExpressionCompiler(CompileDumpFormula);
    }
    ~DumpDataBase() {
        FBL_DropFailure([&] { Close(); });
        FBL_SetExpressionCompiler(nullptr);
    }
    void CreateWithDates(uint8_t order = fbl::kHostByteOrder) {
        Create(order);
        db->SetDateFormat(0);
        db->SetDateSep('/');
        db->SetTimeSep(':');
    }
    OBL_BaseObject* Object(const char* name) const { return db->FindBaseObject(name); }
};

inline FBL_BaseField* Nullable(FBL_BaseField* f) {
    EXPECT_NE(f, nullptr);
    if (f) f->SetFlags(fbl::kFieldNullable, true);
    return f;
}

// Sets the fields of a new record by name and adds it; a value starting
// with "#" is hexadecimal text for a binary field, "~" leaves the field NULL.
inline uint32_t AddValues(OBL_BaseObject* object, const std::vector<std::pair<std::string, std::string>>& values) {
    object->SetBlank();
    for (const auto& [name, value] : values) {
        FBL_BaseField* f = object->FindField(name.c_str());
        EXPECT_NE(f, nullptr) << name;
        if (!f || value == "~") continue;
        if (!value.empty() && value[0] == '#') {
            FBL_String hex(value.c_str() + 1);
            f->SetValueFromString(&hex);
        } else {
            f->SetValueFromText(value.c_str());
        }
    }
    return object->AddRecord();
}

// The schema of the golden texts: "All types" has a field of every type
// with a class and a calculated field; "Owner" points at "All types"
// (CASCADE) and, Unique, at "Animal" (SET NULL); "Animal" <- "Dog" <- "Puppy"
// is a chain of inheritance type 1; the binary relation "Keeps" pairs an
// "Owner" (single side, control 0) with "Animal" records (control 1), and
// "Twins" pairs records of "All types" among themselves.
inline void MakeDumpSchema(OBL_DataBase* db) {
    OBL_BaseObject* all = db->MakeNewBaseObject("All types");
    FBL_Language* ascii = FindLanguage("ASCII");
    auto lang = reinterpret_cast<uintptr_t>(ascii);
    Nullable(all->AddField("b", fbl::kTypeBoolean));
    all->AddField("by", fbl::kTypeByte);
    Nullable(all->AddField("sh", fbl::kTypeShort));
    all->AddField("us", fbl::kTypeUShort);
    FBL_BaseField* lo = all->AddField("lo", fbl::kTypeLong);
    lo->SetFlags(fbl::kFieldIndexed, true);
    Nullable(all->AddField("ul", fbl::kTypeULong));
    all->AddField("fl", fbl::kTypeFloat);
    Nullable(all->AddField("db", fbl::kTypeDouble));
    FBL_BaseField* s = Nullable(all->AddField("s", fbl::kTypeString, 40, lang));
    s->SetFlags(fbl::kFieldIndexed, true);
    Nullable(all->AddField("d", fbl::kTypeDate));
    Nullable(all->AddField("t", fbl::kTypeTime));
    Nullable(all->AddField("dt", fbl::kTypeDateTime));
    Nullable(all->AddField("tx", fbl::kTypeText, 512, lang));
    Nullable(all->AddField("pic", fbl::kTypePicture, 1024));
    Nullable(all->AddField("bl", fbl::kTypeBLOB, 256));
    all->AddField("me", fbl::kTypeMedium);
    all->AddField("um", fbl::kTypeUMedium);
    Nullable(all->AddField("fb", fbl::kTypeFixedBinary, 8));
    Nullable(all->AddField("vb", fbl::kTypeVarBinary, 16));
    FBL_BaseField* vc = Nullable(all->AddField("vc", fbl::kTypeVarChar, 60, lang));
    vc->SetFlags(fbl::kFieldUnique, true);
    all->AddField("ll", fbl::kTypeLLong);
    all->AddField("ull", fbl::kTypeULLong);
    all->AddField("calc", fbl::kTypeLong, 0, 0, "lo * 2");

    OBL_BaseObject* animal = db->MakeNewBaseObject("Animal");
    animal->AddField("name", fbl::kTypeString, 16, lang)->SetFlags(fbl::kFieldIndexed, true);
    OBL_BaseObject* dog = db->NewBaseObject("Dog", 1, animal, false);
    dog->StoreToSysItems();
    dog->InitTables();
    dog->AddField("breed", fbl::kTypeString, 16, lang);
    OBL_BaseObject* puppy = db->NewBaseObject("Puppy", 1, dog, false);
    puppy->StoreToSysItems();
    puppy->InitTables();
    puppy->AddField("age", fbl::kTypeShort);

    OBL_BaseObject* owner = db->MakeNewBaseObject("Owner");
    owner->AddField("label", fbl::kTypeString, 10, lang);
    owner->AddField("ptr", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(all), 1);
    FBL_BaseField* one = owner->AddField("one", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(animal), 0);
    one->SetFlags(fbl::kFieldUnique, true);
    auto* keeps = new OBL_BinRelation(db, "Keeps");
    keeps->AddBranch(owner, 1, 0);
    keeps->AddBranch(animal, 0, 1);
    keeps->InitLink();
    auto* twins = new OBL_BinRelation(db, "Twins");
    twins->AddBranch(all, 0, 0);
    twins->AddBranch(all, 0, 0);
    twins->InitLink();
    db->StoreSchema();
}

// The relation of the database of that name.
inline OBL_BinRelation* RelationNamed(OBL_DataBase* db, const char* name) {
    for (uint32_t i = 1; i <= db->GetLinkCount(); ++i)
        if (auto* r = dynamic_cast<OBL_BinRelation*>(db->GetLink(i)))
            if (r->GetName() == name) return r;
    return nullptr;
}

// The records of the golden texts (RecIDs 1, 2, 3 everywhere); "Owner" 2
// points at "Animal" 2, a record that "Dog" extends, and "Keeps" pairs
// "Owner" 1 with "Animal" 1 and 3 (extended by "Puppy") and "Owner" 2 with
// "Animal" 2.
inline void FillDumpRecords(OBL_DataBase* db) {
    OBL_BaseObject* all = db->FindBaseObject("All types");
    AddValues(all, {{"b", "1"}, {"by", "200"}, {"sh", "-12"}, {"us", "65000"}, {"lo", "-70000"},
                    {"ul", "4000000000"}, {"fl", "1.5"}, {"db", "-0.25"},
                    {"s", "O'Brien & <Co> \"q\" \\n"}, {"d", "12/28/2026"}, {"t", "13:45:10"},
                    {"dt", "12/28/2026 13:45:10"}, {"tx", "Tab\there\nline\r\x01\x1F end \xE9\xFF"},
                    {"pic", "#FF D8 00 01"}, {"bl", "#00 01 02 41 42 FF"}, {"me", "-8000000"},
                    {"um", "16000000"}, {"fb", "#DE AD BE EF"}, {"vb", "#01"},
                    {"vc", "); DROP TABLE t; --"}, {"ll", "-9000000000"}, {"ull", "18000000000000000000"}});
    AddValues(all, {{"by", "0"}, {"us", "0"}, {"lo", "5"}, {"fl", "0"}, {"s", ""}, {"me", "0"}, {"um", "0"},
                    {"ll", "0"}, {"ull", "0"}});
    AddValues(all, {{"b", "0"}, {"by", "1"}, {"sh", "7"}, {"us", "2"}, {"lo", "3"}, {"ul", "4"}, {"fl", "-2"},
                    {"db", "1e+100"}, {"s", "plain"}, {"tx", ""}, {"bl", "~"}, {"me", "1"}, {"um", "2"},
                    {"fb", "#"}, {"vb", "#"}, {"vc", "x"}, {"ll", "1"}, {"ull", "2"}});
    AddValues(db->FindBaseObject("Animal"), {{"name", "Cat"}});
    AddValues(db->FindBaseObject("Dog"), {{"name", "Rex"}, {"breed", "Collie"}});
    AddValues(db->FindBaseObject("Puppy"), {{"name", "Bit"}, {"breed", "Pug"}, {"age", "1"}});
    OBL_BaseObject* owner = db->FindBaseObject("Owner");
    AddValues(owner, {{"label", "first"}, {"ptr", "3"}, {"one", "1"}});
    AddValues(owner, {{"label", "second"}, {"ptr", "1"}, {"one", "2"}});
    AddValues(owner, {{"label", "third"}, {"ptr", "3"}, {"one", "0"}});
    OBL_BinRelation* keeps = RelationNamed(db, "Keeps");
    for (const OBL_RecordPair& pair : {OBL_RecordPair{1, 1}, OBL_RecordPair{1, 3}, OBL_RecordPair{2, 2}})
        EXPECT_TRUE(keeps->LinkRecords(pair));
    OBL_BinRelation* twins = RelationNamed(db, "Twins");
    for (const OBL_RecordPair& pair : {OBL_RecordPair{1, 3}, OBL_RecordPair{3, 1}, OBL_RecordPair{2, 2}})
        EXPECT_TRUE(twins->LinkRecords(pair));
    db->Flush();
}

// The text with every occurrence of one name replaced by another (a
// database's name, which its dump carries).
inline std::string Renamed(std::string text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The dump of a database of the kind, as text.
inline std::string DumpText(OBL_DataBase* db, int32_t kind, const std::string& file) {
    db->Dump(SpecIn(file), kind);
    return ReadText(PathIn(file));
}

// The committed golden text; with OSTROVANE_WRITE_GOLDEN set, the text is
// written there first (to make or refresh it).
inline std::string Golden(const std::string& name, const std::string& text) {
    const std::string path = SourcePath("tests/database/fixtures/" + name);
    if (std::getenv("OSTROVANE_WRITE_GOLDEN")) WriteText(path, text);
    return ReadText(path);
}

} // namespace fbl_test

#endif
