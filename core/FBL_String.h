// FBL_String: the engine's one owned byte string.
//
// Holds bytes without a character encoding and compares them by byte value.
// The buffer, when present, is always NUL-terminated and is allocated to
// exactly the size the text needs: never doubled, never enlarged beyond that.
// A string without a buffer differs from an empty one: it sorts before every
// text, the empty text included.
//
// Ownership: the string owns its buffer; copies copy the bytes.
// Threads: one thread at a time.
#ifndef OSTROVANE_CORE_FBL_STRING_H
#define OSTROVANE_CORE_FBL_STRING_H

#include <cstdint>

class FBL_String {
public:
    FBL_String() = default;
    FBL_String(const FBL_String& other);
    FBL_String(FBL_String&& other) noexcept;
    // A buffer of n + 1 zero bytes, length 0.
    explicit FBL_String(uint32_t capacity);
    // n copies of the byte c.
    FBL_String(uint32_t n, char c);
    // The bytes of a NUL-terminated string; a null pointer gives an empty
    // string that has a one-byte buffer.
    FBL_String(const char* text);
    // The first min(maxCount, strlen(text)) bytes; a null pointer counts as empty.
    FBL_String(const char* text, uint32_t maxCount);
    // A length-prefixed string: one count byte, then the bytes.
    static FBL_String FromPascal(const unsigned char* pascal);

    virtual ~FBL_String();

    FBL_String& operator=(const FBL_String& other);
    FBL_String& operator=(FBL_String&& other) noexcept;
    FBL_String& operator=(const char* text);

    // Accessors. c_str() never returns null: a string without a buffer reads
    // as the empty text.
    const char* c_str() const { return mBuffer ? mBuffer : ""; }
    char* Buffer() { return mBuffer; }
    const char* Buffer() const { return mBuffer; }
    uint32_t Length() const { return mLength; }
    uint32_t Capacity() const { return mCapacity; }
    bool HasBuffer() const { return mBuffer != nullptr; }
    bool IsEmpty() const { return mLength == 0; }
    char operator[](uint32_t i) const { return mBuffer[i]; }

    void Clear();
    // Forgets the buffer without freeing it, after its ownership was handed on.
    void SetEmpty();
    // Takes a new buffer of n + 1 bytes; the old one is not freed (the caller
    // still copies from it or frees it). Hands back the old buffer pointer.
    char* Allocate(uint32_t n, bool zeroFill);
    void AssignRange(const FBL_String& source, uint32_t count, uint32_t offset, uint32_t extra);
    void Assign(const char* bytes, uint32_t n);
    // Builds a then b in a new buffer; the old buffer is not freed, so a or b
    // may point into it. Hands back the old buffer for the caller to free.
    char* AssignConcat(const char* a, uint32_t na, const char* b, uint32_t nb);
    void Append(const char* bytes, uint32_t n);
    void Append(const char* text);
    void Append(const FBL_String& other) { Append(other.mBuffer, other.mLength); }
    void Append(char c) { Append(&c, 1); }
    void Insert(const char* text, uint32_t position);
    FBL_String Left(uint32_t n) const;
    FBL_String Right(uint32_t n) const;
    void Erase(uint32_t position, uint32_t count);
    void Truncate(uint32_t n);
    // Offset of the first occurrence at or after min(start, length), or -1.
    int32_t Find(const char* pattern, uint32_t start = 0) const;
    int32_t Compare(const char* text) const;
    int32_t Compare(const FBL_String& other) const { return Compare(other.mBuffer); }

    void MakeUpper();
    void MakeLower();

    void SetLong(int32_t value);
    void SetULong(uint32_t value);
    void SetLLong(int64_t value);
    void SetULLong(uint64_t value);
    void SetDouble(double value);
    void AppendLong(int32_t value);
    void AppendULong(uint32_t value);
    void AppendULLong(uint64_t value);

    // Folds two-byte UTF-8 sequences to one byte each; without a source the
    // string's own text is folded.
    void FromUTF8(const char* bytes, uint32_t n);
    // Replaces &, < and > by their XML entities in place.
    void EscapeXML();

    bool operator==(const char* text) const { return Compare(text) == 0; }
    bool operator==(const FBL_String& other) const { return Compare(other) == 0; }

private:
    char* mBuffer = nullptr;
    uint32_t mCapacity = 0;
    uint32_t mLength = 0;
};

// Case-insensitive comparison of the first n bytes of two NUL-terminated
// strings, through the platform's text upper-casing.
int32_t CompareNoCase(const char* a, const char* b, uint32_t n = 0xFFFFFFFFu);
// A new string made of the string's text followed by the text's bytes.
FBL_String ConcatString(const FBL_String& string, const char* text);

#endif
