// Test helpers for base objects: a real object-layer database with a chain
// of three base objects (A, its child B, B's child C; one inheritance type
// for both steps), made with fixed ids and rebuilt the same way after a
// reopen (the schema's catalogue reader is not this helper's), a link that
// records what the record operations ask of it and can refuse a record,
// and plain reads of values and counts.
#ifndef OSTROVANE_TESTS_DATABASE_OBL_BASEOBJECTSUPPORT_H
#define OSTROVANE_TESTS_DATABASE_OBL_BASEOBJECTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "database/OBL_BaseObject.h"
#include "database/OBL_Link.h"
#include "database/OBL_ObjectTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/OBL_DataBaseSupport.h"

namespace fbl_test {

// A link with one branch on each object it names. It answers CanDeleteRecord
// false for the records it was told to refuse and records every
// RemoveRecordLinks and RemoveAllLinks call. With a cascade set, removing a
// record's links deletes the cascade's record of its object (as a relation
// with a deletion control would).
class TestLink : public OBL_Link {
public:
    struct Removal {
        OBL_BaseObject* object;
        uint32_t record;
        uint8_t control;
        bool operator==(const Removal&) const = default;
    };

    TestLink(std::vector<OBL_BaseObject*> branches, uint8_t control = 0)
        : mBranches(std::move(branches)), mControl(control) {
        for (OBL_BaseObject* o : mBranches) o->AddLink(this);
    }
    ~TestLink() override {
        for (OBL_BaseObject* o : mBranches) o->RemoveLink(this);
    }

    uint8_t GetLinkType() override { return 1; }
    FBL_String GetName() override { return FBL_String("test link"); }
    bool CanDeleteRecord(OBL_BaseObject* object) override {
        asked.push_back({object, object->GetCurrentRecord(), 0});
        return !refused.count({object, object->GetCurrentRecord()});
    }
    uint16_t GetBranchCount() override { return static_cast<uint16_t>(mBranches.size()); }
    OBL_BaseObject* GetBranchObject(uint16_t position) override {
        return position >= 1 && position <= mBranches.size() ? mBranches[position - 1] : nullptr;
    }
    void SetBranchControl(uint16_t, uint16_t, uint8_t control) override { mControl = control; }
    void GetBranchControl(uint16_t, uint16_t* type, uint8_t* control) override {
        *type = 0;
        *control = mControl;
    }
    FBL_String GetRelationName() override { return GetName(); }
    bool LinkRecords(const OBL_RecordPair& pair) override {
        pairs.insert({pair.mFirst, pair.mSecond});
        return true;
    }
    void UnlinkRecords(const OBL_RecordPair& pair) override { pairs.erase({pair.mFirst, pair.mSecond}); }
    // Partners through the pairs: first branch -> second and back.
    FBL_ArraySet* FindLinkedRecords(OBL_BaseObject* object, uint32_t record) override {
        auto* found = new FBL_ArraySet();
        for (auto [a, b] : pairs) {
            if (object == mBranches[0] && a == record) found->AppendItems(&b, 1);
            if (mBranches.size() > 1 && object == mBranches[1] && b == record) found->AppendItems(&a, 1);
        }
        return found;
    }
    void RemoveRecordLinks(OBL_BaseObject* object, uint32_t record, uint8_t control) override {
        removed.push_back({object, record, control});
        for (auto it = pairs.begin(); it != pairs.end();) {
            bool mine = (object == mBranches[0] && it->first == record) ||
                        (mBranches.size() > 1 && object == mBranches[1] && it->second == record);
            it = mine ? pairs.erase(it) : std::next(it);
        }
        if (cascade.first && cascade.first != object) {
            OBL_BaseObject* target = std::exchange(cascade.first, nullptr);
            target->DeleteRecordByID(cascade.second);
        }
    }
    void RemoveAllLinks(OBL_BaseObject* object, uint8_t control) override {
        removedAll.push_back({object, 0, control});
    }

