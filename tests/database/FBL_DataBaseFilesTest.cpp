// The files the database hands out: the file for temporary embedded files
// (the index file, or a private temporary file when that is read-only), the
// shared record files with their use counts, the flush, the date settings,
// and what Close deletes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Language.h"
#include "core/FBL_Thread.h"
#include "tests/database/FBL_DataBasePlatform.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// The name is a length byte followed by the characters, so the text starts at name + 1 and needs
// no terminator. For "planted.oxd" the first byte is 11.
std::string NameOf(FBL_DataFile& file) {
    const unsigned char* name = file.GetName();
    return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// Asks through a new platform file object built from the spec, so it works after the database's
// own file object has been deleted.
bool ExistsOnDisk(const FBL_FileSpec& spec) {
    FBL_PlatformFile file(spec);
    return file.Exists();
}

// A mode-6 database (separate index and BLOB files), closed; opened again
// read-only when asked (every file locked).
struct Made {
    // The maker is destroyed at the end of its block, before the files are locked and opened again
    // through db.
    Made(const std::string& name, bool readOnly) : paths(name) {
        paths.RemoveAll();
        {
            RecordingDataBase maker;
            maker.Create(paths.Spec(), 4096, 6, fbl::kBigEndianMark);
        }
        // The lock must come before Open, since the read-only state the tests look for arises from
        // opening locked files.
        if (readOnly) paths.Lock(true);
        db.Open(paths.Spec(), nullptr);
    }
    ~Made() {
        // Closing comes before the files are removed. A test may already have closed db itself,
        // because a second Close does nothing.
        db.Close();
        paths.RemoveAll();
    }
    // Declared before db, so it is constructed first and destroyed last: the paths outlive the
    // database that uses them.
    DataBasePaths paths;
    RecordingDataBase db;
};

} // namespace

TEST_WITH_CACHES(FBL_DataBaseFiles, TheIndexFileOfAWritableDatabaseHoldsTheTemporaryFiles) {
    Made made("writable.oxd", false);
    EXPECT_TRUE(made.db.IsOpen());
    EXPECT_FALSE(made.db.IsReadOnly());
    // With a writable index file the argument makes no difference, and no private file is created,
    // which is why GetTempFile stays null.
    EXPECT_EQ(made.db.CreateTempFile(false), made.db.GetIndexFile());
    EXPECT_EQ(made.db.CreateTempFile(true), made.db.GetIndexFile());
    EXPECT_EQ(made.db.GetTempFile(), nullptr);
}

