#include "sql/OBL_CursorTable_Indirect.h"

#include <algorithm>
#include <cstring>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Exception.h"
#include "core/FBL_File.h"
#include "core/FBL_Guards.h"
#include "database/FBL_Importer.h"
#include "database/FBL_FormulaTasks.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_FieldFactory.h"
#include "database/OBL_Link.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SortItem.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/search/FBL_Formula.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "sql/OBL_ConditionNode.h"
#include "sql/OBL_JoinSetBuilder.h"
#include "sql/OBL_JoinSetRam.h"
#include "sql/OBL_SelectParser.h"

namespace {

// A part of the WHERE tree that mixes tables (an OR over two tables), tested
// row by row after the join: every single-table subtree is one record set
// of its table, looked up at the row's id in that table's column.
struct RowTest {
    uint8_t mKind = 0;  // 0 a set, 1 always true, 2 AND, 3 OR
    uint32_t mColumn = 0;
    std::unique_ptr<FBL_BitSet> mSet;
    std::unique_ptr<RowTest> mLeft;
    std::unique_ptr<RowTest> mRight;

    bool Passes(const uint32_t* ids) const {
        switch (mKind) {
        case 0: return ids[mColumn] != 0 && mSet->Include(ids[mColumn]);
        case 2: return mLeft->Passes(ids) && mRight->Passes(ids);
        case 3: return mLeft->Passes(ids) || mRight->Passes(ids);
        default: return true;
        }
    }
};

uint32_t FromIndex(const SQL_ObjectsArray& from, const OBL_Object* entry) {
    for (uint32_t i = 1; i <= from.GetCount(); ++i)
        if (from[i] == entry) return i - 1;
    throw xFBL_Exception(fbl::kInternalError, "A condition names a table that is not in the FROM list");
}

uint32_t MaxRecordOf(OBL_BaseObject* object) {
    OBL_ObjectTable* table = object ? object->GetOwnTable() : nullptr;
    return table ? table->GetMaxRecordID() : 0;
}

// The level of the object's chain that holds every field the subtree
// tests; none when they lie on several levels.
OBL_ObjectTable* SingleLevel(OBL_BaseObject* object, const ConditionNode* node) {
    if (node->IsAnd() || node->IsOr()) {
        OBL_ObjectTable* left = SingleLevel(object, node->Left());
        OBL_ObjectTable* right = SingleLevel(object, node->Right());
        return left == right ? left : nullptr;
    }
    return node->mField ? object->TableOf(node->mField) : object->GetOwnTable();
}

// The own-level records of a subtree of one table: each level evaluates the
// conditions on its fields, and a parent level's records are carried down
// to the records that extend them.
FBL_BitSet* SelectOnLevels(OBL_BaseObject* object, ConditionNode* node) {
    if (OBL_ObjectTable* level = SingleLevel(object, node)) {
        FBL_BitSet* set = level == object->GetOwnTable() ? object->SelectByCondition(node)
                                                          : level->SelectByCondition(node);
        if (!set) set = new FBL_BitSet(level == object->GetOwnTable() ? MaxRecordOf(object) : level->GetMaxRecordID());
        if (level == object->GetOwnTable()) return set;
        std::unique_ptr<FBL_BitSet> owned(set);
        FBL_BitSet* carried = object->GetChainRecord(set, level);
        if (carried == set) return owned.release();
        return carried ? carried : new FBL_BitSet(MaxRecordOf(object));
    }
    std::unique_ptr<FBL_BitSet> left(SelectOnLevels(object, node->Left()));
    std::unique_ptr<FBL_BitSet> right(SelectOnLevels(object, node->Right()));
    if (node->IsAnd())
        left->Intersection(*right);
    else
        left->Union(*right);
    return left.release();
}

// The set of a single-table subtree: what the table's evaluation gives, an
// empty set when it gives none.
FBL_BitSet* SelectSubtree(const SQL_ObjectsArray&, ConditionNode* node) {
    return SelectOnLevels(SQL_BaseObjectOf(node->mTable), node);
}

std::unique_ptr<RowTest> CompileRowTest(const SQL_ObjectsArray& from, ConditionNode* node) {
    auto test = std::make_unique<RowTest>();
    if (node->mTable) {
        test->mKind = 0;
        test->mColumn = FromIndex(from, node->mTable);
        test->mSet.reset(SelectSubtree(from, node));
    } else if (node->IsAnd() || node->IsOr()) {
        test->mKind = node->IsAnd() ? 2 : 3;
        test->mLeft = CompileRowTest(from, node->Left());
        test->mRight = CompileRowTest(from, node->Right());
    } else {
        // A join predicate's place: the join itself answers it.
        test->mKind = 1;
    }
    return test;
}

} // namespace

