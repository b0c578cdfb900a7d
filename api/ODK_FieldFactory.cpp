/*
 * Turns a type code into a new field object through a single switch, filling in lengths and
 * segment sizes for the types that need them. By the time the caller gets the pointer, the
 * ODK_Field constructor has registered the object and put it in the current owner's list, if there
 * is one.
 */
#include "api/ODK_FieldFactory.h"

#include "api/ODK_FieldTypes.h"
#include "api/ODK_Link.h"
#include "api/ODK_Picture.h"

namespace {

constexpr uint16_t kDefaultStringLength = 20;
constexpr uint16_t kDefaultBinaryLength = 504;
constexpr uint32_t kDefaultSegmentSize = 10240;

} // namespace

ODK_Field* SwitchOnFieldType(const char* name, uint8_t typeCode) {
    switch (typeCode) {
    case 2: return new ODK_Boolean(name);
    case 3: return new ODK_Byte(name);
    case 4: return new ODK_Short(name);
    case 5: return new ODK_UShort(name);
    case 6: return new ODK_Long(name);
    case 7: return new ODK_ULong(name);
    // Same class as code 7, but the code is passed on explicitly along with zero flags.
    case 30: return new ODK_ULong(name, 0, 30);
    case 8: return new ODK_Float(name);
    case 9: return new ODK_Double(name);
    case 10: return new ODK_String(name, kDefaultStringLength);
    case 12: return new ODK_Date(name);
    case 13: return new ODK_Time(name);
    case 14: return new ODK_DateTime(name);
    case 15: return new ODK_ObjectPtr(name);
    case 17: return new ODK_Text(name, kDefaultSegmentSize);
    case 19: return new ODK_Picture(name, kDefaultSegmentSize);
    case 21: return new ODK_BLOB(name, kDefaultSegmentSize);
    case 22: return new ODK_Medium(name);
    case 23: return new ODK_UMedium(name);
    case 24: return new ODK_FixedBinary(name, kDefaultBinaryLength);
    case 25: return new ODK_VarBinary(name, kDefaultBinaryLength);
    case 26: return new ODK_VarChar(name, kDefaultBinaryLength);
    case 27: return new ODK_LLong(name);
    case 28: return new ODK_ULLong(name);
    // Nothing was constructed, so neither registry nor owner changed; callers must test for null.
    default: return nullptr;
    }
}