TEST_WITH_CACHES(FBL_DataBaseFiles, AReadOnlyIndexFileGivesAFreshFileInThePrivateTemporaryFolder) {
    Made made("readonly.oxd", true);
    FBL_DataBase& db = made.db;
    ASSERT_TRUE(db.IsReadOnly());
    // The private file depends on the index file being read-only, so this is settled before
    // anything else is checked.
    ASSERT_TRUE(db.GetIndexFile()->IsReadOnly());
    EXPECT_EQ(db.CreateTempFile(false), db.GetIndexFile()) << "index structures stay in the index file";
    // Passing true asks for a place for temporary embedded files. That needs a writable file, so
    // here it cannot be the index file.
    FBL_DataFile* temp = db.CreateTempFile(true);
    ASSERT_NE(temp, nullptr);
    EXPECT_NE(temp, db.GetIndexFile());
    EXPECT_EQ(db.CreateTempFile(true), temp) << "made once";
    EXPECT_TRUE(temp->IsOpen());
    EXPECT_FALSE(temp->IsReadOnly());
    EXPECT_EQ(temp->GetOwner(), &db);
    const FBL_DataFileHeader& h = temp->GetHeader();
    // The temporary file has its own segment size: the database was made with 4096, yet this
    // header says 32768. The mode, 6, is carried over.
    EXPECT_EQ(h.mSegmentSize, 32768u);
    EXPECT_EQ(h.mCreatorValue, 6u) << "the storage mode";
    EXPECT_EQ(h.mByteOrder, fbl::kHostByteOrder);
    int16_t volume = 0;
    int32_t dirID = 0;
    // Fills in volume and dirID as well as returning the path, so the file's place can be checked
    // in both forms.
    std::string folder = TemporaryFolder(&volume, &dirID);
    ExpectTemporaryFileIn(temp->GetSpec(), folder, volume, dirID, "readonly.oxd");

    // Temporary embedded files live there.
    {
        // Built on the index file on purpose. The temporary bit in the ID lets ReattachDataFile
        // move it to the private file, and this has to happen before Create puts anything on disk.
        FBL_EmbededFile f(db.GetIndexFile(), 0x0000000100030001ull | FBL_EmbededFile::kTemporaryBit);
        f.ReattachDataFile();
        EXPECT_EQ(f.GetDataFile(), temp);
        f.Create();
        f.Open();
        WriteAt(f, 0, Pattern(5000, 1));
        EXPECT_EQ(ReadAt(f, 0, 5000), Pattern(5000, 1));
        f.Close();
    }
    // Copied out now, because Close deletes the object that temp points to.
    FBL_FileSpec spec = temp->GetSpec();
    EXPECT_TRUE(ExistsOnDisk(spec));
    db.Close();
    EXPECT_EQ(db.GetTempFile(), nullptr);
    EXPECT_FALSE(ExistsOnDisk(spec)) << "deleted from disk";
}

TEST_WITH_CACHES(FBL_DataBaseFiles, TwoReadOnlyDatabasesOfOneNameKeepTheirOwnTemporaryFiles) {
    // The first database owns the paths and has locked the files. The second opens the same files,
    // so both arrive at the same database name for their temporary files.
    Made first("shared-name.oxd", true);
    RecordingDataBase second;
    second.Open(first.paths.Spec(), nullptr);
    FBL_DataFile* a = first.db.CreateTempFile(true);
    FBL_DataFile* b = second.CreateTempFile(true);
    ASSERT_NE(a, b);
    EXPECT_NE(NameOf(*a), NameOf(*b));
    // Gives the second file contents, so that the check after the first Close proves more than the
    // file's mere existence.
    PutEmbedded(b, 0x0000000100030001ull | FBL_EmbededFile::kTemporaryBit, Pattern(3000, 2));
    // Both specs are taken before either Close, while the two file objects still exist.
    FBL_FileSpec specA = a->GetSpec();
    FBL_FileSpec specB = b->GetSpec();
    first.db.Close();
    EXPECT_FALSE(ExistsOnDisk(specA));
    EXPECT_TRUE(ExistsOnDisk(specB)) << "the other database's file stays";
    // CreateTempFile returns the file already made, so this reads what was stored in b before the
    // other database closed.
    EXPECT_EQ(GetEmbedded(second.CreateTempFile(true), 0x0000000100030001ull | FBL_EmbededFile::kTemporaryBit),
              Pattern(3000, 2));
    second.Close();
    EXPECT_FALSE(ExistsOnDisk(specB));
}

TEST_WITH_CACHES(FBL_DataBaseFiles, AFileStandingUnderTheTemporaryNameIsNeitherDeletedNorOpened) {
    int16_t volume = 0;
    int32_t dirID = 0;
    std::string folder = TemporaryFolder(&volume, &dirID);
    std::string planted = folder + "/planted.oxd";
    std::vector<uint8_t> bytes = Pattern(3000, 9);
    // Must be on disk before the database asks for its temporary file, so that the name
    // "planted.oxd" is already taken in that folder.
    PutDiskBytes(planted, bytes);
    {
        Made made("planted.oxd", true);
        FBL_DataFile* temp = made.db.CreateTempFile(true);
        ASSERT_NE(temp, nullptr);
        // Where the temporary file takes the database's name, a taken name gets a number added:
        // "planted.oxd" becomes "planted.oxd 1". Elsewhere it is enough that the name differs.
        if (kTemporaryFileTakesDatabaseName)
            EXPECT_EQ(NameOf(*temp), "planted.oxd 1");
        else
            EXPECT_NE(NameOf(*temp), "planted.oxd");
        // Compared twice: here while the temporary file exists, and again after the block has
        // closed the database and deleted that file.
        EXPECT_EQ(DiskBytes(planted), bytes);
    }
    EXPECT_EQ(DiskBytes(planted), bytes) << "still there after the temporary file went";
    unlink(planted.c_str());
}

