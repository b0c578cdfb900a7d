// FBL_Table: record ids, the record file's header, walking, the fields'
// storage and the record locks. The write orders and the lock rules are in
// the header's class comment.
#include "database/FBL_Table.h"

#include <bit>
#include <exception>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataBaseFile.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Locks.h"
#include "core/FBL_ULongFile.h"
#include "core/platform/FBL_Platform.h"
#include "database/FBL_DataBase.h"
#include "database/FBL_IndexerTask.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_BitSetFileLoad.h"

namespace {

// Reading and changing lock slots, for every table of the process: a slot
// is read and written as one step. Never destroyed: a table that is itself
// a static object closes after the function statics made before it went.
FBL_Mutex& LockSlotMutex() {
    static FBL_Mutex* mutex = new FBL_Mutex;
    return *mutex;
}

class StLockSlots {
public:
    StLockSlots() { LockSlotMutex().Lock(); }
    StLockSlots(const StLockSlots&) = delete;
    StLockSlots& operator=(const StLockSlots&) = delete;
    ~StLockSlots() { LockSlotMutex().Unlock(); }
};

void CloseAll(FBL_File* file) {
    while (file->IsOpen()) file->Close();
}

// The next live record after r (0: none), and the last before it, over the
// bit area of the record file, at most up to `last`.
uint32_t NextLive(FBL_DataBaseFile* file, uint32_t r, uint32_t last) {
    const uint32_t bytes = file->GetAreaBytes();
    uint32_t b = r + 1;
    while (b != 0 && b <= last) {
        const uint32_t index = (b - 1) >> 3;
        if (index >= bytes) return 0;
        file->LoadByte(index);
        const uint32_t byte = file->GetCachedByte() & (0xFFu << ((b - 1) & 7)) & 0xFFu;
        if (byte) {
            const uint32_t found = index * 8 + static_cast<uint32_t>(std::countr_zero(byte)) + 1;
            return found <= last ? found : 0;
        }
        b = (index + 1) * 8 + 1;
    }
    return 0;
}

uint32_t PriorLive(FBL_DataBaseFile* file, uint32_t r) {
    const uint32_t bytes = file->GetAreaBytes();
    if (r <= 1) return 0;
    uint32_t b = r - 1;
    if (uint64_t{bytes} * 8 < b) b = bytes * 8;
    while (b >= 1) {
        const uint32_t index = (b - 1) >> 3;
        file->LoadByte(index);
        const uint32_t keep = (b - 1) & 7;
        const uint32_t byte = file->GetCachedByte() & (0xFFu >> (7 - keep));
        if (byte) return index * 8 + (31 - static_cast<uint32_t>(std::countl_zero(byte))) + 1;
        b = index * 8;
    }
    return 0;
}

} // namespace

FBL_Table::FBL_Table(FBL_DataBase* db, uint64_t recordFileID, const char* ownerName)
    : mKernel(db), mRecordFileID(recordFileID), mOwnerName(ownerName ? ownerName : "") {
    if (!db) throw xFBL_Exception(fbl::kAssertionNull);
    mDataBase = db;
    mRecordFile = db->OpenSharedFile(recordFileID);
}

FBL_Table::~FBL_Table() {
    FBL_DropFailure([&] { Close(); });
    if (mRecordFile) mRecordFile->RemoveWriteOrder(this);
    // The fields go before the sides their indexes were given.
    mFields.MakeEmpty();
    mIndexSides.clear();
    if (mRecordFile) FBL_DropFailure([&] { mKernel->ReleaseSharedFile(mRecordFile); });
    mRecordFile = nullptr;
}

// ---------------------------------------------------------------- lifecycle

void FBL_Table::Init() {
    if (mInitialized) return;
    CreateSystemFields();
    CreateOrOpenStorage();
    mInitialized = 1;
}

void FBL_Table::CreateSystemFields() {}

void FBL_Table::CreateOrOpenStorage() {
    if (!mRecordFile->Exists()) Create();
    Open();
}

