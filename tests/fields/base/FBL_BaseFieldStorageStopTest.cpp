// Type changes and new maximum lengths in stop mode: the change runs with
// nothing persisting after its n-th write, as when the process dies there,
// and the reopen must find the old values through a field of the old type,
// or the new values through a field of the new type: every record whole,
// the index answering for it, no file of the swap left behind. Never an
// empty value, never a field that cannot open. A read-only open of the
// same files, which can tidy nothing, must read one of the two states too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/fields/FieldTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace fbl_test;

namespace {

constexpr uint32_t kTableID = 12;
// The kinds of the files a type change makes besides the field's own.
const int16_t kSwapKinds[] = {fbl::kKindCopyValue, fbl::kKindCopyBLOB, fbl::kKindRetiredValue,
                              fbl::kKindRetiredSecond, fbl::kKindReadySecond};

void CopyFiles(const std::string& from, const std::string& to) {
    for (const char* suffix : kTestDataBaseSuffixes) {
        // The old copy goes first: the Windows build's copy_file does not
        // honour overwrite_existing.
        const std::string target = PathIn(to + suffix);
        std::filesystem::remove(target);
        std::filesystem::copy_file(PathIn(from + suffix), target);
    }
}

// A field of the type, with its length (String and VarChar) and flags.
FBL_BaseField* MakeField(uint8_t type, uint16_t length, uint16_t flags) {
    FBL_BaseField* f = CreateFieldByType("f", type);
    if (auto* text = dynamic_cast<BF_STRING*>(f)) text->SetMaxLength(length, false);
    if (flags) f->SetFlags(flags, false);
    return f;
}

std::string TextOf(FBL_BaseField* f) {
    if (auto* blob = dynamic_cast<BF_BLOB*>(f)) {
        const std::vector<uint8_t> bytes = blob->ReadAll();
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<char> buffer(4096);
    f->GetValueAsText(buffer.data(), static_cast<uint32_t>(buffer.size()));
    return buffer.data();
}

struct SwapChange {
    const char* name;
    uint8_t oldType;
    uint16_t oldLength;
    uint8_t newType;
    uint16_t newLength;
    uint16_t flags;
    uint32_t records;
    std::function<std::string(uint32_t)> value;  // record -> its text before the change
    // The change on the opened table, whose only field is the one changed.
    std::function<FBL_BaseField*(TestTable&, FBL_BaseField*)> change;
};

FBL_BaseField* NewLength(TestTable&, FBL_BaseField* f, uint16_t length) {
    dynamic_cast<BF_STRING*>(f)->SetMaxLength(length, false);
    return f;
}

// Locks or unlocks the description and data files of the name (the
// temporary file stays writable, as a read-only database's own is).
void LockFiles(const std::string& name, bool locked) {
    for (const char* suffix : {"-desc.dat", "-data.dat"})
        if (!SetFileLocked(SpecIn(name + suffix), locked)) throw std::runtime_error("cannot lock " + name + suffix);
}

// What a field of the type reads from the files of the name (from a copy,
// as a field of the wrong type may change them): a hash of the record
// count, every record's text, whether the field's index finds each record
// by its value, and the files the swap leaves behind; the code of an error
// raised on the way instead. Read-only: the copy is locked, so that the
// open may change nothing, and the swap's files (which only a writable
// open tidies) are not counted.
uint64_t Reading(const std::string& name, const SwapChange& c, const ByteOrderCase& order, bool newType,
                 bool readOnly = false) {
    const std::string copy = name + (newType ? "-n" : "-o") + (readOnly ? "r" : "");
    CopyFiles(name, copy);
    if (readOnly) LockFiles(copy, true);
    struct Unlock {
        const std::string& name;
        bool locked;
        ~Unlock() {
            if (!locked) return;
            for (const char* suffix : {"-desc.dat", "-data.dat"}) SetFileLocked(SpecIn(name + suffix), false);
        }
    } unlock{copy, readOnly};
    uint64_t hash = 0;
    auto mix = [&](uint64_t v) { hash = hash * 1000003u ^ v; };
    try {
        EngineCaches caches;
        TestDataBase db(copy + "-s", order.order);
        OpenExisting(db, copy);
        TestObject object(kTableID, 50, &db);
        TestTable table(&db, kTableID, fbl::kUserTable);
        table.Open();
        FBL_BaseField* f = table.Add(
            MakeField(newType ? c.newType : c.oldType, newType ? c.newLength : c.oldLength, c.flags), &object);
        const uint32_t count = table.GetMaxRecordID();
        mix(count);
        for (uint32_t r = 1; r <= count; ++r) {
            table.GoToRecord(r);
            mix(std::hash<std::string>()(TextOf(f)));
            if (c.flags & fbl::kFieldIndexed) {
                // The search takes a value as the field holds it.
                std::vector<uint8_t> key(f->GetValueSize() + 1);
                std::memcpy(key.data(), f->GetValuePointer(), f->GetValueSize());
                std::unique_ptr<FBL_BitSet> found(f->FindEqual(key.data()));
                mix(found && found->Include(r) ? 1 : 2);
            }
        }
        if (readOnly && !db.GetDataFile()->IsReadOnly()) throw std::runtime_error("the locked copy opens writable");
        uint32_t leftOver = 0;
        for (FBL_DataFile* file : {db.GetDataFile(), db.GetDescriptionFile()})
            for (int16_t kind : kSwapKinds)
                if (FBL_EmbededFile(file, TableFileID(kTableID, kind, 1)).Exists()) ++leftOver;
        if (!readOnly) mix(leftOver);
        f->CloseStorageFiles();
        table.GetRecordFile()->Close();
    } catch (const xFBL_Exception& e) {
        hash = 0xE000000000000000ull | static_cast<uint32_t>(e.GetCode());
    }
    return hash;
}

StopCase StopCaseOf(const SwapChange& c, const ByteOrderCase& order) {
    const std::string name = std::string("stopswap-") + order.name;
    auto prepare = [=] {
        for (const char* suffix : kTestDataBaseSuffixes) std::remove(PathIn(name + suffix).c_str());
        EngineCaches caches;
        TestDataBase db(name, order.order);
        TestObject object(kTableID, 50, &db);
        TestTable table(&db, kTableID, fbl::kUserTable);
        table.Open();
        FBL_BaseField* f = table.Add(MakeField(c.oldType, c.oldLength, c.flags), &object);
        for (uint32_t r = 1; r <= c.records; ++r) {
            f->SetValueFromText(c.value(r).c_str());
            table.AddRecord();
        }
        // The index is built and closed sound.
        if (c.flags & fbl::kFieldIndexed) f->RebuildIndex();
        f->Flush();
        f->CloseStorageFiles();
        table.GetRecordFile()->Flush();
        table.GetRecordFile()->Close();
    };
    auto operation = [=] {
        EngineCaches caches;
        TestDataBase db(name + "-s", order.order);
        OpenExisting(db, name);
        TestObject object(kTableID, 50, &db);
        TestTable table(&db, kTableID, fbl::kUserTable);
        table.Open();
        FBL_BaseField* f = table.Add(MakeField(c.oldType, c.oldLength, c.flags), &object);
        f = c.change(table, f);
        f->Flush();
        f->CloseStorageFiles();
        table.GetRecordFile()->Flush();
        table.GetRecordFile()->Close();
    };
    // facts: the reading through the old type, then the one through the new
    // type, made only when the old values are not all there (a field of
    // the new type over the old index could read past its keys); then the
    // same two readings of a read-only open, which may not finish or roll
    // back a cut-off swap and must still find one of the two states. The
    // first state asked for is the one before the change.
    auto oldValues = std::make_shared<uint64_t>(0);
    auto oldReadOnly = std::make_shared<uint64_t>(0);
    auto state = [=] {
        StoredState s;
        const uint64_t old = Reading(name, c, order, false);
        if (!*oldValues) *oldValues = old;
        // The read-only readings in one byte order: which file a
        // read-only open reads does not depend on it.
        const bool readOnly = order.order == kBothByteOrders[0].order;
        const uint64_t oldRO = readOnly ? Reading(name, c, order, false, true) : 0;
        if (!*oldReadOnly) *oldReadOnly = oldRO;
        s.facts = {old, old == *oldValues ? 0 : Reading(name, c, order, true), oldRO,
                   oldRO == *oldReadOnly ? 0 : Reading(name, c, order, true, true)};
        return s;
    };
    return StopCase{c.name, prepare, operation, state,
                    [](const StoredState& now, const StoredState& before, const StoredState& after) {
                        return (now.facts[0] == before.facts[0] || now.facts[1] == after.facts[1]) &&
                               (now.facts[2] == before.facts[2] || now.facts[3] == after.facts[3]);
                    },
                    false};
}

std::string Word(uint32_t r) { return "v" + std::to_string(r * 7919 % 100000) + std::string(r % 11, 'x'); }
std::string Long(uint32_t r) { return std::string(100 + r * 37 % 400, static_cast<char>('a' + r % 26)) + "!"; }
std::string Number(uint32_t r) { return std::to_string(static_cast<int32_t>(r * 97 % 60000) - 30000); }

const std::vector<SwapChange>& Changes() {
    using namespace std::placeholders;
    static const std::vector<SwapChange> changes = {
        {"String, a shorter maximum length", fbl::kTypeString, 20, fbl::kTypeString, 6, 0, 40, Word,
         std::bind(NewLength, _1, _2, 6)},
        {"String indexed, a shorter maximum length", fbl::kTypeString, 20, fbl::kTypeString, 6,
         fbl::kFieldIndexed, 40, Word, std::bind(NewLength, _1, _2, 6)},
        {"VarChar, a maximum length of smaller pages", fbl::kTypeVarChar, 600, fbl::kTypeVarChar, 100, 0, 30,
         Long, std::bind(NewLength, _1, _2, 100)},
        {"VarChar indexed, a shorter maximum length", fbl::kTypeVarChar, 40, fbl::kTypeVarChar, 5,
         fbl::kFieldIndexed, 40, Word, std::bind(NewLength, _1, _2, 5)},
        {"VarChar into Text", fbl::kTypeVarChar, 40, fbl::kTypeText, 0, 0, 40, Word,
         [](TestTable& t, FBL_BaseField*) { return t.ChangeType(1, fbl::kTypeText); }},
        {"String into Text", fbl::kTypeString, 30, fbl::kTypeText, 0, 0, 40, Word,
         [](TestTable& t, FBL_BaseField*) { return t.ChangeType(1, fbl::kTypeText); }},
        {"Text into String", fbl::kTypeText, 0, fbl::kTypeString, 20, 0, 40, Word,
         [](TestTable& t, FBL_BaseField*) { return t.ChangeType(1, fbl::kTypeString); }},
        {"Long indexed into Double", fbl::kTypeLong, 0, fbl::kTypeDouble, 0, fbl::kFieldIndexed, 60, Number,
         [](TestTable& t, FBL_BaseField*) { return t.ChangeType(1, fbl::kTypeDouble); }},
        // Keys of the same size: an old index left beside the new values
        // would open as sound.
        {"Long indexed into Float", fbl::kTypeLong, 0, fbl::kTypeFloat, 0, fbl::kFieldIndexed, 60, Number,
         [](TestTable& t, FBL_BaseField*) { return t.ChangeType(1, fbl::kTypeFloat); }},
    };
    return changes;
}

} // namespace

// One test per change and byte order, so that the test programs' shards
// can run them side by side: together they are the longest loop of the
// field tests.
class FBL_BaseFieldStopLoop : public ::testing::TestWithParam<size_t> {};

TEST_P(FBL_BaseFieldStopLoop, TypeChangesAndNewLengthsCutOffAtEveryWriteReopenOldOrNew) {
    RegisterFieldClasses();
    const size_t changes = Changes().size();
    const ByteOrderCase& order = kBothByteOrders[GetParam() / changes];
    const SwapChange& c = Changes()[GetParam() % changes];
    SCOPED_TRACE(order.name);
    RunStopLoop(StopCaseOf(c, order));
}

INSTANTIATE_TEST_SUITE_P(EveryChangeInBothByteOrders, FBL_BaseFieldStopLoop,
                         ::testing::Range<size_t>(0, 2 * Changes().size()));
