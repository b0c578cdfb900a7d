// StSavedValue: puts a field's current value, NULL flag and current record
// back when it goes out of scope, so that code which loads other records'
// values into the field (index walks, sorts) leaves an unsaved edit as it
// found it.
#ifndef OSTROVANE_FIELDS_BASE_FBL_SAVEDVALUE_H
#define OSTROVANE_FIELDS_BASE_FBL_SAVEDVALUE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fields/base/FBL_BaseField.h"

class StSavedValue {
public:
    explicit StSavedValue(FBL_BaseField* field)
        : mField(field), mValue(field->GetValuePointer(), field->GetValuePointer() + field->GetValueSize()),
          mNull(field->GetNullFlag()), mRecord(field->GetCurrentRecord()) {}
    ~StSavedValue() {
        if (mNull) {
            mField->SetNull();
        } else {
            // PutValue clears the NULL flag, but takes a key form: a text
            // field's value (its text, or a Text field's reference) would be
            // read as one, so the bytes are put back whole after it.
            std::vector<uint8_t> key(std::max<size_t>(mValue.size(), 257), 0);
            std::copy(mValue.begin(), mValue.end(), key.begin());
            mField->PutValue(key.data());
            std::copy(mValue.begin(), mValue.end(), mField->GetValuePointer());
        }
        mField->SetCurrentRecord(mRecord);
    }
    StSavedValue(const StSavedValue&) = delete;
    StSavedValue& operator=(const StSavedValue&) = delete;

private:
    FBL_BaseField* mField;
    std::vector<uint8_t> mValue;
    bool mNull;
    uint32_t mRecord;
};

#endif
