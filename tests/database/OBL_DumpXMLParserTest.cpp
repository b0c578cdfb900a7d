// The XML dump reader over a real object-layer database: a dump loaded into
// a new database and dumped again gives the same text (records, pointers,
// the inheritance chain), in both byte orders; pointers find their records
// when the RecIDs change; values that cross expat's pieces stay whole; a
// malformed dump is an error with its line and position and leaves no
// temporary field behind; a load never replaces files it did not make. The
// dump also validates, for xmllint, against the DTD kept with the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "core/FBL_Exception.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/OBL_DumpParser.h"
#include "database/OBL_DumpXML.h"
#include "fields/sets/FBL_ArraySet.h"
#include "tests/database/OBL_DumpSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/TestPlatform.h"

using namespace fbl_test;

namespace {

// Loads the dump file into a new database of the test (created by the load).
void LoadNew(DumpDataBase& target, const std::string& dump) {
    // The old database is closed before its files go. The new OBL_DataBase has never been opened,
    // so LoadDump has to create the files itself, and a load that fails leaves this object in
    // place for tests to ask IsOpen.
    target.Close();
    target.paths.RemoveAll();
    target.db.reset(new OBL_DataBase);
    target.db->LoadDump(SpecIn(dump), target.paths.Spec(), fbl::kDumpXML);
}

// The names of an object's fields.
std::vector<std::string> FieldNames(OBL_BaseObject* o) {
    // Field numbers run from 1 to GetFieldCount inclusive, not from 0. An inherited field is
    // listed before the object's own, so Dog in the levels test gives name, friend, breed. A
    // temporary field left by a load would show up here as an extra name.
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= o->GetFieldCount(); ++i) names.push_back(o->GetField(i)->GetName().c_str());
    return names;
}

// The parameter is the byte-order mark handed to CreateWithDates. The caches are a fixture member,
// so they are built before the test body and outlive the databases declared in it.
class RoundTrip : public ::testing::TestWithParam<uint8_t> {
protected:
    EngineCaches caches;
};

TEST_P(RoundTrip, DumpLoadDumpGivesTheSameText) {
    DumpDataBase source("dump-rt-src");
    source.CreateWithDates(GetParam());
    MakeDumpSchema(source.db.get());
    FillDumpRecords(source.db.get());
    // DumpText both returns the text and leaves it under the given name, which is where LoadNew
    // picks it up. The returned copy is the reference for the two later dumps.
    const std::string first = DumpText(source.db.get(), fbl::kDumpXML, "dump-rt-1.xml");

    DumpDataBase target("dump-rt-dst");
    LoadNew(target, "dump-rt-1.xml");
    const std::string second = DumpText(target.db.get(), fbl::kDumpXML, "dump-rt-2.xml");
    // A dump carries the name of its database, and source and target have different names. Renamed
    // puts the source's name in place of the target's, so any difference that is left is a real
    // one.
    EXPECT_EQ(Renamed(second, target.db->GetName().c_str(), source.db->GetName().c_str()), first);

    // Pointers, the chain and the flags, through the objects themselves.
    OBL_BaseObject* owner = target.Object("Owner");
    ASSERT_NE(owner, nullptr);
    auto* ptr = dynamic_cast<F_ObjectPTR*>(owner->FindField("ptr"));
    auto* one = dynamic_cast<F_ObjectPTR*>(owner->FindField("one"));
    // Both casts are checked at once and a null stops the test here, since the lines below call
    // through ptr and one.
    ASSERT_TRUE(ptr && one);
    EXPECT_EQ(ptr->GetTarget(), target.Object("All types"));
    EXPECT_EQ(ptr->GetDeletionControl(), 1);
    // Owner record 1 points at record 3 of its target and record 2 at record 1. These are RecIDs
    // of the new database, found by record number without making a record current first.
    EXPECT_EQ(ptr->ReadPointer(1), 3u);
    EXPECT_EQ(ptr->ReadPointer(2), 1u);
    EXPECT_EQ(one->ReadPointer(1), 1u);
    EXPECT_TRUE(one->IsOnePerTarget());
    EXPECT_EQ(FieldNames(owner), (std::vector<std::string>{"label", "ptr", "one"}));
    EXPECT_EQ(FieldNames(target.Object("All types")).size(), 23u);
    EXPECT_EQ(target.Object("Puppy")->GetParent(), target.Object("Dog"));
    EXPECT_EQ(target.Object("Dog")->GetParent(), target.Object("Animal"));
    EXPECT_EQ(target.Object("Animal")->GetRecordCount(), 3u);
    EXPECT_TRUE(target.Object("All types")->FindField("vc")->HasFlag(fbl::kFieldUnique));

    // And it stays so after a reopen.
    target.Reopen();
    // Comparing with the first text once more after the reopen shows that the load wrote
    // everything to the files, and that the earlier match did not rest on objects still in memory.
    EXPECT_EQ(Renamed(DumpText(target.db.get(), fbl::kDumpXML, "dump-rt-3.xml"), target.db->GetName().c_str(),
                      source.db->GetName().c_str()),
              first);
}

// The whole round trip runs once for each mark. Only the source gets the mark; the target is made
// by the load.
INSTANTIATE_TEST_SUITE_P(ByteOrders, RoundTrip, ::testing::Values(fbl::kBigEndianMark, fbl::kLittleEndianMark));

