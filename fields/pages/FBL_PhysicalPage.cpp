#include "fields/pages/FBL_PhysicalPage.h"

#include <cstring>

#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "fields/pages/FBL_PageFile.h"

FBL_PhysicalPage::FBL_PhysicalPage(FBL_PageFile* file, uint16_t headerSize)
    : mFile(file), mHeaderSize(headerSize), mAutoLoad(1), mPage(0), mOffset(0), mBlock(nullptr),
      mData(nullptr), mNative(0) {}

FBL_PhysicalPage::~FBL_PhysicalPage() { ReleaseBase(); }

uint32_t FBL_PhysicalPage::GetPageSize() const { return mFile ? mFile->GetPageSize() : 0; }

bool FBL_PhysicalPage::NeedsSwap() const { return mFile && mFile->NeedsSwap(); }

void FBL_PhysicalPage::ForgetBlock() {
    // A page is in its file's list of holders exactly while it holds a
    // block (the inventory's own page part never does, which matters while
    // its page file is being destroyed).
    if (mBlock) {
        FBL_Block* block = mBlock;
        mBlock = nullptr;
        if (mFile) {
            mFile->RemoveHolder(this);
            // Another page object of the file may hold a page of the same
            // block: the lock stays for it.
            if (block->GetLocker() == mFile && !mFile->HoldsBlock(block)) FBL_Block::Unlock(block);
        }
    }
    mData = nullptr;
    mNative = 0;
}

void FBL_PhysicalPage::ReleaseBase() {
    if (mBlock && mNative && NeedsSwap()) FBL_PhysicalPage::SwapToFile();
    ForgetBlock();
    mPage = 0;
    mOffset = 0;
}

void FBL_PhysicalPage::GiveBackPage() {
    if (mBlock && mNative && NeedsSwap()) SwapToFile();
    ForgetBlock();
    mPage = 0;
    mOffset = 0;
}

void FBL_PhysicalPage::Release() { GiveBackPage(); }

bool FBL_PhysicalPage::Load(uint32_t n) {
    if (SetPage(n)) {
        Parse();
        return true;
    }
    EnsureNative();
    return false;
}

bool FBL_PhysicalPage::SetPage(uint32_t n) {
    if (n == 0) FBL_RaiseAssertion();
    if (n == mPage) {
        EnsureNative();
        return false;
    }
    if (!mFile) throw xFBL_Exception(fbl::kAssertionNull);
    mPage = n;
    mOffset = mFile->GetPageOffset(n);
    if (mAutoLoad) TakeHold(false);
    return true;
}

bool FBL_PhysicalPage::HoldPhysicalPage(uint32_t n) {
    if (n == 0) FBL_RaiseAssertion();
    if (!mFile) throw xFBL_Exception(fbl::kAssertionNull);
    if (n == mPage && mBlock) {
        EnsureNative();
        return false;
    }
    mPage = n;
    mOffset = mFile->GetPageOffset(n);
    TakeHold(false);
    return true;
}

void FBL_PhysicalPage::SetData(uint8_t* data) { mData = data; }

void FBL_PhysicalPage::RebaseData(uint8_t* data) { mData = data; }

void FBL_PhysicalPage::SwapToNative() { mNative = 1; }

void FBL_PhysicalPage::SwapToFile() { mNative = 0; }

void FBL_PhysicalPage::EnsureNative() {
    if (mBlock && !mNative && NeedsSwap()) SwapToNative();
}

void FBL_PhysicalPage::TakeHold(bool zeroFill) {
    if (!mFile) throw xFBL_Exception(fbl::kAssertionNull);
    FBL_Cache* cache = mFile->GetCache();
    if (!cache) throw xFBL_Exception(fbl::kCacheNotExists);
    const uint32_t size = mFile->GetPageSize();
    try {
        if (mBlock) {
            // The page held so far goes back to file order first.
            if (mNative && NeedsSwap()) SwapToFile();
            uint64_t start = mBlock->GetPosition();
            bool covers = mBlock->GetFile() == mFile && mOffset >= start &&
                          mOffset + size <= start + mBlock->GetCapacity();
            if (covers) {
                // The same block serves the new page: it only becomes the
                // most recently used one.
                FBL_Block* same = cache->GetBlock(mFile, mOffset, size, false);
                if (same != mBlock) ForgetBlock();
            } else {
                ForgetBlock();
            }
        }
        if (!mBlock) {
            FBL_Block* block = cache->GetPageBlock(mFile, mOffset, size, zeroFill);
            FBL_Block::Lock(block, mFile);
            // A page must hear of its block's moves and departure: a block
            // locked for someone else cannot be held in place.
            if (block->GetLocker() != mFile) FBL_RaiseAssertion();
            mBlock = block;
            mFile->AddHolder(this);
        }
        mData = mBlock->GetData() + (mOffset - mBlock->GetPosition());
        if (zeroFill) std::memset(mData, 0, size);
        mNative = 0;
        SetData(mData);
        if (NeedsSwap()) SwapToNative();
    } catch (...) {
        // Without a block no page is current, so that a later SetPage of the
        // same number tries again.
        ForgetBlock();
        mPage = 0;
        mOffset = 0;
        throw;
    }
}

uint32_t FBL_PhysicalPage::AppendPage() {
    if (!mFile) throw xFBL_Exception(fbl::kAssertionNull);
    if (mFile->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    uint32_t p = mFile->GetPhysicalPageCount() + 1;
    if (p > FBL_InventoryPage::kPageMask) FBL_RaiseAssertion();
    // The entry the new page will take is read now: a page that no entry
    // names would make the file unreadable.
    mFile->GetInventory().HoldEntryPage(mFile->GetLogicalPageCount() + 1);
    mFile->SetPhysicalPageCount(p);
    try {
        mPage = p;
        mOffset = mFile->GetPageOffset(p);
        TakeHold(true);
        MarkDirty();
    } catch (...) {
        mFile->SetPhysicalPageCount(p - 1);
        Release();
        throw;
    }
    return p;
}

void FBL_PhysicalPage::MarkDirty() {
    if (!mBlock || !mFile) throw xFBL_Exception(fbl::kAssertionNull);
    if (mFile->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    const uint32_t size = mFile->GetPageSize();
    // A page past the end of an enciphered file needs the gap filled with
    // enciphered zeros first (the embedded file does that when it grows).
    if (mFile->GetLogicalLength() < mOffset) mFile->SetLength(mOffset);
    FBL_Cache* cache = mFile->GetCache();
    if (!cache) throw xFBL_Exception(fbl::kCacheNotExists);
    cache->MarkDirty(mBlock, mOffset, size);
    if (mFile->GetLogicalLength() < mOffset + size) mFile->SetLogicalLength(mOffset + size);
}
