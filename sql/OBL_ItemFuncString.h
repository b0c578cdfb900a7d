// The string functions of the expression language: CONCAT, HEAD, TAIL,
// LEFT, RIGHT, SUBSTR, INSERT, REPLACE, REVERSE, REPEAT, SPACE, LPAD, RPAD,
// LTRIM, RTRIM, TRIM, LOWER, UPPER, and ENCODE and DECODE, which run the
// engine's Blowfish cipher over a text.
//
// Texts are byte strings without an encoding; positions count bytes from 1.
// Only a NULL argument makes a result NULL (arguments are read in order and
// the first NULL one ends the call); counts and positions out of range give
// the empty or the unchanged text.
//
// One rule, two forms. Every function computes its text once, in Compute,
// cut to a limit: the buffer form GetString (record, buffer, room) asks for
// room - 1 bytes and writes them with a terminator, returning the
// terminator's place (a room of 0 writes nothing and returns the buffer; a
// NULL result leaves the buffer empty and returns its start); the text form
// GetTextUpTo (record, maxLength) asks for maxLength bytes. So the two forms
// agree byte for byte for every function, INSERT included: INSERT (s, pos,
// len, new) replaces len bytes at pos by new ('abcdef', 2, 3, 'XYZ' gives
// 'aXYZef', with 'X' 'aXef').
//
// Sizing. Argument texts are read into scratch buffers each item keeps and
// reuses, sized by the length the argument has for the record (a string
// function argument is computed straight into the scratch; another item of
// fixed length writes into the room of its maximum, one of variable length,
// such as an IF over a string function, is read through its text form, so
// that its value is computed once, not measured and then computed again).
// CONCAT () is the empty text. This departs from sizing by
// the arguments' maximum lengths: a maximum is a claim (a count read from a
// record can claim 2,000,000,000 bytes), a measured length is what the
// record has. A result whose whole length would pass kLongestResult (16 MiB)
// is NULL, whatever the caller's room, so that no count from record data
// makes a huge allocation or a long loop: SPACE, REPEAT, LPAD, RPAD and
// REPLACE check their length before they build anything, and REPEAT of an
// empty text ends at once. Maximum lengths are computed in 64 bits and
// clamped to kLongestResult; an item whose length depends on a count that
// is not a constant (REPEAT, SPACE, LPAD, RPAD, LEFT, SUBSTR, INSERT), and
// REPLACE always, has variable length and reports the measured length of
// the record's result.
//
// LOWER and UPPER map the ASCII letters only; bytes of 128 and above stay
// as they are (the C library's tables follow a locale the host sets).
//
// ENCODE and DECODE: the result is binary, of the input's exact length,
// zero bytes kept (the buffer form's end is the end of the bytes, not the
// first zero byte). Every byte is enciphered: whole 8-byte blocks in
// electronic code book, a last partial block by ciphertext stealing over the
// block before it, and a text shorter than one block by the exclusive or
// with an enciphered block that holds its length. A text of whole blocks
// comes out as plain Blowfish ECB. An empty or NULL key gives NULL. The
// cipher of the last key is kept and reused while the key stays the same.
// The input is read whole and enciphered whole, then cut to the caller's
// room, so a cut result does not decode.
//
// Threads: the host's thread only. Ownership: an item owns its arguments.
#ifndef OSTROVANE_SQL_OBL_ITEMFUNCSTRING_H
#define OSTROVANE_SQL_OBL_ITEMFUNCSTRING_H

#include <cstdint>
#include <vector>

#include "core/FBL_Encryption.h"
#include "sql/OBL_Item.h"

namespace obl {

// A growable byte buffer that keeps its storage between evaluations.
class Scratch {
public:
    char* Data() { return mBytes.data(); }
    const char* Data() const { return mBytes.data(); }
    uint32_t Length() const { return mLength; }
    void Clear() { mLength = 0; }
    // Room for n more bytes after the current length; returns their place.
    char* Reserve(uint32_t n);
    void SetLength(uint32_t n) { mLength = n; }
    void Append(const char* bytes, uint32_t n);
    void Append(uint32_t n, char c);

private:
    std::vector<char> mBytes;
    uint32_t mLength = 0;
};

} // namespace obl