TEST_WITH_CACHES(OBL_DumpXMLParser, ChildrenOfBothInheritanceTypesAndAbstractMarksComeBack) {
    DumpDataBase source("dump-tree-src");
    source.CreateWithDates();
    OBL_BaseObject* root = source.db->MakeNewBaseObject("Root");
    root->AddField("r", fbl::kTypeLong);
    // This child uses inheritance type 2, while the Dog of the levels test uses type 1. The
    // abstract mark is set before StoreToSysItems, so that the stored description has it, and a
    // field is added only after InitTables.
    OBL_BaseObject* refers = source.db->NewBaseObject("Refers", 2, root, false);
    refers->SetAbstract(true);
    refers->StoreToSysItems();
    refers->InitTables();
    refers->AddField("x", fbl::kTypeLong);
    AddValues(root, {{"r", "1"}});
    AddValues(root, {{"r", "2"}});
    // The child's record fills the inherited field r as well as its own x, so the dump has to
    // carry values of both levels.
    AddValues(refers, {{"r", "3"}, {"x", "30"}});
    source.db->Flush();
    const std::string first = DumpText(source.db.get(), fbl::kDumpXML, "dump-tree-1.xml");
    // The search text spans three lines with their tabs, so it fixes the order Parent,
    // InheritanceType, Abstract and the indentation, not just the presence of the tags.
    EXPECT_NE(first.find("<Parent>Root</Parent>\n\t\t\t<InheritanceType>2</InheritanceType>\n\t\t\t<Abstract>1</Abstract>"),
              std::string::npos)
        << first;

    DumpDataBase target("dump-tree-dst");
    LoadNew(target, "dump-tree-1.xml");
    OBL_BaseObject* refers2 = target.Object("Refers");
    ASSERT_NE(refers2, nullptr);
    EXPECT_EQ(refers2->GetParent(), target.Object("Root"));
    EXPECT_EQ(refers2->GetInheritanceType(), 2);
    EXPECT_TRUE(refers2->IsAbstract());
    EXPECT_EQ(Renamed(DumpText(target.db.get(), fbl::kDumpXML, "dump-tree-2.xml"), target.db->GetName().c_str(),
                      source.db->GetName().c_str()),
              first);
}

TEST_WITH_CACHES(OBL_DumpXMLParser, PointersFindTheirRecordsWhenRecIDsChange) {
    DumpDataBase source("dump-ptr-src");
    source.CreateWithDates();
    OBL_BaseObject* tgt = source.db->MakeNewBaseObject("T");
    tgt->AddField("v", fbl::kTypeLong);
    OBL_BaseObject* own = source.db->MakeNewBaseObject("O");
    // AddField takes the target object as an integer, hence the cast. The target must exist before
    // the pointer field is made, so T is created before O.
    auto* p = static_cast<F_ObjectPTR*>(own->AddField("p", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(tgt), 0));
    // The flag makes this the one-per-target kind, which the load must restore once the pointers
    // are set; IsOnePerTarget checks that at the end. The values given below are therefore all
    // different.
    p->SetFlags(fbl::kFieldUnique, true);
    // Each value is ten times its RecID, so record 6 holds 60. The value tells which record was
    // meant even after the load has numbered the records anew.
    for (int v = 1; v <= 6; ++v) AddValues(tgt, {{"v", std::to_string(v * 10)}});
    // RecIDs 2, 4 and 5 go: the dump names 1, 3, 6 and the load makes 1, 2, 3.
    for (uint32_t r : {2u, 4u, 5u}) tgt->DeleteRecordByID(r);
    // The four pointers name 6, 1, none and 3. After the load those records are 3, 1, none and 2,
    // so a pointer copied as a bare number would miss: 6 would name no record and 3 would find the
    // value 60 instead of 30.
    AddValues(own, {{"p", "6"}});
    AddValues(own, {{"p", "1"}});
    AddValues(own, {{"p", "0"}});
    AddValues(own, {{"p", "3"}});
    source.db->Flush();
    // Only the file matters here. The text is not compared, because the RecIDs differ after the
    // load.
    DumpText(source.db.get(), fbl::kDumpXML, "dump-ptr.xml");

    DumpDataBase target("dump-ptr-dst");
    LoadNew(target, "dump-ptr.xml");
    OBL_BaseObject* t2 = target.Object("T");
    OBL_BaseObject* o2 = target.Object("O");
    auto* p2 = dynamic_cast<F_ObjectPTR*>(o2->FindField("p"));
    ASSERT_TRUE(p2);
    // Follows a RecID to the value of v, so the check does not depend on the new numbering. It
    // gives "none" for pointer 0 and for a record that does not exist. It moves T's current
    // record, and the string it gets must be freed, hence the unique_ptr.
    auto valueOf = [&](uint32_t record) {
        if (!record || !t2->GoToRecord(record)) return std::string("none");
        std::unique_ptr<FBL_String> s(t2->FindField("v")->GetValueAsString(100));
        return std::string(s->c_str());
    };
    std::vector<std::string> pointed;
    // The four records of O keep the order in which they were added, so the list reads 60, 10,
    // none, 30 for the pointers 6, 1, 0 and 3.
    for (uint32_t r = 1; r <= 4; ++r) pointed.push_back(valueOf(p2->ReadPointer(r)));
    EXPECT_EQ(pointed, (std::vector<std::string>{"60", "10", "none", "30"}));
    EXPECT_EQ(FieldNames(t2), (std::vector<std::string>{"v"}));
    EXPECT_EQ(FieldNames(o2), (std::vector<std::string>{"p"}));
    EXPECT_TRUE(p2->IsOnePerTarget());
    // A reopen finds no temporary field in the catalogue either.
    target.Reopen();
    // The object is looked up by name again instead of through t2, which was taken before the
    // reopen.
    EXPECT_EQ(FieldNames(target.Object("T")), (std::vector<std::string>{"v"}));
}

