// The format upgrades over databases of every older format made by the old
// layout writer (tests/database/support): each opens with every value, link
// and inheritance level of its model, carries 400 afterwards and reopens as
// such; a read-only open writes nothing; a step cut off at any I/O call or
// write leaves a database whose next open finishes the upgrade; formats
// without a step are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "tests/database/support/OldFormatFixtures.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

const uint16_t kStreamFormats[] = {1, 18, 289, 292, 384, 390};
const uint8_t kOrders[] = {fbl::kLittleEndianMark, fbl::kBigEndianMark};

std::string OrderName(uint8_t order) { return order == fbl::kBigEndianMark ? "be" : "le"; }

// The upgrade's own marks a reopen must find: 400 in the header, the 83
// description rows exactly once, every object and link item once.
void ExpectUpgraded(ObjectDataBase& t, size_t links = 1) {
    // The open database's header (a file the engine holds open cannot be
    // read beside it on Windows); the reopens that follow read the disk.
    EXPECT_EQ(t.db->GetDescriptionFile()->GetHeader().GetFormat(), 400u);
    EXPECT_EQ(t.Descriptions()->CountMissingDescriptions(), 0u);
    EXPECT_EQ(t.Descriptions()->GetRecordCount(), fbl::kDescriptionRowCount);
    EXPECT_EQ(t.Items()->FindItems(0, fbl::kKindDatabase).size(), 1u);
    EXPECT_EQ(t.Items()->FindItems(t.Own(), fbl::kKindBaseObject).size(), 3u);
    EXPECT_EQ(t.Items()->FindItems(t.Own(), fbl::kKindLink).size(), links);
}

// The old BLOB storage of the fixture's BLOB field (kind 3 in the BLOB file).
bool OldBLOBStorageExists(ObjectDataBase& t) {
    auto* photo = static_cast<BF_BLOB*>(t.db->FindBaseObject("Person")->FindField("photo"));
    const uint64_t id = (photo->GetSecondFile()->GetID() & ~uint64_t{0xFFFF0000}) | (uint64_t{3} << 16);
    FBL_EmbededFile old(t.db->GetBLOBFile(), id);
    return old.Exists();
}

// A reopen's state: the format the header says before the open, the open's
// code and the model the open finds, from a copy of the files.
StoredState UpgradeState(const DataBasePaths& original) {
    ObjectDataBase copy("upgrade-state-copy");
    copy.paths.RemoveAll();
    std::vector<std::string> from = original.All(), to = copy.paths.All();
    for (size_t i = 0; i < from.size(); ++i)
        if (FileExists(from[i])) PutDiskBytes(to[i], DiskBytes(from[i]));
    StoredState s;
    s.facts.push_back(StoredFormat(copy.paths.description));
    std::vector<std::string> lines;
    s.openCode = CodeOf([&] {
        copy.Open();
        lines = DataBaseModel(copy.db.get());
        lines.push_back("rows " + std::to_string(copy.Descriptions()->GetRecordCount()));
        lines.push_back("objects " + std::to_string(copy.Items()->FindItems(copy.Own(), fbl::kKindBaseObject).size()));
        copy.Close();
    });
    for (const std::string& line : lines) s.facts.push_back(std::hash<std::string>()(line));
    return s;
}

} // namespace

