// The numeric fields: one pattern over eleven value types.
#include "fields/types/BF_Numeric.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_DispatchByFieldType.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_FieldSorter.h"

// ---- first-byte functions and key descriptors ----

uint8_t FirstByteOfByte(const void* value) { return *static_cast<const uint8_t*>(value); }

// The high byte of a signed value runs from -128 to 127. Adding 128 shifts it to 0..255 so that
// unsigned byte order equals numeric order: -32768 gives 0, -1 gives 127, 0 gives 128 and 32767
// gives 255.
uint8_t FirstByteOfShort(const void* value) {
    int16_t v = static_cast<int16_t>(fbl::Load16(value));
    return static_cast<uint8_t>((v >> 8) + 128);
}

uint8_t FirstByteOfUShort(const void* value) { return static_cast<uint8_t>(fbl::Load16(value) >> 8); }

// Expects the value already widened to a 32-bit word, not the three stored bytes, because it loads
// four bytes. The sign-carrying byte of a 24-bit value is bits 23..16, hence the shift by 16:
// -8388608 gives 0 and 8388607 gives 255.
uint8_t FirstByteOfMedium(const void* value) {
    int32_t v = static_cast<int32_t>(fbl::Load32(value));
    return static_cast<uint8_t>(((v >> 16) + 128) & 255);
}

// Same bias as the 16-bit form, taken from bits 31..24. Values that share their top byte, such as
// 0 and 16777215 (both 128), get the same result, so equal first bytes do not mean equal values.
uint8_t FirstByteOfLong(const void* value) {
    int32_t v = static_cast<int32_t>(fbl::Load32(value));
    return static_cast<uint8_t>((v >> 24) + 128);
}

// Unsigned values need no bias, as their top byte already rises with the value: 2147483648 gives
// 128.
uint8_t FirstByteOfULong(const void* value) { return static_cast<uint8_t>(fbl::Load32(value) >> 24); }

const KeyDescriptor kByteKeyDescriptor = {FirstByteOfByte, 256, 256};
const KeyDescriptor kShortKeyDescriptor = {FirstByteOfShort, 256, 256};
const KeyDescriptor kUShortKeyDescriptor = {FirstByteOfUShort, 256, 256};
const KeyDescriptor kMediumKeyDescriptor = {FirstByteOfMedium, 256, 256};
const KeyDescriptor kUMediumKeyDescriptor = {FirstByteOfULong, 256, 256};
const KeyDescriptor kLongKeyDescriptor = {FirstByteOfLong, 256, 256};
const KeyDescriptor kULongKeyDescriptor = {FirstByteOfULong, 256, 256};
// From here on the descriptors carry no first-byte function, so code that calls mFirstByte
// directly must not be handed one of these.
const KeyDescriptor kLLongKeyDescriptor = {nullptr, 256, 0};
const KeyDescriptor kULLongKeyDescriptor = {nullptr, 256, 0};
const KeyDescriptor kFloatKeyDescriptor = {nullptr, 256, 1};
const KeyDescriptor kDoubleKeyDescriptor = {nullptr, 256, 1};

// ---- the traits ----