void FBL_Table::Create() {
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields[i]->CreateStorageFiles();
    mRecordFile->Create();
    FBL_StFileOpener<FBL_DataBaseFile> open(mRecordFile);
    const uint8_t zeros[FBL_DataBaseFile::kHeaderSize] = {};
    mRecordFile->SetPosition(0);
    mRecordFile->Write(zeros, sizeof zeros);
    mRecordFile->Flush();
    if (!mOpen) {
        mRecordFile->SetRecordCount(0);
        mRecordFile->SetMaxRecordID(0);
    }
    mCurrentRecord = 0;
}

void FBL_Table::Delete() {
    FBL_FirstFailure failure;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) failure.Run([&] { mFields[i]->DeleteStorageFiles(); });
    failure.Run([&] { DropLockFile(); });
    failure.Run([&] {
        CloseAll(mRecordFile);
        mRecordFile->Delete();
    });
    mOpen = 0;
    mRecordFile->SetRecordCount(0);
    mRecordFile->SetMaxRecordID(0);
    mCurrentRecord = 0;
    mLowestFree = 1;
    failure.Raise();
}

void FBL_Table::Open() {
    if (mOpen) return;
    mRecordFile->Open();
    FBL_CleanUpOnFailure(
        [&] {
            uint8_t header[FBL_DataBaseFile::kHeaderSize] = {};
            const uint64_t length = mRecordFile->GetLength();
            if (length != 0 && length < sizeof header) FBL_RaiseDamagedFile();
            if (length != 0) {
                mRecordFile->SetPosition(0);
                mRecordFile->Read(header, sizeof header);
            }
            const bool swap = mRecordFile->GetDataFile()->IsSwapped();
            uint32_t count = fbl::Load32(header, swap);
            uint32_t highest = fbl::Load32(header + 4, swap);

            // The live bits are right after any crash; the header may lag.
            std::vector<uint8_t> bits(mRecordFile->GetAreaBytes());
            if (!bits.empty()) mRecordFile->ReadBitArea(bits.data(), static_cast<uint32_t>(bits.size()));
            uint32_t live = 0;
            uint32_t last = 0;
            uint32_t firstClear = 0;
            for (uint32_t i = 0; i < bits.size(); ++i) {
                const uint8_t b = bits[i];
                live += static_cast<uint32_t>(std::popcount(b));
                if (b) last = i * 8 + (31 - static_cast<uint32_t>(std::countl_zero(uint32_t{b}))) + 1;
                if (!firstClear && b != 0xFF) firstClear = i * 8 + static_cast<uint32_t>(std::countr_one(b)) + 1;
            }
            mHeaderRepaired = (live != count || last != highest) ? 1 : 0;
            if (mHeaderRepaired) {
                count = live;
                highest = last;
            }
            mRecordFile->SetRecordCount(count);
            mRecordFile->SetMaxRecordID(highest);
            mLowestFree = (firstClear && firstClear <= highest) ? firstClear : highest + 1;
            if (mHeaderRepaired && !mRecordFile->IsReadOnly()) WriteHeader();
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields[i]->OpenStorageFiles();
            ReleaseDeadRecords();
            // A stored formula that no longer compiles answers NULL (the
            // diagnosis reports it): an open never fails for ever.
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
                FBL_BaseField* f = mFields[i];
                if (f->GetDescriptor() && f->GetDescriptor()->mMethodText) f->CompileStoredMethod();
            }
        },
        [&] {
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i)
                FBL_DropFailure([&] { mFields[i]->CloseStorageFiles(); });
            FBL_DropFailure([&] { mRecordFile->Close(); });
        });
    mRecordFile->AddWriteOrder(this);
    mOpen = 1;
    mCurrentRecord = 0;
}

void FBL_Table::ReleaseDeadRecords() {
    if (mDeadReleased || mRecordFile->IsReadOnly()) return;
    FBL_DataFile* data = mRecordFile->GetDataFile();
    if (!data || !data->WasOpen()) return;
    // Once per table object: what this session writes later is whole.
    mDeadReleased = 1;
    std::unique_ptr<FBL_BitSet> live(GetAllRecords());
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        // Damage met on the way is the diagnosis's to report (the field gives
        // nothing back on its word); the open does not fail for it. I/O
        // errors go on.
        std::exception_ptr failure;
        try {
            mFields[i]->ReleaseDeadRecords(*live);
        } catch (const xFBL_Exception& e) {
            const int32_t code = e.GetCode();
            if (code != fbl::kDataFileError && code != fbl::kInvPageVarChar && code != fbl::kCorruptedVarChar)
                failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
    }
}

