// The database's file set by storage mode: the files made, their header words,
// the file roles, and a database of every mode filled with embedded files,
// closed, reopened and compacted in both byte orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/TestPlatform.h"

using namespace fbl_test;

namespace {

// One row of the mode table: the number given to Create, the mode the database must then report,
// and which roles have a file of their own. A role with a false flag shares another file: data
// falls back to the description file, index and BLOB to whatever file serves the data. In mode 7
// (false, false, true) data and index both sit in the description file and the BLOB file stands
// apart.
struct ModeCase {
    uint8_t asked;
    uint32_t mode;
    bool data;
    bool index;
    bool blob;
};

// Modes 0 and 9 become 4.
const ModeCase kModes[] = {
    {0, 4, true, true, true},   {1, 1, false, false, false}, {2, 2, true, false, false},
    {3, 3, true, true, false},  {4, 4, true, true, true},    {5, 5, false, true, false},
    {6, 6, false, true, true},  {7, 7, false, false, true},  {8, 8, true, false, true},
    {9, 4, true, true, true},
};

const uint8_t kOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};

// The words of a header on disk, in the file's own order.
struct HeaderWords {
    // A single byte at offset 1, so it can be read before the byte order of the other words is
    // known.
    uint8_t order;
    uint32_t version, segment, mode, hash1, hash2, structureFlag;
};

// Uses EXPECT and a plain return because a fatal gtest assertion can't be used in a function that
// returns a value. A file shorter than 64 bytes gives zeroed words, so the reads, which end at
// byte 44, stay inside the buffer.
HeaderWords WordsOf(const std::string& path) {
    std::vector<uint8_t> b = DiskBytes(path);
    EXPECT_GE(b.size(), 1024u) << path;
    if (b.size() < 64) return {};
    return {b[1], DiskWord(b, 4), DiskWord(b, 8), DiskWord(b, 24), DiskWord(b, 28), DiskWord(b, 32), DiskWord(b, 40)};
}

// Checks the header of a freshly made database without a key. The version word 65936 is (1 << 16)
// | 400: schema version 1 in the upper half, format 400 in the lower. It would not fit after
// SetSchemaVersion(3), which makes the word 197008.
void ExpectWords(const std::string& path, uint8_t order, uint32_t segment, uint32_t mode) {
    SCOPED_TRACE(path);
    HeaderWords w = WordsOf(path);
    EXPECT_EQ(w.order, order);
    EXPECT_EQ(w.version, 65936u);
    EXPECT_EQ(w.segment, segment);
    EXPECT_EQ(w.mode, mode);
    EXPECT_EQ(w.hash1, 0u);
    EXPECT_EQ(w.hash2, 0u);
    EXPECT_EQ(w.structureFlag, 0u);
}

// The Mac file type (and for the description file the creator) of a
// database file; Windows files carry neither, so there is nothing to check.
void ExpectFileType(const std::string& path, uint32_t type) {
    if (!kFilesCarryCodes) return;
    FileCodes codes = FileCodesOf(path);
    EXPECT_EQ(codes.type, type) << path;
    if (type == fbl::FourCharCode("Odsc")) {
        EXPECT_EQ(codes.creator, fbl::FourCharCode("OSTR")) << path;
    }
}

// The Windows build's naming: the description file always takes ".oxd", and
// leaf names are not held to 63 bytes.
const bool kWindowsNaming = kDescriptionTakesExtension;

// Packs n into the upper 32 bits, kind into bits 16 to 31 and a fixed 1 below: IdOf(2, 3) is
// 0x0000000200030001. n is widened to 64 bits first, since shifting a 32-bit value by 32 is
// undefined.
uint64_t IdOf(uint32_t n, uint16_t kind) { return (uint64_t{n} << 32) | (uint32_t{kind} << 16) | 1u; }

} // namespace

