/*
 * Converts between the API's typed values and the engine field's value. The fixed-size types copy
 * bytes to and from the value buffer through LoadValue and StoreValue, and their setters finish
 * with MarkValueSet. Strings, binaries and BLOBs call the matching engine class instead, which
 * EngineAs obtains with a type check. Type settings such as lengths, languages and segment sizes
 * wait in members while the field is unbound; ApplySettings pushes them into a new engine field,
 * and from then on the engine's own settings are the ones reported.
 */
#include "api/ODK_FieldTypes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/FBL_Exception.h"
#include "core/FBL_Language.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Binary.h"
#include "fields/types/BF_Date.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"

namespace {

// The engine field as the class the API field needs; 327 unbound, 310 when
// the bound engine field is of another class (a wrapper bound to the wrong
// field must never write past its value buffer).
template <class E>
E& EngineAs(const ODK_Field& field) {
    FBL_BaseField& engine = field.RequireEngineField();
    // The pointer form of the cast yields null on a mismatch, where the reference form would throw
    // std::bad_cast without the field's name or the engine's type code.
    E* typed = dynamic_cast<E*>(&engine);
    if (!typed) {
        const std::string text = std::string("Field \"") + field.GetNameText() + "\" is bound to a field of type " +
                                 std::to_string(engine.GetType());
        throw xFBL_Exception(fbl::kWrongParameterType, text.c_str());
    }
    return *typed;
}

// The value buffer of a bound field whose value is at least n bytes.
uint8_t* ValueBytes(const ODK_Field& field, uint32_t n) {
    FBL_BaseField& engine = field.RequireEngineField();
    // Only a value that is too small is refused. Four bytes asked of a 2-byte value throw, while
    // four asked of an 8-byte value pass and touch its first four.
    if (engine.GetValueSize() < n || !engine.GetValuePointer()) {
        const std::string text = std::string("Field \"") + field.GetNameText() + "\" holds " +
                                 std::to_string(engine.GetValueSize()) + "-byte values";
        throw xFBL_Exception(fbl::kWrongParameterType, text.c_str());
    }
    return engine.GetValuePointer();
}

template <class T>
T LoadValue(const ODK_Field& field) {
    T value;
    // Copied bytewise because the buffer is a plain byte pointer with no promise of alignment for
    // T.
    std::memcpy(&value, ValueBytes(field, sizeof(T)), sizeof(T));
    return value;
}

template <class T>
void StoreValue(const ODK_Field& field, T value) {
    std::memcpy(ValueBytes(field, sizeof(T)), &value, sizeof(T));
}

const char* LanguageName(const FBL_Language* language) { return language ? language->GetName().c_str() : nullptr; }

} // namespace

// ---- the plain fixed-size values

template <class T, uint8_t Code>
void ODK_FixedValue<T, Code>::SetValue(T value) {
    // If the size check in StoreValue throws, MarkValueSet is not reached and the NULL flag stays
    // as it was.
    StoreValue(*this, value);
    MarkValueSet();
}

template <class T, uint8_t Code>
T ODK_FixedValue<T, Code>::GetValue() {
    // Must come before the load, since it fills the very buffer LoadValue reads. The NULL flag is
    // not consulted: for a NULL value the caller gets whatever the buffer holds, and has to ask
    // IsNull to tell.
    CalculateIfMethod();
    return LoadValue<T>(*this);
}

// The template bodies are in this source file only, so each pair of type and code used elsewhere
// needs an instantiation here, or the program fails to link.
template class ODK_FixedValue<uint8_t, 3>;
template class ODK_FixedValue<int16_t, 4>;
template class ODK_FixedValue<uint16_t, 5>;
template class ODK_FixedValue<int32_t, 6>;
template class ODK_FixedValue<uint32_t, 7>;
template class ODK_FixedValue<double, 9>;

ODK_Boolean::ODK_Boolean(const char* name, uint16_t flags) : ODK_Field(name, kTypeCode, flags) {}
ODK_Boolean::~ODK_Boolean() = default;

