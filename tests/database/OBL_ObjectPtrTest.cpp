// The object-pointer field as a link, over a real object-layer database: an
// owner "O" whose field "ptr" points at records of a target "T". Linking
// (live records only, Unique as the one side), following both ways, every
// deletion control on a delete and on deleting all target records, the
// branch controls, a new target, a child's copy of the field, and removing
// the target.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_LinkReader.h"
#include "database/OBL_SysItem.h"
#include "database/OBL_ObjectPtrLink.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_ObjectPTR.h"
#include "tests/database/OBL_LinkSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

class PointerDataBase : public ObjectDataBase {
public:
    explicit PointerDataBase(const std::string& name) : ObjectDataBase(name) { RegisterFieldClasses(); }

    // T with `targets` records, O with `owners` records whose pointer is 0.
    void Make(uint8_t control, uint32_t targets, uint32_t owners, bool unique = false) {
        Create();
        T = db->MakeNewBaseObject("T");
        O = db->MakeNewBaseObject("O");
        field = OBL_ObjectPtrLink::MakeField("ptr", T, control);
        O->AttachField(field);
        link = OBL_ObjectPtrLink::Of(field);
        ASSERT_NE(link, nullptr);
        if (unique) link->SetBranchControl(1, 1, 0);
        LinkDataBase::Add(T, targets);
        LinkDataBase::Add(O, owners);
    }
    // The pointer of every live own record, in RecID order.
    std::vector<std::pair<uint32_t, uint32_t>> Pointers() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t r : LinkDataBase::Records(O)) out.push_back({r, field->ReadPointer(r)});
        return out;
    }
    void Point(uint32_t own, uint32_t target) { ASSERT_TRUE(link->LinkRecords({own, target})); }

    OBL_BaseObject* T = nullptr;
    OBL_BaseObject* O = nullptr;
    F_ObjectPTR* field = nullptr;
    OBL_ObjectPtrLink* link = nullptr;
};

using Pointers = std::vector<std::pair<uint32_t, uint32_t>>;

} // namespace

