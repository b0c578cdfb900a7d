// The API's pointer links: the link lists of the database and of both base
// objects, the link operations against a brute-force reading of the
// pointers, the branch controls, and the lifetimes of pointer fields and
// their targets.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/ODK_BaseObject.h"
#include "api/ODK_DataBase.h"
#include "api/ODK_FieldTypes.h"
#include "api/ODK_Link.h"
#include "core/FBL_Exception.h"
#include "database/OBL_Link.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/api/ODK_FieldSupport.h"

using fbl_test::ApiFieldTest;

namespace {

// Name joins the RecID field that each base object brings itself, so a Person adds three to the
// Registered() count: the object and two fields.
class Person : public ODK_BaseObject {
public:
    Person() : ODK_BaseObject("Person") {}
    ODK_String name{"Name", 20};
};

// The pointer is a member by value, so it lives exactly as long as its Pet. In the initializer the
// inner owner is the constructor's parameter, not the field; it may be any base object and becomes
// the pointer's target.
class Pet : public ODK_BaseObject {
public:
    Pet(ODK_BaseObject* owner, uint8_t control) : ODK_BaseObject("Pet"), owner("Owner", owner, control) {}
    ODK_String name{"Name", 20};
    ODK_ObjectPtr owner;
};

// Compares addresses, not names. Positions here run from 0, unlike the database's GetLink, which
// is asked for link 1 below.
bool Lists(const ODK_BaseObject* object, const ODK_Link* link) {
    for (uint32_t i = 0; i < object->GetLinkListCount(); ++i)
        if (object->GetLinkAt(i) == link) return true;
    return false;
}

// Items are numbered from 1. A null set reads as empty, so a lookup that returns null and one that
// returns an empty set compare alike.
std::set<uint32_t> Members(const FBL_ArraySet* set) {
    std::set<uint32_t> out;
    if (set)
        for (uint32_t i = 1; i <= set->GetCount(); ++i) out.insert(set->GetItem(i));
    return out;
}

// Record numbers start at 1 and GetMaxRecord is itself a possible member, hence the inclusive
// bound.
std::set<uint32_t> Members(const FBL_BitSet* set) {
    std::set<uint32_t> out;
    if (set)
        for (uint32_t r = 1; r <= set->GetMaxRecord(); ++r)
            if (set->Include(r)) out.insert(r);
    return out;
}

// Gives 0 when nothing was thrown, so an expected error code also proves that the operation threw.
// Exceptions of other types pass through and fail the test.
int32_t CodeOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const xFBL_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

} // namespace

TEST_F(ApiFieldTest, PointerJoinsTheLinkListsOfItsDatabaseOwnerAndTarget) {
    ODK_DataBase db;
    // The base objects find the database without being handed it, so db has to exist first. They
    // belong to it, which is why the test deletes just those whose removal it studies.
    auto* person = new Person;
    auto* pet = new Pet(person, 0);
    ODK_ObjectPtr* link = &pet->owner;
    // Database, two base objects, their RecID and Name fields, the pointer
    // as a field and as a link.
    EXPECT_EQ(Registered(), 1u + 2u + 4u + 2u);
    ASSERT_EQ(db.GetLinkCount(), 1u);
    EXPECT_EQ(db.GetLink(1), link);
    EXPECT_EQ(link->GetDataBase(), &db);
    EXPECT_TRUE(Lists(pet, link));
    EXPECT_TRUE(Lists(person, link));
    EXPECT_EQ(link->GetOwner(), pet);
    EXPECT_EQ(link->GetBranchObject(1), pet);
    EXPECT_EQ(link->GetBranchObject(2), person);
    EXPECT_EQ(link->GetBranchCount(), 2);
    EXPECT_FALSE(link->IsRelation());
    EXPECT_STREQ(link->GetName().c_str(), "Owner");
    EXPECT_TRUE(link->IsFlagSet(fbl::kFieldIndexed));

    // A pointer to its own base object is listed there once.
    link->SetTarget(pet, false);
    EXPECT_FALSE(Lists(person, link));
    // Pet is now both owner and target, yet counts the link once.
    EXPECT_EQ(pet->GetLinkListCount(), 1u);
    link->SetTarget(person, false);
    EXPECT_TRUE(Lists(person, link));
    // Moving the target away from pet must not take the link off pet's list, since pet still owns
    // it.
    EXPECT_EQ(pet->GetLinkListCount(), 1u);
    link->SetTarget(nullptr, false);
    EXPECT_FALSE(Lists(person, link));
    EXPECT_TRUE(Lists(pet, link));
    EXPECT_EQ(link->GetBranchObject(2), nullptr);

    // A pointer the base object deletes as one of its fields (made on the
    // heap) leaves the target's and the database's lists too.
    auto* other = new ODK_BaseObject("Other");
    // The new pointer joins the base object made last, which is other; its address is not kept
    // because deleting other frees it.
    new ODK_ObjectPtr("Heap", person, 0);
    // The one entry is the heap pointer: the pet's own link has no target at this point.
    EXPECT_EQ(person->GetLinkListCount(), 1u);
    EXPECT_EQ(db.GetLinkCount(), 2u);
    delete other;
    EXPECT_EQ(person->GetLinkListCount(), 0u);
    EXPECT_EQ(db.GetLinkCount(), 1u);

    // Deleting the owner deletes the pointer: it leaves every list.
    link->SetTarget(person, false);
    delete pet;
    EXPECT_EQ(db.GetLinkCount(), 0u);
    EXPECT_EQ(person->GetLinkListCount(), 0u);
    // What remains is the database, the person and the person's RecID and Name fields.
    EXPECT_EQ(Registered(), 1u + 1u + 2u);
}