OBL_CursorTable_Indirect::OBL_CursorTable_Indirect(OBL_DataBase* db) : OBL_CursorTable_Base(db) {}

OBL_CursorTable_Indirect::~OBL_CursorTable_Indirect() = default;

// ---- reading

uint16_t OBL_CursorTable_Indirect::GetFieldCount() { return static_cast<uint16_t>(mFields.size()); }

FBL_BaseField* OBL_CursorTable_Indirect::GetField(uint16_t position) {
    return position >= 1 && position <= mFields.size() ? mFields[position - 1].mField.get() : nullptr;
}

uint32_t OBL_CursorTable_Indirect::GetRecordCount() { return mJoinSet ? mJoinSet->GetRowCount() : 0; }

uint16_t OBL_CursorTable_Indirect::GetTableCount() const { return static_cast<uint16_t>(mTables.size()); }

OBL_BaseObject* OBL_CursorTable_Indirect::GetTable(uint16_t position) const {
    return position >= 1 && position <= mTables.size() ? SQL_BaseObjectOf(mTables[position - 1]) : nullptr;
}

OBL_Object* OBL_CursorTable_Indirect::GetTableEntry(uint16_t position) const {
    return position >= 1 && position <= mTables.size() ? mTables[position - 1] : nullptr;
}

uint16_t OBL_CursorTable_Indirect::GetFieldColumn(uint16_t position) const {
    return position >= 1 && position <= mFields.size() ? mFields[position - 1].mColumn : 0;
}

int32_t OBL_CursorTable_Indirect::ColumnOfField(const FBL_BaseField* field) const {
    if (!field) return -1;
    for (size_t i = 0; i < mTables.size(); ++i) {
        OBL_BaseObject* object = SQL_BaseObjectOf(mTables[i]);
        if (object && object->TableOf(field)) return static_cast<int32_t>(i);
    }
    return -1;
}

bool OBL_CursorTable_Indirect::IsInherited(uint32_t column, const FBL_BaseField* field) const {
    OBL_BaseObject* object = column < mTables.size() ? SQL_BaseObjectOf(mTables[column]) : nullptr;
    if (!object || !field || !object->GetOwnTable()) return false;
    return static_cast<const FBL_FieldTable*>(object->GetOwnTable()) != field->GetTable();
}

void OBL_CursorTable_Indirect::RequireOwnLevel(uint32_t column, const FBL_BaseField* field) const {
    // The rows' sort ranks a field's records by the row's ids, which are
    // the own level's: a parent level's field would be ranked by the wrong
    // records.
    if (IsInherited(column, field))
        throw xFBL_Exception(fbl::kInternalError, "Sorting by a field of a parent table is not built yet");
}

void OBL_CursorTable_Indirect::ReadRow(uint32_t row, std::vector<uint32_t>& ids) {
    ids.assign(mTables.size() ? mTables.size() : 1, 0);
    if (!mJoinSet || row == 0 || row > mJoinSet->GetRowCount()) return;
    mJoinSet->GoToRow(row);
    mJoinSet->GetRowIDs(ids.data());
}

void OBL_CursorTable_Indirect::LoadField(ResultField& result, const std::vector<uint32_t>& ids) {
    FBL_BaseField* field = result.mField.get();
    if (!field) return;
    const uint32_t id = result.mColumn < ids.size() ? ids[result.mColumn] : 0;
    if (id == 0) {
        field->SetNull();
    } else if (result.mInherited) {
        OBL_BaseObject* object = SQL_BaseObjectOf(mTables[result.mColumn]);
        if (object->GetCurrentRecord() != id) object->GoToRecord(id);
        field->AssignFromField(field->GetSourceField());
    } else if (field->IsMethod()) {
        field->CalculateValue(id, field->GetValuePointer());
    } else {
        field->LoadRecord(id);
    }
    // What a load shows is no change of the caller's.
    field->SetChanged(false);
}

