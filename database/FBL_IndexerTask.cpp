#include "database/FBL_IndexerTask.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "database/FBL_Table.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/index/FBL_FieldIndexKeys.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_FieldSorter.h"
#include "fields/types/BF_BLOB.h"

namespace {

class StKeyMutex {
public:
    explicit StKeyMutex(FBL_Mutex& mutex) : mMutex(mutex) { mMutex.Lock(kFBL_WaitForever); }
    ~StKeyMutex() { mMutex.Unlock(); }
    StKeyMutex(const StKeyMutex&) = delete;
    StKeyMutex& operator=(const StKeyMutex&) = delete;

private:
    FBL_Mutex& mMutex;
};

FBL_BaseField* FieldOf(FBL_SecondaryIndex* index) {
    auto* keys = dynamic_cast<FBL_FieldIndexKeys*>(index->GetField());
    if (!keys || !keys->GetBaseField()) FBL_RaiseAssertion();
    return keys->GetBaseField();
}

void CloseFully(FBL_File* file) {
    while (file->IsOpen()) file->Close();
}

// Sets the field's NULL flag and leaves its value bytes (the value size at
// the value pointer) as bytes holds them. SetNull and PutValue are the
// field's ways to set the flag, and each writes the value in its class's
// own form (String's PutValue takes a key form, a length byte first), so
// the bytes are copied back after it. bytes holds the value size.
void SetNullFlagKeepingValue(FBL_BaseField* field, bool null, const std::vector<uint8_t>& bytes) {
    if (null)
        field->SetNull();
    else
        field->PutValue(bytes.data());
    std::memcpy(field->GetValuePointer(), bytes.data(), bytes.size());
}

} // namespace

FBL_IndexerTask::FBL_IndexerTask(const char* name, FBL_SecondaryIndex* index) : FBL_Task(name), mIndex(index) {}

FBL_IndexerTask::~FBL_IndexerTask() { ReleaseBlock(); }

void FBL_IndexerTask::OnLockChange(uint32_t code, FBL_Block* block) {
    if (code == kFBL_BlockReleased && block == mBlock) mBlock = nullptr;
}

void FBL_IndexerTask::ReleaseBlock() {
    if (mBlock) {
        FBL_Block* block = mBlock;
        mBlock = nullptr;
        FBL_Block::Unlock(block);
    }
}

bool FBL_IndexerTask::TakesFastPath(FBL_BaseField* field) {
    FBL_EmbededFile* file = field->GetValueFile();
    return file && field->GetType() != fbl::kTypeVarChar && !field->HasFlag(fbl::kFieldMethod) &&
           !field->IsMethod() && !field->ValueFileIsSwapped();
}

void FBL_IndexerTask::Discard() {
    FBL_DropFailure([&] {
        CloseFully(mIndex);
    });
    FBL_DropFailure([&] {
        mIndex->Delete();
    });
    mIndex->DropCachedPages();
}

void FBL_IndexerTask::ResetFiles() {
    if (mValueFile) {
        mValueFile->SetReadAheadSize(0);
        mValueFile->SetCacheWindow(0, 0);
    }
    if (FBL_EmbededFile* blobs = std::exchange(mBLOBFile, nullptr)) {
        blobs->SetReadAheadSize(0);
        blobs->SetCacheWindow(0, 0);
        blobs->Close();
    }
}

void FBL_IndexerTask::Run() {
    StKeyMutex lock(mIndex->GetKeyMutex());
    SetState(kWorking);
    // An index that holds keys already is not built again.
    if (mIndex->Exists() && !mIndex->IsEmpty()) {
        SetState(kFinished);
        return;
    }
    mField = FieldOf(mIndex);
    mTable = mField->GetTable();
    mIndex->Create();
    if (!mTable || mTable->GetRecordCount() == 0) {
        SetState(kFinished);
        return;
    }
    try {
        Build();
    } catch (...) {
        // No half index stays behind for later searches to trust. Two
        // records of a unique field holding one value end here too: 344
        // goes on, as from every other build of a field's index.
        ReleaseBlock();
        ResetFiles();
        Discard();
        throw;
    }
    if (IsWorking()) Notify(kEnded);
    SetState(kFinished);
}

