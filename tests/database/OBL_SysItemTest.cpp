// The system catalogue: the 83 description rows against the committed table,
// items set, read, changed and removed across reopen in both byte orders and
// under a structure key, the refusals of parent 0 and of ids without a
// description, the repair of the description rows, and a field stored
// through the real catalogue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/FBL_IndexedTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/TempFolder.h"

using namespace fbl_test;

namespace {

// Looping over both marks means that, on any host, one pass stores numbers in the machine's own
// byte order and the other stores them swapped.
const uint8_t kOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};

// The kind of the object items these tests make under the database's own
// item: procedures, which the schema load leaves alone (base-object items
// would be read as base objects).
constexpr int32_t kObjectKind = -9;

// One data line of the fixture. The row numbers count from 1, so row n matches kDescriptionRows[n
// - 1], and owner is such a row number too, with 0 for a row that has no owner.
struct CommittedRow {
    uint32_t row;
    int32_t id;
    std::string name;
    uint32_t type;
    uint32_t owner;
};

// Splits each line at its tabs in the fixed order row, id, name, type, owner. A file that can't be
// opened is recorded with EXPECT, because ASSERT can't be used in a function that returns a value;
// the vector then comes back without rows and the caller's size check stops the test.
std::vector<CommittedRow> CommittedRows() {
    std::ifstream in(SourcePath("tests/database/fixtures/catalogue-descriptions.tsv"));
    EXPECT_TRUE(in.good()) << "the committed table of description rows is missing";
    std::vector<CommittedRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream cells(line);
        CommittedRow r;
        std::string row, id, type, owner;
        std::getline(cells, row, '\t');
        std::getline(cells, id, '\t');
        std::getline(cells, r.name, '\t');
        std::getline(cells, type, '\t');
        std::getline(cells, owner, '\t');
        // The number conversions throw on a cell that doesn't start with a number, so a malformed
        // line ends the test instead of slipping in as zero. The id goes through stoi because the
        // ids are negative.
        r.row = static_cast<uint32_t>(std::stoul(row));
        r.id = std::stoi(id);
        r.type = static_cast<uint32_t>(std::stoul(type));
        r.owner = static_cast<uint32_t>(std::stoul(owner));
        rows.push_back(r);
    }
    return rows;
}

// Like the two helpers after it, this reads the field at its table's current record, so the caller
// has to move the table with GoToRecord first. There is one helper for each width and sign, since
// the value is written through the pointer.
int32_t LongOf(FBL_BaseField* f) {
    int32_t v = 0;
    f->GetValue(&v);
    return v;
}

// The byte is widened on return so that it compares with the 32-bit fixture column and a failed
// check prints a number rather than a character.
uint32_t ByteOf(FBL_BaseField* f) {
    uint8_t v = 0;
    f->GetValue(&v);
    return v;
}

uint32_t ULongOf(FBL_BaseField* f) {
    uint32_t v = 0;
    f->GetValue(&v);
    return v;
}

// Copies the characters while the argument is still alive. The catalogue's results can therefore
// be passed in as temporaries, and checks compare contents, not pointers.
std::string S(const FBL_String& s) { return s.c_str(); }

// GetValueAsString hands over a string the caller must free, hence the unique_ptr. The result may
// be null, so it is tested before it is read.
std::string TextOf(FBL_BaseField* f) {
    std::unique_ptr<FBL_String> s(f->GetValueAsString(1000));
    return s ? s->c_str() : "";
}

} // namespace

