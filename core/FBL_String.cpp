/*
 * Keeps one heap buffer per string together with two numbers: the bytes allocated, terminator
 * included, and the bytes of text in front of the terminator. Both numbers are 0 when there is no
 * buffer; otherwise the capacity is at least the length plus one. Most changes go through Assign
 * and Append, which work in place if the text fits and otherwise fill a new buffer before freeing
 * the old one. Number formatting, slices, XML escaping and concatenation are built on these two.
 * Allocate and AssignConcat instead return the old buffer, which the caller then has to free.
 */
#include "core/FBL_String.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/platform/FBL_Platform.h"

namespace {

uint32_t SafeLength(const char* text) {
    return text ? static_cast<uint32_t>(std::strlen(text)) : 0;
}

} // namespace

// The copy gets only the room its text needs, so spare capacity in the source is not carried over.
// A source without a buffer gives a copy without one, which keeps the two kinds of empty string
// apart.
FBL_String::FBL_String(const FBL_String& other) {
    if (other.mBuffer) {
        mBuffer = new char[other.mLength + 1];
        std::memcpy(mBuffer, other.mBuffer, other.mLength);
        mBuffer[other.mLength] = 0;
        mCapacity = other.mLength + 1;
        mLength = other.mLength;
    }
}

FBL_String::FBL_String(FBL_String&& other) noexcept
    : mBuffer(std::exchange(other.mBuffer, nullptr)),
      mCapacity(std::exchange(other.mCapacity, 0)),
      mLength(std::exchange(other.mLength, 0)) {}

FBL_String::FBL_String(uint32_t capacity) {
    mBuffer = new char[capacity + 1]();
    mCapacity = capacity + 1;
}

FBL_String::FBL_String(uint32_t n, char c) {
    mBuffer = new char[n + 1];
    std::memset(mBuffer, c, n);
    mBuffer[n] = 0;
    mCapacity = n + 1;
    mLength = n;
}

FBL_String::FBL_String(const char* text) {
    uint32_t n = SafeLength(text);
    mBuffer = new char[n + 1];
    if (n) std::memcpy(mBuffer, text, n);
    mBuffer[n] = 0;
    mCapacity = n + 1;
    mLength = n;
}

// The search for a NUL stops after maxCount bytes, so the text needs no terminator if that many
// bytes are readable. With "abcdef" and 3 the string is "abc" in a buffer of 4 bytes.
FBL_String::FBL_String(const char* text, uint32_t maxCount) {
    uint32_t n = 0;
    if (text) {
        const void* nul = std::memchr(text, 0, maxCount);
        n = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - text) : maxCount;
    }
    mBuffer = new char[n + 1];
    if (n) std::memcpy(mBuffer, text, n);
    mBuffer[n] = 0;
    mCapacity = n + 1;
    mLength = n;
}

