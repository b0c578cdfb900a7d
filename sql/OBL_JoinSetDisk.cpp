/*
 * Stores rows as packed 4-byte ids in an embedded file, with mPosition as the byte offset of the
 * next row to read or write. AddPair collects ids in mPending, and the other row operations write
 * them out first, so counts and positions include them; MakeEmpty discards them instead. Open or
 * ReserveFor must create the file, once per set, before rows go in. The stage file must outlive
 * its sets.
 */
#include "sql/OBL_JoinSetDisk.h"

#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"

namespace {

// The join counter of the stage ids; the host's thread only.
uint32_t gJoinCounter = 0;

// Used by the destructors, where an escaping exception would end the program. Each step is wrapped
// separately, so a failed close does not prevent the delete.
template <typename F>
void Dropping(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

} // namespace

// ---------------------------------------------------------------- stage file

OBL_JoinStageFile::OBL_JoinStageFile(FBL_DataFileOwner* owner, const unsigned char* name, uint8_t creatorValue)
    : mFile(FBL_CreateTemporaryDataFile(name, creatorValue, owner)) {}

OBL_JoinStageFile::~OBL_JoinStageFile() {
    if (!mFile) return;
    Dropping([&] {
        while (mFile->IsOpen()) mFile->Close();
    });
    Dropping([&] { mFile->Delete(); });
    delete mFile;
}

// ---------------------------------------------------------------- disk set

OBL_JoinSet_Disk::OBL_JoinSet_Disk(uint32_t width, FBL_DataFile* stageFile) : mWidth(width), mStageFile(stageFile) {
    if (width == 0 || !stageFile) FBL_RaiseAssertion();
}

OBL_JoinSet_Disk::~OBL_JoinSet_Disk() {
    mPending.clear();
    if (!mFile) return;
    Dropping([&] {
        while (mFile->IsOpen()) mFile->Close();
    });
    // Delete drops the cached blocks unwritten and frees the chain.
    Dropping([&] { mFile->Delete(); });
    mFile.reset();
}

uint64_t OBL_JoinSet_Disk::GetID() const { return mFile ? mFile->GetID() : 0; }

FBL_EmbededFile& OBL_JoinSet_Disk::File() {
    if (!mFile) FBL_RaiseAssertion();
    return *mFile;
}

void OBL_JoinSet_Disk::Create(uint64_t id) {
    if (mFile) FBL_RaiseAssertion();
    std::unique_ptr<FBL_EmbededFile> file(new FBL_EmbededFile(mStageFile, id));
    file->Create();
    file->Open();
    // Adopted only once created and open, so a failure leaves the set without a file.
    mFile = std::move(file);
    mPosition = 0;
}

void OBL_JoinSet_Disk::Open() {
    const uint32_t counter = ++gJoinCounter;
    // The counter fills the upper 32 bits and the stage number the low 16, starting at 1.
    Create(static_cast<uint64_t>(counter) << 32 | static_cast<uint64_t>(kStageMark) << 16 | 1u);
}

void OBL_JoinSet_Disk::ReserveFor(OBL_I_JoinSet* other) {
    auto* disk = dynamic_cast<OBL_JoinSet_Disk*>(other);
    if (!disk || !disk->mFile || disk->mStageFile != mStageFile) FBL_RaiseAssertion();
    const uint64_t id = disk->GetID();
    const uint16_t stage = static_cast<uint16_t>(id & 0xFFFFu);
    // One more would wrap the stage number to 0. Otherwise stage 1 is followed by stage 2 under
    // the same counter, so both files can exist while rows are copied.
    if (stage == 0xFFFFu) FBL_RaiseAssertion();
    Create((id & ~uint64_t{0xFFFF}) | static_cast<uint16_t>(stage + 1));
}

void OBL_JoinSet_Disk::WritePending() {
    if (mPending.empty()) return;
    FBL_EmbededFile& f = File();
    f.SetPosition(f.GetLength());
    // The pending pairs are given up whether or not the write succeeds: a
    // failure reaches the caller, who abandons the stage.
    std::vector<uint32_t> pending;
    pending.swap(mPending);
    pending.reserve(kPendingIds);
    f.Write(pending.data(), static_cast<uint32_t>(pending.size() * 4));
    mPosition = f.GetPosition();
    // Clearing keeps the capacity, so the swap hands the same buffer back.
    pending.clear();
    mPending.swap(pending);
}

void OBL_JoinSet_Disk::Close() { WritePending(); }

void OBL_JoinSet_Disk::BeginPairs() {
    if (mWidth != 2) FBL_RaiseAssertion();
    WritePending();
    mPending.reserve(kPendingIds);
}

uint32_t OBL_JoinSet_Disk::GetRowCount() {
    if (!mFile) return 0;
    WritePending();
    // A length of 36 bytes at width 3 is 9 ids, hence 3 rows.
    return static_cast<uint32_t>(mFile->GetLength() / 4 / mWidth);
}

void OBL_JoinSet_Disk::GoToRow(uint32_t row) {
    // Must come first, because writing pairs moves mPosition to the end of the file. Row 3 at
    // width 3 then starts at byte 24.
    WritePending();
    mPosition = row == 0 ? 0 : (static_cast<uint64_t>(row) - 1) * mWidth * 4;
}

void OBL_JoinSet_Disk::AddPair(uint32_t first, uint32_t second) {
    if (mWidth != 2 || !mFile) FBL_RaiseAssertion();
    mPending.push_back(first);
    mPending.push_back(second);
    if (mPending.size() >= kPendingIds) WritePending();
}

void OBL_JoinSet_Disk::GetRowIDs(uint32_t* ids) {
    WritePending();
    FBL_EmbededFile& f = File();
    f.SetPosition(mPosition);
    f.Read(ids, mWidth * 4);
    mPosition = f.GetPosition();
}

void OBL_JoinSet_Disk::PutRow(const uint32_t* ids) {
    WritePending();
    FBL_EmbededFile& f = File();
    f.SetPosition(mPosition);
    f.Write(ids, mWidth * 4);
    mPosition = f.GetPosition();
}

void OBL_JoinSet_Disk::AppendTuple(const uint32_t* ids) {
    WritePending();
    mPosition = File().GetLength();
    PutRow(ids);
}

void OBL_JoinSet_Disk::BeginReading() {
    WritePending();
    FBL_EmbededFile& f = File();
    // Leaves mPosition alone; the caller chooses the first row with GoToRow.
    f.SetCacheWindow(0, f.GetLength());
}

void OBL_JoinSet_Disk::MakeEmpty() {
    mPending.clear();
    if (mFile) mFile->SetLength(0);
    mPosition = 0;
}