// The records a child's load makes at its parent's level get other RecIDs
// than the dumped ones: pointers at them, pointers of the parent's level
// set through the child, and relation pairs naming them find them again.
TEST_WITH_CACHES(OBL_DumpXMLParser, RecordsThatChildrenExtendKeepTheirPointersAndPairs) {
    DumpDataBase source("dump-levels-src");
    source.CreateWithDates();
    OBL_BaseObject* animal = source.db->MakeNewBaseObject("Animal");
    animal->AddField("name", fbl::kTypeString, 16);
    // The field points at its own base object, so a record may name one that the load has not made
    // yet, or one that a child's load makes later.
    animal->AddField("friend", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(animal), 0);
    OBL_BaseObject* dog = source.db->NewBaseObject("Dog", 1, animal, false);
    dog->StoreToSysItems();
    dog->InitTables();
    dog->AddField("breed", fbl::kTypeString, 16);
    OBL_BaseObject* owner = source.db->MakeNewBaseObject("Owner");
    owner->AddField("label", fbl::kTypeString, 10);
    owner->AddField("pet", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(animal), 0);
    auto* keeps = new OBL_BinRelation(source.db.get(), "Keeps");
    // The order of the AddBranch calls decides which branch is first. Owner comes first, so a pair
    // {2, 3} means Owner 2 with Animal 3. InitLink follows once both branches are there.
    keeps->AddBranch(owner, 1, 0);
    keeps->AddBranch(animal, 0, 0);
    keeps->InitLink();
    // Animal 1 Rex (Dog 1), Animal 2 Cat, Animal 3 Fido (Dog 2); the load
    // makes Cat 1, Rex 2, Fido 3.
    const uint32_t rex = AddValues(dog, {{"name", "Rex"}, {"breed", "Collie"}});
    // Cat belongs to the parent alone and stands between the two dogs. In the load Cat moves from
    // 2 to 1 and Rex from 1 to 2, so numbers taken over unchanged would swap the two, while Fido
    // stays 3 and would hide such a mistake.
    AddValues(animal, {{"name", "Cat"}});
    const uint32_t fido = AddValues(dog, {{"name", "Fido"}, {"breed", "Pug"}});
    // The record number counts in the object given, so Fido is Dog record 2, while the value of
    // friend is a RecID of Animal. The ASSERT leaves only this lambda; the test goes on after a
    // failed one.
    auto point = [](OBL_BaseObject* o, uint32_t record, const char* field, const char* value) {
        ASSERT_TRUE(o->GoToRecord(record));
        o->FindField(field)->SetValueFromText(value);
        o->UpdateRecord();
    };
    point(animal, 2, "friend", "1");  // Cat -> Rex
    point(dog, rex, "friend", "2");   // Rex -> Cat, through the child
    point(dog, fido, "friend", "1");  // Fido -> Rex
    // The numbers are RecIDs of Animal in the source: o1 has Fido (3) and o2 has Cat (2).
    AddValues(owner, {{"label", "o1"}, {"pet", "3"}});
    AddValues(owner, {{"label", "o2"}, {"pet", "2"}});
    // The pairs are Owner 1 with Rex, Owner 2 with Fido and Owner 2 with Cat. In the target they
    // must read {1, 2}, {2, 3} and {2, 1}.
    for (const OBL_RecordPair& pair : {OBL_RecordPair{1, 1}, OBL_RecordPair{2, 3}, OBL_RecordPair{2, 2}})
        ASSERT_TRUE(keeps->LinkRecords(pair));
    source.db->Flush();
    const std::string first = DumpText(source.db.get(), fbl::kDumpXML, "dump-levels-1.xml");
    // These two checks make sure that the dump really holds a record with levels and a pair.
    // Without them the rest could pass on a dump that never uses the code under test.
    EXPECT_NE(first.find("<Record Levels=\"1\">"), std::string::npos) << first;
    EXPECT_NE(first.find("<Pair>2 3</Pair>"), std::string::npos) << first;

    DumpDataBase target("dump-levels-dst");
    LoadNew(target, "dump-levels-1.xml");
    OBL_BaseObject* a2 = target.Object("Animal");
    OBL_BaseObject* o2 = target.Object("Owner");
    ASSERT_TRUE(a2 && o2);
    // Turns a RecID of the target into the animal's name, so that the checks below compare animals
    // and not numbers. It moves Animal's current record at each call.
    auto nameOf = [&](uint32_t record) {
        if (!record || !a2->GoToRecord(record)) return std::string("none");
        std::unique_ptr<FBL_String> s(a2->FindField("name")->GetValueAsString(100));
        return std::string(s->c_str());
    };
    auto* friendField = dynamic_cast<F_ObjectPTR*>(a2->FindField("friend"));
    auto* petField = dynamic_cast<F_ObjectPTR*>(o2->FindField("pet"));
    ASSERT_TRUE(friendField && petField);
    std::vector<std::string> friends;
    // The two nameOf calls may run in either order, which does no harm: each returns a copy, and
    // ReadPointer is given its record number and does not use the current one.
    for (uint32_t r = 1; r <= 3; ++r) friends.push_back(nameOf(r) + "->" + nameOf(friendField->ReadPointer(r)));
    // Listed in the order of the new RecIDs. Cat, now record 1, was dumped with friend 1 and must
    // now hold 2, the new number of Rex.
    EXPECT_EQ(friends, (std::vector<std::string>{"Cat->Rex", "Rex->Cat", "Fido->Rex"}));
    EXPECT_EQ(nameOf(petField->ReadPointer(1)), "Fido");
    EXPECT_EQ(nameOf(petField->ReadPointer(2)), "Cat");
    OBL_BinRelation* keeps2 = RelationNamed(target.db.get(), "Keeps");
    ASSERT_NE(keeps2, nullptr);
    EXPECT_EQ(keeps2->GetFirstBranch()->mObject, o2);
    EXPECT_EQ(keeps2->GetFirstBranch()->mRelationType, 1);
    EXPECT_EQ(keeps2->GetSecondBranch()->mObject, a2);
    std::vector<std::string> kept;
    // Looks up the partners of each owner through the first branch. For Owner 2 the expected order
    // is that of the new RecIDs, Cat 1 and Fido 3, although Fido was linked first.
    for (uint32_t o = 1; o <= 2; ++o) {
        std::unique_ptr<FBL_ArraySet> partners(keeps2->FindLinkedRecords(o2, o));
        ASSERT_TRUE(partners);
        std::string names;
        for (uint32_t i = 1; i <= partners->GetCount(); ++i) names += nameOf(partners->GetItem(i)) + " ";
        kept.push_back(names);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"Rex ", "Cat Fido "}));
    // No temporary field stays, at any level.
    EXPECT_EQ(FieldNames(a2), (std::vector<std::string>{"name", "friend"}));
    EXPECT_EQ(FieldNames(target.Object("Dog")), (std::vector<std::string>{"name", "friend", "breed"}));
    EXPECT_EQ(FieldNames(o2), (std::vector<std::string>{"label", "pet"}));
}