FBL_String FBL_String::FromPascal(const unsigned char* pascal) {
    FBL_String s;
    // The count byte decides the length, so NUL bytes inside the text are copied too. Length then
    // includes them, while Compare and Find stop at the first.
    if (pascal) s.Assign(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
    if (!s.mBuffer) s.Assign("", 0);
    return s;
}

FBL_String::~FBL_String() { delete[] mBuffer; }

FBL_String& FBL_String::operator=(const FBL_String& other) {
    if (this == &other) return *this;
    // Assign ignores a null pointer and would leave the old text standing, so a source without a
    // buffer has to be handled by clearing.
    if (!other.mBuffer) {
        Clear();
        return *this;
    }
    Assign(other.mBuffer, other.mLength);
    return *this;
}

FBL_String& FBL_String::operator=(FBL_String&& other) noexcept {
    if (this != &other) {
        delete[] mBuffer;
        mBuffer = std::exchange(other.mBuffer, nullptr);
        mCapacity = std::exchange(other.mCapacity, 0);
        mLength = std::exchange(other.mLength, 0);
    }
    return *this;
}

// Null drops the buffer here, whereas the constructor from a null pointer makes an empty string
// with a one-byte buffer. The two results compare as different.
FBL_String& FBL_String::operator=(const char* text) {
    if (!text) {
        Clear();
        return *this;
    }
    Assign(text, SafeLength(text));
    return *this;
}

void FBL_String::Clear() {
    delete[] mBuffer;
    mBuffer = nullptr;
    mCapacity = 0;
    mLength = 0;
}

// Call this only once something else holds the buffer pointer; otherwise the memory is lost.
void FBL_String::SetEmpty() {
    mBuffer = nullptr;
    mCapacity = 0;
    mLength = 0;
}

// The length is set to 0 whatever the caller writes into the buffer later. The returned pointer
// may be null, and this string no longer refers to it.
char* FBL_String::Allocate(uint32_t n, bool zeroFill) {
    char* old = mBuffer;
    mBuffer = zeroFill ? new char[n + 1]() : new char[n + 1];
    mBuffer[n] = 0;
    mBuffer[0] = 0;
    mCapacity = n + 1;
    mLength = 0;
    return old;
}

// The caller must keep offset + count within the source's buffer, as nothing is checked here. The
// source may be this string, because its bytes are copied before the old buffer is freed. The
// extra bytes are spare room: with count 5 and extra 10 the capacity is 16, and a later Append of
// up to 10 bytes needs no new buffer.
void FBL_String::AssignRange(const FBL_String& source, uint32_t count, uint32_t offset, uint32_t extra) {
    char* fresh = new char[count + extra + 1];
    if (count) std::memcpy(fresh, source.mBuffer + offset, count);
    fresh[count] = 0;
    delete[] std::exchange(mBuffer, fresh);
    mCapacity = count + extra + 1;
    mLength = count;
}

void FBL_String::Assign(const char* bytes, uint32_t n) {
    if (!bytes) return;
    // A length of 0 takes the other branch even when there is room, so assigning empty text
    // shrinks the string to a one-byte buffer. It also gives a buffer to a string that had none.
    if (n > 0 && n < mCapacity) {
        // The bytes may overlap this string's own text, hence a move instead of a copy.
        std::memmove(mBuffer, bytes, n);
    } else {
        // The new buffer is filled before the old one goes, so bytes may point
        // into this string's own text.
        char* fresh = new char[n + 1];
        if (n) std::memcpy(fresh, bytes, n);
        delete[] std::exchange(mBuffer, fresh);
        mCapacity = n + 1;
    }
    mBuffer[n] = 0;
    mLength = n;
}

char* FBL_String::AssignConcat(const char* a, uint32_t na, const char* b, uint32_t nb) {
    char* old = mBuffer;
    char* fresh = new char[na + nb + 1];
    if (na) std::memcpy(fresh, a, na);
    if (nb) std::memcpy(fresh + na, b, nb);
    fresh[na + nb] = 0;
    mBuffer = fresh;
    mCapacity = na + nb + 1;
    mLength = na + nb;
    return old;
}

// Appending zero bytes to a string without a buffer still gives it one, since the terminator alone
// needs a byte. Growth is exact: a full string of 3 bytes that takes 2 more gets a buffer of 6, so
// a long run of small appends copies the text again each time.
void FBL_String::Append(const char* bytes, uint32_t n) {
    if (n && !bytes) return;
    uint32_t needed = mLength + n + 1;
    if (needed > mCapacity) {
        char* fresh = new char[needed];
        if (mLength) std::memcpy(fresh, mBuffer, mLength);
        if (n) std::memcpy(fresh + mLength, bytes, n);
        delete[] std::exchange(mBuffer, fresh);
        mCapacity = needed;
    } else if (n) {
        std::memmove(mBuffer + mLength, bytes, n);
    }
    mLength += n;
    // The terminator is written last because the appended bytes may come from this string's own
    // text, whose end lies where the new bytes go.
    mBuffer[mLength] = 0;
}

void FBL_String::Append(const char* text) { Append(text, SafeLength(text)); }

void FBL_String::Insert(const char* text, uint32_t position) {
    uint32_t n = SafeLength(text);
    if (n == 0) return;
    if (position > mLength) position = mLength;
    uint32_t needed = mLength + n + 1;
    if (needed > mCapacity) {
        char* fresh = new char[needed];
        if (mLength) std::memcpy(fresh, mBuffer, mLength);
        fresh[mLength] = 0;
        // text may point into the old buffer: keep it alive until copied.
        char* old = std::exchange(mBuffer, fresh);
        mCapacity = needed;
        // The tail moves together with its terminator, hence the + 1. Inserting "XY" into "abcd"
        // at 2 moves the three bytes of "cd" and its NUL from offset 2 to 4, and the gap then
        // takes "XY".
        std::memmove(mBuffer + position + n, mBuffer + position, mLength - position + 1);
        std::memcpy(mBuffer + position, text, n);
        delete[] old;
    } else {
        FBL_String copy(text);  // the text may overlap the moved tail
        std::memmove(mBuffer + position + n, mBuffer + position, mLength - position + 1);
        std::memcpy(mBuffer + position, copy.mBuffer, n);
    }
    mLength += n;
}

FBL_String FBL_String::Left(uint32_t n) const {
    if (n > mLength) n = mLength;
    FBL_String s;
    s.Assign(c_str(), n);
    if (!s.mBuffer) s.Assign("", 0);
    return s;
}

FBL_String FBL_String::Right(uint32_t n) const {
    if (n > mLength) n = mLength;
    FBL_String s;
    s.Assign(c_str() + (mLength - n), n);
    if (!s.mBuffer) s.Assign("", 0);
    return s;
}

void FBL_String::Erase(uint32_t position, uint32_t count) {
    if (count == 0 || position >= mLength) return;
    // The sum is taken in 64 bits so that a huge count, meaning "to the end", cannot wrap and look
    // small. Erasing 2 bytes at 1 from "abcdef" moves "def" and its NUL down to offset 1, giving
    // "adef".
    if (static_cast<uint64_t>(position) + count < mLength) {
        std::memmove(mBuffer + position, mBuffer + position + count, mLength - position - count + 1);
        mLength -= count;
    } else {
        mLength = position;
        mBuffer[position] = 0;
    }
}

void FBL_String::Truncate(uint32_t n) {
    if (n < mLength) {
        mLength = n;
        mBuffer[n] = 0;
    }
}

int32_t FBL_String::Find(const char* pattern, uint32_t start) const {
    if (start > mLength) start = mLength;
    // An empty or null pattern matches at once at the clamped start, even in a string without a
    // buffer.
    if (!pattern || !*pattern) return static_cast<int32_t>(start);
    if (!mBuffer) return -1;
    const char* hit = std::strstr(mBuffer + start, pattern);
    return hit ? static_cast<int32_t>(hit - mBuffer) : -1;
}

// Bytes are compared unsigned, so values from 0x80 up sort after ASCII. Only the sign of the
// result carries meaning: "ab" against "abc" gives 0 - 99 = -99.
int32_t FBL_String::Compare(const char* text) const {
    if (!mBuffer) return text ? -1 : 0;
    if (!text) return 1;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(mBuffer);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}

void FBL_String::MakeUpper() {
    if (mBuffer && mLength) FBL_UppercaseText(mBuffer, mLength);
}

void FBL_String::MakeLower() {
    if (mBuffer && mLength) FBL_LowercaseText(mBuffer, mLength);
}

namespace {

// Numbers are printed into a small local buffer and the printed characters
// assigned or appended. The engine's "long" is 32 bits on every machine.
template <typename T>
void PutNumber(FBL_String& s, bool append, const char* format, T value) {
    // The longest 64-bit integer takes 20 characters with its sign, and %g with its default
    // precision is shorter still, so 48 bytes hold every format used below.
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, format, value);
    uint32_t count = n < 0 ? 0 : static_cast<uint32_t>(std::strlen(buf));
    if (append)
        s.Append(buf, count);
    else
        s.Assign(buf, count);
}

} // namespace