void OBL_CursorTable_Indirect::LoadCurrentRow() {
    std::vector<uint32_t> ids;
    ReadRow(mCurrentRow, ids);
    for (ResultField& f : mFields) LoadField(f, ids);
}

void OBL_CursorTable_Indirect::LoadFieldAtRow(FBL_BaseField* field, uint32_t row) {
    if (row == 0) return;
    std::vector<uint32_t> ids;
    ReadRow(row, ids);
    for (ResultField& f : mFields)
        if (f.mField.get() == field) LoadField(f, ids);
}

void OBL_CursorTable_Indirect::ReadRowValues(OBL_RowValueList& values, uint32_t row) {
    std::vector<uint32_t> ids;
    ReadRow(row, ids);
    values.resize(mFields.size());
    for (size_t i = 0; i < mFields.size(); ++i) {
        FBL_BaseField* field = mFields[i].mField.get();
        OBL_RowValue& value = values[i];
        value.mNull = 1;
        if (!field) continue;
        value.mBuffer.assign(field->GetValueSize(), 0);
        const uint32_t id = ids[mFields[i].mColumn];
        if (id == 0) continue;
        if (mFields[i].mInherited) {
            OBL_BaseObject* object = SQL_BaseObjectOf(mTables[mFields[i].mColumn]);
            if (object->GetCurrentRecord() != id) object->GoToRecord(id);
            FBL_BaseField* source = field->GetSourceField();
            value.mNull = source->IsNull() ? 1 : 0;
            std::memcpy(value.mBuffer.data(), source->GetValuePointer(), value.mBuffer.size());
            continue;
        }
        if (field->IsMethod()) {
            // The field's own state stays the current row's.
            const uint32_t record = field->GetCurrentRecord();
            std::vector<uint8_t> saved(field->GetValuePointer(), field->GetValuePointer() + field->GetValueSize());
            const bool wasNull = field->GetNullFlag();
            field->CalculateValue(id, value.mBuffer.data());
            value.mNull = field->GetNullFlag() ? 1 : 0;
            std::memcpy(field->GetValuePointer(), saved.data(), saved.size());
            field->SetCurrentRecord(record);
            field->SetNullFlag(wasNull);
            field->SetChanged(false);
            continue;
        }
        field->LoadRecord(id, value.mBuffer.data());
        value.mNull = 0;
        if (field->HasFlag(fbl::kFieldNullable)) {
            // The record's NULL bit, read through the field's own load; the
            // field's current value is put back afterwards.
            const uint32_t record = field->GetCurrentRecord();
            std::vector<uint8_t> saved(field->GetValuePointer(), field->GetValuePointer() + field->GetValueSize());
            const bool wasNull = field->GetNullFlag();
            const bool changed = field->IsChanged();
            field->LoadRecord(id);
            value.mNull = field->GetNullFlag() ? 1 : 0;
            std::memcpy(field->GetValuePointer(), saved.data(), saved.size());
            field->SetCurrentRecord(record);
            field->SetNullFlag(wasNull);
            field->SetChanged(changed);
        }
    }
}

// ---- building

void OBL_CursorTable_Indirect::MakeTableList(OBL_Parser* parser) {
    mTables.clear();
    const SQL_ObjectsArray& from = parser->GetFromEntries();
    const SQL_SelectArray& select = parser->GetSelectEntries();
    for (uint32_t i = 1; i <= from.GetCount(); ++i) {
        OBL_Object* entry = from[i];
        bool owns = parser->HasAggregate();
        for (uint32_t s = 1; s <= select.GetCount() && !owns; ++s) {
            const SQL_SelectExpr* e = select[s];
            if (!e->mField) continue;
            // The entry the field was named through decides, so that two
            // aliases of one table are two result tables.
            if (e->mTable) {
                owns = e->mTable == entry;
            } else {
                OBL_BaseObject* object = SQL_BaseObjectOf(entry);
                owns = object && object->TableOf(e->mField);
            }
        }
        if (owns) mTables.push_back(entry);
    }
}

