// OBL_I_JoinSet: the rows of a SELECT over one or more tables.
//
// A row is `width` record ids, one per table, in the column order its owner
// chose; id 0 in a column means the row has no partner in that table (a row
// an outer join made), which the cursor shows as NULL in every field of the
// table. Rows are numbered from 1. The width is fixed for the life of a set.
//
// Two kinds: OBL_JoinSet_Ram holds its rows in memory, sorts them and drops
// duplicates (the kind cursor tables hold); OBL_JoinSet_Disk keeps them in
// an embedded file of a private temporary data file, for the stages of a
// join, and is converted into a memory set at the end.
//
// Writing goes one of two ways: BeginPairs, AddPair ..., Close (two-column
// rows at the end), or GoToRow / PutRow row by row. Reading: GoToRow (1),
// BeginReading, then GetRowIDs row by row. Operations a kind does not
// support do nothing there (Sort answers 0).
//
// Threads: one thread at a time.
#ifndef OSTROVANE_SQL_OBL_JOINSET_H
#define OSTROVANE_SQL_OBL_JOINSET_H

#include <cstdint>

class FBL_ArraySet;
class FBL_BitSet;
class FBL_Set;
class OBL_SortOrder;

class OBL_I_JoinSet {
public:
    virtual ~OBL_I_JoinSet() = default;

    // Makes the set ready to receive rows.
    virtual void Open() = 0;
    // Makes the set ready to receive the rows of the other set.
    virtual void ReserveFor(OBL_I_JoinSet* other) = 0;
    // Ends a run of AddPair calls.
    virtual void Close() = 0;
    // Starts a run of AddPair calls at the end of the set.
    virtual void BeginPairs() = 0;
    // The backing array of a memory set; none for a disk set.
    virtual FBL_ArraySet* GetStorage() = 0;
    // A memory set deletes its array and adopts the given one.
    virtual void SetStorage(FBL_ArraySet* ids) = 0;
    virtual uint32_t GetRowCount() = 0;
    virtual uint32_t GetWidth() const = 0;
    // The current position becomes the start of the 1-based row.
    virtual void GoToRow(uint32_t row) = 0;
    virtual void DeleteRow(uint32_t row) = 0;
    // Appends a two-column row (width 2).
    virtual void AddPair(uint32_t first, uint32_t second) = 0;
    // Copies the row at the current position into ids (width of them) and
    // moves to the next row.
    virtual void GetRowIDs(uint32_t* ids) = 0;
    // Writes width ids at the current position (a memory set appends) and
    // moves to the next row.
    virtual void PutRow(const uint32_t* ids) = 0;
    // Appends one row at the end.
    virtual void AppendTuple(const uint32_t* ids) = 0;
    // Prepares a sequential read of the whole set.
    virtual void BeginReading() = 0;
    virtual void MakeEmpty() = 0;
    // Sorts the rows; returns the number of sort items applied, 0 when it did
    // not sort. Outputs as OBL_JoinSet_Ram::Sort says.
    virtual uint16_t Sort(OBL_SortOrder* order, FBL_BitSet** levelBits, uint16_t level,
                          FBL_BitSet** allLevelBits) = 0;
    // Keeps the rows whose 1-based positions are members of the set.
    virtual void RemoveDuplicates(const FBL_Set& positions) = 0;
};

#endif
