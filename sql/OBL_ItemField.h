// The field items: a name in a formula that refers to a field of the
// formula's own table, read for the record being evaluated.
//
// The record rule: record 0, or the record the field stands on, reads the
// field's current value buffer (the table's update relies on it: the new,
// unsaved value of the record being saved is what its calculated fields
// see). Any other record is read into the item's own buffer: the field's
// current record, value and NULL state stay as they were. A calculated
// field is never read from storage: its own formula computes the value for
// the record (one calculated field may read another; a cycle that slipped
// past the check at compile time reads as NULL rather than recursing).
//
// Classes by field type: the numeric fields (typed by their value), the
// date and time fields (integer result: their packed values keep the
// chronological order, so they compare as values), the String and VarChar
// fields (text), the Text field (text of variable length, through the
// field's BLOB), the binary fields (text through the field). MakeFieldItem
// picks the class; a field type that a formula cannot read (pictures, BLOBs,
// table pointers) gives none.
//
// Ownership: the item does not own its field; the table keeps its fields
// for as long as the formula exists. Threads: the host's thread only.
#ifndef OSTROVANE_SQL_OBL_ITEMFIELD_H
#define OSTROVANE_SQL_OBL_ITEMFIELD_H

#include <cstdint>
#include <memory>

#include "sql/OBL_Item.h"

class FBL_BaseField;

class OBL_Item_Field : public OBL_Item {
public:
    explicit OBL_Item_Field(FBL_BaseField* field);

    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
    FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) override;
    bool TestFieldFlag() override;
    bool UsesField(const FBL_BaseField* field) override;

    FBL_BaseField* GetField() const { return mField; }
    // Whether the field is calculated (Method flag set).
    bool IsCalculated() const;

protected:
    // The value bytes of the record (the field's buffer for its current
    // record, else the item's own) and whether it is NULL. A calculated
    // field computes it.
    const uint8_t* Value(uint32_t record, bool* isNull);
    // The record as the field's current one (0 and its own record).
    bool IsCurrent(uint32_t record) const;

    FBL_BaseField* mField;
    std::unique_ptr<uint8_t[]> mLocal;
    uint32_t mLocalSize = 0;
    bool mBusy = false;
};

// A numeric field (the value type by the field's type code).
class OBL_Item_NumericField : public OBL_Item_Field {
public:
    explicit OBL_Item_NumericField(FBL_BaseField* field);
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;

protected:
    // The value as a 64-bit integer or a double (by the field's type).
    bool Read(uint32_t record, int64_t* integer, double* real);
    bool mFloating;
};

// A date, time or date-and-time field: the packed value as an integer, the
// text in the current date format.
class OBL_Item_DateField : public OBL_Item_NumericField {
public:
    explicit OBL_Item_DateField(FBL_BaseField* field);
};

// A String or VarChar field: its text, read as a number by the numeric
// getters.
class OBL_Item_StringField : public OBL_Item_Field {
public:
    explicit OBL_Item_StringField(FBL_BaseField* field);
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
    FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) override;

private:
    // The record's text (NUL-terminated) or none when NULL.
    const char* Text(uint32_t record);
};

// A field read only through its own text form (Text and the binary
// fields): another record's stored value is read into the item's own
// buffers, so the field keeps its record and any unsaved value. A
// calculated one is moved there and back, unless it holds an unsaved
// value, which is never overwritten (the item then answers NULL). The
// numeric getters read the text as a number, except for a Text
// field, which is never a number.
class OBL_Item_TextField : public OBL_Item_Field {
public:
    explicit OBL_Item_TextField(FBL_BaseField* field);
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
    FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) override;
    uint32_t GetMaxLength(uint32_t record) override;

private:
    // The text of the record (none: NULL).
    bool ReadText(uint32_t record, FBL_String* out);
    // The stored text of another record, read without moving the field.
    bool ReadStoredText(uint32_t record, FBL_String* out);
    bool mIsText;
};

// The field item of the field's type, or none for a type a formula cannot
// read.
OBL_Item* MakeFieldItem(FBL_BaseField* field);

// Whether the formula reads the field, directly or through the formulas of
// the calculated fields it reads (the calculated fields themselves count
// too): a formula for that field would then read itself.
bool OBL_FormulaReaches(OBL_Item* root, const FBL_BaseField* field);

#endif