TEST_WITH_CACHES(OBL_Upgrade, EveryOldFormatOpensWithItsModelAndReopensAtTheCurrentFormat) {
    for (uint16_t format : kStreamFormats) {
        for (uint8_t order : kOrders) {
            SCOPED_TRACE("format " + std::to_string(format) + " " + OrderName(order));
            const std::string name = "upgrade-" + std::to_string(format) + "-" + OrderName(order);
            OldFixture fixture = MakeOldDataBase(name, format, order);
            ObjectDataBase t(name);
            ASSERT_EQ(StoredFormat(t.paths.description), format);
            t.Open();
            EXPECT_EQ(DataBaseModel(t.db.get()), fixture.model);
            ExpectUpgraded(t);
            if (format < 289) {
                EXPECT_FALSE(OldBLOBStorageExists(t));
            }
            // The String index answers (format 1 dropped it; it is built
            // again on use).
            EXPECT_EQ(FindText(t.db->FindBaseObject("Person")->FindField("name"), "bob").size(), 1u);
            // The relation read from the stream has its storage.
            OBL_Link* works = t.db->GetLink(1);
            ASSERT_NE(works, nullptr);
            OBL_BaseObject* person = t.db->FindBaseObject("Person");
            const uint32_t ann = LiveRecords(person).front();
            EXPECT_TRUE(works->LinkRecords({ann, 2}));
            t.Close();
            // The second open is an ordinary one.
            t.Open();
            auto line = std::find(fixture.model.begin(), fixture.model.end(), std::to_string(ann) + " ->");
            ASSERT_NE(line, fixture.model.end());
            *line = std::to_string(ann) + " -> 2";
            std::vector<std::string> now = DataBaseModel(t.db.get());
            EXPECT_EQ(now, fixture.model);
            ExpectUpgraded(t);
            t.Close();
        }
    }
}

TEST_WITH_CACHES(OBL_Upgrade, TheSchemaVersionStaysInTheUpperHalfOfTheVersionWord) {
    const std::string name = "upgrade-version";
    MakeOldDataBase(name, 292, fbl::kHostByteOrder);
    DataBasePaths paths(name + ".oxd");
    {
        FBL_DataFile d(SpecOfPath(paths.description), nullptr);
        d.Open();
        d.Header().mVersion = (7u << 16) | 292u;
        d.WriteHeader();
        d.Close();
    }
    ObjectDataBase t(name);
    t.Open();
    t.Close();
    FBL_DataFile d(SpecOfPath(paths.description), nullptr);
    d.Open();
    EXPECT_EQ(d.GetHeader().mVersion, (7u << 16) | 400u);
    d.Close();
}

TEST_WITH_CACHES(OBL_Upgrade, AReadOnlyOpenWritesNothing) {
    for (uint16_t format : kStreamFormats) {
        SCOPED_TRACE("format " + std::to_string(format));
        const std::string name = "upgrade-ro-" + std::to_string(format);
        OldFixture fixture = MakeOldDataBase(name, format, fbl::kHostByteOrder, false);
        ObjectDataBase t(name);
        t.paths.Lock(true);
        const Snapshot before = TakeSnapshot(t.paths);
        const int32_t code = t.OpenCode();
        if (format < 289) {
            // The BLOB values are readable only once moved: refused.
            EXPECT_EQ(code, fbl::kCantReadDomain);
        } else {
            ASSERT_EQ(code, 0);
            EXPECT_TRUE(t.db->IsReadOnly());
            EXPECT_EQ(DataBaseModel(t.db.get()), fixture.model);
            t.Close();
        }
        EXPECT_EQ(TakeSnapshot(t.paths), before);
        t.paths.Lock(false);
        // And the writable open after it upgrades as ever.
        t.Open();
        EXPECT_EQ(DataBaseModel(t.db.get()), fixture.model);
        t.Close();
    }
}

