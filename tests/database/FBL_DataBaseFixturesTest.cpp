// The committed databases in fixtures/: a mode-3 database (description, data
// and index file) with a password and a structure key, written once
// big-endian and once little-endian. Every build opens both, refuses them
// untouched with a wrong password or key, and writes them again byte for
// byte, whatever its own byte order.
//
// To write them again (after a deliberate change of the format):
//   database_tests --gtest_also_run_disabled_tests
//       --gtest_filter='FBL_DataBaseFixtures.DISABLED_RegenerateTheCommittedFiles'
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

std::string FixtureDir() { return SourcePath("tests/database/fixtures"); }

// Changing either text changes the password hashes or the key check in the headers, so the
// committed files then have to be written again.
const char kPassword[] = "fixture password";
const char kStructureKey[] = "fixture key";
// The third group of four hex digits is the file's kind: 3 here, 4 and 5 in the two ids below.
constexpr uint64_t kDataID = 0x0000000100030001ull;
constexpr uint64_t kIndexID = 0x0000000100040001ull;
constexpr uint64_t kSchemaID = 0x0000000100050001ull;

const struct {
    const char* name;
    uint8_t order;
} kFixtures[] = {{"fixture-le.oxd", fbl::kLittleEndianMark}, {"fixture-be.oxd", fbl::kBigEndianMark}};

// Each length, pattern, id and step here shapes the committed bytes, so an edit fails
// EveryBuildWritesTheSameBytes until the fixtures are regenerated. It returns void because
// ASSERT_* needs that; a failed one leaves only this function and the caller goes on.
void WriteFixture(const std::string& folder, const std::string& name, uint8_t order) {
    FBL_FileSpec spec;
    ASSERT_EQ(PathToFileSpec((folder + "/" + name).c_str(), &spec), 0);
    RecordingDataBase db;
    // Set before Create, just as a reader sets it before Open.
    db.EncryptStructure(Key(kStructureKey));
    db.Create(spec, 1024, 3, order);
    PutEmbedded(db.GetDataFile(), kDataID, Pattern(2500, 1));
    PutEmbedded(db.GetIndexFile(), kIndexID, Pattern(1200, 2));
    PutEmbedded(db.GetDescriptionFile(), kSchemaID, Pattern(700, 3));
    // The old password is null because the new database has none yet.
    ASSERT_TRUE(db.StoreKeyHash(nullptr, kPassword));
    db.SetSchemaVersion(2);
    db.Close();
}

// The fixture's three files copied into the test directory.
DataBasePaths CopyFixture(const std::string& name) {
    // The tests open copies, so nothing an open or close writes reaches the committed files.
    // RemoveAll first clears what an earlier run left, a .blb file included, though mode 3 has
    // none to copy.
    DataBasePaths paths(name);
    paths.RemoveAll();
    std::string base = name.substr(0, name.size() - 4);
    for (const char* ext : {".oxd", ".dat", ".ind"}) {
        std::string file = base + ext;
        PutDiskBytes(PathIn(file), DiskBytes(FixtureDir() + "/" + file));
    }
    return paths;
}

} // namespace

// Writes straight over the files in the source tree; gtest skips it by its DISABLED_ prefix unless
// asked.
TEST_WITH_CACHES(FBL_DataBaseFixtures, DISABLED_RegenerateTheCommittedFiles) {
    for (const auto& f : kFixtures) WriteFixture(FixtureDir(), f.name, f.order);
}