void FBL_Table::Close() { CloseStorage(false); }

void FBL_Table::CloseStorage(bool keepLocks) {
    if (!mOpen) return;
    mOpen = 0;
    mCurrentRecord = 0;
    FBL_FirstFailure failure;
    // What the cache still holds for the table's files is written now, so
    // that a failure reaches the caller rather than a destructor.
    // The fields go before the record file that counts their records.
    if (!mRecordFile->IsReadOnly()) {
        failure.Run([&] { WriteFirst(); });
        failure.Run([&] { mRecordFile->Flush(); });
        for (uint32_t i = 1; i <= mFields.GetCount(); ++i) failure.Run([&] { mFields[i]->FlushIndex(); });
    }
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) failure.Run([&] { mFields[i]->CloseStorageFiles(); });
    failure.Run([&] { mRecordFile->Close(); });
    mRecordFile->RemoveWriteOrder(this);
    mFieldsAhead = 0;
    // The locks belong to every table over the record file: they go with
    // the last one that closes.
    if (!keepLocks && !mRecordFile->IsOpen()) failure.Run([&] { DropLockFile(); });
    failure.Raise();
}

void FBL_Table::Reopen() {
    CloseStorage(true);
    Open();
}

void FBL_Table::Flush() {
    WriteFirst();
    mRecordFile->Flush();
    mKernel->FlushFiles();
}

bool FBL_Table::Waiting() const { return mFieldsAhead != 0; }

void FBL_Table::WriteFirst() {
    // Cleared only when every field is written: a failure leaves the
    // record file's bytes waiting.
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields[i]->Flush();
    mFieldsAhead = 0;
}

// ---------------------------------------------------------------- records

void FBL_Table::WriteHeader() {
    uint8_t header[FBL_DataBaseFile::kHeaderSize];
    const bool swap = mRecordFile->GetDataFile()->IsSwapped();
    fbl::Store32(header, mRecordFile->GetRecordCount(), swap);
    fbl::Store32(header + 4, mRecordFile->GetMaxRecordID(), swap);
    mRecordFile->SetPosition(0);
    mRecordFile->Write(header, sizeof header);
}

uint32_t FBL_Table::NextFreeRecordID() {
    const uint32_t count = mRecordFile->GetRecordCount();
    const uint32_t highest = mRecordFile->GetMaxRecordID();
    if (count < highest) {
        // Every id below the hint is live: the hole is at or after it.
        const uint32_t bytes = mRecordFile->GetAreaBytes();
        uint32_t b = mLowestFree ? mLowestFree : 1;
        while (b <= highest) {
            const uint32_t index = (b - 1) >> 3;
            if (index >= bytes) break;
            mRecordFile->LoadByte(index);
            const uint32_t clear = ~uint32_t{mRecordFile->GetCachedByte()} & (0xFFu << ((b - 1) & 7)) & 0xFFu;
            if (clear) {
                const uint32_t found = index * 8 + static_cast<uint32_t>(std::countr_zero(clear)) + 1;
                if (found > highest) break;
                mLowestFree = found;
                return found;
            }
            b = (index + 1) * 8 + 1;
        }
        // The counters said there was a hole and the bits show none: the
        // new record goes after the highest.
        mLowestFree = highest + 1;
    }
    if (highest == UINT32_MAX) throw xFBL_Exception(fbl::kTableError);
    return highest + 1;
}