TEST_WITH_CACHES(FBL_DataBase, EachModeMakesItsFilesWithTheirHeaderWords) {
    for (const ModeCase& c : kModes) {
        for (uint8_t order : kOrders) {
            SCOPED_TRACE("mode " + std::to_string(c.asked) + " order " + std::to_string(order));
            // Named by the asked mode, not the resulting one, so that the cases 0, 4 and 9 don't
            // share files.
            DataBasePaths paths("mode" + std::to_string(c.asked) + "-" + std::to_string(order) + ".oxd");
            paths.RemoveAll();
            RecordingDataBase db;
            db.Create(paths.Spec(), 2048, c.asked, order);
            EXPECT_TRUE(db.IsOpen());
            EXPECT_EQ(db.GetMode(), c.mode);
            // The recorded calls fix the order too: the system tables are made before the schema
            // is stored.
            EXPECT_EQ(db.calls, (std::vector<std::string>{"CreateSystemTables(create)", "StoreSchema"}));
            EXPECT_EQ(FileExists(paths.data), c.data);
            EXPECT_EQ(FileExists(paths.index), c.index);
            // Must stay ahead of the GetBLOBFile call below, which makes the file in the modes
            // that have one.
            EXPECT_FALSE(FileExists(paths.blob)) << "made at first use";

            FBL_DataFile* description = db.GetDescriptionFile();
            FBL_DataFile* data = db.GetDataFile();
            // Roles are compared by pointer: a role without its own file hands out the very object
            // of the file it shares.
            EXPECT_EQ(data == description, !c.data);
            EXPECT_EQ(db.GetIndexFile() == data, !c.index);
            // This first use makes the BLOB file, so the existence check after it expects c.blob
            // where the one before expected false.
            FBL_DataFile* blob = db.GetBLOBFile();
            EXPECT_EQ(blob == data, !c.blob);
            EXPECT_EQ(FileExists(paths.blob), c.blob);
            EXPECT_EQ(db.GetSegmentSize(), 2048u);
            // The header checks below read the files from disk after this close. They take the
            // mode from the table row, because GetMode gives 0 once the database is closed.
            db.Close();
            EXPECT_FALSE(db.IsOpen());
            EXPECT_EQ(db.GetMode(), 0u);

            // The description file holds only the schema when the data live
            // in a ".dat" file.
            ExpectWords(paths.description, order, c.data ? 4096 : 2048, c.mode);
            ExpectFileType(paths.description, fbl::FourCharCode("Odsc"));
            // The segment size given to Create goes to the file that holds the data. In mode 1
            // that is the description file with 2048; in mode 2 the ".dat" file has 2048 and the
            // description file 4096.
            if (c.data) {
                ExpectWords(paths.data, order, 2048, c.mode);
                ExpectFileType(paths.data, fbl::FourCharCode("Odat"));
            }
            // The index file of mode 6 and the BLOB file, made at first use,
            // take the machine's byte order whatever the database's is.
            if (c.index) {
                ExpectWords(paths.index, c.mode == 6 ? fbl::kHostByteOrder : order, 2048, c.mode);
                ExpectFileType(paths.index, fbl::FourCharCode("Otmp"));
            }
            if (c.blob) {
                // The BLOB file has segments of 32768 bytes, not the 2048 passed to Create.
                ExpectWords(paths.blob, fbl::kHostByteOrder, 32768, c.mode);
                ExpectFileType(paths.blob, fbl::FourCharCode("Oblb"));
            }
            paths.RemoveAll();
        }
    }
}