TEST_WITH_CACHES(OBL_DumpXMLParser, ValuesCrossingTheReadChunksStayWhole) {
    DumpDataBase source("dump-chunk-src");
    source.CreateWithDates();
    OBL_BaseObject* o = source.db->MakeNewBaseObject("O");
    // Both fields must be nullable because the second record tells a null from an empty string.
    Nullable(o->AddField("tx", fbl::kTypeText, 512));
    Nullable(o->AddField("s", fbl::kTypeString, 40));
    // Entities, references and control bytes at every offset around the
    // 8,192-byte chunk boundaries.
    std::string big;
    // Seven turns add 8 + 6 * 3 = 26 bytes, and the loop stops at 30001. In the dump, escaping
    // makes it longer still, so the value crosses several chunk boundaries at differing points of
    // the pattern. Byte E9 also tests the way back from the UTF-8 that expat hands out.
    for (int i = 0; big.size() < 30000; ++i) big += i % 7 == 0 ? "A&B<\x01>\t\"" : "x\xE9y";
    AddValues(o, {{"tx", big}, {"s", "A&B"}});
    AddValues(o, {{"tx", "~"}, {"s", ""}});
    DumpText(source.db.get(), fbl::kDumpXML, "dump-chunk.xml");

    DumpDataBase target("dump-chunk-dst");
    LoadNew(target, "dump-chunk.xml");
    OBL_BaseObject* o2 = target.Object("O");
    ASSERT_TRUE(o2->GoToRecord(1));
    // The largest 32-bit number is given as the length limit so that the whole value comes back.
    // The comparison takes the bytes by Length, so a cut or doubled piece shows as a difference.
    std::unique_ptr<FBL_String> tx(o2->FindField("tx")->GetValueAsString(0xFFFFFFFFu));
    ASSERT_TRUE(tx);
    EXPECT_EQ(std::string(tx->c_str(), tx->Length()), big);
    std::unique_ptr<FBL_String> s(o2->FindField("s")->GetValueAsString(100));
    EXPECT_EQ(std::string(s->c_str()), "A&B");
    ASSERT_TRUE(o2->GoToRecord(2));
    // The text "~" given to AddValues stands for null, while "" is a value of no length. The dump
    // must keep the two apart.
    EXPECT_TRUE(o2->FindField("tx")->IsNull());
    EXPECT_FALSE(o2->FindField("s")->IsNull());
}

// A dump of one base object "O" with a Long "v" and a Unique pointer "p" at
// itself, around the given data part.
std::string SmallDump(const std::string& data, const std::string& desc = "") {
    // A non-empty desc replaces the whole list of descriptions, not just a part of it, so a test
    // can leave O out or add relations after it. BaseObjectCount stays 1 either way. With empty
    // data the dump holds a description only. The field v is Unique here, which the duplicate test
    // relies on.
    return std::string(OBL_DumpXML::DatabaseDTD()) +
           "<Database Name=\"x\">\n<DatabaseDesc Name=\"x\">\n<DatabaseMode>4</DatabaseMode>\n"
           "<DatabaseSegment>1024</DatabaseSegment>\n<SchemaVersion>0</SchemaVersion>\n"
           "<DateFormat>0</DateFormat>\n<DateSeparator>/</DateSeparator>\n<TimeSeparator>:</TimeSeparator>\n"
           "<BaseObjectCount>1</BaseObjectCount>\n" +
           (desc.empty() ? "<BaseObjectDesc Name=\"O\">\n<FieldCount>2</FieldCount>\n"
                           "<FieldDesc Name=\"v\"><Type>Long</Type><Indexed>0</Indexed><Unique>1</Unique>"
                           "<Nullable>0</Nullable><IndexByWords>0</IndexByWords><Compressed>0</Compressed>"
                           "</FieldDesc>\n"
                           "<FieldDesc Name=\"p\"><Type>ObjectPtr</Type><Indexed>1</Indexed><Unique>1</Unique>"
                           "<Nullable>0</Nullable><IndexByWords>0</IndexByWords><Compressed>0</Compressed>"
                           "<Target>O</Target><DeletionControl>0</DeletionControl></FieldDesc>\n"
                           "</BaseObjectDesc>\n"
                         : desc) +
           "</DatabaseDesc>\n" + data + "</Database>\n";
}

// The two records point at each other. Record 1 names record 2 before that one has been read, so
// the pointer can't be settled at the moment its own record is loaded.
const char kRecords[] =
    "<DatabaseData>\n<BaseObjectData Name=\"O\">\n<RecordCount>2</RecordCount>\n"
    "<Record>\n<f n=\"RecID\">1</f>\n<f n=\"v\">7</f>\n<f n=\"p\">2</f>\n</Record>\n"
    "<Record>\n<f n=\"RecID\">2</f>\n<f n=\"v\">8</f>\n<f n=\"p\">1</f>\n</Record>\n"
    "</BaseObjectData>\n</DatabaseData>\n";