// Files of format 393 and before that no open has touched keep their files
// tables of 20-byte entries: every file of each old format, in both byte
// orders, opens through the upgrade (which converts the tables) with its
// model and reopens; a read-only open reads the old tables as they are and
// writes nothing.
TEST_WITH_CACHES(OBL_Upgrade, TwentyByteFilesTablesAreConvertedOnTheWay) {
    auto tableMark = [](const std::string& p) {
        const std::vector<uint8_t> b = DiskBytes(p);
        return fbl::Load16(b.data() + 2, fbl::NeedsSwap(b[1]));
    };
    // The fixture with every file's table put back into the old entries.
    auto oldTables = [&](ObjectDataBase& t) {
        std::vector<std::string> files;
        for (const std::string& p : t.paths.All())
            if (FileExists(p)) files.push_back(p);
        for (const std::string& p : files) {
            PutOldFilesTable(p);
            EXPECT_EQ(tableMark(p), 32u) << p;
        }
        return files;
    };
    std::vector<uint16_t> formats(std::begin(kStreamFormats), std::end(kStreamFormats));
    formats.push_back(393);
    for (uint16_t format : formats) {
        for (uint8_t order : kOrders) {
            SCOPED_TRACE("format " + std::to_string(format) + " " + OrderName(order));
            const std::string name = "upgrade-table-" + std::to_string(format) + "-" + OrderName(order);
            if (format >= 289 && format != 393) {
                // Read-only (a fixture without the relation, as a read-only
                // open takes it): the old tables are read as they are and
                // nothing is converted on disk.
                OldFixture fixture = MakeOldDataBase(name, format, order, false);
                ObjectDataBase t(name);
                oldTables(t);
                t.paths.Lock(true);
                const Snapshot before = TakeSnapshot(t.paths);
                ASSERT_EQ(t.OpenCode(), 0);
                EXPECT_TRUE(t.db->IsReadOnly());
                EXPECT_EQ(DataBaseModel(t.db.get()), fixture.model);
                t.Close();
                EXPECT_EQ(TakeSnapshot(t.paths), before);
                t.paths.Lock(false);
            }
            OldFixture fixture = format == 393 ? MakeOld393DataBase(name, order) : MakeOldDataBase(name, format, order);
            ObjectDataBase t(name);
            const std::vector<std::string> files = oldTables(t);
            t.Open();
            EXPECT_EQ(DataBaseModel(t.db.get()), fixture.model);
            ExpectUpgraded(t);
            t.Close();
            for (const std::string& p : files) EXPECT_EQ(tableMark(p), FBL_DataFile::kConvertedTableMark) << p;
            t.Open();
            EXPECT_EQ(DataBaseModel(t.db.get()), fixture.model);
            ExpectUpgraded(t);
            t.Close();
        }
    }
}

