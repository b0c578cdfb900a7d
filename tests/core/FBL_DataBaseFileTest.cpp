/*
 * Checks how a record file keeps its two counts and its bitmap on disk, and how it holds its lock
 * file. The helpers stand in for the table: counts live in the file object and reach the
 * eight-byte header only when written there, while bits go through the file itself. The first test
 * writes, closes and reopens in both byte orders, comparing raw bytes before reading the counts
 * back. The second swaps lock files and watches the data file's count of open files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FBL_DataBaseFile.h"
#include "core/FBL_ULongFile.h"
#include "tests/core/FBL_BitSetFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

const uint64_t kRecordFileID = TableFileID(5, 3, 0);

// The header as the table writes and reads it: two u32 in the data file's
// byte order.
void WriteCounts(FBL_DataBaseFile& f) {
    uint8_t header[8];
    bool swap = f.GetDataFile()->IsSwapped();
    fbl::Store32(header, f.GetRecordCount(), swap);
    fbl::Store32(header + 4, f.GetMaxRecordID(), swap);
    WriteAt(f, 0, std::vector<uint8_t>(header, header + 8));
}

// A new object starts with both counts at zero, so this has to follow Open and precede AddRecord;
// otherwise AddRecord would write a header counted up from zero.
void ReadCounts(FBL_DataBaseFile& f) {
    std::vector<uint8_t> header = ReadAll(f, 0, 8);
    bool swap = f.GetDataFile()->IsSwapped();
    f.SetRecordCount(fbl::Load32(header.data(), swap));
    f.SetMaxRecordID(fbl::Load32(header.data() + 4, swap));
}

// A record added the way the table adds one.
void AddRecord(FBL_DataBaseFile& f, uint32_t record) {
    // Record ids start at 1, so record r is bit r - 1. The count below goes up without looking at
    // the bit's old value, so each id may be added only once.
    f.EnsureBit(record, true);
    f.SetRecordCount(f.GetRecordCount() + 1);
    if (record > f.GetMaxRecordID()) f.SetMaxRecordID(record);
    WriteCounts(f);
}

} // namespace

TEST_WITH_CACHES(FBL_DataBaseFile, TheHeaderHoldsTheCountsInTheFilesOrderAndTheBitsUnswapped) {
    for (const ByteOrderCase& o : kBothByteOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("records-") + o.name + ".dat", 1024, o.order);
        {
            FBL_DataBaseFile f(nullptr, d.file.get(), kRecordFileID);
            EXPECT_EQ(f.GetHeaderSize(), 8u);
            EXPECT_EQ(f.GetRecordCount(), 0u);
            EXPECT_EQ(f.GetMaxRecordID(), 0u);
            EXPECT_EQ(f.GetCounts(), &f.GetCounts()[0]);
            f.Create();
            f.Open();
            WriteCounts(f);
            f.Close();
        }
        EXPECT_EQ(FileBytes(*d.file, kRecordFileID), std::vector<uint8_t>(8, 0)) << "an empty new table";
        {
            FBL_DataBaseFile f(nullptr, d.file.get(), kRecordFileID);
            f.Open();
            ReadCounts(f);
            AddRecord(f, 1);
            EXPECT_EQ(f.GetLength(), 9u);
            for (uint32_t r : {2u, 3u, 10u, 260u}) AddRecord(f, r);
            f.Close();
        }
        d.Reopen();
        std::vector<uint8_t> bytes = FileBytes(*d.file, kRecordFileID);
        // Record 260 is bit 259, in bitmap byte 32, so the file is 8 + 32 + 1 = 41 bytes long.
        ASSERT_EQ(bytes.size(), 8u + 260 / 8 + 1);
        const std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 8);
        if (o.order == fbl::kBigEndianMark)
            EXPECT_EQ(header, (std::vector<uint8_t>{0, 0, 0, 5, 0, 0, 1, 4}));
        else
            EXPECT_EQ(header, (std::vector<uint8_t>{5, 0, 0, 0, 4, 1, 0, 0}));
        // Records 1, 2 and 3 are bits 0 to 2, giving 0x07; record 10 is bit 1 of the next byte,
        // and 260 is bit 3 of byte 32.
        EXPECT_EQ(bytes[8], 0x07);
        EXPECT_EQ(bytes[9], 0x02);
        EXPECT_EQ(bytes[8 + 32], 0x08);

        FBL_DataBaseFile f(nullptr, d.file.get(), kRecordFileID);
        f.Open();
        ReadCounts(f);
        EXPECT_EQ(f.GetRecordCount(), 5u);
        EXPECT_EQ(f.GetMaxRecordID(), 260u);
        EXPECT_EQ(f.LastSetBit(), 260u);
        EXPECT_EQ(f.FirstClearBit(), 4u) << "the first free record id";
        f.Close();
    }
}

TEST_WITH_CACHES(FBL_DataBaseFile, TheRecordFileOwnsItsLockFile) {
    OpenDataFile d("locks.dat", 1024, 0);
    // Replaces bits 16 to 31 of the record file's id with 0xFFFE and keeps the rest.
    const uint64_t lockID = (kRecordFileID & ~uint64_t{0xFFFF0000}) | 0xFFFE0000u;
    // The owner database is only kept, never used: any address stands for it.
    static char ownerStandIn;
    FBL_DataFileOwner* owner = reinterpret_cast<FBL_DataFileOwner*>(&ownerStandIn);
    FBL_DataBaseFile f(owner, d.file.get(), kRecordFileID);
    EXPECT_EQ(f.GetOwner(), owner);
    EXPECT_EQ(f.GetLockFile(), nullptr);
    const uint32_t registered = d.file->GetOpenFiles().GetCount();
    auto* first = new FBL_ULongFile(d.file.get(), lockID);
    f.SetLockFile(first);
    // Were the held file deleted here before being stored again, f would keep a dangling pointer.
    f.SetLockFile(first);
    EXPECT_EQ(f.GetLockFile(), first) << "giving the same file again keeps it";
    auto* second = new FBL_ULongFile(d.file.get(), lockID);
    EXPECT_EQ(d.file->GetOpenFiles().GetCount(), registered + 2);
    f.SetLockFile(second);
    EXPECT_EQ(f.GetLockFile(), second);
    EXPECT_EQ(d.file->GetOpenFiles().GetCount(), registered + 1) << "the first lock file was deleted";
}
