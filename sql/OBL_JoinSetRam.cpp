#include "sql/OBL_JoinSetRam.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/FBL_Exception.h"
#include "core/FBL_File.h"
#include "core/FBL_Thread.h"
#include "database/OBL_SortItem.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/base/FBL_SavedValue.h"
#include "fields/index/FBL_RecordKey.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_String.h"
#include "core/FBL_FieldTypes.h"

namespace {

// Room for n rows of width ids, refusing a product past 32 bits.
uint32_t IdsFor(uint64_t rows, uint32_t width) {
    const uint64_t n = rows * width;
    if (n > UINT32_MAX) FBL_RaiseAssertion();
    return static_cast<uint32_t>(n);
}

struct SortPair {
    uint32_t group;  // dense number of the run of rows equal so far
    uint32_t key;    // the current item's rank
    uint32_t row;    // 1-based
    uint32_t tie;    // what orders rows equal under every item
};

// The rank of every row's id in the item's column, or false when the item's
// field gives no ranks (none, indexed by words, or no record order).
bool LoadRanks(const OBL_SortItem& item, const uint32_t* ids, uint32_t width, std::vector<SortPair>& pairs,
               uint32_t first, uint32_t end) {
    FBL_BaseField* field = item.mField;
    if (!field || field->HasFlag(fbl::kFieldByWords) || item.mTableColumn >= width) return false;
    FBL_SM* order = field->GetFieldOrder(true);
    if (!order) return false;
    // Id 0 (no partner) takes the rank the order gives NULL (position 0 of
    // the order file is no record's rank): that of a NULL record, else 0,
    // before every value.
    bool nullKnown = false;
    uint32_t nullRank = 0;
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t id = ids[static_cast<uint64_t>(pairs[i].row - 1) * width + item.mTableColumn];
        if (id == 0 && !nullKnown) {
            nullKnown = true;
            std::unique_ptr<FBL_BitSet> nulls(field->FindNull());
            if (nulls && !nulls->IsEmpty()) nullRank = order->ReadValue(nulls->GetNthRecord(1));
        }
        pairs[i].key = id == 0 ? nullRank : order->ReadValue(id);
    }
    return true;
}

// Ranks from the field's values, for a field that keeps no record order of
// its values (one indexed by words among them): NULL and id 0 rank 0, then
// equal values share a rank. False without a field.
bool LoadValueRanks(const OBL_SortItem& item, const uint32_t* ids, uint32_t width, std::vector<SortPair>& pairs,
                    uint32_t first, uint32_t end) {
    FBL_BaseField* field = item.mField;
    if (!field || item.mTableColumn >= width) return false;
    auto idOf = [&](const SortPair& p) { return ids[static_cast<uint64_t>(p.row - 1) * width + item.mTableColumn]; };
    std::vector<uint32_t> records;
    for (uint32_t i = first; i < end; ++i)
        if (idOf(pairs[i]) != 0) records.push_back(idOf(pairs[i]));
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    std::map<uint32_t, uint32_t> rank;
    {
        StSavedValue saved(field);
        struct Keyed {
            uint32_t record;
            bool null;
            std::vector<uint8_t> key;
        };
        std::vector<Keyed> keyed;
        for (uint32_t r : records) {
            field->LoadRecord(r);
            Keyed k{r, field->IsNull(), {}};
            if (!k.null) fbl::LoadedRecordKey(field, k.key);
            keyed.push_back(std::move(k));
        }
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
            if (a.null != b.null) return a.null;
            if (a.null) return false;
            return field->CompareValues(a.key.data(), b.key.data()) < 0;
        });
        uint32_t next = 0;
        for (size_t i = 0; i < keyed.size(); ++i) {
            if (keyed[i].null) {
                rank[keyed[i].record] = 0;
                continue;
            }
            if (i == 0 || keyed[i - 1].null || field->CompareValues(keyed[i - 1].key.data(), keyed[i].key.data()) != 0)
                ++next;
            rank[keyed[i].record] = next;
        }
    }
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t id = idOf(pairs[i]);
        pairs[i].key = id == 0 ? 0 : rank[id];
    }
    return true;
}

// Keys of the item's column taken as the record ids themselves: a grouping
// never coarser than the values, for an item without ranks.
void LoadIds(const OBL_SortItem& item, const uint32_t* ids, uint32_t width, std::vector<SortPair>& pairs,
             uint32_t first, uint32_t end) {
    const uint32_t column = item.mTableColumn < width ? item.mTableColumn : 0;
    for (uint32_t i = first; i < end; ++i)
        pairs[i].key = ids[static_cast<uint64_t>(pairs[i].row - 1) * width + column];
}

