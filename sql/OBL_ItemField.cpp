/*
 * Lets a formula read a database field as a number or a text for a given record, whether the field
 * is stored or calculated. MakeFieldItem picks the item class by field type. Numeric, date and
 * string items get their bytes from OBL_Item_Field::Value, which uses the field's own buffer for
 * the current record and the item's local buffer for another one; Text and binary items go through
 * ReadText. The getters set mIsNull, so the NULL state must be read after the value. The mBusy
 * flag stops a calculated field whose formula leads back to the same item, and OBL_FormulaReaches
 * finds such chains without evaluating anything.
 */
#include "sql/OBL_ItemField.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DateFormat.h"
#include "core/FBL_DispatchByFieldType.h"
#include "core/FBL_HexDump.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Date.h"

namespace {

// The types whose values are integers in the record (the numeric field
// item reads them as such).
bool IsIntegerStoredType(uint8_t type) {
    switch (type) {
        case fbl::kTypeEnum:
        case fbl::kTypeBoolean:
        case fbl::kTypeByte:
        case fbl::kTypeShort:
        case fbl::kTypeUShort:
        case fbl::kTypeLong:
        case fbl::kTypeULong:
        case fbl::kTypeObjectPtr:
        case fbl::kTypeMedium:
        case fbl::kTypeUMedium:
        case fbl::kTypeLLong:
        case fbl::kTypeULLong:
        case fbl::kTypeRecID:
            return true;
        default:
            return false;
    }
}

bool IsFloatingType(uint8_t type) { return type == fbl::kTypeFloat || type == fbl::kTypeDouble; }

// The kind steers two things: which comparison MakeCompareItem builds, and whether Value clears
// its local buffer before a load. Types not listed, the binary ones among them, get the unknown
// kind.
uint8_t ResultKindOf(uint8_t type) {
    if (IsIntegerStoredType(type)) return OBL_Item::kResultInteger;
    if (IsFloatingType(type)) return OBL_Item::kResultDouble;
    switch (type) {
        // Dates and times are packed so that their integer order is the
        // chronological one: they compare as values.
        case fbl::kTypeDate:
        case fbl::kTypeTime:
        case fbl::kTypeDateTime:
            return OBL_Item::kResultInteger;
        case fbl::kTypeString:
        case fbl::kTypeText:
        case fbl::kTypeVarChar:
            return OBL_Item::kResultText;
        default:
            return OBL_Item::kResultUnknown;
    }
}

// Dates are left out although their result kind is integer, so that MakeFieldItem can give them a
// class of their own.
bool IsNumericType(uint8_t type) { return IsIntegerStoredType(type) || IsFloatingType(type); }

// The calculated field's formula root (none without one).
OBL_Item* FormulaOf(const FBL_BaseField* field) {
    const FieldDescriptor* d = field->GetDescriptor();
    // The cast also gives null when the method is missing or is not an item; Value then reads the
    // calculated field as NULL.
    return d ? dynamic_cast<OBL_Item*>(d->mMethod) : nullptr;
}

// Keeps a field's current record across a read of another record.
class StKeepRecord {
public:
    explicit StKeepRecord(FBL_BaseField* field) : mField(field), mRecord(field->GetCurrentRecord()) {}
    // Runs when the scope ends, also when the read throws, so the field is back on its record in
    // either case.
    ~StKeepRecord() { mField->SetCurrentRecord(mRecord); }
    StKeepRecord(const StKeepRecord&) = delete;
    StKeepRecord& operator=(const StKeepRecord&) = delete;

private:
    FBL_BaseField* mField;
    uint32_t mRecord;
};

// Marks an item busy while its calculated field computes.
class StBusy {
public:
    explicit StBusy(bool& flag) : mFlag(flag) { mFlag = true; }
    // The flag is cleared, not put back to its earlier state, so two guards must not nest on one
    // item. Each user therefore tests mBusy before making one.
    ~StBusy() { mFlag = false; }
    StBusy(const StBusy&) = delete;
    StBusy& operator=(const StBusy&) = delete;

private:
    bool& mFlag;
};

} // namespace

