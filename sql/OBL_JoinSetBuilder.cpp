/*
 * Joins by replacing one stage of record-id rows with the next. Build picks the links: FirstStep
 * writes a two-column stage, Extend copies the current stage into one a column wider, and Filter
 * copies the rows that pass into one of equal width. mJoined names the FROM entry behind each
 * column of mCurrent, so the two must change together. Extend and Filter read mCurrent, write
 * mNext and then move it over mCurrent, which deletes the old stage. GetResult comes after Build
 * and picks columns out of the last stage.
 */
#include "sql/OBL_JoinSetBuilder.h"

#include <algorithm>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Thread.h"
#include "database/OBL_Link.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "sql/OBL_JoinSetDisk.h"
#include "sql/OBL_JoinSetRam.h"

namespace {

constexpr uint8_t kInner = 5;
constexpr uint8_t kLeftOuter = 16;
constexpr uint8_t kRightOuter = 17;
constexpr uint8_t kFullOuter = 18;

// Tells whether entry's records must survive without a partner. It depends on the entry's side in
// the link, not on which side a step walks; an inner link preserves neither.
bool Preserves(const SQL_LInfo& link, OBL_Object* entry) {
    if (link.mKind == kFullOuter) return true;
    if (link.mKind == kLeftOuter) return entry == link.mFirst;
    if (link.mKind == kRightOuter) return entry == link.mSecond;
    return false;
}

// Ends a lookup on every way out of a step.
class StLookup {
public:
    // If PrepareLookup throws, the object was never constructed and EndLookup is not called; after
    // that, the destructor pairs the two even when a step throws.
    StLookup(OBL_Link* link, OBL_BaseObject* object) : mLink(link) { mLink->PrepareLookup(object); }
    StLookup(const StLookup&) = delete;
    StLookup& operator=(const StLookup&) = delete;
    ~StLookup() { mLink->EndLookup(); }

private:
    OBL_Link* mLink;
};

} // namespace

OBL_JoinSet_Builder::OBL_JoinSet_Builder(FBL_DataFileOwner* owner, const SQL_ObjectsArray& from, SQL_LinkArray& links,
                                         std::vector<FBL_BitSet*> recordSets)
    : mOwner(owner), mFrom(from), mLinks(links) {
    for (FBL_BitSet* s : recordSets) mSets.emplace_back(s);
    while (mSets.size() < mFrom.GetCount()) mSets.emplace_back(new FBL_BitSet(0));
    // A null set becomes an empty one, so SetOf can dereference without a check.
    for (auto& s : mSets)
        if (!s) s.reset(new FBL_BitSet(0));
}

OBL_JoinSet_Builder::~OBL_JoinSet_Builder() {
    // The stages go before the file that holds them.
    mNext.reset();
    mCurrent.reset();
    mStageFile.reset();
}

// Turns the 1-based FROM position into a 0-based index of mSets: the second entry gives 1.
uint32_t OBL_JoinSet_Builder::FromIndex(OBL_Object* entry) const {
    for (uint32_t i = 1; i <= mFrom.GetCount(); ++i)
        if (mFrom.Get(i) == entry) return i - 1;
    FBL_RaiseAssertion();
}

int32_t OBL_JoinSet_Builder::JoinedColumn(OBL_Object* entry) const {
    for (size_t i = 0; i < mJoined.size(); ++i)
        if (mJoined[i] == entry) return static_cast<int32_t>(i);
    return -1;
}

FBL_BitSet& OBL_JoinSet_Builder::SetOf(OBL_Object* entry) { return *mSets[FromIndex(entry)]; }