// Puts three embedded files through each of the four roles and drops the middle one, then compares
// the survivors byte for byte after a reopen, after compaction and after one more reopen. Roles
// that share a file put their embedded files side by side in it; in mode 1 all twelve go into the
// description file.
TEST_WITH_CACHES(FBL_DataBase, EveryModeKeepsItsEmbeddedFilesThroughCloseReopenAndCompaction) {
    for (const ModeCase& c : kModes) {
        // Both become mode 4, which has its own row, so running them would repeat that case.
        if (c.asked == 0 || c.asked == 9) continue;
        for (uint8_t order : kOrders) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + " order " + std::to_string(order));
            DataBasePaths paths("fill" + std::to_string(c.mode) + "-" + std::to_string(order) + ".oxd");
            paths.RemoveAll();
            struct Stored {
                int role;  // 0 description, 1 data, 2 index, 3 BLOB
                uint64_t id;
                std::vector<uint8_t> bytes;
            };
            std::vector<Stored> stored;
            // Takes the database as a parameter because three different objects open the same
            // files in turn, and file pointers from one must not be carried over to the next.
            auto roleFile = [](RecordingDataBase& db, int role) {
                switch (role) {
                case 0: return db.GetDescriptionFile();
                case 1: return db.GetDataFile();
                case 2: return db.GetIndexFile();
                default: return db.GetBLOBFile();
                }
            };
            {
                RecordingDataBase db;
                db.Create(paths.Spec(), 1024, c.mode, order);
                // Runs on across the roles, from 1 to 12, and is not reset for each role: roles
                // may share a file, where repeated ids would collide.
                uint32_t n = 1;
                for (int role = 0; role < 4; ++role) {
                    // A file in the middle is deleted again, so that the
                    // compaction has segments to move.
                    for (int k = 0; k < 3; ++k, ++n) {
                        // The sizes are 1500, 2400 and 3300 bytes, so with 1024-byte segments each
                        // file needs more than one. Passing n gives each its own pattern argument.
                        std::vector<uint8_t> bytes = Pattern(1500 + 900 * k, n);
                        PutEmbedded(roleFile(db, role), IdOf(n, 3), bytes);
                        if (k != 1) stored.push_back({role, IdOf(n, 3), bytes});
                    }
                    // The inner loop has already moved n three on, so n - 2 is the middle file:
                    // after role 0, n is 4 and id 2 is dropped, the one left out of stored.
                    DropEmbedded(roleFile(db, role), IdOf(n - 2, 3));
                }
                db.Close();
            }
            auto check = [&](RecordingDataBase& db) {
                for (const Stored& s : stored) EXPECT_EQ(GetEmbedded(roleFile(db, s.role), s.id), s.bytes);
            };
            // Taken after the close and before the compaction, as the size that the compacted file
            // has to beat.
            std::vector<uint8_t> before = DiskBytes(paths.description);
            {
                RecordingDataBase db;
                db.Open(paths.Spec(), nullptr);
                EXPECT_EQ(db.calls, (std::vector<std::string>{"CreateSystemTables(open)", "LoadSchema"}));
                check(db);
                db.Flush();
                db.Compact();
                // The contents are checked on the open database right after both compactions, and
                // again from a new object below, so that a fault in memory and one in what reached
                // the disk both show.
                db.CompactAndTrim();
                check(db);
                db.Close();
            }
            // Holds in each mode, because role 0 dropped a 2400-byte file from the description
            // file even where the data live elsewhere.
            EXPECT_LT(DiskBytes(paths.description).size(), before.size()) << "compacted";
            {
                // No Close is called here; the end of the scope destroys the object before
                // RemoveAll deletes its files.
                RecordingDataBase db;
                db.Open(paths.Spec(), "");
                check(db);
            }
            paths.RemoveAll();
        }
    }
}