void FBL_String::SetLong(int32_t value) { PutNumber(*this, false, "%" PRId32, value); }
void FBL_String::SetULong(uint32_t value) { PutNumber(*this, false, "%" PRIu32, value); }
void FBL_String::SetLLong(int64_t value) { PutNumber(*this, false, "%" PRId64, value); }
void FBL_String::SetULLong(uint64_t value) { PutNumber(*this, false, "%" PRIu64, value); }
void FBL_String::SetDouble(double value) { PutNumber(*this, false, "%g", value); }
void FBL_String::AppendLong(int32_t value) { PutNumber(*this, true, "%" PRId32, value); }
void FBL_String::AppendULong(uint32_t value) { PutNumber(*this, true, "%" PRIu32, value); }
void FBL_String::AppendULLong(uint64_t value) { PutNumber(*this, true, "%" PRIu64, value); }

void FBL_String::FromUTF8(const char* bytes, uint32_t n) {
    const unsigned char* src;
    uint32_t srcLength;
    char* oldBuffer = nullptr;
    if (bytes) {
        // A count of 0 does not mean empty input: the source is then read up to its NUL.
        srcLength = n ? n : static_cast<uint32_t>(std::strlen(bytes));
        src = reinterpret_cast<const unsigned char*>(bytes);
        if (srcLength + 1 > mCapacity) {
            // The source is a caller's buffer, never ours, when it is given.
            char* fresh = new char[srcLength + 1];
            delete[] std::exchange(mBuffer, fresh);
            mCapacity = srcLength + 1;
        }
    } else {
        srcLength = mLength;
        src = reinterpret_cast<const unsigned char*>(mBuffer ? mBuffer : "");
        // The old text is the source here, so it goes to oldBuffer and is freed only after the
        // loop.
        oldBuffer = mBuffer;
        mBuffer = new char[srcLength + 1];
        mCapacity = srcLength + 1;
    }
    // The output never outgrows the input, so writing in place is safe when
    // the source lies in our own buffer.
    uint32_t out = 0;
    for (uint32_t i = 0; i < srcLength; ++i) {
        unsigned char c = src[i];
        // A byte with both top bits set starts a pair. Its low two bits become the top two of the
        // result and the follower supplies the rest: C3 A9 gives C0 | 29 = E9. A lead byte at the
        // very end is paired with 0.
        if ((c & 0xC0) == 0xC0) {
            unsigned char follower = (i + 1 < srcLength) ? src[i + 1] : 0;
            mBuffer[out++] = static_cast<char>(((c & 0x03) << 6) | (follower & 0x7F));
            ++i;
        } else {
            mBuffer[out++] = static_cast<char>(c);
        }
    }
    mBuffer[out] = 0;
    mLength = out;
    delete[] oldBuffer;
}