void ODK_Boolean::SetValue(uint8_t value) {
    // Any nonzero argument is stored as 1, so 255 reads back as 1.
    StoreValue<uint8_t>(*this, value ? 1 : 0);
    MarkValueSet();
}

uint8_t ODK_Boolean::GetValue() {
    CalculateIfMethod();
    return LoadValue<uint8_t>(*this);
}

ODK_Float::ODK_Float(const char* name, uint16_t flags) : ODK_Field(name, kTypeCode, flags) {}
ODK_Float::~ODK_Float() = default;

void ODK_Float::SetValue(double value) {
    // The cast also picks the width StoreValue writes: passing the double itself would demand an
    // 8-byte value. Precision is lost here, so 0.1 reads back as about 0.10000000149.
    StoreValue(*this, static_cast<float>(value));
    MarkValueSet();
}

double ODK_Float::GetValue() {
    CalculateIfMethod();
    return LoadValue<float>(*this);
}

// ---- three-byte values: least significant byte first on every machine

namespace {

// 0x123456 is stored as the bytes 56 34 12. Bits above the lowest 24 are dropped without an error,
// so 0x1000001 is stored as 1.
void StoreMedium(const ODK_Field& field, uint32_t value) {
    uint8_t* bytes = ValueBytes(field, 3);
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
}

uint32_t LoadMedium(const ODK_Field& field) {
    const uint8_t* bytes = ValueBytes(field, 3);
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
}

} // namespace

ODK_Medium::ODK_Medium(const char* name, uint16_t flags) : ODK_Field(name, kTypeCode, flags) {}
ODK_Medium::~ODK_Medium() = default;

void ODK_Medium::SetValue(int32_t value) {
    StoreMedium(*this, static_cast<uint32_t>(value));
    MarkValueSet();
}

int32_t ODK_Medium::GetValue() {
    CalculateIfMethod();
    const uint32_t bits = LoadMedium(*this);
    // Bit 23 is the sign of a three-byte value and is spread over the top byte. -2 is stored as FE
    // FF FF and loaded as 0x00FFFFFE; or-ing in 0xFF000000 gives 0xFFFFFFFE, which is -2 again.
    // The range is -8388608 to 8388607; 8388608 would read back as -8388608.
    return static_cast<int32_t>(bits & 0x800000u ? bits | 0xFF000000u : bits);
}

ODK_UMedium::ODK_UMedium(const char* name, uint16_t flags) : ODK_Field(name, kTypeCode, flags) {}
ODK_UMedium::~ODK_UMedium() = default;

void ODK_UMedium::SetValue(uint32_t value) {
    StoreMedium(*this, value);
    MarkValueSet();
}

uint32_t ODK_UMedium::GetValue() {
    CalculateIfMethod();
    return LoadMedium(*this);
}

// ---- 64-bit values, machine order

ODK_LLong::ODK_LLong(const char* name, uint16_t flags) : ODK_Field(name, kTypeCode, flags) {}
ODK_LLong::~ODK_LLong() = default;

void ODK_LLong::SetValue(int32_t high, uint32_t low) {
    // The halves are joined as unsigned numbers, so a negative high half is shifted without
    // trouble and low is not sign-extended. High -1 with low 0xFFFFFFFE gives -2.
    StoreValue(*this, static_cast<int64_t>(uint64_t{static_cast<uint32_t>(high)} << 32 | low));
    MarkValueSet();
}

int64_t ODK_LLong::GetValue() {
    CalculateIfMethod();
    return LoadValue<int64_t>(*this);
}

ODK_ULLong::ODK_ULLong(const char* name, uint16_t flags) : ODK_Field(name, kTypeCode, flags) {}
ODK_ULLong::~ODK_ULLong() = default;

