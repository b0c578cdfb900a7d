// Test helpers for the stored and indexed tables: a real database (the
// tests' RecordingDataBase) with an owner object, a table built over it from
// a list of field makers (so that a reopen makes the same fields again), and
// the test-side formula compiler of calculated fields.
//
// Formulas the test compiler knows: "<field> * <k>" and "<field> + <field>",
// both of 32-bit integers, NULL when an operand is NULL. An operand of the
// record the field stands on is read from the field's value (so an update
// sees old and new values as the table switches them); any other record is
// read from the stored file.
#ifndef OSTROVANE_TESTS_DATABASE_FBL_TABLESUPPORT_H
#define OSTROVANE_TESTS_DATABASE_FBL_TABLESUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Guards.h"
#include "database/FBL_IndexedTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_ExpressionCompiler.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/FieldDoubles.h"

namespace fbl_test {

// ---------------------------------------------------------------- formulas

// The table whose fields the formulas of an owner object read.
inline std::map<FBL_FieldOwner*, FBL_Table*>& FormulaTables() {
    static std::map<FBL_FieldOwner*, FBL_Table*> tables;
    return tables;
}

class TestFormula : public FBL_Expression {
public:
    TestFormula(FBL_BaseField* a, FBL_BaseField* b, int32_t factor) : mA(a), mB(b), mFactor(factor) {}

    int32_t GetLong(uint32_t record) override {
        bool nullA = false;
        bool nullB = false;
        const int32_t a = Read(mA, record, &nullA);
        const int32_t b = mB ? Read(mB, record, &nullB) : 0;
        mIsNull = (nullA || nullB) ? 1 : 0;
        if (mIsNull) return 0;
        return mB ? a + b : a * mFactor;
    }
    int64_t GetLLong(uint32_t record) override { return GetLong(record); }
    double GetDouble(uint32_t record) override { return GetLong(record); }
    char* GetString(uint32_t record, char* buffer, uint32_t size) override {
        const std::string text = std::to_string(GetLong(record));
        const size_t n = size ? std::min<size_t>(text.size(), size - 1) : 0;
        std::memcpy(buffer, text.data(), n);
        if (size) buffer[n] = 0;
        return buffer + n;
    }
    FBL_String GetText(uint32_t record) override {
        const std::string text = std::to_string(GetLong(record));
        return FBL_String(text.c_str());
    }
    void ResolveLength() override { mLengthMode = kLengthFixed; }
    uint32_t GetMaxLength(uint32_t) override { return 11; }

private:
    static int32_t Read(FBL_BaseField* f, uint32_t record, bool* isNull) {
        int32_t v = 0;
        if (record == 0 || f->GetCurrentRecord() == record) {
            *isNull = f->IsNull();
            std::memcpy(&v, f->GetValuePointer(), 4);
            return v;
        }
        FBL_BitSetFile* nulls = f->GetNullFile();
        *isNull = nulls && nulls->TestBit(record);
        const uint32_t current = f->GetCurrentRecord();
        f->LoadRecord(record, &v);
        f->SetCurrentRecord(current);
        return v;
    }

    FBL_BaseField* mA;
    FBL_BaseField* mB;
    int32_t mFactor;
};

inline FBL_BaseField* FieldNamed(FBL_Table* table, const std::string& name) {
    for (uint32_t i = 1; i <= table->GetFieldCount(); ++i)
        if (name == table->GetField(i)->GetName().c_str()) return table->GetField(i);
    return nullptr;
}

inline FBL_Expression* CompileTestFormula(FBL_FieldOwner* owner, const char* text) {
    auto it = FormulaTables().find(owner);
    if (it == FormulaTables().end()) throw xOBL_ParserError();
    const std::string s(text);
    const size_t star = s.find(" * ");
    const size_t plus = s.find(" + ");
    if (star != std::string::npos) {
        FBL_BaseField* a = FieldNamed(it->second, s.substr(0, star));
        if (!a) throw xOBL_ParserError();
        return new TestFormula(a, nullptr, std::atoi(s.c_str() + star + 3));
    }
    if (plus != std::string::npos) {
        FBL_BaseField* a = FieldNamed(it->second, s.substr(0, plus));
        FBL_BaseField* b = FieldNamed(it->second, s.substr(plus + 3));
        if (!a || !b) throw xOBL_ParserError();
        return new TestFormula(a, b, 1);
    }
    throw xOBL_ParserError();
}

// ---------------------------------------------------------------- the database

// A field maker: called for a new table object (again after a reopen).
using FieldMaker = std::function<FBL_BaseField*()>;

inline FieldMaker Long(const char* name, uint16_t flags = 0) {
    return [=] { return new BF_LONG(name, flags); };
}
inline FieldMaker String(const char* name, uint16_t length, uint16_t flags = 0) {
    return [=] { return new BF_STRING(name, length, flags); };
}
inline FieldMaker Calculated(const char* name, const char* formula, uint16_t flags = 0) {
    return [=] {
        auto* f = new BF_LONG(name, flags);
        f->SetMethod(formula, false, false);
        return f;
    };
}
inline FieldMaker OfType(const char* name, uint8_t type, uint16_t flags = 0) {
    return [=] {
        FBL_BaseField* f = CreateFieldByType(name, type);
        if (f && flags) f->SetFlags(flags, false);
        return f;
    };
}

// A user table's record file id (kind 3: in the data file).
constexpr uint64_t TableRecordsID(uint32_t table) { return (uint64_t{table} << 32) | (uint32_t{3} << 16); }

// A mode-4 database of the test folder with one indexed table over the
// fields of the makers. Open() (re)opens the database and makes the table
// anew; Close() deletes the table and closes the database.
class TableDataBase {
public:
    explicit TableDataBase(const std::string& name, std::vector<FieldMaker> makers = {})
        : paths(name + ".oxd"), mMakers(std::move(makers)) {
        FBL_SetExpressionCompiler(CompileTestFormula);
    }
    ~TableDataBase() {
        FBL_DropFailure([&] { Close(); });
        FBL_SetExpressionCompiler(nullptr);
    }

