#include "fields/index/FBL_SecondaryIndex.h"

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "fields/index/FBL_FieldIndexKeys.h"
#include "fields/index/FBL_LogicalPage.h"
#include "fields/index/FBL_UniquePage.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

namespace {

// Stale opens in a row, over all indexes.
std::atomic<uint32_t> sOpenAttempts{0};

class StMutex {
public:
    explicit StMutex(FBL_Mutex& mutex) : mMutex(mutex) { mMutex.Lock(kFBL_WaitForever); }
    ~StMutex() { mMutex.Unlock(); }
    StMutex(const StMutex&) = delete;
    StMutex& operator=(const StMutex&) = delete;

private:
    FBL_Mutex& mMutex;
};

// The field's current value replaced by a bound for the scope.
class StLentValue {
public:
    StLentValue(FBL_IndexKeys* field, const void* value) : mField(field) { mField->LendValue(value); }
    ~StLentValue() { mField->RestoreValue(); }
    StLentValue(const StLentValue&) = delete;
    StLentValue& operator=(const StLentValue&) = delete;

private:
    FBL_IndexKeys* mField;
};

} // namespace

uint32_t FBL_SecondaryIndex::GetOpenAttempts() { return sOpenAttempts.load(); }

FBL_SecondaryIndex::FBL_SecondaryIndex(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field)
    : FBL_PageFile(dataFile, id, FBL_InventoryPage::kOwnerIndex), mField(field), mDirectory(this) {
    if (!field) FBL_RaiseAssertion();
    SetPageSize(kDefaultPageSize);
    SetHeaderChanged(false);
    SetFirstPageOffset(kFirstPageOffset);
    SetReadAheadSize(kReadAhead);
    mDirectory.SetBucketCount(field->GetBucketCount());
}

FBL_SecondaryIndex::FBL_SecondaryIndex(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field)
    : FBL_SecondaryIndex(dataFile, id, static_cast<FBL_IndexKeys*>(new FBL_FieldIndexKeys(field))) {
    mFieldKeys.reset(mField);
}

void FBL_SecondaryIndex::SetField(FBL_BaseField* field) {
    if (mFieldKeys)
        static_cast<FBL_FieldIndexKeys*>(mFieldKeys.get())->SetField(field);
    else
        FBL_RaiseAssertion();
}

FBL_SecondaryIndex::~FBL_SecondaryIndex() {
    FBL_DropFailure([&] {
        while (IsOpen()) Close();
    });
    mPage.reset();
}

void FBL_SecondaryIndex::SetKeyPage(FBL_LogicalPage* page) { mPage.reset(page); }

FBL_PhysicalPage* FBL_SecondaryIndex::GetCurrentPage() { return mPage.get(); }

// ---------------------------------------------------------------- header

void FBL_SecondaryIndex::LoadHeader() {
    // Every index file is made 3,072 bytes long at once: a shorter one was
    // cut off while it was made (its header may not even be there).
    if (GetLength() < kNewFileLength) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    uint8_t b[kHeaderSize];
    SetPosition(0);
    Read(b, kHeaderSize);
    bool swap = NeedsSwap();
    uint32_t pageSize = fbl::Load32(b + 8, swap);
    if (pageSize < kDefaultPageSize) pageSize = kDefaultPageSize;
    // A page larger than any index writes is a damaged header.
    if (pageSize > 65536) throw xFBL_InvPage(fbl::kInvPageIndex);
    SetInventoryPageCount(fbl::Load16(b, swap));
    mKeyOrder = fbl::Load16(b + 2, swap);
    mKeyCount = fbl::Load32(b + 4, swap);
    SetPageSize(pageSize);
    SetHeaderChanged(false);
}