// This is the good dump that the malformed cases below are variations of. If it did not load,
// their errors would prove nothing.
TEST_WITH_CACHES(OBL_DumpXMLParser, SmallDumpLoads) {
    WriteText(PathIn("dump-small.xml"), SmallDump(kRecords));
    DumpDataBase target("dump-small-dst");
    LoadNew(target, "dump-small.xml");
    auto* p = dynamic_cast<F_ObjectPTR*>(target.Object("O")->FindField("p"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ReadPointer(1), 2u);
    EXPECT_EQ(p->ReadPointer(2), 1u);
}

// A relation of the dump that the database already has takes the pairs
// when its branches are the same; a malformed relation is an error.
TEST_WITH_CACHES(OBL_DumpXMLParser, RelationsOfTheDumpAreMadeBoundOrRefused) {
    // Both branches are on the same object O and differ in type and control, 0 and 0 against 1 and
    // 1, so a load that mixed the branches up would be noticed.
    const std::string relation =
        "<RelationDesc Name=\"R\">\n<RelationBranch Name=\"O\"><RelationType>0</RelationType>"
        "<BranchControl>0</BranchControl></RelationBranch>\n<RelationBranch Name=\"O\"><RelationType>1</RelationType>"
        "<BranchControl>1</BranchControl></RelationBranch>\n</RelationDesc>\n";
    // Unlike in SmallDump's own description, v is not Unique. The same dump is loaded twice into
    // one database below, and the values 7 and 8 would otherwise be refused the second time.
    const std::string desc =
        "<BaseObjectDesc Name=\"O\">\n<FieldCount>1</FieldCount>\n"
        "<FieldDesc Name=\"v\"><Type>Long</Type><Indexed>0</Indexed><Unique>0</Unique>"
        "<Nullable>0</Nullable><IndexByWords>0</IndexByWords><Compressed>0</Compressed></FieldDesc>\n"
        "</BaseObjectDesc>\n";
    // The dumped RecIDs 4 and 9 become 1 and 2, so the pairs have to be translated. PairCount says
    // 1 whatever is passed in; the load of two pairs below shows that it is no limit.
    auto data = [](const std::string& pairs) {
        return "<DatabaseData>\n<BaseObjectData Name=\"O\">\n<RecordCount>2</RecordCount>\n"
               "<Record>\n<f n=\"RecID\">4</f>\n<f n=\"v\">7</f>\n</Record>\n"
               "<Record>\n<f n=\"RecID\">9</f>\n<f n=\"v\">8</f>\n</Record>\n"
               "</BaseObjectData>\n<RelationData Name=\"R\">\n<PairCount>1</PairCount>\n" +
               pairs + "</RelationData>\n</DatabaseData>\n";
    };
    {
        WriteText(PathIn("dump-rel.xml"), SmallDump(data("<Pair>4 9</Pair>\n<Pair>9 9</Pair>\n"), desc + relation));
        DumpDataBase target("dump-rel-dst");
        LoadNew(target, "dump-rel.xml");
        OBL_BinRelation* r = RelationNamed(target.db.get(), "R");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetSecondBranch()->mRelationType, 1);
        EXPECT_EQ(r->GetSecondBranch()->mControl, 1);
        EXPECT_EQ(r->CountPairs(), 2u);
        // The pair 4 9 becomes 1 2, and 9 9 becomes 2 2. Record 1 therefore has the one partner 2.
        std::unique_ptr<FBL_ArraySet> partners(r->FindLinkedRecords(target.Object("O"), 1));
        ASSERT_TRUE(partners);
        EXPECT_EQ(partners->GetCount(), 1u);
        EXPECT_EQ(partners->GetItem(1), 2u);
        // Loaded again into the same database: the relation is bound, not
        // made twice, and takes the pairs of the new records.
        target.db->LoadDump(SpecIn("dump-rel.xml"), target.paths.Spec(), fbl::kDumpXML);
        // The second load adds records 3 and 4 with the pairs 3 4 and 4 4, which makes four of
        // each. The pointer r, taken before this load, still serves because the relation is the
        // same object.
        EXPECT_EQ(target.Object("O")->GetRecordCount(), 4u);
        EXPECT_EQ(r->CountPairs(), 4u);
        uint32_t relations = 0;
        // Links are numbered from 1, and the list may hold links of other kinds, so only those
        // that are an OBL_BinRelation are counted.
        for (uint32_t i = 1; i <= target.db->GetLinkCount(); ++i)
            if (dynamic_cast<OBL_BinRelation*>(target.db->GetLink(i))) ++relations;
        EXPECT_EQ(relations, 1u);
    }
    struct Case {
        const char* what;
        std::string text;
    };
    std::string third = relation;
    third.insert(third.find("</RelationDesc>"), "<RelationBranch Name=\"O\"></RelationBranch>\n");
    std::string other = relation;
    // The search text reaches into RelationType 0, so it finds the first branch and neither the
    // relation's own name nor the second branch. The 8 characters replaced are Name="O" with its
    // quotes, and no object Q is described.
    other.replace(other.find("Name=\"O\"><RelationType>0"), 8, "Name=\"Q\"");
    // Each case spoils the good relation dump in one respect. The refused pair is 4 9 given twice,
    // and the levels case asks for a level above O, which has no parent.
    const Case cases[] = {
        {"a pair of a record not loaded", SmallDump(data("<Pair>4 5</Pair>\n"), desc + relation)},
        {"a pair the relation refuses", SmallDump(data("<Pair>4 9</Pair>\n<Pair>4 9</Pair>\n"), desc + relation)},
        {"a pair not of two numbers", SmallDump(data("<Pair>4</Pair>\n"), desc + relation)},
        {"pairs of an undescribed relation", SmallDump(data("<Pair>4 9</Pair>\n"), desc)},
        {"a third branch", SmallDump(data(""), desc + third)},
        {"one branch", SmallDump(data(""), desc + relation.substr(0, relation.find("<RelationBranch Name=\"O\"><RelationType>1")) +
                                               "</RelationDesc>\n")},
        {"a branch on an undescribed object", SmallDump(data(""), desc + other)},
        {"a pair outside its relation", SmallDump("<DatabaseData>\n<Pair>1 1</Pair>\n</DatabaseData>\n", desc + relation)},
        {"a record with too many levels",
         SmallDump("<DatabaseData>\n<BaseObjectData Name=\"O\">\n<Record Levels=\"1\">\n</Record>\n"
                   "</BaseObjectData>\n</DatabaseData>\n",
                   desc)},
    };
    // regex_match has to cover the whole message, so the line and position must stand at its very
    // end. A dot does not match a line break, so the message must also be a single line.
    const std::regex ending(".*, line: [0-9]+, position [0-9]+$");
    for (const Case& c : cases) {
        WriteText(PathIn("dump-rel-bad.xml"), c.text);
        DumpDataBase target("dump-rel-bad-dst");
        try {
            LoadNew(target, "dump-rel-bad.xml");
            // Reached only when the load did not throw, which is the failure here. An exception of
            // another type is not caught below and fails the test as well.
            ADD_FAILURE() << c.what;
        } catch (const xFBL_Exception& e) {
            EXPECT_TRUE(std::regex_match(e.GetMessage() ? e.GetMessage() : "", ending))
                << c.what << ": " << (e.GetMessage() ? e.GetMessage() : "(none)");
        }
        // The load created this database, so on an error it must also close it. A database that
        // was open before the load is treated differently, as the duplicate test shows.
        EXPECT_FALSE(target.db->IsOpen()) << c.what;
    }
}

