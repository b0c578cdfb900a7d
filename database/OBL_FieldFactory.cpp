#include "database/OBL_FieldFactory.h"

#include <memory>

#include "core/FBL_FieldTypes.h"
#include "fields/base/FBL_BaseField.h"

bool OBL_FieldFactory::HasClass(uint8_t typeCode) {
    switch (typeCode) {
        case fbl::kTypeTablePtr:
        case fbl::kTypeEnum:
        case 11:
        case 16:
        case fbl::kTypeSound:
        case fbl::kTypeMovie:
        case fbl::kTypeLDouble: return false;
        default: return typeCode <= fbl::kTypeRecID;
    }
}

FBL_BaseField* OBL_FieldFactory::CreateFieldByType(const char* name, uint8_t typeCode) {
    if (!HasClass(typeCode)) return nullptr;
    return ::CreateFieldByType(name, typeCode);
}

FBL_BaseField* OBL_FieldFactory::CloneFieldAsType(FBL_BaseField* field, FBL_FieldTable* table, uint8_t typeCode) {
    if (!field) return nullptr;
    const uint8_t type = typeCode ? typeCode : field->GetType();
    std::unique_ptr<FBL_BaseField> copy(CreateFieldByType(nullptr, type));
    if (!copy) return nullptr;
    if (type != field->GetType() && field->GetDescriptor()) field->GetDescriptor()->mType = type;
    // A calculated field's formula compiles again as the copy is attached:
    // against the object that introduced it, whose fields it reads.
    copy->SetOwnerObject(field->GetOwnerObject());
    if (!table) {
        copy->InitFromField(field, nullptr);
        return copy.release();
    }
    // The table owns the copy from its AddField on, also when the attach
    // fails after it.
    FBL_BaseField* attached = copy.release();
    attached->InitFromField(field, table);
    return attached;
}
