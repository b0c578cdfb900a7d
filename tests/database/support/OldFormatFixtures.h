// Databases of the older formats for the upgrade tests, made from a model:
// a database of the current format is made through the real classes (two
// roots, a child of inheritance type 1, a binary relation, records with
// values of every field type the format has, BLOB values of one and of
// several blocks), its contents read as the model, and then it is turned
// into the old format with the pieces of OldFormatWriter.h: the catalogue
// emptied (the older formats kept no schema there), the old structure
// stream written, for formats 1 and 18 the BLOB values moved into an old
// BLOB file, and every header given the format.
#ifndef OSTROVANE_TESTS_DATABASE_SUPPORT_OLDFORMATFIXTURES_H
#define OSTROVANE_TESTS_DATABASE_SUPPORT_OLDFORMATFIXTURES_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_BinRelation.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItem.h"
#include "database/OBL_SysItemDescription.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_VarChar.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/database/support/OldFormatWriter.h"

namespace fbl_test {

// The block size of the old BLOB files the fixtures write: the long value
// spans several blocks.
constexpr uint32_t kOldBLOBBlockSize = 256;

// Every user object's fields and values, then the relation's pairs: what
// an upgrade must keep.
inline std::vector<std::string> DataBaseModel(OBL_DataBase* db) {
    std::vector<std::string> lines;
    for (uint32_t i = db->GetSystemBaseObjectCount() + 1; i <= db->GetBaseObjectCount(); ++i) {
        OBL_BaseObject* o = db->GetBaseObject(i);
        lines.push_back(std::string("object ") + o->GetName() + " id " + std::to_string(o->GetID()) + " parent " +
                        (o->GetParent() ? o->GetParent()->GetName() : "-"));
        for (const std::string& line : Contents(o)) lines.push_back(line);
    }
    for (uint32_t i = 1; i <= db->GetLinkCount(); ++i) {
        OBL_Link* link = db->GetLink(i);
        lines.push_back(std::string("link ") + link->GetName().c_str());
        OBL_BaseObject* a = link->GetBranchObject(1);
        if (!a) continue;
        for (uint32_t r : LiveRecords(a)) {
            std::unique_ptr<FBL_ArraySet> found(link->FindLinkedRecords(a, r));
            std::string line = std::to_string(r) + " ->";
            if (found)
                for (uint32_t k = 1; k <= found->GetCount(); ++k) line += " " + std::to_string(found->GetItem(k));
            lines.push_back(line);
        }
    }
    return lines;
}

inline FBL_FileSpec SpecOfPath(const std::string& path) {
    FBL_FileSpec spec;
    EXPECT_EQ(PathToFileSpec(path.c_str(), &spec), 0) << path;
    return spec;
}

// The format a database's description file says, 0 when it cannot be read.
inline uint32_t StoredFormat(const std::string& description) {
    FBL_DataFile file(SpecOfPath(description), nullptr);
    file.Open();
    const uint32_t version = file.GetHeader().mVersion;
    file.Close();
    return version & 0xFFFF;
}

struct OldFixture {
    uint16_t format;
    uint8_t order;
    std::vector<std::string> model;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The stream entry of a real field (its header in the old layout).
inline OldField OldFieldOf(FBL_BaseField* f) {
    OldField o;
    o.name = f->GetName().c_str();
    o.type = f->GetType();
    o.flags = f->GetFlags();
    if (auto* s = dynamic_cast<BF_STRING*>(f)) o.maxLength = s->GetMaxLength();
    if (auto* b = dynamic_cast<BF_BLOB*>(f)) o.segment = b->GetSegmentSize();
    return o;
}

inline OldObject OldObjectOf(OBL_BaseObject* o) {
    OldObject out;
    out.name = o->GetName();
    out.id = o->GetID();
    out.parent = o->GetParent() ? o->GetParent()->GetName() : "";
    out.inheritance = o->GetParent() ? o->GetInheritanceType() : 0;
    out.abstract = o->IsAbstract();
    OBL_ObjectTable* own = o->GetOwnTable();
    for (uint32_t i = own->GetSystemFieldCount() + 1; i <= own->GetFieldCount(); ++i)
        out.fields.push_back(OldFieldOf(own->GetField(i)));
    for (OBL_BaseObject* c : o->GetChildren()) out.children.push_back(OldObjectOf(c));
    return out;
}

// Makes the database of the name in the format and byte order (mode 4:
// description, data, BLOB and index files); returns its model.
// A relation's pairs are not carried: the older formats' index files of a
// relation are not named by a catalogue item, and the upgrade makes the
// relation's files afresh (empty).
struct ModelObjects {
    OBL_BaseObject* person;
    OBL_BaseObject* employee;
    OBL_BaseObject* company;
    OBL_BinRelation* works;
};

// The model's schema and records in a new database of the current format
// (linked pairs only when withPairs: see below).
inline ModelObjects BuildModel(SchemaDataBase& t, uint16_t format, bool withRelation, bool withPairs) {
    OBL_BaseObject* person = t.Root("Person");
    person->AddField("name", fbl::kTypeString, 40)->SetFlags(fbl::kFieldIndexed, true);
    person->AddField("age", fbl::kTypeLong);
    person->AddField("score", fbl::kTypeDouble);
    person->AddField("born", fbl::kTypeDate);
    person->AddField("alive", fbl::kTypeBoolean);
    person->AddField("photo", fbl::kTypeBLOB, 512);
    if (format >= 292) {
        person->AddField("note", fbl::kTypeVarChar, 60);
        person->AddField("bio", fbl::kTypeText, 512);
    }
    OBL_BaseObject* employee = t.Child("Employee", person, 1);
    employee->AddField("salary", fbl::kTypeLong);
    employee->AddField("grade", fbl::kTypeShort);
    OBL_BaseObject* company = t.Root("Company");
    company->AddField("title", fbl::kTypeString, 30);
    if (format >= 292) company->AddField("motto", fbl::kTypeVarChar, 40);

    OBL_BinRelation* works = nullptr;
    if (withRelation) {
        works = new OBL_BinRelation(t.db.get(), "WorksAt");
        works->AddBranch(person, 2, 0);
        works->AddBranch(company, 1, 0);
        works->InitLink();
    }

    const std::string longValue(700, 'q');
    struct Row {
        const char* name;
        const char* age;
        const char* born;
        std::string photo;
        const char* salary;  // none: a Person record alone
    };
    const Row rows[] = {{"ann", "31", "03/04/1995", "photo of ann", "5000"},
                        {"bob", "45", "12/31/1980", longValue, "7200"},
                        {"cyd", "22", "07/07/2003", "", "1999"},
                        {"dee", "60", "01/01/1965", "dee", nullptr}};
    std::vector<uint32_t> people;
    for (const Row& r : rows) {
        OBL_BaseObject* target = r.salary ? employee : person;
        target->SetBlank();
        target->FindField("name")->SetValueFromText(r.name);
        target->FindField("age")->SetValueFromText(r.age);
        target->FindField("score")->SetValueFromText((std::string(r.age) + ".25").c_str());
        target->FindField("born")->SetValueFromText(r.born);
        target->FindField("alive")->SetValueFromText(r.salary ? "1" : "0");
        if (!r.photo.empty())
            static_cast<BF_BLOB*>(target->FindField("photo"))->WriteData(r.photo.data(), uint32_t(r.photo.size()), 0);
        if (format >= 292) {
            target->FindField("note")->SetValueFromText((std::string("note of ") + r.name).c_str());
            const std::string bio = std::string("the life of ") + r.name;
            static_cast<BF_BLOB*>(target->FindField("bio"))->WriteData(bio.data(), uint32_t(bio.size()), 0);
        }
        if (r.salary) {
            target->FindField("salary")->SetValueFromText(r.salary);
            target->FindField("grade")->SetValueFromText(r.age);
        }
        target->AddRecord();
    }
    for (uint32_t r : LiveRecords(person)) people.push_back(r);
    for (const char* title : {"North", "South"}) {
        company->SetBlank();
        company->FindField("title")->SetValueFromText(title);
        if (format >= 292) company->FindField("motto")->SetValueFromText((std::string("we are ") + title).c_str());
        company->AddRecord();
    }
    if (works && withPairs) {
        works->LinkRecords({people[0], 1});
        works->LinkRecords({people[1], 1});
        works->LinkRecords({people[3], 2});
    }
    t.db->Flush();
    return {person, employee, company, works};
}

// A relation's pairs are not carried from the stream formats: their index
// files of a relation are not named by a catalogue item, and the upgrade
// makes the relation's files afresh (empty).
inline OldFixture MakeOldDataBase(const std::string& name, uint16_t format, uint8_t order,
                                  bool withRelation = true) {
    OldFixture fixture{format, order, {}};
    SchemaDataBase t(name);
    t.Create(order, {}, 4);
    ModelObjects m = BuildModel(t, format, withRelation, false);
    OBL_BaseObject* person = m.person;
    OBL_BaseObject* company = m.company;
    fixture.model = DataBaseModel(t.db.get());

    // The old stream, from the objects as made.
    const std::vector<OldObject> roots = {OldObjectOf(person), OldObjectOf(company)};
    std::vector<OldRelation> relations;
    if (withRelation) relations.push_back({"WorksAt", {{"Person", 2, 0}, {"Company", 1, 0}}});
    const bool big = order == fbl::kBigEndianMark;
    const std::vector<uint8_t> stream = OldStructureStream(roots, relations, format, big);

    // The BLOB values of formats 1 and 18 in the old storage: per field
    // its value file, its storage and each record's value.
    struct OldBLOBs {
        uint64_t values;
        uint64_t storage;
        std::vector<uint32_t> records;
        std::vector<std::vector<uint8_t>> bytes;
        std::vector<uint32_t> refs;
    };
    std::vector<OldBLOBs> blobs;
    if (format < 289) {
        auto* photo = static_cast<BF_BLOB*>(person->FindField("photo"));
        OldBLOBs b{photo->GetValueFile()->GetID(), photo->GetSecondFile()->GetID(), {}, {}, {}};
        for (uint32_t r : LiveRecords(person)) {
            std::vector<uint8_t> value;
            if (!photo->ReadStoredValue(r, &value)) value.clear();
            b.records.push_back(r);
            b.bytes.push_back(value);
        }
        blobs.push_back(b);
    }

    // The catalogue of the older formats held none of this.
    {
        OBL_SysItem* items = t.Items();
        for (uint32_t item : items->FindItems(0, fbl::kKindDatabase)) items->DeleteRecordByID(item);
        items->Flush();
        t.Descriptions()->DeleteAllRecords();
        t.Descriptions()->Flush();
    }
    t.Close();

    const bool stream400 = format < 391;
    {
        FBL_DataFile description(SpecOfPath(t.paths.description), nullptr);
        description.Open();
        if (stream400) PutEmbeddedBytes(description, kOldStreamFileID, stream);
        SetOldFormat(description, format);
        description.Close();
    }
    {
        FBL_DataFile blobFile(SpecOfPath(t.paths.blob), nullptr);
        blobFile.Open();
        for (OldBLOBs& b : blobs) {
            FBL_EmbededFile current(&blobFile, b.storage);
            if (current.Exists()) current.Delete();
            const uint64_t oldID = (b.storage & ~uint64_t{0xFFFF0000}) | (uint64_t{3} << 16);
            b.refs = PutOldBLOBFile(blobFile, oldID, kOldBLOBBlockSize, b.bytes);
        }
        SetOldFormat(blobFile, format);
        blobFile.Close();
    }
    {
        FBL_DataFile data(SpecOfPath(t.paths.data), nullptr);
        data.Open();
        for (const OldBLOBs& b : blobs) {
            FBL_EmbededFile values(&data, b.values);
            values.Open();
            for (size_t i = 0; i < b.records.size(); ++i) {
                // A u32 per record in the data file's order.
                uint8_t word[4];
                fbl::Store32(word, b.refs[i], data.IsSwapped());
                values.WriteRaw(word, uint64_t{b.records[i] - 1} * 4, 4);
            }
            values.Close();
        }
        SetOldFormat(data, format);
        data.Close();
    }
    {
        FBL_DataFile index(SpecOfPath(t.paths.index), nullptr);
        index.Open();
        SetOldFormat(index, format);
        index.Close();
    }
    return fixture;
}

// Closes an open database of today's format as format 393 leaves it: every
// object's VarChar pages (the catalogue's included) in the former layout,
// every file's header saying 393.
inline void CloseAs393(SchemaDataBase& t) {
    for (uint32_t i = 1; i <= t.db->GetBaseObjectCount(); ++i) {
        OBL_ObjectTable* own = t.db->GetBaseObject(i)->GetOwnTable();
        for (uint32_t k = own->GetSystemFieldCount() + 1; k <= own->GetFieldCount(); ++k) {
            auto* varChar = dynamic_cast<BF_VarChar*>(own->GetField(k));
            FBL_VarCharFile* file = varChar ? varChar->GetVarCharFile() : nullptr;
            if (!file) continue;
            file->Open();
            if (file->IsOpen()) {
                PutFormerVarCharPages(*file);
                file->Close();
            }
        }
    }
    t.db->Flush();
    t.Close();
    for (const std::string& path : t.paths.All()) {
        if (!FileExists(path)) continue;
        FBL_DataFile f(SpecOfPath(path), nullptr);
        f.Open();
        SetOldFormat(f, 393);
        f.Close();
    }
}

// Format 393: the schema in the catalogue as today, the VarChar pages (the
// catalogue's own too) in the former layout.
inline OldFixture MakeOld393DataBase(const std::string& name, uint8_t order) {
    OldFixture fixture{393, order, {}};
    SchemaDataBase t(name);
    t.Create(order, {}, 4);
    BuildModel(t, 393, true, true);
    fixture.model = DataBaseModel(t.db.get());
    CloseAs393(t);
    return fixture;
}

} // namespace fbl_test

#endif
