/*
 * Holds the engine's error texts and finds a row by its code. ErrorTableLookup gives a 1-based
 * position, which leaves 0 free to mean that no row has the code, and ErrorTableMessage turns that
 * position back into the text. The position also picks the item in the resource string list, so a
 * row inserted in the middle or removed would shift the item number of every row after it. The
 * table is constant, so lookups share no changing state.
 */
#include "core/FBL_ErrorTable.h"

namespace fbl {

// Messages are shown to scripts byte for byte; keep them as they are.
const ErrorRow kErrorTable[] = {
    {0, "No error"},
    {300, "Internal error"},
    {301, "DataFile error"},
    {302, "Table error"},
    {303, "Field error"},
    {304, "Index error"},
    {305, "Parser error"},
    {306, "Cache not exists"},
    {307, "Assertion fail"},
    {308, "Assertion NULL"},
    {309, "Cache is small for this database"},
    {310, "Wrong parameter type"},
    {311, "Not enough RAM"},
    {320, "Can not open a new version"},
    {321, "Can not read domain"},
    {322, "File not found"},
    {323, "BaseObject not found"},
    {324, "Field not found"},
    {325, "Wrong password"},
    {326, "Wrong encryption key"},
    {327, "Database is not opened"},
    {328, "Wrong structure encryption key"},
    {340, "Field not indexed"},
    {341, "Field is constant"},
    {342, "Field is method"},
    {343, "Field is composed"},
    {344, "Field is unique"},
    {345, "Index not sorted"},
    {346, "Field name not unique"},
    {347, "Field is not method"},
    {348, "Error of inventory page of VarChar field"},
    {349, "Cannot create a field"},
    {350, "Language not found"},
    {351, "VarChar field corrupted"},
    {360, "Table is empty"},
    {361, "Table is corrupted"},
    {362, "Record not found"},
    {370, "Index corrupted"},
    {371, "Cannot to build index"},
    {372, "Error of inventory page of Index"},
    {380, "Need a value"},
    {381, "Need left bound"},
    {382, "Need right bound"},
    {390, "Wrong dbRef"},
    {391, "Wrong boRef"},
    {392, "Wrong fldRef"},
    {393, "Wrong CursorRef"},
    {500, "OBL internal error"},
    {501, "BaseObject error"},
    {502, "Relation error"},
    {503, "Database error"},
    {510, "Wrong database name"},
    {520, "Wrong base number"},
    {521, "Wrong child type"},
    {522, "Object is not empty"},
    {523, "Corrupted chain"},
    {524, "Expected BaseObject not found"},
    {525, "Expected field fot found"},
    {550, "Can not relate"},
    {551, "Relation is not empty"},
    {600, "Expected key word SELECT"},
    {601, "Expected key word FROM"},
    {602, "Table Not Found"},
    {603, "Field Not Found"},
    {604, "Syntax error"},
    {605, "Can't be updated"},
    {606, "Expected key word NULL"},
    {607, "Expected '('"},
    {608, "Expected ')'"},
    {609, "Expected expression"},
    {610, "Wrong field type"},
    {611, "Not string field"},
    {612, "Expected value"},
    {613, "Wrong link"},
    {614, "Ambiguous link"},
    {615, "Missing link"},
    {616, "Wrong expression"},
    {617, "Mixed agregate and normal functions"},
    {618, "Expected ','"},
    {619, "Not enough parameters"},
    {620, "Expected key word TABLE"},
    {621, "Expected key word WHERE"},
    {622, "Expected key word INTO"},
    {623, "Expected key word VALUES"},
    {624, "Expected key word SET"},
    {625, "Expected '='"},
    {626, "Expected '.'"},
    {627, "Invalid field length"},
    {628, "Invalid field value"},
    {629, "Missing field values"},
    {630, "Expected string constant"},
    {640, "ORDER BY field must be from table that has at least one SELECTed field."},
    // Added rows go last: a row's position indexes the resource string list.
    {363, "Record is locked by another thread"},
};

// Computed from the initializer, so adding a row needs no count changed. It is 16 bits wide like
// the positions and the loop counter below.
const uint16_t kErrorTableSize = sizeof kErrorTable / sizeof kErrorTable[0];

uint16_t ErrorTableLookup(int32_t code) {
    // Scans from the front because the codes are not in ascending order: 363 stands after 640, so
    // a binary search could miss rows. If a code stood in two rows, the first would win. Code 0
    // has a row of its own and gives 1; code 300 gives 2.
    for (uint16_t i = 0; i < kErrorTableSize; ++i)
        if (kErrorTable[i].code == code) return static_cast<uint16_t>(i + 1);
    return 0;
}

// The text is a string literal of the table: it stays valid for the whole run, and the caller must
// not free it.
const char* ErrorTableMessage(int32_t code) {
    uint16_t position = ErrorTableLookup(code);
    // Position 1 is element 0, hence the subtraction. Without the test for 0, a code that has no
    // row would read the element before the table.
    return position ? kErrorTable[position - 1].message : nullptr;
}

} // namespace fbl