namespace fbl {

namespace {

// Value kinds: how a value compares and converts.
enum class Kind { kSigned, kUnsigned, kFloating };

} // namespace

// Each traits struct: the value type, its width in memory and in the file,
// how it is loaded and stored from its bytes, the type code, the longest
// text, the key descriptor, and the range that clamps search bounds.
#define FBL_PLAIN_TRAITS(Name, T, Code, MaxText, KeyRecord, K)                                  \
    struct Name {                                                                         \
        using Value = T;                                                                  \
        static constexpr uint8_t kType = Code;                                            \
        static constexpr uint32_t kSize = sizeof(T);                                      \
        static constexpr uint32_t kMaxText = MaxText;                                     \
        static constexpr Kind kKind = K;                                                  \
        static constexpr bool kThreeBytes = false;                                        \
        static const KeyDescriptor* Key() { return &::KeyRecord; }                            \
        static T Load(const void* p) {                                                    \
            T v;                                                                          \
            std::memcpy(&v, p, sizeof(T));                                                \
            return v;                                                                     \
        }                                                                                 \
        static void Store(void* p, T v) { std::memcpy(p, &v, sizeof(T)); }               \
        static constexpr T Min() { return std::numeric_limits<T>::lowest(); }            \
        static constexpr T Max() { return std::numeric_limits<T>::max(); }               \
    }

// Load and Store copy through memcpy, so the address may have any alignment. The bytes are taken
// in machine order; turning a file's order round is left to LoadRecord and SaveRecord.
FBL_PLAIN_TRAITS(ByteTraits, uint8_t, kTypeByte, 3, kByteKeyDescriptor, Kind::kUnsigned);
// The text length counts the sign but no terminating NUL: "-32768" takes 6, "-2147483648" takes
// 11, and a signed 64-bit value takes 19 digits plus the sign.
FBL_PLAIN_TRAITS(ShortTraits, int16_t, kTypeShort, 6, kShortKeyDescriptor, Kind::kSigned);
FBL_PLAIN_TRAITS(UShortTraits, uint16_t, kTypeUShort, 5, kUShortKeyDescriptor, Kind::kUnsigned);
FBL_PLAIN_TRAITS(LongTraits, int32_t, kTypeLong, 11, kLongKeyDescriptor, Kind::kSigned);
FBL_PLAIN_TRAITS(ULongTraits, uint32_t, kTypeULong, 10, kULongKeyDescriptor, Kind::kUnsigned);
FBL_PLAIN_TRAITS(LLongTraits, int64_t, kTypeLLong, 20, kLLongKeyDescriptor, Kind::kSigned);
FBL_PLAIN_TRAITS(ULLongTraits, uint64_t, kTypeULLong, 20, kULLongKeyDescriptor, Kind::kUnsigned);
FBL_PLAIN_TRAITS(FloatTraits, float, kTypeFloat, 20, kFloatKeyDescriptor, Kind::kFloating);
FBL_PLAIN_TRAITS(DoubleTraits, double, kTypeDouble, 50, kDoubleKeyDescriptor, Kind::kFloating);
#undef FBL_PLAIN_TRAITS

// The 3-byte types: three bytes least significant first, held as the
// extended 32-bit integer.
struct MediumTraits {
    using Value = int32_t;
    // kSize is the width in the file and in the buffer, while Value is a full 32-bit integer. Code
    // that needs the stored width must therefore use kSize and not sizeof(Value).
    static constexpr uint8_t kType = kTypeMedium;
    static constexpr uint32_t kSize = 3;
    static constexpr uint32_t kMaxText = 8;
    static constexpr Kind kKind = Kind::kSigned;
    static constexpr bool kThreeBytes = true;
    static const KeyDescriptor* Key() { return &kMediumKeyDescriptor; }
    // Load24 leaves the top byte zero. Shifting up by 8 puts the value's bit 23 into the sign
    // position, and the arithmetic shift back copies it down: bytes FF FF FF become 0x00FFFFFF,
    // then 0xFFFFFF00, then -1.
    static int32_t Load(const void* p) {
        uint32_t v = Load24(p);
        return static_cast<int32_t>(v << 8) >> 8;
    }
    // The top byte is dropped without a range check. 8388608 is stored as 00 00 80 and loads again
    // as -8388608.
    static void Store(void* p, int32_t v) { Store24(p, static_cast<uint32_t>(v)); }
    // The limits are those of 24 bits, not of the 32-bit Value. ReadBound relies on this to tell
    // that a bound such as 9000000 lies above every value the field can hold.
    static constexpr int32_t Min() { return -8388608; }
    static constexpr int32_t Max() { return 8388607; }
};

struct UMediumTraits {
    using Value = uint32_t;
    static constexpr uint8_t kType = kTypeUMedium;
    static constexpr uint32_t kSize = 3;
    static constexpr uint32_t kMaxText = 8;
    static constexpr Kind kKind = Kind::kUnsigned;
    static constexpr bool kThreeBytes = true;
    static const KeyDescriptor* Key() { return &kUMediumKeyDescriptor; }
    static uint32_t Load(const void* p) { return Load24(p); }
    // Values above 16777215 lose their top byte, so 16777216 is stored as 0.
    static void Store(void* p, uint32_t v) { Store24(p, v); }
    static constexpr uint32_t Min() { return 0; }
    static constexpr uint32_t Max() { return 16777215; }
};

} // namespace fbl