void FBL_SecondaryIndex::SaveHeader() {
    uint8_t b[kHeaderSize] = {};
    bool swap = NeedsSwap();
    fbl::Store16(b, GetInventoryPageCount(), swap);
    // The keys of this index were ordered on this machine (a foreign order
    // is rebuilt at open, before any change).
    mKeyOrder = HasTextKeys() && swap ? 1 : 0;
    fbl::Store16(b + 2, mKeyOrder, swap);
    fbl::Store32(b + 4, mChanging ? kChangeMark : mKeyCount, swap);
    fbl::Store32(b + 8, GetPageSize(), swap);
    SetPosition(0);
    Write(b, kHeaderSize);
    SetHeaderChanged(false);
}

void FBL_SecondaryIndex::BeginChange() {
    if (mChanging || !IsOpen()) return;
    // The mark reaches the file before any changed page can: a change cut
    // off part way leaves an index that the next open rebuilds.
    mChanging = 1;
    try {
        SaveHeader();
        FBL_PageFile::Flush();
    } catch (...) {
        SetHeaderChanged(true);
        throw;
    }
}

// ---------------------------------------------------------------- file

bool FBL_SecondaryIndex::IsEmpty() {
    uint64_t length = GetLength();
    if (length == 0 || length == kNewFileLength) return true;
    if (length > kNewFileLength) return false;
    throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
}

void FBL_SecondaryIndex::AdoptFieldCiphers() {
    if (GetEncryption().get()) return;
    FBL_EncryptionPtr first = mField->GetFirstCipher();
    if (!first.get()) return;
    SetCipher(first, false);
    SetCipher(mField->GetSecondCipher(), true);
}

void FBL_SecondaryIndex::Create() {
    if (Exists()) return;
    AdoptFieldCiphers();
    mPage->Release();
    SetInventoryPageCount(1);
    mKeyCount = 0;
    mChanging = 0;
    SetPageSize(kDefaultPageSize);
    SetHeaderChanged(true);
    SetPhysicalPageCount(1);
    mDisorderKnown = 0;
    FBL_CleanUpOnFailure(
        [&] {
            FBL_EmbededFile::Create();
            FBL_EmbededFile::Open();
            if (!IsOpen()) FBL_RaiseAssertion();
            SetLength(kNewFileLength);
            FillZero(0, kNewFileLength);
            SaveHeader();
            mDirectory.Clear();
            mDirectory.Save(0);
            GetInventory().Release();
            FBL_PageFile::Flush();
            FBL_PageFile::Close();
        },
        [&] {
            // A half-made file is not left behind to pass for an index.
            FBL_DropFailure([this] {
                GetInventory().UnlockHolders();
                while (IsOpen()) FBL_EmbededFile::Close();
                FBL_EmbededFile::Delete();
            });
            SetInventoryPageCount(0);
            SetPhysicalPageCount(0);
            SetHeaderChanged(false);
        });
}

void FBL_SecondaryIndex::CloseAll() {
    mPage->Release();
    while (IsOpen()) FBL_PageFile::Close();
}

void FBL_SecondaryIndex::Delete() {
    mPage->Release();
    GetInventory().Release();
    GetInventory().UnlockHolders();
    while (IsOpen()) FBL_EmbededFile::Close();
    // Nothing more is written to a file that goes.
    mChanging = 0;
    SetHeaderChanged(false);
    mDeleting = 1;
    try {
        FBL_EmbededFile::Delete();
    } catch (...) {
        mDeleting = 0;
        Forget();
        throw;
    }
    mDeleting = 0;
    SetInventoryPageCount(0);
    SetPhysicalPageCount(0);
    SetHeaderChanged(false);
    mKeyCount = 0;
    mChanging = 0;
    mDirectory.Clear();
    mDisorderKnown = 0;
    mPage->ForgetFences();
    mField->DropOrder();
}

void FBL_SecondaryIndex::DropCachedPages() {
    SetInventoryPageCount(0);
    SetHeaderChanged(false);
    mKeyCount = 0;
    mChanging = 0;
    mDisorderKnown = 0;
    mDirectory.Clear();
    GetInventory().Release();
    GetInventory().UnlockHolders();
    mPage->Release();
    mPage->ForgetFences();
    if (GetCache()) GetCache()->DropFileBlocks(this);
}

