// Test helpers for cursors: a real database with a small staff schema, rows
// added through the base objects, and a cursor's rows read back as text.
//   Emp   name String(20), dept Long (Nullable), salary Long (Nullable),
//         score Double (Nullable), d pointer to Dept
//   Dept  dname String(20), code Long
#ifndef OSTROVANE_TESTS_SQL_CURSORSUPPORT_H
#define OSTROVANE_TESTS_SQL_CURSORSUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FBL_FieldTypes.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectPtrLink.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_Cursor.h"
#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/support/DataFiles.h"

namespace fbl_test {

using Value = std::optional<std::string>;  // none: NULL

inline void SetValue(FBL_BaseField* field, const Value& value) {
    if (value)
        field->SetValueFromText(value->c_str());
    else
        field->SetNull();
}

// The field's value as text, "NULL" for NULL.
inline std::string Text(FBL_BaseField* field) {
    if (!field) return "<none>";
    if (field->IsMethod()) field->CalculateValue(field->GetCurrentRecord(), field->GetValuePointer());
    if (field->IsNull()) return "NULL";
    std::unique_ptr<FBL_String> s(field->GetValueAsString(4096));
    return s ? std::string(s->c_str()) : "NULL";
}

// Every row of an open cursor, fields joined by "|", from the first row on.
inline std::vector<std::string> Rows(OBL_I_Table& cursor) {
    std::vector<std::string> rows;
    for (bool more = cursor.FirstRecord(); more; more = cursor.NextRecord()) {
        std::string row;
        for (uint16_t i = 1; i <= cursor.GetFieldCount(); ++i) {
            if (i > 1) row += "|";
            row += Text(cursor.GetField(i));
        }
        rows.push_back(row);
    }
    return rows;
}

class StaffDataBase : public ObjectDataBase {
public:
    explicit StaffDataBase(const std::string& name) : ObjectDataBase(name) {
        RegisterFieldClasses();
        Create();
        dept = db->MakeNewBaseObject("Dept");
        dept->AddField("dname", fbl::kTypeString, 20);
        dept->AddField("code", fbl::kTypeLong);
        emp = db->MakeNewBaseObject("Emp");
        emp->AddField("name", fbl::kTypeString, 20);
        emp->AddField("dept", fbl::kTypeLong)->SetFlags(fbl::kFieldNullable, true);
        emp->AddField("salary", fbl::kTypeLong)->SetFlags(fbl::kFieldNullable, true);
        emp->AddField("score", fbl::kTypeDouble)->SetFlags(fbl::kFieldNullable, true);
        emp->AddField("d", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(dept), 0);
    }

    uint32_t AddDept(const std::string& name, int code) {
        dept->SetBlank();
        SetValue(dept->FindField("dname"), name);
        SetValue(dept->FindField("code"), std::to_string(code));
        return dept->AddRecord();
    }
    // d: the Dept record it points to (0 none).
    uint32_t AddEmp(const std::string& name, Value deptCode, Value salary, Value score, uint32_t d = 0) {
        emp->SetBlank();
        SetValue(emp->FindField("name"), name);
        SetValue(emp->FindField("dept"), deptCode);
        SetValue(emp->FindField("salary"), salary);
        SetValue(emp->FindField("score"), score);
        SetValue(emp->FindField("d"), std::to_string(d));
        return emp->AddRecord();
    }

    OBL_BaseObject* dept = nullptr;
    OBL_BaseObject* emp = nullptr;
};

} // namespace fbl_test

#endif