namespace {

using fbl::Kind;

// ---- a source value, widened ----

// A numeric source as the conversion table reads it.
struct Source {
    // The form says which one of s, u and d holds the value. The last three carry no number: kText
    // is converted through the source's text, kZero gives 0, and kKeep leaves the target alone,
    // except that the three-byte targets turn it into 0.
    enum Form { kInteger, kUnsignedInteger, kFloating, kText, kZero, kKeep } form;
    int64_t s = 0;   // kInteger
    uint64_t u = 0;  // kUnsignedInteger
    double d = 0;    // kFloating
};


// Widens the source's value by its type code, so that AssignFromField needs one conversion per
// form instead of one per pair of types. It reads the bytes behind GetValuePointer in machine
// order, so the source must already hold its current value.
Source ReadSource(FBL_BaseField* source) {
    const uint8_t* p = source->GetValuePointer();
    Source v{Source::kKeep};
    switch (source->GetType()) {
        case fbl::kTypeEnum:
        case fbl::kTypeBoolean:
        case fbl::kTypeByte:
            v.form = Source::kUnsignedInteger;
            v.u = p[0];
            break;
        case fbl::kTypeShort:
            v.form = Source::kInteger;
            // The cast to 16 bits must come before the widening: 0xFFFE has to become -2, and
            // widening the unsigned word directly would give 65534.
            v.s = static_cast<int16_t>(fbl::Load16(p));
            break;
        case fbl::kTypeUShort:
            v.form = Source::kUnsignedInteger;
            v.u = fbl::Load16(p);
            break;
        case fbl::kTypeMedium:
            v.form = Source::kInteger;
            v.s = fbl::MediumTraits::Load(p);
            break;
        case fbl::kTypeUMedium:
            v.form = Source::kUnsignedInteger;
            v.u = fbl::Load24(p);
            break;
        case fbl::kTypeLong:
            v.form = Source::kInteger;
            v.s = static_cast<int32_t>(fbl::Load32(p));
            break;
        case fbl::kTypeULong:
        // Object pointers and record ids are read as plain unsigned 32-bit numbers here.
        // AssignFromField overrides the form of both for the unsigned 64-bit target.
        case fbl::kTypeObjectPtr:
        case fbl::kTypeRecID:
            v.form = Source::kUnsignedInteger;
            v.u = fbl::Load32(p);
            break;
        case fbl::kTypeLLong:
            v.form = Source::kInteger;
            v.s = static_cast<int64_t>(fbl::Load64(p));
            break;
        case fbl::kTypeULLong:
            v.form = Source::kUnsignedInteger;
            v.u = fbl::Load64(p);
            break;
        case fbl::kTypeFloat:
            v.form = Source::kFloating;
            v.d = fbl::LoadFloat(p);
            break;
        case fbl::kTypeDouble:
            v.form = Source::kFloating;
            v.d = fbl::LoadDouble(p);
            break;
        case fbl::kTypeString:
        case fbl::kTypeVarChar:
            // The characters are not read here. AssignFromField asks the source for its text,
            // because the conversion needs the target's type.
            v.form = Source::kText;
            break;
        case fbl::kTypeFixedBinary:
        case fbl::kTypeVarBinary:
            v.form = Source::kZero;
            break;
        default:
            // Dates and times land here: their packed integers are no
            // numbers, so a number keeps its value (a text is the bridge).
            v.form = fbl::IsBLOBFamilyType(source->GetType()) ? Source::kZero : Source::kKeep;
            break;
    }
    return v;
}

// Float to integer, defined for every input: truncated toward zero,
// saturated at the range's ends, NaN giving 0.
template <typename I>
I Saturate(double d) {
    // NaN must be caught first: each comparison with it is false, so it would fall through to the
    // cast, which is undefined for NaN.
    if (std::isnan(d)) return 0;
    // The lowest value is zero or a power of two with a minus sign, so its conversion to double is
    // exact. For an unsigned type this line turns negative input into 0, for example -3.7.
    if (d <= static_cast<double>(std::numeric_limits<I>::lowest())) return std::numeric_limits<I>::lowest();
    // 2^bits of the type as a double: values at or above it saturate.
    constexpr double kLimit = std::numeric_limits<I>::is_signed
                                  ? -2.0 * static_cast<double>(std::numeric_limits<I>::lowest())
                                  : 2.0 * (static_cast<double>(std::numeric_limits<I>::max() / 2 + 1));
    if (d >= kLimit) return std::numeric_limits<I>::max();
    return static_cast<I>(d);
}

// Casting a finite double beyond the float range is undefined, so such a value becomes an infinity
// of the same sign: 1e39 gives plus infinity. Infinities and NaN skip the test and pass through
// the plain cast.
float NarrowToFloat(double d) {
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) return d < 0 ? -HUGE_VALF : HUGE_VALF;
    return static_cast<float>(d);
}

// ---- text scanning with a position ----

bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Optional white space and sign, then digits, saturated to the 64-bit
// range (unsigned digits above it to its maximum magnitude). found is false
// when no digit follows.
struct Scanned {
    // negative is kept apart from magnitude, so callers decide how a sign applies: clamped for
    // search bounds, wrapped for the narrower text input. overflow tells a saturated magnitude
    // from a text that really is 18446744073709551615.
    bool negative = false;
    bool found = false;
    uint64_t magnitude = 0;
    bool overflow = false;
};

