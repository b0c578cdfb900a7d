/*
 * Parses a condition and evaluates it in the same pass: NextToken keeps one token ahead, ParseTerm
 * turns one comparison into a field search, and ParseCondition joins the resulting bit sets from
 * left to right. The methods share mToken, mValue and mPosition, so each call depends on where the
 * previous one stopped. Some terms return with their value still current, and ParseCondition steps
 * over it before it looks for AND or OR.
 */
#include "fields/search/FBL_QueryParser.h"

#include <cstring>

#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_TextScan.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/search/FBL_FieldSearch.h"
#include "fields/sets/FBL_BitSet.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// The test of c comes first because strchr also finds the terminating NUL, which would make 0 a
// delimiter.
bool IsDelimiter(char c) { return c && std::strchr(" ,()=><", c) != nullptr; }

// The field types whose bare words are prefixes and that search by pattern.
bool IsTextType(uint8_t type) { return type == fbl::kTypeString || type == fbl::kTypeVarChar || type == fbl::kTypeText; }

} // namespace

FBL_QueryParser::FBL_QueryParser(FBL_BaseField* field, const FBL_String* condition) : mField(field) {
    if (condition) {
        mPosition = condition->c_str();
        mEnd = mPosition + condition->Length();
    }
}

FBL_QueryParser::~FBL_QueryParser() = default;

// Every search result passes through here to become a bit set that the caller owns; a field
// without a table gives a maximum record of 0.
FBL_BitSet* FBL_QueryParser::Take(FBL_Set* set) {
    FBL_FieldTable* table = mField->GetTable();
    return FBL_TakeAsBitSet(set, table ? table->GetMaxRecordID() : 0);
}

void FBL_QueryParser::NeedValue() const {
    if (mToken != kValue) throw xFBL_NeedValue();
}

// Null means that there was no condition at all, which differs from an empty set, the answer of a
// condition that no record meets.
FBL_Set* FBL_QueryParser::Run() {
    if (!mPosition) return nullptr;
    NextToken();
    if (mToken == kEnd) return nullptr;
    return ParseCondition();
}

// Stops at a NUL byte as well as at mEnd, and returns an empty string when a delimiter comes
// first. The caller owns the string.
FBL_String* FBL_QueryParser::ReadWord(const char*& position) {
    while (position < mEnd && IsBlank(*position)) ++position;
    const char* start = position;
    while (position < mEnd && *position && !IsDelimiter(*position)) ++position;
    return new FBL_String(start, static_cast<uint32_t>(position - start));
}

void FBL_QueryParser::NextToken() {
    // The previous value is deleted here, so a caller that needs it longer must copy it before
    // asking for the next token.
    mValue.reset();
    while (mPosition < mEnd && IsBlank(*mPosition)) ++mPosition;
    if (mPosition >= mEnd || *mPosition == 0) {
        mToken = kEnd;
        return;
    }
    // Quoted text becomes a value without the keyword check below, so 'NULL' in apostrophes is
    // searched as a word.
    if (*mPosition == '\'') {
        mValue.reset(ScanQuotedString(mPosition, mEnd));
        mToken = kValue;
        return;
    }
    const char c = *mPosition++;
    // Only an = directly behind the operator joins it: "<= 5" is one operator and a value, while
    // "< = 5" gives kLess, then kEqual, and ends in the missing value error.
    const bool equalFollows = mPosition < mEnd && *mPosition == '=';
    switch (c) {
        case '<':
            mToken = equalFollows ? kLessOrEqual : kLess;
            if (equalFollows) ++mPosition;
            return;
        case '>':
            mToken = equalFollows ? kGreaterOrEqual : kGreater;
            if (equalFollows) ++mPosition;
            return;
        case '=':
            mToken = equalFollows ? kMatch : kEqual;
            if (equalFollows) ++mPosition;
            return;
        default:
            break;
    }
    // The character was no operator, so it is given back and ReadWord sees the whole word.
    --mPosition;
    std::unique_ptr<FBL_String> word(ReadWord(mPosition));
    static const struct {
        const char* text;
        Token token;
    } kWords[] = {{"AND", kAnd}, {"OR", kOr}, {"NOT", kNot}, {"NULL", kNull}};
    for (const auto& w : kWords) {
        if (CompareNoCase(word->c_str(), w.text) == 0) {
            mToken = w.token;
            return;
        }
    }
    mToken = kValue;
    mValue = std::move(word);
}