// ---------------------------------------------------------------- OBL_Item_Field

OBL_Item_Field::OBL_Item_Field(FBL_BaseField* field) : OBL_Item(kFieldReference), mField(field) {
    mResultKind = ResultKindOf(field->GetType());
    // OBL_Item_TextField replaces this with a variable length when the field is a Text.
    SetLength(kLengthFixed, field->GetMaxTextLength());
}

bool OBL_Item_Field::IsCalculated() const { return mField->HasFlag(fbl::kFieldMethod); }

bool OBL_Item_Field::IsCurrent(uint32_t record) const {
    // Record 0 stands for whatever record the field is on.
    return record == 0 || record == mField->GetCurrentRecord();
}

// The returned pointer leads into the field's value buffer or into mLocal, so it holds only until
// the field changes or the next call for another record. For the current record a NULL value can
// come with a pointer that is not null, which is why callers test both the flag and the pointer.
const uint8_t* OBL_Item_Field::Value(uint32_t record, bool* isNull) {
    const bool nullable = mField->HasFlag(fbl::kFieldNullable);
    if (IsCalculated()) {
        // A formula that leads back to this item finds it busy and gets NULL here, instead of
        // recursing without end.
        if (mBusy || !FormulaOf(mField)) {
            *isNull = true;
            return nullptr;
        }
        StBusy busy(mBusy);
        if (IsCurrent(record)) {
            StKeepRecord keep(mField);
            // Computes straight into the field's own value buffer, so the field's NULL state and
            // value pointer below describe this result.
            mField->CalculateValue(record, mField->GetValuePointer());
            *isNull = mField->IsNull();
            return mField->GetValuePointer();
        }
        // One byte more than the value, so that a text filling its whole size still has a zero
        // behind it: a size of 10 takes 11 bytes. The buffer grows when needed and is kept for
        // later records.
        const uint32_t size = mField->GetValueSize() + 1;
        if (mLocalSize < size) {
            mLocal.reset(new uint8_t[size]());
            mLocalSize = size;
        }
        StKeepRecord keep(mField);
        // The buffer is reused, so a shorter text could otherwise be followed by the tail of an
        // earlier record's value.
        std::memset(mLocal.get(), 0, size);
        mField->CalculateValue(record, mLocal.get());
        *isNull = nullable && mField->GetNullFlag();
        return mLocal.get();
    }
    // The current record is served from the field itself, so a value that has been changed but not
    // yet saved is what the formula sees.
    if (IsCurrent(record)) {
        *isNull = mField->IsNull();
        return mField->GetValuePointer();
    }
    const uint32_t size = mField->GetValueSize() + 1;
    if (mLocalSize < size) {
        mLocal.reset(new uint8_t[size]());
        mLocalSize = size;
    }
    // The NULL bit is looked up before loading, so a NULL record costs no read. A field without a
    // NULL file counts as not NULL.
    FBL_BitSetFile* nulls = mField->GetNullFile();
    *isNull = nullable && nulls && nulls->TestBit(record);
    if (*isNull) return nullptr;
    // A text may fill less than its buffer: it keeps a terminator behind it.
    // A numeric value fills its bytes.
    if (mResultKind == kResultText || mResultKind == kResultUnknown) std::memset(mLocal.get(), 0, size);
    // The load goes to the item's own buffer, leaving the field's value alone; the guard puts back
    // the current record.
    StKeepRecord keep(mField);
    mField->LoadRecord(record, mLocal.get());
    return mLocal.get();
}

char* OBL_Item_Field::GetString(uint32_t record, char* buffer, uint32_t size) {
    const uint8_t type = mField->GetType();
    // A date's text follows the date format of the field's own database.
    if (type == fbl::kTypeDate || type == fbl::kTypeTime || type == fbl::kTypeDateTime)
        if (FBL_DataBaseServices* db = mField->GetDataBase())
            if (DateFormatRecord* format = db->GetDateFormat()) SetCurrentDateFormat(format);
    bool isNull = false;
    const uint8_t* p = Value(record, &isNull);
    mIsNull = (isNull || !p) ? 1 : 0;
    // An empty text is written for NULL, and the end pointer is still returned because GetTextUpTo
    // computes the length from it.
    if (mIsNull) return obl::CopyText("", 0, buffer, size);
    // The same text form for the current record and for any other, as the
    // field's own value formatter writes it.
    return DispatchByFieldType2(p, type, buffer, size);
}