uint32_t FBL_Table::AddRecord(bool check) {
    if (!mOpen) throw xFBL_Exception(fbl::kAssertionFail);
    // The values in the fields belong to no record until they are written:
    // a calculated field computes from them (record 0), and what is read
    // for other records meanwhile comes from the files.
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields[i]->SetCurrentRecord(0);
    if (check) UpdateFieldPositions();
    const uint32_t id = NextFreeRecordID();
    const uint32_t oldCount = mRecordFile->GetRecordCount();
    const uint32_t oldHighest = mRecordFile->GetMaxRecordID();
    uint32_t written = 0;
    bool liveBit = false;
    FBL_CleanUpOnFailure(
        [&] {
            {
                StLockSlots slots;
                if (FBL_ULongFile* locks = mRecordFile->GetLockFile()) WriteLockSlot(locks, id, 0);
            }
            for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
                written = i;
                mFields[i]->SaveRecord(id);
            }
            // The live bit and the header wait in the cache for the values:
            // the record file's blocks are written back only after the
            // fields' (the table's write order on the record file).
            mFieldsAhead = 1;
            mRecordFile->EnsureBit(id, true);
            liveBit = true;
            mRecordFile->SetRecordCount(oldCount + 1);
            if (id > oldHighest) mRecordFile->SetMaxRecordID(id);
            WriteHeader();
        },
        [&] {
            // Nothing of the record stays: the counters as they were, the
            // live bit clear, the fields' values released.
            mRecordFile->SetRecordCount(oldCount);
            mRecordFile->SetMaxRecordID(oldHighest);
            if (liveBit) FBL_DropFailure([&] { mRecordFile->EnsureBit(id, false); });
            for (uint32_t i = 1; i <= written; ++i) FBL_DropFailure([&] { mFields[i]->ClearNullBit(id); });
        });
    if (id == mLowestFree) mLowestFree = id + 1;
    mCurrentRecord = id;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields[i]->SetCurrentRecord(id);
    return id;
}

void FBL_Table::RequireChangeable(uint32_t record) {
    if (mRecordFile->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    if (!CanChangeRecord(record)) throw xFBL_Exception(fbl::kRecordIsLocked);
}

void FBL_Table::UpdateRecord(bool check) {
    if (check) {
        if (!mCurrentRecord) return;
        RequireChangeable(mCurrentRecord);
    }
    if (!mCurrentRecord) return;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_BaseField* f = mFields[i];
        if (f->IsChanged()) f->SaveRecord(mCurrentRecord);
    }
}

void FBL_Table::DeleteRecord(bool force) {
    const uint32_t r = mCurrentRecord;
    if (!r) return;
    if (!force) RequireChangeable(r);
    const uint32_t oldCount = mRecordFile->GetRecordCount();
    const uint32_t oldHighest = mRecordFile->GetMaxRecordID();
    if (!mRecordFile->TestBit(r)) FBL_RaiseAssertion();
    mRecordFile->EnsureBit(r, false);
    const uint32_t count = oldCount ? oldCount - 1 : 0;
    const bool trim = count == 0 || r == oldHighest;
    uint32_t highest = oldHighest;
    uint32_t next = 0;
    FBL_CleanUpOnFailure(
        [&] {
            if (trim) {
                highest = count == 0 ? 0 : PriorLive(mRecordFile, r);
            } else {
                next = NextLive(mRecordFile, r, oldHighest);
            }
            mRecordFile->SetRecordCount(count);
            mRecordFile->SetMaxRecordID(highest);
            WriteHeader();
        },
        [&] {
            mRecordFile->SetRecordCount(oldCount);
            mRecordFile->SetMaxRecordID(oldHighest);
            FBL_DropFailure([&] { mRecordFile->EnsureBit(r, true); });
        });
    // The record is gone from the files before its values are released.
    mRecordFile->Flush();
    if (r < mLowestFree) mLowestFree = r;
    if (mLowestFree > highest + 1) mLowestFree = highest + 1;
    // The record is gone; what follows releases its storage, and a failure
    // there still reaches the caller.
    FBL_FirstFailure failure;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) failure.Run([&] { mFields[i]->ClearNullBit(r); });
    if (trim) {
        for (uint32_t i = 1; i <= mFields.GetCount(); ++i)
            failure.Run([&] { mFields[i]->ResizeStorageFiles(highest); });
        failure.Run([&] { mRecordFile->SetBitCount(highest); });
        failure.Run([&] {
            StLockSlots slots;
            if (FBL_ULongFile* locks = mRecordFile->GetLockFile()) locks->Reserve(highest + 1);
        });
        mCurrentRecord = highest;
    } else {
        mCurrentRecord = next;
    }
    if (mCurrentRecord) failure.Run([&] { LoadFields(mCurrentRecord); });
    failure.Raise();
}