TEST_WITH_CACHES(OBL_Upgrade, FormatsWithoutAStepAreRefused) {
    const struct {
        uint16_t format;
        int32_t code;
        bool readOnly;
    } cases[] = {
        {395, fbl::kCantReadDomain, false}, {0, fbl::kCantReadDomain, false},   {2, fbl::kCantReadDomain, false},
        {401, fbl::kCantOpenNewVersion, false}, {393, fbl::kCantReadDomain, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        const std::string name = "upgrade-refused";
        MakeOldDataBase(name, 292, fbl::kHostByteOrder);
        DataBasePaths paths(name + ".oxd");
        {
            FBL_DataFile d(SpecOfPath(paths.description), nullptr);
            d.Open();
            SetOldFormat(d, c.format);
            d.Close();
        }
        if (c.readOnly) paths.Lock(true);
        const Snapshot before = TakeSnapshot(paths);
        ObjectDataBase t(name);
        EXPECT_EQ(t.OpenCode(), c.code);
        if (c.readOnly) {
            EXPECT_EQ(TakeSnapshot(paths), before);
        }
        paths.Lock(false);
    }
}

// One test per format, so that shards share them: the chain of format 1
// (its three steps: the schema store, the BLOB move, the headers), a stream
// format's single step, and 393 (the page conversion).
class OBL_UpgradeFaults : public WithEngineCaches, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(OBL_UpgradeFaults, AStepCutOffAtAnyCallIsFinishedByTheNextOpen) {
    const uint16_t format = GetParam();
    const std::string name = "upgrade-fault-" + std::to_string(format);
    DataBasePaths paths(name + ".oxd");
    FaultCase c;
    c.name = "upgrade";
    c.prepare = [&] {
        if (format == 393)
            MakeOld393DataBase(name, fbl::kLittleEndianMark);
        else
            MakeOldDataBase(name, format, fbl::kLittleEndianMark);
    };
    c.operation = [&] {
        ObjectDataBase run(name);
        run.Open();
        run.Close();
    };
    c.state = [&] { return UpgradeState(paths); };
    RunFaultLoop(c);
    RunStopLoop(StopCaseOf(c));
}

INSTANTIATE_TEST_SUITE_P(Formats, OBL_UpgradeFaults, ::testing::Values(uint16_t{1}, uint16_t{292}, uint16_t{393}));

TEST_WITH_CACHES(OBL_Upgrade, ARerunAfterACutAddsNothingTwice) {
    // Cut off after the schema store and before the headers: the rerun
    // finds the items and rows of the first run.
    const std::string name = "upgrade-rerun";
    OldFixture fixture = MakeOldDataBase(name, 292, fbl::kLittleEndianMark);
    DataBasePaths paths(name + ".oxd");
    uint32_t writes = 0;
    {
        FaultPlan counting;
        SetFaultPlan(&counting);
        {
            ObjectDataBase run(name);
            run.Open();
            run.Close();
        }
        writes = GetFaultCounts().writes;
        SetFaultPlan(nullptr);
    }
    ASSERT_GT(writes, 4u);
    for (uint32_t cut : {writes / 2, writes - 3}) {
        SCOPED_TRACE("cut after write " + std::to_string(cut));
        MakeOldDataBase(name, 292, fbl::kLittleEndianMark);
        (void)RunUnderFaultPlan(StopPersistingPlan(cut), [&] {
            ObjectDataBase run(name);
            run.Open();
            run.Close();
        });
        ObjectDataBase t(name);
        t.Open();
        EXPECT_EQ(DataBaseModel(t.db.get()), fixture.model);
        ExpectUpgraded(t);
        t.Close();
    }
}

TEST_WITH_CACHES(OBL_Upgrade, TheStructureWriterWritesTheRootsWithTheirChildrenAndTheLinks) {
    const std::string name = "upgrade-writer";
    MakeOldDataBase(name, 292, fbl::kLittleEndianMark);
    ObjectDataBase t(name);
    t.Open();
    FBL_FileStream stream(t.db->GetDescriptionFile(), (uint64_t{9} << 32) | 0x00020000u);
    stream.Create();
    stream.Open();
    t.db->WriteStructure(&stream);
    stream.Close();
    stream.Open();
    const uint64_t length = stream.GetLength();
    std::vector<uint8_t> written(static_cast<size_t>(length));
    stream.Read(written.data(), static_cast<uint32_t>(length));
    stream.Close();
    std::vector<OldObject> roots;
    for (const char* root : {"Person", "Company"}) roots.push_back(OldObjectOf(t.db->FindBaseObject(root)));
    const std::vector<OldRelation> relations = {{"WorksAt", {{"Person", 2, 0}, {"Company", 1, 0}}}};
    ASSERT_EQ(t.db->GetLinkCount(), 1u);
    EXPECT_EQ(written, OldStructureStream(roots, relations, 400, false));
    t.Close();
}

TEST_WITH_CACHES(OBL_Upgrade, AFormat393DataBaseIsConvertedAndReopensWithoutConversion) {
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(OrderName(order));
        const std::string name = "upgrade-393-" + OrderName(order);
        OldFixture fixture = MakeOld393DataBase(name, order);
        ObjectDataBase t(name);
        ASSERT_EQ(StoredFormat(t.paths.description), 393u);
        t.Open();
        EXPECT_EQ(DataBaseModel(t.db.get()), fixture.model);
        ExpectUpgraded(t);
        EXPECT_FALSE(t.db->IsConverting());
        std::string report;
        {
            FBL_String text;
            EXPECT_TRUE(t.db->Diagnose(&text, true));
            report = text.c_str();
        }
        t.Close();
        t.Open();
        EXPECT_EQ(DataBaseModel(t.db.get()), fixture.model);
        ExpectUpgraded(t);
        t.Close();
    }
}


// The committed databases of tests/database/fixtures/upgrade: one of every
// older format (little-endian), made once by the old layout writer, with
// their models as text; the databases' files gzip-compressed (they are
// mostly zeros). To write them again:
//   database_tests --gtest_also_run_disabled_tests
//       --gtest_filter='OBL_Upgrade.DISABLED_RegenerateTheCommittedOldDataBases'
namespace {

const uint16_t kCommittedFormats[] = {1, 18, 289, 292, 384, 390, 393};
const char* const kExtensions[] = {".oxd", ".dat", ".ind", ".blb"};

std::string UpgradeFixtureDir() { return SourcePath("tests/database/fixtures/upgrade"); }

// The file's bytes (through the test platform's reader, as every fixture)
// inflated from the gzip form.
std::vector<uint8_t> Gunzip(const std::string& path) {
    std::vector<uint8_t> packed = DiskBytes(path);
    std::vector<uint8_t> out;
    z_stream z{};
    if (packed.empty() || inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return out;
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    uint8_t buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) out.clear();
    return out;
}

void Gzip(const std::string& path, const std::vector<uint8_t>& bytes) {
    gzFile out = gzopen(path.c_str(), "wb9");
    ASSERT_NE(out, nullptr) << path;
    if (!bytes.empty()) gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(out);
}

std::vector<std::string> ReadLines(const std::string& path) {
    const std::vector<uint8_t> bytes = DiskBytes(path);
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (bytes[i] == '\\' && i + 1 < bytes.size() && bytes[i + 1] == 'n') {
            line += '\n';
            ++i;
        } else {
            line += static_cast<char>(bytes[i]);
        }
    }
    return lines;
}

} // namespace