void FBL_SecondaryIndex::Forget() {
    FBL_DropFailure([&] {
        DropCachedPages();
    });
    FBL_DropFailure([&] {
        while (IsOpen()) FBL_EmbededFile::Close();
    });
    SetPhysicalPageCount(0);
}

void FBL_SecondaryIndex::CloseOrForget() {
    try {
        Close();
    } catch (...) {
        Forget();
        throw;
    }
}

void FBL_SecondaryIndex::Open() {
    if (mDeleting) {
        FBL_EmbededFile::Open();
        return;
    }
    OpenIndex();
}

bool FBL_SecondaryIndex::OpenReportingBuild() { return OpenIndex(); }

bool FBL_SecondaryIndex::OpenIndex() {
    bool built = false;
    // The cache opens the file around its own reads and write-backs, also
    // while the index is being loaded: those opens only count.
    if (GetInventoryPageCount() == 0 && GetOpenCount() == 0) {
        mBuilt = 0;
        OpenOrRebuild();
        built = mBuilt != 0;
    } else {
        FBL_PageFile::Open();
    }
    if (GetOpenCount() == 1) {
        // Read again whatever another user may have changed meanwhile.
        GetInventory().Release();
        mPage->Release();
    }
    return built;
}

void FBL_SecondaryIndex::OpenOrRebuild() {
    // The file was made by this call: damage found in it is not cured by
    // building it again.
    bool fresh = false;
    // Pages are learnt afresh from the file as it is now.
    mPage->ForgetFences();
    try {
        for (;;) {
            ++sOpenAttempts;
            AdoptFieldCiphers();
            if (!Exists()) {
                CreateOrBuild();
                fresh = true;
            }
            bool current = false;
            try {
                FBL_PageFile::Open();
                if (!IsOpen()) FBL_RaiseAssertion();
                IsEmpty();
                current = IsCurrent();
                if (current) mDirectory.Load();
            } catch (const xFBL_SXCorrupted&) {
                // A header, inventory, directory or length that does not
                // hold together is rebuilt like a stale index, once.
                if (fresh) throw;
                current = false;
            }
            if (current) {
                sOpenAttempts = 0;
                return;
            }
            Delete();
            if (sOpenAttempts > 2) throw xFBL_FailToBuild(fbl::kFailToBuildIndex);
        }
    } catch (...) {
        // Nothing stays loaded half-way (an I/O failure, a failed build, the
        // third stale open, damage in the file just built), and the count of
        // stale opens starts again.
        Forget();
        sOpenAttempts = 0;
        throw;
    }
}

bool FBL_SecondaryIndex::HasTextKeys() {
    uint16_t type = mField->GetKeyType();
    return type == fbl::kTypeString || type == fbl::kTypeText || type == fbl::kTypeVarChar;
}

bool FBL_SecondaryIndex::IsCurrent() {
    if (mKeyCount == kChangeMark) return false;
    if (HasTextKeys() && mKeyOrder != (NeedsSwap() ? 1 : 0)) return false;
    return !mTable || mKeyCount == mTable->GetRecordCount();
}

void FBL_SecondaryIndex::CreateOrBuild() {
    StMutex lock(mBuildMutex);
    if (Exists()) return;
    Create();
    if (mTable && mTable->GetRecordCount() != 0) {
        int32_t result = 0;
        // A build that does not complete leaves no file behind, whichever
        // builds it (the task deletes its own; the field's own build leaves
        // the keys it inserted): a half index is never found by name.
        auto discard = [this] {
            Forget();
            try {
                Delete();
            } catch (...) {
                Forget();
            }
        };
        try {
            result = mTable->BuildIndex(*this);
        } catch (...) {
            discard();
            throw;
        }
        if (result != 0) {
            discard();
            throw xFBL_Exception(result);
        }
        mBuilt = 1;
    }
}

void FBL_SecondaryIndex::Rebuild() {
    if (Exists()) Delete();
    CreateOrBuild();
}