// The table in the program is the committed one, row by row, spellings
// included; a new database stores it with row n at RecID n, in both orders.
TEST_WITH_CACHES(OBL_SysItemDescription, RowsMatchTheCommittedTableAndStandAtTheirRowNumbers) {
    std::vector<CommittedRow> committed = CommittedRows();
    // This has to be an ASSERT: the loop below indexes committed[i] up to kDescriptionRowCount and
    // would read past the end of a shorter fixture.
    ASSERT_EQ(committed.size(), fbl::kDescriptionRowCount);
    for (uint32_t i = 0; i < fbl::kDescriptionRowCount; ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const fbl::DescriptionRow& r = fbl::kDescriptionRows[i];
        // Checks the fixture itself: its rows must be numbered 1, 2, 3 and so on without gaps,
        // because the second half of the test uses these numbers as RecIDs.
        EXPECT_EQ(committed[i].row, i + 1);
        EXPECT_EQ(r.id, committed[i].id);
        EXPECT_EQ(std::string(r.name), committed[i].name);
        EXPECT_EQ(r.columnType, committed[i].type);
        EXPECT_EQ(r.ownerRow, committed[i].owner);
    }
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(order == fbl::kBigEndianMark ? "big-endian" : "little-endian");
        ObjectDataBase t("desc-rows");
        t.Create(order);
        // After the reopen the checks run on rows loaded from the files, not on what Create left
        // in memory.
        t.Reopen();
        OBL_SysItemDescription* d = t.Descriptions();
        FBL_IndexedTable* table = d->GetOwnTable();
        ASSERT_EQ(table->GetRecordCount(), fbl::kDescriptionRowCount);
        for (const CommittedRow& c : committed) {
            SCOPED_TRACE(c.name);
            // Two separate things are checked for each row: the lookup by id leads to the expected
            // RecID, and the record at that RecID holds the expected columns.
            EXPECT_EQ(d->FindDescription(c.id), c.row);
            ASSERT_TRUE(table->GoToRecord(c.row));
            EXPECT_EQ(LongOf(d->GetKindField()), c.id);
            EXPECT_EQ(TextOf(d->GetNameField()), c.name);
            EXPECT_EQ(ByteOf(d->GetTypeField()), c.type);
            EXPECT_EQ(ULongOf(d->GetParentField()), c.owner);
        }
        // An id without a description gives 0, which is never a valid RecID here since the rows
        // start at 1.
        EXPECT_EQ(d->FindDescription(-99), 0u);
        EXPECT_EQ(d->CountMissingDescriptions(), 0u);
    }
}

TEST_WITH_CACHES(OBL_SysItemDescription, AddingAnIdTwiceIsRefusedAsUnique) {
    ObjectDataBase t("desc-unique");
    t.Create();
    // The id -106 is already among the built-in rows. The record count afterwards shows that the
    // refused call left no extra row behind.
    EXPECT_EQ(CodeOf([&] { t.Descriptions()->AddDescription(-106, 1, "Encrypted", 2); }), fbl::kFieldIsUnique);
    EXPECT_EQ(t.Descriptions()->GetOwnTable()->GetRecordCount(), fbl::kDescriptionRowCount);
}