// The extension is matched without regard to case and taken off once: "two.oxd.oxd" has the base
// "two.oxd", so its data file is "two.oxd.dat".
TEST_WITH_CACHES(FBL_DataBase, TheFileNamesComeFromTheGivenNameLessItsExtension) {
    const struct {
        const char* given;
        const char* base;
    } cases[] = {{"Sales.OXD", "Sales"}, {"Plain", "Plain"}, {"two.oxd.oxd", "two.oxd"}, {"Mixed.OxD", "Mixed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        DataBasePaths paths(c.given);
        paths.RemoveAll();
        RecordingDataBase db;
        db.Create(paths.Spec(), 4096, 4, 0);
        db.GetBLOBFile();
        // The Mac build's description file keeps the given name, the
        // Windows build's is always the base name plus ".oxd".
        const std::string description = kWindowsNaming ? std::string(c.base) + ".oxd" : c.given;
        EXPECT_EQ(std::string(db.GetName().c_str()), description);
        EXPECT_EQ(std::string(db.GetFileSpec().c_str()), PathIn(description));
        // Checks the helper itself: RemoveAll and the existence checks of these tests work on its
        // paths, so it must follow the same naming rule as the database.
        EXPECT_EQ(paths.description, PathIn(description));
        EXPECT_EQ(std::string(db.GetDataFile()->GetPath().c_str()), PathIn(std::string(c.base) + ".dat"));
        EXPECT_EQ(std::string(db.GetIndexFile()->GetPath().c_str()), PathIn(std::string(c.base) + ".ind"));
        EXPECT_EQ(std::string(db.GetBLOBFile()->GetPath().c_str()), PathIn(std::string(c.base) + ".blb"));
        db.Close();
        EXPECT_EQ(std::string(db.GetName().c_str()), "");
        EXPECT_EQ(std::string(db.GetFileSpec().c_str()), "");
        paths.RemoveAll();
    }
}

// A name without ".oxd" names another description file than the name with
// it on the Mac build, the same one on the Windows build; names longer than
// a Mac leaf (63 bytes) are the Windows build's alone.
TEST_WITH_CACHES(FBL_DataBase, AGivenNameWithOrWithoutTheExtensionNamesTheDescriptionFileByThePlatformsRule) {
    // With ".oxd" added, 40 bytes become 44 and stay under the 63-byte limit, while 100 bytes go
    // well past it.
    const std::string longBase(kWindowsNaming ? 100 : 40, 'n');
    const struct {
        std::string made;    // the name the database is made under
        std::string opened;  // the name it is opened under
        bool found;          // the open finds it
    } cases[] = {
        {"Ledger", "Ledger.oxd", kWindowsNaming},
        {"Ledger.oxd", "Ledger", kWindowsNaming},
        {"Ledger", "Ledger", true},
        {longBase, longBase + ".oxd", kWindowsNaming},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.made + " opened as " + c.opened);
        DataBasePaths made(c.made);
        DataBasePaths opened(c.opened);
        made.RemoveAll();
        // Both sets are cleared because on the Mac build the two names can mean different
        // description files; a leftover under the opened name would let an open succeed that
        // should find nothing.
        opened.RemoveAll();
        {
            // Destroyed without a Close, so the open below also relies on the destructor having
            // written the embedded file.
            RecordingDataBase db;
            db.Create(made.Spec(), 1024, 2, 0);
            PutEmbedded(db.GetDataFile(), IdOf(1, 3), Pattern(1500, 7));
        }
        EXPECT_TRUE(FileExists(made.description));
        EXPECT_TRUE(FileExists(made.data));
        RecordingDataBase db;
        // CodeOf gives the code of the exception that was raised, or 0 when the call went through.
        const int32_t code = CodeOf([&] { db.Open(opened.Spec(), nullptr); });
        if (c.found) {
            ASSERT_EQ(code, 0);
            EXPECT_EQ(GetEmbedded(db.GetDataFile(), IdOf(1, 3)), Pattern(1500, 7));
            db.Close();
        } else {
            EXPECT_EQ(code, kFBL_FileNotFound);
        }
        made.RemoveAll();
        opened.RemoveAll();
    }
}