void FBL_SecondaryIndex::Close() {
    if (GetOpenCount() == 0) return;
    if (mDeleting) {
        FBL_EmbededFile::Close();
        return;
    }
    if (GetOpenCount() == 1) {
        mPage->Release();
        if (mChanging) {
            // Every changed page reaches the file before the header that
            // says the index is whole again.
            FBL_EmbededFile::Flush();
            mChanging = 0;
            SetHeaderChanged(true);
        }
        if (IsHeaderChanged()) {
            SaveHeader();
            FBL_EmbededFile::Flush();
        }
    }
    FBL_PageFile::Close();
}

uint8_t FBL_SecondaryIndex::GetDisorder() {
    if (!mDisorderKnown) {
        mDisorder = GetInventory().GetDisorderPercent();
        mDisorderKnown = 1;
    }
    return mDisorder;
}

// ---------------------------------------------------------------- keys

void FBL_SecondaryIndex::InsertKey(uint32_t record) {
    if (!IsOpen()) FBL_RaiseAssertion();
    BeginChange();
    FBL_BucketPosition bucket(this, true);
    FBL_LogicalPage* page = mPage.get();
    page->SetRecord(record);
    if (bucket.mCreated) {
        page->InitFirstItem();
        bucket.mCreated = 0;
    } else {
        page->FindPage();
        page->SearchInPage();
        // Found where the insertion lands: a duplicate, before any split
        // could open a new page for it.
        if (mUnique && page->IsFound()) throw xFBL_FieldIsUnique(fbl::kFieldIsUnique);
        while (page->FreeSpace() < page->NeededSpace()) {
            page->SplitPage();
            page->SearchInPage();
        }
        page->SetStored(true);
        page->InsertItem();
        // A record already stored under its key is not counted twice.
        if (!page->WasStored()) return;
    }
    ++mKeyCount;
    SetHeaderChanged(true);
}

void FBL_SecondaryIndex::RemoveKey(uint32_t record) {
    if (!IsOpen()) FBL_RaiseAssertion();
    // Removal never makes a page: a key of an empty bucket is missing.
    FBL_BucketPosition bucket(this, false);
    if (bucket.IsEmpty()) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    BeginChange();
    FBL_LogicalPage* page = mPage.get();
    page->SetRecord(record);
    page->FindPageForRemove();
    page->RemoveItem();
    page->TidyAfterRemoval();
    if (mKeyCount != 0) --mKeyCount;
    SetHeaderChanged(true);
}

void FBL_SecondaryIndex::CountNullValue(bool added) {
    if (!IsOpen()) FBL_RaiseAssertion();
    if (added)
        ++mKeyCount;
    else if (mKeyCount != 0)
        --mKeyCount;
    SetHeaderChanged(true);
}

void FBL_SecondaryIndex::InsertRecordKey(uint32_t record) {
    StMutex lock(mKeyMutex);
    bool built = OpenReportingBuild();
    try {
        // A build made from the table already holds the record's key.
        if (!built) InsertKey(record);
        Close();
    } catch (const xFBL_FieldIsUnique&) {
        CloseOrForget();
        throw;
    } catch (...) {
        Forget();
        throw;
    }
}

void FBL_SecondaryIndex::RemoveRecordKey(uint32_t record) {
    StMutex lock(mKeyMutex);
    if (!Exists()) return;
    // A build during the open loads other values into the field.
    std::vector<uint8_t> key(mField->GetKeySize());
    mField->WriteKey(key.data());
    bool built = OpenReportingBuild();
    try {
        if (built) {
            StLentValue lent(mField, key.data());
            try {
                RemoveKey(record);
            } catch (const xFBL_SXCorrupted&) {
                // The index was just built from the table, which may no
                // longer hold the record.
            }
        } else {
            RemoveKey(record);
        }
        Close();
    } catch (const xFBL_SXCorrupted&) {
        CloseOrForget();
        throw;
    } catch (...) {
        Forget();
        throw;
    }
}

// ---------------------------------------------------------------- lookups

