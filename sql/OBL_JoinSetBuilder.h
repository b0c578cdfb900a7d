// OBL_JoinSet_Builder: joins the tables of a multi-table SELECT through the
// links the parser found, into the join set the cursor walks.
//
// Inputs: the FROM entries (base objects or aliases), the links between
// them (SQL_LInfo: link, left entry, right entry, kind 5 inner, 16 left
// outer, 17 right outer, 18 full outer) and one record set per FROM entry,
// the records that pass that table's part of the WHERE condition. Tables
// are joined only through links: no Cartesian product. Stages are disk
// join sets in a private temporary data file (made at Build, deleted with
// the builder); the result is a memory set whose columns follow the
// cursor's table list.
//
// Rules:
// - Each link is applied once. A link whose tables are both joined filters
//   the rows (a row stays when its two records are linked; an outer link
//   also keeps rows that already hold 0 in a column it may leave empty); a
//   link with one joined table adds the other; the first link starts with
//   the smaller record set. Passes run until every link is applied; a pass
//   that applies nothing (links that do not connect the tables), or tables
//   no link reaches, raise 615 "Missing link".
// - A record of a preserved side gets its row with 0 for the other table
//   exactly when none of its linked records is in the other table's record
//   set, whichever side the step iterates: the same result whichever set is
//   smaller.
// - A link's lookup goes from one entry to the other: from the link's left
//   entry FindLinkedRecords, and for a link between two aliases of one base
//   object, from the right entry FindLinkingRecords, so a self-join follows
//   the direction the statement names.
// - An all-inner join with an empty record set gives an empty result
//   without walking a link.
//
// Ownership: the builder takes the record sets at construction (deleted
// when Build ends or with the builder); the entries and links are not
// owned; GetResult's set is the caller's. Threads: one thread at a time.
#ifndef OSTROVANE_SQL_OBL_JOINSETBUILDER_H
#define OSTROVANE_SQL_OBL_JOINSETBUILDER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "sql/OBL_JoinSet.h"
#include "sql/OBL_JoinSetDisk.h"
#include "sql/OBL_SelectParser.h"

class FBL_ArraySet;
class FBL_BitSet;
class FBL_DataFileOwner;
class OBL_I_JoinSet;
class OBL_JoinSet_Ram;
class OBL_JoinStageFile;

class OBL_JoinSet_Builder {
public:
    // One record set per FROM entry, in FROM order (a null entry is an empty
    // set); the builder owns them from here.
    OBL_JoinSet_Builder(FBL_DataFileOwner* owner, const SQL_ObjectsArray& from, SQL_LinkArray& links,
                        std::vector<FBL_BitSet*> recordSets);
    OBL_JoinSet_Builder(const OBL_JoinSet_Builder&) = delete;
    OBL_JoinSet_Builder& operator=(const OBL_JoinSet_Builder&) = delete;
    virtual ~OBL_JoinSet_Builder();

    // Joins the tables; the record sets are deleted afterwards. File, cache
    // and link errors pass through; 615 as the class comment says.
    void Build();
    // The result with one column per entry of tables (FROM entries, each
    // joined; 307 otherwise), in that order; with dropDuplicates a row equal
    // to the one before it is not kept. The caller owns the set.
    OBL_JoinSet_Ram* GetResult(const std::vector<OBL_Object*>& tables, bool dropDuplicates);

    // The FROM entries in the order they were joined (the stages' columns).
    const std::vector<OBL_Object*>& GetJoined() const { return mJoined; }

private:
    uint32_t FromIndex(OBL_Object* entry) const;
    int32_t JoinedColumn(OBL_Object* entry) const;
    FBL_BitSet& SetOf(OBL_Object* entry);
    // The records linked to the record of entry `from` through the link.
    FBL_ArraySet* Linked(const SQL_LInfo& link, OBL_Object* from, uint32_t record);
    void FirstStep(SQL_LInfo& link);
    void Extend(SQL_LInfo& link, OBL_Object* joined, OBL_Object* added);
    void Filter(SQL_LInfo& link);
    OBL_I_JoinSet* NewStage(uint32_t width);

    FBL_DataFileOwner* mOwner;
    const SQL_ObjectsArray& mFrom;
    SQL_LinkArray& mLinks;
    std::vector<std::unique_ptr<FBL_BitSet>> mSets;
    std::vector<OBL_Object*> mJoined;
    std::unique_ptr<OBL_JoinStageFile> mStageFile;
    std::unique_ptr<OBL_I_JoinSet> mCurrent;
    std::unique_ptr<OBL_I_JoinSet> mNext;
};

#endif