void OBL_CursorTable_Indirect::MakeResultFields(OBL_Parser* parser) {
    mFields.clear();
    const SQL_SelectArray& select = parser->GetSelectEntries();
    for (uint32_t s = 1; s <= select.GetCount(); ++s) {
        const SQL_SelectExpr* e = select[s];
        ResultField result;
        if (e->mField) {
            int32_t column = -1;
            for (size_t i = 0; i < mTables.size() && column < 0; ++i)
                if (mTables[i] == e->mTable) column = static_cast<int32_t>(i);
            if (column < 0) column = ColumnOfField(e->mField);
            if (column < 0) throw xFBL_Exception(fbl::kInternalError, "A selected field belongs to no result table");
            FBL_BaseField* copy = OBL_FieldFactory::CloneFieldAsType(e->mField, nullptr);
            if (!copy) throw xFBL_Exception(fbl::kWrongFieldType);
            result.mField.reset(copy);
            // It reads the source's stored values without joining its table's
            // field list.
            copy->AttachToTable(e->mField->GetTable(), false);
            result.mColumn = static_cast<uint16_t>(column);
            result.mInherited = IsInherited(static_cast<uint32_t>(column), e->mField) ? 1 : 0;
            if (e->mKind == OBL_Parser::kTokMin || e->mKind == OBL_Parser::kTokMax) {
                FBL_String name(e->mKind == OBL_Parser::kTokMin ? "Min(" : "Max(");
                if (e->mDistinct) name.Append("DISTINCT ");
                name.Append(e->mField->GetName());
                name.Append(")");
                copy->SetName(name.c_str(), false);
            }
        }
        mFields.push_back(std::move(result));
    }
}

void OBL_CursorTable_Indirect::BuildRows(OBL_Parser* parser, bool allEntries) {
    if (allEntries) {
        mTables.clear();
        const SQL_ObjectsArray& from = parser->GetFromEntries();
        for (uint32_t i = 1; i <= from.GetCount(); ++i) mTables.push_back(from[i]);
    } else {
        MakeTableList(parser);
    }
    MakeResultFields(parser);

    const SQL_ObjectsArray& from = parser->GetFromEntries();
    const uint32_t count = from.GetCount();
    std::vector<std::unique_ptr<FBL_BitSet>> sets(count);
    std::vector<std::unique_ptr<RowTest>> residual;

    // The conjuncts at the top of the tree restrict their own table before
    // the join; a conjunct that mixes tables is tested on the joined rows.
    std::vector<ConditionNode*> pending;
    if (parser->GetWhere()) pending.push_back(parser->GetWhere());
    while (!pending.empty()) {
        ConditionNode* node = pending.back();
        pending.pop_back();
        if (node->mTable) {
            const uint32_t index = FromIndex(from, node->mTable);
            std::unique_ptr<FBL_BitSet> set(SelectSubtree(from, node));
            if (sets[index])
                sets[index]->Intersection(*set);
            else
                sets[index] = std::move(set);
        } else if (node->IsAnd()) {
            pending.push_back(node->Right());
            pending.push_back(node->Left());
        } else if (node->IsOr()) {
            residual.push_back(CompileRowTest(from, node));
        }
        // A join predicate's place adds nothing.
    }
    for (uint32_t i = 0; i < count; ++i)
        if (!sets[i]) sets[i].reset(SQL_BaseObjectOf(from[i + 1])->GetAllRecords());

    if (residual.empty()) {
        std::vector<FBL_BitSet*> raw;
        for (auto& s : sets) raw.push_back(s.release());
        MakeJoinSet(parser, std::move(raw));
        return;
    }

    // Mixed conditions: every FROM entry is joined, the rows are tested,
    // then projected onto the result tables.
    std::vector<OBL_Object*> all;
    for (uint32_t i = 1; i <= count; ++i) all.push_back(from[i]);
    std::unique_ptr<OBL_JoinSet_Ram> joined;
    if (count == 1) {
        joined = std::make_unique<OBL_JoinSet_Ram>(1, new FBL_ArraySet(*sets[0]), false);
    } else {
        std::vector<FBL_BitSet*> raw;
        for (auto& s : sets) raw.push_back(s.release());
        OBL_JoinSet_Builder builder(mDataBase, from, parser->GetLinks(), std::move(raw));
        builder.Build();
        joined.reset(builder.GetResult(all, false));
    }
    const uint32_t rows = joined->GetRowCount();
    auto kept = std::make_unique<OBL_JoinSet_Ram>(count, rows, count > 1);
    std::vector<uint32_t> ids(count);
    if (rows) {
        joined->GoToRow(1);
        joined->BeginReading();
        for (uint32_t r = 1; r <= rows; ++r) {
            joined->GetRowIDs(ids.data());
            bool pass = true;
            for (auto& test : residual) pass = pass && test->Passes(ids.data());
            if (pass) kept->AppendTuple(ids.data());
        }
    }
    std::vector<uint32_t> columns;
    for (OBL_Object* table : mTables) columns.push_back(FromIndex(from, table));
    kept->GoToRow(1);
    mJoinSet = std::make_unique<OBL_JoinSet_Ram>(*kept, columns, mTables.size() > 1, parser->IsFromDistinct());
}