// Works on a copy of the position and moves the caller's only when a digit was found. "  -12abc"
// gives 12 with negative set and stops at "abc", while "-x" leaves the position where it was.
Scanned ScanDecimal(const char*& p) {
    Scanned r;
    const char* q = p;
    while (IsSpace(*q)) ++q;
    if (*q == '-' || *q == '+') r.negative = *q++ == '-';
    while (*q >= '0' && *q <= '9') {
        r.found = true;
        uint64_t digit = static_cast<uint64_t>(*q++ - '0');
        // Tests before multiplying, as the product itself could wrap. With 1844674407370955161
        // read so far, a next digit 5 still fits and a 6 overflows. Once saturated, the test holds
        // for each later digit, so the rest of the number is consumed without changing the result.
        if (r.magnitude > (UINT64_MAX - digit) / 10) {
            r.overflow = true;
            r.magnitude = UINT64_MAX;
        } else if (!r.overflow) {
            r.magnitude = r.magnitude * 10 + digit;
        }
    }
    if (r.found) p = q;
    return r;
}

// The scanned number modulo 2^32, as the 32-bit text input reads it.
uint32_t Modulo32(const Scanned& s) {
    // Keeps the low 32 bits, and the negation wraps in unsigned arithmetic: "4294967297" gives 1
    // and "-1" gives 0xFFFFFFFF, which a signed type then reads as -1.
    uint32_t v = static_cast<uint32_t>(s.magnitude);
    return s.negative ? 0u - v : v;
}

// Without a number the result is 0 and the position stays. strtod follows the C locale's decimal
// point and also accepts "inf" and "nan", so callers must be ready for values that are not finite.
double ScanDouble(const char*& p) {
    char* end = nullptr;
    double d = std::strtod(p, &end);
    if (end == p) return 0;
    p = end;
    return d;
}

// A bound text in the field's value domain: its numeric value, or that it
// lies below or above every value of the type.
enum class BoundPlace { kInside, kBelow, kAbove };

template <class T>
struct Bound {
    // value has a meaning only with kInside. With the other two places it stays zero and must not
    // be used as a bound.
    BoundPlace place = BoundPlace::kInside;
    typename T::Value value{};
};

// Places a text against the range of T instead of cutting it to the width. For a byte field "300"
// is kAbove and "-5" is kBelow; a cut would have turned them into 44 and 251 and found the wrong
// records. A text without a number reads as 0.
template <class T>
Bound<T> ReadBound(const FBL_String& text) {
    using V = typename T::Value;
    Bound<T> b;
    const char* p = text.c_str();
    if constexpr (T::kKind == Kind::kFloating) {
        double d = ScanDouble(p);
        // NaN fails both range comparisons, and it is a legal bound because Order gives it a fixed
        // place before the numbers.
        if (std::isnan(d)) {
            b.value = static_cast<V>(d);
        } else if (d < static_cast<double>(T::Min())) {
            b.place = BoundPlace::kBelow;
        } else if (d > static_cast<double>(T::Max())) {
            b.place = BoundPlace::kAbove;
        } else {
            b.value = static_cast<V>(d);
        }
    } else {
        Scanned s = ScanDecimal(p);
        // The magnitude test lets "-0" go on to the unsigned branch, where it is an ordinary 0,
        // even for unsigned types.
        if (s.negative && s.magnitude != 0) {
            int64_t v = s.magnitude > uint64_t{1} << 63 ? INT64_MIN : static_cast<int64_t>(0 - s.magnitude);
            if (T::kKind == Kind::kUnsigned || s.overflow || v < static_cast<int64_t>(T::Min())) {
                b.place = BoundPlace::kBelow;
            } else {
                b.value = static_cast<V>(v);
            }
        } else if (s.overflow || s.magnitude > static_cast<uint64_t>(T::Max())) {
            // A saturated magnitude is caught by its overflow flag, since for the unsigned 64-bit
            // type it equals Max and would otherwise pass as inside.
            b.place = BoundPlace::kAbove;
        } else {
            b.value = static_cast<V>(s.magnitude);
        }
    }
    return b;
}

