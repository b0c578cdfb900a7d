/*
 * Exercises files that live inside one data file: their entries in the files table, their
 * identifiers, their lengths, and their contents with and without a cipher. The helpers write a
 * file through one FBL_EmbededFile and read it back through another, often with the data file
 * reopened in between, so that what is compared has come from disk and not from a cache. Ciphers
 * belong to the FBL_EmbededFile object and are given to it again for each access, before the file
 * is opened. Tests of the stored form go past that object, to the chain or to the bytes of the
 * data file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Blowfish.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

struct Cipher {
    FBL_EncryptionPtr encrypt;
    FBL_EncryptionPtr decrypt;
};

// Both directions share one key object; the flag passed to CreateBlowfish is false for enciphering
// and true for deciphering.
Cipher Blowfish(const char* key) {
    FBL_EncryptionKeyPtr k(new FBL_EncryptionKey(key));
    return {CreateBlowfish(k, false), CreateBlowfish(k, true)};
}

// Both pointers are null, which stores and reads a file as it is.
const Cipher kPlain{};

// An enciphered file is stored in whole 1,024-byte units: its length, once
// written back, is the end of its last unit, and the unit's zeros read back.
uint64_t InUnits(uint64_t n) { return (n + 1023) / 1024 * 1024; }
std::vector<uint8_t> PaddedToUnits(std::vector<uint8_t> bytes) {
    // The rounding goes up to the next multiple of 1,024: 100 becomes 1,024, 3,000 becomes 3,072,
    // and both 0 and 1,024 stay as they are.
    bytes.resize(InUnits(bytes.size()), 0);
    return bytes;
}

void PutFile(FBL_DataFile& data, uint64_t id, const std::vector<uint8_t>& bytes, const Cipher& c) {
    FBL_EmbededFile f(&data, id);
    // The ciphers come before the first write, so that no block is written back in plain form.
    f.SetCiphers(c.encrypt, c.decrypt);
    // Create has to come before Open, because opening a file without an entry leaves it closed.
    f.Create();
    f.Open();
    WriteAt(f, 0, bytes);
    f.Close();
    f.Flush();
}

std::vector<uint8_t> GetFile(FBL_DataFile& data, uint64_t id, const Cipher& c = kPlain) {
    FBL_EmbededFile f(&data, id);
    f.SetCiphers(c.encrypt, c.decrypt);
    f.Open();
    EXPECT_TRUE(f.IsOpen());
    // An ASSERT macro cannot be used in a function that returns a value, so a failed open is
    // reported above and gives an empty result, which the caller's comparison then rejects too.
    if (!f.IsOpen()) return {};
    std::vector<uint8_t> out = ReadAt(f, 0, static_cast<uint32_t>(f.GetLength()));
    f.Close();
    return out;
}

// The bytes of the file's chain as they are on disk.
std::vector<uint8_t> StoredBytes(FBL_DataFile& data, uint64_t id, uint32_t n) {
    FBL_EmbededFile f(&data, id);
    f.Open();
    std::vector<uint8_t> out(n);
    // Reads through the data file and not through f, which has no ciphers here. The count may
    // exceed the file's length as long as the chain's segments hold that many bytes.
    data.ReadEmbedded(&f, out.data(), 0, n);
    f.Close();
    return out;
}

// Clears a lock that an interrupted run may have left behind, before the test sets the file up
// again.
void Unlock(const std::string& name) {
    FBL_FileSpec spec = SpecIn(name);
    fbl_test::SetFileLocked(spec, false);
}

// The upper 32 bits are 7, the middle 16 are 3 and the lower 16 are 1. The top bit of the middle
// part marks a temporary file and is clear here.
const uint64_t kId = 0x0000000700030001ull;

} // namespace

// The files table is itself a file with an entry: slot 0 describes it, with a length of one
// 24-byte slot and the id 65536.
TEST_WITH_CACHES(FBL_EmbededFile, ANewFilesTableDescribesOnlyItself) {
    OpenDataFile d("table-new.dat", 1024, 0);
    FBL_FilesTableEmb* table = d.file->GetFilesTable();
    EXPECT_EQ(table->GetSlotCount(), 1u);
    FBL_FilesTableEntry e;
    ASSERT_TRUE(table->ReadEntry(0, &e));
    EXPECT_EQ(e.mFirstSegment, 2u);
    EXPECT_EQ(e.mSegmentCount, 1u);
    EXPECT_EQ(e.mLength, 24u);
    EXPECT_EQ(e.mID, 65536u);
    EXPECT_FALSE(table->ReadEntry(1, &e));
    // With no gap inside the table, the free slot is the one just behind the end, where the next
    // file will go.
    EXPECT_EQ(table->FindFreeEntry(), 1);
    int32_t slot = -1;
    EXPECT_TRUE(table->FindEntry(65536, &slot, &e));
    EXPECT_EQ(slot, 0);
}

TEST_WITH_CACHES(FBL_EmbededFile, FreedSlotsAreReusedAndTheLastSlotShortensTheTable) {
    OpenDataFile d("table-slots.dat", 1024, fbl::kLittleEndianMark);
    FBL_FilesTableEmb* table = d.file->GetFilesTable();
    for (uint64_t i = 1; i <= 4; ++i) PutFile(*d.file, kId + i, Pattern(10, uint32_t(i)));
    EXPECT_EQ(table->GetSlotCount(), 5u);
    {
        FBL_EmbededFile f(d.file.get(), kId + 2);
        ASSERT_TRUE(f.Exists());
        EXPECT_EQ(f.GetIndex(), 2);
        f.Delete();
        EXPECT_EQ(f.GetIndex(), -1);
        EXPECT_FALSE(f.Exists());
    }
    EXPECT_EQ(table->GetSlotCount(), 5u) << "a slot in the middle is cleared";
    // The cleared slot may still be in the cache, so it is flushed before the disk is looked at.
    d.file->Flush();
    {
        std::vector<uint8_t> disk = DiskBytes(d.path);
        // Segments count from 1 and begin behind the first 1,024 bytes. A table in segment 2
        // starts at 2,048, and its slot 2 lies 48 bytes further, at 2,096.
        size_t slot2 = 1024 + size_t{d.file->GetHeader().mTableSegment - 1} * 1024 + 2 * 24;
        EXPECT_EQ(std::vector<uint8_t>(disk.begin() + slot2, disk.begin() + slot2 + 24), std::vector<uint8_t>(24, 0));
    }
    {
        FBL_EmbededFile f(d.file.get(), kId + 4);
        f.Delete();
    }
    EXPECT_EQ(table->GetSlotCount(), 4u) << "the last slot goes";
    // The header counts files, not slots: the table and two others remain, while the gap at slot 2
    // still takes up room.
    EXPECT_EQ(d.file->GetHeader().mFileCount, 3u);
    EXPECT_EQ(table->FindFreeEntry(), 2) << "the freed slot before the end";
    FBL_EmbededFile again(d.file.get(), kId + 9);
    again.Create();
    EXPECT_EQ(again.GetIndex(), 2);
    // The gap is filled again, so the answer is once more the slot behind the end.
    EXPECT_EQ(table->FindFreeEntry(), 4);
    d.Reopen();
    EXPECT_EQ(d.file->GetFilesTable()->GetSlotCount(), 4u);
    EXPECT_EQ(GetFile(*d.file, kId + 1), Pattern(10, 1));
    EXPECT_EQ(GetFile(*d.file, kId + 3), Pattern(10, 3));
}

// The id is split into 32, 16 and 16 bits at offsets 16, 20 and 22 of the slot, each swapped on
// its own. 0x0000000A8001000C becomes 0xA, 0x8001 and 0xC, and the top bit of 0x8001 marks it as
// temporary. Swapping the id as one 64-bit number would put the parts in the wrong places.
TEST_WITH_CACHES(FBL_EmbededFile, IdsAreStoredAsThreePartsInTheFilesOrder) {
    struct Case {
        uint64_t id;
        bool temporary;
    } cases[] = {{0x0000000A0003000Cull, false}, {0x0000000A8001000Cull, true}, {0x12345678FFFBABCDull, true},
                 {0xFFFFFFFF7FFFFFFFull, false}};
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        OpenDataFile d("ids.dat", 1024, order);
        for (const Case& c : cases) PutFile(*d.file, c.id, Pattern(5, 1));
        d.file->Close();
        std::vector<uint8_t> disk = DiskBytes(d.path);
        bool swap = fbl::NeedsSwap(order);
        size_t table = 1024 + size_t{DiskWord(disk, 20) - 1} * 1024;
        for (size_t i = 0; i < 4; ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(testing::Message() << std::hex << c.id << " order " << int(order));
            // Slot 0 is the table's own, so the first file written is found in slot 1.
            const uint8_t* slot = disk.data() + table + 24 * (i + 1);
            EXPECT_EQ(fbl::Load32(slot + 16, swap), uint32_t(c.id >> 32));
            uint16_t middle = fbl::Load16(slot + 20, swap);
            EXPECT_EQ(middle, uint16_t(c.id >> 16));
            EXPECT_EQ((middle & 0x8000) != 0, c.temporary);
            EXPECT_EQ(fbl::Load16(slot + 22, swap), uint16_t(c.id));
        }
    }
}

TEST_WITH_CACHES(FBL_EmbededFile, AFileWithoutAnEntryStaysUnknownAfterOpenAndCanBeCreated) {
    OpenDataFile d("missing.dat", 1024, 0);
    FBL_EmbededFile f(d.file.get(), kId);
    f.Open();
    EXPECT_FALSE(f.IsOpen()) << "no entry, not counted";
    EXPECT_EQ(f.GetIndex(), -1);
    EXPECT_FALSE(f.Exists());
    uint8_t byte = 0;
    // The failed Open raised no error, so a caller has to ask IsOpen; reading regardless fails
    // with an assertion.
    EXPECT_EQ(CodeOf([&] { f.ReadRaw(&byte, 0, 1); }), fbl::kAssertionFail);
    f.Create();
    EXPECT_TRUE(f.Exists());
    EXPECT_EQ(f.GetIndex(), 1);
    // The earlier Open did not count and Create does not open the file, so it has to be opened
    // again.
    f.Open();
    EXPECT_TRUE(f.IsOpen());
    WriteAt(f, 0, Pattern(50, 1));
    f.Close();
    f.Flush();
    EXPECT_EQ(GetFile(*d.file, kId), Pattern(50, 1));
}

// A refused change is reported by false, not by an exception, and leaves both files as they were.
// A file's own id is accepted although it is in use.
TEST_WITH_CACHES(FBL_EmbededFile, ChangeIDRenamesOnlyToAFreeId) {
    const uint64_t other = kId + 1, fresh = kId + 2;
    struct Case {
        const char* what;
        uint64_t from;
        uint64_t to;
        bool result;
    } cases[] = {
        {"to a free id", kId, fresh, true},
        {"to the id of another file", kId, other, false},
        {"to the files table's id", kId, 65536, false},
        {"to 0", kId, 0, false},
        {"of a file that does not exist", kId + 50, fresh, false},
        {"to its own id", kId, kId, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDataFile d("changeid.dat", 1024, 0);
        PutFile(*d.file, kId, Pattern(3000, 1));
        PutFile(*d.file, other, Pattern(10, 2));
        {
            FBL_EmbededFile f(d.file.get(), c.from);
            EXPECT_EQ(f.ChangeID(c.to), c.result);
            if (c.result) {
                EXPECT_EQ(f.GetID(), c.to);
            }
        }
        d.Reopen();
        uint64_t now = c.result ? c.to : kId;
        EXPECT_EQ(GetFile(*d.file, now), Pattern(3000, 1));
        EXPECT_EQ(GetFile(*d.file, other), Pattern(10, 2));
        FBL_EmbededFile old(d.file.get(), kId);
        // The old id must be gone after a real change, but it still exists after a refusal or a
        // change to the same id.
        EXPECT_EQ(old.Exists(), now == kId);
    }
}

TEST_WITH_CACHES(FBL_EmbededFile, TheFilesTableGrowsPastOneSegment) {
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        OpenDataFile d("table-grows.dat", 1024, order);
        // 42 slots fit a 1,024-byte segment.
        for (uint32_t i = 1; i <= 100; ++i) PutFile(*d.file, kId + (uint64_t{i} << 32), Pattern(i * 7, i));
        // With the table's own slot there are 101 slots of 24 bytes, 2,424 bytes in all, which is
        // more than two segments hold.
        EXPECT_EQ(d.file->GetFilesTable()->GetEntry().mSegmentCount, 3u);
        d.Reopen();
        FBL_FilesTableEmb* table = d.file->GetFilesTable();
        EXPECT_EQ(table->GetSlotCount(), 101u);
        EXPECT_EQ(table->GetEntry().mLength, 101u * 24);
        EXPECT_EQ(d.file->GetHeader().mFileCount, 101u);
        for (uint32_t i = 1; i <= 100; ++i) ASSERT_EQ(GetFile(*d.file, kId + (uint64_t{i} << 32)), Pattern(i * 7, i));
    }
}

TEST_WITH_CACHES(FBL_EmbededFile, EncipheredFilesRoundTripInWholeUnits) {
    Cipher key = Blowfish("round trip");
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        // The sizes cover part of a unit, exactly one unit, a partly filled last unit, and a long
        // file: 300,000 bytes are stored as 293 units, or 300,032 bytes.
        for (uint32_t size : {100u, 1024u, 3000u, 300000u}) {
            SCOPED_TRACE(testing::Message() << size << " order " << int(order));
            OpenDataFile d("enciphered.dat", 4096, order);
            std::vector<uint8_t> plain = Pattern(size, size);
            PutFile(*d.file, kId, plain, key);
            {
                FBL_EmbededFile f(d.file.get(), kId);
                ASSERT_TRUE(f.Exists());
                EXPECT_EQ(f.GetEntry().mLength, InUnits(size)) << "the end of the last unit";
            }
            uint32_t first = std::min<uint32_t>(size, 1024);
            // Without this check a cipher that did nothing would pass the round trip. The
            // comparison covers no more than the plain bytes there are, 100 for the shortest file.
            EXPECT_NE(StoredBytes(*d.file, kId, first), std::vector<uint8_t>(plain.begin(), plain.begin() + first));
            d.Reopen();
            EXPECT_EQ(GetFile(*d.file, kId, key), PaddedToUnits(plain));
        }
    }
}

TEST_WITH_CACHES(FBL_EmbededFile, SettingTheLengthOfAnEncipheredFileKeepsWholeUnits) {
    // Shorter: the unit the new end lies in stays, zeros behind the end (a
    // length of exactly a unit keeps that unit only). Longer: zeros are
    // written up to the new end, and the unit they end in is stored whole.
    Cipher key = Blowfish("lengths");
    struct Case {
        uint32_t before;
        uint32_t after;
    } cases[] = {{5000, 100}, {5000, 1024}, {3000, 2048}, {100, 1500}, {0, 5000}, {2048, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
        OpenDataFile d("enc-length.dat", 1024, 0);
        std::vector<uint8_t> plain = Pattern(c.before, 3);
        PutFile(*d.file, kId, plain, key);
        {
            FBL_EmbededFile f(d.file.get(), kId);
            f.SetCiphers(key.encrypt, key.decrypt);
            f.Open();
            f.SetLength(c.after);
            // While the file is open, a length beyond the stored units is kept as given: 100 to
            // 1,500 shows 1,500, and closing brings it to 2,048. A length within them is rounded
            // at once: 5,000 to 100 shows 1,024.
            EXPECT_EQ(f.GetLength(), c.after > InUnits(c.before) ? c.after : InUnits(c.after));
            f.Close();
        }
        d.Reopen();
        std::vector<uint8_t> expected = plain;
        // Cuts or extends with zeros. After 5,000 to 100, bytes 100 to 1,023 must read as zeros
        // and not as the old contents.
        expected.resize(c.after, 0);
        {
            FBL_EmbededFile f(d.file.get(), kId);
            ASSERT_TRUE(f.Exists());
            EXPECT_EQ(f.GetEntry().mLength, InUnits(c.after));
        }
        EXPECT_EQ(GetFile(*d.file, kId, key), PaddedToUnits(expected));
    }
}

// The units between the two writes were never written by the caller. They have to be stored as
// enciphered zeros, since plain zeros on disk would decipher to noise.
TEST_WITH_CACHES(FBL_EmbededFile, HolesOfAnEncipheredFileReadAsZeros) {
    Cipher key = Blowfish("holes");
    OpenDataFile d("enc-holes.dat", 1024, 0);
    {
        FBL_EmbededFile f(d.file.get(), kId);
        f.SetCiphers(key.encrypt, key.decrypt);
        f.Create();
        f.Open();
        WriteAt(f, 0, Pattern(10, 1));
        WriteAt(f, 5000, Pattern(10, 2));
        f.Close();
    }
    d.Reopen();
    std::vector<uint8_t> expected(InUnits(5010), 0);
    // The temporary vector lives until the end of the statement, so its iterator stays valid
    // throughout the copy.
    std::copy_n(Pattern(10, 1).begin(), 10, expected.begin());
    std::copy_n(Pattern(10, 2).begin(), 10, expected.begin() + 5000);
    EXPECT_EQ(GetFile(*d.file, kId, key), expected);
}

TEST_WITH_CACHES(FBL_EmbededFile, RecryptReenciphersInPlaceOnlyFromTheMatchingCipher) {
    Cipher a = Blowfish("key A"), b = Blowfish("key B");
    struct Case {
        const char* what;
        Cipher stored;   // the file is written with these
        Cipher old;      // given as the old cipher
        Cipher next;     // the new ciphers
        bool changes;
    } cases[] = {
        {"plain to enciphered", kPlain, kPlain, a, true},
        {"one key to another", a, a, b, true},
        {"enciphered to plain", a, a, kPlain, true},
        {"a wrong old key", a, b, b, false},
        {"an old key for a plain file", kPlain, a, b, false},
    };
    const uint32_t size = 2500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDataFile d("recrypt.dat", 1024, 0);
        PutFile(*d.file, kId, Pattern(size, 4), c.stored);
        // The file's 2,500 bytes take three segments of 1,024, so 3,072 bytes also cover the part
        // behind its length.
        std::vector<uint8_t> before = StoredBytes(*d.file, kId, 3072);
        {
            FBL_EmbededFile f(d.file.get(), kId);
            f.SetCiphers(c.stored.encrypt, c.stored.decrypt);
            // The old cipher has to match the one the object holds, and null matches a plain file.
            // On a mismatch the call returns without an error, so a caller sees the refusal by
            // looking at the ciphers afterwards.
            f.Recrypt(c.old.decrypt, c.next.encrypt, c.next.decrypt);
            const Cipher& now = c.changes ? c.next : c.stored;
            // Compares the cipher objects themselves, not merely their keys.
            EXPECT_EQ(f.GetDecryption().get(), now.decrypt.get());
            EXPECT_EQ(f.GetEncryption().get(), now.encrypt.get());
            // Enciphered units are stored whole; a file that leaves its
            // ciphers keeps the length it had.
            bool units = c.stored.encrypt || (c.changes && c.next.encrypt);
            // 2,500 becomes 3,072 as soon as units are involved. Going back to plain does not
            // restore 2,500, because the original length is no longer known.
            EXPECT_EQ(f.GetLength(), units ? InUnits(size) : size);
        }
        if (!c.changes) {
            EXPECT_EQ(StoredBytes(*d.file, kId, 3072), before);
        }
        d.Reopen();
        const Cipher& now = c.changes ? c.next : c.stored;
        bool units = c.stored.encrypt || (c.changes && c.next.encrypt);
        EXPECT_EQ(GetFile(*d.file, kId, now), units ? PaddedToUnits(Pattern(size, 4)) : Pattern(size, 4));
    }
}

TEST_WITH_CACHES(FBL_EmbededFile, ReadOnlyFilesRefuseRecryptAndIgnoreDelete) {
    Cipher a = Blowfish("key A"), b = Blowfish("key B");
    Unlock("readonly.dat");
    OpenDataFile d("readonly.dat", 1024, 0);
    PutFile(*d.file, kId, Pattern(2000, 5), a);
    d.file->Close();
    // Taken after closing, when everything has been written; the same bytes have to be there at
    // the end.
    std::vector<uint8_t> disk = DiskBytes(d.path);
    FBL_FileSpec spec = d.file->GetSpec();
    // The lock is set while the file is closed, and the Open that follows finds it and makes the
    // data file read-only.
    ASSERT_TRUE(fbl_test::SetFileLocked(spec, true));
    d.file->Open();
    ASSERT_TRUE(d.file->IsReadOnly());
    {
        FBL_EmbededFile f(d.file.get(), kId);
        f.SetCiphers(a.encrypt, a.decrypt);
        EXPECT_EQ(CodeOf([&] { f.Recrypt(a.decrypt, b.encrypt, b.decrypt); }), kFBL_NoWritePermission);
        EXPECT_EQ(f.GetDecryption().get(), a.decrypt.get());
        // Delete is the exception here: it does nothing and raises no error, while the other
        // changes fail with kFBL_NoWritePermission.
        f.Delete();
        EXPECT_TRUE(f.Exists());
        f.Open();
        EXPECT_EQ(CodeOf([&] { f.SetLength(10); }), kFBL_NoWritePermission);
        EXPECT_EQ(CodeOf([&] { WriteAt(f, 0, Pattern(5, 1)); }), kFBL_NoWritePermission);
        f.Close();
    }
    EXPECT_EQ(GetFile(*d.file, kId, a), PaddedToUnits(Pattern(2000, 5)));
    d.file->Close();
    EXPECT_EQ(DiskBytes(d.path), disk);
    // Left locked, the file could not be written by the next run.
    ASSERT_TRUE(fbl_test::SetFileLocked(spec, false));
}

TEST_WITH_CACHES(FBL_EmbededFile, AFileOfAReadOnlyDataFileMovesToTheOwnersTemporaryFile) {
    Unlock("reattach.dat");
    // Declared before the data files that are given its address, so it is destroyed after them.
    TestOwner owner;
    OpenDataFile temp("reattach-temp.dat", 4096, 0, &owner);
    OpenDataFile d("reattach.dat", 1024, 0, &owner);
    d.file->Close();
    FBL_FileSpec spec = d.file->GetSpec();
    ASSERT_TRUE(fbl_test::SetFileLocked(spec, true));
    d.file->Open();
    owner.description = d.file.get();
    owner.temp = temp.file.get();
    {
        FBL_EmbededFile f(d.file.get(), kId | FBL_EmbededFile::kTemporaryBit);
        // Has to come before Create, which would otherwise work on the read-only data file. The
        // file's registration moves along: it leaves the list of open files of d and joins that of
        // temp.
        f.ReattachDataFile();
        EXPECT_EQ(owner.tempCalls, 1);
        EXPECT_EQ(f.GetDataFile(), temp.file.get());
        EXPECT_EQ(temp.file->GetOpenFiles().Find(&f) != 0, true);
        EXPECT_EQ(d.file->GetOpenFiles().Find(&f), 0u);
        f.Create();
        f.Open();
        WriteAt(f, 0, Pattern(100, 6));
        f.Close();
        f.Flush();
        f.ReattachDataFile();
        EXPECT_EQ(owner.tempCalls, 1) << "a writable data file keeps it";
    }
    EXPECT_EQ(GetFile(*temp.file, kId | FBL_EmbededFile::kTemporaryBit), Pattern(100, 6));
    d.file->Close();
    ASSERT_TRUE(fbl_test::SetFileLocked(spec, false));
}

TEST_WITH_CACHES(FBL_EmbededFile, SetCipherWritesBackAndDropsTheCachedBlocks) {
    Cipher a = Blowfish("key A");
    OpenDataFile d("setcipher.dat", 1024, 0);
    FBL_EmbededFile f(d.file.get(), kId);
    f.Create();
    f.Open();
    WriteAt(f, 0, Pattern(3000, 7));
    // Makes sure that there are cached blocks, or the check for 0 after the change would prove
    // nothing.
    EXPECT_GT(f.GetCachedBlockCount(), 0u);
    // The flag picks which cipher is replaced, true for deciphering and false for enciphering; the
    // other one stays as it was.
    f.SetCipher(a.decrypt, true);
    EXPECT_EQ(f.GetCachedBlockCount(), 0u);
    EXPECT_EQ(f.GetDecryption().get(), a.decrypt.get());
    EXPECT_FALSE(f.GetEncryption());
    // Blocks written before the change have to go out under the old setting, here plain; dropping
    // them unwritten would lose the data.
    EXPECT_EQ(StoredBytes(*d.file, kId, 3000), Pattern(3000, 7)) << "written back before the change";
    f.SetCipher(a.encrypt, false);
    EXPECT_EQ(f.GetEncryption().get(), a.encrypt.get());
    f.Close();
}

TEST_WITH_CACHES(FBL_EmbededFile, DestroyingTheDataFileFirstDetachesItsFiles) {
    // Held by pointer so that it can be destroyed before f, against the usual order of locals.
    auto d = std::make_unique<OpenDataFile>("detach.dat", 1024, 0);
    FBL_EmbededFile f(d->file.get(), kId);
    f.Create();
    d.reset();
    EXPECT_EQ(f.GetDataFile(), nullptr);
    EXPECT_TRUE(f.IsReadOnly());
    uint8_t byte = 0;
    // The error differs from that of a file which is merely not open: here it is the data file
    // that is null.
    EXPECT_EQ(CodeOf([&] { f.ReadRaw(&byte, 0, 1); }), fbl::kAssertionNull);
}