void OBL_CursorTable_Indirect::MakeJoinSet(OBL_Parser* parser, std::vector<FBL_BitSet*> recordSets) {
    mJoinSet.reset();
    const SQL_ObjectsArray& from = parser->GetFromEntries();
    if (from.GetCount() == 1) {
        std::unique_ptr<FBL_BitSet> set(recordSets.empty() ? nullptr : recordSets[0]);
        for (size_t i = 1; i < recordSets.size(); ++i) delete recordSets[i];
        auto* ids = set ? new FBL_ArraySet(*set) : new FBL_ArraySet();
        mJoinSet = std::make_unique<OBL_JoinSet_Ram>(1, ids, false);
        return;
    }
    OBL_JoinSet_Builder builder(mDataBase, from, parser->GetLinks(), std::move(recordSets));
    builder.Build();
    mJoinSet.reset(builder.GetResult(mTables, parser->IsFromDistinct()));
}

void OBL_CursorTable_Indirect::ApplyDistinct(OBL_Parser* parser) {
    OBL_SortOrder order;
    std::vector<const FBL_BaseField*> used;
    const OBL_SortOrder& items = parser->GetSortOrder();
    for (uint32_t i = 1; i <= items.GetCount(); ++i) {
        const OBL_SortItem* item = items[i];
        // Only selected keys lead: the duplicates are judged on the
        // selected fields alone.
        if (item->mColumn == 0) continue;
        FBL_BaseField* key = GetField(item->mColumn);
        if (!key) throw xFBL_Exception(fbl::kSqlFieldNotFound);
        int32_t column = GetFieldColumn(item->mColumn);
        if (std::find(used.begin(), used.end(), key) != used.end()) continue;
        RequireOwnLevel(static_cast<uint32_t>(column), key->GetSourceField());
        used.push_back(key);
        order.Append(new OBL_SortItem(item->mColumn, item->mAscending != 0, key->GetSourceField(),
                                      static_cast<uint32_t>(column)));
    }
    // Every selected field takes part, whatever ORDER BY added: rows equal
    // in the sort keys but not in a selected field are not duplicates.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < mFields.size(); ++i) {
            FBL_BaseField* field = mFields[i].mField.get();
            if (!field) continue;
            const bool indexed = field->HasFlag(fbl::kFieldIndexed);
            if ((pass == 0) != indexed) continue;
            if (std::find(used.begin(), used.end(), field) != used.end()) continue;
            RequireOwnLevel(mFields[i].mColumn, field->GetSourceField());
            used.push_back(field);
            order.Append(new OBL_SortItem(static_cast<uint16_t>(i + 1), true, field->GetSourceField(),
                                          mFields[i].mColumn));
        }
    if (order.GetCount() == 0 || mJoinSet->GetRowCount() < 2) return;
    FBL_BitSet* groups = nullptr;
    mJoinSet->Sort(&order, nullptr, 0, &groups);
    std::unique_ptr<FBL_BitSet> owned(groups);
    if (owned) mJoinSet->RemoveDuplicates(*owned);
}

void OBL_CursorTable_Indirect::ApplyOrderBy(OBL_Parser* parser) {
    const OBL_SortOrder& items = parser->GetSortOrder();
    if (items.GetCount() == 0) return;
    OBL_SortOrder order;
    for (uint32_t i = 1; i <= items.GetCount(); ++i) {
        const OBL_SortItem* item = items[i];
        FBL_BaseField* key = item->mColumn ? GetField(item->mColumn) : item->mField;
        if (!key) throw xFBL_Exception(fbl::kSqlFieldNotFound);
        // A selected key sorts by its own result table (an alias of a
        // self-join is its own column); any other by the first result table
        // that owns it.
        int32_t column = item->mColumn ? GetFieldColumn(item->mColumn) : ColumnOfField(key);
        if (column < 0) throw xFBL_Exception(fbl::kOrderByField);
        RequireOwnLevel(static_cast<uint32_t>(column), key->GetSourceField());
        // The sort reads the schema field's order, not the shadow's.
        order.Append(new OBL_SortItem(item->mColumn, item->mAscending != 0, key->GetSourceField(),
                                      static_cast<uint32_t>(column)));
    }
    if (mJoinSet->GetRowCount() < 2) return;
    mJoinSet->Sort(&order, nullptr, 0, nullptr);
}

