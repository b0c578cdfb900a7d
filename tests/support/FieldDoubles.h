// Doubles of the tables layer for field tests and benchmarks: an in-memory
// catalogue, a base object, a database over three data files (description,
// data, temporary), and a small table that keeps its records in a record
// file and drives its fields the way the tables layer does. Header-only, so
// that the support library stays below fields.
#ifndef OSTROVANE_TESTS_SUPPORT_FIELDDOUBLES_H
#define OSTROVANE_TESTS_SUPPORT_FIELDDOUBLES_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataBaseFile.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "database/OBL_BaseObject.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_BitSetFileLoad.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

// The base objects of the field tests list no fields of their own: their
// fields are the test's.
template <class Base>
class FieldlessObject : public Base {
public:
    const char* GetName() const override { return ""; }
    uint16_t GetFieldCount(int32_t) const override { return 0; }
    FBL_FieldArray* GetFields(int32_t) const override { return new FBL_FieldArray(0, false); }
    FBL_BaseField* GetField(uint32_t) const override { return nullptr; }
    FBL_BaseField* FindField(const char*) const override { return nullptr; }
};

// The catalogue as rows (item, property) -> Value and TextValue, with the
// items' kinds and parents; it counts writes and flushes. Item 0 is refused
// as the real catalogue refuses it (307).
class TestCatalogue : public FBL_FieldCatalogue {
public:
    struct Row {
        std::string value;
        std::string text;
        bool hasText = false;
    };

    uint32_t AddItem(uint32_t parent, int32_t kind) override {
        ++nextItem;
        kinds[nextItem] = {parent, kind};
        return nextItem;
    }
    uint32_t SetValue(uint32_t item, int32_t property, const char* text) override {
        if (!item) FBL_RaiseAssertion();
        ++writes;
        rows[{item, property}].value = text ? text : "";
        return RowID(item, property);
    }
    uint32_t SetTextValue(uint32_t item, int32_t property, const char* text) override {
        if (!item) FBL_RaiseAssertion();
        ++writes;
        Row& row = rows[{item, property}];
        row.hasText = text != nullptr;
        row.text = text ? text : "";
        return RowID(item, property);
    }
    static uint32_t RowID(uint32_t item, int32_t property) { return item * 1000 + static_cast<uint32_t>(-property); }
    uint32_t FindItem(uint32_t item, int32_t property) override {
        return rows.count({item, property}) ? item * 1000 + static_cast<uint32_t>(-property) : 0;
    }
    FBL_String GetValue(uint32_t row) override {
        for (auto& [key, r] : rows)
            if (key.first * 1000 + static_cast<uint32_t>(-key.second) == row) return FBL_String(r.value.c_str());
        return FBL_String();
    }
    FBL_String GetItemValue(uint32_t item, int32_t property) override {
        auto it = rows.find({item, property});
        return it == rows.end() ? FBL_String() : FBL_String(it->second.value.c_str());
    }
    FBL_String GetItemTextValue(uint32_t item, int32_t property) override {
        auto it = rows.find({item, property});
        return it == rows.end() ? FBL_String() : FBL_String(it->second.text.c_str());
    }
    void Flush() override { ++flushes; }
    void DeleteRecordByID(uint32_t item) override {
        kinds.erase(item);
        for (auto it = rows.begin(); it != rows.end();) it = it->first.first == item ? rows.erase(it) : std::next(it);
    }

    std::string Value(uint32_t item, int32_t property) const {
        auto it = rows.find({item, property});
        return it == rows.end() ? std::string("<none>") : it->second.value;
    }

    std::map<std::pair<uint32_t, int32_t>, Row> rows;
    std::map<uint32_t, std::pair<uint32_t, int32_t>> kinds;
    uint32_t nextItem = 100;
    int writes = 0;
    int flushes = 0;
};

