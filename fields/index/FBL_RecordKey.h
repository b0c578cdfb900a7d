// The key of the record a field has loaded, in the form the field's
// CompareValues takes: text fields hold their texts as values but index (and
// compare) key forms, a length byte and at most 255 characters; every other
// field compares its value's bytes.
#ifndef OSTROVANE_FIELDS_INDEX_FBL_RECORDKEY_H
#define OSTROVANE_FIELDS_INDEX_FBL_RECORDKEY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/FBL_FieldTypes.h"
#include "core/FBL_String.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/types/BF_String.h"

namespace fbl {

inline bool IsTextKeyType(uint8_t type) {
    return type == kTypeString || type == kTypeVarChar || type == kTypeText;
}

inline void LoadedRecordKey(FBL_BaseField* field, std::vector<uint8_t>& key) {
    if (IsTextKeyType(field->GetType())) {
        key.assign(BF_STRING::kMaxKeyLength + 2, 0);
        std::unique_ptr<FBL_String> text(field->GetValueAsString(BF_STRING::kMaxKeyLength));
        BF_STRING::MakeKey(text ? text->c_str() : "", key.data(), BF_STRING::kMaxKeyLength);
        return;
    }
    key.assign(field->GetValuePointer(), field->GetValuePointer() + field->GetValueSize());
}

} // namespace fbl

#endif