void FBL_String::EscapeXML() {
    if (!mBuffer) return;
    char* oldBuffer = mBuffer;
    uint32_t oldLength = mLength;
    // If this allocation throws, the string has not been touched yet. Twice the length is a first
    // guess: "a<b" gets 7 bytes, just enough for "a&lt;b" and its NUL, while text denser in
    // entities makes Append grow the buffer.
    mBuffer = new char[2 * static_cast<uint64_t>(oldLength) + 1];
    mCapacity = 2 * oldLength + 1;
    mLength = 0;
    mBuffer[0] = 0;
    try {
        for (uint32_t i = 0; i < oldLength; ++i) {
            switch (oldBuffer[i]) {
                case '&': Append("&amp;", 5); break;
                case '<': Append("&lt;", 4); break;
                case '>': Append("&gt;", 4); break;
                default: Append(&oldBuffer[i], 1); break;
            }
        }
    } catch (...) {
        // A failed Append puts the original text back, so the caller sees either the whole escaped
        // text or the old one.
        delete[] std::exchange(mBuffer, oldBuffer);
        mLength = oldLength;
        mCapacity = oldLength + 1;
        throw;
    }
    delete[] oldBuffer;
}

// Both texts are copied first because upper-casing works in place. A null pointer becomes an empty
// string, so it compares equal to "".
int32_t CompareNoCase(const char* a, const char* b, uint32_t n) {
    FBL_String ua(a, n);
    FBL_String ub(b, n);
    ua.MakeUpper();
    ub.MakeUpper();
    return ua.Compare(ub);
}

FBL_String ConcatString(const FBL_String& string, const char* text) {
    FBL_String result(string);
    if (!result.HasBuffer()) result.Assign("", 0);
    result.Append(text);
    return result;
}
