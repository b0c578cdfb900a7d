/*
 * Receives a command block from the host, finds the matching handler and runs it, then reports the
 * outcome in the form the block's mode expects. Text mode looks the command up by name through a
 * hash-sorted index, binary mode by its position in the command table. Handlers share LastError,
 * the current block and the result text, which Dispatch resets before the lookup. Exceptions from
 * a handler are turned into codes in LastError, so both failure routes end in the same reporting
 * step. Because binary lookup uses the position itself, the table's order is part of the
 * interface: entries numbered 0 to 94 must keep their places.
 */
#include "api/XCMD_Dispatch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>

#include "api/XCMD_BlobCommands.h"
#include "api/XCMD_Command.h"
#include "api/XCMD_CursorCommands.h"
#include "api/XCMD_DatabaseCommands.h"
// The handlers of DATABASE_DUMP and DATABASE_LOADDUMP.
#include "api/XCMD_DumpCommands.h"
#include "api/XCMD_EngineCommands.h"
#include "api/XCMD_Entry.h"
#include "api/XCMD_FieldCommands.h"
#include "core/FBL_Exception.h"

namespace xcmd {

// A handler with the common signature that does nothing but refuse. RunGuarded turns the throw
// into LastError, so the host sees the same code as for an unknown command.
void CommandNotBuilt() { throw xFBL_Exception(fbl::kWrongParameterType); }

// The handler names are spelled as scripts' traces have always shown them
// (mixed "Database_" and "DataBase_", three cursor handlers without prefix).
const CommandEntry kCommands[kCommandCount] = {
    {"SETDEBUGLEVEL", "Ostrovane_SetDebugLevel", Ostrovane_SetDebugLevel, 0, true},
    {"INIT", "Ostrovane_Init", Ostrovane_Init, 1, false},
    {"SHUTDOWN", "Ostrovane_ShutDown", Ostrovane_ShutDown, 2, false},
    {"VERSION", "Ostrovane_Version", Ostrovane_Version, 3, false},
    {"SETCREATOR", "Ostrovane_SetCreator", Ostrovane_SetCreator, 4, false},
    {"DATABASE_NEW", "Database_New", Database_New, 5, false},
    {"DATABASE_CREATE", "Database_Create", Database_Create, 6, false},
    {"DATABASE_OPEN", "Database_Open", Database_Open, 7, false},
    {"DATABASE_CLOSE", "Database_Close", Database_Close, 8, false},
    {"DATABASE_FLUSH", "Database_Flush", Database_Flush, 9, false},
    {"DATABASE_SETSCHEMAVERSION", "Database_SetSchemaVersion", Database_SetSchemaVersion, 10, false},
    {"DATABASE_GETSCHEMAVERSION", "Database_GetSchemaVersion", Database_GetSchemaVersion, 11, false},
    {"DATABASE_CHANGESTRUCTUREENCRYPTION", "Database_ChangeStructureEncryption", Database_ChangeStructureEncryption, 12, false},
    {"DATABASE_SETSTRUCTUREENCRYPTION", "Database_SetStructureEncryption", Database_SetStructureEncryption, 13, false},
    {"DATABASE_CHANGEENCRYPTION", "Database_ChangeEncryption", Database_ChangeEncryption, 14, false},
    {"DATABASE_SETENCRYPTION", "Database_SetEncryption", Database_SetEncryption, 15, false},
    {"DATABASE_SETDATEFORMAT", "Database_SetDateFormat", Database_SetDateFormat, 16, false},
    {"DATABASE_GETDATEFORMAT", "Database_GetDateFormat", Database_GetDateFormat, 17, false},
    {"DATABASE_GETDATESEP", "Database_GetDateSep", Database_GetDateSep, 18, false},
    {"DATABASE_GETTIMESEP", "Database_GetTimeSep", Database_GetTimeSep, 19, false},
    {"DATABASE_MAKENEWBASEOBJECT", "Database_MakeNewBaseObject", Database_MakeNewBaseObject, 20, false},
    {"DATABASE_REMOVEBASEOBJECT", "DataBase_RemoveBaseObject", DataBase_RemoveBaseObject, 21, false},
    {"DATABASE_GETBASEOBJECTREF", "Database_GetBaseObjectRef", Database_GetBaseObjectRef, 22, false},
    {"DATABASE_GETBASEOBJECTCOUNT", "Database_GetBaseObjectCount", Database_GetBaseObjectCount, 23, false},
    {"DATABASE_GETBASEOBJECTNAME", "Database_GetBaseObjectName", Database_GetBaseObjectName, 24, false},
    {"DATABASE_SQLEXECUTE", "Database_SqlExecute", Database_SqlExecute, 25, false},
    {"BASEOBJECT_CHANGENAME", "BaseObject_ChangeName", BaseObject_ChangeName, 26, false},
    {"BASEOBJECT_GETRECORDCOUNT", "BaseObject_GetRecordCount", BaseObject_GetRecordCount, 27, false},
    {"BASEOBJECT_MAKENEWFIELD", "BaseObject_MakeNewField", BaseObject_MakeNewField, 28, false},
    {"BASEOBJECT_REMOVEFIELD", "BaseObject_RemoveField", BaseObject_RemoveField, 29, false},
    {"BASEOBJECT_CHANGEFIELDNAME", "BaseObject_ChangeFieldName", BaseObject_ChangeFieldName, 30, false},
    {"BASEOBJECT_CHANGEFIELDTYPE", "BaseObject_ChangeFieldType", BaseObject_ChangeFieldType, 31, false},
    {"BASEOBJECT_CHANGEFIELDLENGTH", "BaseObject_ChangeFieldLength", BaseObject_ChangeFieldLength, 32, false},
    {"BASEOBJECT_CHANGEFIELDLANGUAGE", "BaseObject_ChangeFieldLanguage", BaseObject_ChangeFieldLanguage, 33, false},
    {"BASEOBJECT_CHANGEFIELDTARGET", "BaseObject_ChangeFieldTarget", BaseObject_ChangeFieldTarget, 34, false},
    {"BASEOBJECT_CHANGEFIELDMETHOD", "BaseObject_ChangeFieldMethod", BaseObject_ChangeFieldMethod, 35, false},
    {"BASEOBJECT_CHANGEENCRYPTION", "BaseObject_ChangeEncryption", BaseObject_ChangeEncryption, 36, false},
    {"BASEOBJECT_SETENCRYPTION", "BaseObject_SetEncryption", BaseObject_SetEncryption, 37, false},
    {"BASEOBJECT_GETFIELDCOUNT", "BaseObject_GetFieldCount", BaseObject_GetFieldCount, 38, false},
    {"BASEOBJECT_GETFIELDNAME", "BaseObject_GetFieldName", BaseObject_GetFieldName, 39, false},
    {"BASEOBJECT_GETFIELDREF", "BaseObject_GetFieldRef", BaseObject_GetFieldRef, 40, false},
    {"FIELD_ISNULL", "Field_IsNull", Field_IsNull, 41, false},
    {"FIELD_GETNAME", "Field_GetName", Field_GetName, 42, false},
    {"FIELD_GETTYPE", "Field_GetType", Field_GetType, 43, false},
    {"FIELD_GETLENGTH", "Field_GetLength", Field_GetLength, 44, false},
    {"FIELD_GETLANGUAGE", "Field_GetLanguage", Field_GetLanguage, 45, false},
    {"FIELD_GETSEGMENTSIZE", "Field_GetSegmentSize", Field_GetSegmentSize, 46, false},
    {"FIELD_GETTARGET", "Field_GetTarget", Field_GetTarget, 47, false},
    {"FIELD_GETDELETIONCONTROL", "Field_GetDeletionControl", Field_GetDeletionControl, 48, false},
    {"FIELD_GETMETHOD", "Field_GetMethod", Field_GetMethod, 49, false},
    {"FIELD_CHANGEENCRYPTION", "Field_ChangeEncryption", Field_ChangeEncryption, 50, false},
    {"FIELD_SETENCRYPTION", "Field_SetEncryption", Field_SetEncryption, 51, false},
    {"FIELD_GETFLAG", "Field_GetFlag", Field_GetFlag, 52, false},
    {"FIELD_SETFLAG", "Field_SetFlag", Field_SetFlag, 53, false},
    {"FIELD_GETVALUE", "Field_GetValue", Field_GetValue, 54, false},
    {"FIELD_SETVALUE", "Field_SetValue", Field_SetValue, 55, false},
    {"FIELD_SETBLANK", "Field_SetBlank", Field_SetBlank, 56, false},
    {"BLOB_GETDATASIZE", "BLOB_GetDataSize", BLOB_GetDataSize, 57, false},
    {"BLOB_DELETEDATA", "BLOB_DeleteData", BLOB_DeleteData, 58, false},
    {"BLOB_READDATA", "BLOB_ReadData", BLOB_ReadData, 59, false},
    {"BLOB_WRITEDATA", "BLOB_WriteData", BLOB_WriteData, 60, false},
    {"PICTURE_GET", "Picture_Get", Picture_Get, 61, false},
    {"PICTURE_SET", "Picture_Set", Picture_Set, 62, false},
    {"DATABASE_SQLSELECTRECORDS", "Database_SQLSelectRecords", Database_SQLSelectRecords, 63, false},
    {"DATABASE_SQLSELECT", "DataBase_SQLSelect", Database_SQLSelect, 64, false},
    {"CURSOR_REMOVE", "Cursor_Remove", Cursor_Remove, 65, false},
    {"CURSOR_ISVALID", "Cursor_IsValid", Cursor_IsValid, 66, false},
    {"CURSOR_GETDATABASE", "Cursor_GetDatabase", Cursor_GetDatabase, 67, false},
    {"CURSOR_GETSQLSTRING", "Cursor_GetSQLstring", Cursor_GetSQLString, 68, false},
    {"CURSOR_GETRECORDCOUNT", "Cursor_GetRecordCount", Cursor_GetRecordCount, 69, false},
    {"CURSOR_SETBLANK", "Cursor_SetBlank", Cursor_SetBlank, 70, false},
    {"CURSOR_ADDRECORD", "Cursor_AddRecord", Cursor_AddRecord, 71, false},
    {"CURSOR_ADDRECORDS", "Cursor_AddRecords", Cursor_AddRecords, 72, false},
    {"CURSOR_UPDATERECORD", "Cursor_UpdateRecord", Cursor_UpdateRecord, 73, false},
    {"CURSOR_DELETERECORD", "Cursor_DeleteRecord", Cursor_DeleteRecord, 74, false},
    {"CURSOR_DELETEALLRECORDS", "Cursor_DeleteAllRecords", Cursor_DeleteAllRecords, 75, false},
    {"CURSOR_DROPRECORD", "Cursor_DropRecord", Cursor_DropRecord, 76, false},
    {"CURSOR_FIRSTRECORD", "FirstRecord", Cursor_FirstRecord, 77, false},
    {"CURSOR_LASTRECORD", "LastRecord", Cursor_LastRecord, 78, false},
    {"CURSOR_NEXTRECORD", "NextRecord", Cursor_NextRecord, 79, false},
    {"CURSOR_PREVRECORD", "Cursor_PrevRecord", Cursor_PrevRecord, 80, false},
    {"CURSOR_GOTORECORD", "Cursor_GoToRecord", Cursor_GoToRecord, 81, false},
    {"CURSOR_GETPOSITION", "Cursor_GetPosition", Cursor_GetPosition, 82, false},
    {"CURSOR_IMPORTASCII", "Cursor_ImportASCII", Cursor_ImportASCII, 83, false},
    {"CURSOR_EXPORTASCII", "Cursor_ExportASCII", Cursor_ExportASCII, 84, false},
    {"CURSOR_GETFIELDCOUNT", "Cursor_GetFieldCount", Cursor_GetFieldCount, 85, false},
    {"CURSOR_GETFIELDNAME", "Cursor_GetFieldName", Cursor_GetFieldName, 86, false},
    {"CURSOR_GETFIELDREF", "Cursor_GetFieldRef", Cursor_GetFieldRef, 87, false},
    {"CURSOR_GETFIELD", "Cursor_GetField", Cursor_GetField, 88, false},
    {"CURSOR_SETFIELD", "Cursor_SetField", Cursor_SetField, 89, false},
    {"CURSOR_GETPICTURE", "Cursor_GetPicture", Cursor_GetPicture, 90, false},
    {"CURSOR_SETPICTURE", "Cursor_SetPicture", Cursor_SetPicture, 91, false},
    {"CURSOR_GETRECORD", "Cursor_GetRecord", Cursor_GetRecord, 92, false},
    {"CURSOR_GETRECORDS", "Cursor_GetRecords", Cursor_GetRecords, 93, false},
    {"CURSOR_UPDATEALLRECORDS", "Cursor_UpdateAllRecords", Cursor_UpdateAllRecords, 94, false},
    {"DATABASE_DUMP", "Database_Dump", Database_Dump, -1, false},
    {"DATABASE_LOADDUMP", "Database_LoadDump", Database_LoadDump, -1, false},
    {"BINARY_READDATA", "Binary_ReadData", Binary_ReadData, -1, false},
    {"BINARY_WRITEDATA", "Binary_WriteData", Binary_WriteData, -1, false},
    {"MEMBUFFER_ALLOCATE", "MemBuffer_Allocate", MemBuffer_Allocate, -1, false},
    {"MEMBUFFER_FREE", "MemBuffer_Free", MemBuffer_Free, -1, false},
};

namespace {

// Changes only the 26 ASCII letters, whatever the locale; bytes above 127 pass through unchanged.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Only the given name is folded, so the listed names must be in upper case. A shorter name fails
// at its terminator, before anything beyond it is read; the last test refuses a longer one, such
// as "INITX" against "INIT".
bool SameName(const char* name, const char* listed) {
    for (; *listed; ++name, ++listed)
        if (UpperAscii(*name) != *listed) return false;
    return *name == 0;
}

// The hash of a command name with the position of its entry in kCommands, so sorting the slots
// leaves the table itself in order.
struct HashSlot {
    uint32_t hash;
    uint16_t command;
};

// The commands sorted by the hash of their names (built once).
const std::array<HashSlot, kCommandCount>& HashOrder() {
    // A function-local static is initialised on first use, once even when threads race for it, and
    // the sorted array is only read afterwards. Sorting compares hashes alone, so slots with equal
    // hashes would have no defined order between them.
    static const std::array<HashSlot, kCommandCount> order = [] {
        std::array<HashSlot, kCommandCount> slots{};
        for (uint16_t i = 0; i < kCommandCount; ++i) slots[i] = {HashCommandName(kCommands[i].name), i};
        std::sort(slots.begin(), slots.end(), [](const HashSlot& a, const HashSlot& b) { return a.hash < b.hash; });
        return slots;
    }();
    return order;
}

// Runs the handler; an exception ends it and leaves its code in LastError.
void RunGuarded(const CommandEntry& entry) {
    try {
        // The trace line comes before the call, so a command that never returns can still be seen
        // in the trace. SETDEBUGLEVEL is the one entry whose tracesAfter flag suppresses it.
        if (DebugLevel >= 2 && !entry.tracesAfter) DebugTrace("%s...", entry.handlerName);
        entry.handler();
    } catch (const xFBL_Exception& e) {
        // Dispatch takes LastError 0 as success, so an exception carrying code 0 is given
        // kInternalError instead of passing for a command that worked.
        LastError = e.GetCode() ? e.GetCode() : fbl::kInternalError;
    } catch (const std::bad_alloc&) {
        LastError = fbl::kNotEnoughRAM;
    } catch (...) {
        // No platform error code to report here: a failure stays a failure.
        LastError = fbl::kInternalError;
    }
}

} // namespace

// Adds each upper-cased character and doubles the sum, wrapping at 32 bits. "AB" gives (0 + 65) *
// 2 = 130, then (130 + 66) * 2 = 392, and "ab" gives the same. The cast through int8_t makes bytes
// above 127 count as negative on every platform, whether its plain char is signed or not. A null
// or empty name hashes to 0.
uint32_t HashCommandName(const char* name) {
    uint32_t h = 0;
    if (name)
        for (; *name; ++name) h = (h + uint32_t(int32_t(int8_t(UpperAscii(*name))))) << 1;
    return h;
}

// Binary search for the hash, followed by a comparison of the name itself. Only the first slot
// with that hash is examined, so names added to the table must have hashes that differ from all
// the others.
const CommandEntry* FindCommandByName(const char* name) {
    if (!name) return nullptr;
    const auto& order = HashOrder();
    uint32_t h = HashCommandName(name);
    auto at = std::lower_bound(order.begin(), order.end(), h,
                               [](const HashSlot& slot, uint32_t value) { return slot.hash < value; });
    // lower_bound gives the first slot whose hash is not below h, which may be the end or a larger
    // hash; both mean that no command has this name.
    if (at == order.end() || at->hash != h) return nullptr;
    const CommandEntry& entry = kCommands[at->command];
    // Equal hashes do not prove equal names: "BB" and "AD" both give 396. Without this comparison
    // an unknown name could run some other command.
    return SameName(name, entry.name) ? &entry : nullptr;
}

const CommandEntry* FindCommandByIndex(uint32_t index) {
    // The number is used directly as a table position, and the number stored in the entry is not
    // consulted. An entry inserted in the middle would shift all later commands for binary
    // callers; the bound keeps the index inside the table.
    return index < kIndexedCommandCount ? &kCommands[index] : nullptr;
}

} // namespace xcmd