FBL_String OBL_Item_Field::GetTextUpTo(uint32_t record, uint32_t maxLength) {
    uint32_t n = std::min<uint32_t>(maxLength, LengthOf(record));
    // Callers may pass 0xFFFFFFFF for "no limit", so the request is bounded before memory is taken
    // for it. With that limit and a length of 30, n is 30 and GetString gets a size of 31, the
    // last byte being for the NUL.
    n = std::min<uint32_t>(n, kLongestFixedText);
    FBL_String text(n);
    char* end = GetString(record, text.Buffer(), n + 1);
    text.Truncate(static_cast<uint32_t>(end - text.Buffer()));
    return text;
}

bool OBL_Item_Field::TestFieldFlag() {
    if (!IsCalculated()) return mField->IsChanged();
    OBL_Item* formula = FormulaOf(mField);
    // Without a formula, or when the formula has led back here, the field's own flag is the
    // answer.
    if (!formula || mBusy) return mField->IsChanged();
    StBusy busy(mBusy);
    // The answer is the calculated field's own changed flag too.
    const bool changed = formula->TestFieldFlag();
    mField->SetChanged(changed);
    return changed;
}

bool OBL_Item_Field::UsesField(const FBL_BaseField* field) {
    // For a calculated field the search goes on into its formula and the field itself is not
    // matched, unlike in Reaches, which matches it too.
    if (!IsCalculated()) return mField == field;
    OBL_Item* formula = FormulaOf(mField);
    if (!formula || mBusy) return false;
    StBusy busy(mBusy);
    return formula->UsesField(field);
}

// ---------------------------------------------------------------- numeric fields

OBL_Item_NumericField::OBL_Item_NumericField(FBL_BaseField* field)
    : OBL_Item_Field(field),
      mFloating(field->GetType() == fbl::kTypeFloat || field->GetType() == fbl::kTypeDouble) {}

// Fills both results in one pass: the integer for GetLong and GetLLong, the double for GetDouble
// and the floating types. Both are set to 0 before the NULL test, so the getters return 0 for
// NULL. The bytes are copied with memcpy, which asks no alignment of the buffer.
bool OBL_Item_NumericField::Read(uint32_t record, int64_t* integer, double* real) {
    bool isNull = false;
    const uint8_t* p = Value(record, &isNull);
    *integer = 0;
    *real = 0;
    if (isNull || !p) return false;
    switch (mField->GetType()) {
        case fbl::kTypeEnum:
        case fbl::kTypeBoolean:
        case fbl::kTypeByte:
            *integer = p[0];
            break;
        case fbl::kTypeShort: {
            int16_t v;
            std::memcpy(&v, p, 2);
            *integer = v;
            break;
        }
        case fbl::kTypeUShort: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            *integer = v;
            break;
        }
        // The shift left moves the sign bit of the 24-bit value to the top, and the shift right
        // spreads it: 0xFFFFFE becomes 0xFFFFFE00 and then -2.
        case fbl::kTypeMedium:
            *integer = static_cast<int32_t>(fbl::Load24(p) << 8) >> 8;
            break;
        case fbl::kTypeUMedium:
            *integer = fbl::Load24(p);
            break;
        case fbl::kTypeLong:
        // A date is read as signed and a time, further down, as unsigned. AsDateOf packs text
        // constants in the same way, so a change here must be made there too.
        case fbl::kTypeDate: {
            int32_t v;
            std::memcpy(&v, p, 4);
            *integer = v;
            break;
        }
        case fbl::kTypeULong:
        case fbl::kTypeObjectPtr:
        case fbl::kTypeRecID:
        case fbl::kTypeTime: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            *integer = v;
            break;
        }
        case fbl::kTypeLLong:
        case fbl::kTypeDateTime: {
            int64_t v;
            std::memcpy(&v, p, 8);
            *integer = v;
            break;
        }
        // A value of 2^63 or more comes out negative as an integer: 18446744073709551615 gives -1.
        // OBL_Item_Func_Cmp_WideOf relies on that sign to recognise big values.
        case fbl::kTypeULLong: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            *integer = static_cast<int64_t>(v);
            // The double of an unsigned value above 2^63 stays positive.
            *real = static_cast<double>(v);
            return true;
        }
        case fbl::kTypeFloat: {
            float v;
            std::memcpy(&v, p, 4);
            *real = v;
            *integer = obl::DoubleToLLong(v);
            return true;
        }
        case fbl::kTypeDouble: {
            double v;
            std::memcpy(&v, p, 8);
            *real = v;
            *integer = obl::DoubleToLLong(v);
            return true;
        }
        // The types that break out of the switch get their double from the integer afterwards,
        // exact up to 2^53; ULLong, Float and Double have set both and returned.
        default:
            break;
    }
    *real = static_cast<double>(*integer);
    return true;
}