// The caller owns the returned array. Null means no partners, and record 0, the empty side of an
// outer row, gets that answer without a lookup.
FBL_ArraySet* OBL_JoinSet_Builder::Linked(const SQL_LInfo& link, OBL_Object* from, uint32_t record) {
    if (record == 0) return nullptr;
    OBL_BaseObject* object = SQL_BaseObjectOf(from);
    // Two aliases are different entries over one base object, so the base objects are compared,
    // and the entry then decides the direction.
    const bool selfJoin = SQL_BaseObjectOf(link.mFirst) == SQL_BaseObjectOf(link.mSecond);
    FBL_ArraySet* found = selfJoin && from == link.mSecond ? link.mLink->FindLinkingRecords(object, record)
                                                          : link.mLink->FindLinkedRecords(object, record);
    // Sorting brings equal ids together: 7, 3, 7 becomes 3, 7, 7, and the callers skip a repeat by
    // comparing each item with the one before it.
    if (found) found->Sort();
    return found;
}

// The stage file is made on first use, so a single-table or empty inner join creates none. The set
// comes back without its embedded file; the caller must call Open or ReserveFor before using it.
OBL_I_JoinSet* OBL_JoinSet_Builder::NewStage(uint32_t width) {
    if (!mStageFile) mStageFile.reset(new OBL_JoinStageFile(mOwner, nullptr));
    return new OBL_JoinSet_Disk(width, mStageFile->GetFile());
}

void OBL_JoinSet_Builder::Build() {
    if (mFrom.GetCount() == 0) FBL_RaiseAssertion();
    bool allInner = true;
    for (uint32_t i = 1; i <= mLinks.GetCount(); ++i) allInner = allInner && mLinks.Get(i)->mKind == kInner;
    const uint32_t width = mFrom.GetCount();
    bool emptySide = false;
    for (auto& s : mSets) emptySide = emptySide || s->IsEmpty();

    if (width == 1) {
        // One table: its records.
        mJoined.push_back(mFrom.Get(1));
        mCurrent.reset(new OBL_JoinSet_Ram(1, new FBL_ArraySet(*mSets[0]), false));
    } else if (allInner && emptySide) {
        // No row will exist, but GetResult still looks up a column for each table, so every entry
        // is listed as joined. Outer links rule this shortcut out, because a preserved side yields
        // rows even when the other is empty.
        for (uint32_t i = 1; i <= width; ++i) mJoined.push_back(mFrom.Get(i));
        mCurrent.reset(new OBL_JoinSet_Ram(width, 0u, true));
    } else {
        if (mLinks.GetCount() == 0) throw xFBL_Exception(fbl::kMissingLink);
        FirstStep(*mLinks.Get(1));
        mLinks.Get(1)->mUsed = 1;
        // With links A-B, C-D and B-C, the first pass starts from A-B, leaves C-D pending and adds
        // C through B-C; the second pass then adds D through C-D.
        for (;;) {
            bool pending = false, applied = false;
            for (uint32_t i = 2; i <= mLinks.GetCount(); ++i) {
                SQL_LInfo& link = *mLinks.Get(i);
                if (link.mUsed) continue;
                const bool left = JoinedColumn(link.mFirst) >= 0;
                const bool right = JoinedColumn(link.mSecond) >= 0;
                if (left && right)
                    Filter(link);
                else if (left)
                    Extend(link, link.mFirst, link.mSecond);
                else if (right)
                    Extend(link, link.mSecond, link.mFirst);
                else {
                    pending = true;
                    continue;
                }
                link.mUsed = 1;
                applied = true;
            }
            if (!pending) break;
            // Links that never touch the joined tables: the statement's
            // tables are not connected.
            if (!applied) throw xFBL_Exception(fbl::kMissingLink);
        }
        // All links can be applied while a table is named by none: tables A, B, C with the single
        // link A-B end with two joined columns against a width of 3.
        if (mJoined.size() != width) throw xFBL_Exception(fbl::kMissingLink);
    }
    mSets.clear();
}