bool FBL_SecondaryIndex::FindFirst(uint32_t* count) {
    Open();
    bool found = false;
    try {
        FBL_BucketPosition bucket(this, false);
        if (bucket.IsEmpty()) {
            if (count) *count = 0;
        } else {
            found = mPage->FindFirst(count);
        }
    } catch (...) {
        Forget();
        throw;
    }
    CloseOrForget();
    return found;
}

template <class Set, class Collect>
Set* FBL_SecondaryIndex::SelectRange(const void* left, bool leftInclusive, const void* right, bool rightInclusive,
                                     Collect collect) {
    for (int attempt = 0;; ++attempt) {
        Open();
        try {
            if (IsEmpty() && !IsCurrent() && attempt == 0) {
                Close();
                Rebuild();
                continue;
            }
            FBL_RangePosition from(FBL_RangePosition::kBegin);
            FBL_RangePosition to(FBL_RangePosition::kEnd);
            if (left) {
                StLentValue lent(mField, left);
                FBL_BucketPosition bucket(this, false);
                from = mPage->PositionFrom(leftInclusive);
            }
            if (right && from.mKind != FBL_RangePosition::kEnd) {
                StLentValue lent(mField, right);
                FBL_BucketPosition bucket(this, false);
                // Behind every record of an equal key.
                mPage->SetRecord(0xFFFFFFFFu);
                to = mPage->PositionTo(rightInclusive);
            }
            // The walk over the range reads ahead when the pages lie in
            // order and the range spans more than one page; the binary
            // searches that found its ends read single pages, so that a
            // search does not read (and replace) a stretch of cached pages
            // for each page it looks at.
            const uint32_t first = from.mKind == FBL_RangePosition::kAt ? from.mPage : 1;
            const uint32_t last = to.mKind == FBL_RangePosition::kAt ? to.mPage : GetLogicalPageCount();
            const bool window = from.mKind != FBL_RangePosition::kEnd && last > first && GetDisorder() < 21;
            if (window) SetCacheWindow(0, GetLength());
            std::unique_ptr<Set> set(collect(from, to));
            if (window) SetCacheWindow(0, 0);
            Close();
            return set.release();
        } catch (...) {
            SetCacheWindow(0, 0);
            Forget();
            throw;
        }
    }
}

FBL_ArraySet* FBL_SecondaryIndex::SelectRangeAsArray(const void* left, bool leftInclusive, const void* right,
                                                     bool rightInclusive) {
    return SelectRange<FBL_ArraySet>(left, leftInclusive, right, rightInclusive,
                                     [&](const FBL_RangePosition& from, const FBL_RangePosition& to) {
                                         return mPage->CollectRange(from, to, mKeyCount);
                                     });
}

FBL_BitSet* FBL_SecondaryIndex::SelectRangeAsBits(const void* left, bool leftInclusive, const void* right,
                                                  bool rightInclusive, uint32_t maxRecord) {
    return SelectRange<FBL_BitSet>(
        left, leftInclusive, right, rightInclusive, [&](const FBL_RangePosition& from, const FBL_RangePosition& to) {
            uint32_t maximum = maxRecord != 0 ? maxRecord : (mTable ? mTable->GetMaxRecord() : 0);
            if (maximum != 0) return mPage->CollectRangeBits(from, to, maximum);
            // Without a table the largest record collected sizes the set.
            std::unique_ptr<FBL_ArraySet> ids(mPage->CollectRange(from, to, mKeyCount));
            uint32_t largest = 0;
            for (const uint32_t* p = ids->GetBegin(); p != ids->GetEnd(); ++p) largest = std::max(largest, *p);
            return new FBL_BitSet(largest, *ids);
        });
}

// ---------------------------------------------------------------- unique index

FBL_SXUnique::FBL_SXUnique(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field)
    : FBL_SecondaryIndex(dataFile, id, field) {
    SetUnique(true);
    SetKeyPage(new FBL_UniquePage(this));
}

FBL_SXUnique::FBL_SXUnique(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field)
    : FBL_SecondaryIndex(dataFile, id, field) {
    SetUnique(true);
    SetKeyPage(new FBL_UniquePage(this));
}

FBL_SXUnique::~FBL_SXUnique() = default;
