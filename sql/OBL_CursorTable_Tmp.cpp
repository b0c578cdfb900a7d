#include "sql/OBL_CursorTable_Tmp.h"

#include <cstring>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_File.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_SortItem.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Binary.h"
#include "fields/types/BF_String.h"
#include "sql/OBL_CursorTable_Indirect.h"
#include "sql/OBL_JoinSetRam.h"
#include "sql/OBL_SelectParser.h"

using namespace fbl;

namespace {

enum class Number { kNone, kUnsigned, kSigned, kFloating };

Number NumberKind(uint8_t type) {
    switch (type) {
    case kTypeBoolean:
    case kTypeByte:
    case kTypeUShort:
    case kTypeULong:
    case kTypeUMedium:
    case kTypeULLong: return Number::kUnsigned;
    case kTypeShort:
    case kTypeLong:
    case kTypeMedium:
    case kTypeLLong: return Number::kSigned;
    case kTypeFloat:
    case kTypeDouble: return Number::kFloating;
    default: return Number::kNone;
    }
}

// The field's current value as a number of its kind.
uint64_t UnsignedValue(FBL_BaseField* field) {
    const uint8_t* p = field->GetValuePointer();
    switch (field->GetType()) {
    case kTypeBoolean:
    case kTypeByte: return p[0];
    case kTypeUShort: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case kTypeUMedium: return Load24(p);
    case kTypeULong: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
}

int64_t SignedValue(FBL_BaseField* field) {
    const uint8_t* p = field->GetValuePointer();
    switch (field->GetType()) {
    case kTypeShort: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case kTypeMedium: return static_cast<int32_t>(Load24(p) << 8) >> 8;
    case kTypeLong: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
}

double FloatingValue(FBL_BaseField* field) {
    const uint8_t* p = field->GetValuePointer();
    if (field->GetType() == kTypeFloat) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

// The sum of a column's values over a run of rows.
struct Accumulator {
    Number mKind = Number::kNone;
    uint64_t mUnsigned = 0;
    int64_t mSigned = 0;
    double mFloating = 0;
    uint64_t mCount = 0;

    void Add(FBL_BaseField* field) {
        switch (mKind) {
        case Number::kUnsigned: mUnsigned += UnsignedValue(field); break;
        case Number::kSigned: mSigned = static_cast<int64_t>(static_cast<uint64_t>(mSigned) +
                                                             static_cast<uint64_t>(SignedValue(field)));
            break;
        case Number::kFloating: mFloating += FloatingValue(field); break;
        default: break;
        }
        ++mCount;
    }
    double AsDouble() const {
        switch (mKind) {
        case Number::kUnsigned: return static_cast<double>(mUnsigned);
        case Number::kSigned: return static_cast<double>(mSigned);
        default: return mFloating;
        }
    }
};

bool IsNullNow(FBL_BaseField* field) {
    if (field->IsMethod()) return field->GetNullFlag() && field->HasFlag(kFieldNullable);
    return field->IsNull();
}

void PutULong(FBL_BaseField* column, uint64_t value) {
    const uint32_t v = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    column->PutValue(&v);
}

FBL_String AggregateText(const SQL_SelectExpr* e) {
    const char* word = "";
    switch (e->mKind) {
    case OBL_Parser::kTokCountAll: return FBL_String("Count(*)");
    case OBL_Parser::kTokCount: word = "Count"; break;
    case OBL_Parser::kTokSum: word = "Sum"; break;
    case OBL_Parser::kTokAvg: word = "Avg"; break;
    case OBL_Parser::kTokMin: word = "Min"; break;
    case OBL_Parser::kTokMax: word = "Max"; break;
    default: break;
    }
    FBL_String text(word);
    text.Append("(");
    if (e->mDistinct) text.Append("DISTINCT ");
    if (e->mField) text.Append(e->mField->GetName());
    text.Append(")");
    return text;
}

// A sum or an average into its column, by the column's type.
void WriteSum(FBL_BaseField* column, bool average, Number kind, uint64_t u, int64_t s, double d, uint64_t count) {
    if (average) {
        const double total = kind == Number::kUnsigned ? static_cast<double>(u)
                             : kind == Number::kSigned ? static_cast<double>(s)
                                                       : d;
        const double v = total / static_cast<double>(count);
        column->PutValue(&v);
        return;
    }
    switch (column->GetType()) {
    case kTypeULLong: column->PutValue(&u); break;
    case kTypeLLong: {
        const int64_t v = kind == Number::kUnsigned ? static_cast<int64_t>(u) : s;
        column->PutValue(&v);
        break;
    }
    default: column->PutValue(&d); break;
    }
}

struct Group {
    uint32_t mFirst;
    uint32_t mLast;
    uint32_t mRecord = 0;
};

} // namespace

OBL_CursorTable_Tmp::OBL_CursorTable_Tmp(OBL_DataBase* db) : OBL_CursorTable_Base(db) {}

OBL_CursorTable_Tmp::~OBL_CursorTable_Tmp() {
    // The "tmp" object is this table's alone: its storage goes with it, so
    // that the next temporary object that takes its id starts empty.
    if (!mTmp) return;
    OBL_BaseObject* tmp = mTmp;
    mTmp = nullptr;
    try {
        if (!tmp->IsReadOnly()) {
            tmp->Remove();
            return;
        }
    } catch (...) {
        // A failed removal cannot be reported from a destructor; the object
        // is deleted below all the same.
    }
    delete tmp;
}

uint16_t OBL_CursorTable_Tmp::GetFieldCount() { return mTmp ? mTmp->GetFieldCount(0) : 0; }

FBL_BaseField* OBL_CursorTable_Tmp::GetField(uint16_t position) {
    return mTmp && position >= 1 && position <= GetFieldCount() ? mTmp->GetField(position) : nullptr;
}

uint32_t OBL_CursorTable_Tmp::GetRecordCount() { return mRows ? mRows->GetCount() : 0; }

void OBL_CursorTable_Tmp::LoadCurrentRow() {
    if (!mTmp || !mRows || mCurrentRow == 0 || mCurrentRow > mRows->GetCount()) return;
    mTmp->GoToRecord(mRows->GetItem(mCurrentRow));
}

void OBL_CursorTable_Tmp::ReadRowValues(OBL_RowValueList& values, uint32_t record) {
    const uint16_t count = GetFieldCount();
    values.resize(count);
    for (uint16_t i = 1; i <= count; ++i) {
        FBL_BaseField* field = GetField(i);
        OBL_RowValue& value = values[i - 1];
        value.mBuffer.assign(field->GetValueSize(), 0);
        value.mNull = 1;
        if (record == 0 || IsBLOBFamilyType(field->GetType())) continue;
        const uint32_t current = field->GetCurrentRecord();
        std::vector<uint8_t> saved(field->GetValuePointer(), field->GetValuePointer() + field->GetValueSize());
        const bool wasNull = field->GetNullFlag();
        field->LoadRecord(record);
        value.mNull = field->IsNull() ? 1 : 0;
        std::memcpy(value.mBuffer.data(), field->GetValuePointer(), value.mBuffer.size());
        std::memcpy(field->GetValuePointer(), saved.data(), saved.size());
        field->SetCurrentRecord(current);
        field->SetNullFlag(wasNull);
        field->SetChanged(false);
    }
}

bool OBL_CursorTable_Tmp::ImportASCII(FBL_File* file, bool takeFile, uint8_t, uint8_t, const char*) {
    if (takeFile) delete file;
    throw xFBL_Exception(kCantBeUpdated, "An aggregate result can't be changed");
}

bool OBL_CursorTable_Tmp::ExportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter,
                                      uint8_t recordDelimiter, const char* name) {
    return ExportRows(file, takeFile, fieldDelimiter, recordDelimiter, name);
}

void OBL_CursorTable_Tmp::Build(OBL_Parser* parser) {
    const SQL_SelectArray& select = parser->GetSelectEntries();
    const uint32_t entries = select.GetCount();

    // SUM and AVG add numbers: any other field is refused before anything
    // is made.
    for (uint32_t s = 1; s <= entries; ++s) {
        const SQL_SelectExpr* e = select[s];
        if ((e->mKind == OBL_Parser::kTokSum || e->mKind == OBL_Parser::kTokAvg) &&
            (!e->mField || NumberKind(e->mField->GetType()) == Number::kNone))
            throw xFBL_Exception(kWrongFieldType);
    }

    // 1. The temporary object, marked so when it is made (a negative id).
    mTmp = mDataBase->NewBaseObject("tmp", 0, nullptr, true);
    mTmp->InitTables();

    // 2. The columns, under names of their own first (two entries may show
    // the same text) and then the text they show.
    std::vector<FBL_BaseField*> columns(entries + 1, nullptr);
    for (uint32_t s = 1; s <= entries; ++s) {
        const SQL_SelectExpr* e = select[s];
        FBL_BaseField* f = e->mField;
        uint8_t type = kTypeULong;
        uintptr_t first = 0;
        uintptr_t second = 0;
        FBL_String shown;
        bool nullable = true;
        switch (e->mKind) {
        case OBL_Parser::kTokField:
        case OBL_Parser::kTokMin:
        case OBL_Parser::kTokMax:
            type = f->GetType() == kTypeObjectPtr ? uint8_t{kTypeULong} : f->GetType();
            if (type == kTypeString || type == kTypeVarChar) first = f->GetMaxTextLength();
            if (type == kTypeFixedBinary)
                if (auto* b = dynamic_cast<BF_FixedBinary*>(f)) first = b->GetLength();
            if (type == kTypeVarBinary)
                if (auto* b = dynamic_cast<BF_VarBinary*>(f)) first = b->GetLength();
            if (type == kTypeBLOB || type == kTypePicture || type == kTypeText)
                if (auto* b = dynamic_cast<BF_BLOB*>(f)) first = b->GetSegmentSize();
            shown = e->mKind == OBL_Parser::kTokField ? f->GetName() : AggregateText(e);
            if (e->mKind == OBL_Parser::kTokField) nullable = f->HasFlag(kFieldNullable);
            break;
        case OBL_Parser::kTokSum: {
            const Number n = NumberKind(f->GetType());
            type = n == Number::kFloating ? kTypeDouble : n == Number::kUnsigned ? kTypeULLong : kTypeLLong;
            // Boolean and Byte count up from zero, but their sums stay with
            // the signed column, as the signed integers do.
            if (f->GetType() == kTypeBoolean || f->GetType() == kTypeByte) type = kTypeLLong;
            shown = AggregateText(e);
            break;
        }
        case OBL_Parser::kTokAvg:
            type = kTypeDouble;
            shown = AggregateText(e);
            break;
        default:
            type = kTypeULong;
            shown = AggregateText(e);
            break;
        }
        FBL_String internal("c");
        internal.AppendULong(s);
        FBL_BaseField* column = mTmp->AddField(internal.c_str(), type, first, second);
        if (!column) throw xFBL_Exception(kWrongFieldType);
        if (nullable) column->SetFlags(kFieldNullable, false);
        column->SetName(shown.c_str(), false);
        columns[s] = column;
    }

    // 3. The rows to aggregate: every FROM entry, the WHERE condition, the
    // join.
    OBL_CursorTable_Indirect rows(mDataBase);
    rows.BuildRows(parser, true);
    OBL_JoinSet_Ram* joinSet = rows.GetJoinSet();
    const uint32_t n = rows.GetRecordCount();

    // The grouping items: one per GROUP BY field.
    const FBL_Array<FBL_BaseField*>& groupBy = parser->GetGroupBy();
    auto groupItems = [&](OBL_SortOrder& order) {
        for (uint32_t g = 1; g <= groupBy.GetCount(); ++g) {
            const int32_t column = rows.ColumnOfField(groupBy[g]);
            if (column < 0) throw xFBL_Exception(kOrderByField);
            rows.RequireOwnLevel(static_cast<uint32_t>(column), groupBy[g]);
            order.Append(new OBL_SortItem(0, true, groupBy[g], static_cast<uint32_t>(column)));
        }
    };
    // The runs of rows equal under the order (member p: row p starts one).
    auto sortRuns = [&](OBL_SortOrder& order) -> std::unique_ptr<FBL_BitSet> {
        FBL_BitSet* runs = nullptr;
        if (n && order.GetCount()) joinSet->Sort(&order, nullptr, 0, &runs);
        std::unique_ptr<FBL_BitSet> owned(runs);
        if (!owned) {
            owned = std::make_unique<FBL_BitSet>(n ? n : 1);
            if (n) owned->Append(1);
        }
        return owned;
    };

    // 4. The groups: with GROUP BY the runs of equal grouping values (none
    // over no rows), else one over every row (also over none).
    std::vector<Group> groups;
    {
        OBL_SortOrder order;
        groupItems(order);
        std::unique_ptr<FBL_BitSet> starts = sortRuns(order);
        if (groupBy.GetCount() == 0) {
            groups.push_back({1, n});
        } else {
            for (uint32_t r = 1; r <= n; ++r) {
                if (starts->Include(r) || groups.empty()) {
                    if (!groups.empty()) groups.back().mLast = r - 1;
                    groups.push_back({r, n});
                }
            }
        }
    }

    // The columns that need no order of their own, one record per group.
    for (Group& g : groups) {
        mTmp->SetBlank();
        const bool empty = g.mLast < g.mFirst;
        for (uint32_t s = 1; s <= entries; ++s) {
            const SQL_SelectExpr* e = select[s];
            FBL_BaseField* column = columns[s];
            FBL_BaseField* source = rows.GetField(static_cast<uint16_t>(s));
            if (e->mKind == OBL_Parser::kTokCountAll) {
                PutULong(column, empty ? 0 : g.mLast - g.mFirst + 1);
                continue;
            }
            if (e->mDistinct || e->mKind == OBL_Parser::kTokMin || e->mKind == OBL_Parser::kTokMax) {
                if (e->mKind == OBL_Parser::kTokCount) PutULong(column, 0);
                continue;
            }
            if (e->mKind == OBL_Parser::kTokField) {
                // A plain field shows its group's value; without GROUP BY
                // there is no one value to show.
                if (empty || groupBy.GetCount() == 0) continue;
                rows.GoToRecord(g.mFirst);
                if (!IsNullNow(source)) column->AssignFromField(source);
                continue;
            }
            Accumulator sum;
            sum.mKind = NumberKind(source->GetType());
            for (uint32_t r = g.mFirst; !empty && r <= g.mLast; ++r) {
                rows.LoadFieldAtRow(source, r);
                if (!IsNullNow(source)) sum.Add(source);
            }
            if (e->mKind == OBL_Parser::kTokCount) {
                PutULong(column, sum.mCount);
            } else if (sum.mCount) {
                WriteSum(column, e->mKind == OBL_Parser::kTokAvg, sum.mKind, sum.mUnsigned, sum.mSigned,
                         sum.mFloating, sum.mCount);
            }
        }
        g.mRecord = mTmp->AddRecord();
    }

    // The columns that take an order of their own: DISTINCT aggregates and
    // MIN, MAX. Sorting by the grouping fields and then the column's field
    // keeps every group's rows together, so each group is the same run of
    // rows as above, ordered by the field (NULL first).
    for (uint32_t s = 1; s <= entries && n; ++s) {
        const SQL_SelectExpr* e = select[s];
        const bool minMax = e->mKind == OBL_Parser::kTokMin || e->mKind == OBL_Parser::kTokMax;
        if (!minMax && !e->mDistinct) continue;
        FBL_BaseField* column = columns[s];
        FBL_BaseField* source = rows.GetField(static_cast<uint16_t>(s));
        OBL_SortOrder order;
        groupItems(order);
        const int32_t fieldColumn = rows.ColumnOfField(e->mField);
        if (fieldColumn < 0) throw xFBL_Exception(kOrderByField);
        rows.RequireOwnLevel(static_cast<uint32_t>(fieldColumn), e->mField);
        order.Append(new OBL_SortItem(0, true, e->mField, static_cast<uint32_t>(fieldColumn)));
        std::unique_ptr<FBL_BitSet> starts = sortRuns(order);
        for (Group& g : groups) {
            if (g.mLast < g.mFirst) continue;
            bool have = false;
            Accumulator sum;
            sum.mKind = NumberKind(source->GetType());
            uint32_t chosen = 0;
            for (uint32_t r = g.mFirst; r <= g.mLast; ++r) {
                if (!minMax && !starts->Include(r) && r != g.mFirst) continue;
                rows.LoadFieldAtRow(source, r);
                if (IsNullNow(source)) continue;
                if (minMax) {
                    // Ascending with NULL first: the first value is the
                    // least, the last the greatest.
                    if (e->mKind == OBL_Parser::kTokMin && !have) chosen = r;
                    if (e->mKind == OBL_Parser::kTokMax) chosen = r;
                    have = true;
                } else {
                    sum.Add(source);
                }
            }
            if (minMax && !have) continue;
            if (!minMax && e->mKind != OBL_Parser::kTokCount && sum.mCount == 0) continue;
            mTmp->GoToRecord(g.mRecord);
            if (minMax) {
                rows.LoadFieldAtRow(source, chosen);
                column->AssignFromField(source);
            } else if (e->mKind == OBL_Parser::kTokCount) {
                PutULong(column, sum.mCount);
            } else {
                WriteSum(column, e->mKind == OBL_Parser::kTokAvg, sum.mKind, sum.mUnsigned, sum.mSigned,
                         sum.mFloating, sum.mCount);
            }
            mTmp->UpdateRecord();
        }
    }

    // 5. The result order: ORDER BY over the columns, else record order.
    // The set is ours until the sort takes it (a key refused below must
    // not leave it behind).
    std::unique_ptr<FBL_BitSet> all(mTmp->GetAllRecords());
    const OBL_SortOrder& items = parser->GetSortOrder();
    if (items.GetCount() && all && all->GetCount() > 1) {
        OBL_SortOrder order;
        for (uint32_t i = 1; i <= items.GetCount(); ++i) {
            const OBL_SortItem* item = items[i];
            // A key that is not in the select list has no column here.
            if (item->mColumn == 0 || item->mColumn > entries) throw xFBL_Exception(kSqlFieldNotFound);
            order.Append(new OBL_SortItem(item->mColumn, item->mAscending != 0, columns[item->mColumn], 0));
        }
        FBL_ArraySet* sorted = mTmp->SortRecords(all.release(), &order);
        mRows.reset(sorted ? sorted : new FBL_ArraySet());
    } else {
        mRows.reset(all ? new FBL_ArraySet(*all) : new FBL_ArraySet());
    }
    mCurrentRow = 0;
}