void OBL_JoinSet_Builder::FirstStep(SQL_LInfo& link) {
    if (link.mFirst == link.mSecond) FBL_RaiseAssertion();
    FBL_BitSet& sa = SetOf(link.mFirst);
    FBL_BitSet& sb = SetOf(link.mSecond);
    // One lookup is made per iterated record, so the smaller set is walked. The walked entry
    // becomes column 0 whichever side of the link it is on, and mJoined records that order.
    const bool iterateFirst = sa.GetCount() <= sb.GetCount();
    OBL_Object* it = iterateFirst ? link.mFirst : link.mSecond;
    OBL_Object* other = iterateFirst ? link.mSecond : link.mFirst;
    FBL_BitSet& si = iterateFirst ? sa : sb;
    FBL_BitSet& so = iterateFirst ? sb : sa;
    const bool keepIterated = Preserves(link, it);
    const bool keepOther = Preserves(link, other);

    mJoined.push_back(it);
    mJoined.push_back(other);
    mCurrent.reset(NewStage(2));
    mCurrent->Open();
    StLookup lookup(link.mLink, SQL_BaseObjectOf(it));
    FBL_BitSet reached(so.GetMaxRecord());
    mCurrent->BeginPairs();
    FBL_ThrottledYield yield;
    FBL_BitSetIterator records(si);
    for (uint32_t r = records.FirstValue(); r; r = records.NextValue()) {
        std::unique_ptr<FBL_ArraySet> linked(Linked(link, it, r));
        bool any = false;
        if (linked)
            for (uint32_t i = 1; i <= linked->GetCount(); ++i) {
                const uint32_t id = linked->GetItem(i);
                // Testing the set before any is raised makes a partner that fails its table's
                // condition count as no partner: if record 4 links only to 9 and 9 is not in so, a
                // preserved 4 yields (4, 0).
                if (!so.Include(id)) continue;
                if (i > 1 && linked->GetItem(i - 1) == id) continue;
                mCurrent->AddPair(r, id);
                if (keepOther) reached.Append(id);
                any = true;
            }
        // A record none of whose partners passes the other side's set.
        if (keepIterated && !any) mCurrent->AddPair(r, 0);
        yield.Pass();
    }
    // The other side's unmatched records are known only after the whole walk. With so holding 2
    // and 5 and only 5 reached, the row (0, 2) is added.
    if (keepOther) {
        FBL_BitSetIterator rest(so);
        for (uint32_t b = rest.FirstValue(); b; b = rest.NextValue())
            if (!reached.Include(b)) mCurrent->AddPair(0, b);
    }
    // Pairs are buffered by the stage, so the last ones reach its file here.
    mCurrent->Close();
}

// Writes one row per partner of the joined column's record: row (4, 9) whose 9 links to 2 and 6 in
// the added set gives (4, 9, 2) and (4, 9, 6).
void OBL_JoinSet_Builder::Extend(SQL_LInfo& link, OBL_Object* joined, OBL_Object* added) {
    FBL_BitSet& sn = SetOf(added);
    const uint32_t column = static_cast<uint32_t>(JoinedColumn(joined));
    const uint32_t width = static_cast<uint32_t>(mJoined.size()) + 1;
    const bool keepRows = Preserves(link, joined);
    const bool keepNew = Preserves(link, added);

    mNext.reset(NewStage(width));
    mNext->ReserveFor(mCurrent.get());
    StLookup lookup(link.mLink, SQL_BaseObjectOf(joined));
    std::vector<uint32_t> row(width);
    FBL_BitSet reached(sn.GetMaxRecord());
    const uint32_t rows = mCurrent->GetRowCount();
    mCurrent->GoToRow(1);
    mCurrent->BeginReading();
    mNext->GoToRow(1);
    FBL_ThrottledYield yield;
    for (uint32_t n = 0; n < rows; ++n) {
        mCurrent->GetRowIDs(row.data());
        // A 0 in the joined column gives no partners, so a row left empty there by an earlier
        // outer step survives only if this link preserves the joined side.
        std::unique_ptr<FBL_ArraySet> linked(Linked(link, joined, row[column]));
        bool any = false;
        if (linked)
            for (uint32_t i = 1; i <= linked->GetCount(); ++i) {
                const uint32_t id = linked->GetItem(i);
                if (!sn.Include(id)) continue;
                if (i > 1 && linked->GetItem(i - 1) == id) continue;
                // The current stage is one column narrower, so GetRowIDs never touches this last
                // slot, and the ids before it stay valid for each partner.
                row[width - 1] = id;
                mNext->PutRow(row.data());
                if (keepNew) reached.Append(id);
                any = true;
            }
        if (keepRows && !any) {
            row[width - 1] = 0;
            mNext->PutRow(row.data());
        }
        yield.Pass();
    }
    if (keepNew) {
        // The row still holds the ids of the last row read; a new record without a partner needs 0
        // in all the other columns.
        std::fill(row.begin(), row.end(), 0u);
        FBL_BitSetIterator rest(sn);
        for (uint32_t b = rest.FirstValue(); b; b = rest.NextValue())
            if (!reached.Include(b)) {
                row[width - 1] = b;
                mNext->PutRow(row.data());
            }
    }
    mJoined.push_back(added);
    mCurrent = std::move(mNext);
}