// The total order of the value kinds: NaN first and equal to NaN.
template <typename V>
int32_t Order(V a, V b) {
    // With plain comparisons NaN would seem equal to every number, which is no consistent order
    // for sorting or for an index. Here NaN against 5 gives -1, 5 against NaN gives 1, and two
    // NaNs give 0.
    if constexpr (std::is_floating_point_v<V>) {
        bool na = std::isnan(a), nb = std::isnan(b);
        if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
    }
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

// ---- BF_Numeric ----

template <class T>
BF_Numeric<T>::BF_Numeric(const char* name, uint16_t flags)
    : FBL_BaseField(name, T::kType, static_cast<uint16_t>(flags | fbl::kFieldStored)) {
    // The inherited value pointer and mBuffer reach the same bytes, so a change through either is
    // seen by both. mBuffer holds the value in machine order at all times.
    mValue = mBuffer;
}

template <class T>
BF_Numeric<T>::~BF_Numeric() = default;

template <class T>
void BF_Numeric<T>::AssignFromField(FBL_BaseField* source) {
    using V = typename T::Value;
    // Marked as changed on each path, including those that keep the old value. SaveRecord clears
    // the mark, as does LoadRecord when it fills the field's own buffer.
    mChanged = 1;
    mIsNull = source->IsNull() ? 1 : 0;
    if (mIsNull) {
        // A null also holds a zero value, so code that reads the buffer without asking for null
        // sees 0 and no remains of the previous record.
        std::memset(mBuffer, 0, sizeof mBuffer);
        return;
    }
    if (source->IsMethod()) source->CalculateValue(source->GetCurrentRecord(), source->GetValuePointer());
    Source s = ReadSource(source);
    if constexpr (std::is_same_v<T, fbl::ULLongTraits>) {
        // The unsigned 64-bit target alone takes no 32-bit id: an object
        // pointer gives 0 and a record id leaves the value as it was.
        if (source->GetType() == fbl::kTypeObjectPtr) s.form = Source::kZero;
        if (source->GetType() == fbl::kTypeRecID) s.form = Source::kKeep;
    }
    // Into the 32-bit-or-narrower integer targets the 32-bit result is cut
    // to the target's width; the 64-bit targets take 64-bit values.
    constexpr bool kNarrow = T::kKind != Kind::kFloating && sizeof(V) <= 4;
    V v{};
    switch (s.form) {
        case Source::kKeep:
            // Returning here leaves mBuffer untouched, so a number assigned from a date keeps its
            // value. The three-byte types become 0 instead.
            if (!T::kThreeBytes) return;
            v = 0;
            break;
        case Source::kZero:
            v = 0;
            break;
        case Source::kText: {
            // The returned string belongs to this method, and the unique_ptr frees it after the
            // conversion. A null result is converted as an empty text.
            std::unique_ptr<FBL_String> text(source->GetValueAsString(0xFFFFFFFFu));
            if (T::kThreeBytes) std::memset(mBuffer, 0, 4);
            // The dispatcher writes straight into mBuffer by type code and width, so this path
            // returns without reaching the Store at the end.
            DispatchByFieldType(mBuffer, T::kType, T::kSize, text ? text->c_str() : "");
            return;
        }
        case Source::kInteger:
            if constexpr (T::kKind == Kind::kFloating) {
                v = static_cast<V>(s.s);
            } else if constexpr (kNarrow) {
                // The value goes through 32 bits and is then cut to the target: 70000 assigned to
                // a signed 16-bit field becomes 4464. Nothing reports the loss.
                v = static_cast<V>(static_cast<uint32_t>(s.s));
            } else {
                v = static_cast<V>(s.s);
            }
            break;
        case Source::kUnsignedInteger:
            if constexpr (T::kKind == Kind::kFloating) {
                v = static_cast<V>(s.u);
            } else if constexpr (kNarrow) {
                v = static_cast<V>(static_cast<uint32_t>(s.u));
            } else {
                v = static_cast<V>(s.u);
            }
            break;
        case Source::kFloating:
            if constexpr (std::is_same_v<V, float>) {
                v = NarrowToFloat(s.d);
            } else if constexpr (std::is_same_v<V, double>) {
                v = s.d;
            } else if constexpr (std::is_same_v<V, int64_t>) {
                v = Saturate<int64_t>(s.d);
            } else if constexpr (std::is_same_v<V, uint64_t>) {
                v = Saturate<uint64_t>(s.d);
            } else if constexpr (std::is_same_v<T, fbl::ULongTraits> || std::is_same_v<T, fbl::UMediumTraits>) {
                // These two targets convert through the unsigned 32-bit range, so 3000000000.0
                // survives in a 32-bit field and a negative number becomes 0.
                v = static_cast<V>(Saturate<uint32_t>(s.d));
            } else {
                // The remaining narrow targets go through a signed 32-bit integer and are then cut
                // to their width: 70000.9 is truncated to 70000 and a signed 16-bit field receives
                // 4464.
                v = static_cast<V>(static_cast<uint32_t>(Saturate<int32_t>(s.d)));
            }
            break;
    }
    T::Store(mBuffer, v);
}

template <class T>
uint32_t BF_Numeric<T>::GetValue(void* buffer) {
    std::memcpy(buffer, mBuffer, T::kSize);
    return T::kSize;
}

// Evaluates the field's method for the record and stores the result in the given buffer, which
// need not be mBuffer. The null state, however, is always set on the field itself. Without a
// method the field becomes null and the buffer keeps its content.
template <class T>
void BF_Numeric<T>::CalculateValue(uint32_t record, void* buffer) {
    using V = typename T::Value;
    mRecord = record;
    FBL_Expression* item = mDescriptor ? mDescriptor->mMethod : nullptr;
    if (!item) {
        mIsNull = 1;
        return;
    }
    if constexpr (T::kKind == Kind::kFloating) {
        double d = item->GetDouble(record);
        if constexpr (std::is_same_v<V, float>) {
            T::Store(buffer, NarrowToFloat(d));
        } else {
            T::Store(buffer, d);
        }
    } else if constexpr (sizeof(V) == 8) {
        // The expression delivers signed 64 bits. For the unsigned type the bit pattern is kept,
        // so a result of -1 is stored as 18446744073709551615.
        T::Store(buffer, static_cast<V>(item->GetLLong(record)));
    } else if constexpr (std::is_same_v<T, fbl::ULongTraits>) {
        // Asks for 64 bits although the field has 32, because results such as 3000000000 do not
        // fit the signed 32-bit GetLong used for the narrower types.
        T::Store(buffer, static_cast<V>(static_cast<uint64_t>(item->GetLLong(record))));
    } else {
        int32_t v = item->GetLong(record);
        // For the three-byte types a null result leaves the buffer as it was; the other types
        // store whatever number came with the null.
        if (!(T::kThreeBytes && item->IsNull())) T::Store(buffer, static_cast<V>(v));
    }
    mIsNull = item->IsNull() ? 1 : 0;
}

template <class T>
uint32_t BF_Numeric<T>::GetValueSize() const {
    return T::kSize;
}

template <class T>
uint32_t BF_Numeric<T>::GetMaxTextLength() const {
    return T::kMaxText;
}

template <class T>
const KeyDescriptor* BF_Numeric<T>::GetKeyDescriptor() const {
    return T::Key();
}

// A missing text leaves its side open, and so does a low bound below the range or a high bound
// above it. For a byte field, "-5" to "300" therefore searches all values, while a low bound of
// "300" returns an empty set without touching the index.
template <class T>
FBL_Set* BF_Numeric<T>::FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                                          bool highInclusive) {
    // Bounds are read in the type's range, not cut to its width: a bound
    // beyond the range removes its side (every value is inside it) or
    // leaves nothing to find.
    uint8_t lowBytes[8] = {}, highBytes[8] = {};
    const void* lowPointer = nullptr;
    const void* highPointer = nullptr;
    if (low) {
        Bound<T> b = ReadBound<T>(*low);
        if (b.place == BoundPlace::kAbove) return MakeEmptySet();
        if (b.place == BoundPlace::kInside) {
            // The local array keeps the bound alive until FindRange returns, and its pointer is
            // set only for a bound inside the range, so null keeps meaning an open side.
            T::Store(lowBytes, b.value);
            lowPointer = lowBytes;
        }
    }
    if (high) {
        Bound<T> b = ReadBound<T>(*high);
        if (b.place == BoundPlace::kBelow) return MakeEmptySet();
        if (b.place == BoundPlace::kInside) {
            T::Store(highBytes, b.value);
            highPointer = highBytes;
        }
    }
    return FindRange(lowPointer, lowInclusive, highPointer, highInclusive);
}