TEST_WITH_CACHES(FBL_DataBaseFiles, FlushWritesEverythingBackUnlessTheDatabaseIsReadOnly) {
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly);
        Made made(readOnly ? "flush-ro.oxd" : "flush.oxd", readOnly);
        // This is the index file in the writable round and the private file in the read-only
        // round. The private file can be written even then, so the test shows that Flush goes by
        // the database's state, not the file's.
        FBL_DataFile* temp = made.db.CreateTempFile(true);
        FBL_EmbededFile f(temp, 0x0000000100030001ull | FBL_EmbededFile::kTemporaryBit);
        f.Create();
        f.Open();
        WriteAt(f, 0, Pattern(3000, 2));
        // Without a modified block to begin with, the writable round would pass even if Flush did
        // nothing.
        ASSERT_TRUE(f.GetFirstBlock()->IsModified());
        made.db.Flush();
        bool anyModified = false;
        // Walks all blocks of the embedded file. The writable round must find none still modified,
        // the read-only round at least one.
        for (FBL_Block* b = f.GetFirstBlock(); b; b = b->GetFileNext()) anyModified = anyModified || b->IsModified();
        EXPECT_EQ(anyModified, readOnly);
        f.Close();
        made.db.FlushFiles();
    }
}

// ---------------------------------------------------------------- shared record files