// Whole numbers wrap instead of being clamped: 4294967298 gives 2. The String field's GetLong
// clamps.
int32_t OBL_Item_NumericField::GetLong(uint32_t record) {
    int64_t i;
    double d;
    mIsNull = Read(record, &i, &d) ? 0 : 1;
    if (mFloating) return obl::DoubleToLong(d);
    // 64-bit values narrow to their low 32 bits.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i)));
}

// A ULLong comes back as its 64-bit pattern, so a caller that needs its true order must know the
// field is unsigned.
int64_t OBL_Item_NumericField::GetLLong(uint32_t record) {
    int64_t i;
    double d;
    mIsNull = Read(record, &i, &d) ? 0 : 1;
    return mFloating ? obl::DoubleToLLong(d) : i;
}

double OBL_Item_NumericField::GetDouble(uint32_t record) {
    int64_t i;
    double d;
    mIsNull = Read(record, &i, &d) ? 0 : 1;
    return d;
}

// ---------------------------------------------------------------- date fields

OBL_Item_DateField::OBL_Item_DateField(FBL_BaseField* field) : OBL_Item_NumericField(field) {}

// ---------------------------------------------------------------- String fields

OBL_Item_StringField::OBL_Item_StringField(FBL_BaseField* field) : OBL_Item_Field(field) {}

// The String getters all start here, so this is where their mIsNull is set. A null result means
// NULL; an empty text is a valid pointer to a zero byte.
const char* OBL_Item_StringField::Text(uint32_t record) {
    bool isNull = false;
    const uint8_t* p = Value(record, &isNull);
    mIsNull = (isNull || !p) ? 1 : 0;
    if (mIsNull) return nullptr;
    // The value buffer holds the text and at least one zero byte behind its
    // longest value.
    return reinterpret_cast<const char*>(p);
}

int32_t OBL_Item_StringField::GetLong(uint32_t record) {
    const char* text = Text(record);
    if (!text) return 0;
    const int64_t v = obl::TextToLLong(text);
    // Values outside 32 bits stop at the nearest limit: "3000000000" gives 2147483647.
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}
int64_t OBL_Item_StringField::GetLLong(uint32_t record) {
    const char* text = Text(record);
    return text ? obl::TextToLLong(text) : 0;
}
double OBL_Item_StringField::GetDouble(uint32_t record) {
    const char* text = Text(record);
    return text ? obl::TextToDouble(text) : 0;
}
char* OBL_Item_StringField::GetString(uint32_t record, char* buffer, uint32_t size) {
    const char* text = Text(record);
    if (!text) return obl::CopyText("", 0, buffer, size);
    // The search for the end is bounded by the field's longest text, so it cannot run on past the
    // value.
    const uint32_t n = static_cast<uint32_t>(strnlen(text, mField->GetMaxTextLength()));
    return obl::CopyText(text, n, buffer, size);
}
FBL_String OBL_Item_StringField::GetTextUpTo(uint32_t record, uint32_t maxLength) {
    const char* text = Text(record);
    if (!text) return FBL_String();
    const uint32_t n = static_cast<uint32_t>(strnlen(text, mField->GetMaxTextLength()));
    FBL_String out;
    // The limit cuts the text after its real length is known: "hello" with a maxLength of 3 gives
    // "hel".
    out.Assign(text, std::min(n, maxLength));
    return out;
}