TEST_WITH_CACHES(OBL_DumpXMLParser, MalformedDumpsAreErrorsWithLineAndPosition) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string dtd = OBL_DumpXML::DatabaseDTD();
    // The cases cut off, empty and unmatched are broken XML that expat itself refuses. The others
    // are well formed, so the reader has to find the fault, yet the same ending is asked of both.
    // Modes 0 and 9 try the two sides of the accepted 4.
    const Case cases[] = {
        {"cut off", SmallDump(kRecords).substr(0, SmallDump(kRecords).size() / 2)},
        {"empty", ""},
        {"unmatched", SmallDump("<DatabaseData>\n</BaseObjectData>\n</DatabaseData>\n")},
        {"field before any base object",
         SmallDump("", "<FieldDesc Name=\"v\"><Type>Long</Type></FieldDesc>\n")},
        {"records without a description",
         SmallDump("<DatabaseData>\n<BaseObjectData Name=\"Q\">\n<Record>\n</Record>\n</BaseObjectData>\n"
                   "</DatabaseData>\n")},
        {"record outside its object", SmallDump("<DatabaseData>\n<Record>\n</Record>\n</DatabaseData>\n")},
        {"no name attribute", SmallDump("", "<BaseObjectDesc>\n</BaseObjectDesc>\n")},
        {"record field without name",
         SmallDump("<DatabaseData>\n<BaseObjectData Name=\"O\">\n<Record>\n<f>1</f>\n</Record>\n"
                   "</BaseObjectData>\n</DatabaseData>\n")},
        {"no segment", dtd + "<Database Name=\"x\">\n<DatabaseDesc Name=\"x\">\n<DatabaseMode>4</DatabaseMode>\n"
                             "</DatabaseDesc>\n</Database>\n"},
        {"mode 9", dtd + "<Database Name=\"x\">\n<DatabaseDesc Name=\"x\">\n<DatabaseMode>9</DatabaseMode>\n"
                         "<DatabaseSegment>1024</DatabaseSegment>\n</DatabaseDesc>\n</Database>\n"},
        {"mode 0", dtd + "<Database Name=\"x\">\n<DatabaseDesc Name=\"x\">\n<DatabaseMode>0</DatabaseMode>\n"
                         "<DatabaseSegment>1024</DatabaseSegment>\n</DatabaseDesc>\n</Database>\n"},
        {"segment not a number",
         dtd + "<Database Name=\"x\">\n<DatabaseDesc Name=\"x\">\n<DatabaseMode>4</DatabaseMode>\n"
               "<DatabaseSegment>1k</DatabaseSegment>\n</DatabaseDesc>\n</Database>\n"},
        {"data before the description", dtd + "<Database Name=\"x\">\n<DatabaseData>\n</DatabaseData>\n</Database>\n"},
        {"record inside a record",
         SmallDump("<DatabaseData>\n<BaseObjectData Name=\"O\">\n<Record>\n<Record>\n</Record>\n</Record>\n"
                   "</BaseObjectData>\n</DatabaseData>\n")},
        {"a bad control byte",
         SmallDump("<DatabaseData>\n<BaseObjectData Name=\"O\">\n<Record>\n<f n=\"v\"><?ctl G1?></f>\n"
                   "</Record>\n</BaseObjectData>\n</DatabaseData>\n")},
        {"orphan child",
         SmallDump("", "<BaseObjectDesc Name=\"C\">\n<FieldCount>0</FieldCount>\n<Parent>Nobody</Parent>\n"
                       "<InheritanceType>1</InheritanceType>\n</BaseObjectDesc>\n")},
    };
    const std::regex ending(".*, line: [0-9]+, position [0-9]+$");
    // All cases share one dump file and one database name. LoadNew removes the target's files
    // first, so nothing left by one case can affect the next.
    for (const Case& c : cases) {
        WriteText(PathIn("dump-bad.xml"), c.text);
        DumpDataBase target("dump-bad-dst");
        try {
            LoadNew(target, "dump-bad.xml");
            ADD_FAILURE() << c.what;
        } catch (const xFBL_Exception& e) {
            EXPECT_TRUE(std::regex_match(e.GetMessage() ? e.GetMessage() : "", ending))
                << c.what << ": " << (e.GetMessage() ? e.GetMessage() : "(none)");
        }
        // A database the load made is closed again.
        EXPECT_FALSE(target.db->IsOpen()) << c.what;
    }
}