// Rows lost and owners pointing elsewhere: the repair adds exactly the
// missing ids and points every row at its owner kind's row, found by id.
TEST_WITH_CACHES(OBL_SysItemDescription, RepairAddsTheMissingRowsAndRepointsTheOwners) {
    ObjectDataBase t("desc-repair");
    t.Create();
    OBL_SysItemDescription* d = t.Descriptions();
    FBL_IndexedTable* table = d->GetOwnTable();
    // "Field" (row 3) and "MaxLength" (row 56) go; "Name" of a base object
    // (row 34) points at the wrong kind.
    for (uint32_t row : {56u, 3u}) {
        // DeleteRecord acts on the current record, so the move must have succeeded; otherwise some
        // other description row would be lost and the counts below would mislead.
        ASSERT_TRUE(table->GoToRecord(row));
        table->DeleteRecord(true);
    }
    ASSERT_TRUE(table->GoToRecord(34));
    // PutValue takes an address, so the wrong owner needs a variable. The new value reaches the
    // table only with UpdateRecord, and the Flush puts it into the files before the reopen.
    uint32_t wrong = 7;
    d->GetParentField()->PutValue(&wrong);
    table->UpdateRecord(true);
    table->Flush();
    t.Reopen();
    // Pointers taken before a reopen belong to the database that was closed, so both are fetched
    // again here and after the next reopen.
    d = t.Descriptions();
    table = d->GetOwnTable();
    // Only the two deleted ids count as missing. Row 34 still exists with its wrong owner, so this
    // count doesn't reveal it, and the repair has to check the owners separately.
    EXPECT_EQ(d->CountMissingDescriptions(), 2u);
    EXPECT_EQ(d->FindDescription(-3), 0u);

    // True tells that something was changed; the second call at the end of the test finds nothing
    // to do and returns false. The record count goes from 81 back to 83, so no row was added
    // twice.
    EXPECT_TRUE(d->RepairDescriptions());
    EXPECT_EQ(d->CountMissingDescriptions(), 0u);
    EXPECT_EQ(table->GetRecordCount(), fbl::kDescriptionRowCount);
    t.Reopen();
    d = t.Descriptions();
    table = d->GetOwnTable();
    uint32_t field = d->FindDescription(-3);
    ASSERT_NE(field, 0u);
    for (const fbl::DescriptionRow& r : fbl::kDescriptionRows) {
        SCOPED_TRACE(r.name);
        uint32_t record = d->FindDescription(r.id);
        ASSERT_TRUE(table->GoToRecord(record));
        // A repaired row need not stand at its old number, so the owner is found in two steps. For
        // ownerRow 3 the entry kDescriptionRows[2] gives the id -3, and FindDescription gives the
        // record where that id stands now.
        uint32_t owner = r.ownerRow ? d->FindDescription(fbl::kDescriptionRows[r.ownerRow - 1].id) : 0;
        EXPECT_EQ(ULongOf(d->GetParentField()), owner);
        EXPECT_EQ(TextOf(d->GetNameField()), r.name);
    }
    EXPECT_FALSE(d->RepairDescriptions());
}

// ---------------------------------------------------------------- items

TEST_WITH_CACHES(OBL_SysItem, PropertiesReadWhatWasSet) {
    ObjectDataBase t("items-basic");
    t.Create();
    OBL_SysItem* c = t.Items();
    uint32_t object = c->AddItem(t.Own(), kObjectKind);
    EXPECT_EQ(S(c->GetValue(object)), std::string("0"));
    EXPECT_EQ(S(c->GetItemValue(object, -200)), std::string(""));  // never set
    // Setting a property that already exists rewrites its row: both calls return the same id and a
    // search finds a single row. Without this, each change would leave an old value behind.
    uint32_t first = c->SetValue(object, -200, "Orders");
    uint32_t second = c->SetValue(object, -200, "Invoices");
    EXPECT_EQ(first, second);
    EXPECT_EQ(c->FindItems(object, -200).size(), 1u);
    EXPECT_EQ(S(c->GetItemValue(object, -200)), std::string("Invoices"));
    // Numbers are kept as decimal text in the same value column, so -5 is read back as the string
    // "-5".
    c->SetNumValue(object, -202, -5);
    EXPECT_EQ(S(c->GetItemValue(object, -202)), std::string("-5"));
    uint32_t field = c->AddItem(object, fbl::kCatalogueField);
    // Value and text are separate columns of one property row. Setting the text of -325 must not
    // touch the value "kept", and passing null for the text later must leave the row and that
    // value standing.
    c->SetValue(field, -325, "kept");
    c->SetTextValue(field, -325, "a * 2");
    EXPECT_EQ(S(c->GetItemTextValue(field, -325)), std::string("a * 2"));
    c->SetTextValue(field, -325, nullptr);
    EXPECT_EQ(S(c->GetItemTextValue(field, -325)), std::string(""));
    EXPECT_EQ(S(c->GetItemValue(field, -325)), std::string("kept"));
    EXPECT_EQ(c->GetItemKind(field), fbl::kCatalogueField);
    EXPECT_EQ(c->GetItemParent(field), object);
    // Reading id 0 gives an answer, whereas writing under parent 0 is refused, as the next test
    // shows.
    EXPECT_EQ(S(c->GetValue(0)), std::string(""));
}

