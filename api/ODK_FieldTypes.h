// The typed field classes of the API: one per field type, each deriving
// from ODK_Field (api/ODK_Field.h) as a virtual base and adding typed value
// access and the settings of its type. The pointer field is ODK_ObjectPtr
// (api/ODK_Link.h), the picture field ODK_Picture (api/ODK_Picture.h).
//
// Values live in the engine field's value buffer, in the forms the engine
// keeps in memory:
//   Byte, Short, UShort, Long, ULong, Float, Double, LLong, ULLong
//           the value in machine order (Float as a 4-byte float; LLong and
//           ULLong set from a high and a low 32-bit word);
//   Medium, UMedium
//           three bytes, least significant first on every machine; Medium
//           reads sign-extended from bit 23, UMedium zero-extended;
//   Date    one 32-bit word year << 9 | (month & 15) << 5 | (day & 31);
//   Time    one 32-bit word hours << 12 | (minutes & 63) << 6 | (seconds & 63);
//   DateTime
//           the 64-bit machine-order value whose high word is the packed
//           date and whose low word is the packed time (so the engine sorts,
//           searches and prints it as that date and time on either byte
//           order).
// The engine stores them in its files in the database's byte order.
//
// A getter first lets the engine compute the value of a calculated field
// (DateTime's getters do not); a setter writes the value buffer, clears the
// NULL flag and marks the value changed. The typed accessors need a bound
// field: unbound (the database closed) they raise 327.
//
// Constructors take the name, the type's settings and the flags; they join
// CurrentBaseObject as ODK_Field's constructor does. Ownership and threads
// as ODK_Field.
#ifndef OSTROVANE_API_ODK_FIELDTYPES_H
#define OSTROVANE_API_ODK_FIELDTYPES_H

#include <cstdint>

#include "api/ODK_Field.h"

class FBL_Language;

// The plain fixed-size values: T in machine order in the value buffer.
template <class T, uint8_t Code>
class ODK_FixedValue : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = Code;
    explicit ODK_FixedValue(const char* name, uint16_t flags = 0) : ODK_Field(name, Code, flags) {}
    ~ODK_FixedValue() override = default;
    virtual void SetValue(T value);
    virtual T GetValue();
};

class ODK_Boolean : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 2;
    explicit ODK_Boolean(const char* name, uint16_t flags = 0);
    ~ODK_Boolean() override;
    // One byte, 0 or 1 (any non-zero value is stored as 1).
    void SetValue(uint8_t value);
    uint8_t GetValue();
};

class ODK_Byte : public ODK_FixedValue<uint8_t, 3> {
public:
    explicit ODK_Byte(const char* name, uint16_t flags = 0) : ODK_Field(name, 3, flags), ODK_FixedValue(name, flags) {}
};
class ODK_Short : public ODK_FixedValue<int16_t, 4> {
public:
    explicit ODK_Short(const char* name, uint16_t flags = 0) : ODK_Field(name, 4, flags), ODK_FixedValue(name, flags) {}
};
class ODK_UShort : public ODK_FixedValue<uint16_t, 5> {
public:
    explicit ODK_UShort(const char* name, uint16_t flags = 0) : ODK_Field(name, 5, flags), ODK_FixedValue(name, flags) {}
};
class ODK_Long : public ODK_FixedValue<int32_t, 6> {
public:
    explicit ODK_Long(const char* name, uint16_t flags = 0) : ODK_Field(name, 6, flags), ODK_FixedValue(name, flags) {}
};
// Also the RecID field of every base object (type code 30 through
// ODK_ULong(name, flags, 30)).
class ODK_ULong : public ODK_FixedValue<uint32_t, 7> {
public:
    explicit ODK_ULong(const char* name, uint16_t flags = 0, uint8_t typeCode = 7)
        : ODK_Field(name, typeCode, flags), ODK_FixedValue(name, flags) {}
};
class ODK_Double : public ODK_FixedValue<double, 9> {
public:
    explicit ODK_Double(const char* name, uint16_t flags = 0) : ODK_Field(name, 9, flags), ODK_FixedValue(name, flags) {}
};