void SortRun(std::vector<SortPair>& pairs, uint32_t first, uint32_t end, bool ascending) {
    std::sort(pairs.begin() + first, pairs.begin() + end, [ascending](const SortPair& a, const SortPair& b) {
        if (a.key != b.key) return ascending ? a.key < b.key : a.key > b.key;
        return a.tie < b.tie;
    });
}

// One past the run of equal groups that starts at i.
uint32_t GroupEnd(const std::vector<SortPair>& pairs, uint32_t i) {
    uint32_t end = i + 1;
    while (end < pairs.size() && pairs[end].group == pairs[i].group) ++end;
    return end;
}

// New dense group numbers: a row starts a group when its group or its key
// differs from the row before. Returns the number of groups.
uint32_t Renumber(std::vector<SortPair>& pairs) {
    uint32_t groups = 0;
    uint32_t oldGroup = 0, oldKey = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i == 0 || pairs[i].group != oldGroup || pairs[i].key != oldKey) ++groups;
        oldGroup = pairs[i].group;
        oldKey = pairs[i].key;
        pairs[i].group = groups;
    }
    return groups;
}

FBL_BitSet* GroupMarks(const std::vector<SortPair>& pairs) {
    auto* bits = new FBL_BitSet(static_cast<uint32_t>(pairs.size()));
    for (uint32_t i = 0; i < pairs.size(); i = GroupEnd(pairs, i)) bits->Append(i + 1);
    return bits;
}

} // namespace

OBL_JoinSet_Ram::OBL_JoinSet_Ram(uint32_t width, uint32_t capacity, bool multiTable)
    : mWidth(width), mMultiTable(multiTable ? 1 : 0) {
    if (width == 0) FBL_RaiseAssertion();
    mIds = new FBL_ArraySet(IdsFor(capacity, width));
}

OBL_JoinSet_Ram::OBL_JoinSet_Ram(uint32_t width, FBL_ArraySet* ids, bool multiTable)
    : mWidth(width), mMultiTable(multiTable ? 1 : 0) {
    if (width == 0) {
        delete ids;
        FBL_RaiseAssertion();
    }
    mIds = ids ? ids : new FBL_ArraySet;
}

OBL_JoinSet_Ram::OBL_JoinSet_Ram(OBL_I_JoinSet& source, const std::vector<uint32_t>& sourceColumns, bool multiTable,
                                 bool dropDuplicates)
    : mWidth(static_cast<uint32_t>(sourceColumns.size())), mMultiTable(multiTable ? 1 : 0) {
    const uint32_t sourceWidth = source.GetWidth();
    if (mWidth == 0) FBL_RaiseAssertion();
    for (uint32_t c : sourceColumns)
        if (c >= sourceWidth) FBL_RaiseAssertion();
    const uint32_t rows = source.GetRowCount();
    std::unique_ptr<FBL_ArraySet> ids(new FBL_ArraySet(IdsFor(rows, mWidth)));
    if (rows != 0) {
        std::vector<uint32_t> in(sourceWidth), out(mWidth), previous(mWidth);
        source.GoToRow(1);
        source.BeginReading();
        FBL_ThrottledYield yield;
        for (uint32_t r = 1; r <= rows; ++r) {
            source.GetRowIDs(in.data());
            for (uint32_t i = 0; i < mWidth; ++i) out[i] = in[sourceColumns[i]];
            if (!(dropDuplicates && r > 1 && out == previous)) ids->AppendItems(out.data(), mWidth);
            previous.swap(out);
            yield.Pass();
        }
    }
    mIds = ids.release();
}

OBL_JoinSet_Ram::~OBL_JoinSet_Ram() { delete mIds; }

void OBL_JoinSet_Ram::ReserveFor(OBL_I_JoinSet* other) {
    if (!other) return;
    const uint32_t n = IdsFor(other->GetRowCount(), mWidth);
    if (n > mIds->GetCount()) mIds->SetCapacity(n);
}

void OBL_JoinSet_Ram::SetStorage(FBL_ArraySet* ids) {
    if (ids == mIds) return;
    Replace(ids ? ids : new FBL_ArraySet);
}

void OBL_JoinSet_Ram::Replace(FBL_ArraySet* ids) {
    delete mIds;
    mIds = ids;
    mPosition = 0;
}

uint32_t OBL_JoinSet_Ram::GetRowCount() { return mIds->GetCount() / mWidth; }