void FBL_Table::DeleteAllRecords() {
    if (mRecordFile->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    if (AnyRecordLockedByOther()) throw xFBL_Exception(fbl::kRecordIsLocked);
    Close();
    Delete();
    Create();
    Open();
}

// ---------------------------------------------------------------- moves

void FBL_Table::LoadFields(uint32_t record) {
    mCurrentRecord = record;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        FBL_BaseField* f = mFields[i];
        if (f->HasFlag(fbl::kFieldMethod))
            f->SetCurrentRecord(record);
        else
            f->LoadRecord(record);
    }
}

bool FBL_Table::FirstRecord() {
    if (mRecordFile->GetRecordCount() == 0) {
        mCurrentRecord = 0;
        return false;
    }
    const uint32_t r = NextLive(mRecordFile, 0, mRecordFile->GetMaxRecordID());
    if (!r) return false;
    LoadFields(r);
    return true;
}

bool FBL_Table::LastRecord() {
    if (mRecordFile->GetRecordCount() == 0) {
        mCurrentRecord = 0;
        return false;
    }
    const uint32_t highest = mRecordFile->GetMaxRecordID();
    const uint32_t r = mRecordFile->TestBit(highest) ? highest : PriorLive(mRecordFile, highest);
    if (!r) return false;
    LoadFields(r);
    return true;
}

bool FBL_Table::NextRecord() {
    if (!mCurrentRecord) return false;
    const uint32_t r = NextLive(mRecordFile, mCurrentRecord, mRecordFile->GetMaxRecordID());
    if (!r) return false;
    LoadFields(r);
    return true;
}

bool FBL_Table::PriorRecord() {
    if (!mCurrentRecord) return false;
    const uint32_t r = PriorLive(mRecordFile, mCurrentRecord);
    if (!r) return false;
    LoadFields(r);
    return true;
}

bool FBL_Table::GoToRecord(uint32_t record) {
    if (record == 0) {
        mCurrentRecord = 0;
        return false;
    }
    if (!mRecordFile->TestBit(record)) return false;
    LoadFields(record);
    return true;
}

// ---------------------------------------------------------------- fields

void FBL_Table::AddField(FBL_BaseField* field) {
    if (!field) throw xFBL_Exception(fbl::kAssertionNull);
    const uint32_t item = field->GetCatalogueItem();
    if (item == 0) {
        mFields.Append(field);
    } else {
        uint32_t after = mFields.GetCount();
        while (after > 0) {
            const uint32_t other = mFields[after]->GetCatalogueItem();
            if (other != 0 && other < item) break;
            --after;
        }
        mFields.InsertAt(field, after);
    }
    // The field's index is built through the build task.
    mIndexSides.emplace_back(new FBL_TableIndexSide(field, mOwnerName.c_str()));
    field->SetIndexTable(mIndexSides.back().get());
}

void FBL_Table::RemoveField(FBL_BaseField* field) {
    const uint32_t position = mFields.Find(field);
    if (position == 0) return;
    mFields.RemoveAt(position, true);
    if (field->GetIndexTable()) {
        for (auto it = mIndexSides.begin(); it != mIndexSides.end(); ++it) {
            if (it->get() != field->GetIndexTable()) continue;
            field->SetIndexTable(nullptr);
            mIndexSides.erase(it);
            break;
        }
    }
}

void FBL_Table::UpdateFieldPositions() {
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) CheckUniqueOnAdd(mFields[i]);
}

void FBL_Table::CheckUniqueOnAdd(FBL_BaseField*) {}
void FBL_Table::CheckUniqueOnUpdate(FBL_BaseField*) {}

// ---------------------------------------------------------------- sets

FBL_BitSet* FBL_Table::GetAllRecords() { return FBL_LoadBitSet(*mRecordFile, mRecordFile->GetMaxRecordID()); }

FBL_BitSet* FBL_Table::MakeEmptySet() { return new FBL_BitSet(mRecordFile->GetMaxRecordID()); }

void FBL_Table::SetBlank() {
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields[i]->SetNull();
}