void ODK_ULLong::SetValue(uint32_t high, uint32_t low) {
    // High is widened before the shift, as shifting a 32-bit number by 32 is undefined. High 1
    // with low 5 gives 4294967301.
    StoreValue(*this, uint64_t{high} << 32 | low);
    MarkValueSet();
}

uint64_t ODK_ULLong::GetValue() {
    CalculateIfMethod();
    return LoadValue<uint64_t>(*this);
}

// ---- dates and times

namespace {

// Each part is written only where the caller passed a pointer, so a null skips a part that is not
// wanted. UnpackTime follows the same rule.
void UnpackDate(int32_t word, int32_t* year, uint16_t* month, uint16_t* day) {
    if (year) *year = fbl::DateYear(word);
    if (month) *month = static_cast<uint16_t>(fbl::DateMonth(word));
    if (day) *day = static_cast<uint16_t>(fbl::DateDay(word));
}

void UnpackTime(uint32_t word, uint32_t* hours, uint16_t* minutes, uint16_t* seconds) {
    if (hours) *hours = word >> 12;
    if (minutes) *minutes = static_cast<uint16_t>(fbl::TimeMinutes(word));
    if (seconds) *seconds = static_cast<uint16_t>(fbl::TimeSeconds(word));
}

// Hours sit above bit 12, minutes in bits 6 to 11, seconds in bits 0 to 5. 13:45:30 becomes 53248
// + 2880 + 30 = 56158, and 56158 >> 12 is 13 again. Minutes and seconds are cut to six bits with
// no carry: 63 is kept as it is, 64 becomes 0. Hours above 1048575 lose their top bits.
uint32_t PackTimeWord(uint32_t hours, uint16_t minutes, uint16_t seconds) {
    return hours << 12 | (uint32_t{minutes} & 63u) << 6 | (uint32_t{seconds} & 63u);
}

} // namespace

ODK_Date::ODK_Date(const char* name, uint16_t flags) : ODK_Field(name, kTypeCode, flags) {}
ODK_Date::~ODK_Date() = default;

void ODK_Date::SetValue(int32_t year, uint16_t month, uint16_t day) {
    StoreValue(*this, fbl::PackDate(year, month, day));
    MarkValueSet();
}

void ODK_Date::GetValue(int32_t* year, uint16_t* month, uint16_t* day) {
    CalculateIfMethod();
    UnpackDate(LoadValue<int32_t>(*this), year, month, day);
}

ODK_Time::ODK_Time(const char* name, uint16_t flags) : ODK_Field(name, kTypeCode, flags) {}
ODK_Time::~ODK_Time() = default;

void ODK_Time::SetValue(uint32_t hours, uint16_t minutes, uint16_t seconds) {
    StoreValue(*this, PackTimeWord(hours, minutes, seconds));
    MarkValueSet();
}

void ODK_Time::GetValue(uint32_t* hours, uint16_t* minutes, uint16_t* seconds) {
    CalculateIfMethod();
    UnpackTime(LoadValue<uint32_t>(*this), hours, minutes, seconds);
}

ODK_DateTime::ODK_DateTime(const char* name, uint16_t flags) : ODK_Field(name, kTypeCode, flags) {}
ODK_DateTime::~ODK_DateTime() = default;

void ODK_DateTime::SetDate(int32_t year, uint16_t month, uint16_t day) {
    // The whole value is read first so that the time half survives: setting a date on a value with
    // time 13:45:30 keeps that time. SetTime does the same for the date, so the two may be called
    // in either order. On a NULL value the other half is whatever the buffer holds, and the result
    // is no longer NULL.
    const int64_t value = LoadValue<int64_t>(*this);
    StoreValue(*this, fbl::PackDateTime(fbl::PackDate(year, month, day), fbl::TimeOf(value)));
    MarkValueSet();
}

void ODK_DateTime::GetDate(int32_t* year, uint16_t* month, uint16_t* day) {
    UnpackDate(fbl::DateOf(LoadValue<int64_t>(*this)), year, month, day);
}

