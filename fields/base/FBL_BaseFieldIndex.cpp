// FBL_BaseField: index and order maintenance and diagnosis.
//
// The index object of a field is made on first need (attach, first search,
// flag change) by MakeIndex: a unique index for a Unique field. The index
// sees its table through the field: the table's record counts, and the
// build, which goes to the side the table handed the field (the build task)
// or, without one, reads the field's stored values itself. A field without an index object (there is
// no index class for its kind yet) is searched by reading its values
// (FBL_BaseFieldSearch.cpp); key maintenance then does nothing.
#include <exception>
#include <memory>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/base/FBL_BaseFieldIndex.h"
#include "fields/index/FBL_FieldIndexKeys.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_FieldOwner.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_BitSetFileLoad.h"
#include "fields/sort/FBL_FieldSorter.h"
#include "fields/sort/FBL_SM.h"

namespace {

// An index of a field that answers for the field's table. Its build goes to
// the side the table handed the field (the build task: sorted insertion,
// progress and stop); the build of its own below is there only because the
// tables layer is not yet here to hand one. It reads each stored value into
// a buffer of its own and lends it to the index as the current value, so the
// field's own value, flags and current record stay as they were; a value
// held twice in a unique field refuses the build with 344, as the task's
// build does.
template <class Index>
class FieldIndex : public Index, private FBL_IndexTable {
public:
    template <class... Extra>
    FieldIndex(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field, Extra... extra)
        : Index(dataFile, id, field, extra...) {
        this->SetTable(this);
    }

private:
    FBL_BaseField* Field() const { return static_cast<FBL_FieldIndexKeys*>(this->GetField())->GetBaseField(); }
    FBL_FieldTable* Table() const { return Field()->GetTable(); }

    uint32_t GetRecordCount() override { return Table() ? Table()->GetRecordCount() : 0; }
    uint32_t GetMaxRecord() override { return Table() ? Table()->GetMaxRecordID() : 0; }

    int32_t BuildIndex(FBL_SecondaryIndex& index) override {
        FBL_BaseField* field = Field();
        if (!field->GetTable()) return 0;
        if (FBL_IndexTable* side = field->GetIndexTable()) return side->BuildIndex(index);
        FBL_IndexKeys* keys = index.GetField();
        // The build opens the index it fills; after a failure the index
        // forgets what it loaded, so no close is owed.
        index.Open();
        fbl::ForEachStoredValue(
            field, [&](uint32_t) { index.CountNullValue(true); },
            [&](uint32_t r, uint8_t* value) {
                keys->LendValue(value);
                try {
                    index.InsertKey(r);
                } catch (...) {
                    keys->RestoreValue();
                    throw;
                }
                keys->RestoreValue();
            });
        index.Close();
        return 0;
    }
};

} // namespace

void fbl::DiscardFieldOrder(FieldDescriptor* descriptor) {
    if (!descriptor || !descriptor->mOrder) return;
    FBL_EmbededFile* order = descriptor->mOrder.AsFile();
    while (order->IsOpen()) order->Close();
    order->Delete();
    descriptor->mOrder.Free();
}

void fbl::ClearOrderEntry(FieldDescriptor* descriptor, uint32_t record) {
    if (!descriptor || !descriptor->mOrder) return;
    FBL_SM* order = descriptor->mOrder.Get();
    if (record >= order->GetPositions() || !order->Exists()) return;
    order->WriteValue(record, 0);
}

void fbl::OnOpenedIndex(FBL_SecondaryIndex& index, const std::function<void(bool built)>& change) {
    const bool built = index.OpenReportingBuild();
    FBL_StFileCloser<FBL_SecondaryIndex> close(&index);
    change(built);
}

void fbl::CountNullKey(FBL_SecondaryIndex& index) {
    OnOpenedIndex(index, [&](bool built) {
        if (!built) index.CountNullValue(true);
    });
}

namespace {

// The index of the field with the back reference set to the field that asks.
FBL_SecondaryIndex* IndexFor(FBL_BaseField* field) {
    FBL_SecondaryIndex* index = field->GetIndex();
    if (index) index->SetField(field);
    return index;
}

} // namespace