void OBL_JoinSet_Ram::GoToRow(uint32_t row) {
    mPosition = row == 0 ? 0 : IdsFor(static_cast<uint64_t>(row) - 1, mWidth);
}

void OBL_JoinSet_Ram::DeleteRow(uint32_t row) {
    if (row == 0 || row > GetRowCount()) return;
    GoToRow(row);
    mIds->RemoveItems(mPosition + 1, mWidth);
}

void OBL_JoinSet_Ram::AddPair(uint32_t first, uint32_t second) {
    if (mWidth != 2) FBL_RaiseAssertion();
    const uint32_t pair[2] = {first, second};
    mIds->AppendItems(pair, 2);
}

void OBL_JoinSet_Ram::GetRowIDs(uint32_t* ids) {
    if (static_cast<uint64_t>(mPosition) + mWidth > mIds->GetCount()) throw xFBL_Exception(kFBL_EndOfFileError);
    std::copy_n(mIds->GetBegin() + mPosition, mWidth, ids);
    mPosition += mWidth;
}

void OBL_JoinSet_Ram::PutRow(const uint32_t* ids) {
    AppendTuple(ids);
    mPosition = mIds->GetCount();
}

void OBL_JoinSet_Ram::AppendTuple(const uint32_t* ids) { mIds->AppendItems(ids, mWidth); }

void OBL_JoinSet_Ram::MakeEmpty() {
    mIds->SetCapacity(0);
    mPosition = 0;
}

uint16_t OBL_JoinSet_Ram::Sort(OBL_SortOrder* order, FBL_BitSet** levelBits, uint16_t level,
                               FBL_BitSet** allLevelBits) {
    const uint32_t rows = GetRowCount();
    if (rows == 0 || !order || order->GetCount() == 0) return 0;
    const uint32_t items = order->GetCount();
    const uint32_t* ids = mIds->GetBegin();

    std::vector<SortPair> pairs(rows);
    for (uint32_t r = 0; r < rows; ++r) {
        pairs[r].row = r + 1;
        // One table: equal keys keep record id order, as the table's own
        // sort does; several: the order of the rows.
        pairs[r].tie = mMultiTable ? r + 1 : ids[static_cast<uint64_t>(r) * mWidth];
    }

    FBL_ThrottledYield yield;
    uint16_t applied = 0;
    for (uint32_t item = 1; item <= items; ++item) {
        const OBL_SortItem* si = order->Get(item);
        if (!si) break;
        const bool ascending = si->mAscending != 0;
        // Only runs of rows equal under the items so far are (re)sorted: the
        // whole list for the first item.
        for (uint32_t i = 0; i < rows;) {
            const uint32_t end = item == 1 ? rows : GroupEnd(pairs, i);
            if (end - i > 1) {
                if (!LoadRanks(*si, ids, mWidth, pairs, i, end) && !LoadValueRanks(*si, ids, mWidth, pairs, i, end))
                    LoadIds(*si, ids, mWidth, pairs, i, end);
                SortRun(pairs, i, end, ascending);
            }
            i = end;
            yield.Pass();
        }
        applied = static_cast<uint16_t>(item);
        const uint32_t groups = Renumber(pairs);
        if (level == 1 && item == 1 && levelBits) *levelBits = GroupMarks(pairs);
        if (groups == rows) break;  // every row distinct: later items change nothing
    }
    if (level > 1 && level <= applied && levelBits) *levelBits = GroupMarks(pairs);
    if (allLevelBits && !*allLevelBits) *allLevelBits = GroupMarks(pairs);

    std::unique_ptr<FBL_ArraySet> sorted(new FBL_ArraySet(IdsFor(rows, mWidth)));
    for (const SortPair& p : pairs) sorted->AppendItems(ids + static_cast<uint64_t>(p.row - 1) * mWidth, mWidth);
    Replace(sorted.release());
    mSortLevel = applied;
    return applied;
}

void OBL_JoinSet_Ram::RemoveDuplicates(const FBL_Set& positions) {
    const uint32_t rows = GetRowCount();
    const uint32_t members = positions.GetCount();
    if (members == 0) {
        MakeEmpty();
        return;
    }
    if (members >= rows) return;
    std::unique_ptr<FBL_ArraySet> kept(new FBL_ArraySet(IdsFor(members, mWidth)));
    const uint32_t* ids = mIds->GetBegin();
    std::unique_ptr<FBL_SetIterator> it(positions.MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) {
        const uint32_t p = it->GetCurrent();
        if (p == 0 || p > rows) continue;
        kept->AppendItems(ids + static_cast<uint64_t>(p - 1) * mWidth, mWidth);
    }
    Replace(kept.release());
}