TEST_WITH_CACHES(FBL_DataBase, CreateReplacesTheFilesOfAnOlderDatabaseOfTheName) {
    DataBasePaths paths("replaced.oxd");
    paths.RemoveAll();
    // A stray file under the BLOB name, put there before the first Create. As a BLOB file is made
    // at first use and GetBLOBFile is not called here, its absence after the close shows that
    // Create removed it.
    PutDiskBytes(paths.blob, Pattern(5000, 3));
    {
        RecordingDataBase db;
        db.Create(paths.Spec(), 1024, 4, 0);
        PutEmbedded(db.GetDataFile(), IdOf(1, 3), Pattern(3000, 1));
        db.Close();
    }
    EXPECT_FALSE(FileExists(paths.blob)) << "a BLOB file left under the name is not this database's";
    RecordingDataBase db;
    // Runs over the files of the first database without a RemoveAll between, so the empty answer
    // for the old id shows that the contents were replaced.
    db.Create(paths.Spec(), 1024, 4, 0);
    EXPECT_TRUE(GetEmbedded(db.GetDataFile(), IdOf(1, 3)).empty());
    db.Close();
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBase, TheSchemaVersionIsTheUpperHalfOfEveryVersionWord) {
    DataBasePaths paths("version.oxd");
    paths.RemoveAll();
    RecordingDataBase db;
    EXPECT_EQ(db.GetSchemaVersion(), 0u);
    // If this call were remembered, the version after Create would be 5 and not 1.
    db.SetSchemaVersion(5);  // closed: nothing
    db.Create(paths.Spec(), 1024, 4, fbl::kLittleEndianMark);
    EXPECT_EQ(db.GetSchemaVersion(), 1u);
    // The BLOB file has to exist before the version is set, because the loop below reads the
    // version word of all the paths.
    db.GetBLOBFile();
    // Changes the upper half alone: the word goes from 65936 to (3 << 16) | 400 = 197008. The
    // files are read while the database is still open, so the new word can't wait for the close.
    db.SetSchemaVersion(3);
    EXPECT_EQ(db.GetSchemaVersion(), 3u);
    // Written and flushed at once.
    for (const std::string& p : paths.All()) EXPECT_EQ(WordsOf(p).version, (3u << 16) | 400u) << p;
    db.Close();
    EXPECT_EQ(db.GetSchemaVersion(), 0u);
    db.Open(paths.Spec(), nullptr);
    EXPECT_EQ(db.GetSchemaVersion(), 3u);
    db.Close();
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBase, AMissingIndexFileIsMadeAnewAndTheOpenSucceeds) {
    for (uint8_t order : kOrders) {
        DataBasePaths paths("noindex" + std::to_string(order) + ".oxd");
        paths.RemoveAll();
        {
            RecordingDataBase db;
            db.Create(paths.Spec(), 1024, 3, order);
            // Gives the database a key, so the open below has to pass the same one.
            db.StoreKeyHash(nullptr, "pass");
            PutEmbedded(db.GetDataFile(), IdOf(1, 3), Pattern(2000, 5));
        }
        // Asserted, since the rest proves nothing unless the index file was there and is now gone.
        ASSERT_EQ(unlink(paths.index.c_str()), 0);
        RecordingDataBase db;
        db.Open(paths.Spec(), "pass");
        EXPECT_TRUE(FileExists(paths.index));
        EXPECT_EQ(GetEmbedded(db.GetDataFile(), IdOf(1, 3)), Pattern(2000, 5));
        db.Close();
        HeaderWords w = WordsOf(paths.index);
        EXPECT_EQ(w.order, order);
        // The index file made during an open gets segments of 32768 bytes, not the 1024 given to
        // Create, but it keeps the byte order, mode and version word of the database.
        EXPECT_EQ(w.segment, 32768u);
        EXPECT_EQ(w.mode, 3u);
        EXPECT_EQ(w.version, WordsOf(paths.description).version);
        ExpectFileType(paths.index, fbl::FourCharCode("Otmp"));
        paths.RemoveAll();
    }
}


// ---------------------------------------------------------------- the format dispatch

namespace {

// Marks the description file as written in an older format whose files
// table was already converted (so that the data file opens it as it is).
void SetStoredFormat(const DataBasePaths& paths, uint16_t format) {
    // Edits the file on disk directly, so the database must be closed before this is called.
    std::vector<uint8_t> b = DiskBytes(paths.description);
    uint32_t version = DiskWord(b, 4);
    // Replaces the lower half and keeps the schema version: 0x00010190 with format 18 becomes
    // 0x00010012.
    PutDiskWord(b, 4, (version & 0xFFFF0000u) | format);
    fbl::Store16(b.data() + 2, FBL_DataFile::kConvertedTableMark, fbl::NeedsSwap(b[1]));
    PutDiskBytes(paths.description, b);
}

} // namespace

