// FBL_PhysicalPage: a page object that works on one physical page of a page
// file (FBL_PageFile) in place, inside a locked block of the block cache.
//
// Physical page n of a page file lies at first page offset + (n - 1) * page
// size. Taking hold of a page finds (or loads) a cache block that starts at
// the page and locks it for the page file, which forwards the cache's
// notices about the block (moved, leaving, being written) to the page that
// holds it. Every page kind derives from this class: the inventory of every
// page file, the key pages of the indexes and the VarChar pages.
//
// Byte order. Pages are stored in the database's byte order. When that is
// not the machine's, a page kind keeps the multi-byte fields of the page it
// holds in the machine's order while it works on them: SwapToNative when it
// takes hold of the page, SwapToFile before the page goes back to the cache
// (another page taken, Release, destruction) and before any write-back of
// its block (the page file's Flush, and the cache's write notice for every
// other write-back). A write-back thus leaves a held page in file order;
// Load and SetPage of the held page bring it back into the machine's order
// (EnsureNative), and a kind that reaches its bytes another way calls
// EnsureNative first. IsInMachineOrder tells which order the bytes are in.
//
// Rules for page kinds:
// - SwapToNative and SwapToFile of a kind swap its fields, then call the
//   base operation, which sets or clears the native-order flag. They are
//   called only when the page is in the other state, on whatever bytes the
//   page holds (zeros for a new page), so counts read from the page must be
//   bounded by the page's capacity before they are used.
// - A kind's destructor calls Release (the base destructor can only reach
//   the base swap, which leaves the kind's fields in the machine's order).
// - Changes to the page's bytes are followed by MarkDirty.
//
// Ownership: the page object belongs to its page file's owner (an index,
// a VarChar file) and must not outlive the page file; the page file does not
// own it. The held block belongs to the cache. Threads: the caller's thread.
//
// A page kind swaps its own fields in SwapToNative / SwapToFile (bounding any
// count read from a page), calls Release() in its destructor and MarkDirty()
// after changes, and leaves OnLockChange to this base.
#ifndef OSTROVANE_FIELDS_FBL_PHYSICALPAGE_H
#define OSTROVANE_FIELDS_FBL_PHYSICALPAGE_H

#include <cstdint>

class FBL_Block;
class FBL_PageFile;

class FBL_PhysicalPage {
public:
    // No page, no block, auto-load on, fields not in the machine's order.
    FBL_PhysicalPage(FBL_PageFile* file, uint16_t headerSize);
    FBL_PhysicalPage(const FBL_PhysicalPage&) = delete;
    FBL_PhysicalPage& operator=(const FBL_PhysicalPage&) = delete;
    // Releases the held page (see the class comment for kinds).
    virtual ~FBL_PhysicalPage();

    // Puts the page back into file order (when the orders differ), unlocks
    // the held block and forgets page number, offset, block and data.
    // Raises nothing.
    virtual void Release();
    // SetPage (n); when that changed the page, Parse. True when the page
    // changed. A page that stays current is brought back into the machine's
    // order when a write-back left it in file order.
    virtual bool Load(uint32_t n);
    virtual bool IsPage(uint32_t n) const { return n == mPage; }
    // Compares the search key with the page: 0 here (key pages compare).
    virtual int16_t CompareKey() { return 0; }
    // Physical page n (>= 1; 0 raises 307). False when n is the current
    // page; otherwise records n and its offset, takes hold of the page when
    // the auto-load flag is set, and answers true. A failure to take hold
    // leaves no page current.
    virtual bool SetPage(uint32_t n);
    // Records the data pointer (key pages also recompute their item
    // pointers).
    virtual void SetData(uint8_t* data);
    // The page's bytes moved in memory (compaction of the cache): the same
    // as SetData here; key pages keep their current item at the same place.
    virtual void RebaseData(uint8_t* data);
    // Reads the page's own bookkeeping after a Load that changed the page:
    // nothing here.
    virtual void Parse() {}
    // Marks the page's bytes as changed in its block and raises the file's
    // length to cover the page. Raises 308 without a held page, -61 on a
    // read-only file.
    virtual void MarkDirty();
    // Sets (clears) the native-order flag; kinds swap their fields first.
    virtual void SwapToNative();
    virtual void SwapToFile();

    // Adds physical page P + 1 to the page file and takes hold of it with
    // its bytes set to zero and marked changed; returns its number.
    uint32_t AppendPage();
    // Takes hold of the current page: see the page file's description of
    // the steps. With zero fill the page's bytes become zero (the caller
    // marks them changed).
    void TakeHold(bool zeroFill);
    // Physical page n whatever the auto-load flag, through this class's own
    // SetPage (the page file moves pages with it; a kind whose SetPage takes
    // logical numbers keeps its logical number). False when n was current.
    bool HoldPhysicalPage(uint32_t n);
    // A held page that a write-back left in file order goes back into the
    // machine's order.
    void EnsureNative();

    FBL_PageFile* GetPageFile() const { return mFile; }
    uint16_t GetHeaderSize() const { return mHeaderSize; }
    bool GetAutoLoad() const { return mAutoLoad != 0; }
    void SetAutoLoad(bool on) { mAutoLoad = on ? 1 : 0; }
    // The physical page number (0: none) and its file offset.
    uint32_t GetPhysicalPage() const { return mPage; }
    uint64_t GetOffset() const { return mOffset; }
    FBL_Block* GetBlock() const { return mBlock; }
    uint8_t* GetData() const { return mData; }
    uint32_t GetPageSize() const;
    // True when the database's byte order is not the machine's.
    bool NeedsSwap() const;
    // The native-order flag: set while the fields are swapped to the
    // machine's order (only ever set when NeedsSwap).
    bool IsNative() const { return mNative != 0; }
    // True when the held page's fields are in the machine's order, whether
    // or not they needed a swap.
    bool IsInMachineOrder() const { return mNative != 0 || !NeedsSwap(); }

protected:
    FBL_PageFile* mFile;
    uint16_t mHeaderSize;
    uint8_t mAutoLoad;
    uint32_t mPage;
    // 64-bit: a page file may grow past 4 GB.
    uint64_t mOffset;
    FBL_Block* mBlock;
    uint8_t* mData;
    uint8_t mNative;

private:
    friend class FBL_PageFile;

    // Unlocks the held block (when this page file locked it) and leaves the
    // page file's list of holders; page number and offset stay.
    void ForgetBlock();
    // The base destructor's release: the kind's own swap is out of reach
    // there, so only the flag is cleared.
    void ReleaseBase();
    // Release's work without a kind's own Release (its logical state stays):
    // the page back to file order, the block unlocked, no page current.
    void GiveBackPage();
};

#endif
