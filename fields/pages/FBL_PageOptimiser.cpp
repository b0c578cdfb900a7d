#include "fields/pages/FBL_PageOptimiser.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_DataFileOwner.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FilesTableEmb.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "fields/pages/FBL_PageFile.h"
#include "fields/pages/FBL_PhysicalPage.h"

namespace {

// An embedded file that can be renamed with the error of a failed step
// raised (the files table keeps the old id then).
class CopyFile : public FBL_EmbededFile {
public:
    using FBL_EmbededFile::FBL_EmbededFile;

    void Rename(uint64_t newID) {
        if (!Exists()) FBL_RaiseAssertion();
        FBL_FilesTableEmb* table = mDataFile->GetFilesTable();
        int32_t slot = -1;
        FBL_FilesTableEntry other;
        if (table->FindEntry(newID, &slot, &other)) throw xFBL_DataFileError();
        const uint64_t oldID = mID;
        FBL_StFileOpener<CopyFile> open(this);
        FBL_CleanUpOnFailure(
            [&] {
                mID = newID;
                mEntry.mID = newID;
                table->WriteEntry(mIndex, mEntry);
                table->Flush();
            },
            [&] {
                // The old id goes back outside the handler; the first error goes
                // on, and the file is closed on the way out.
                mID = oldID;
                mEntry.mID = oldID;
                FBL_DropFailure([&] {
                    table->WriteEntry(mIndex, mEntry);
                });
            });
    }
};

void CloseFully(FBL_File* file) {
    while (file->IsOpen()) file->Close();
}

// Drops the file's cached blocks without writing them.
void DropBlocks(FBL_File* file) {
    if (file->GetCache()) file->GetCache()->DropFileBlocks(file);
}

// Closes and deletes a copy, its blocks dropped; raises nothing (a copy
// left behind is removed by the next Recover or by the data file's
// recovery of temporary files).
void Discard(FBL_EmbededFile* file) {
    FBL_DropFailure([&] {
        CloseFully(file);
        file->Delete();
    });
    FBL_DropFailure([&] {
        DropBlocks(file);
    });
}

} // namespace

FBL_PageOptimiser::FBL_PageOptimiser(FBL_PageFile* file) : FBL_Task("Page defragmentation"), mFile(file) {}

FBL_PageOptimiser::~FBL_PageOptimiser() {
    if (mTemp) Discard(mTemp.get());
}

void FBL_PageOptimiser::Recover(FBL_PageFile* file) {
    FBL_DataFile* data = file->GetDataFile();
    if (!data || data->IsReadOnly()) return;
    CopyFile copy(data, CopyID(file->GetID()));
    if (!copy.Exists()) return;
    // Whether the page file is there, asked of the files table (the page
    // file object may remember an entry a failed deletion freed).
    FBL_EmbededFile current(data, file->GetID());
    if (current.Exists()) {
        copy.Delete();
        return;
    }
    copy.Rename(file->GetID());
    file->DropCachedPages();
}

void FBL_PageOptimiser::Run() {
    SetState(kWorking);
    mTemp.reset(new CopyFile(mFile->GetDataFile(), TemporaryID(mFile->GetID())));
    if (mTemp->Exists()) mTemp->Delete();
    mTemp->SetCiphers(mFile->GetEncryption(), mFile->GetDecryption());
    mTemp->Create();

    mFile->SetCacheWindow(0, mFile->GetLength());
    try {
        CopyPages();
        if (IsWorking()) {
            Swap();
        } else {
            Discard(mTemp.get());
        }
    } catch (...) {
        mFile->SetCacheWindow(0, 0);
        throw;
    }
    mTemp.reset();
    mFile->SetCacheWindow(0, 0);
    if (FBL_DataFileOwner* owner = mFile->GetDataFile()->GetOwner())
        owner->Flush();
    else
        mFile->GetDataFile()->Flush();
    SetState(kFinished);
}

void FBL_PageOptimiser::CopyPages() {
    FBL_PageFile& file = *mFile;
    file.Open();
    FBL_StFileCloser<FBL_PageFile> closeFile(&file);
    mTemp->Open();
    FBL_StFileCloser<FBL_EmbededFile> closeTemp(mTemp.get());

    // The held pages go back into file order and everything changed reaches
    // the cache's blocks in stored form: from here on the file's bytes are
    // read as stored.
    if (FBL_PhysicalPage* page = file.GetCurrentPage()) page->Release();
    file.GetInventory().Release();
    file.Flush();

    const uint32_t size = file.GetPageSize();
    const uint32_t inventory = file.GetInventoryPageCount();
    const uint32_t logical = file.GetLogicalPageCount();
    const bool swap = file.NeedsSwap();
    std::vector<uint8_t> buffer(std::max<uint32_t>(size, file.GetFirstPageOffset()));

    // Header.
    file.SetPosition(0);
    file.Read(buffer.data(), file.GetFirstPageOffset());
    mTemp->SetPosition(0);
    mTemp->Write(buffer.data(), file.GetFirstPageOffset());
    ThreadYieldThrottled();

    // Inventory: logical page n on physical page I + n, run bits kept.
    std::vector<uint8_t> entries(uint64_t{inventory} * size, 0);
    for (uint32_t n = 1; n <= logical; ++n) {
        uint32_t old = file.GetInventory().GetEntry(n);
        uint32_t entry = (old & ~FBL_InventoryPage::kPageMask) | (inventory + n);
        fbl::Store32(entries.data() + uint64_t{n - 1} * 4, entry, swap);
    }
    file.GetInventory().Release();
    mTemp->Write(entries.data(), static_cast<uint32_t>(entries.size()));
    ThreadYieldThrottled();

    // Pages, as stored.
    FBL_TaskProgress progress(this, logical);
    for (uint32_t n = 1; n <= logical && IsWorking(); ++n) {
        uint32_t physical = file.GetInventory().GetPhysical(n);
        file.SetPosition(file.GetPageOffset(physical));
        file.Read(buffer.data(), size);
        mTemp->Write(buffer.data(), size);
        progress.Advance();
        ThreadYieldThrottled();
    }
    file.GetInventory().Release();
}

void FBL_PageOptimiser::Swap() {
    FBL_PageFile& file = *mFile;
    auto* temp = static_cast<CopyFile*>(mTemp.get());
    const uint64_t id = file.GetID();

    // The map the derived file gets: the new physical page of every old one.
    file.Open();
    std::vector<uint32_t> newOfOld;
    {
        FBL_StFileCloser<FBL_PageFile> closeFile(&file);
        const uint32_t inventory = file.GetInventoryPageCount();
        newOfOld.assign(uint64_t{file.GetPhysicalPageCount()} + 1, 0);
        for (uint32_t p = 1; p <= inventory && p < newOfOld.size(); ++p) newOfOld[p] = p;
        for (uint32_t n = 1; n <= file.GetLogicalPageCount(); ++n)
            newOfOld[file.GetInventory().GetPhysical(n)] = inventory + n;
        file.GetInventory().Release();
    }

    // The copy reaches the medium and becomes a file recovery keeps.
    temp->Flush();
    DropBlocks(temp);
    temp->Rename(CopyID(id));

    // From here on a failure is ended by Recover: the old file while it is
    // there, else the copy under the page file's id.
    FBL_CleanUpOnFailure(
        [&] {
            CloseFully(&file);
            file.Delete();
            temp->Rename(id);
        },
        [&] {
            FBL_DropFailure([this] { Recover(mFile); });
            mTemp.reset();
            file.DropCachedPages();
        });
    mTemp.reset();
    file.DropCachedPages();
    file.OnPagesRenumbered(newOfOld);
}