TEST_WITH_CACHES(FBL_DataBase, TheStoredFormatChoosesTheUpgradeSteps) {
    const struct {
        uint16_t format;
        std::vector<std::string> steps;
        // The step told to report failure in the failing run. In a chain it is the last one:
        // formats 1 and 18 both end in UpgradeFrom289.
        uint16_t countingStep;
    } cases[] = {
        {1, {"UpgradeFrom1", "UpgradeFrom18", "UpgradeFrom289"}, 289},
        {18, {"UpgradeFrom18", "UpgradeFrom289"}, 289},
        {289, {"UpgradeFrom289"}, 289},
        {292, {"UpgradeFrom292"}, 292},
        {384, {"UpgradeFrom384"}, 384},
        {390, {"UpgradeFrom390"}, 390},
        {393, {"UpgradeFrom393"}, 393},
    };
    DataBasePaths paths("formats.oxd");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        for (bool fails : {false, true}) {
            paths.RemoveAll();
            {
                RecordingDataBase db;
                db.Create(paths.Spec(), 1024, 2, 0);
                // Plants an old structure stream of 77 bytes for the formats that read one; the
                // length recorded later shows that this stream was found.
                PutEmbedded(db.GetDescriptionFile(), fbl::kOldStructureStreamID, Pattern(77, 1));
            }
            SetStoredFormat(paths, c.format);
            RecordingDataBase db;
            if (fails) db.stepResults[c.countingStep] = false;
            if (fails) {
                // A step that reports failure makes the whole open fail and leaves the object
                // closed.
                EXPECT_EQ(CodeOf([&] { db.Open(paths.Spec(), nullptr); }), fbl::kCantReadDomain);
                EXPECT_FALSE(db.IsOpen());
                continue;
            }
            db.Open(paths.Spec(), nullptr);
            std::vector<std::string> expected{"CreateSystemTables(open)"};
            for (const std::string& step : c.steps) {
                // The number is read from the step's name, as "UpgradeFrom" has 11 letters. Format
                // 18 thus expects UpgradeFrom18, ReadStructure, UpgradeFrom289, ReadStructure,
                // while 393 expects UpgradeFrom393, LoadSchema.
                expected.push_back(step);
                // Formats below 391 read the old structure stream.
                expected.push_back(std::stoi(step.substr(11)) < 391 ? "ReadStructure" : "LoadSchema");
            }
            EXPECT_EQ(db.calls, expected);
            EXPECT_EQ(db.streamLength, c.format < 391 ? 77u : 0u);
            EXPECT_EQ(SchemaFormatVersion(), 400u);
        }
    }
    // Formats without an upgrade path are refused, even between known ones: 2 fails although 1 and
    // 18 open. The refused open must also leave no shared file behind.
    for (uint16_t format : {uint16_t{0}, uint16_t{2}, uint16_t{395}, uint16_t{399}}) {
        SCOPED_TRACE(format);
        paths.RemoveAll();
        {
            RecordingDataBase db;
            db.Create(paths.Spec(), 1024, 2, 0);
        }
        SetStoredFormat(paths, format);
        RecordingDataBase db;
        EXPECT_EQ(CodeOf([&] { db.Open(paths.Spec(), nullptr); }), fbl::kCantReadDomain);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.GetSharedFileCount(), 0u);
    }
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBase, AReadOnlyDatabaseTellsItsUpgradeStepsSo) {
    DataBasePaths paths("upgrade-ro.oxd");
    paths.RemoveAll();
    {
        RecordingDataBase db;
        db.Create(paths.Spec(), 1024, 1, 0);
    }
    // The header is rewritten before the files are locked, as the rewrite needs a writable file.
    SetStoredFormat(paths, 393);
    paths.Lock(true);
    RecordingDataBase db;
    db.Open(paths.Spec(), nullptr);
    EXPECT_TRUE(db.IsReadOnly());
    EXPECT_EQ(db.calls, (std::vector<std::string>{"CreateSystemTables(open)", "UpgradeFrom393(ro)", "LoadSchema"}));
    db.Close();
    paths.RemoveAll();
}

// A plain TEST, so no caches are set up. Create must fail before it makes a file, and Open must
// report the missing cache even though there is no file to find either.
TEST(FBL_DataBase, CreateAndOpenNeedTheMainCache) {
    DataBasePaths paths("nocache.oxd");
    RecordingDataBase db;
    EXPECT_EQ(CodeOf([&] { db.Create(paths.Spec(), 1024, 4, 0); }), fbl::kCacheNotExists);
    EXPECT_FALSE(FileExists(paths.description));
    EXPECT_EQ(CodeOf([&] { db.Open(paths.Spec(), nullptr); }), fbl::kCacheNotExists);
}

TEST_WITH_CACHES(FBL_DataBase, ACreateThatFailsLeavesNoFilesAndAClosedObject) {
    DataBasePaths paths("failedcreate.oxd");
    paths.RemoveAll();
    RecordingDataBase db;
    db.failSystemTables = true;
    EXPECT_EQ(CodeOf([&] { db.Create(paths.Spec(), 1024, 4, 0); }), -36);
    EXPECT_FALSE(db.IsOpen());
    for (const std::string& p : paths.All()) EXPECT_FALSE(FileExists(p)) << p;
    db.failSystemTables = false;
    // The same object is used again, which shows that the failed Create left nothing in it that
    // blocks the next one.
    db.Create(paths.Spec(), 1024, 4, 0);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(CodeOf([&] { db.Create(paths.Spec(), 1024, 4, 0); }), fbl::kAssertionFail) << "while open";
    EXPECT_EQ(CodeOf([&] { db.Open(paths.Spec(), nullptr); }), fbl::kAssertionFail) << "while open";
    db.Close();
    paths.RemoveAll();
}
