// Test helpers for the storage-level database: a database class of the
// tests' own that supplies the schema hooks (recording every call), keeps its
// catalogue properties in memory and holds catalogue objects the way the
// object layer will; the paths of a database's files and whole-file
// snapshots of them.
#ifndef OSTROVANE_TESTS_DATABASE_FBL_DATABASESUPPORT_H
#define OSTROVANE_TESTS_DATABASE_FBL_DATABASESUPPORT_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/FBL_FileStream.h"
#include "core/FBL_FileTypes.h"
#include "database/FBL_DataBase.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/TestPlatform.h"

namespace fbl_test {

// A record file of the catalogue (kind 13: in the description file) and a
// catalogue file of the test database's own.
constexpr uint64_t kCatalogueRecordsID = 0x7FFFFFFE000D0001ull;
constexpr uint64_t kCatalogueFileID = 0x7FFFFFFE00010001ull;

// The real database with the tests' schema hooks. Named apart from the
// services stand-in TestDataBase (tests/support/FieldDoubles.h): both live
// in the database test program, and one name for two classes would let the
// linker merge their inline members.
class RecordingDataBase : public FBL_DataBase {
public:
    ~RecordingDataBase() override {
        try {
            Close();
        } catch (...) {
        }
    }

    void CreateSystemTables(bool create) override {
        calls.push_back(create ? "CreateSystemTables(create)" : "CreateSystemTables(open)");
        creatorDuringOpen = FBL_GetCreatorCode();
        if (failSystemTables) throw xFBL_Exception(-36);
        // Held, never released: Close must delete it.
        OpenSharedFile(kCatalogueRecordsID);
        catalogueFile = new FBL_EmbededFile(GetDescriptionFile(), kCatalogueFileID);
        if (create) catalogueFile->Create();
        catalogueFile->Open();
        catalogueCipher = GetStructDecryption();
        catalogue = true;
    }
    void LoadSchema() override {
        calls.push_back("LoadSchema");
        if (failLoad) throw xFBL_Exception(failLoad);
    }
    void StoreSchema() override { calls.push_back("StoreSchema"); }
    void Reset() override {
        // Schema objects go while the files they live in are still open.
        delete catalogueFile;
        catalogueFile = nullptr;
        catalogue = false;
        catalogueCipher.reset();
        properties.clear();
        FBL_DataBase::Reset();
    }
    void ReadStructure(FBL_FileStream* stream) override {
        calls.push_back("ReadStructure");
        streamLength = stream->GetLength();
    }
    bool UpgradeFrom1(bool readOnly) override { return Step(1, readOnly); }
    bool UpgradeFrom18(bool readOnly) override { return Step(18, readOnly); }
    bool UpgradeFrom289(bool readOnly) override { return Step(289, readOnly); }
    bool UpgradeFrom292(bool readOnly) override { return Step(292, readOnly); }
    bool UpgradeFrom384(bool readOnly) override { return Step(384, readOnly); }
    bool UpgradeFrom390(bool readOnly) override { return Step(390, readOnly); }
    bool UpgradeFrom393(bool readOnly) override { return Step(393, readOnly); }

    void StoreOwnProperty(int32_t property, const char* text) override {
        if (catalogue) properties[property] = text;
    }
    bool ReadOwnNumProperty(int32_t property, int32_t* value) override {
        auto it = properties.find(property);
        if (!catalogue || it == properties.end()) return false;
        *value = std::atoi(it->second.c_str());
        return true;
    }
    FBL_EncryptionPtr GetCatalogueCipher() override { return catalogue ? catalogueCipher : FBL_EncryptionPtr(); }
    void RecryptCatalogue(const FBL_EncryptionPtr& oldCipher, const FBL_EncryptionPtr& encryption,
                          const FBL_EncryptionPtr& decryption) override {
        calls.push_back("RecryptCatalogue");
        recryptedFrom = oldCipher;
        catalogueCipher = decryption;
        (void)encryption;
    }
    void FlushCatalogue() override { calls.push_back("FlushCatalogue"); }

    // An upgrade step reads the schema with its own format, as the object
    // layer's steps do.
    bool Step(uint16_t format, bool readOnly) {
        calls.push_back("UpgradeFrom" + std::to_string(format) + (readOnly ? "(ro)" : ""));
        const uint32_t before = SchemaFormatVersion();
        SetSchemaFormatVersion(format);
        try {
            OpenSchema();
        } catch (...) {
            SetSchemaFormatVersion(before);
            throw;
        }
        SetSchemaFormatVersion(before);
        auto it = stepResults.find(format);
        return it == stepResults.end() || it->second;
    }

    using FBL_DataBase::mBuildIndexes;
    using FBL_DataBase::mConverting;