// Parent 0 and ids without a description row are refused with 307 and
// nothing is written.
TEST_WITH_CACHES(OBL_SysItem, RefusesParentZeroAndUndescribedIds) {
    ObjectDataBase t("items-refuse");
    t.Create();
    OBL_SysItem* c = t.Items();
    uint32_t object = c->AddItem(t.Own(), kObjectKind);
    const uint32_t rows = c->GetOwnTable()->GetRecordCount();
    // The lambdas run one at a time in the loop below, and the row count is compared after each,
    // so a row that was written in spite of a refusal is blamed on the right call.
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"SetValue under 0", [&] { c->SetValue(0, -200, "x"); }},
        {"SetNumValue under 0", [&] { c->SetNumValue(0, -202, 3); }},
        {"SetTextValue under 0", [&] { c->SetTextValue(0, -325, "x"); }},
        {"SetTextValue none under 0", [&] { c->SetTextValue(0, -325, nullptr); }},
        {"SetValue of an undescribed id", [&] { c->SetValue(object, -299, "x"); }},
        {"SetTextValue of an undescribed id", [&] { c->SetTextValue(object, -299, "x"); }},
        {"AddItem of an undescribed kind", [&] { c->AddItem(object, -11); }},
        {"SetValue under a row that is not live", [&] { c->SetValue(object + 100, -200, "x"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(CodeOf(k.call), fbl::kAssertionFail);
        EXPECT_EQ(c->GetOwnTable()->GetRecordCount(), rows);
    }
    EXPECT_EQ(c->CountDamagedItems(), 0u);
}

// Deleting an object's item takes every row under it, deepest first, and
// nothing else; a reopen finds the same.
TEST_WITH_CACHES(OBL_SysItem, DeletingAnItemTakesItsSubtree) {
    ObjectDataBase t("items-cascade");
    t.Create();
    OBL_SysItem* c = t.Items();
    uint32_t a = c->AddItem(t.Own(), kObjectKind);
    uint32_t b = c->AddItem(t.Own(), kObjectKind);
    c->SetValue(a, -200, "A");
    c->SetValue(b, -200, "B");
    uint32_t f = c->AddItem(a, fbl::kCatalogueField);
    c->SetValue(f, -301, "F");
    c->SetTextValue(f, -325, "text");
    const uint32_t before = c->GetOwnTable()->GetRecordCount();
    c->DeleteRecordByID(a);
    // The five rows are a, its -200 property, the field f, and f's two properties -301 and -325.
    EXPECT_EQ(c->GetOwnTable()->GetRecordCount(), before - 5);
    c->Flush();
    t.Reopen();
    c = t.Items();
    EXPECT_EQ(c->GetOwnTable()->GetRecordCount(), before - 5);
    EXPECT_EQ(S(c->GetItemValue(b, -200)), std::string("B"));
    // Both a and f are gone, so a search under their old ids must find nothing. A hit would mean a
    // property row outlived its parent.
    EXPECT_EQ(c->FindItem(a, -200), 0u);
    EXPECT_EQ(c->FindItem(f, -301), 0u);
    EXPECT_EQ(c->FindItems(t.Own(), kObjectKind), std::vector<uint32_t>{b});
    EXPECT_EQ(c->CountDamagedItems(), 0u);
}

// Random adds, sets, clears and deletes against a model, compared after
// every step and after each reopen, in both byte orders, plain and under a
// structure key.
namespace {

struct ModelRow {
    uint32_t parent;
    int32_t kind;
    std::string value;
    std::string text;
};

// The expected catalogue, held as a plain map from RecID to row. Its searches scan the whole map,
// so they share no index logic with the catalogue, and Find answers 0 for no row just as FindItem
// does.
class ItemModel {
public:
    std::map<uint32_t, ModelRow> rows;

    std::vector<uint32_t> Children(uint32_t parent) const {
        std::vector<uint32_t> out;
        for (const auto& [id, r] : rows)
            if (r.parent == parent) out.push_back(id);
        return out;
    }
    uint32_t Find(uint32_t parent, int32_t kind) const {
        for (const auto& [id, r] : rows)
            if (r.parent == parent && r.kind == kind) return id;
        return 0;
    }
    // Children returns a copy of the ids, so erasing rows during the recursion doesn't disturb the
    // loop. Each child goes before its parent, whose row is erased last.
    void Delete(uint32_t id) {
        for (uint32_t child : Children(id)) Delete(child);
        rows.erase(id);
    }
};

// Equal counts plus a match for each model row, looked up by its id, rule out extra rows as well
// as missing ones. A failed ASSERT leaves only this function, so a caller that must stop has to
// check for it.
void ExpectMatches(OBL_SysItem* c, const ItemModel& m, uint32_t own) {
    ASSERT_EQ(c->GetOwnTable()->GetRecordCount(), m.rows.size() + 0u);
    const int32_t properties[] = {-200, -202, -301, -320, -325};
    for (const auto& [id, r] : m.rows) {
        SCOPED_TRACE("row " + std::to_string(id));
        EXPECT_EQ(c->GetItemKind(id), r.kind);
        EXPECT_EQ(c->GetItemParent(id), r.parent);
        EXPECT_EQ(std::string(c->GetValue(id).c_str()), r.value);
        EXPECT_EQ(std::string(c->GetTextValue(id).c_str()), r.text);
        // Only objects and fields are given properties by the random steps, so only they are
        // searched. For each property FindItem and the set from the indexes must agree with the
        // model: one record, or none.
        if (r.kind == kObjectKind || r.kind == fbl::kCatalogueField) {
            for (int32_t p : properties) {
                EXPECT_EQ(c->FindItem(id, p), m.Find(id, p)) << p;
                // The indexes of the stored rows agree with the map.
                std::unique_ptr<FBL_BitSet> set(c->FindItemSet(id, p));
                ASSERT_TRUE(set);
                EXPECT_EQ(set->GetCount(), m.Find(id, p) ? 1u : 0u) << p;
                if (m.Find(id, p)) {
                    EXPECT_EQ(set->GetNthRecord(1), m.Find(id, p));
                }
            }
        }
    }
    // The lambda counts the model's objects directly under the own item; each true comparison adds
    // 1 to n.
    EXPECT_EQ(c->FindItems(own, kObjectKind).size(), [&] {
        size_t n = 0;
        for (const auto& [id, r] : m.rows) n += r.parent == own && r.kind == kObjectKind;
        return n;
    }());
}

} // namespace

TEST_WITH_CACHES(OBL_SysItem, RandomChangesAgreeWithAModelAcrossReopen) {
    const char* keys[] = {nullptr, "structure key"};
    for (uint8_t order : kOrders)
        for (const char* key : keys) {
            SCOPED_TRACE(std::string(order == fbl::kBigEndianMark ? "big-endian" : "little-endian") +
                         (key ? ", structure key" : ", plain"));
            DataBaseKeys k{nullptr, key};
            ObjectDataBase t("items-model");
            t.Create(order, k);
            ItemModel m;
            // The rows of the new database: the own item and its properties.
            OBL_SysItem* c = t.Items();
            // A new database already holds rows, and they have to enter the model first, or the
            // count would differ at the first comparison.
            for (bool live = c->GetOwnTable()->FirstRecord(); live; live = c->GetOwnTable()->NextRecord()) {
                uint32_t id = c->GetOwnTable()->GetCurrentRecord();
                m.rows[id] = {c->GetItemParent(id), c->GetItemKind(id), c->GetValue(id).c_str(),
                              c->GetTextValue(id).c_str()};
            }
            // The seed is fixed for each combination of byte order and key, so a failing step
            // comes up again when the same build is rerun, while the four combinations get
            // different sequences.
            std::mt19937 random(order * 7 + (key ? 1 : 0));
            const int32_t properties[] = {-200, -202, -301, -320, -325};
            for (int step = 0; step < 300; ++step) {
                c = t.Items();
                // The candidates are rebuilt from the model at each step, because a deletion may
                // have taken a whole subtree and its ids must not be used as parents again.
                std::vector<uint32_t> objects;
                for (const auto& [id, r] : m.rows)
                    if (r.kind == kObjectKind || r.kind == fbl::kCatalogueField) objects.push_back(id);
                // Of ten draws, 0 and 1 add an item, 2 to 5 set a value, 6 and 7 set or clear a
                // text, 8 deletes a subtree and 9 reopens the database.
                uint32_t op = random() % 10;
                if (objects.empty() || op < 2) {
                    // The condition groups as (empty or odd draw), so without any objects the own
                    // item is chosen and the modulo by a size of zero is never reached.
                    uint32_t parent = objects.empty() || random() % 2 ? t.Own() : objects[random() % objects.size()];
                    int32_t kind = parent == t.Own() ? kObjectKind : fbl::kCatalogueField;
                    uint32_t id = c->AddItem(parent, kind);
                    // RecIDs may be given out again after a deletion, but never while a live row
                    // still has them.
                    ASSERT_EQ(m.rows.count(id), 0u);
                    m.rows[id] = {parent, kind, "0", ""};
                } else if (op < 6) {
                    uint32_t parent = objects[random() % objects.size()];
                    int32_t p = properties[random() % 5];
                    std::string value = std::string(random() % 40, 'a' + static_cast<char>(random() % 26));
                    uint32_t id = c->SetValue(parent, p, value.c_str());
                    // The model hasn't been changed yet, so this finds the row as it stood before
                    // the call. If there was one, its id must have been kept; if not, the returned
                    // id becomes a new model row.
                    uint32_t was = m.Find(parent, p);
                    if (was) {
                        EXPECT_EQ(id, was);
                    } else {
                        m.rows[id] = {parent, p, "", ""};
                    }
                    m.rows[id].value = value;
                } else if (op < 8) {
                    uint32_t parent = objects[random() % objects.size()];
                    // About one call in three passes null, the others a text of 0 to 1999
                    // characters. Even a null text creates the property row if there was none, and
                    // the model follows that.
                    bool none = random() % 3 == 0;
                    std::string text(random() % 2000, 'x');
                    uint32_t id = c->SetTextValue(parent, -325, none ? nullptr : text.c_str());
                    uint32_t was = m.Find(parent, -325);
                    if (!was) m.rows[id] = {parent, -325, "", ""};
                    m.rows[id].text = none ? "" : text;
                } else if (op == 8) {
                    uint32_t id = objects[random() % objects.size()];
                    c->DeleteRecordByID(id);
                    m.Delete(id);
                } else {
                    c->Flush();
                    t.Reopen(k);
                }
                // Comparing after each step names the first step that goes wrong. The wrapper is
                // needed to end the test when an ASSERT inside ExpectMatches fails.
                ASSERT_NO_FATAL_FAILURE(ExpectMatches(t.Items(), m, t.Own())) << "step " << step;
            }
            t.Items()->Flush();
            t.Reopen(k);
            ExpectMatches(t.Items(), m, t.Own());
            EXPECT_EQ(t.Items()->CountDamagedItems(), 0u);
        }
}

// Under a structure key no stored text of the catalogue is readable in the
// files, and the key is needed to open them.
TEST_WITH_CACHES(OBL_SysItem, AStructureKeyEnciphersTheItems) {
    const std::string secret = "SecretTableName-0123456789";
    // The plain pass proves that the search below can find the text in the file; without it,
    // finding nothing under a key would show little.
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "structure key" : "plain");
        DataBaseKeys k{nullptr, keyed ? "structure" : nullptr};
        ObjectDataBase t("items-cipher");
        t.Create(fbl::kHostByteOrder, k, 1);
        uint32_t object = t.Items()->AddItem(t.Own(), kObjectKind);
        t.Items()->SetValue(object, -200, secret.c_str());
        t.Items()->SetTextValue(object, -200, secret.c_str());
        t.Close();
        std::vector<uint8_t> bytes = DiskBytes(t.paths.description);
        // Built from iterators, the string covers the whole file, zero bytes included, so the
        // search doesn't stop early.
        std::string all(bytes.begin(), bytes.end());
        EXPECT_EQ(all.find(secret) != std::string::npos, !keyed);
        if (keyed) {
            // Opening with no key and opening with a different key must both be refused with the
            // same code.
            EXPECT_EQ(t.OpenCode({}), fbl::kWrongStructureEncryptionKey);
            EXPECT_EQ(t.OpenCode({nullptr, "other"}), fbl::kWrongStructureEncryptionKey);
        }
        t.Open(k);
        EXPECT_EQ(S(t.Items()->GetItemValue(object, -200)), std::string(secret.c_str()));
        EXPECT_EQ(S(t.Items()->GetItemTextValue(object, -200)), std::string(secret.c_str()));
    }
}

