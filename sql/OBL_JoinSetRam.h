// OBL_JoinSet_Ram: a join set whose rows are held in memory, row-major, in
// one FBL_ArraySet of record ids.
//
// It is the kind cursor tables hold: the only kind that sorts (ORDER BY)
// and drops duplicate rows (DISTINCT). The current position is an index
// into the id sequence, so it survives growth of the array. PutRow appends
// (a memory set is only ever written at its end). AddPair is for sets of
// width 2.
//
// Sorting. Every sort item gives the rank of a record id in its field's
// order: the field's record-order file, or, for a field indexed by words
// (whose index orders words, not values) or one without an order, ranks
// made from the records' values. Id 0, the missing partner of an outer
// join, takes the rank the order gives NULL (NULL first ascending, last
// descending), so one-table and several-table sorts agree. Only an item
// without a field orders and groups the rows by the record id in its
// column: rows it puts in one group always hold the same record there, so
// DISTINCT never takes distinct rows for equal. Rows equal under every item
// keep their order (by row in a set of several tables, by record id in a
// one-table set).
//
// Ownership: the set owns its array (SetStorage hands a new one over).
// Threads: one thread at a time.
#ifndef OSTROVANE_SQL_OBL_JOINSETRAM_H
#define OSTROVANE_SQL_OBL_JOINSETRAM_H

#include <cstdint>
#include <vector>

#include "sql/OBL_JoinSet.h"

class OBL_JoinSet_Ram : public OBL_I_JoinSet {
public:
    // Empty, with room for capacity rows.
    OBL_JoinSet_Ram(uint32_t width, uint32_t capacity, bool multiTable);
    // Adopts the array as its rows (a one-table cursor: width 1, flag 0).
    OBL_JoinSet_Ram(uint32_t width, FBL_ArraySet* ids, bool multiTable);
    // The rows of another set (read from row 1 to the end), column i of the
    // new rows taken from column sourceColumns[i] (0-based) of the other's;
    // with dropDuplicates a row equal to the one before it, id for id, is
    // not kept. The width is the number of columns given; a column outside
    // the other set's width is 307.
    OBL_JoinSet_Ram(OBL_I_JoinSet& source, const std::vector<uint32_t>& sourceColumns, bool multiTable,
                    bool dropDuplicates);
    OBL_JoinSet_Ram(const OBL_JoinSet_Ram&) = delete;
    OBL_JoinSet_Ram& operator=(const OBL_JoinSet_Ram&) = delete;
    ~OBL_JoinSet_Ram() override;

    void Open() override {}
    void ReserveFor(OBL_I_JoinSet* other) override;
    void Close() override {}
    void BeginPairs() override {}
    FBL_ArraySet* GetStorage() override { return mIds; }
    void SetStorage(FBL_ArraySet* ids) override;
    uint32_t GetRowCount() override;
    uint32_t GetWidth() const override { return mWidth; }
    void GoToRow(uint32_t row) override;
    // Removes the row; later rows move up and the position is the start of
    // the row that follows. Nothing for a row outside 1..count.
    void DeleteRow(uint32_t row) override;
    void AddPair(uint32_t first, uint32_t second) override;
    // A read past the last row raises -39 and leaves the buffer alone.
    void GetRowIDs(uint32_t* ids) override;
    void PutRow(const uint32_t* ids) override;
    void AppendTuple(const uint32_t* ids) override;
    void BeginReading() override {}
    void MakeEmpty() override;
    // Sorts by the order's items (see the class comment). Returns 0, rows
    // unchanged, for no rows or no items; else the number of items applied.
    // levelBits (when given and level is 1) receives the run marks after the
    // first item; allLevelBits (when given and still none) the marks after
    // every item: member p marks row p as the first of a run of rows equal
    // under the order. The bit sets handed out are the caller's.
    uint16_t Sort(OBL_SortOrder* order, FBL_BitSet** levelBits, uint16_t level, FBL_BitSet** allLevelBits) override;
    void RemoveDuplicates(const FBL_Set& positions) override;

    bool IsMultiTable() const { return mMultiTable != 0; }
    uint16_t GetSortLevel() const { return mSortLevel; }

private:
    void Replace(FBL_ArraySet* ids);

    uint32_t mWidth;
    uint8_t mMultiTable;
    uint16_t mSortLevel = 0;
    FBL_ArraySet* mIds = nullptr;
    uint32_t mPosition = 0;
};

#endif