    std::vector<std::string> calls;
    std::map<uint16_t, bool> stepResults;
    std::map<int32_t, std::string> properties;
    bool catalogue = false;
    bool failSystemTables = false;
    int32_t failLoad = 0;
    uint32_t creatorDuringOpen = 0;
    uint64_t streamLength = 0;
    FBL_EmbededFile* catalogueFile = nullptr;
    FBL_EncryptionPtr catalogueCipher;
    FBL_EncryptionPtr recryptedFrom;
};

// The paths of a database's four files: the given name for the
// description file (on the Windows build always the base name plus ".oxd"),
// the base name (less ".oxd" in any case) plus ".dat", ".ind" and ".blb".
struct DataBasePaths {
    explicit DataBasePaths(const std::string& given) : name(given) {
        std::string base = given;
        if (base.size() >= 4) {
            std::string tail = base.substr(base.size() - 4);
            for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (tail == ".oxd") base.resize(base.size() - 4);
        }
        description = PathIn(kDescriptionTakesExtension ? base + ".oxd" : given);
        data = PathIn(base + ".dat");
        index = PathIn(base + ".ind");
        blob = PathIn(base + ".blb");
    }
    std::vector<std::string> All() const { return {description, data, index, blob}; }
    FBL_FileSpec Spec() const { return SpecIn(name); }
    void RemoveAll() const {
        for (const std::string& p : All()) {
            FBL_FileSpec spec;
            if (PathToFileSpec(p.c_str(), &spec) == 0) SetFileLocked(spec, false);
            unlink(p.c_str());
        }
    }
    void Lock(bool locked) const {
        for (const std::string& p : All()) {
            FBL_FileSpec spec;
            if (access(p.c_str(), F_OK) != 0 || PathToFileSpec(p.c_str(), &spec) != 0) continue;
            SetFileLocked(spec, locked);
        }
    }

    std::string name;
    std::string description;
    std::string data;
    std::string index;
    std::string blob;
};

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Every file of the database as it stands on disk (none for a missing one).
using Snapshot = std::map<std::string, std::optional<std::vector<uint8_t>>>;

inline Snapshot TakeSnapshot(const DataBasePaths& paths) {
    Snapshot s;
    for (const std::string& p : paths.All()) s[p] = FileExists(p) ? std::optional(DiskBytes(p)) : std::nullopt;
    return s;
}

inline void ExpectSameFiles(const Snapshot& before, const Snapshot& after) {
    for (const auto& [path, bytes] : before) {
        auto it = after.find(path);
        ASSERT_NE(it, after.end());
        EXPECT_EQ(bytes.has_value(), it->second.has_value()) << path;
        if (bytes && it->second) {
            EXPECT_TRUE(*bytes == *it->second) << path << " changed";
        }
    }
}

inline FBL_EncryptionKeyPtr Key(const char* text) { return FBL_EncryptionKeyPtr(new FBL_EncryptionKey(text)); }

// Writes bytes to an embedded file of the data file (made when missing).
inline void PutEmbedded(FBL_DataFile* file, uint64_t id, const std::vector<uint8_t>& bytes) {
    FBL_EmbededFile f(file, id);
    if (!f.Exists()) f.Create();
    f.Open();
    WriteAt(f, 0, bytes);
    // Written back here, so that a failure reaches the caller (the
    // destructor could not report it).
    f.Flush();
    f.Close();
}

inline std::vector<uint8_t> GetEmbedded(FBL_DataFile* file, uint64_t id) {
    FBL_EmbededFile f(file, id);
    if (!f.Exists()) return {};
    f.Open();
    std::vector<uint8_t> out = ReadAt(f, 0, static_cast<uint32_t>(f.GetLength()));
    f.Close();
    return out;
}

// A mode-4 database (every separate file, the BLOB file made) with one
// embedded file in each, closed.
inline void MakeDataBase(const DataBasePaths& paths, uint8_t order, const char* password,
                  const char* structureKey = nullptr, uint8_t mode = 4) {
    paths.RemoveAll();
    RecordingDataBase db;
    if (structureKey) db.EncryptStructure(Key(structureKey));
    db.Create(paths.Spec(), 1024, mode, order);
    PutEmbedded(db.GetDataFile(), 0x0000000100030001ull, Pattern(3000, 1));
    PutEmbedded(db.GetIndexFile(), 0x0000000100040001ull, Pattern(2000, 2));
    PutEmbedded(db.GetBLOBFile(), 0x0000000100070001ull, Pattern(4000, 3));
    if (password) {
        ASSERT_TRUE(db.StoreKeyHash(nullptr, password));
    }
    db.Close();
}

inline void DropEmbedded(FBL_DataFile* file, uint64_t id) {
    FBL_EmbededFile f(file, id);
    f.Delete();
}

} // namespace fbl_test

#endif