void FBL_IndexerTask::Build() {
    mValueFile = mField->GetValueFile();
    if (mValueFile) {
        mValueFile->Flush();
        mValueFile->SetReadAheadSize(kReadAhead);
        mValueFile->SetCacheWindow(0, mValueFile->GetLength());
    }
    // The field's own value, NULL flag and record come back after the
    // build: the value bytes as they were, whatever form the field's
    // PutValue takes.
    struct Restore {
        FBL_BaseField* field;
        std::vector<uint8_t> bytes;
        bool null;
        uint32_t record;
        ~Restore() {
            SetNullFlagKeepingValue(field, null, bytes);
            field->SetCurrentRecord(record);
        }
    } restore{mField,
              std::vector<uint8_t>(mField->GetValuePointer(), mField->GetValuePointer() + mField->GetValueSize()),
              mField->GetNullFlag(), mField->GetCurrentRecord()};

    ThreadYield();
    mIndex->Open();
    // A BLOB-family field's values are read from its BLOB file.
    if (dynamic_cast<BF_BLOB*>(mField) && mField->GetSecondFile()) {
        FBL_EmbededFile* blobs = mField->GetSecondFile();
        blobs->Open();
        mBLOBFile = blobs;
        blobs->SetReadAheadSize(kReadAhead);
        blobs->SetCacheWindow(0, blobs->GetLength());
    }
    mRecords.reset(mTable->GetAllRecords());
    mStageCount = 2;
    mKeyBuilder.reset(mField->MakeSorter(mTable->GetRecordCount(), this));
    mKeyBuilder->SetIndex(mIndex);
    mKeyBuilder->Init();

    if (!mForceSlow && TakesFastPath(mField))
        FastPath(restore.bytes);
    else
        SlowPath();
    ReleaseBlock();
    ResetFiles();

    if (IsWorking()) {
        mIndex->SetKeyCount(mTable->GetRecordCount());
        Notify(kDone);
        mIndex->Close();
        mIndex->GetDataFile()->Flush();
    } else {
        // Stopped: the index file goes, and with it any header.
        CloseFully(mIndex);
        mIndex->Delete();
        mIndex->DropCachedPages();
        SetResult(fbl::kFailToBuildIndex);
    }
}

void FBL_IndexerTask::FastPath(const std::vector<uint8_t>& valueBytes) {
    const uint32_t size = mField->GetValueSize();
    FBL_BitSetFile* nulls = mField->GetNullFile();
    FBL_Cache* cache = mValueFile->GetCache();
    const uint64_t length = mValueFile->GetLength();
    std::vector<uint8_t> copy(size);
    FBL_TaskProgress progress(this, mTable->GetRecordCount(), mStageCount);

    mValueFile->Open();
    FBL_StFileCloser<FBL_EmbededFile> closer(mValueFile);
    FBL_BitSetIterator records(*mRecords);
    FBL_ThrottledYield yield;
    for (uint32_t r = records.FirstValue(); r != 0 && IsWorking(); r = records.NextValue()) {
        const uint64_t at = (uint64_t{r} - 1) * size;
        const uint8_t* value = nullptr;
        if (at + size <= length) {
            if (!mBlock || !mBlock->Holds(at)) {
                ReleaseBlock();
                FBL_Block* block = cache->GetBlock(mValueFile, at, size, false);
                FBL_Block::Lock(block, this);
                mBlock = block;
            }
            const uint64_t inBlock = at - mBlock->GetPosition();
            if (inBlock + size <= mBlock->GetValid()) {
                value = mBlock->GetData() + inBlock;
            } else {
                // The value goes on in the next block: copied out whole.
                mValueFile->SetPosition(at);
                mValueFile->Read(copy.data(), size);
                value = copy.data();
            }
        } else {
            // Past the file's end: zeros, as the field reads them.
            std::memset(copy.data(), 0, size);
            value = copy.data();
        }
        // The key insertion takes the value from its address and asks the
        // field's NULL flag; the field's value stays as the caller left it.
        if (nulls) {
            const bool null = nulls->TestBit(r);
            if (null != mField->GetNullFlag()) SetNullFlagKeepingValue(mField, null, valueBytes);
        }
        mField->SetCurrentRecord(r);
        mField->InsertKeyIntoIndex(r, mKeyBuilder.get(), value, false);
        progress.Advance();
        yield.Pass();
    }
    if (IsWorking()) {
        ReleaseBlock();
        mKeyBuilder->Flush();
    }
}

void FBL_IndexerTask::SlowPath() {
    FBL_TaskProgress progress(this, mTable->GetRecordCount(), mStageCount);
    const bool stored = mValueFile != nullptr && !mField->IsMethod();
    FBL_BitSetIterator records(*mRecords);
    FBL_ThrottledYield yield;
    for (uint32_t r = records.FirstValue(); r != 0 && IsWorking(); r = records.NextValue()) {
        if (stored) mField->LoadRecord(r);
        mField->SetCurrentRecord(r);
        mField->InsertKeyIntoIndex(r, mKeyBuilder.get(), nullptr, false);
        progress.Advance();
        yield.Pass();
    }
    if (IsWorking()) mKeyBuilder->Flush();
}

// ---------------------------------------------------------------- table side

FBL_TableIndexSide::FBL_TableIndexSide(FBL_BaseField* field, const char* ownerName)
    : mField(field), mOwnerName(ownerName ? ownerName : "") {}

uint32_t FBL_TableIndexSide::GetRecordCount() {
    return mField->GetTable() ? mField->GetTable()->GetRecordCount() : 0;
}

uint32_t FBL_TableIndexSide::GetMaxRecord() { return mField->GetTable() ? mField->GetTable()->GetMaxRecordID() : 0; }

FBL_String FBL_TableIndexSide::GetTaskName() const {
    FBL_String name("Indexing: ");
    name.Append(mOwnerName);
    name.Append(':');
    name.Append(mField->GetName());
    return name;
}

int32_t FBL_TableIndexSide::BuildIndex(FBL_SecondaryIndex& index) {
    const FBL_String name = GetTaskName();
    auto* task = new FBL_IndexerTask(name.c_str(), &index);
    task->SetProgress(mProgress, false);
    task->SetSlowPath(mSlow);
    return RunTask(task);
}