// Reads one value at the position, moves the position past it and returns the value as a new
// string that the caller must delete. If no number is there, the position stays and the text is
// that of 0, so a loop over a list must check that the position moved.
template <class T>
FBL_String* BF_Numeric<T>::ParseValueText(const char** position) {
    using V = typename T::Value;
    auto* out = new FBL_String();
    const char*& p = *position;
    if constexpr (T::kKind == Kind::kFloating) {
        double d = ScanDouble(p);
        if constexpr (std::is_same_v<V, float>) d = NarrowToFloat(d);
        out->SetDouble(d);
    } else if constexpr (sizeof(V) == 8) {
        Scanned s = ScanDecimal(p);
        if constexpr (T::kKind == Kind::kSigned) {
            // Negating in unsigned arithmetic also works for 9223372036854775808, whose positive
            // form does not fit a signed 64-bit integer. Larger magnitudes stop at the end of the
            // range on their side.
            int64_t v = s.negative ? (s.magnitude > uint64_t{1} << 63 ? INT64_MIN
                                                                       : static_cast<int64_t>(0 - s.magnitude))
                                   : (s.magnitude > uint64_t{INT64_MAX} ? INT64_MAX
                                                                        : static_cast<int64_t>(s.magnitude));
            out->SetLLong(v);
        } else {
            // A minus sign wraps instead of clamping: "-1" becomes 18446744073709551615.
            out->SetULLong(s.negative ? 0 - s.magnitude : s.magnitude);
        }
    } else {
        uint32_t v = Modulo32(ScanDecimal(p));
        if constexpr (std::is_same_v<T, fbl::ByteTraits>) {
            // The cut to the type's width happens before the text is made, so the returned text
            // shows what the field would store: "300" comes back as "44".
            out->SetLong(static_cast<uint8_t>(v));
        } else if constexpr (std::is_same_v<T, fbl::ShortTraits>) {
            out->SetLong(static_cast<int16_t>(v));
        } else if constexpr (std::is_same_v<T, fbl::UShortTraits>) {
            out->SetULong(static_cast<uint16_t>(v));
        } else if constexpr (T::kKind == Kind::kSigned) {
            out->SetLong(static_cast<int32_t>(v));
        } else {
            out->SetULong(v);
        }
    }
    return out;
}