void ODK_DateTime::SetTime(uint32_t hours, uint16_t minutes, uint16_t seconds) {
    const int64_t value = LoadValue<int64_t>(*this);
    StoreValue(*this, fbl::PackDateTime(fbl::DateOf(value), PackTimeWord(hours, minutes, seconds)));
    MarkValueSet();
}

void ODK_DateTime::GetTime(uint32_t* hours, uint16_t* minutes, uint16_t* seconds) {
    UnpackTime(fbl::TimeOf(LoadValue<int64_t>(*this)), hours, minutes, seconds);
}

// ---- String and VarChar

ODK_String::ODK_String(const char* name, uint16_t maxLength, const char* language, uint16_t flags)
    : ODK_String(name, maxLength, language, flags, kTypeCode) {}

// A null language leaves mLanguage null, which ApplySettings takes as "keep the engine field's own
// language".
ODK_String::ODK_String(const char* name, uint16_t maxLength, const char* language, uint16_t flags, uint8_t typeCode)
    : ODK_Field(name, typeCode, flags), mMaxLength(maxLength), mLanguage(language ? FindLanguage(language) : nullptr) {}

ODK_String::~ODK_String() = default;

void ODK_String::SetValue(const char* text) { EngineAs<BF_STRING>(*this).SetString(text); }

FBL_String ODK_String::GetValue() {
    // The type check comes before the calculation, so a handle bound to the wrong class raises 310
    // before any formula runs.
    BF_STRING& engine = EngineAs<BF_STRING>(*this);
    CalculateIfMethod();
    // The copy is bounded by the engine's maximum, not by mMaxLength: a field made by
    // SwitchOnFieldType starts with 20 there, whatever the engine field it is later bound to
    // allows.
    return FBL_String(engine.GetString(), engine.GetMaxLength());
}

void ODK_String::SetMaxLength(uint16_t length) {
    // The engine goes first, so if it refuses the length by throwing, mMaxLength keeps the old
    // one.
    if (mField) EngineAs<BF_STRING>(*this).SetMaxLength(length, true);
    mMaxLength = length;
}

void ODK_String::ApplySettings() {
    // Needs a bound field, otherwise this throws 327. The false arguments below mean that nothing
    // is stored at this point.
    BF_STRING& engine = EngineAs<BF_STRING>(*this);
    if (engine.GetMaxLength() != mMaxLength) engine.SetMaxLength(mMaxLength, false);
    if (mLanguage) engine.SetLanguage(mLanguage, false);
    // Works in one direction only: the bit is taken from an engine field that has it when the
    // declaration does not, and is never set here.
    if (!(mFlags & fbl::kFieldByWords)) engine.ClearFlags(fbl::kFieldByWords, false);
}

uint16_t ODK_String::GetMaxLength() const {
    if (mField) return EngineAs<BF_STRING>(*this).GetMaxLength();
    return mMaxLength;
}

const char* ODK_String::GetLanguage() const {
    if (mField) return LanguageName(EngineAs<BF_STRING>(*this).GetLanguage());
    return LanguageName(mLanguage);
}

void ODK_String::SetLanguage(const char* name, bool store) {
    if (mField) {
        BF_STRING& engine = EngineAs<BF_STRING>(*this);
        engine.SetLanguageByName(name, store);
        // Taken back from the engine instead of looked up by name, so the copy that serves after
        // unbinding is the language the engine field really has.
        mLanguage = engine.GetLanguage();
    } else {
        // Unbound there is nothing to store, so the store argument has no effect; a null name
        // clears the declared language.
        mLanguage = name ? FindLanguage(name) : nullptr;
    }
}

// ODK_Field is a virtual base, so the most derived class constructs it: this call is the one that
// counts, and the ODK_Field initializer inside ODK_String is skipped for a VarChar. Name, code and
// flags must therefore be given here as well.
ODK_VarChar::ODK_VarChar(const char* name, uint16_t maxLength, const char* language, uint16_t flags)
    : ODK_Field(name, kTypeCode, flags), ODK_String(name, maxLength, language, flags, kTypeCode) {}