FBL_BitSet* FBL_QueryParser::ParseCondition() {
    std::unique_ptr<FBL_BitSet> left(ParseTerm());
    // A value left current by a term (the pattern of ==) is passed over.
    if (mToken == kValue) NextToken();
    // An AND behind a lower bound never gets here, since ParseTerm consumes it. "> 3 AND < 7" is
    // one range search, while "< 7 AND > 3" is two searches intersected here.
    while (mToken == kAnd || mToken == kOr) {
        const Token op = mToken;
        NextToken();
        std::unique_ptr<FBL_BitSet> right(ParseTerm());
        if (mToken == kValue) NextToken();
        // The new set is built before reset deletes the old left one, and both operands stay owned
        // if a later term throws.
        left.reset(op == kAnd ? FBL_BitSet::MakeIntersection(*left, *right) : FBL_BitSet::MakeUnion(*left, *right));
    }
    return left.release();
}

FBL_BitSet* FBL_QueryParser::Search(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                                    bool highInclusive) {
    return Take(mField->FindRangeFromText(low, lowInclusive, high, highInclusive));
}

// Runs as a small state machine: bounds gather in low and high over several passes until a token
// completes the term. For "> 3 AND < 7" the passes see >, AND, < and then the value 7, which
// starts the search with both bounds exclusive.
FBL_BitSet* FBL_QueryParser::ParseTerm() {
    std::unique_ptr<FBL_String> low, high;
    bool lowInclusive = false, highInclusive = false;
    const bool text = IsTextType(mField->GetType());
    auto boundsSet = [&] { return low || high; };
    for (;;) {
        switch (mToken) {
            case kValue:
                if (!boundsSet()) {
                    // One text as both bounds: the text fields read the same
                    // object at an exclusive high bound as the values that
                    // begin with it (two equal copies are the empty range).
                    low = std::make_unique<FBL_String>(*mValue);
                    // The bound was copied above because this call clears mValue.
                    NextToken();
                    // The high bound is exclusive for text fields, which selects the prefix
                    // search, and inclusive for other types, which gives plain equality.
                    return Search(low.get(), true, low.get(), !text);
                }
                NextToken();
                return Search(low.get(), lowInclusive, high.get(), highInclusive);
            case kEqual:
                NextToken();
                if (mToken == kNull) {
                    NextToken();
                    return mField->FindNull();
                }
                NeedValue();
                if (!boundsSet()) {
                    low = std::make_unique<FBL_String>(*mValue);
                    NextToken();
                    return Search(low.get(), true, low.get(), true);
                }
                NextToken();
                return Search(low.get(), lowInclusive, high.get(), highInclusive);
            case kMatch:
                NextToken();
                if (!text) return Take(nullptr);  // no pattern search: nothing matches
                NeedValue();
                // The pattern stays current; the condition passes over it.
                return Take(mField->FindLike(mValue.get(), true));
            case kGreater:
            case kGreaterOrEqual:
                if (mToken == kGreaterOrEqual) lowInclusive = true;
                NextToken();
                NeedValue();
                low = std::make_unique<FBL_String>(*mValue);
                NextToken();
                break;
            case kLess:
            case kLessOrEqual:
                if (mToken == kLessOrEqual) highInclusive = true;
                NextToken();
                NeedValue();
                high = std::make_unique<FBL_String>(*mValue);
                // The value stays current: the next pass runs the search.
                break;
            // Once a lower bound is read, AND can only continue the range, so "> 3 AND = 5" raises
            // the missing right bound error instead of joining two terms.
            case kAnd:
                if (!low) throw xFBL_NeedLeftBound();
                NextToken();
                if (mToken != kLess && mToken != kLessOrEqual) throw xFBL_NeedRightBound();
                break;
            case kNot: {
                NextToken();
                if (mToken == kNull) {
                    NextToken();
                    // A range without bounds on either side stands for all values that are not
                    // NULL.
                    return mField->FindRange(nullptr, false, nullptr, false);
                }
                NeedValue();
                // The value stays current; the condition passes over it.
                return FBL_NotNullExcept(*mField, mField->FindRangeFromText(mValue.get(), true, mValue.get(), true));
            }
            case kNull:
                NextToken();
                return mField->FindNull();
            default:
                // Reached at OR or the end of the text: "> 3 OR 9" searches upward from 3 with no
                // high bound and leaves OR for ParseCondition.
                return Search(low.get(), lowInclusive, high.get(), highInclusive);
        }
    }
}