template <class T>
uint8_t BF_Numeric<T>::GetFirstByte(const void* value) {
    if constexpr (T::kThreeBytes) {
        // The key functions of the three-byte types load a 32-bit word. Passing them the raw value
        // would read one byte past its end, so it is widened into a local word first. A null
        // pointer stands for the current value.
        uint8_t word[4];
        fbl::Store32(word, static_cast<uint32_t>(T::Load(value ? value : mBuffer)));
        return T::Key()->mFirstByte(word);
    } else {
        return FBL_BaseField::GetFirstByte(value);
    }
}

// The current value is the left operand: a negative result means that it comes before the given
// one. The given value must be in machine order.
template <class T>
int32_t BF_Numeric<T>::CompareWithCurrent(const void* value) {
    return Order(T::Load(mBuffer), T::Load(value));
}

template <class T>
int32_t BF_Numeric<T>::CompareValues(const void* a, const void* b) {
    return Order(T::Load(a), T::Load(b));
}

template <class T>
FBL_FieldSorter* BF_Numeric<T>::MakeSorter(uint32_t total, FBL_Task* task) {
    FBL_FieldSorter* sorter = FBL_BaseField::MakeSorter(total, task);
    using V = typename T::Value;
    FBL_SortKeyKind kind = FBL_SortKeyKind::kField;
    // The three-byte test has to come first. These types have a 32-bit Value and would otherwise
    // match the 32-bit kinds below, although their keys are only three bytes wide.
    if constexpr (T::kThreeBytes) kind = FBL_SortKeyKind::kField;
    else if constexpr (std::is_same_v<V, uint8_t>) kind = FBL_SortKeyKind::kUnsigned8;
    else if constexpr (std::is_same_v<V, int16_t>) kind = FBL_SortKeyKind::kSigned16;
    else if constexpr (std::is_same_v<V, uint16_t>) kind = FBL_SortKeyKind::kUnsigned16;
    else if constexpr (std::is_same_v<V, int32_t>) kind = FBL_SortKeyKind::kSigned32;
    else if constexpr (std::is_same_v<V, uint32_t>) kind = FBL_SortKeyKind::kUnsigned32;
    else if constexpr (std::is_same_v<V, int64_t>) kind = FBL_SortKeyKind::kSigned64;
    else if constexpr (std::is_same_v<V, uint64_t>) kind = FBL_SortKeyKind::kUnsigned64;
    else if constexpr (std::is_same_v<V, float>) kind = FBL_SortKeyKind::kFloat;
    else if constexpr (std::is_same_v<V, double>) kind = FBL_SortKeyKind::kDouble;
    sorter->SetKeyKind(kind);
    return sorter;
}

// With a null buffer this loads the field itself, including its null state and change mark. With a
// buffer only the bytes go there, and a null record is not recognised; mRecord changes in both
// cases. Record 0 or a field without a value file leaves the target as it was, apart from the null
// handling.
template <class T>
uint32_t BF_Numeric<T>::LoadRecord(uint32_t record, void* buffer) {
    mRecord = record;
    uint8_t* target = buffer ? static_cast<uint8_t*>(buffer) : mBuffer;
    if (!buffer) {
        mChanged = 0;
        mIsNull = StoredNullBit(record) ? 1 : 0;
        // A null record returns before the value file is read, so whatever its slot contains never
        // reaches the buffer.
        if (mIsNull) {
            std::memset(mBuffer, 0, sizeof mBuffer);
            return T::kSize;
        }
    }
    if (FBL_EmbededFile* values = GetValueFile(); values && record != 0) {
        // Clears four bytes although three are read, so a buffer passed in for a three-byte type
        // must have room for four.
        if (T::kThreeBytes) std::memset(target, 0, 4);
        // 64-bit offsets: slots past 4 GiB are addressed exactly.
        values->SetPosition(uint64_t{record - 1} * T::kSize);
        // Records count from 1 and lie back to back, so record 5 of an 8-byte type starts at
        // offset 32. Single bytes and the three-byte types, whose order in the file is fixed, are
        // not swapped afterwards.
        values->Read(target, T::kSize);
        if (T::kSize > 1 && !T::kThreeBytes && values->GetDataFile()->IsSwapped()) SwapBytes(target, T::kSize);
    }
    return T::kSize;
}