TEST_WITH_CACHES(OBL_Upgrade, DISABLED_RegenerateTheCommittedOldDataBases) {
    for (uint16_t format : kCommittedFormats) {
        const std::string name = "f" + std::to_string(format);
        OldFixture fixture = format == 393 ? MakeOld393DataBase(name, fbl::kLittleEndianMark)
                                           : MakeOldDataBase(name, format, fbl::kLittleEndianMark);
        for (const char* ext : kExtensions)
            if (FileExists(PathIn(name + ext)))
                Gzip(UpgradeFixtureDir() + "/" + name + ext + ".gz", DiskBytes(PathIn(name + ext)));
        // One model line a text line, its line feeds (of the hex dumps)
        // written as a backslash and n.
        std::string text;
        for (const std::string& line : fixture.model) {
            for (char ch : line) text += ch == '\n' ? std::string("\\n") : std::string(1, ch);
            text += "\n";
        }
        PutDiskBytes(UpgradeFixtureDir() + "/" + name + ".model.txt", std::vector<uint8_t>(text.begin(), text.end()));
    }
}

TEST_WITH_CACHES(OBL_Upgrade, TheCommittedOldDataBasesOpenWithTheirModels) {
    RegisterFieldClasses();
    for (uint16_t format : kCommittedFormats) {
        SCOPED_TRACE("format " + std::to_string(format));
        const std::string name = "f" + std::to_string(format);
        ObjectDataBase t(name);
        t.paths.RemoveAll();
        for (const char* ext : kExtensions) {
            const std::string from = UpgradeFixtureDir() + "/" + name + ext + ".gz";
            if (FileExists(from)) PutDiskBytes(PathIn(name + ext), Gunzip(from));
        }
        const std::vector<std::string> model = ReadLines(UpgradeFixtureDir() + "/" + name + ".model.txt");
        ASSERT_FALSE(model.empty());
        ASSERT_EQ(StoredFormat(t.paths.description), format);
        t.Open();
        EXPECT_EQ(DataBaseModel(t.db.get()), model);
        ExpectUpgraded(t);
        t.Close();
        t.Open();
        EXPECT_EQ(DataBaseModel(t.db.get()), model);
        t.Close();
    }
}

TEST_WITH_CACHES(OBL_Upgrade, AStreamFieldOfATypeNoObjectKeepsIsRefused) {
    // The field layer reads such a header, but the catalogue would refuse
    // the stored schema at the next open: the upgrade must not store it.
    for (uint8_t type : {uint8_t{11}, uint8_t{16}, uint8_t{fbl::kTypeSound}}) {
        SCOPED_TRACE(static_cast<int>(type));
        const std::string name = "upgrade-odd-type";
        MakeOldDataBase(name, 292, fbl::kHostByteOrder, false);
        DataBasePaths paths(name + ".oxd");
        OldObject odd;
        odd.name = "Odd";
        odd.id = 9;
        odd.fields.push_back({"odd", type, 0x0100, 0, 0, ""});
        {
            FBL_DataFile d(SpecOfPath(paths.description), nullptr);
            d.Open();
            PutEmbeddedBytes(d, kOldStreamFileID, OldStructureStream({odd}, {}, 292, fbl::kHostIsBigEndian));
            d.Close();
        }
        ObjectDataBase t(name);
        EXPECT_EQ(t.OpenCode(), fbl::kCantReadDomain);
        EXPECT_EQ(StoredFormat(paths.description), 292u);
    }
}