// Passed as double, stored as a 4-byte float.
class ODK_Float : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 8;
    explicit ODK_Float(const char* name, uint16_t flags = 0);
    ~ODK_Float() override;
    virtual void SetValue(double value);
    virtual double GetValue();
};

class ODK_Medium : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 22;
    explicit ODK_Medium(const char* name, uint16_t flags = 0);
    ~ODK_Medium() override;
    // The low 24 bits of the value.
    virtual void SetValue(int32_t value);
    // Sign-extended from bit 23.
    virtual int32_t GetValue();
};

class ODK_UMedium : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 23;
    explicit ODK_UMedium(const char* name, uint16_t flags = 0);
    ~ODK_UMedium() override;
    // The low 24 bits of the value.
    virtual void SetValue(uint32_t value);
    // Zero-extended.
    virtual uint32_t GetValue();
};

class ODK_LLong : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 27;
    explicit ODK_LLong(const char* name, uint16_t flags = 0);
    ~ODK_LLong() override;
    // The value high << 32 | low.
    virtual void SetValue(int32_t high, uint32_t low);
    virtual int64_t GetValue();
};

class ODK_ULLong : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 28;
    explicit ODK_ULLong(const char* name, uint16_t flags = 0);
    ~ODK_ULLong() override;
    virtual void SetValue(uint32_t high, uint32_t low);
    virtual uint64_t GetValue();
};

class ODK_Date : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 12;
    explicit ODK_Date(const char* name, uint16_t flags = 0);
    ~ODK_Date() override;
    virtual void SetValue(int32_t year, uint16_t month, uint16_t day);
    virtual void GetValue(int32_t* year, uint16_t* month, uint16_t* day);
};

class ODK_Time : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 13;
    explicit ODK_Time(const char* name, uint16_t flags = 0);
    ~ODK_Time() override;
    virtual void SetValue(uint32_t hours, uint16_t minutes, uint16_t seconds);
    virtual void GetValue(uint32_t* hours, uint16_t* minutes, uint16_t* seconds);
};

class ODK_DateTime : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 14;
    explicit ODK_DateTime(const char* name, uint16_t flags = 0);
    ~ODK_DateTime() override;
    // Each changes its own half of the value.
    virtual void SetDate(int32_t year, uint16_t month, uint16_t day);
    virtual void GetDate(int32_t* year, uint16_t* month, uint16_t* day);
    virtual void SetTime(uint32_t hours, uint16_t minutes, uint16_t seconds);
    virtual void GetTime(uint32_t* hours, uint16_t* minutes, uint16_t* seconds);
};

// String (10) and, through ODK_VarChar, VarChar (26). The declared language
// is looked up by name (none: the engine's default).
class ODK_String : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 10;
    ODK_String(const char* name, uint16_t maxLength, const char* language = nullptr, uint16_t flags = 0);
    ~ODK_String() override;
    // The engine field stores at most its maximum length of the text.
    virtual void SetValue(const char* text);
    // A copy of the value buffer's text.
    virtual FBL_String GetValue();
    // With storing when bound (the value file is rewritten); the declared
    // length becomes n.
    virtual void SetMaxLength(uint16_t length);
    // Engine length (no storing), language (no storing), ByWords cleared
    // on the engine field unless declared.
    void ApplySettings() override;

    uint16_t GetMaxLength() const;
    // The language's name; none when there is none.
    const char* GetLanguage() const;
    void SetLanguage(const char* name, bool store);

protected:
    // For ODK_VarChar.
    ODK_String(const char* name, uint16_t maxLength, const char* language, uint16_t flags, uint8_t typeCode);

    uint16_t mMaxLength;
    FBL_Language* mLanguage;
};

class ODK_VarChar : public virtual ODK_String {
public:
    static constexpr uint8_t kTypeCode = 26;
    ODK_VarChar(const char* name, uint16_t maxLength, const char* language = nullptr, uint16_t flags = 0);
    ~ODK_VarChar() override;
};

