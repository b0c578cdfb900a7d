// What the expression tests, the parser's fuzz target and the benchmark of
// calculated fields share: a base object whose FindField finds the caller's
// own fields (by name, in any case), and parsing helpers. Header-only.
#ifndef OSTROVANE_TESTS_SUPPORT_EXPRESSIONSUPPORT_H
#define OSTROVANE_TESTS_SUPPORT_EXPRESSIONSUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_String.h"
#include "fields/base/FBL_BaseField.h"
#include "sql/OBL_ExprParser.h"
#include "tests/support/FieldDoubles.h"

namespace fbl_test {

// A base object listing fields it does not own.
class FieldsObject : public TestObject {
public:
    explicit FieldsObject(FBL_DataBaseServices* db = nullptr) : TestObject(7, 0, db) {}
    void Add(FBL_BaseField* field) { fields.push_back(field); }
    uint16_t GetFieldCount(int32_t) const override { return static_cast<uint16_t>(fields.size()); }
    FBL_BaseField* GetField(uint32_t position) const override {
        return position >= 1 && position <= fields.size() ? fields[position - 1] : nullptr;
    }
    FBL_BaseField* FindField(const char* name) const override {
        for (FBL_BaseField* f : fields)
            if (CompareNoCase(f->GetName().c_str(), name) == 0) return f;
        return nullptr;
    }
    std::vector<FBL_BaseField*> fields;
};

inline std::unique_ptr<OBL_Item> Parse(OBL_Object* object, const std::string& text) {
    ExprParser parser;
    parser.mObject = object;
    return std::unique_ptr<OBL_Item>(ParseExpression(parser, text.c_str()));
}

inline std::string TextOf(OBL_Item* item, uint32_t record = 0) {
    char buffer[256];
    item->GetString(record, buffer, sizeof buffer);
    return buffer;
}

} // namespace fbl_test

#endif