class OBL_Item_Func_String : public OBL_Item_Func {
public:
    // The longest result any string function gives; a longer one is NULL.
    static constexpr uint32_t kLongestResult = 16u << 20;

    explicit OBL_Item_Func_String(OBL_Item* a);
    OBL_Item_Func_String(OBL_Item* a, OBL_Item* b);
    OBL_Item_Func_String(OBL_Item* a, OBL_Item* b, OBL_Item* c);
    OBL_Item_Func_String(OBL_Item* a, OBL_Item* b, OBL_Item* c, OBL_Item* d);
    explicit OBL_Item_Func_String(const OBL_ItemArray& items);

    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
    FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) override;
    uint32_t GetMaxLength(uint32_t record) override;
    void ResolveLength() override;

    // Appends the record's result, cut to limit bytes, to out; false (and
    // out unchanged) when it is NULL. Sets the NULL flag.
    bool Evaluate(uint32_t record, obl::Scratch& out, uint32_t limit);

protected:
    // The function itself: appends at most limit bytes to out, or returns
    // false for NULL (out's length then does not matter).
    virtual bool Compute(uint32_t record, obl::Scratch& out, uint32_t limit) = 0;
    // The bound of the fixed length mode (record 0), in 64 bits.
    virtual uint64_t FixedBound();
    // Whether the length is fixed, once every argument has settled its own.
    virtual bool IsFixed();

    // Reads argument i (1-based) as text, at most limit bytes, appended to
    // out; false when it is NULL.
    bool ReadText(uint32_t record, uint16_t i, obl::Scratch& out, uint32_t limit = kLongestResult);
    // Reads argument i as a 32-bit integer; false when it is NULL.
    bool ReadLong(uint32_t record, uint16_t i, int32_t& value);
    // The length rule of argument i, settling its mode first.
    uint64_t ArgLength(uint16_t i);
    bool ArgFixed(uint16_t i);
    bool ArgConstant(uint16_t i) const { return mOperands[i - 1]->IsConstant(); }
    // A constant argument's value (record 0).
    int32_t ConstantLong(uint16_t i) { return mOperands[i - 1]->GetLong(0); }

    obl::Scratch mResult;
    obl::Scratch mA;
    obl::Scratch mB;
    obl::Scratch mC;

private:
    void MarkFamily();
    // For each argument that is a string function, the item itself (read
    // without a copy through the buffer form); else none.
    std::vector<OBL_Item_Func_String*> mStringArgs;
};

#define OBL_DECLARE_STRING_FUNCTION(Name, Extra)                                       \
    class Name : public OBL_Item_Func_String {                                         \
    public:                                                                            \
        using OBL_Item_Func_String::OBL_Item_Func_String;                              \
                                                                                       \
    protected:                                                                         \
        bool Compute(uint32_t record, obl::Scratch& out, uint32_t limit) override;     \
        Extra                                                                          \
    }

#define OBL_STRING_BOUND uint64_t FixedBound() override;
#define OBL_STRING_BOUND_FIXED \
    uint64_t FixedBound() override; \
    bool IsFixed() override;

OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Concat, OBL_STRING_BOUND);
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Left, OBL_STRING_BOUND_FIXED);
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Right, OBL_STRING_BOUND_FIXED);
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_SubStr, OBL_STRING_BOUND_FIXED);
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Insert, OBL_STRING_BOUND_FIXED);
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Replace, bool IsFixed() override;);
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Reverse, );
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Repeat, OBL_STRING_BOUND_FIXED);
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Space, OBL_STRING_BOUND_FIXED);
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_LTrim, );
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_RTrim, );
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Trim, );
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Lower, );
OBL_DECLARE_STRING_FUNCTION(OBL_Item_Func_Upper, );

#undef OBL_STRING_BOUND
#undef OBL_STRING_BOUND_FIXED
#undef OBL_DECLARE_STRING_FUNCTION

