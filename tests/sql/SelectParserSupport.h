// Test helpers for the SELECT parser: the cursor's side of a parse (the
// statement as the cursor stores it, with the blank it appends, the
// database and the error field) and the schema the parser's tests and fuzz
// target query:
//   T  a Long, b String, DateFrom Long, Count Long, calc (method a + 1)
//   A  x String, k1 Long, k2 String
//   B  y String, k1 Long, k2 VarChar, p pointer to A, n Long
//   C  z Long (no links)
#ifndef OSTROVANE_TESTS_SQL_SELECTPARSERSUPPORT_H
#define OSTROVANE_TESTS_SQL_SELECTPARSERSUPPORT_H

#include <cstdint>
#include <string>

#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectPtrLink.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_ObjectPTR.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_VarChar.h"
#include "sql/OBL_SelectParser.h"

namespace fbl_test {

class TestCursor : public OBL_ParserCursor {
public:
    TestCursor(OBL_DataBase* db, const std::string& sql) : mDataBase(db), mText(sql + " ") {}
    char* GetSQLText() override { return mText.data(); }
    uint32_t GetSQLLength() const override { return static_cast<uint32_t>(mText.size()); }
    OBL_DataBase* GetDataBase() const override { return mDataBase; }
    uint32_t GetError() const override { return mError; }
    void SetError(uint32_t code) override { mError = code; }
    const std::string& Text() const { return mText; }

private:
    OBL_DataBase* mDataBase;
    std::string mText;
    uint32_t mError = 0;
};

struct SelectSchema {
    OBL_BaseObject* T = nullptr;
    OBL_BaseObject* A = nullptr;
    OBL_BaseObject* B = nullptr;
    OBL_BaseObject* C = nullptr;
};

// The tables above, made in the open database.
inline SelectSchema MakeSelectSchema(OBL_DataBase* db) {
    SelectSchema s;
    s.T = db->MakeNewBaseObject("T");
    s.T->AttachField(new BF_LONG("a"));
    s.T->AttachField(new BF_STRING("b", 20));
    s.T->AttachField(new BF_LONG("DateFrom"));
    s.T->AttachField(new BF_LONG("Count"));
    auto* calc = new BF_LONG("calc");
    calc->SetMethod("a + 1", false, false);
    s.T->AttachField(calc);
    s.A = db->MakeNewBaseObject("A");
    s.A->AttachField(new BF_STRING("x", 20));
    s.A->AttachField(new BF_LONG("k1"));
    s.A->AttachField(new BF_STRING("k2", 20));
    s.B = db->MakeNewBaseObject("B");
    s.B->AttachField(new BF_STRING("y", 20));
    s.B->AttachField(new BF_LONG("k1"));
    s.B->AttachField(new BF_VarChar("k2", 20));
    s.B->AttachField(OBL_ObjectPtrLink::MakeField("p", s.A, 0));
    s.B->AttachField(new BF_LONG("n"));
    s.C = db->MakeNewBaseObject("C");
    s.C->AttachField(new BF_LONG("z"));
    return s;
}

} // namespace fbl_test

#endif
