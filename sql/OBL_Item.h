// OBL_Item: a node of a compiled expression tree of the SQL layer.
//
// The field layer sees the tree through FBL_Expression
// (fields/interfaces/FBL_Expression.h), which this class implements. The base item
// answers 0 and NULL; the typed items of the SQL layer override the getters.
//
// Ownership: the field's descriptor owns the root; the root owns its
// children. Threads: the host's thread only.
#ifndef OSTROVANE_SQL_OBL_ITEM_H
#define OSTROVANE_SQL_OBL_ITEM_H

#include <cstdint>

#include "core/FBL_String.h"
#include "fields/interfaces/FBL_Expression.h"

class OBL_Item : public FBL_Expression {
public:
    int32_t GetLong(uint32_t record) override {
        mIsNull = 1;
        return 0;
    }
    int64_t GetLLong(uint32_t record) override {
        mIsNull = 1;
        return 0;
    }
    double GetDouble(uint32_t record) override {
        mIsNull = 1;
        return 0;
    }
    char* GetString(uint32_t record, char* buffer, uint32_t size) override {
        mIsNull = 1;
        if (size) buffer[0] = 0;
        return buffer;
    }
    FBL_String GetText(uint32_t record) override {
        mIsNull = 1;
        return FBL_String();
    }
    void ResolveLength() override {}
    uint32_t GetMaxLength(uint32_t record) override { return 0; }
};

#endif