TEST_F(ApiFieldTest, TargetDeletedBeforeItsPointerIsForgotten) {
    // On the heap, so that the database can be destroyed before the final count is taken.
    auto* db = new ODK_DataBase;
    auto* person = new Person;
    auto* pet = new Pet(person, 1);
    delete person;
    EXPECT_EQ(pet->owner.GetTarget(), nullptr);
    EXPECT_EQ(pet->owner.GetBranchObject(2), nullptr);
    // Changing the target takes the link off the old target's list, so a pointer that still held
    // the deleted person would reach into freed memory here.
    pet->owner.SetTarget(pet, false);
    pet->owner.SetTarget(nullptr, false);
    // The database deletes the link first, then the base object.
    delete db;
    EXPECT_EQ(Registered(), 0u);
}

TEST_F(ApiFieldTest, LinkOperationsAnswerWhatThePointersHoldInBothByteOrders) {
    // pet -> person; 0 points nowhere.
    const uint32_t owners[] = {1, 1, 3, 0, 3, 1, 0};
    for (uint8_t order : fbl_test::kApiOrders) {
        SCOPED_TRACE(int(order));
        const std::string path = DataBasePath("links", order);
        ODK_DataBase db;
        auto* person = new Person;
        auto* pet = new Pet(person, 2);
        ODK_ObjectPtr& link = pet->owner;
        db.Create(path.c_str(), 32768, 4, order);
        for (int i = 0; i < 4; ++i) {
            person->SetBlank();
            person->name.SetValue(("P" + std::to_string(i + 1)).c_str());
            // The owners table names persons by record number, so the numbers must come out as 1
            // to 4 in this order.
            ASSERT_EQ(person->AddRecord(), uint32_t(i + 1));
        }
        for (uint32_t i = 0; i < std::size(owners); ++i) {
            pet->SetBlank();
            pet->name.SetValue(("Q" + std::to_string(i + 1)).c_str());
            ASSERT_EQ(pet->AddRecord(), i + 1);
            if (owners[i]) {
                OBL_RecordPair pair;
                // The first record is the one holding the pointer, the second the one pointed at:
                // the third pet gives the pair 3, 3.
                pair.mFirst = i + 1;
                pair.mSecond = owners[i];
                EXPECT_TRUE(link.LinkRecords(pair));
            }
        }
        // Each pass ends by closing and reopening, so the second reads what the file kept and the
        // unlinking after the loop finds the database open.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);  // as made, then after a reopen
            EXPECT_EQ(link.GetLinkType(person, pet), fbl::kLinkObjectPtr);
            EXPECT_EQ(link.GetTarget(), person);
            // The table turned around: person 1 is pointed at by pets 1, 2 and 6, person 3 by pets
            // 3 and 5. Persons 2 and 4 get empty sets when looked up.
            std::map<uint32_t, std::set<uint32_t>> pointing;
            for (uint32_t i = 0; i < std::size(owners); ++i) {
                if (owners[i]) pointing[owners[i]].insert(i + 1);
                // GetValue reads the current record, so the pet must be made current first;
                // CountLinked and FindLinked take the record number instead.
                ASSERT_TRUE(pet->GoToRecord(i + 1));
                EXPECT_EQ(link.GetValue(), owners[i]);
                EXPECT_EQ(link.CountLinked(pet, i + 1, person), owners[i] ? 1u : 0u);
                // The caller owns the returned set, as with the other Find results below.
                std::unique_ptr<FBL_ArraySet> partner(link.FindLinked(pet, i + 1, person));
                EXPECT_EQ(Members(partner.get()),
                          owners[i] ? std::set<uint32_t>{owners[i]} : std::set<uint32_t>{});
            }
            for (uint32_t p = 1; p <= 4; ++p) {
                EXPECT_EQ(link.CountLinked(person, p, pet), pointing[p].size());
                std::unique_ptr<FBL_ArraySet> pets(link.FindLinked(person, p, pet));
                EXPECT_EQ(Members(pets.get()), pointing[p]);
                // A person some pet points at may not go (deletion control 2).
                ASSERT_TRUE(person->GoToRecord(p));
                // The question concerns person's current record. With this table persons 2 and 4
                // may go, 1 and 3 may not.
                EXPECT_EQ(link.CanDeleteRecord(person), pointing[p].empty());
                EXPECT_TRUE(link.CanDeleteRecord(pet));
            }
            // The persons linked to a chosen set of pets, and to all of them.
            FBL_BitSet chosen(std::size(owners));
            // Pets 3, 4 and 6 hold 3, 0 and 1; the empty pointer adds nothing, which leaves
            // persons 1 and 3.
            chosen.Append(3);
            chosen.Append(4);
            chosen.Append(6);
            std::unique_ptr<FBL_BitSet> some(link.FindLinkedSet(pet, person, &chosen));
            EXPECT_EQ(Members(some.get()), (std::set<uint32_t>{1, 3}));
            // A null set stands for all pets. Several pets share a person, but each person appears
            // once.
            std::unique_ptr<FBL_BitSet> all(link.FindLinkedSet(pet, person, nullptr));
            EXPECT_EQ(Members(all.get()), (std::set<uint32_t>{1, 3}));

            db.Close();
            // On a closed database the counting and finding calls answer with nothing, while the
            // two calls after them throw.
            EXPECT_EQ(link.CountLinked(person, 1, pet), 0u);
            EXPECT_EQ(link.FindLinked(person, 1, pet), nullptr);
            EXPECT_EQ(CodeOf([&] { link.CanDeleteRecord(person); }), fbl::kDatabaseIsNotOpened);
            EXPECT_EQ(CodeOf([&] { link.GetValue(); }), fbl::kDatabaseIsNotOpened);
            db.Open(path.c_str());
        }

        // Unlinking clears the pointer only when it names that target.
        OBL_RecordPair pair;
        // Pet 1 points at person 1, so the pair 1, 3 leaves it alone and the pair 1, 1 clears it.
        pair.mFirst = 1;
        pair.mSecond = 3;
        link.UnlinkRecords(pair);
        EXPECT_EQ(link.CountLinked(pet, 1, person), 1u);
        pair.mSecond = 1;
        link.UnlinkRecords(pair);
        EXPECT_EQ(link.CountLinked(pet, 1, person), 0u);
        db.Close();
    }
}