TEST_WITH_CACHES(OBL_ObjectPtr, LinksFollowedBothWays) {
    PointerDataBase t("ptr-links");
    t.Make(0, 3, 4);
    EXPECT_EQ(t.field->GetType(), fbl::kTypeObjectPtr);
    EXPECT_TRUE(t.field->HasFlag(fbl::kFieldIndexed));
    EXPECT_EQ(t.link->GetLinkType(), fbl::kLinkObjectPtr);
    EXPECT_EQ(t.O->CountLinksTo(t.T), 1u);
    EXPECT_EQ(t.T->GetLinkTo(t.O, 1), t.link);
    t.Point(1, 2);
    t.Point(2, 2);
    t.Point(3, 1);
    // Not live on either side: refused, nothing written.
    EXPECT_FALSE(t.link->LinkRecords({9, 1}));
    EXPECT_FALSE(t.link->LinkRecords({4, 9}));
    EXPECT_FALSE(t.link->LinkRecords({4, 0}));
    EXPECT_EQ(t.Pointers(), (Pointers{{1, 2}, {2, 2}, {3, 1}, {4, 0}}));
    EXPECT_EQ(LinkDataBase::Partners(t.link, t.T, 2), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(LinkDataBase::Partners(t.link, t.O, 3), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(LinkDataBase::Partners(t.link, t.O, 4).empty());
    EXPECT_EQ(t.link->CountLinkedRecords(t.T, 2), 2u);
    EXPECT_EQ(t.link->CountLinkedRecords(t.T, 3), 0u);
    EXPECT_EQ(t.link->CountLinkedRecords(t.O, 1), 1u);
    EXPECT_EQ(t.link->CountLinkedRecords(t.O, 4), 0u);
    std::unique_ptr<FBL_BitSet> pointed(t.link->FindLinkedSet(t.O, t.T));
    EXPECT_EQ(pointed->GetCount(), 2u);
    EXPECT_TRUE(pointed->Include(1) && pointed->Include(2));
    std::unique_ptr<FBL_BitSet> pointing(t.link->FindLinkedSet(t.T, t.O));
    EXPECT_EQ(pointing->GetCount(), 3u);
    // Unlinking a pair that is not stored leaves the pointer.
    t.link->UnlinkRecords({1, 3});
    EXPECT_EQ(t.field->ReadPointer(1), 2u);
    t.link->UnlinkRecords({1, 2});
    EXPECT_EQ(t.field->ReadPointer(1), 0u);
    EXPECT_EQ(t.link->CountLinkedRecords(t.T, 2), 1u);
}

// Records that point nowhere all hold 0: the "one" side never refuses them.
TEST_WITH_CACHES(OBL_ObjectPtr, AUniqueFieldTakesOnePointerPerTarget) {
    PointerDataBase t("ptr-unique");
    t.Make(0, 2, 3, true);
    uint16_t type = 0;
    uint8_t control = 9;
    t.link->GetBranchControl(1, &type, &control);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(control, 0);
    EXPECT_TRUE(t.link->LinkRecords({1, 1}));
    EXPECT_FALSE(t.link->LinkRecords({2, 1}));
    EXPECT_TRUE(t.link->LinkRecords({2, 2}));
    EXPECT_EQ(t.Pointers(), (Pointers{{1, 1}, {2, 2}, {3, 0}}));
}

TEST_WITH_CACHES(OBL_ObjectPtr, BranchControlsAsTheLinkReportsThem) {
    PointerDataBase t("ptr-branches");
    t.Make(2, 1, 1);
    struct Expect {
        uint16_t branch, type;
        uint8_t control;
    };
    for (Expect e : {Expect{1, 0, 0}, Expect{2, 1, 2}}) {
        uint16_t type = 9;
        uint8_t control = 9;
        t.link->GetBranchControl(e.branch, &type, &control);
        EXPECT_EQ(type, e.type) << "branch " << e.branch;
        EXPECT_EQ(control, e.control) << "branch " << e.branch;
    }
    EXPECT_EQ(t.link->GetBranchObject(1), t.O);
    EXPECT_EQ(t.link->GetBranchObject(2), t.T);
    t.link->SetBranchControl(2, 1, 1);
    EXPECT_EQ(t.field->GetDeletionControl(), 1);
    t.link->SetBranchControl(1, 1, 0);
    EXPECT_TRUE(t.field->IsOnePerTarget());
    t.link->SetBranchControl(1, 0, 0);
    EXPECT_FALSE(t.field->IsOnePerTarget());
}

// Deleting target record 2, which records 1 and 3 point at (record 2 points
// at 1, record 4 nowhere).
TEST_WITH_CACHES(OBL_ObjectPtr, DeletionControlsOnATargetRecordsDelete) {
    struct Case {
        uint8_t control;
        bool deleted;
        Pointers left;
    };
    const Case cases[] = {
        {0, true, {{1, 0}, {2, 1}, {3, 0}, {4, 0}}},
        {1, true, {{2, 1}, {4, 0}}},
        {2, false, {{1, 2}, {2, 1}, {3, 2}, {4, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("control " + std::to_string(c.control));
        PointerDataBase t("ptr-delete");
        t.Make(c.control, 3, 4);
        t.Point(1, 2);
        t.Point(2, 1);
        t.Point(3, 2);
        ASSERT_TRUE(t.T->GoToRecord(2));
        EXPECT_EQ(t.T->DeleteRecord(), c.deleted);
        EXPECT_EQ(t.T->GetRecordCount(), c.deleted ? 2u : 3u);
        EXPECT_EQ(t.Pointers(), c.left);
        EXPECT_EQ(t.link->CountLinkedRecords(t.T, 2), c.deleted ? 0u : 2u);
        // A target record nothing points at goes under every control.
        ASSERT_TRUE(t.T->GoToRecord(3));
        EXPECT_TRUE(t.T->DeleteRecord());
        // A delete in the owner only takes its own pointer.
        if (t.O->GoToRecord(2)) {
            EXPECT_TRUE(t.O->DeleteRecord());
        }
        EXPECT_EQ(t.T->GetRecordCount(), c.deleted ? 1u : 2u);
    }
}

TEST_WITH_CACHES(OBL_ObjectPtr, DeletionControlsOnDeletingAllTargetRecords) {
    struct Case {
        const char* name;
        uint8_t control;
        bool everyOwnerPoints;
        int32_t code;
        uint32_t targetsLeft;
        Pointers left;
    };
    const Case cases[] = {
        {"0: the pointers become 0", 0, false, 0, 0, {{1, 0}, {2, 0}, {3, 0}}},
        {"1: the pointing records go", 1, false, 0, 0, {{3, 0}}},
        {"1: every record points, the owner is emptied", 1, true, 0, 0, {}},
        {"2: refused while records point", 2, false, fbl::kRelationError, 2, {{1, 1}, {2, 2}, {3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointerDataBase t("ptr-delete-all");
        t.Make(c.control, 2, 3);
        t.Point(1, 1);
        t.Point(2, 2);
        if (c.everyOwnerPoints) t.Point(3, 2);
        EXPECT_EQ(CodeOf([&] { t.T->DeleteAllRecords(); }), c.code);
        EXPECT_EQ(t.T->GetRecordCount(), c.targetsLeft);
        EXPECT_EQ(t.Pointers(), c.left);
        if (c.control == 2) {
            // Allowed once nothing points into the target.
            t.link->UnlinkRecords({1, 1});
            t.link->UnlinkRecords({2, 2});
            EXPECT_EQ(CodeOf([&] { t.T->DeleteAllRecords(); }), 0);
            EXPECT_EQ(t.T->GetRecordCount(), 0u);
        }
        // New target records reusing the RecIDs have nothing pointing at them.
        LinkDataBase::Add(t.T, 2);
        EXPECT_EQ(t.link->CountLinkedRecords(t.T, 1), 0u);
        EXPECT_EQ(t.link->CountLinkedRecords(t.T, 2), 0u);
    }
}

TEST_WITH_CACHES(OBL_ObjectPtr, ANewTargetResetsEveryPointer) {
    PointerDataBase t("ptr-retarget");
    t.Make(0, 3, 3);
    OBL_BaseObject* other = t.db->MakeNewBaseObject("Other");
    LinkDataBase::Add(other, 3);
    t.Point(1, 3);
    t.Point(2, 1);
    t.field->SetPointedTable(other, other->GetOwnTable(), true);
    EXPECT_EQ(t.link->GetTarget(), other);
    EXPECT_EQ(t.Pointers(), (Pointers{{1, 0}, {2, 0}, {3, 0}}));
    EXPECT_TRUE(t.T->GetLinks().empty());
    EXPECT_EQ(other->GetLinkTo(t.O, 1), t.link);
    EXPECT_EQ(t.link->CountLinkedRecords(other, 3), 0u) << "the index follows the reset";
    EXPECT_TRUE(t.link->LinkRecords({1, 3}));
    EXPECT_EQ(t.link->CountLinkedRecords(other, 3), 1u);
}

// The target leaves the database: the pointer field points nowhere, and the
// owner keeps its records.
TEST_WITH_CACHES(OBL_ObjectPtr, RemovingTheTargetLeavesAPointerToNothing) {
    PointerDataBase t("ptr-remove");
    t.Make(0, 2, 2);
    t.Point(1, 2);
    t.T->Remove();
    EXPECT_EQ(t.link->GetTarget(), nullptr);
    EXPECT_EQ(t.Pointers(), (Pointers{{1, 0}, {2, 0}}));
    EXPECT_EQ(t.O->GetLinks().size(), 1u);
    EXPECT_FALSE(t.link->LinkRecords({1, 1}));
}

// A child of the owner (both inheritance types) copies the pointer field's
// level; the copy shares the stored pointers and is no second link.
TEST_WITH_CACHES(OBL_ObjectPtr, AChildsCopyOfTheFieldIsNoLinkOfItsOwn) {
    PointerDataBase t("ptr-child");
    t.Make(0, 2, 0);
    OBL_BaseObject* child = t.db->NewBaseObject("Child", 1, t.O, false);
    child->InitTables();
    EXPECT_EQ(t.T->GetLinks().size(), 1u);
    EXPECT_TRUE(child->GetLinks().empty());
    child->SetBlank();
    child->FindField("ptr")->SetValueFromText("2");
    const uint32_t r = child->AddRecord();
    ASSERT_NE(r, 0u);
    EXPECT_EQ(t.link->CountLinkedRecords(t.T, 2), 1u);
}

// The owner leaves the database: its pointer field's link goes from the
// target's list and from the catalogue.
TEST_WITH_CACHES(OBL_ObjectPtr, RemovingTheOwnerTakesItsLinkAway) {
    PointerDataBase t("ptr-remove-owner");
    t.Make(2, 2, 2);
    t.Point(1, 2);
    const uint32_t item = t.link->GetCatalogueItem();
    ASSERT_NE(item, 0u) << "the link's item is stored with the field's storage";
    EXPECT_EQ(t.Items()->GetItemKind(item), fbl::kKindLink);
    t.O->Remove();
    EXPECT_TRUE(t.T->GetLinks().empty());
    EXPECT_EQ(t.Items()->GetItemKind(item), 0);
    // Nothing points into the target any more: its records go.
    ASSERT_TRUE(t.T->GoToRecord(2));
    EXPECT_TRUE(t.T->DeleteRecord());
}

// The old structure stream: the pointer's entry gives its target, control
// and owns flag back; a target name no object has is refused (308).
TEST_WITH_CACHES(OBL_ObjectPtr, StructureStreamGivesTheSettingsBack) {
    PointerDataBase t("ptr-stream");
    t.Make(1, 1, 1);
    t.field->SetOwnsTarget(true);
    const uint64_t id = 0x0000000100630002ull;
    FBL_FileStream stream(t.db->GetDescriptionFile(), id);
    stream.Create();
    stream.Open();
    t.link->WriteStructure(&stream);
    t.field->SetTarget(nullptr, nullptr, 0);
    EXPECT_TRUE(t.T->GetLinks().empty());
    stream.SetPosition(0);
    EXPECT_EQ(OBL_ReadLink(t.db.get(), &stream), t.link);
    EXPECT_EQ(t.link->GetTarget(), t.T);
    EXPECT_EQ(t.field->GetDeletionControl(), 1);
    EXPECT_TRUE(t.field->OwnsTarget());
    EXPECT_EQ(t.T->GetLinks().size(), 1u);
    // The same entry naming a target that does not exist.
    t.T->SetName("Gone");
    stream.SetPosition(0);
    EXPECT_EQ(CodeOf([&] { OBL_ReadLink(t.db.get(), &stream); }), fbl::kAssertionNull);
    stream.Close();
}

// The pointer field and its link across close and reopen, in both byte
// orders: the field is stored as a schema field of "O" (its item under O's,
// its properties saved) and its link item beside it; the schema load makes
// the field again, the link pass gives it its target and control, and the
// pointers and their index answer as before.
TEST_WITH_CACHES(OBL_ObjectPtr, AcrossReopenInBothByteOrders) {
    for (uint8_t order : {fbl::kLittleEndianMark, fbl::kBigEndianMark}) {
        SCOPED_TRACE(order == fbl::kLittleEndianMark ? "little-endian" : "big-endian");
        ObjectDataBase t("ptr-reopen");
        RegisterFieldClasses();
        t.Create(order);
        OBL_BaseObject* T = t.db->MakeNewBaseObject("T");
        OBL_BaseObject* O = t.db->MakeNewBaseObject("O");
        F_ObjectPTR* field = OBL_ObjectPtrLink::MakeField("ptr", T, 1);
        field->SetCatalogueItem(t.Items()->AddItem(O->GetCatalogueItem(), fbl::kCatalogueField));
        O->AttachField(field);
        field->SaveProperties();
        OBL_ObjectPtrLink* link = OBL_ObjectPtrLink::Of(field);
        ASSERT_NE(link, nullptr);
        link->SetBranchControl(1, 1, 0);
        LinkDataBase::Add(T, 5);
        LinkDataBase::Add(O, 6);
        for (uint32_t own = 1; own <= 5; ++own) ASSERT_TRUE(link->LinkRecords({own, 6 - own}));
        const uint32_t linkItem = link->GetCatalogueItem();
        t.Reopen();
        T = t.db->FindBaseObject("T");
        O = t.db->FindBaseObject("O");
        ASSERT_TRUE(T && O);
        field = dynamic_cast<F_ObjectPTR*>(O->FindField("ptr"));
        ASSERT_NE(field, nullptr);
        link = OBL_ObjectPtrLink::Of(field);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->GetCatalogueItem(), linkItem) << "one link item, taken over";
        EXPECT_EQ(t.Items()->FindItems(t.Own(), fbl::kKindLink).size(), 1u);
        EXPECT_EQ(link->GetTarget(), T);
        EXPECT_EQ(field->GetDeletionControl(), 1);
        EXPECT_TRUE(field->IsOnePerTarget());
        EXPECT_EQ(T->GetLinkTo(O, 1), link);
        for (uint32_t own = 1; own <= 5; ++own) {
            EXPECT_EQ(field->ReadPointer(own), 6 - own);
            EXPECT_EQ(LinkDataBase::Partners(link, T, 6 - own), (std::vector<uint32_t>{own}));
        }
        EXPECT_EQ(field->ReadPointer(6), 0u);
        EXPECT_FALSE(link->LinkRecords({6, 1})) << "one pointer per target after the reopen too";
        // The cascade of control 1 holds after the reopen.
        ASSERT_TRUE(T->GoToRecord(2));
        ASSERT_TRUE(T->DeleteRecord());
        EXPECT_FALSE(O->GetOwnTable()->IsLive(4));
        t.Close();
    }
}

// Pointers filled from equal key values: every own record whose key equals
// a target record's key points at it; keys of different types are refused.
TEST_WITH_CACHES(OBL_ObjectPtr, LinkByKeyFieldsFillsThePointersFromEqualKeys) {
    PointerDataBase t("ptr-keys");
    t.Make(0, 0, 0);
    auto* targetKey = new BF_LONG("code");
    auto* ownKey = new BF_LONG("tcode", fbl::kFieldIndexed);
    auto* otherKey = new BF_SHORT("short");
    t.T->AttachField(targetKey);
    t.O->AttachField(ownKey);
    t.O->AttachField(otherKey);
    for (int32_t code : {10, 20, 30}) {
        t.T->SetBlank();
        targetKey->SetValueFromText(std::to_string(code).c_str());
        t.T->AddRecord();
    }
    for (int32_t code : {20, 10, 20, 99}) {
        t.O->SetBlank();
        ownKey->SetValueFromText(std::to_string(code).c_str());
        t.O->AddRecord();
    }
    t.link->LinkByKeyFields(targetKey, ownKey);
    EXPECT_EQ(t.Pointers(), (Pointers{{1, 2}, {2, 1}, {3, 2}, {4, 0}}));
    EXPECT_EQ(CodeOf([&] { t.link->LinkByKeyFields(targetKey, otherKey); }), fbl::kWrongParameterType);
}