// The field layer's catalogue is the real one: a field's settings stored
// through it are read back after a reopen.
TEST_WITH_CACHES(OBL_SysItem, AFieldStoredThroughTheCatalogueSurvivesAReopen) {
    for (uint8_t order : kOrders) {
        ObjectDataBase t("items-field");
        t.Create(order);
        FBL_FieldCatalogue* catalogue = t.db->GetCatalogue();
        ASSERT_EQ(catalogue, static_cast<FBL_FieldCatalogue*>(t.Items()));
        uint32_t object = t.Items()->AddItem(t.Own(), kObjectKind);
        uint32_t item = catalogue->AddItem(object, fbl::kCatalogueField);
        {
            // The inner block destroys the field before the reopen, so the later checks can only
            // be answered from the stored items. SaveProperties takes no arguments: the item and
            // the catalogue have to be set on the field before it is called.
            BF_STRING field("Customer", 60, fbl::kFieldIndexed | fbl::kFieldNullable);
            field.SetCatalogueItem(item);
            field.SetOwnerObject(t.Items());
            field.SaveProperties();
        }
        catalogue->Flush();
        t.Reopen();
        // The field classes are registered before a field is made from its description, because
        // the factory needs to know the class for the stored type.
        RegisterFieldClasses();
        std::unique_ptr<FBL_BaseField> loaded(FBL_BaseField::MakeFieldFromDescription(t.db->GetCatalogue(), item));
        ASSERT_TRUE(loaded);
        EXPECT_STREQ(loaded->GetName().c_str(), "Customer");
        EXPECT_EQ(loaded->GetType(), fbl::kTypeString);
        EXPECT_TRUE(loaded->HasFlag(fbl::kFieldIndexed));
        EXPECT_TRUE(loaded->HasFlag(fbl::kFieldNullable));
        EXPECT_EQ(S(t.Items()->GetItemValue(item, fbl::kPropertyMaxLength)), std::string("60"));
    }
}