TEST_F(ApiFieldTest, BranchControlsSetUniqueAndReadTheDeletionControl) {
    const std::string path = DataBasePath("branches", fbl::kHostByteOrder);
    ODK_DataBase db;
    auto* person = new Person;
    auto* pet = new Pet(person, 1);
    ODK_ObjectPtr& link = pet->owner;
    // Neither 9 is an expected answer, so an output left unwritten would show.
    uint16_t kind = 9;
    uint8_t control = 9;
    link.GetBranchControl(2, &kind, &control);
    // Branch 2 is the target's side: a pet holds one pointer value, so its kind is 1. Branch 1
    // starts at 0, as several pets may share a person.
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(control, 1);  // declared
    db.Create(path.c_str());
    link.GetBranchControl(1, &kind, &control);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(control, 0);
    link.SetDeletionControl(2, true);
    link.SetBranchControl(1, 1);
    link.SetBranchControl(3, 1);  // no such branch: nothing
    // Reopening shows that both settings are stored with the database and outlive the open
    // session.
    db.Close();
    db.Open(path.c_str());
    link.GetBranchControl(1, &kind, &control);
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(link.IsFlagSet(fbl::kFieldUnique));
    link.GetBranchControl(2, &kind, &control);
    // The stored control wins over the 1 that the Pet was constructed with.
    EXPECT_EQ(control, 2);

    // Unique: a second pet may not point at the same person.
    person->SetBlank();
    const uint32_t p = person->AddRecord();
    pet->SetBlank();
    const uint32_t a = pet->AddRecord();
    pet->SetBlank();
    const uint32_t b = pet->AddRecord();
    OBL_RecordPair pair;
    pair.mFirst = a;
    pair.mSecond = p;
    EXPECT_TRUE(link.LinkRecords(pair));
    pair.mFirst = b;
    // The refusal comes back as false, not as an exception.
    EXPECT_FALSE(link.LinkRecords(pair));

    link.SetBranchControl(1, 0);
    EXPECT_FALSE(link.IsFlagSet(fbl::kFieldUnique));
    // The very pair refused above is accepted once branch 1 is back to kind 0, so both pets now
    // point at the same person.
    EXPECT_TRUE(link.LinkRecords(pair));
    db.Close();
}