// ---------------------------------------------------------------- Text and binary fields

OBL_Item_TextField::OBL_Item_TextField(FBL_BaseField* field)
    : OBL_Item_Field(field), mIsText(field->GetType() == fbl::kTypeText) {
    // The length is the record's own, so MakeCompareItem compares a Text through text objects and
    // not fixed buffers. Binary fields keep the fixed length set by the base.
    if (mIsText) SetLength(kLengthVariable, 0);
}

// False means NULL to the getters, and leaves *out as it was. The text comes from the field when
// it stands on the record, from storage for another record of a stored field, and by moving the
// field for a calculated one.
bool OBL_Item_TextField::ReadText(uint32_t record, FBL_String* out) {
    if (IsCalculated() && mBusy) return false;
    std::unique_ptr<FBL_String> text;
    if (IsCurrent(record)) {
        text.reset(mField->GetValueAsString(0xFFFFFFFFu));
    } else if (!IsCalculated()) {
        return ReadStoredText(record, out);
    } else {
        // A calculated field computes for its current record: move it there
        // and back, unless that would overwrite a value not yet saved.
        if (mField->IsChanged()) return false;
        // The saved record is noted before the first load and loaded again after the text is
        // taken, so the field ends with its earlier record and value.
        const uint32_t saved = mField->GetCurrentRecord();
        mField->LoadRecord(record);
        text.reset(mField->GetValueAsString(0xFFFFFFFFu));
        mField->LoadRecord(saved);
    }
    if (!text) return false;
    *out = std::move(*text);
    return true;
}

