// The engine's exception family.
//
// Every failure inside the engine is thrown by value as an xFBL_Exception or
// one of its subclasses, carrying a code of the error table (or an
// operating-system error number, which has no text). The subclasses only name
// the area and kind of failure so that callers can catch by class; the code
// alone decides the text. Nothing is thrown across the library boundary: the
// boundary turns an exception into its code once.
#ifndef OSTROVANE_CORE_FBL_EXCEPTION_H
#define OSTROVANE_CORE_FBL_EXCEPTION_H

#include <cstdint>

#include "core/FBL_ErrorTable.h"

class FBL_String;

class xFBL_Exception {
public:
    explicit xFBL_Exception(int32_t code = fbl::kInternalError) : mCode(code) {}
    // An exception with its own message; the text is copied and owned.
    xFBL_Exception(int32_t code, const char* message);
    xFBL_Exception(const xFBL_Exception& other);
    xFBL_Exception& operator=(const xFBL_Exception& other);
    virtual ~xFBL_Exception();

    int32_t GetCode() const { return mCode; }
    const char* GetMessage() const { return mMessage; }

    // Into a length-prefixed string of at most 255 bytes (out has 256 bytes):
    // the own message cut to 255 bytes; else the error-text resource item at
    // the code's row position; else, when no resource has it, the table's
    // message; else (no row) the empty text.
    virtual void GetErrorPascalString(unsigned char* out) const;
    // Replaces the target's text by the own message, else the table's
    // message, else the empty text. A null target does nothing.
    virtual void GetErrorString(FBL_String* out) const;

private:
    int32_t mCode;
    char* mMessage = nullptr;
    uint8_t mOwns = 0;
};

#define FBL_DECLARE_EXCEPTION(Name, Base, DefaultCode)              \
    class Name : public Base {                                      \
    public:                                                         \
        explicit Name(int32_t code = DefaultCode) : Base(code) {}   \
        Name(int32_t code, const char* message) : Base(code, message) {} \
        ~Name() override;                                           \
    }

FBL_DECLARE_EXCEPTION(xFBL_DataFileError, xFBL_Exception, fbl::kDataFileError);
FBL_DECLARE_EXCEPTION(xFBL_CantOpenNewVersion, xFBL_DataFileError, fbl::kCantOpenNewVersion);
FBL_DECLARE_EXCEPTION(xFBL_CantReadDomain, xFBL_DataFileError, fbl::kCantReadDomain);
FBL_DECLARE_EXCEPTION(xFBL_WrongEncryptionKey, xFBL_DataFileError, fbl::kWrongEncryptionKey);
FBL_DECLARE_EXCEPTION(xFBL_DatabaseIsNotOpened, xFBL_DataFileError, fbl::kDatabaseIsNotOpened);
FBL_DECLARE_EXCEPTION(xFBL_WrongStructureEncryptionKey, xFBL_DataFileError,
                      fbl::kWrongStructureEncryptionKey);

FBL_DECLARE_EXCEPTION(xFBL_FieldError, xFBL_Exception, fbl::kFieldError);
FBL_DECLARE_EXCEPTION(xFBL_FieldIsConstant, xFBL_FieldError, fbl::kFieldIsConstant);
FBL_DECLARE_EXCEPTION(xFBL_FieldIsUnique, xFBL_FieldError, fbl::kFieldIsUnique);
FBL_DECLARE_EXCEPTION(xFBL_InvPageVarChar, xFBL_FieldError, fbl::kInvPageVarChar);
FBL_DECLARE_EXCEPTION(xFBL_CorruptedVarChar, xFBL_FieldError, fbl::kCorruptedVarChar);

FBL_DECLARE_EXCEPTION(xFBL_ParserError, xFBL_Exception, fbl::kParserError);
FBL_DECLARE_EXCEPTION(xFBL_NeedValue, xFBL_ParserError, fbl::kNeedValue);
FBL_DECLARE_EXCEPTION(xFBL_NeedLeftBound, xFBL_ParserError, fbl::kNeedLeftBound);
FBL_DECLARE_EXCEPTION(xFBL_NeedRightBound, xFBL_ParserError, fbl::kNeedRightBound);

FBL_DECLARE_EXCEPTION(xFBL_IndexError, xFBL_Exception, fbl::kIndexError);
FBL_DECLARE_EXCEPTION(xFBL_SXCorrupted, xFBL_IndexError, fbl::kIndexCorrupted);
FBL_DECLARE_EXCEPTION(xFBL_InvPage, xFBL_SXCorrupted, fbl::kInvPageIndex);
FBL_DECLARE_EXCEPTION(xFBL_FailToBuild, xFBL_IndexError, fbl::kFailToBuildIndex);

FBL_DECLARE_EXCEPTION(xOBL_Exception, xFBL_Exception, fbl::kOBLInternalError);
FBL_DECLARE_EXCEPTION(xOBL_BaseObjectError, xOBL_Exception, fbl::kBaseObjectError);
FBL_DECLARE_EXCEPTION(xOBL_WrongChildType, xOBL_BaseObjectError, fbl::kWrongChildType);
FBL_DECLARE_EXCEPTION(xOBL_CorruptedChain, xOBL_BaseObjectError, fbl::kCorruptedChain);
FBL_DECLARE_EXCEPTION(xOBL_ExpectedBONotFound, xOBL_BaseObjectError, fbl::kExpectedBONotFound);
FBL_DECLARE_EXCEPTION(xOBL_ExpectedFieldNotFound, xOBL_BaseObjectError, fbl::kExpectedFieldNotFound);
FBL_DECLARE_EXCEPTION(xOBL_RelationError, xOBL_Exception, fbl::kRelationError);
FBL_DECLARE_EXCEPTION(xOBL_RelationIsNotEmpty, xOBL_RelationError, fbl::kRelationIsNotEmpty);
FBL_DECLARE_EXCEPTION(xOBL_ParserError, xOBL_Exception, fbl::kSyntaxError);

// Item n of the field-type-name string list of the open resource files
// (item number = field type code); empty when absent.
void GetResourceString(FBL_String* out, int16_t n);

// Installs the engine's built-in resource files ("OXCMD_bundle" and
// "Ostrovane Engine") with the error-text and type-name lists in the resource manager, so
// that opening them by name succeeds. Idempotent.
void FBL_InstallEngineResources();

// The one place damage is reported: every check that finds a stored file
// inconsistent (a bad header word, a chain that leaves the file, a count that
// does not fit) raises through this function, so a debugger breakpoint here
// stops at every detection. Raises xFBL_DataFileError with code 301.
[[noreturn]] void FBL_RaiseDamagedFile();
// The one place a broken internal assertion is reported (code 307).
[[noreturn]] void FBL_RaiseAssertion();

#endif