void FBL_BaseField::CreateIndexIfNeeded() {
    if (!mDescriptor || !HasFlag(fbl::kFieldIndexed) || !mTable || mDescriptor->mIndex) return;
    if (FBL_SecondaryIndex* index = MakeIndex(HasFlag(fbl::kFieldUnique))) mDescriptor->mIndex.Take(index);
    if (!mDescriptor->mOrder) GetFieldOrder(false);
}

FBL_SecondaryIndex* fbl::MakeFieldIndex(FBL_BaseField* field,
                                        const std::function<FBL_SecondaryIndex*(FBL_DataFile*, uint64_t)>& make) {
    FBL_FieldTable* table = field->GetTable();
    if (!table || !table->GetRecordFile()) return nullptr;
    FBL_DataBaseServices* db = field->GetDataBase();
    FBL_DataFile* file = db ? db->CreateTempFile(false) : nullptr;
    if (!file) return nullptr;
    const uint64_t id = fbl::FieldFileID(table->GetRecordFile()->GetID(), fbl::kKindIndex, field->GetFieldPosition());
    FBL_SecondaryIndex* index = make(file, id);
    FBL_FieldOwner* object = field->GetOwnerObject();
    if (object && object->IsEncrypted()) {
        index->SetCipher(object->GetEncryption(), false);
        index->SetCipher(object->GetDecryption(), true);
    }
    return index;
}

FBL_SecondaryIndex* FBL_BaseField::MakeIndex(bool unique) {
    return fbl::MakeFieldIndex(this, [&](FBL_DataFile* file, uint64_t id) -> FBL_SecondaryIndex* {
        // A Byte field takes one-byte-key pages (256 buckets of one key each),
        // also when it is Unique: its index files have that layout whatever the
        // flag. Other unique keys take unique-key pages, repeating keys counted
        // pages.
        if (GetType() == fbl::kTypeByte) return new FieldIndex<FBL_SXOnBYTE>(file, id, this, unique);
        if (unique) return new FieldIndex<FBL_SXUnique>(file, id, this);
        return new FieldIndex<FBL_SXNotUnique>(file, id, this);
    });
}

void FBL_BaseField::BuildIndexIfAttached() {
    if (mTable && GetIndex()) IndexFor(this)->CreateOrBuild();
}

void FBL_BaseField::CreateIndexStorage() {
    if (!GetIndex()) CreateIndexIfNeeded();
    if (FBL_SecondaryIndex* index = IndexFor(this)) index->Create();
}

void FBL_BaseField::DropIndex(bool alsoOrder) {
    if (!mTable || !mDescriptor) return;
    if (HasFlag(fbl::kFieldIndexed)) CreateIndexIfNeeded();
    if (FBL_EmbededFile* index = mDescriptor->mIndex.AsFile()) {
        if (index->Exists()) {
            while (index->IsOpen()) index->Close();
            index->Delete();
        }
    }
    if (!alsoOrder) return;
    // An order stored without an object here goes too.
    if (!mDescriptor->mOrder && mTable->GetRecordFile() && GetDataBase())
        mDescriptor->mOrder.Take(new FBL_SM(0, this));
    if (mDescriptor->mOrder && !mDescriptor->mOrder.Get()->Exists()) mDescriptor->mOrder.Free();
    fbl::DiscardFieldOrder(mDescriptor);
}

void FBL_BaseField::RebuildIndex() {
    if (!HasFlag(fbl::kFieldIndexed)) return;
    if (!GetIndex()) CreateIndexIfNeeded();
    if (FBL_SecondaryIndex* index = IndexFor(this)) index->Rebuild();
}

bool FBL_BaseField::EnsureIndex() {
    if (HasFlag(fbl::kFieldIndexed) && !GetIndex()) CreateIndexIfNeeded();
    FBL_SecondaryIndex* index = IndexFor(this);
    if (!index) return false;
    if (!index->Exists()) index->CreateOrBuild();
    return true;
}