void OBL_CursorTable_Indirect::TestReadOnly(OBL_Parser* parser) {
    mReadOnly = 0;
    if (mTables.size() <= 1) return;
    const SQL_LinkArray& links = parser->GetLinks();
    for (uint32_t i = 1; i <= links.GetCount(); ++i)
        if (links[i]->mLink && links[i]->mLink->HasNonSimpleBranch()) mReadOnly = 1;
}

void OBL_CursorTable_Indirect::Build(OBL_Parser* parser) {
    // A statement that selects nothing has no table to show.
    if (parser->GetSelectEntries().GetCount() == 0) throw xFBL_Exception(fbl::kSyntaxError);
    BuildRows(parser, false);
    if (parser->IsDistinct()) {
        ApplyDistinct(parser);
        // A key that is not selected takes no part in the duplicates: the
        // rows are ordered by it afterwards (a stable sort keeps the rest).
        const OBL_SortOrder& items = parser->GetSortOrder();
        bool unselected = false;
        for (uint32_t i = 1; i <= items.GetCount(); ++i) unselected = unselected || items[i]->mColumn == 0;
        if (unselected) ApplyOrderBy(parser);
    } else {
        ApplyOrderBy(parser);
    }
    TestReadOnly(parser);
    mCurrentRow = 0;
}

// ---- changing

void OBL_CursorTable_Indirect::RequireOneTable() const {
    if (mTables.size() != 1)
        throw xFBL_Exception(fbl::kCantBeUpdated, "A result of several tables can't be changed as a whole");
}

bool OBL_CursorTable_Indirect::PositionTables() {
    if (mCurrentRow == 0 || mCurrentRow > GetRecordCount()) return false;
    std::vector<uint32_t> ids;
    ReadRow(mCurrentRow, ids);
    for (size_t i = 0; i < mTables.size(); ++i)
        if (ids[i]) SQL_BaseObjectOf(mTables[i])->GoToRecord(ids[i]);
    return true;
}

bool OBL_CursorTable_Indirect::AddRecord() {
    if (!mJoinSet) return false;
    for (OBL_Object* t : mTables) SQL_BaseObjectOf(t)->SetBlank();
    std::vector<uint32_t> ids(mTables.size(), 0);
    for (size_t c = 0; c < mTables.size(); ++c) {
        OBL_BaseObject* object = SQL_BaseObjectOf(mTables[c]);
        for (ResultField& f : mFields) {
            FBL_BaseField* field = f.mField.get();
            if (!field || f.mColumn != c || field->IsMethod() || !field->HasFlag(fbl::kFieldStored)) continue;
            field->GetSourceField()->AssignFromField(field);
            field->SetChanged(false);
        }
        ids[c] = object->AddRecord();
    }
    mJoinSet->AppendTuple(ids.data());
    mCurrentRow = mJoinSet->GetRowCount();
    LoadCurrentRow();
    return true;
}

bool OBL_CursorTable_Indirect::UpdateRecord() {
    if (mCurrentRow == 0 || mCurrentRow > GetRecordCount()) return false;
    std::vector<uint32_t> ids;
    ReadRow(mCurrentRow, ids);
    // A change to a table the row has no record of cannot be stored:
    // nothing is written then.
    for (ResultField& f : mFields)
        if (f.mField && f.mField->IsChanged() && !f.mField->IsMethod() && ids[f.mColumn] == 0) return false;
    for (size_t c = 0; c < mTables.size(); ++c) {
        if (ids[c] == 0) continue;
        OBL_BaseObject* object = SQL_BaseObjectOf(mTables[c]);
        bool any = false;
        for (ResultField& f : mFields)
            any = any || (f.mField && f.mColumn == c && f.mField->IsChanged() && !f.mField->IsMethod());
        if (!any) continue;
        if (!object->GoToRecord(ids[c])) return false;
        for (ResultField& f : mFields) {
            FBL_BaseField* field = f.mField.get();
            if (!field || f.mColumn != c || !field->IsChanged() || field->IsMethod()) continue;
            field->GetSourceField()->AssignFromField(field);
            field->SetChanged(false);
        }
        object->UpdateRecord();
    }
    LoadCurrentRow();
    return true;
}