// A base object without chain or fields (the base object's constructor for
// doubles); the programs that use it link the database library, which holds
// the base object's code.
class TestObject : public FieldlessObject<OBL_BaseObject> {
public:
    TestObject(int32_t id, uint32_t item, FBL_DataBaseServices* db) {
        mID = id;
        mCatalogueItem = item;
        mDataBase = db;
    }
    void Flush() override {}
    void DeleteRecordByID(uint32_t) override {}
    void MarkDependentMethodFields(FBL_BaseField*) override { ++dependentMarks; }
    void SetCiphers(const FBL_EncryptionPtr& e, const FBL_EncryptionPtr& d) {
        mEncryption = e;
        mDecryption = d;
    }
    int dependentMarks = 0;
};

// A database of three data files of one byte order: the description file,
// the data file (also the BLOB file) and the file for temporary structures.
class TestDataBase : public FBL_DataBaseServices {
public:
    TestDataBase(const std::string& name, uint8_t order, uint32_t segmentSize = 1024)
        : description(name + "-desc.dat", segmentSize, order, this),
          data(name + "-data.dat", segmentSize, order, this),
          temp(name + "-temp.dat", segmentSize, order, this) {}

    bool IsReadOnly() const override { return false; }
    FBL_DataFile* GetDescriptionFile() override { return description.file.get(); }
    FBL_DataFile* GetDataFile() override { return data.file.get(); }
    FBL_DataFile* CreateTempFile(bool) override { return temp.file.get(); }
    void Flush() override {
        for (OpenDataFile* f : {&description, &data, &temp}) f->file->Flush();
    }
    bool IsOpen() const override { return true; }
    FBL_DataFile* GetBLOBFile() override { return data.file.get(); }
    FBL_FieldCatalogue* GetCatalogue() override { return &catalogue; }
    DateFormatRecord* GetDateFormat() override { return dateFormat; }

    // Closes and opens the three files (every embedded file object must be
    // gone); the catalogue stays, as the catalogue table would.
    void Reopen() {
        for (OpenDataFile* f : {&description, &data, &temp}) f->Reopen(this);
    }

    OpenDataFile description;
    OpenDataFile data;
    OpenDataFile temp;
    TestCatalogue catalogue;
    DateFormatRecord* dateFormat = nullptr;  // the database's own record (none by default)
};

// The suffixes of a test database's three files, in the order of its members.
inline const char* const kTestDataBaseSuffixes[] = {"-desc.dat", "-data.dat", "-temp.dat"};

// The test database over the files of the name as they are on disk (its own
// files, of a scratch name, are put aside).
inline void OpenExisting(TestDataBase& db, const std::string& name) {
    OpenDataFile* files[] = {&db.description, &db.data, &db.temp};
    for (int i = 0; i < 3; ++i) {
        files[i]->file.reset();
        files[i]->path = PathIn(name + kTestDataBaseSuffixes[i]);
        files[i]->file.reset(new FBL_DataFile(SpecIn(name + kTestDataBaseSuffixes[i]), &db));
        files[i]->file->Open();
    }
}

// A table whose records live in a record file: the 8-byte header (record
// count, highest id, in the file's byte order) and the live-record bits.
// It implements the fields' view of a table directly, for field tests that
// need no database (the tables layer's FBL_Table needs a kernel database).
class TestTable : public FBL_FieldTable {
public:
    TestTable(TestDataBase* db, uint32_t tableID, int16_t kind) : mDB(db) {
        mDataBase = db;
        FBL_DataFile* file = kind == fbl::kSystemTable      ? db->GetDescriptionFile()
                             : kind == fbl::kTemporaryTable ? db->CreateTempFile(true)
                                                            : db->GetDataFile();
        mRecordFile = new FBL_DataBaseFile(db, file, fbl::FieldFileID(uint64_t{tableID} << 32, kind, 0));
    }
    ~TestTable() override {
        mFields.MakeEmpty();
        try {
            while (mRecordFile->IsOpen()) mRecordFile->Close();
        } catch (...) {
        }
        delete mRecordFile;
    }