void FBL_BaseField::InsertKeyIntoIndex(uint32_t record, FBL_KeyCollector* collector, const void* value,
                                       bool updateOrder) {
    if (record == 0) record = mRecord;
    if (updateOrder) fbl::DiscardFieldOrder(mDescriptor);
    if (IsMethod()) CalculateValue(record, mValue);
    if (GetNullFile() && IsNull()) {
        if (collector) return;  // the build counts NULL values itself
        if (FBL_SecondaryIndex* index = IndexFor(this)) fbl::CountNullKey(*index);
        return;
    }
    if (collector) {
        uint8_t* key = collector->GetKeyBuffer();
        if (value) {
            std::memcpy(key, value, GetKeySize());
        } else {
            GetValue(key);
        }
        collector->AddKey(record);
        return;
    }
    if (FBL_SecondaryIndex* index = IndexFor(this)) index->InsertRecordKey(record);
}

void FBL_BaseField::RemoveKeyFromIndex(bool updateOrder, uint32_t record) {
    if (record == 0) record = mRecord;
    // The record leaves the stored order (rank 0) without making it stale.
    if (updateOrder) fbl::ClearOrderEntry(mDescriptor, record);
    if (IsMethod()) CalculateValue(record, mValue);
    FBL_SecondaryIndex* index = IndexFor(this);
    if (!index) return;
    if (GetNullFile() && IsNull()) {
        if (!index->Exists()) return;
        FBL_StFileOpener<FBL_SecondaryIndex> open(index);
        index->CountNullValue(false);
        return;
    }
    index->RemoveRecordKey(record);
}

uint8_t FBL_BaseField::GetFirstByte(const void* value) {
    const KeyDescriptor* key = GetKeyDescriptor();
    if (!key || !key->mFirstByte) return 0;
    return key->mFirstByte(value ? value : mValue);
}

FBL_SM* FBL_BaseField::GetFieldOrder(bool build) {
    if (!mTable || !mDescriptor || !GetDataBase()) return nullptr;
    FBL_DataBaseFile* records = mTable->GetRecordFile();
    if (!records || !records->IsOpen()) return nullptr;
    if (!HasFlag(fbl::kFieldIndexed)) SetFlags(fbl::kFieldIndexed, true);
    // An order file left from an earlier opening of the database never
    // passes for current.
    FBL_SM* order = CurrentFieldOrder(mTable->GetMaxRecordID(), false);
    if (order || !build) return order;
    FBL_SM* fresh = fbl::MakeFieldOrder(this);
    if (fresh) mDescriptor->mOrder.Take(fresh);
    return fresh;
}

FBL_SM* FBL_BaseField::CurrentFieldOrder(uint32_t maxID, bool adoptStored) {
    // An object made here counts no positions, so that only a file this
    // object built, or one adopted below, passes for current.
    if (!mDescriptor->mOrder) mDescriptor->mOrder.Take(new FBL_SM(0, this));
    FBL_SM* order = mDescriptor->mOrder.Get();
    if (order->Exists()) {
        // A current order is shared: every caller gets the same open object.
        if (order->GetPositions() == uint64_t{maxID} + 1) {
            if (!order->IsOpen()) order->Open();
            return order;
        }
        // The stored file of an earlier attach takes its positions from its
        // length, and is used again rather than rebuilt.
        if (adoptStored && order->GetPositions() == 0 && !order->IsOpen() &&
            order->GetLength() == (uint64_t{maxID} + 1) * 4) {
            mDescriptor->mOrder.Take(new FBL_SM(maxID + 1, this));
            order = mDescriptor->mOrder.Get();
            order->Open();
            return order;
        }
        order->Discard();
    }
    mDescriptor->mOrder.Free();
    return nullptr;
}

