/*
 * Turns a type code into a new field object and installs that mapping as the field factory. A code
 * passes through three stages: the numeric maker, the switch over the other plain types, then the
 * BLOB family. The first stage that knows the code makes the field, and a code that none knows
 * ends as null.
 */
#include "fields/types/FBL_FieldClasses.h"

#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Binary.h"
#include "fields/types/BF_Boolean.h"
#include "fields/types/BF_Date.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_ObjectPTR.h"
#include "fields/types/BF_Picture.h"
#include "fields/types/BF_RecID.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_TablePTR.h"
#include "fields/types/BF_Text.h"
#include "fields/types/BF_VarChar.h"

FBL_BaseField* CreateBLOBField(const char* name, uint8_t typeCode) {
    switch (typeCode) {
        case fbl::kTypeBLOB: return new BF_BLOB(name);
        case fbl::kTypePicture: return new BF_Picture(name);
        case fbl::kTypeText: return new BF_TEXT(name);
        default: return nullptr;
    }
}

FBL_BaseField* CreateFieldOfClass(const char* name, uint8_t typeCode) {
    // Numeric codes have no case in the switch below; null here means only that the code is not
    // numeric, so the search goes on.
    if (FBL_BaseField* field = CreateNumericField(name, typeCode)) return field;
    switch (typeCode) {
        case fbl::kTypeString: return new BF_STRING(name, BF_STRING::kDefaultMaxLength, 0);
        case fbl::kTypeVarChar: return new BF_VarChar(name, BF_STRING::kDefaultMaxLength, 0);
        case fbl::kTypeFixedBinary: return new BF_FixedBinary(name, BF_STRING::kDefaultMaxLength, 0);
        case fbl::kTypeVarBinary: return new BF_VarBinary(name, BF_STRING::kDefaultMaxLength, 0);
        case fbl::kTypeBoolean: return new BF_BOOL(name);
        case fbl::kTypeDate: return new BF_DATE(name);
        case fbl::kTypeTime: return new BF_TIME(name);
        case fbl::kTypeDateTime: return new BF_DateTime(name);
        case fbl::kTypeRecID: return new F_ID(name);
        case fbl::kTypeTablePtr: return new BF_TablePTR(name);
        case fbl::kTypeObjectPtr: return new F_ObjectPTR(name);
        // Unknown codes get their null from the default of CreateBLOBField, so callers must test
        // the result.
        default: return CreateBLOBField(name, typeCode);
    }
}

void RegisterFieldClasses() {
    SetFieldFactory(CreateFieldOfClass);
    fbl::RegisterDateTimeTextConversions();
}
