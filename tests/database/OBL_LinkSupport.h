// Test helpers for links: a real object-layer database with two stored base
// objects "A" and "B" (made through the database, so the schema load finds
// them again after a reopen), binary relations between them, and the pairs
// a link holds read back both ways for comparison with a plain model.
#ifndef OSTROVANE_TESTS_DATABASE_OBL_LINKSUPPORT_H
#define OSTROVANE_TESTS_DATABASE_OBL_LINKSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/OBL_BaseObject.h"
#include "database/OBL_BinRelation.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_Link.h"
#include "database/OBL_ObjectTable.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/OBL_DataBaseSupport.h"

namespace fbl_test {

using PairSet = std::set<std::pair<uint32_t, uint32_t>>;

class LinkDataBase : public ObjectDataBase {
public:
    explicit LinkDataBase(const std::string& name) : ObjectDataBase(name) { RegisterFieldClasses(); }

    // A new database with the objects "A" and "B" (no fields of their own).
    void CreateObjects(uint8_t order = fbl::kHostByteOrder) {
        Create(order);
        A = db->MakeNewBaseObject("A");
        B = db->MakeNewBaseObject("B");
    }
    void OpenObjects() {
        Open();
        A = db->FindBaseObject("A");
        B = db->FindBaseObject("B");
    }
    void ReopenObjects() {
        Close();
        OpenObjects();
    }

    // A relation A-B with the branches' relation types and controls, its
    // storage made (the database owns it).
    OBL_BinRelation* MakeRelation(const char* name, uint16_t typeA, uint8_t controlA, uint16_t typeB,
                                  uint8_t controlB) {
        auto* r = new OBL_BinRelation(db.get(), name);
        r->AddBranch(A, typeA, controlA);
        r->AddBranch(B, typeB, controlB);
        r->InitLink();
        return r;
    }
    // The registered link of that name, none when absent.
    OBL_Link* FindLink(const char* name) const {
        for (uint32_t i = 1; i <= db->GetLinkCount(); ++i)
            if (db->GetLink(i)->GetName() == name) return db->GetLink(i);
        return nullptr;
    }
    OBL_BinRelation* FindRelation(const char* name) const { return dynamic_cast<OBL_BinRelation*>(FindLink(name)); }

    // n new records of the object; their RecIDs.
    static std::vector<uint32_t> Add(OBL_BaseObject* o, uint32_t n) {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < n; ++i) {
            o->SetBlank();
            ids.push_back(o->AddRecord());
        }
        return ids;
    }
    static std::vector<uint32_t> Records(OBL_BaseObject* o) {
        std::vector<uint32_t> ids;
        std::unique_ptr<FBL_BitSet> all(o->GetAllRecords());
        FBL_BitSetIterator it(*all);
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) ids.push_back(r);
        return ids;
    }
    // The partners the link gives for the record of the object, ascending.
    static std::vector<uint32_t> Partners(OBL_Link* link, OBL_BaseObject* o, uint32_t record) {
        std::vector<uint32_t> ids;
        std::unique_ptr<FBL_ArraySet> found(link->FindLinkedRecords(o, record));
        if (!found) return ids;
        for (uint32_t i = 1; i <= found->GetCount(); ++i) ids.push_back(found->GetItem(i));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Every pair the link gives, read from A's side and from B's side; the
    // two must agree (a pair kept on one side only is a fault).
    static PairSet PairsFromA(OBL_Link* link, OBL_BaseObject* a, OBL_BaseObject* b) {
        PairSet pairs;
        for (uint32_t r : Records(a))
            for (uint32_t p : Partners(link, a, r)) pairs.insert({r, p});
        (void)b;
        return pairs;
    }
    static PairSet PairsFromB(OBL_Link* link, OBL_BaseObject* a, OBL_BaseObject* b) {
        PairSet pairs;
        for (uint32_t r : Records(b))
            for (uint32_t p : Partners(link, b, r)) pairs.insert({p, r});
        (void)a;
        return pairs;
    }

    OBL_BaseObject* A = nullptr;
    OBL_BaseObject* B = nullptr;
};

} // namespace fbl_test

#endif