TEST_WITH_CACHES(OBL_DumpXMLParser, FailureInsideTheDataCleansUpAndRises) {
    // The second record repeats the Unique value 7: the add fails part way.
    std::string data = kRecords;
    // The 14 characters are the whole element, from its opening to its closing tag. It occurs
    // once, in the second record, so the first record has already gone in when the repeated 7 is
    // met.
    data.replace(data.find("<f n=\"v\">8</f>"), 14, "<f n=\"v\">7</f>");
    WriteText(PathIn("dump-dup.xml"), SmallDump(data));
    DumpDataBase target("dump-dup-dst");
    // The database is created and open before the load, unlike with LoadNew, so the load works in
    // one that it does not own.
    target.CreateWithDates();
    try {
        target.db->LoadDump(SpecIn("dump-dup.xml"), target.paths.Spec(), fbl::kDumpXML);
        ADD_FAILURE();
    } catch (const xFBL_Exception& e) {
        // The code must be that of the first error. A clean-up that raised an error of its own, or
        // replaced this one, would show here.
        EXPECT_EQ(e.GetCode(), fbl::kFieldIsUnique) << (e.GetMessage() ? e.GetMessage() : "");
    }
    // The database was the caller's: it stays open, without temporary
    // fields, its pointer Unique again.
    ASSERT_TRUE(target.db->IsOpen());
    OBL_BaseObject* o = target.Object("O");
    // The base object made from the description is still there after the failure; only the load's
    // temporary additions have to be gone.
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(FieldNames(o), (std::vector<std::string>{"v", "p"}));
    EXPECT_TRUE(dynamic_cast<F_ObjectPTR*>(o->FindField("p"))->IsOnePerTarget());
}

TEST_WITH_CACHES(OBL_DumpXMLParser, EveryFailingFileCallReachesTheCallerAndTheCleanUpRuns) {
    WriteText(PathIn("dump-fault.xml"), SmallDump(kRecords));
    auto load = [&](DumpDataBase& target) {
        target.db->LoadDump(SpecIn("dump-fault.xml"), target.paths.Spec(), fbl::kDumpXML);
    };
    uint32_t calls = 0;
    {
        DumpDataBase target("dump-fault-dst");
        target.CreateWithDates();
        // A first run without any fault counts the file calls of the load alone, since the
        // database is created outside the counted part. That number bounds the loop below.
        calls = CountIOCalls([&] { load(target); });
    }
    ASSERT_GT(calls, 0u);
    // FaultStride sets the step, so the loop need not try each call when there are many. The first
    // call is always among those tried.
    for (uint32_t n = 1; n <= calls; n += FaultStride(calls, 40)) {
        // Each turn starts from a newly created database, so that the n-th call falls at the same
        // place as in the counting run.
        DumpDataBase target("dump-fault-dst");
        target.CreateWithDates();
        bool completed = false;
        const int32_t code = CodeWithFailingCall(n, &completed, [&] { load(target); });
        // A load that ran to its end has no error to check, and the loop stops there.
        if (completed) break;
        EXPECT_NE(code, 0) << "call " << n << " of " << calls;
        // No temporary field stays in the caller's database, in memory or
        // once it is opened again.
        for (int pass = 0; pass < 2; ++pass) {
            // The object is absent when the failure came before the load had made it, and then
            // there is nothing to check.
            if (OBL_BaseObject* o = target.Object("O")) {
                for (const std::string& name : FieldNames(o)) {
                    EXPECT_TRUE(name == "v" || name == "p") << name << " after call " << n;
                }
            }
            // The reopen belongs to the first pass only; the second pass then reads the fields
            // from the catalogue. A database that can't be opened after the failed call ends the
            // check without counting as an error.
            if (pass == 0 && CodeOf([&] { target.Reopen(); }) != 0) break;
        }
    }
}

// The golden dump (relations, pointers, a chain) loaded into a new database
// with the n-th file call failing: the error reaches the caller, and the
// database the load made is closed again.
TEST_WITH_CACHES(OBL_DumpXMLParser, FailingFileCallsWhileRelationsLoadReachTheCaller) {
    WriteText(PathIn("dump-fault-golden.xml"), ReadText(SourcePath("tests/database/fixtures/dump-schema.xml")));
    // Takes the same steps as LoadNew up to the load itself. They are kept apart so that closing
    // and removing files are neither counted nor made to fail.
    auto fresh = [](DumpDataBase& target) {
        target.Close();
        target.paths.RemoveAll();
        target.db.reset(new OBL_DataBase);
    };
    auto load = [](DumpDataBase& target) {
        target.db->LoadDump(SpecIn("dump-fault-golden.xml"), target.paths.Spec(), fbl::kDumpXML);
    };
    uint32_t calls = 0;
    {
        DumpDataBase target("dump-fault-rel");
        fresh(target);
        calls = CountIOCalls([&] { load(target); });
        // Finding the relation after the counting run shows that the counted calls include those
        // made while relations load.
        ASSERT_NE(RelationNamed(target.db.get(), "Keeps"), nullptr);
    }
    ASSERT_GT(calls, 0u);
    for (uint32_t n = 1; n <= calls; n += FaultStride(calls, 25)) {
        DumpDataBase target("dump-fault-rel");
        fresh(target);
        bool completed = false;
        const int32_t code = CodeWithFailingCall(n, &completed, [&] { load(target); });
        if (completed) break;
        EXPECT_NE(code, 0) << "call " << n << " of " << calls;
        // Here the load made the database, so it must be closed whichever call failed, unlike in
        // the test before, where the caller's database is examined further.
        EXPECT_FALSE(target.db->IsOpen()) << "call " << n << " of " << calls;
    }
}

