// OBL_Item: a node of a compiled expression tree, as the field layer sees it.
//
// A method (calculated) field keeps the root of its compiled formula in its
// descriptor and asks it for the value of a record. Every getter sets the
// NULL byte (true when the result is NULL); the base item answers 0 and
// NULL, the typed items of the SQL layer override the getters.
//
// Ownership: the field's descriptor owns the root; the root owns its
// children. Threads: the host's thread only.
#ifndef OSTROVANE_SQL_OBL_ITEM_H
#define OSTROVANE_SQL_OBL_ITEM_H

#include <cstdint>

#include "core/FBL_String.h"

class OBL_Item {
public:
    // The result-length mode.
    enum LengthMode : uint8_t { kLengthUnresolved = 0, kLengthFixed = 1, kLengthVariable = 2 };

    OBL_Item() = default;
    OBL_Item(const OBL_Item&) = delete;
    OBL_Item& operator=(const OBL_Item&) = delete;
    virtual ~OBL_Item() = default;

    virtual int32_t GetLong(uint32_t record) {
        mIsNull = 1;
        return 0;
    }
    virtual int64_t GetLLong(uint32_t record) {
        mIsNull = 1;
        return 0;
    }
    virtual double GetDouble(uint32_t record) {
        mIsNull = 1;
        return 0;
    }
    // Writes the value as text, at most size bytes with the terminator, and
    // returns the position of the terminator.
    virtual char* GetString(uint32_t record, char* buffer, uint32_t size) {
        mIsNull = 1;
        if (size) buffer[0] = 0;
        return buffer;
    }
    virtual FBL_String GetText(uint32_t record) {
        mIsNull = 1;
        return FBL_String();
    }
    virtual void ResolveLength() {}
    virtual uint32_t GetMaxLength(uint32_t record) { return 0; }

    bool IsNull() const { return mIsNull != 0; }
    uint8_t GetLengthMode() const { return mLengthMode; }

protected:
    uint8_t mIsNull = 0;
    uint8_t mLengthMode = kLengthUnresolved;
};

#endif