// FixedBinary (24) and VarBinary (25): bytes up to a maximum length.
template <uint8_t Code>
class ODK_BinaryValue : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = Code;
    ODK_BinaryValue(const char* name, uint16_t length, uint16_t flags = 0);
    ~ODK_BinaryValue() override = default;
    // The current value's length (a calculated field's computed value).
    virtual uint32_t GetDataLength();
    // Copies min(maximum, length) bytes; returns the whole length.
    virtual uint32_t GetData(void* buffer, uint32_t maximum);
    // The bytes cut to the field's maximum length; NULL cleared, changed.
    virtual void SetData(const void* bytes, uint32_t length);
    virtual uint16_t GetMaxLength();
    // With storing when bound; the declared length becomes n.
    virtual void SetMaxLength(uint16_t length);
    // The engine length becomes the declared one (no storing).
    void ApplySettings() override;

protected:
    uint16_t mMaxLength;
};

class ODK_FixedBinary : public ODK_BinaryValue<24> {
public:
    ODK_FixedBinary(const char* name, uint16_t length, uint16_t flags = 0)
        : ODK_Field(name, 24, flags), ODK_BinaryValue(name, length, flags) {}
};
class ODK_VarBinary : public ODK_BinaryValue<25> {
public:
    ODK_VarBinary(const char* name, uint16_t maxLength, uint16_t flags = 0)
        : ODK_Field(name, 25, flags), ODK_BinaryValue(name, maxLength, flags) {}
};

// BLOB (21), the base of Text and Picture. Every operation forwards to the
// engine BLOB field's current value; 0 or nothing when unbound.
class ODK_BLOB : public virtual ODK_Field {
public:
    static constexpr uint8_t kTypeCode = 21;
    ODK_BLOB(const char* name, uint32_t segmentSize);
    ~ODK_BLOB() override;
    // The current record's value length.
    virtual uint32_t GetDataSize();
    // Replaces the value with the n bytes (a null buffer: NULL).
    virtual void WriteData(const void* bytes, uint32_t n);
    // Empties the current value.
    virtual void DeleteData();
    // The first n bytes into the buffer; returns the bytes read.
    virtual uint32_t ReadData(void* buffer, uint32_t n);
    // Writes n bytes at the offset of the value (at most its length).
    virtual void UpdateData(const void* bytes, uint32_t n, uint32_t offset);
    // The engine's read and write at an offset, as they stand.
    virtual uint32_t ReadValue(void* buffer, uint32_t n, uint32_t offset);
    virtual void WriteValue(const void* bytes, uint32_t n, uint32_t offset);
    // The segment size (no storing).
    void ApplySettings() override;

    uint32_t GetSegmentSize() const;

protected:
    // For Text and Picture: their type code and flags.
    ODK_BLOB(const char* name, uint32_t segmentSize, uint8_t typeCode, uint16_t flags);

    uint32_t mSegmentSize;
};

class ODK_Text : public virtual ODK_BLOB {
public:
    static constexpr uint8_t kTypeCode = 17;
    // Flags other than ByWords (0x20) are dropped; language "ASCII".
    ODK_Text(const char* name, uint32_t segmentSize, uint16_t flags = 0);
    ~ODK_Text() override;
    virtual const char* GetLanguage() const;
    virtual void SetLanguage(const char* name, bool store);
    // The engine Text field has no index option to forward to yet: raises
    // "not built yet".
    virtual void SetIndexOption(uint16_t value);
    // The engine's LIKE and regular-expression searches; new sets the
    // caller deletes. Bound field required.
    virtual FBL_Set* FindLike(const char* pattern, bool caseSensitive);
    virtual FBL_Set* FindRegEx(const char* pattern, bool caseSensitive);
    // The BLOB settings, the language (no storing), ByWords cleared on the
    // engine field unless declared.
    void ApplySettings() override;

protected:
    FBL_Language* mLanguage;
};

#endif