TEST_WITH_CACHES(FBL_DataBaseFiles, SharedRecordFilesAreOnePerIdAndCounted) {
    Made made("shared.oxd", false);
    FBL_DataBase& db = made.db;
    uint32_t base = db.GetSharedFileCount();  // the test catalogue holds one
    // The third group of four hex digits in the ID picks the file: 0003 the data file, 000D the
    // description file, FFFD the file for temporary embedded files, which is the index file in
    // this writable database.
    const struct {
        uint64_t id;
        FBL_DataFile* expected;
    } cases[] = {
        {0x0000000500030001ull, db.GetDataFile()},
        {0x00000005000D0001ull, db.GetDescriptionFile()},
        {0x00000005FFFD0001ull, db.CreateTempFile(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The first open makes the object with a use count of 1; the second returns the same
        // object and raises it to 2. Two releases are therefore needed, and after the second one
        // the pointer must not be followed.
        FBL_DataBaseFile* first = db.OpenSharedFile(c.id);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->GetDataFile(), c.expected);
        EXPECT_EQ(first->GetID(), c.id);
        EXPECT_EQ(first->GetUseCount(), 1u);
        EXPECT_EQ(first->GetOwner(), static_cast<FBL_DataFileOwner*>(&db)) << "carries its owner database";
        EXPECT_EQ(db.OpenSharedFile(c.id), first);
        EXPECT_EQ(first->GetUseCount(), 2u);
        EXPECT_EQ(db.GetSharedFileCount(), base + 1);
        db.ReleaseSharedFile(first);
        EXPECT_EQ(first->GetUseCount(), 1u);
        EXPECT_EQ(db.GetSharedFileCount(), base + 1);
        db.ReleaseSharedFile(first);  // deleted
        EXPECT_EQ(db.GetSharedFileCount(), base);
    }
    // IDs with 0007 or 0000 in the third group are refused, and the count below shows that a
    // refused open leaves no entry behind.
    EXPECT_EQ(CodeOf([&] { db.OpenSharedFile(0x0000000500070001ull); }), fbl::kAssertionNull);
    EXPECT_EQ(CodeOf([&] { db.OpenSharedFile(0x0000000500000001ull); }), fbl::kAssertionNull);
    EXPECT_EQ(db.GetSharedFileCount(), base);
    // Same third group but different IDs: sharing goes by the whole ID, so these are two objects
    // in one data file.
    FBL_DataBaseFile* a = db.OpenSharedFile(0x0000000600030001ull);
    FBL_DataBaseFile* b = db.OpenSharedFile(0x0000000700030001ull);
    EXPECT_NE(a, b);
    db.ReleaseSharedFile(a);
    EXPECT_EQ(CodeOf([&] { db.ReleaseSharedFile(a); }), fbl::kAssertionFail) << "no longer listed";
    // b is left to Close.
    RecordingDataBase closed;
    EXPECT_EQ(CodeOf([&] { closed.OpenSharedFile(0x0000000500030001ull); }), fbl::kDatabaseIsNotOpened);
}

TEST_WITH_CACHES(FBL_DataBaseFiles, SharedRecordFilesOfAReadOnlyDatabaseWithTemporaryIdsLiveInTheTemporaryFile) {
    Made made("shared-ro.oxd", true);
    // Nothing has called CreateTempFile yet, so opening the shared file is what brings the private
    // temporary file into being.
    FBL_DataBaseFile* f = made.db.OpenSharedFile(0x00000005FFFD0001ull);
    EXPECT_EQ(f->GetDataFile(), made.db.GetTempFile());
    EXPECT_NE(made.db.GetTempFile(), nullptr);
    made.db.ReleaseSharedFile(f);
}

// Run under the leak checker of the sanitizer leg: every object the database
// holds is deleted by Close, before the files it lives in.
TEST_WITH_CACHES(FBL_DataBaseFiles, CloseDeletesTheRecordFilesAndSchemaObjectsItHolds) {
    // Round 0 uses a writable database and round 1 a read-only one, where the FFFD file lives in a
    // private temporary file.
    for (int round = 0; round < 2; ++round) {
        Made made("closing.oxd", round == 1);
        FBL_DataBase& db = made.db;
        FBL_DataBaseFile* open = db.OpenSharedFile(0x0000000800030001ull);
        open->Open();
        db.OpenSharedFile(0x00000008FFFD0001ull)->Open();
        // A second use of the first ID, never released. Close has to delete the object although
        // its use count is 2 and it is still open.
        db.OpenSharedFile(0x0000000800030001ull);
        // Two distinct IDs opened here plus the one the test catalogue holds make three; the
        // repeated open adds none.
        EXPECT_GE(db.GetSharedFileCount(), 3u);
        db.Close();
        EXPECT_EQ(db.GetSharedFileCount(), 0u);
        EXPECT_EQ(made.db.catalogueFile, nullptr);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.GetDescriptionFile(), nullptr);
        EXPECT_EQ(db.GetDataFile(), nullptr);
        EXPECT_EQ(db.GetIndexFile(), nullptr);
        EXPECT_EQ(db.GetTempFile(), nullptr);
        db.Close();  // nothing when closed
        // All pointers taken before Close are invalid by now. The reopened database is closed by
        // the destructor of made.
        db.Open(made.paths.Spec(), nullptr);
        EXPECT_TRUE(db.IsOpen()) << "it opens again";
    }
}

TEST(FBL_DataBaseFiles, TheBLOBFileOfAClosedDatabaseIsRefused) {
    RecordingDataBase db;
    // This getter throws on a closed database, unlike the other file getters, which return null.
    // CreateTempFile refuses as well, but with a different code.
    EXPECT_EQ(CodeOf([&] { db.GetBLOBFile(); }), fbl::kDatabaseIsNotOpened);
    EXPECT_EQ(CodeOf([&] { db.CreateTempFile(true); }), fbl::kAssertionNull);
}