TEST_WITH_CACHES(OBL_DumpXMLParser, ExistingBaseObjectGetsItsFieldsOrIsRefused) {
    WriteText(PathIn("dump-exist.xml"), SmallDump(kRecords));
    {
        // Same fields: the records go in.
        DumpDataBase target("dump-exist-same");
        target.CreateWithDates();
        // The name is in lower case while the dump says O. The records counted through this object
        // below show that the load found it without regard to case and did not make a second one.
        OBL_BaseObject* o = target.db->MakeNewBaseObject("o");
        o->AddField("v", fbl::kTypeLong);
        o->AddField("p", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(o), 0);
        target.db->LoadDump(SpecIn("dump-exist.xml"), target.paths.Spec(), fbl::kDumpXML);
        // The pointer o was taken before the load and is still used after it: an existing object
        // is filled, not replaced.
        EXPECT_EQ(o->GetRecordCount(), 2u);
        EXPECT_EQ(dynamic_cast<F_ObjectPTR*>(o->FindField("p"))->ReadPointer(1), 2u);
        EXPECT_EQ(FieldNames(o), (std::vector<std::string>{"v", "p"}));
    }
    {
        // Other fields: refused, never two blank records.
        DumpDataBase target("dump-exist-other");
        target.CreateWithDates();
        OBL_BaseObject* o = target.db->MakeNewBaseObject("O");
        o->AddField("w", fbl::kTypeString, 10);
        EXPECT_THROW(target.db->LoadDump(SpecIn("dump-exist.xml"), target.paths.Spec(), fbl::kDumpXML),
                     xFBL_Exception);
        // The count shows that the refusal came before any record was added.
        EXPECT_EQ(o->GetRecordCount(), 0u);
    }
}

TEST_WITH_CACHES(OBL_DumpXMLParser, LoadNeverReplacesFilesItDidNotMake) {
    WriteText(PathIn("dump-keep.xml"), SmallDump(kRecords));
    DumpDataBase other("dump-keep-dst");
    other.CreateWithDates();
    OBL_BaseObject* mine = other.db->MakeNewBaseObject("Mine");
    mine->AddField("v", fbl::kTypeLong);
    AddValues(mine, {{"v", "42"}});
    // The files are closed but stay on disk. The loader below is a separate object that is not
    // open, so it would have to create its files where these already are.
    other.Close();
    OBL_DataBase loader;
    EXPECT_THROW(loader.LoadDump(SpecIn("dump-keep.xml"), other.paths.Spec(), fbl::kDumpXML), xFBL_Exception);
    EXPECT_FALSE(loader.IsOpen());
    // Opening the files again shows them unharmed: the one record of Mine is there and nothing of
    // the dump, not even its object O, was written.
    other.Open();
    ASSERT_NE(other.Object("Mine"), nullptr);
    EXPECT_EQ(other.Object("Mine")->GetRecordCount(), 1u);
    EXPECT_EQ(other.Object("O"), nullptr);
}

TEST_WITH_CACHES(OBL_DumpXMLParser, UnknownKindIsRefused) {
    WriteText(PathIn("dump-kind.xml"), SmallDump(kRecords));
    OBL_DataBase db;
    EXPECT_THROW(db.LoadDump(SpecIn("dump-kind.xml"), SpecIn("dump-kind-db"), fbl::kDumpSQL), xFBL_Exception);
    // The factory answers a kind it does not know with null, whereas LoadDump turns an unknown
    // kind into an exception. A caller of the factory has to test the result.
    EXPECT_EQ(MakeDumpParser(SpecIn("dump-kind.xml"), SpecIn("dump-kind-db"), 3), nullptr);
}

// xmllint reads the dump as well-formed, and its body as valid for the DTD
// kept with the tests, which declares what the document holds. (The DTD
// text inside a dump is the fixed one older readers know: the document does
// not follow it, and its names as IDs repeat, so the body is validated
// without it.) xmllint is the machine's program: under wine it runs outside,
// on the machine's own paths. Its command lines stand in a script file, so
// that the line handed to the machine's shell is one path: wine's
// "start /unix" splits a longer quoted line at its blanks.
TEST(OBL_DumpXMLTools, GoldenDumpIsWellFormedAndValidForXmllint) {
    const std::string golden = SourcePath("tests/database/fixtures/dump-schema.xml");
    const std::string text = ReadText(golden);
    // This mark ends the DTD text inside the dump. The 5 added below are its length, two
    // characters and three line breaks. What is cut off includes the XML declaration, so a new one
    // is put in front, with the encoding that xmllint needs to read the bytes.
    const size_t body = text.find("]>\n\n\n");
    ASSERT_NE(body, std::string::npos);
    WriteText(PathIn("dump-body.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + text.substr(body + 5));
    // HostPath gives the path as the machine's shell sees it, while this program reads the same
    // log through PathIn.
    const std::string log = HostPath(PathIn("dump-xmllint.log"));
    struct Check {
        const char* what;
        std::string command;
    };
    // The first check reads the whole golden dump for well-formedness only. The second validates
    // the cut body against the outside DTD, whose path comes before that of the document.
    const Check checks[] = {
        {"well-formed", "xmllint --noout '" + HostPath(golden) + "'"},
        {"valid", "xmllint --noout --dtdvalid '" + HostPath(SourcePath("tests/database/fixtures/dump.dtd")) + "' '" +
                      HostPath(PathIn("dump-body.xml")) + "'"},
    };
    for (const Check& c : checks) {
        // The single quotes keep a path with blanks in one piece. Both output streams go to the
        // log, which each check overwrites, so a failure shows the messages of its own command.
        WriteText(PathIn("dump-xmllint.sh"), c.command + " >'" + log + "' 2>&1\n");
        EXPECT_TRUE(RunHostShell("sh " + HostPath(PathIn("dump-xmllint.sh"))))
            << c.what << ": " << c.command << "\n" << ReadText(PathIn("dump-xmllint.log"));
    }
}

} // namespace