    // Creates the record file (when it does not exist) and opens it, reading
    // the counters.
    void Open() {
        bool fresh = !mRecordFile->Exists();
        mRecordFile->Create();
        mRecordFile->Open();
        uint8_t header[8] = {};
        if (fresh) {
            mRecordFile->SetPosition(0);
            mRecordFile->Write(header, 8);
        } else {
            mRecordFile->SetPosition(0);
            mRecordFile->Read(header, 8);
        }
        bool swap = mRecordFile->GetDataFile()->IsSwapped();
        mRecordFile->SetRecordCount(fbl::Load32(header, swap));
        mRecordFile->SetMaxRecordID(fbl::Load32(header + 4, swap));
    }
    void WriteHeader() {
        bool swap = mRecordFile->GetDataFile()->IsSwapped();
        uint8_t header[8];
        fbl::Store32(header, mRecordFile->GetRecordCount(), swap);
        fbl::Store32(header + 4, mRecordFile->GetMaxRecordID(), swap);
        mRecordFile->SetPosition(0);
        mRecordFile->Write(header, 8);
    }

    // Attaches a field (the table then owns it) and opens its storage.
    template <class F>
    F* Add(F* field, OBL_BaseObject* object) {
        field->SetOwnerObject(object);
        field->AttachToTable(this);
        field->OpenStorage();
        return field;
    }
    FBL_BaseField* Field(uint32_t i) const { return mFields.Get(i); }

    // A new record with the fields' current values.
    uint32_t AddRecord() {
        uint32_t id = mRecordFile->GetMaxRecordID() + 1;
        mRecordFile->EnsureBit(id, true);
        mRecordFile->SetMaxRecordID(id);
        mRecordFile->SetRecordCount(mRecordFile->GetRecordCount() + 1);
        WriteHeader();
        mCurrentRecord = id;
        for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields.Get(i)->SaveRecord(id);
        return id;
    }

    FBL_BitSet* GetAllRecords() override { return FBL_LoadBitSet(*mRecordFile, mRecordFile->GetMaxRecordID()); }
    FBL_BitSet* MakeEmptySet() override { return new FBL_BitSet(mRecordFile->GetMaxRecordID()); }
    bool GoToRecord(uint32_t record) override {
        mCurrentRecord = record;
        for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields.Get(i)->LoadRecord(record);
        return true;
    }
    // The record update of the tables layer: old value, compare, and for a
    // changed field the key moves around the save.
    void UpdateRecord(bool) override {
        for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
            FBL_BaseField* f = mFields.Get(i);
            f->SetCurrentRecord(mCurrentRecord);
            f->LoadOldValue();
            if (f->IsValueChanged()) {
                f->UseOldValue();
                f->RemoveKeyFromIndex(true, mCurrentRecord);
                f->UseNewValue();
                f->SaveRecord(mCurrentRecord);
                f->InsertKeyIntoIndex(mCurrentRecord, nullptr, nullptr, true);
                ++changedSaves;
            }
            f->FreeOldValueBuffer();
        }
    }
    void AddField(FBL_BaseField* field) override { mFields.Append(field); }

    // The type change of the tables layer: a new field object of the new
    // type copies the values, then takes the old descriptor with the new
    // type code and files; the old object goes.
    FBL_BaseField* ChangeType(uint32_t position, uint8_t newType) {
        FBL_BaseField* old = mFields.Get(position);
        std::unique_ptr<FBL_BaseField> fresh(CreateFieldByType(old->GetName().c_str(), newType));
        // The new field takes the old one's settings (a text length) before
        // its values are written.
        fresh->CopyTypeSettings(old);
        fresh->CopyValuesFrom(old, true);
        FieldDescriptor* shared = old->GetDescriptor();
        FieldDescriptor* own = fresh->GetDescriptor();
        shared->mType = newType;
        delete shared->mValueFile;
        shared->mValueFile = std::exchange(own->mValueFile, nullptr);
        // A VarChar-based field brings its reference file too.
        if (own->mSecondFile) {
            delete shared->mSecondFile;
            shared->mSecondFile = std::exchange(own->mSecondFile, nullptr);
        }
        fresh->InitFromField(old, nullptr);
        mFields.RemoveAt(position);  // deletes the old object
        mFields.InsertAt(fresh.get(), position - 1);
        fresh->AttachToTable(this, false);
        return fresh.release();
    }

    TestDataBase* mDB;
    int changedSaves = 0;
};

} // namespace fbl_test

#endif