// ---------------------------------------------------------------- dates

TEST_WITH_CACHES(FBL_DataBaseFiles, TheDateSettersKeepTheValueAndStoreItInTheCatalogue) {
    // Has to run before the first database is constructed, because a new database's date order is
    // compared with the default record.
    InitDateFormat();
    RecordingDataBase before;
    EXPECT_EQ(before.GetDateFormat()->mFirstCentury, 1900);
    EXPECT_EQ(before.GetDateFormat()->mSecondCentury, 2000);
    EXPECT_EQ(before.GetDateFormat()->mPivot, 20);
    EXPECT_EQ(before.GetDateFormat()->mOrder, GetDefaultDateFormat()->mOrder);
    // Without a catalogue only the record changes.
    before.SetDateFormat(2);
    EXPECT_EQ(before.GetDateFormat()->mOrder, 2);
    EXPECT_TRUE(before.properties.empty());

    Made made("dates.oxd", false);
    // The rows run in order on one database and build on each other: the third still expects the
    // '.' set by the second, and the last changes the order to 2 while both separators stay. A
    // separator of 0 means it has not been set yet and is not checked.
    const struct {
        void (*set)(FBL_DataBase&);
        int32_t property;
        const char* text;
        uint8_t order;
        char dateSep, timeSep;
    } cases[] = {
        {[](FBL_DataBase& db) { db.SetDateFormat(1); }, fbl::kPropDateFormat, "1", 1, 0, 0},
        {[](FBL_DataBase& db) { db.SetDateSep('.'); }, fbl::kPropDateSep, ".", 1, '.', 0},
        {[](FBL_DataBase& db) { db.SetTimeSep('-'); }, fbl::kPropTimeSep, "-", 1, '.', '-'},
        {[](FBL_DataBase& db) { db.SetDateFormat(2); }, fbl::kPropDateFormat, "2", 2, '.', '-'},
    };
    for (const auto& c : cases) {
        c.set(made.db);
        // The catalogue receives text: format 1 is stored as "1" and the separator '.' as a
        // one-character string.
        EXPECT_EQ(made.db.properties[c.property], c.text);
        EXPECT_EQ(made.db.GetDateFormat()->mOrder, c.order);
        if (c.dateSep) {
            EXPECT_EQ(made.db.GetDateFormat()->mDateSeparator, c.dateSep);
        }
        if (c.timeSep) {
            EXPECT_EQ(made.db.GetDateFormat()->mTimeSeparator, c.timeSep);
        }
    }
    // Makes this database's record current first, then replaces it with that of a short-lived one.
    // When that one is destroyed, the current record must go back to the default, not to the
    // earlier record.
    SetCurrentDateFormat(made.db.GetDateFormat());
    {
        RecordingDataBase gone;
        SetCurrentDateFormat(gone.GetDateFormat());
    }
    EXPECT_EQ(GetCurrentDateFormat(), GetDefaultDateFormat()) << "a database does not leave its record current";
    FreeDateFormat();
}

TEST(FBL_DataBaseKernel, InitKernelFillsThePowersOfTen) {
    InitKernel();
    EXPECT_NE(GetDefaultDateFormat(), nullptr);
    EXPECT_NE(FindLanguage("ASCII"), nullptr);
    // Builds the expected values by repeated multiplication and compares them exactly. From 10^23
    // on a double cannot hold the power exactly, so the table must agree even in its rounding.
    double p = 1.0;
    for (uint32_t n = 0; n < 32; ++n, p *= 10.0) EXPECT_EQ(FBL_PowerOfTen(n), p) << n;
    EXPECT_EQ(FBL_PowerOfTen(1), 10.0);
    // Shutdown must undo the setup: the default date record is gone and thread support is off
    // afterwards.
    ShutdownKernel();
    EXPECT_EQ(GetDefaultDateFormat(), nullptr);
    EXPECT_FALSE(ThreadSupportActive());
}
