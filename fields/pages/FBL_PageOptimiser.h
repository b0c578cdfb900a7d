// FBL_PageOptimiser: the task that rewrites a page file so that logical page
// n lies on physical page I + n again (I = inventory page count), which lets
// range scans read the file front to back. FBL_PageFile::Defragment runs it
// when the inventory's disorder is not 0.
//
// Design notes (what a change must keep):
// - The copy is made into a temporary embedded file of the page file's data
//   file, enciphered with the page file's ciphers: header bytes as stored,
//   an inventory that maps n to I + n (run bits kept), then the logical
//   pages in order, each as stored (file byte order).
// - At no moment does the data exist only in a file that the recovery after
//   an unclean close would delete. The copy is made under the temporary id
//   (bits 16 .. 31 of the low half all ones, which includes the temporary
//   bit), then, flushed, renamed to the copy id (bits 16 .. 31 = 0x7F00 |
//   the low byte of the page file's kind: kept by recovery, distinct for
//   the page files of one field). Only then is the page file deleted and
//   the copy renamed to the page file's id.
// - Recover (run by the page file's first open, and by the optimiser after
//   a failure) ends an interrupted swap: a copy beside the page file is
//   deleted (the old file is whole); a copy without the page file takes its
//   id (the new file is whole). A reopen thus finds the old or the new file.
// - Derived page files keep per-page data elsewhere (the VarChar file's
//   reference entries name physical pages): after the swap the page file's
//   OnPagesRenumbered gets the new physical page of every old one. Recover
//   cannot give that map (the old inventory went with the old file): a
//   file with such data marks its header before the copy, and the copy's
//   first open rebuilds the data from the pages (the VarChar file's mark).
//
// Ownership: the page file is not owned; the temporary file is owned and
// exists only while Run works. Threads: the caller's thread; between pages
// another cooperative thread may stop the task (SetState 2 or 3), which
// then leaves the page file as it was.
#ifndef OSTROVANE_FIELDS_FBL_PAGEOPTIMISER_H
#define OSTROVANE_FIELDS_FBL_PAGEOPTIMISER_H

#include <cstdint>
#include <memory>

#include "fields/interfaces/FBL_Task.h"

class FBL_EmbededFile;
class FBL_PageFile;

class FBL_PageOptimiser : public FBL_Task {
public:
    // Ids of the two copies of a page file of that id.
    static uint64_t TemporaryID(uint64_t pageFileID) { return pageFileID | 0xFFFF0000ull; }
    static uint64_t CopyID(uint64_t pageFileID) {
        return (pageFileID & ~0xFFFF0000ull) | (uint64_t{0x7F00u | ((pageFileID >> 16) & 0xFFu)} << 16);
    }

    // A task named "Page defragmentation" for the page file.
    explicit FBL_PageOptimiser(FBL_PageFile* file);
    // A temporary file still held is closed and deleted, its blocks dropped.
    ~FBL_PageOptimiser() override;

    // The copy and the swap; state 1 while working, 2 at the end. A stop
    // requested during the copy leaves the page file untouched and no copy
    // behind. File errors are raised (the page file then is as it was, or,
    // once the swap has begun, whole in its new form).
    void Run() override;

    // Ends a swap that an earlier run did not finish (see the design notes).
    // Nothing on a read-only data file or when no copy exists.
    static void Recover(FBL_PageFile* file);

private:
    void CopyPages();
    void Swap();

    FBL_PageFile* mFile;
    std::unique_ptr<FBL_EmbededFile> mTemp;
};

#endif