bool OBL_CursorTable_Indirect::DeleteRecord() {
    if (mCurrentRow == 0 || mCurrentRow > GetRecordCount()) return false;
    std::vector<uint32_t> ids;
    ReadRow(mCurrentRow, ids);
    // Every record of the row goes, or none: each is asked first.
    std::vector<std::pair<OBL_BaseObject*, uint32_t>> targets;
    for (size_t c = 0; c < mTables.size(); ++c) {
        if (ids[c] == 0) continue;
        OBL_BaseObject* object = SQL_BaseObjectOf(mTables[c]);
        if (std::find(targets.begin(), targets.end(), std::make_pair(object, ids[c])) != targets.end()) continue;
        if (!object->GoToRecord(ids[c]) || !object->CanDeleteRecord()) return false;
        targets.emplace_back(object, ids[c]);
    }
    // A record that another record of the row points at goes last: the
    // pointer's record goes first, so that a delete cut off part way has not
    // rewritten a pointer of a record it keeps.
    auto pointedAt = [&](OBL_BaseObject* object) {
        for (auto& [other, id] : targets) {
            if (other == object) continue;
            for (OBL_Link* link : other->GetLinks())
                if (link->GetBranchCount() == 2 && link->GetBranchObject(1) == other &&
                    link->GetBranchObject(2) == object)
                    return true;
        }
        return false;
    };
    std::stable_sort(targets.begin(), targets.end(),
                     [&](const auto& a, const auto& b) { return !pointedAt(a.first) && pointedAt(b.first); });
    for (auto& [object, id] : targets) {
        // A delete before may have taken this record with it (a link's
        // deletion control).
        if (!object->GoToRecord(id)) continue;
        object->DeleteRecord();
    }
    RemoveDeadRows();
    if (mCurrentRow > GetRecordCount()) mCurrentRow = GetRecordCount();
    GoToRecord(mCurrentRow);
    return true;
}

void OBL_CursorTable_Indirect::RemoveDeadRows() {
    // Rows that name a record no longer there leave the result: its id will
    // be given to another record.
    const uint32_t rows = GetRecordCount();
    if (rows == 0) return;
    std::vector<std::unique_ptr<FBL_BitSet>> live(mTables.size());
    for (size_t c = 0; c < mTables.size(); ++c) {
        live[c].reset(SQL_BaseObjectOf(mTables[c])->GetAllRecords());
    }
    const uint32_t width = mJoinSet->GetWidth();
    FBL_BitSet keep(rows);
    bool anyDead = false;
    std::vector<uint32_t> ids(width);
    mJoinSet->GoToRow(1);
    for (uint32_t r = 1; r <= rows; ++r) {
        mJoinSet->GetRowIDs(ids.data());
        bool alive = true;
        for (size_t c = 0; c < width && alive; ++c) alive = ids[c] == 0 || live[c]->Include(ids[c]);
        if (alive)
            keep.Append(r);
        else
            anyDead = true;
    }
    if (!anyDead) return;
    // The current row follows the rows before it that went.
    uint32_t before = 0;
    for (uint32_t r = 1; r < mCurrentRow && r <= rows; ++r)
        if (!keep.Include(r)) ++before;
    mJoinSet->RemoveDuplicates(keep);
    mCurrentRow = mCurrentRow > before ? mCurrentRow - before : 0;
    if (mCurrentRow == 0 && GetRecordCount()) mCurrentRow = 1;
}

bool OBL_CursorTable_Indirect::DeleteAllRecords() {
    if (!mJoinSet) return false;
    bool deleted = false;
    if (mTables.size() == 1) {
        FBL_ArraySet* ids = mJoinSet->GetStorage();
        if (ids && ids->GetCount()) {
            OBL_BaseObject* object = SQL_BaseObjectOf(mTables[0]);
            FBL_BitSet set(MaxRecordOf(object), *ids);
            object->DeleteRecords(&set);
        }
        deleted = true;
    }
    mJoinSet->MakeEmpty();
    mCurrentRow = 0;
    SetBlank();
    // A join only empties the result: its records stay, and the answer says
    // that nothing stored went.
    return deleted;
}