ODK_VarChar::~ODK_VarChar() = default;

// ---- FixedBinary and VarBinary

namespace {

// The engine binary field of the API field's class (FixedBinary over
// String slots, VarBinary over VarChar pages).
template <uint8_t Code>
using EngineBinary = std::conditional_t<Code == 24, BF_FixedBinary, BF_VarBinary>;

} // namespace

template <uint8_t Code>
ODK_BinaryValue<Code>::ODK_BinaryValue(const char* name, uint16_t length, uint16_t flags)
    : ODK_Field(name, Code, flags), mMaxLength(length) {}

template <uint8_t Code>
uint32_t ODK_BinaryValue<Code>::GetDataLength() {
    auto& engine = EngineAs<EngineBinary<Code>>(*this);
    CalculateIfMethod();
    return engine.GetLength();
}

// Returns the full length of the value, not the number of bytes copied. A 300-byte value read with
// a maximum of 100 copies 100 and returns 300, which tells the caller that it was cut. A null
// buffer or a maximum of 0 just asks for the length.
template <uint8_t Code>
uint32_t ODK_BinaryValue<Code>::GetData(void* buffer, uint32_t maximum) {
    auto& engine = EngineAs<EngineBinary<Code>>(*this);
    CalculateIfMethod();
    const uint32_t length = engine.GetLength();
    const uint32_t n = std::min(maximum, length);
    if (n && buffer) std::memcpy(buffer, engine.GetValuePointer(), n);
    return length;
}

template <uint8_t Code>
void ODK_BinaryValue<Code>::SetData(const void* bytes, uint32_t length) {
    auto& engine = EngineAs<EngineBinary<Code>>(*this);
    // Null bytes count as length 0, whatever length was passed.
    engine.SetBytes(static_cast<const uint8_t*>(bytes), bytes ? length : 0);
}

template <uint8_t Code>
uint16_t ODK_BinaryValue<Code>::GetMaxLength() {
    if (this->mField) return EngineAs<EngineBinary<Code>>(*this).GetMaxLength();
    return mMaxLength;
}

template <uint8_t Code>
void ODK_BinaryValue<Code>::SetMaxLength(uint16_t length) {
    if (this->mField) EngineAs<EngineBinary<Code>>(*this).SetMaxLength(length, true);
    mMaxLength = length;
}

template <uint8_t Code>
void ODK_BinaryValue<Code>::ApplySettings() {
    auto& engine = EngineAs<EngineBinary<Code>>(*this);
    // A length equal to the engine field's own is not set again.
    if (engine.GetMaxLength() != mMaxLength) engine.SetMaxLength(mMaxLength, false);
}

// EngineBinary maps 24 to BF_FixedBinary and any other code to BF_VarBinary, so a further code
// added here would get the VarBinary engine class unless that mapping is extended.
template class ODK_BinaryValue<24>;
template class ODK_BinaryValue<25>;

// ---- BLOB and Text

ODK_BLOB::ODK_BLOB(const char* name, uint32_t segmentSize)
    : ODK_Field(name, kTypeCode, 0), mSegmentSize(segmentSize) {}

ODK_BLOB::ODK_BLOB(const char* name, uint32_t segmentSize, uint8_t typeCode, uint16_t flags)
    : ODK_Field(name, typeCode, flags), mSegmentSize(segmentSize) {}

ODK_BLOB::~ODK_BLOB() = default;

uint32_t ODK_BLOB::GetDataSize() { return EngineAs<BF_BLOB>(*this).GetDataLength(); }

void ODK_BLOB::WriteData(const void* bytes, uint32_t n) { EngineAs<BF_BLOB>(*this).WriteData(bytes, n, 0); }

void ODK_BLOB::DeleteData() { EngineAs<BF_BLOB>(*this).DeleteData(); }