// ---------------------------------------------------------------- locks

uint32_t FBL_Table::ReadLockSlot(FBL_ULongFile* locks, uint32_t record) {
    if (record == 0) return 0;
    const uint64_t at = uint64_t{record - 1} * 4;
    if (at + 4 > locks->GetLength()) return 0;
    uint32_t value = 0;
    locks->SetPosition(at);
    locks->Read(&value, 4);
    return value;
}

void FBL_Table::WriteLockSlot(FBL_ULongFile* locks, uint32_t record, uint32_t value) {
    if (record == 0) return;
    const uint64_t at = uint64_t{record - 1} * 4;
    // A free slot past the end reads as free already.
    if (value == 0 && at + 4 > locks->GetLength()) return;
    if (at > locks->GetLength()) {
        const uint64_t old = locks->GetLength();
        locks->SetLength(at);
        locks->FillZero(old, at - old);
    }
    locks->SetPosition(at);
    locks->Write(&value, 4);
}

bool FBL_Table::CanChangeRecord(uint32_t record) {
    if (mRecordFile->IsReadOnly()) return false;
    const uint32_t owner = GetRecordLockOwner(record);
    return owner == 0 || owner == GetCurrentThreadID();
}

bool FBL_Table::LockRecord(uint32_t record) {
    if (record == 0) return false;
    const uint32_t me = GetCurrentThreadID();
    StLockSlots slots;
    FBL_ULongFile* locks = mRecordFile->GetLockFile();
    if (!locks) {
        FBL_DataFile* place = mKernel->CreateTempFile(true);
        auto* made = new FBL_ULongFile(place, fbl::LockFileID(mRecordFile->GetID()));
        mRecordFile->SetLockFile(made);
        FBL_CleanUpOnFailure(
            [&] {
                // One left by a process that ended without closing holds
                // ids of threads that are gone.
                if (made->Exists()) made->Delete();
                made->Create();
                made->Open();
                const uint64_t length = uint64_t{mRecordFile->GetMaxRecordID()} * 4;
                if (length) {
                    made->SetLength(length);
                    made->FillZero(0, length);
                }
            },
            [&] {
                FBL_DropFailure([&] {
                    CloseAll(made);
                    made->Delete();
                });
                mRecordFile->SetLockFile(nullptr);
            });
        locks = made;
    }
    const uint32_t holder = ReadLockSlot(locks, record);
    if (holder == me) return true;
    if (holder != 0) return false;
    WriteLockSlot(locks, record, me);
    return true;
}

void FBL_Table::UnlockRecord(uint32_t record) {
    StLockSlots slots;
    FBL_ULongFile* locks = mRecordFile->GetLockFile();
    if (!locks) return;
    if (ReadLockSlot(locks, record) != GetCurrentThreadID()) FBL_RaiseAssertion();
    WriteLockSlot(locks, record, 0);
}

uint32_t FBL_Table::GetRecordLockOwner(uint32_t record) {
    StLockSlots slots;
    FBL_ULongFile* locks = mRecordFile->GetLockFile();
    return locks ? ReadLockSlot(locks, record) : 0;
}

bool FBL_Table::AnyRecordLockedByOther() {
    StLockSlots slots;
    FBL_ULongFile* locks = mRecordFile->GetLockFile();
    if (!locks) return false;
    const uint32_t me = GetCurrentThreadID();
    const uint64_t length = locks->GetLength();
    std::vector<uint32_t> slotsRead(static_cast<size_t>(length / 4));
    if (slotsRead.empty()) return false;
    locks->SetPosition(0);
    locks->Read(slotsRead.data(), static_cast<uint32_t>(slotsRead.size() * 4));
    for (uint32_t owner : slotsRead)
        if (owner != 0 && owner != me) return true;
    return false;
}

void FBL_Table::DropLockFile() {
    StLockSlots slots;
    FBL_ULongFile* locks = mRecordFile->GetLockFile();
    if (!locks) return;
    FBL_CleanUpOnFailure(
        [&] {
            CloseAll(locks);
            locks->Delete();
        },
        [&] { mRecordFile->SetLockFile(nullptr); });
    mRecordFile->SetLockFile(nullptr);
}
