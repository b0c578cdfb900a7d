/*
 * Evaluates the numeric functions of formulas, and the functions that measure or search text and
 * give an integer. A getter reads an operand for the record, then asks that operand whether it was
 * NULL, and copies the answer into its own flag before it computes; the order matters, because the
 * flag describes the latest read. A NULL result is returned as 0, so callers have to look at the
 * flag to tell it from a real zero. The text functions share Read, which fills the item's own
 * buffers mA and mB anew for each evaluation.
 */
#include "sql/OBL_ItemFuncNumeric.h"

#include <cmath>
#include <cstring>

namespace {

// The powers of ten a digit count below 32 takes without pow.
struct PowersOfTen {
    // Each entry is built from the one before. Powers up to 10^22 are exact in a double; the later
    // ones are rounded.
    PowersOfTen() {
        value[0] = 1.0;
        for (int i = 1; i < 32; ++i) value[i] = value[i - 1] * 10.0;
    }
    double value[32];
};

double TenTo(uint32_t n) {
    // Built once, at the first call; the test on n also keeps the index inside the table.
    static const PowersOfTen powers;
    return n < 32 ? powers.value[n] : std::pow(10.0, static_cast<double>(n));
}

} // namespace

double OBL_Item_Func_Math::GetDouble(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    mIsNull = mOperands[0]->IsNull();
    return mIsNull ? 0.0 : mFunction(x);
}

double OBL_Item_Func_Pow::GetDouble(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    // A NULL base ends the evaluation before the exponent is read.
    if ((mIsNull = mOperands[0]->IsNull())) return 0.0;
    const double y = mOperands[1]->GetDouble(record);
    if ((mIsNull = mOperands[1]->IsNull())) return 0.0;
    if (x == 0.0) {
        // 0 to a negative power has no value; to 0 it is 1, to more 0.
        if (y < 0.0 || std::isnan(y)) {
            mIsNull = 1;
            return 0.0;
        }
        return y == 0.0 ? 1.0 : 0.0;
    }
    return std::pow(x, y);
}

double OBL_Item_Func_Sqrt::GetDouble(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    // A NaN is not below 0, so it passes through the root as NaN rather than becoming NULL.
    mIsNull = mOperands[0]->IsNull() || x < 0.0;
    return mIsNull ? 0.0 : std::sqrt(x);
}

double OBL_Item_Func_Log::GetDouble(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    // Written as a negated comparison so that a NaN, which fails any comparison, gives NULL
    // together with zero and the negative numbers.
    mIsNull = mOperands[0]->IsNull() || !(x > 0.0);
    return mIsNull ? 0.0 : std::log10(x);
}

double OBL_Item_Func_Ln::GetDouble(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    mIsNull = mOperands[0]->IsNull() || !(x > 0.0);
    return mIsNull ? 0.0 : std::log(x);
}

double OBL_Item_Func_Radians::GetDouble(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    mIsNull = mOperands[0]->IsNull();
    return mIsNull ? 0.0 : 3.141592653589793 * (x / 180.0);
}

double OBL_Item_Func_Abs::GetDouble(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    mIsNull = mOperands[0]->IsNull();
    return mIsNull ? 0.0 : std::fabs(x);
}
// Reads the operand as an integer instead of going through GetDouble. The negation is unsigned
// because the smallest 32-bit integer has no positive counterpart; it comes back unchanged.
int32_t OBL_Item_Func_Abs::GetLong(uint32_t record) {
    const int32_t x = mOperands[0]->GetLong(record);
    mIsNull = mOperands[0]->IsNull();
    if (mIsNull) return 0;
    const uint32_t u = static_cast<uint32_t>(x);
    return static_cast<int32_t>(x < 0 ? 0u - u : u);
}
// Staying in 64-bit integers keeps the digits of values beyond 2^53, which a double would round.
int64_t OBL_Item_Func_Abs::GetLLong(uint32_t record) {
    const int64_t x = mOperands[0]->GetLLong(record);
    mIsNull = mOperands[0]->IsNull();
    if (mIsNull) return 0;
    const uint64_t u = static_cast<uint64_t>(x);
    return static_cast<int64_t>(x < 0 ? 0u - u : u);
}

double OBL_Item_Func_Square::GetDouble(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    mIsNull = mOperands[0]->IsNull();
    return mIsNull ? 0.0 : x * x;
}
int32_t OBL_Item_Func_Square::GetLong(uint32_t record) {
    // The product is taken unsigned, so an overflow wraps instead of being undefined: 65536
    // squared gives 0 here and 4294967296 from GetLLong.
    const uint32_t u = static_cast<uint32_t>(mOperands[0]->GetLong(record));
    mIsNull = mOperands[0]->IsNull();
    return mIsNull ? 0 : static_cast<int32_t>(u * u);
}
int64_t OBL_Item_Func_Square::GetLLong(uint32_t record) {
    const uint64_t u = static_cast<uint64_t>(mOperands[0]->GetLLong(record));
    mIsNull = mOperands[0]->IsNull();
    return mIsNull ? 0 : static_cast<int64_t>(u * u);
}