bool OBL_Item_TextField::ReadStoredText(uint32_t record, FBL_String* out) {
    // Read into buffers of our own: the field keeps its record and its
    // value, also one not yet saved.
    if (auto* blob = dynamic_cast<BF_BLOB*>(mField)) {
        std::vector<uint8_t> bytes;
        if (!blob->ReadStoredValue(record, &bytes)) return false;
        if (mIsText) {
            // An empty vector may have a null data pointer, so the empty text is made without it.
            if (bytes.empty()) *out = FBL_String();
            else out->Assign(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
            return true;
        }
        std::unique_ptr<FBL_String> dump(HexDumpEncode(bytes.data(), static_cast<uint32_t>(bytes.size()), false, 0));
        *out = std::move(*dump);
        return true;
    }
    // The binary fields: the stored bytes and their length. A NULL value
    // reads as the empty dump, as it does on the current record.
    const uint32_t size = mField->GetValueSize() + 1;
    if (mLocalSize < size) {
        mLocal.reset(new uint8_t[size]());
        mLocalSize = size;
    }
    FBL_BitSetFile* nulls = mField->GetNullFile();
    uint32_t n = 0;
    if (!(mField->HasFlag(fbl::kFieldNullable) && nulls && nulls->TestBit(record))) {
        StKeepRecord keep(mField);
        // Just the n bytes loaded are dumped, so what an earlier record left further on in the
        // buffer does not matter and no clearing is needed.
        n = std::min(mField->LoadRecord(record, mLocal.get()), size);
    }
    std::unique_ptr<FBL_String> dump(HexDumpEncode(mLocal.get(), n, false, 0));
    *out = std::move(*dump);
    return true;
}

int32_t OBL_Item_TextField::GetLong(uint32_t record) {
    // GetDouble sets mIsNull on the way, so the NULL state is right here too.
    return obl::DoubleToLong(GetDouble(record));
}
int64_t OBL_Item_TextField::GetLLong(uint32_t record) {
    if (mIsText) {
        mIsNull = 1;
        return 0;
    }
    FBL_String text;
    mIsNull = ReadText(record, &text) ? 0 : 1;
    return mIsNull ? 0 : obl::TextToLLong(text.c_str());
}
double OBL_Item_TextField::GetDouble(uint32_t record) {
    // A Text value is no number.
    if (mIsText) {
        mIsNull = 1;
        return 0;
    }
    FBL_String text;
    mIsNull = ReadText(record, &text) ? 0 : 1;
    return mIsNull ? 0 : obl::TextToDouble(text.c_str());
}
char* OBL_Item_TextField::GetString(uint32_t record, char* buffer, uint32_t size) {
    // Stays empty when ReadText fails, so a NULL is copied out as an empty text.
    FBL_String text;
    mIsNull = ReadText(record, &text) ? 0 : 1;
    return obl::CopyText(text.c_str(), text.Length(), buffer, size);
}
FBL_String OBL_Item_TextField::GetTextUpTo(uint32_t record, uint32_t maxLength) {
    FBL_String text;
    mIsNull = ReadText(record, &text) ? 0 : 1;
    // The whole value is read before it is cut, so even a limit of 0, as OBL_OperandIsNull passes,
    // gives the true NULL state.
    if (text.Length() > maxLength) text.Truncate(maxLength);
    return text;
}
// For a Text this reads the record's whole value to measure it, so each call costs a read. NULL
// gives 0, and mIsNull is left alone.
uint32_t OBL_Item_TextField::GetMaxLength(uint32_t record) {
    if (!mIsText) return mMaxLength;
    FBL_String text;
    ReadText(record, &text);
    return text.Length();
}

// ---------------------------------------------------------------- factory

OBL_Item* MakeFieldItem(FBL_BaseField* field) {
    if (!field) return nullptr;
    const uint8_t type = field->GetType();
    if (IsNumericType(type)) return new OBL_Item_NumericField(field);
    switch (type) {
        case fbl::kTypeDate:
        case fbl::kTypeTime:
        case fbl::kTypeDateTime:
            return new OBL_Item_DateField(field);
        case fbl::kTypeString:
        case fbl::kTypeVarChar:
            return new OBL_Item_StringField(field);
        case fbl::kTypeText:
        case fbl::kTypeFixedBinary:
        case fbl::kTypeVarBinary:
            return new OBL_Item_TextField(field);
        // No item can read the remaining types. The null result must be checked by the caller;
        // MakeCompareItem, for one, raises an exception for a null operand.
        default:
            return nullptr;
    }
}

namespace {

// Walks the calculated fields the formula reads, each once, so that
// formulas stored before this check existed and already forming a cycle
// end the walk.
bool Reaches(OBL_Item* item, const FBL_BaseField* field, std::vector<const FBL_BaseField*>& seen) {
    if (!item) return false;
    if (auto* f = dynamic_cast<OBL_Item_Field*>(item)) {
        // Tested before the calculated check, so a calculated field that is itself the one sought
        // is found.
        if (f->GetField() == field) return true;
        if (!f->IsCalculated()) return false;
        // A field met before has been searched or is being searched, so it adds nothing new. If A
        // reads B and B reads A, a search for C lists A and B, meets A again and ends with false.
        if (std::find(seen.begin(), seen.end(), f->GetField()) != seen.end()) return false;
        seen.push_back(f->GetField());
        return Reaches(FormulaOf(f->GetField()), field, seen);
    }
    if (auto* func = dynamic_cast<OBL_Item_Func*>(item)) {
        // Operands are numbered from 1 here, so the loop includes the count itself.
        for (uint16_t i = 1; i <= func->GetOperandCount(); ++i)
            if (Reaches(func->GetOperand(i), field, seen)) return true;
    }
    return false;
}

} // namespace

// True means that giving the field this formula would close a cycle. A null root reaches nothing,
// and the list of visited fields is new for each call.
bool OBL_FormulaReaches(OBL_Item* root, const FBL_BaseField* field) {
    std::vector<const FBL_BaseField*> seen;
    return Reaches(root, field, seen);
}