// Reads the raw bytes without opening a database, so a mistake that writer and reader share still
// shows up here.
TEST(FBL_DataBaseFixtures, TheHeaderWordsAreThoseOfTheFormat) {
    uint32_t hash1 = 0, hash2 = 0;
    FBL_HashPassword(kPassword, &hash1, &hash2);
    FBL_EncryptionPtr cipher = MakeEncryptedExample(kFBL_CipherBlowfish, Key(kStructureKey), false);
    for (const auto& f : kFixtures) {
        SCOPED_TRACE(f.name);
        std::string base = FixtureDir() + "/" + std::string(f.name).substr(0, 10);
        const struct {
            // The 1024 given to Create appears in the data and index files only, while the
            // description file has 4096. The index file carries zeros in place of the password
            // hashes.
            const char* ext;
            uint32_t segment, hash1, hash2, flag;
        } files[] = {{".oxd", 4096, hash1, hash2, 1}, {".dat", 1024, hash1, hash2, 0}, {".ind", 1024, 0, 0, 0}};
        for (const auto& file : files) {
            SCOPED_TRACE(file.ext);
            std::vector<uint8_t> b = DiskBytes(base + file.ext);
            // Stops before the fixed offsets below could read past the end of a short file.
            ASSERT_GE(b.size(), 1024u);
            EXPECT_EQ(b[1], f.order);
            // The high half is the schema version and the low half the format: 2 * 65536 + 400 =
            // 131472, the same number for both byte orders.
            EXPECT_EQ(DiskWord(b, 4), (2u << 16) | 400u) << "schema version 2, format 400";
            EXPECT_EQ(DiskWord(b, 8), file.segment);
            EXPECT_EQ(DiskWord(b, 24), 3u) << "the storage mode";
            EXPECT_EQ(DiskWord(b, 28), file.hash1);
            EXPECT_EQ(DiskWord(b, 32), file.hash2);
            EXPECT_EQ(DiskWord(b, 36), 0u) << "closed";
            EXPECT_EQ(DiskWord(b, 40), file.flag);
        }
        std::vector<uint8_t> d = DiskBytes(base + ".oxd");
        // The key check is 16 raw bytes at 44 to 59, so the next word starts at 60.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 44), 16), cipher->GetKeyCheck());
        EXPECT_EQ(DiskWord(d, 60), 0u) << "no BLOB file in mode 3";
    }
}

TEST_WITH_CACHES(FBL_DataBaseFixtures, BothByteOrdersOpenWithTheirPasswordAndKey) {
    for (const auto& f : kFixtures) {
        SCOPED_TRACE(f.name);
        DataBasePaths paths = CopyFixture(f.name);
        // Records the missing .blb file too, so a refused open that created one would fail the
        // comparison.
        Snapshot before = TakeSnapshot(paths);
        // Each row has one thing wrong, so the code tells which check refused it. A null key means
        // that EncryptStructure is not called at all.
        const struct {
            const char* password;
            const char* key;
            int32_t code;
        } refused[] = {{"fixture", kStructureKey, fbl::kWrongPassword},
                       {nullptr, kStructureKey, fbl::kWrongPassword},
                       {kPassword, "fixture kez", fbl::kWrongStructureEncryptionKey},
                       {kPassword, nullptr, fbl::kWrongStructureEncryptionKey}};
        for (const auto& r : refused) {
            // A new object for each row, so no state of one refused open carries over to the next.
            RecordingDataBase db;
            if (r.key) db.EncryptStructure(Key(r.key));
            EXPECT_EQ(CodeOf([&] { db.Open(paths.Spec(), r.password); }), r.code);
            ExpectSameFiles(before, TakeSnapshot(paths));
        }
        RecordingDataBase db;
        db.EncryptStructure(Key(kStructureKey));
        // The stored password is "fixture password"; without its space it must open the database
        // as well.
        db.Open(paths.Spec(), "fixturepassword");
        EXPECT_EQ(db.GetMode(), 3u);
        EXPECT_EQ(db.GetSchemaVersion(), 2u);
        EXPECT_EQ(db.GetDescriptionFile()->GetHeader().mByteOrder, f.order);
        // GetEmbedded returns an empty vector for a missing file, so a lost one fails here as a
        // mismatch.
        EXPECT_EQ(GetEmbedded(db.GetDataFile(), kDataID), Pattern(2500, 1));
        EXPECT_EQ(GetEmbedded(db.GetIndexFile(), kIndexID), Pattern(1200, 2));
        EXPECT_EQ(GetEmbedded(db.GetDescriptionFile(), kSchemaID), Pattern(700, 3));
        db.Close();
        paths.RemoveAll();
    }
}

// Holds only while nothing that varies between runs or builds, such as a time, a random value or
// unset padding, gets into the files.
TEST_WITH_CACHES(FBL_DataBaseFixtures, EveryBuildWritesTheSameBytes) {
    for (const auto& f : kFixtures) {
        SCOPED_TRACE(f.name);
        DataBasePaths paths(f.name);
        paths.RemoveAll();
        WriteFixture(TestDir(), f.name, f.order);
        std::string base = std::string(f.name).substr(0, 10);
        for (const char* ext : {".oxd", ".dat", ".ind"}) {
            SCOPED_TRACE(ext);
            EXPECT_TRUE(DiskBytes(PathIn(base + ext)) == DiskBytes(FixtureDir() + "/" + base + ext));
        }
        paths.RemoveAll();
    }
}
