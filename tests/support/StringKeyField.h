// A string key field for index tests and benchmarks (header-only, over
// fields): the value buffer holds a key form, a length byte and at most 255
// characters, compared in a language of the core (FBL_Language), as a
// string field hands its keys to an index.
#ifndef OSTROVANE_TESTS_SUPPORT_STRINGKEYFIELD_H
#define OSTROVANE_TESTS_SUPPORT_STRINGKEYFIELD_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/FBL_FieldTypes.h"
#include "core/FBL_Language.h"
#include "fields/base/FBL_BaseField.h"

namespace fbl_test {

// A string field as an index sees it: the value buffer holds the key form
// (a length byte and at most 255 characters), compared in its language.
class StringKeyField : public FBL_BaseField {
public:
    explicit StringKeyField(const char* language) : FBL_BaseField("s", fbl::kTypeString, 0) {
        mValue = mBuffer;
        mLanguage = FindLanguage(language);
    }
    ~StringKeyField() override { mValue = nullptr; }

    // The key form of a text: longer texts key on their first 255 bytes.
    static std::vector<uint8_t> KeyForm(const std::string& text) {
        std::vector<uint8_t> key(256, 0);
        size_t n = std::min<size_t>(text.size(), 255);
        key[0] = static_cast<uint8_t>(n);
        std::memcpy(key.data() + 1, text.data(), n);
        return key;
    }

    void AssignFromField(FBL_BaseField*) override {}
    uint32_t GetValueSize() const override { return 256; }
    uint32_t GetMaxTextLength() const override { return 255; }
    uint32_t GetKeySize() const override { return 255; }
    uint32_t GetDataSize() const override { return uint32_t{mBuffer[0]} + 1; }
    const KeyDescriptor* GetKeyDescriptor() const override {
        static const KeyDescriptor descriptor{nullptr, 256, 0};
        return &descriptor;
    }
    FBL_Set* FindRangeFromText(const FBL_String*, bool, const FBL_String*, bool) override { return nullptr; }
    FBL_String* ParseValueText(const char**) override { return nullptr; }
    void PutValue(const void* key) override {
        std::memset(mBuffer, 0, sizeof(mBuffer));
        std::memcpy(mBuffer, key, uint32_t{static_cast<const uint8_t*>(key)[0]} + 1);
        mIsNull = 0;
        mChanged = 1;
    }
    uint32_t GetValue(void* destination) override {
        std::memcpy(destination, mBuffer, uint32_t{mBuffer[0]} + 1);
        return mBuffer[0];
    }
    int32_t CompareWithCurrent(const void* key) override { return CompareValues(mBuffer, key); }
    const uint8_t* GetByteOrderedKey() override {
        return mLanguage->GetComparator() == &CompareASCII ? mBuffer : nullptr;
    }
    int32_t CompareValues(const void* a, const void* b) override {
        const uint8_t* x = static_cast<const uint8_t*>(a);
        const uint8_t* y = static_cast<const uint8_t*>(b);
        int32_t r = mLanguage->Compare(reinterpret_cast<const char*>(x + 1), x[0],
                                       reinterpret_cast<const char*>(y + 1), y[0]);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    uint32_t LoadRecord(uint32_t, void*) override { return 0; }
    void SaveRecord(uint32_t) override {}

private:
    uint8_t mBuffer[256] = {};
    FBL_Language* mLanguage;
};

} // namespace fbl_test

#endif