// The digits operand may be null; mHasDigits records that, so that GetDouble does not touch a
// second operand that was not given.
OBL_Item_Func_Round::OBL_Item_Func_Round(OBL_Item* x, OBL_Item* d, bool truncate)
    : OBL_Item_Func_Double(x, d), mHasDigits(d != nullptr), mTruncate(truncate ? 1 : 0) {}

double OBL_Item_Func_Round::GetDouble(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    if ((mIsNull = mOperands[0]->IsNull())) return 0.0;
    int32_t d = 0;
    if (mHasDigits) {
        d = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(mOperands[1]->GetLLong(record))));
        if ((mIsNull = mOperands[1]->IsNull())) return 0.0;
    }
    // The digit count is negated as unsigned, which also holds for the smallest 32-bit integer.
    const uint32_t magnitude = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
    const double f = TenTo(magnitude);
    // A negative count works to the left of the decimal point: rounding 1250 with -2 gives
    // floor(12.5 + 0.5) * 100 = 1300. Truncating goes toward zero, while rounding sends halves
    // upward, so 2.5 becomes 3 and -2.5 becomes -2.
    if (mTruncate) return d >= 0 ? std::trunc(x * f) / f : std::trunc(x / f) * f;
    return d >= 0 ? std::floor(x * f + 0.5) / f : std::floor(x / f + 0.5) * f;
}

int64_t OBL_Item_Func_Sign::GetLLong(uint32_t record) {
    const double x = mOperands[0]->GetDouble(record);
    if ((mIsNull = mOperands[0]->IsNull())) return 0;
    // A NaN fails both comparisons and gives 0.
    return x < 0.0 ? -1 : x > 0.0 ? 1 : 0;
}

int32_t OBL_Item_Func_TextInt::GetLong(uint32_t record) { return static_cast<int32_t>(GetLLong(record)); }

// The index i counts operands from 1. On NULL it sets the flag and returns false, so callers can
// return 0 at once.
bool OBL_Item_Func_TextInt::Read(uint32_t record, uint16_t i, obl::Scratch& out) {
    out.Clear();
    const bool value = obl::ReadItemText(mOperands[i - 1], record, out, OBL_Item_Func_String::kLongestResult);
    mIsNull = value ? 0 : 1;
    return value;
}

int64_t OBL_Item_Func_Length::GetLLong(uint32_t record) {
    if (!Read(record, 1, mA)) return 0;
    // The length ends at the first zero byte, if there is one: the bytes a, b, 0, c have length 2.
    const void* zero = std::memchr(mA.Data(), 0, mA.Length());
    return zero ? static_cast<const char*>(zero) - mA.Data() : mA.Length();
}

int64_t OBL_Item_Func_Locate::GetLLong(uint32_t record) {
    int64_t start = 1;
    if (mCount >= 3) {
        start = mOperands[2]->GetLLong(record);
        if ((mIsNull = mOperands[2]->IsNull())) return 0;
    }
    // The text to find is the first operand and the text searched is the second; a NULL in the
    // first leaves the second unread.
    if (!Read(record, 1, mA) || !Read(record, 2, mB)) return 0;
    mIsNull = 0;
    const int64_t m = mA.Length();
    const int64_t n = mB.Length();
    // The last possible start is n - m + 1, for example 4 for 2 bytes in 5. The test also rejects
    // a search text longer than the text searched, and lets an empty one match at start itself,
    // even just past the end.
    if (start < 1 || start > n - m + 1) return 0;
    for (int64_t i = start - 1; i + m <= n; ++i)
        if (m == 0 || std::memcmp(mB.Data() + i, mA.Data(), static_cast<size_t>(m)) == 0) return i + 1;
    return 0;
}

int64_t OBL_Item_Func_Span::GetLLong(uint32_t record) {
    if (!Read(record, 1, mA) || !Read(record, 2, mB)) return 0;
    bool in[256] = {};
    // The cast is needed because char may be signed, and a byte above 127 would then be a negative
    // index.
    for (uint32_t i = 0; i < mB.Length(); ++i) in[static_cast<uint8_t>(mB.Data()[i])] = true;
    uint32_t k = 0;
    while (k < mA.Length() && in[static_cast<uint8_t>(mA.Data()[k])] != mComplement) ++k;
    // The number of leading bytes that are in the set, or with mComplement that are not: aab1
    // gives 3 for the set ab, and 3 for the set 1 with the complement. An empty set gives 0, or
    // the whole length with the complement.
    return k;
}
