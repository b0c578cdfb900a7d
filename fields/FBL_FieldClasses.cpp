/*
 * Turns a type code into a newly allocated field object and installs that function as the field
 * factory, together with the date and time text conversions.
 */
#include "fields/FBL_FieldClasses.h"

#include "fields/BF_BLOB.h"
#include "fields/BF_Boolean.h"
#include "fields/BF_Date.h"
#include "fields/BF_RecID.h"
#include "fields/BF_TablePTR.h"

FBL_BaseField* CreateFieldOfClass(const char* name, uint8_t typeCode) {
    switch (typeCode) {
        case fbl::kTypeBoolean: return new BF_BOOL(name);
        case fbl::kTypeDate: return new BF_DATE(name);
        case fbl::kTypeTime: return new BF_TIME(name);
        case fbl::kTypeDateTime: return new BF_DateTime(name);
        case fbl::kTypeRecID: return new F_ID(name);
        case fbl::kTypeTablePtr: return new BF_TablePTR(name);
        // Codes without a case here are left to CreateBLOBField, which decides what they yield.
        default: return CreateBLOBField(name, typeCode);
    }
}

void RegisterFieldClasses() {
    SetFieldFactory(CreateFieldOfClass);
    fbl::RegisterDateTimeTextConversions();
}
