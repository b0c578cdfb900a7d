// Doubles for the fields that convert from other fields and calculate from
// formulas: a String-typed source field holding a text, a formula item
// with a fixed result, and a table fixture that can delete records and
// reopen its database.
#ifndef OSTROVANE_TESTS_FIELDS_VALUESOURCEDOUBLES_H
#define OSTROVANE_TESTS_FIELDS_VALUESOURCEDOUBLES_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_Item.h"
#include "tests/fields/FieldTestSupport.h"

namespace fbl_test {

// A field of the String type code whose value is a text (what the
// conversions of other fields read through GetValueAsString).
class TextSource : public FBL_BaseField {
public:
    explicit TextSource(const char* text, uint8_t type = fbl::kTypeString) : FBL_BaseField("text", type, 0) {
        Set(text);
    }
    void Set(const char* text) {
        std::memset(mText, 0, sizeof mText);
        std::strncpy(mText, text, sizeof mText - 1);
        mValue = reinterpret_cast<uint8_t*>(mText);
        mIsNull = 0;
    }
    void AssignFromField(FBL_BaseField*) override {}
    uint32_t GetValueSize() const override { return sizeof mText; }
    uint32_t GetMaxTextLength() const override { return sizeof mText - 1; }
    const KeyDescriptor* GetKeyDescriptor() const override { return nullptr; }
    FBL_Set* FindRangeFromText(const FBL_String*, bool, const FBL_String*, bool) override { return nullptr; }
    FBL_String* ParseValueText(const char**) override { return nullptr; }
    int32_t CompareWithCurrent(const void*) override { return 0; }
    int32_t CompareValues(const void*, const void*) override { return 0; }
    uint32_t LoadRecord(uint32_t, void*) override { return 0; }
    void SaveRecord(uint32_t) override {}

private:
    char mText[64];
};

// A formula with a fixed result (text, integer) or NULL.
class FixedItem : public OBL_Item {
public:
    FixedItem(const char* text, int64_t number, bool isNull) : mText(text), mNumber(number), mNull(isNull) {}
    int32_t GetLong(uint32_t) override {
        mIsNull = mNull;
        return static_cast<int32_t>(mNumber);
    }
    int64_t GetLLong(uint32_t) override {
        mIsNull = mNull;
        return mNumber;
    }
    char* GetString(uint32_t, char* buffer, uint32_t size) override {
        mIsNull = mNull;
        if (size == 0) return buffer;
        std::strncpy(buffer, mText.c_str(), size - 1);
        buffer[size - 1] = 0;
        return buffer + std::strlen(buffer);
    }

private:
    std::string mText;
    int64_t mNumber;
    bool mNull;
};

// A database of one byte order with one user table (id 9); the field
// classes are registered.
class TableFixture {
public:
    explicit TableFixture(const std::string& name, uint8_t order) : db(name, order), object(9, 50, &db) {
        RegisterFieldClasses();
        OpenTable();
    }
    ~TableFixture() { CloseTable(); }

    void OpenTable() {
        table = std::make_unique<TestTable>(&db, 9, fbl::kUserTable);
        table->Open();
    }
    void CloseTable() {
        if (!table) return;
        for (uint32_t i = 1; i <= table->GetFields().GetCount(); ++i) table->Field(i)->CloseStorageFiles();
        table.reset();
    }
    // Closes the table and the database files, then opens both again (the
    // caller attaches its fields anew).
    void Reopen() {
        CloseTable();
        db.Reopen();
        OpenTable();
    }
    // The record stops being live (its values stay).
    void DeleteRecord(uint32_t record) {
        FBL_DataBaseFile* records = table->GetRecordFile();
        records->EnsureBit(record, false);
        records->SetRecordCount(records->GetRecordCount() - 1);
        table->WriteHeader();
    }

    EngineCaches caches;
    TestDataBase db;
    TestObject object;
    std::unique_ptr<TestTable> table;
};

// The members of a set in ascending order.
inline std::vector<uint32_t> Members(const FBL_BitSet& set) {
    std::vector<uint32_t> out;
    for (uint32_t r = 1; r <= set.GetMaxRecord(); ++r)
        if (set.Include(r)) out.push_back(r);
    return out;
}

// Runs check for every pair of bound texts (none among them) and every
// pair of inclusive flags, under a trace naming the range; check gets the
// texts and the bounds as strings (none for a missing bound).
template <class Check>
void ForEachRange(const std::vector<const char*>& bounds, Check check) {
    for (const char* low : bounds)
        for (const char* high : bounds)
            for (int flags = 0; flags < 4; ++flags) {
                const bool li = flags & 1, hi = flags & 2;
                SCOPED_TRACE(std::string(low ? low : "none") + (li ? "=" : "") + " .. " + (high ? high : "none") +
                             (hi ? "=" : ""));
                FBL_String lowText(low ? low : ""), highText(high ? high : "");
                check(low, li, high, hi, low ? &lowText : nullptr, high ? &highText : nullptr);
            }
}

} // namespace fbl_test

#endif