FBL_SM* fbl::MakeFieldOrder(FBL_BaseField* field) {
    FBL_FieldTable* table = field->GetTable();
    const uint32_t maxID = table ? table->GetMaxRecordID() : 0;
    if (maxID == 0) return nullptr;
    if (field->HasFlag(fbl::kFieldIndexed) && !field->GetIndex()) field->CreateIndexIfNeeded();
    FBL_SecondaryIndex* index = IndexFor(field);
    if (!index) return nullptr;
    index->Open();
    // A well-ordered index is read front to back through one window.
    struct Window {
        FBL_SecondaryIndex* index;
        bool set = false;
        ~Window() {
            if (set) index->SetCacheWindow(0, 0);
        }
    } window{index};
    std::unique_ptr<FBL_SM> order;
    FBL_CleanUpOnFailure(
        [&] {
            if (index->GetDisorder() < 21) {
                index->SetCacheWindow(0, index->GetLength());
                window.set = true;
            }
            order.reset(new FBL_SM(maxID + 1, field));
            order->Create();
            order->Open();
            // NULL values have no key: they all come first, at position 1.
            uint32_t first = 1;
            if (field->HasFlag(fbl::kFieldNullable)) {
                std::unique_ptr<FBL_BitSet> nulls(field->FindNull());
                FBL_BitSetIterator it(*nulls);
                for (uint32_t r = it.FirstValue(); r != 0 && r <= maxID; r = it.NextValue()) order->WriteValue(r, 1);
                first = 2;
            }
            index->WriteOrder(*order, first);
        },
        [&] {
            if (order) FBL_DropFailure([&] { order->Discard(); });
            FBL_DropFailure([&] { index->Close(); });
        });
    index->Close();
    return order.release();
}

FBL_FieldSorter* FBL_BaseField::MakeSorter(uint32_t total, FBL_Task* task) {
    std::unique_ptr<FBL_FieldSorter> sorter(new FBL_FieldSorter(this, total, task));
    sorter->Init();
    return sorter.release();
}

void FBL_BaseField::DefragmentIndex(uint32_t argument) {
    if (HasFlag(fbl::kFieldIndexed) && !GetIndex()) CreateIndexIfNeeded();
    if (FBL_SecondaryIndex* index = GetIndex()) index->Defragment(argument);
}

void FBL_BaseField::FlushIndex() {
    if (FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr) index->Flush();
}

// ---- diagnosis ----

bool FBL_BaseField::Diagnose(FBL_String* report, bool verbose) {
    if (verbose && report) {
        FBL_String typeName;
        GetResourceString(&typeName, GetType());
        report->Append("-----> Field: \"");
        report->Append(mName);
        report->Append("' of type ");
        report->Append(typeName);
        report->Append("\n");
    }
    bool ok = true;
    FBL_String problems;
    if (mDescriptor && mDescriptor->mMethodError) {
        ok = false;
        problems.Append("(!) The formula \"");
        if (mDescriptor->mMethodText) problems.Append(*mDescriptor->mMethodText);
        problems.Append("\" does not compile (error ");
        problems.AppendLong(mDescriptor->mMethodError);
        problems.Append("): its values are NULL.\n");
    }
    if (!IsMethod()) {
        ok = mTable && mTable->GetRecordCount() != 0 ? DiagnoseRecordCount(&problems, verbose)
                                                    : DiagnoseEmptyTable(&problems, verbose);
    }
    if (verbose && report) {
        if (ok) {
            report->Append("All right.\n\n");
        } else {
            report->Append("Problems found!\n\n");
            report->Append(problems);
            report->Append("\n\n");
        }
    }
    return ok;
}

bool FBL_BaseField::DiagnoseEmptyTable(FBL_String*, bool) { return true; }

bool FBL_BaseField::DiagnoseRecordCount(FBL_String* problems, bool verbose) {
    const uint32_t n = mTable ? mTable->GetMaxRecordID() : 0;
    FBL_EmbededFile* values = GetValueFile();
    const uint32_t size = GetValueSize();
    const uint64_t length = values ? values->GetLength() : 0;
    const uint64_t m = size ? length / size : 0;
    if (m == n) return true;
    // An enciphered file is stored in whole 1,024-byte units: its length may
    // run to the end of the unit that holds the last slot.
    if (values && values->GetEncryption() && size) {
        const uint64_t exact = uint64_t{n} * size;
        if (length >= exact && length == (exact + 1023) / 1024 * 1024) return true;
    }
    if (verbose && problems) {
        problems->Append("(!) Table has ");
        problems->AppendULong(n);
        problems->Append(" physical records");
        problems->Append(" but field has ");
        problems->AppendULLong(m);
        problems->Append("\n");
    }
    return false;
}