void OBL_JoinSet_Builder::Filter(SQL_LInfo& link) {
    const uint32_t width = static_cast<uint32_t>(mJoined.size());
    const uint32_t ca = static_cast<uint32_t>(JoinedColumn(link.mFirst));
    const uint32_t cb = static_cast<uint32_t>(JoinedColumn(link.mSecond));
    mNext.reset(NewStage(width));
    mNext->ReserveFor(mCurrent.get());
    StLookup lookup(link.mLink, SQL_BaseObjectOf(link.mFirst));
    std::vector<uint32_t> row(width);
    const uint32_t rows = mCurrent->GetRowCount();
    mCurrent->GoToRow(1);
    mCurrent->BeginReading();
    mNext->GoToRow(1);
    // The partners of the last A record looked up, shared by consecutive
    // rows of that record; each row's B record is searched in the list, so
    // no order of B within a run is assumed (cyclic links give any order).
    std::unique_ptr<FBL_ArraySet> linked;
    // Zero is never looked up here, so it can stand for no record yet.
    uint32_t linkedFor = 0;
    FBL_ThrottledYield yield;
    for (uint32_t n = 0; n < rows; ++n) {
        mCurrent->GetRowIDs(row.data());
        const uint32_t a = row[ca];
        const uint32_t b = row[cb];
        bool keep = false;
        if (a != 0 && b != 0) {
            if (!linked || linkedFor != a) {
                linked.reset(Linked(link, link.mFirst, a));
                linkedFor = a;
            }
            // If record 4 has the partners 6 and 9, a row pairing it with 9 stays and one pairing
            // it with 7 goes.
            keep = linked && linked->Include(b);
        } else {
            // A row an earlier outer step made: an outer link keeps it when
            // the empty column is one it may leave empty.
            keep = (a == 0 && b != 0 && Preserves(link, link.mSecond)) ||
                   (b == 0 && a != 0 && Preserves(link, link.mFirst));
        }
        if (keep) mNext->PutRow(row.data());
        yield.Pass();
    }
    mCurrent = std::move(mNext);
}

// Translates the caller's table order into stage columns: with B, A joined and A, B asked for,
// columns is 1, 0. The last stage stays with the builder.
OBL_JoinSet_Ram* OBL_JoinSet_Builder::GetResult(const std::vector<OBL_Object*>& tables, bool dropDuplicates) {
    if (!mCurrent || tables.empty()) FBL_RaiseAssertion();
    std::vector<uint32_t> columns;
    for (OBL_Object* t : tables) {
        const int32_t c = JoinedColumn(t);
        if (c < 0) FBL_RaiseAssertion();
        columns.push_back(static_cast<uint32_t>(c));
    }
    return new OBL_JoinSet_Ram(*mCurrent, columns, mJoined.size() > 1, dropDuplicates);
}