uint32_t ODK_BLOB::ReadData(void* buffer, uint32_t n) {
    BF_BLOB& engine = EngineAs<BF_BLOB>(*this);
    // Up to n bytes: a buffer larger than the value reads the whole value.
    n = std::min(n, engine.GetDataLength());
    // With n clamped, a 1000-byte buffer on a 300-byte value reads 300. An empty value returns 0
    // without calling the engine's read.
    return n ? engine.ReadData(buffer, n, 0) : 0;
}

void ODK_BLOB::UpdateData(const void* bytes, uint32_t n, uint32_t offset) {
    EngineAs<BF_BLOB>(*this).WriteData(bytes, n, offset);
}

uint32_t ODK_BLOB::ReadValue(void* buffer, uint32_t n, uint32_t offset) {
    // Unlike ReadData, n is not clamped here: n and offset go to the engine as given.
    return EngineAs<BF_BLOB>(*this).ReadData(buffer, n, offset);
}

void ODK_BLOB::WriteValue(const void* bytes, uint32_t n, uint32_t offset) {
    EngineAs<BF_BLOB>(*this).WriteData(bytes, n, offset);
}

void ODK_BLOB::ApplySettings() { EngineAs<BF_BLOB>(*this).SetSegmentSize(mSegmentSize, false); }

uint32_t ODK_BLOB::GetSegmentSize() const {
    if (mField) return EngineAs<BF_BLOB>(*this).GetSegmentSize();
    return mSegmentSize;
}

// Of the caller's flags only kFieldByWords is kept. Both initializers get the same mask, though
// only the ODK_Field one sets mFlags, as that base is virtual.
ODK_Text::ODK_Text(const char* name, uint32_t segmentSize, uint16_t flags)
    : ODK_Field(name, kTypeCode, flags & fbl::kFieldByWords),
      ODK_BLOB(name, segmentSize, kTypeCode, flags & fbl::kFieldByWords),
      mLanguage(FindLanguage("ASCII")) {}

ODK_Text::~ODK_Text() = default;

const char* ODK_Text::GetLanguage() const {
    if (mField) return LanguageName(EngineAs<BF_TEXT>(*this).GetLanguage());
    return LanguageName(mLanguage);
}

void ODK_Text::SetLanguage(const char* name, bool store) {
    if (mField) {
        BF_TEXT& engine = EngineAs<BF_TEXT>(*this);
        engine.SetLanguageByName(name, store);
        // As for String, the language the engine field ended up with is kept for the unbound
        // state.
        mLanguage = engine.GetLanguage();
    } else {
        mLanguage = name ? FindLanguage(name) : nullptr;
    }
}

void ODK_Text::SetIndexOption(uint16_t value) {
    (void)value;
    throw xFBL_Exception(fbl::kInternalError, "The Text field's index option is not built yet");
}

FBL_Set* ODK_Text::FindLike(const char* pattern, bool caseSensitive) {
    BF_TEXT& engine = EngineAs<BF_TEXT>(*this);
    // The engine search takes an FBL_String pointer; this local one lives only until the method
    // returns.
    const FBL_String text(pattern);
    return engine.FindLike(&text, caseSensitive);
}

FBL_Set* ODK_Text::FindRegEx(const char* pattern, bool caseSensitive) {
    BF_TEXT& engine = EngineAs<BF_TEXT>(*this);
    const FBL_String text(pattern);
    return engine.FindRegEx(&text, caseSensitive);
}

void ODK_Text::ApplySettings() {
    // The override replaces the BLOB version, so it has to call it, or the declared segment size
    // would not reach the engine field.
    ODK_BLOB::ApplySettings();
    BF_TEXT& engine = EngineAs<BF_TEXT>(*this);
    if (mLanguage) engine.SetLanguage(mLanguage, false);
    if (!(mFlags & fbl::kFieldByWords)) engine.ClearFlags(fbl::kFieldByWords, false);
}
