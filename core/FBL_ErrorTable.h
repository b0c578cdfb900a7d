// The engine's error codes and their messages.
//
// Every failure travels as an exception carrying one of these codes (or an
// operating-system error number, which has no row). The row position, not the
// code, indexes the error-text string list of the resource file, so rows keep
// this order.
#ifndef OSTROVANE_CORE_FBL_ERRORTABLE_H
#define OSTROVANE_CORE_FBL_ERRORTABLE_H

#include <cstdint>

namespace fbl {

enum ErrorCode : int32_t {
    kNoError = 0,
    kInternalError = 300,
    kDataFileError = 301,
    kTableError = 302,
    kFieldError = 303,
    kIndexError = 304,
    kParserError = 305,
    kCacheNotExists = 306,
    kAssertionFail = 307,
    kAssertionNull = 308,
    kCacheTooSmall = 309,
    kWrongParameterType = 310,
    kNotEnoughRAM = 311,
    kCantOpenNewVersion = 320,
    kCantReadDomain = 321,
    kFileNotFound = 322,
    kBaseObjectNotFound = 323,
    kFieldNotFound = 324,
    kWrongPassword = 325,
    kWrongEncryptionKey = 326,
    kDatabaseIsNotOpened = 327,
    kWrongStructureEncryptionKey = 328,
    kFieldNotIndexed = 340,
    kFieldIsConstant = 341,
    kFieldIsMethod = 342,
    kFieldIsComposed = 343,
    kFieldIsUnique = 344,
    kIndexNotSorted = 345,
    kFieldNameNotUnique = 346,
    kFieldIsNotMethod = 347,
    kInvPageVarChar = 348,
    kCannotCreateField = 349,
    kLanguageNotFound = 350,
    kCorruptedVarChar = 351,
    kTableIsEmpty = 360,
    kTableIsCorrupted = 361,
    kRecordNotFound = 362,
    kIndexCorrupted = 370,
    kFailToBuildIndex = 371,
    kInvPageIndex = 372,
    kNeedValue = 380,
    kNeedLeftBound = 381,
    kNeedRightBound = 382,
    kWrongDbRef = 390,
    kWrongBoRef = 391,
    kWrongFldRef = 392,
    kWrongCursorRef = 393,
    kOBLInternalError = 500,
    kBaseObjectError = 501,
    kRelationError = 502,
    kDatabaseError = 503,
    kWrongDatabaseName = 510,
    kWrongBaseNumber = 520,
    kWrongChildType = 521,
    kObjectIsNotEmpty = 522,
    kCorruptedChain = 523,
    kExpectedBONotFound = 524,
    kExpectedFieldNotFound = 525,
    kCanNotRelate = 550,
    kRelationIsNotEmpty = 551,
    kExpectedSelect = 600,
    kExpectedFrom = 601,
    kTableNotFound = 602,
    kSqlFieldNotFound = 603,
    kSyntaxError = 604,
    kCantBeUpdated = 605,
    kExpectedNull = 606,
    kExpectedOpenParen = 607,
    kExpectedCloseParen = 608,
    kExpectedExpression = 609,
    kWrongFieldType = 610,
    kNotStringField = 611,
    kExpectedValue = 612,
    kWrongLink = 613,
    kAmbiguousLink = 614,
    kMissingLink = 615,
    kWrongExpression = 616,
    kMixedAggregate = 617,
    kExpectedComma = 618,
    kNotEnoughParameters = 619,
    kExpectedTable = 620,
    kExpectedWhere = 621,
    kExpectedInto = 622,
    kExpectedValues = 623,
    kExpectedSet = 624,
    kExpectedEquals = 625,
    kExpectedDot = 626,
    kInvalidFieldLength = 627,
    kInvalidFieldValue = 628,
    kMissingFieldValues = 629,
    kExpectedStringConstant = 630,
    kOrderByField = 640,
    // Rows added after the original table (so the rows before keep their
    // positions in the resource string list).
    kRecordIsLocked = 363,
};

struct ErrorRow {
    int32_t code;
    const char* message;
};

// The rows in table order.
extern const ErrorRow kErrorTable[];
extern const uint16_t kErrorTableSize;

// The 1-based row position of the code, 0 when no row has it.
uint16_t ErrorTableLookup(int32_t code);
// The row's message, or null when the code has no row.
const char* ErrorTableMessage(int32_t code);

// The string list of the resource file that holds the error texts, one item
// per row position; and the list of field type display names.
constexpr int16_t kErrorTextListId = 2002;
constexpr int16_t kTypeNameListId = 2001;

} // namespace fbl

#endif