using namespace xcmd;

// The entry point, exported with C linkage so that its name is not mangled. The steps are ordered:
// clear the old state, make the block current, find and run the command, report, then release the
// block. A null block returns at once with LastError 0 and leaves the current block alone.
extern "C" void Dispatch(CommandBlock* block) {
    LastError = 0;
    if (!block) return;
    // Must come before the name lookup and the handler, because the argument helpers take no block
    // and read from the current one.
    SetCurrentBlock(block);
    ResetResultText();
    // Every command starts a new result text.
    SetBlockResultText(block, nullptr);
    // Mode word 0 means a text command, with the name in slot 0 and its arguments from slot 1; any
    // other value selects the command by index.
    bool binary = BlockModeWord(block) != 0;
    // Clears the code left by an earlier call, since the field is written again only on failure.
    // Text mode has no such step because its errors travel in the result text.
    if (binary) SetBlockErrorCode(block, 0);

    // Stays null for an unknown name, an index out of range or a text block without arguments;
    // each of these is reported as kWrongParameterType and runs no handler.
    const CommandEntry* entry = nullptr;
    if (binary)
        entry = FindCommandByIndex(BlockCommandIndex(block));
    else if (BlockCount(block) >= 1)
        entry = FindCommandByName(TextArgument(0));

    if (!entry)
        LastError = fbl::kWrongParameterType;
    else
        RunGuarded(*entry);

    // Covers a failed lookup, a caught exception and a code the handler set itself. Binary callers
    // find the code in the block; text callers find "ERROR 310", for example, after whatever the
    // handler had already appended.
    if (LastError != 0) {
        if (binary) {
            SetBlockErrorCode(block, uint32_t(LastError));
        } else {
            try {
                // The longest text is "ERROR " with an 11-character negative number, 17 characters
                // and the terminator, so 24 bytes hold any 32-bit code.
                char text[24];
                int n = std::snprintf(text, sizeof text, "ERROR %d", int(LastError));
                AppendResultText(text, uint32_t(n));
            } catch (const xFBL_Exception&) {
                // No room for the error text: the host gets what was there.
            }
        }
    }
    // The level is read again here, after the handler, so a command that changes it is already
    // traced at the new level. Level 1 shows failures only; level 2 also closes each successful
    // command with "done".
    if (DebugLevel >= 1 && LastError != 0)
        DebugTrace("error  %d\n", int(LastError));
    else if (DebugLevel >= 2)
        DebugTrace("done\n");
    // The block belongs to the host and may be gone after the return, so no pointer to it is kept
    // between commands.
    SetCurrentBlock(nullptr);
}