    std::set<std::pair<OBL_BaseObject*, uint32_t>> refused;
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    std::pair<OBL_BaseObject*, uint32_t> cascade{nullptr, 0};
    std::vector<Removal> asked;
    std::vector<Removal> removed;
    std::vector<Removal> removedAll;

private:
    std::vector<OBL_BaseObject*> mBranches;
    uint8_t mControl;
};

// The chain A <- B <- C over an object-layer database: A has "a" (Long,
// Indexed) and "s" (String 20, Nullable), B has "b" (Long, Indexed,
// Nullable), C has "c" (Long) and "u" (Long, Unique). Ids 101, 102, 103.
class ChainDataBase : public ObjectDataBase {
public:
    // The children's copies of parent fields come from the field factory.
    explicit ChainDataBase(const std::string& name, uint8_t type = 1) : ObjectDataBase(name), mType(type) {
        RegisterFieldClasses();
    }

    void CreateChain(uint8_t order = fbl::kHostByteOrder) {
        Create(order);
        MakeObjects();
    }
    void OpenChain() {
        Open();
        MakeObjects();
    }
    void ReopenChain() {
        Close();
        OpenChain();
    }

    // Sets the fields of C's record buffer (every level) and adds it.
    uint32_t AddC(int32_t a, const char* s, int32_t b, int32_t c, int32_t u) {
        C->SetBlank();
        Put(C, "a", a);
        if (s) C->FindField("s")->SetValueFromText(s);
        Put(C, "b", b);
        Put(C, "c", c);
        Put(C, "u", u);
        return C->AddRecord();
    }
    uint32_t AddB(int32_t a, int32_t b) {
        B->SetBlank();
        Put(B, "a", a);
        Put(B, "b", b);
        return B->AddRecord();
    }
    uint32_t AddA(int32_t a, const char* s = nullptr) {
        A->SetBlank();
        Put(A, "a", a);
        if (s) A->FindField("s")->SetValueFromText(s);
        return A->AddRecord();
    }
    static void Put(OBL_BaseObject* o, const char* field, int32_t value) {
        o->FindField(field)->SetValueFromText(std::to_string(value).c_str());
    }
    // The field's value in the current record as text ("NULL" for NULL).
    static std::string Text(OBL_BaseObject* o, const char* field) {
        FBL_BaseField* f = o->FindField(field);
        if (f->IsNull()) return "NULL";
        char buffer[64];
        f->GetValueAsText(buffer, sizeof buffer);
        return buffer;
    }
    // The live records of an object.
    static std::vector<uint32_t> Records(OBL_BaseObject* o) {
        std::vector<uint32_t> ids;
        std::unique_ptr<FBL_BitSet> all(o->GetAllRecords());
        FBL_BitSetIterator it(*all);
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) ids.push_back(r);
        return ids;
    }
    // The counts of A, B and C.
    std::tuple<uint32_t, uint32_t, uint32_t> Counts() const {
        return {A->GetRecordCount(), B->GetRecordCount(), C->GetRecordCount()};
    }
    // Every record of B and C names a live record of the level above.
    bool PointersResolve() const {
        for (auto [child, parent] : {std::pair{B, A}, std::pair{C, B}}) {
            OBL_ObjectTable* own = child->GetOwnTable();
            std::unique_ptr<FBL_BitSet> live(parent->GetAllRecords());
            for (uint32_t r : Records(child))
                if (!live->Include(own->ReadTablePtr(r))) return false;
        }
        return true;
    }

    OBL_BaseObject* A = nullptr;
    OBL_BaseObject* B = nullptr;
    OBL_BaseObject* C = nullptr;

private:
    void MakeObjects() {
        A = Make("A", 101, nullptr);
        A->AttachField(new BF_LONG("a", fbl::kFieldIndexed));
        A->AttachField(new BF_STRING("s", 20, fbl::kFieldNullable));
        A->InitTables();
        B = Make("B", 102, A);
        B->AttachField(new BF_LONG("b", fbl::kFieldIndexed | fbl::kFieldNullable));
        B->InitTables();
        C = Make("C", 103, B);
        C->AttachField(new BF_LONG("c"));
        C->AttachField(new BF_LONG("u", fbl::kFieldUnique));
        C->InitTables();
    }
    OBL_BaseObject* Make(const char* name, int32_t id, OBL_BaseObject* parent) {
        // The database owns it from its constructor on (it deletes it at
        // close).
        auto* o = new OBL_BaseObject(db.get(), name, id, parent, mType);
        o->Finish();
        return o;
    }

    uint8_t mType;
};

} // namespace fbl_test

#endif