// HEAD (s, set) gives the longest leading run of s whose bytes occur in set,
// TAIL (s, set) s without it; with the NOT flag (s, NOT set) the run of bytes
// that do not occur in set.
class OBL_Item_Func_HeadTail : public OBL_Item_Func_String {
public:
    OBL_Item_Func_HeadTail(OBL_Item* s, OBL_Item* set, bool negated, bool tail);
    bool IsNegated() const { return mNot != 0; }

protected:
    bool Compute(uint32_t record, obl::Scratch& out, uint32_t limit) override;

private:
    uint8_t mNot;
    bool mTail;
};
class OBL_Item_Func_Head : public OBL_Item_Func_HeadTail {
public:
    OBL_Item_Func_Head(OBL_Item* s, OBL_Item* set, bool negated = false)
        : OBL_Item_Func_HeadTail(s, set, negated, false) {}
};
class OBL_Item_Func_Tail : public OBL_Item_Func_HeadTail {
public:
    OBL_Item_Func_Tail(OBL_Item* s, OBL_Item* set, bool negated = false)
        : OBL_Item_Func_HeadTail(s, set, negated, true) {}
};

// LPAD and RPAD (s, n, pad): s padded to n bytes on the left or the right
// with pad repeated (the last repetition cut); s itself is never cut; an
// empty pad adds nothing; n below 1 gives the empty text.
class OBL_Item_Func_Pad : public OBL_Item_Func_String {
public:
    OBL_Item_Func_Pad(OBL_Item* s, OBL_Item* n, OBL_Item* pad, bool left);

protected:
    bool Compute(uint32_t record, obl::Scratch& out, uint32_t limit) override;
    uint64_t FixedBound() override;
    bool IsFixed() override;

private:
    bool mLeft;
};
class OBL_Item_Func_LPad : public OBL_Item_Func_Pad {
public:
    OBL_Item_Func_LPad(OBL_Item* s, OBL_Item* n, OBL_Item* pad) : OBL_Item_Func_Pad(s, n, pad, true) {}
};
class OBL_Item_Func_RPad : public OBL_Item_Func_Pad {
public:
    OBL_Item_Func_RPad(OBL_Item* s, OBL_Item* n, OBL_Item* pad) : OBL_Item_Func_Pad(s, n, pad, false) {}
};

// ENCODE and DECODE (s, key).
class OBL_Item_Func_Cipher : public OBL_Item_Func_String {
public:
    OBL_Item_Func_Cipher(OBL_Item* s, OBL_Item* key, bool decode);

protected:
    bool Compute(uint32_t record, obl::Scratch& out, uint32_t limit) override;

private:
    // Makes (or keeps) the ciphers of the key read into mB; false for an
    // empty key.
    bool PrepareKey();

    bool mDecode;
    std::vector<char> mKey;
    FBL_EncryptionPtr mEncrypt;
    FBL_EncryptionPtr mDecrypt;
};
class OBL_Item_Func_Encode : public OBL_Item_Func_Cipher {
public:
    OBL_Item_Func_Encode(OBL_Item* s, OBL_Item* key) : OBL_Item_Func_Cipher(s, key, false) {}
};
class OBL_Item_Func_Decode : public OBL_Item_Func_Cipher {
public:
    OBL_Item_Func_Decode(OBL_Item* s, OBL_Item* key) : OBL_Item_Func_Cipher(s, key, true) {}
};

namespace obl {
// Appends the text of any item for the record, at most limit bytes, to out;
// false when it is NULL. A variable-length item is computed once, through
// its text form; a fixed one writes into out's room of its maximum length.
bool ReadItemText(OBL_Item* item, uint32_t record, Scratch& out, uint32_t limit);
// The cipher of ENCODE and DECODE over bytes in place (see the header's
// note); encrypt enciphers blocks, decrypt deciphers them (none when
// enciphering).
void CipherBytes(uint8_t* bytes, uint32_t length, const FBL_Encryption& encrypt, const FBL_Encryption* decrypt);
} // namespace obl

#endif