    void Create(uint8_t order = fbl::kHostByteOrder) {
        paths.RemoveAll();
        db.reset(new RecordingDataBase);
        db->Create(paths.Spec(), 1024, 4, order);
        MakeTable();
    }
    void Open() {
        db.reset(new RecordingDataBase);
        db->Open(paths.Spec(), nullptr);
        MakeTable();
    }
    void Close() {
        if (table) {
            FormulaTables().erase(object.get());
            table->Close();
            table.reset();
        }
        if (db) {
            db->Close();
            db.reset();
        }
    }
    void Reopen() {
        Close();
        Open();
    }

    // A second table object over the same record file (sharing its counts
    // and locks), with fields of its own.
    std::unique_ptr<FBL_IndexedTable> Another() {
        std::unique_ptr<FBL_IndexedTable> t(new FBL_IndexedTable(db.get(), TableRecordsID(mTableID), "T"));
        t->Init();
        return t;
    }

    FBL_BaseField* F(const char* name) const { return FieldNamed(table.get(), name); }

    DataBasePaths paths;
    std::unique_ptr<RecordingDataBase> db;
    std::unique_ptr<TestObject> object;
    std::unique_ptr<FBL_IndexedTable> table;

private:
    void MakeTable() {
        object.reset(new TestObject(7, 0, db.get()));
        table.reset(new FBL_IndexedTable(db.get(), TableRecordsID(mTableID), "T"));
        FormulaTables()[object.get()] = table.get();
        for (const FieldMaker& make : mMakers) {
            FBL_BaseField* f = make();
            f->SetOwnerObject(object.get());
            f->AttachToTable(table.get());
        }
        table->Init();
    }

    std::vector<FieldMaker> mMakers;
    uint32_t mTableID = 5;
};

// Sets a 32-bit integer field (NULL for a null pointer).
inline void SetLong(FBL_BaseField* f, const int32_t* value) {
    if (!value)
        f->SetNull();
    else
        f->PutValue(value);
}
inline void SetLong(FBL_BaseField* f, int32_t value) { f->PutValue(&value); }
inline int32_t GetLong(FBL_BaseField* f) {
    int32_t v = 0;
    std::memcpy(&v, f->GetValuePointer(), 4);
    return v;
}

// The live records as the walk finds them.
inline std::vector<uint32_t> WalkForward(FBL_Table& t) {
    std::vector<uint32_t> ids;
    for (bool ok = t.FirstRecord(); ok; ok = t.NextRecord()) ids.push_back(t.GetCurrentRecord());
    return ids;
}
inline std::vector<uint32_t> WalkBackward(FBL_Table& t) {
    std::vector<uint32_t> ids;
    for (bool ok = t.LastRecord(); ok; ok = t.PriorRecord()) ids.push_back(t.GetCurrentRecord());
    return ids;
}
inline std::vector<uint32_t> Members(const FBL_BitSet* set) {
    std::vector<uint32_t> ids;
    if (!set) return ids;
    for (uint32_t r = 1; r <= set->GetMaxRecord(); ++r)
        if (set->Include(r)) ids.push_back(r);
    return ids;
}

} // namespace fbl_test

#endif