void OBL_CursorTable_Indirect::RemoveRow(uint32_t row) {
    if (row == 0 || !mJoinSet) return;
    mJoinSet->DeleteRow(row);
}

void OBL_CursorTable_Indirect::DropRecord() {
    if (mCurrentRow == 0 || mCurrentRow > GetRecordCount()) return;
    RemoveRow(mCurrentRow);
    if (mCurrentRow > GetRecordCount()) mCurrentRow = GetRecordCount();
    GoToRecord(mCurrentRow);
}

bool OBL_CursorTable_Indirect::UpdateAllRecords() {
    if (mCurrentRow == 0 || mCurrentRow > GetRecordCount()) return false;
    RequireOneTable();
    FBL_ArraySet* ids = mJoinSet->GetStorage();
    if (!ids) return false;
    std::vector<ResultField*> changed;
    for (ResultField& f : mFields)
        if (f.mField && f.mField->IsChanged() && f.mField->HasFlag(fbl::kFieldStored) && !f.mField->IsMethod())
            changed.push_back(&f);
    if (GetRecordCount() > 1)
        for (ResultField* f : changed)
            if (f->mField->HasFlag(fbl::kFieldUnique)) return false;
    OBL_BaseObject* object = SQL_BaseObjectOf(mTables[0]);
    FBL_BitSet set(MaxRecordOf(object), *ids);
    for (ResultField* f : changed) {
        FBL_BaseField* field = f->mField.get();
        const uint8_t type = field->GetType();
        if (f->mInherited || type == fbl::kTypeFixedBinary || type == fbl::kTypeVarBinary ||
            fbl::IsBLOBFamilyType(type)) {
            // A replacement formula carries the value buffer's bytes only,
            // not a binary value's length or a BLOB's data, and it walks
            // its field's own records, not a child's: these go record by
            // record through the table's own update.
            for (uint32_t i = 1; i <= ids->GetCount(); ++i) {
                if (!object->GoToRecord(ids->GetItem(i))) continue;
                field->GetSourceField()->AssignFromField(field);
                object->UpdateRecord();
            }
            field->SetChanged(false);
            continue;
        }
        std::unique_ptr<FBL_ReplaceFormula> formula(
            field->IsNull() ? new FBL_ReplaceFormula(nullptr, 0)
                            : new FBL_ReplaceFormula(field->GetValuePointer(),
                                                     static_cast<uint16_t>(field->GetValueSize())));
        // The task owns the formula once its constructor returns.
        FBL_ApplyFormula task(field->GetSourceField(), formula.get(), &set, false, "Replacing...");
        formula.release();
        task.Run();
        field->SetChanged(false);
    }
    LoadCurrentRow();
    return true;
}

bool OBL_CursorTable_Indirect::ImportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter,
                                           uint8_t recordDelimiter, const char* name) {
    std::unique_ptr<FBL_File> owned(takeFile ? file : nullptr);
    RequireOneTable();
    if (!mJoinSet) return false;
    owned.release();
    FBL_TextImporter importer(file, takeFile, fieldDelimiter, recordDelimiter, name);
    importer.Prepare();
    if (!importer.IsReady()) return true;
    for (ResultField& f : mFields) importer.AddField(f.mField ? f.mField->GetSourceField() : nullptr);
    auto* added = new FBL_ArraySet(1000);
    importer.SetResultObject(added, true);
    // The records added before a failure are in the table, so they join the
    // result on that path too.
    auto join = [&] {
        if (added->GetCount() == 0) return;
        FBL_ArraySet* ids = mJoinSet->GetStorage();
        if (ids && ids->GetCount() != 0) {
            mJoinSet->SetStorage(ids->MakeUnion(added));
        } else {
            auto* copy = new FBL_ArraySet(added->GetCount());
            copy->AppendItems(added->GetBegin(), added->GetCount());
            copy->Sort();
            mJoinSet->SetStorage(copy);
        }
    };
    FBL_CleanUpOnFailure([&] { importer.Run(); }, [&] { FBL_DropFailure(join); });
    join();
    if (mCurrentRow > GetRecordCount()) mCurrentRow = 0;
    if (mCurrentRow) LoadCurrentRow();
    return true;
}

bool OBL_CursorTable_Indirect::ExportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter,
                                           uint8_t recordDelimiter, const char* name) {
    return ExportRows(file, takeFile, fieldDelimiter, recordDelimiter, name);
}