// The structure key changed on an open database: the items are enciphered
// with the new key (or none), which alone opens the database afterwards.
TEST_WITH_CACHES(OBL_SysItem, TheStructureKeyChangeReenciphersTheItems) {
    const std::string secret = "AnotherSecretName-9876543210";
    // The three cases cover adding a key, replacing one and removing it.
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {{nullptr, "first"}, {"first", "second"}, {"first", nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.from ? k.from : "none") + " to " + (k.to ? k.to : "none"));
        ObjectDataBase t("items-restructure");
        t.Create(fbl::kHostByteOrder, {nullptr, k.from}, 1);
        uint32_t object = t.Items()->AddItem(t.Own(), kObjectKind);
        t.Items()->SetValue(object, -900, secret.c_str());
        t.Items()->SetTextValue(object, -901, secret.c_str());
        t.Items()->Flush();
        // The current key comes first and the new one second, with a null pointer standing for no
        // key. The read right after it shows that the open database goes on working without a
        // reopen.
        t.db->CheckStructureKey(k.from ? Key(k.from) : FBL_EncryptionKeyPtr(), k.to ? Key(k.to) : FBL_EncryptionKeyPtr());
        EXPECT_EQ(S(t.Items()->GetItemValue(object, -900)), secret);
        t.Close();
        std::vector<uint8_t> bytes = DiskBytes(t.paths.description);
        // The text may be readable in the file only when the change ended with no key.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(secret) != std::string::npos, k.to == nullptr);
        if (k.from) {
            EXPECT_EQ(t.OpenCode({nullptr, k.from}), fbl::kWrongStructureEncryptionKey);
        }
        t.Open({nullptr, k.to});
        EXPECT_EQ(S(t.Items()->GetItemValue(object, -900)), secret);
        EXPECT_EQ(S(t.Items()->GetItemTextValue(object, -901)), secret);
        // The change also updates a property of the database's own item, which reads "1" with a
        // structure key and "0" without. The search after it shows that the indexes still find the
        // item.
        EXPECT_EQ(S(t.Items()->GetItemValue(t.Own(), fbl::kPropStructureEncrypted)), k.to ? "1" : "0");
        std::unique_ptr<FBL_BitSet> set(t.Items()->FindItemSet(object, -900));
        EXPECT_EQ(set->GetCount(), 1u);
    }
}