template <class T>
void BF_Numeric<T>::SaveRecord(uint32_t record) {
    mRecord = record;
    if (FBL_BitSetFile* nulls = GetNullFile()) {
        // The calculation has to precede EnsureBit, because it sets mIsNull, which is the bit
        // about to be written.
        if (IsMethod()) CalculateValue(record, mBuffer);
        nulls->EnsureBit(record, mIsNull != 0);
    }
    if (FBL_EmbededFile* values = GetValueFile(); values && record != 0) {
        uint8_t slot[8];
        // Swapping happens on a copy, so mBuffer stays in machine order and the field remains
        // usable after the save. Eight bytes hold the widest type.
        std::memcpy(slot, mBuffer, T::kSize);
        if (T::kSize > 1 && !T::kThreeBytes && values->GetDataFile()->IsSwapped()) SwapBytes(slot, T::kSize);
        values->SetPosition(uint64_t{record - 1} * T::kSize);
        values->Write(slot, T::kSize);
    }
    mChanged = 0;
}

// Loading with the swap flag and storing without it reverses the bytes in place. The size
// parameter is ignored in favour of kSize, and one-byte and three-byte values are left alone.
template <class T>
void BF_Numeric<T>::SwapBytes(void* buffer, uint32_t) {
    if constexpr (T::kSize == 2) {
        fbl::Store16(buffer, fbl::Load16(buffer, true));
    } else if constexpr (T::kSize == 4) {
        fbl::Store32(buffer, fbl::Load32(buffer, true));
    } else if constexpr (T::kSize == 8) {
        fbl::Store64(buffer, fbl::Load64(buffer, true));
    }
}

template <class T>
int64_t BF_Numeric<T>::GetSigned() const {
    if constexpr (T::kKind == Kind::kFloating) {
        return Saturate<int64_t>(static_cast<double>(T::Load(mBuffer)));
    } else {
        // An unsigned 64-bit value above 9223372036854775807 comes out negative, as the bits are
        // kept.
        return static_cast<int64_t>(T::Load(mBuffer));
    }
}

// Integer and floating fields treat negatives differently: an integer -1 wraps to
// 18446744073709551615, while -1.0 gives 0.
template <class T>
uint64_t BF_Numeric<T>::GetUnsigned() const {
    if constexpr (T::kKind == Kind::kFloating) {
        return Saturate<uint64_t>(static_cast<double>(T::Load(mBuffer)));
    } else {
        return static_cast<uint64_t>(T::Load(mBuffer));
    }
}

template <class T>
double BF_Numeric<T>::GetDouble() const {
    // A double holds 53 significant bits, so larger 64-bit integers may be rounded:
    // 9007199254740993 comes back as 9007199254740992.
    return static_cast<double>(T::Load(mBuffer));
}

// The member definitions live in this source file, so other files can link only against the
// instantiations listed here. A new traits struct needs its own line.
template class BF_Numeric<fbl::ByteTraits>;
template class BF_Numeric<fbl::ShortTraits>;
template class BF_Numeric<fbl::UShortTraits>;
template class BF_Numeric<fbl::MediumTraits>;
template class BF_Numeric<fbl::UMediumTraits>;
template class BF_Numeric<fbl::LongTraits>;
template class BF_Numeric<fbl::ULongTraits>;
template class BF_Numeric<fbl::LLongTraits>;
template class BF_Numeric<fbl::ULLongTraits>;
template class BF_Numeric<fbl::FloatTraits>;
template class BF_Numeric<fbl::DoubleTraits>;

// Returns the difference, from -255 to 255, instead of -1, 0 or 1, so callers may rely only on the
// sign. Both bytes are widened first, so the subtraction cannot overflow.
int32_t BF_BYTE::CompareValues(const void* a, const void* b) {
    return int32_t{*static_cast<const uint8_t*>(a)} - int32_t{*static_cast<const uint8_t*>(b)};
}

// The caller owns the new field. A code without a numeric class, the date and time codes included,
// gives null, which the caller has to check.
FBL_BaseField* CreateNumericField(const char* name, uint8_t typeCode) {
    switch (typeCode) {
        case fbl::kTypeByte: return new BF_BYTE(name);
        case fbl::kTypeShort: return new BF_SHORT(name);
        case fbl::kTypeUShort: return new BF_USHORT(name);
        case fbl::kTypeMedium: return new BF_Medium(name);
        case fbl::kTypeUMedium: return new BF_UMedium(name);
        case fbl::kTypeLong: return new BF_LONG(name);
        case fbl::kTypeULong: return new BF_ULONG(name);
        case fbl::kTypeLLong: return new BF_LLong(name);
        case fbl::kTypeULLong: return new BF_ULLong(name);
        case fbl::kTypeFloat: return new BF_FLOAT(name);
        case fbl::kTypeDouble: return new BF_DOUBLE(name);
        default: return nullptr;
    }
}