// While an upgrade step reads an older format, an item of a built-in id
// whose description row is missing adds the row first; in the current
// format the same item is refused.
TEST_WITH_CACHES(OBL_SysItem, AnUpgradeAddsAMissingDescriptionRowFirst) {
    ObjectDataBase t("items-upgrade");
    t.Create();
    FBL_IndexedTable* descriptions = t.Descriptions()->GetOwnTable();
    ASSERT_TRUE(descriptions->GoToRecord(t.Descriptions()->FindDescription(-901)));
    descriptions->DeleteRecord(true);
    t.Descriptions()->GetOwnTable()->Flush();
    t.Reopen();
    uint32_t object = t.Items()->AddItem(t.Own(), kObjectKind);
    const uint32_t rows = t.Items()->GetOwnTable()->GetRecordCount();
    // In the current format the missing description is not restored on the fly: the call is
    // refused and the row count stays as it was.
    EXPECT_EQ(CodeOf([&] { t.Items()->SetTextValue(object, -901, "text"); }), fbl::kAssertionFail);
    EXPECT_EQ(t.Items()->GetOwnTable()->GetRecordCount(), rows);
    const uint32_t format = SchemaFormatVersion();
    // The format version is a global setting, not one of this database, so it is put back straight
    // after the call and before any check. CodeOf turns a failure into a code, so the restore is
    // reached in that case too.
    SetSchemaFormatVersion(393);
    uint32_t item = 0;
    int32_t code = CodeOf([&] { item = t.Items()->SetTextValue(object, -901, "text"); });
    SetSchemaFormatVersion(format);
    EXPECT_EQ(code, 0);
    EXPECT_NE(t.Descriptions()->FindDescription(-901), 0u);
    // Only -901 had been removed, so adding its row brings the number of missing descriptions back
    // to zero.
    EXPECT_EQ(t.Descriptions()->CountMissingDescriptions(), 0u);
    EXPECT_EQ(t.Items()->GetItemKind(item), -901);
    t.Items()->Flush();
    t.Reopen();
    EXPECT_EQ(S(t.Items()->GetItemTextValue(object, -901)), "text");
    EXPECT_EQ(t.Items()->CountDamagedItems(), 0u);
}
