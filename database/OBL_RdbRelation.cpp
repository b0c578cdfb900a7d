#include "database/OBL_RdbRelation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/FBL_DataBaseFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"

namespace {

bool IsText(uint8_t type) { return type == fbl::kTypeString || type == fbl::kTypeVarChar; }

// The integer types that compare as numbers across widths and signs: the
// width of the value in memory and whether it is signed.
struct IntegerForm {
    uint8_t size = 0;  // 0: not an integer type
    bool isSigned = false;
};

IntegerForm IntegerFormOf(uint8_t type) {
    switch (type) {
    case fbl::kTypeByte: return {1, false};
    case fbl::kTypeShort: return {2, true};
    case fbl::kTypeUShort: return {2, false};
    case fbl::kTypeMedium: return {3, true};
    case fbl::kTypeUMedium: return {3, false};
    case fbl::kTypeLong: return {4, true};
    case fbl::kTypeULong: return {4, false};
    case fbl::kTypeLLong: return {8, true};
    case fbl::kTypeULLong: return {8, false};
    case fbl::kTypeRecID: return {4, false};
    case fbl::kTypeObjectPtr: return {4, false};
    default: return {};
    }
}

// An integer of any of those types: its sign and magnitude.
struct Integer {
    bool negative = false;
    uint64_t magnitude = 0;
};

// From the value's memory form (machine order; 3-byte values least
// significant byte first on every machine).
Integer DecodeInteger(const uint8_t* bytes, IntegerForm form) {
    uint64_t raw = 0;
    switch (form.size) {
    case 1: raw = bytes[0]; break;
    case 2: {
        uint16_t v;
        std::memcpy(&v, bytes, 2);
        raw = v;
        break;
    }
    case 3: raw = uint64_t{bytes[0]} | (uint64_t{bytes[1]} << 8) | (uint64_t{bytes[2]} << 16); break;
    case 4: {
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        raw = v;
        break;
    }
    default: std::memcpy(&raw, bytes, 8); break;
    }
    Integer n;
    if (form.isSigned) {
        const unsigned bits = form.size * 8u;
        const bool negative = bits < 64 ? ((raw >> (bits - 1)) & 1u) != 0 : (raw >> 63) != 0;
        if (negative) {
            // The two's complement magnitude within the width.
            const uint64_t mask = bits < 64 ? (uint64_t{1} << bits) - 1 : ~uint64_t{0};
            n.negative = true;
            n.magnitude = ((~raw) & mask) + 1;
            return n;
        }
    }
    n.magnitude = raw;
    return n;
}

// Into the other type's memory form; false when that type cannot hold it.
bool EncodeInteger(Integer n, IntegerForm form, uint8_t* bytes) {
    const unsigned bits = form.size * 8u;
    uint64_t raw = 0;
    if (n.negative) {
        if (!form.isSigned) return false;
        const uint64_t limit = uint64_t{1} << (bits - 1);  // |most negative|
        if (n.magnitude > limit) return false;
        raw = ~n.magnitude + 1;  // two's complement, cut to the width below
    } else {
        const uint64_t limit = form.isSigned ? (uint64_t{1} << (bits - 1)) - 1
                                             : (bits < 64 ? (uint64_t{1} << bits) - 1 : ~uint64_t{0});
        if (n.magnitude > limit) return false;
        raw = n.magnitude;
    }
    switch (form.size) {
    case 1: bytes[0] = static_cast<uint8_t>(raw); break;
    case 2: {
        const uint16_t v = static_cast<uint16_t>(raw);
        std::memcpy(bytes, &v, 2);
        break;
    }
    case 3:
        bytes[0] = static_cast<uint8_t>(raw);
        bytes[1] = static_cast<uint8_t>(raw >> 8);
        bytes[2] = static_cast<uint8_t>(raw >> 16);
        break;
    case 4: {
        const uint32_t v = static_cast<uint32_t>(raw);
        std::memcpy(bytes, &v, 4);
        break;
    }
    default: std::memcpy(bytes, &raw, 8); break;
    }
    return true;
}

OBL_BaseObject* ObjectOf(FBL_BaseField* field) {
    return field ? dynamic_cast<OBL_BaseObject*>(field->GetOwnerObject()) : nullptr;
}

void RequireComparable(FBL_BaseField* left, FBL_BaseField* right) {
    if (!left || !right) throw xFBL_Exception(fbl::kAssertionNull);
    if (!obl::KeyFieldsComparable(left, right)) {
        const std::string text = std::string("the key fields \"") + left->GetName().c_str() + "\" and \"" +
                                 right->GetName().c_str() + "\" are of types that do not compare";
        throw xOBL_Exception(fbl::kCanNotRelate, text.c_str());
    }
}

OBL_DataBase* DataBaseOf(FBL_BaseField* field) {
    OBL_BaseObject* object = ObjectOf(field);
    return object ? object->GetOBLDataBase() : nullptr;
}

// The record is live in the field's table.
bool IsLive(FBL_BaseField* field, uint32_t record) {
    FBL_FieldTable* table = field->GetTable();
    FBL_DataBaseFile* records = table ? table->GetRecordFile() : nullptr;
    return records && record <= records->GetMaxRecordID() && records->TestBit(record);
}

void ClearCacheWindow(FBL_BaseField* field) {
    if (FBL_EmbededFile* values = field ? field->GetValueFile() : nullptr; values && values->IsOpen())
        values->SetCacheWindow(0, 0);
}

// Readies the other side's key field for lookups (see the header): its
// index, stored as a flag on a writable database, in memory and in the
// temporary file on a read-only one.
OBL_KeyLookup PrepareKey(FBL_BaseField* own, FBL_BaseField* other) {
    OBL_KeyLookup lookup;
    ClearCacheWindow(own);
    if (!other) return lookup;
    lookup.mField = other;
    OBL_DataBase* db = DataBaseOf(other);
    if (other->HasFlag(fbl::kFieldIndexed) || other->GetType() == fbl::kTypeRecID) {
        other->EnsureIndex();
        return lookup;
    }
    if (!db || !db->IsReadOnly()) {
        other->SetFlags(fbl::kFieldIndexed, true);
        return lookup;
    }
    // Read-only: nothing is stored. The flag is set in memory only and the
    // index made in the database's temporary file, built there, and gone
    // again at EndLookup.
    FieldDescriptor* descriptor = other->GetDescriptor();
    if (!descriptor) return lookup;
    descriptor->mFlags = static_cast<uint16_t>(descriptor->mFlags | fbl::kFieldIndexed);
    lookup.mFlagSetInMemory = 1;
    FBL_CleanUpOnFailure(
        [&] {
            other->CreateIndexIfNeeded();
            if (FBL_SecondaryIndex* index = other->GetIndex()) index->ReattachDataFile();
            other->EnsureIndex();
        },
        [&] {
            FBL_DropFailure([&] { other->ClearFlags(fbl::kFieldIndexed, false); });
            descriptor->mFlags = static_cast<uint16_t>(descriptor->mFlags & ~fbl::kFieldIndexed);
        });
    return lookup;
}

void EndKeys(std::vector<OBL_KeyLookup>& lookups) {
    FBL_FirstFailure failure;
    for (OBL_KeyLookup& lookup : lookups) {
        FBL_BaseField* f = lookup.mField;
        if (!f) continue;
        failure.Run([&] { ClearCacheWindow(f); });
        if (lookup.mFlagSetInMemory) {
            // The session's index goes with its flag; nothing was stored.
            failure.Run([&] { f->ClearFlags(fbl::kFieldIndexed, false); });
        } else if (f->HasFlag(fbl::kFieldIndexed)) {
            failure.Run([&] { f->EnsureIndex(); });
        }
    }
    lookups.clear();
    failure.Raise();
}

} // namespace

// ---------------------------------------------------------------- key pairs

bool obl::KeyFieldsComparable(const FBL_BaseField* a, const FBL_BaseField* b) {
    if (!a || !b) return false;
    const uint8_t ta = a->GetType();
    const uint8_t tb = b->GetType();
    if (IsText(ta) && IsText(tb)) return true;
    if (IntegerFormOf(ta).size && IntegerFormOf(tb).size) return true;
    // One type code compares as the type does, but values of different
    // sizes (binary fields of two lengths) would be read over each other.
    return ta == tb && a->GetValueSize() == b->GetValueSize();
}

FBL_ArraySet* obl::FindByKeyPair(FBL_BaseField* own, FBL_BaseField* other, uint32_t record) {
    if (record == 0) return nullptr;
    if (!own || !other || !IsLive(own, record)) return new FBL_ArraySet();
    // This side's value into a buffer of the lookup's own, so that neither
    // field's current value changes (only the record it names comes back).
    const uint32_t current = own->GetCurrentRecord();
    std::vector<uint8_t> value(own->GetValueSize() + 1, 0);
    bool isNull = false;
    FBL_CleanUpOnFailure(
        [&] {
            if (own->HasFlag(fbl::kFieldMethod)) {
                own->CalculateValue(record, value.data());
                isNull = own->IsNull();
            } else {
                FBL_BitSetFile* nulls = own->GetNullFile();
                isNull = nulls && nulls->TestBit(record);
                if (!isNull) own->LoadRecord(record, value.data());
            }
        },
        [&] { own->SetCurrentRecord(current); });
    own->SetCurrentRecord(current);
    // A NULL key matches nothing.
    if (isNull) return new FBL_ArraySet();

    const uint8_t ownType = own->GetType();
    const uint8_t otherType = other->GetType();
    std::vector<uint8_t> key(other->GetValueSize() + 1, 0);
    if (IsText(ownType) && IsText(otherType)) {
        // As text, cut to the other field's length.
        value[own->GetValueSize()] = 0;
        const size_t length = std::strlen(reinterpret_cast<const char*>(value.data()));
        const size_t n = std::min<size_t>(length, other->GetMaxTextLength());
        std::memcpy(key.data(), value.data(), std::min<size_t>(n, key.size() - 1));
    } else if (IntegerFormOf(ownType).size && IntegerFormOf(otherType).size) {
        const Integer n = DecodeInteger(value.data(), IntegerFormOf(ownType));
        // A number the other type cannot hold matches nothing.
        if (!EncodeInteger(n, IntegerFormOf(otherType), key.data())) return new FBL_ArraySet();
    } else if (ownType == otherType && own->GetValueSize() == other->GetValueSize()) {
        std::memcpy(key.data(), value.data(), own->GetValueSize());
    } else {
        RequireComparable(own, other);
    }
    FBL_ArraySet* found = other->FindEqualAsArray(key.data());
    if (found) found->Sort();
    return found ? found : new FBL_ArraySet();
}

// ---------------------------------------------------------------- OBL_RdbRelation

OBL_RdbRelation::OBL_RdbRelation(FBL_BaseField* left, FBL_BaseField* right, bool fieldLink, const char* name)
    : OBL_Relation(DataBaseOf(left), name, fieldLink), mLeft(left), mRight(right) {
    RequireComparable(left, right);
    OBL_BaseObject* leftObject = ObjectOf(left);
    OBL_BaseObject* rightObject = ObjectOf(right);
    if (!leftObject || !rightObject) throw xFBL_Exception(fbl::kAssertionNull);
    // A Unique key makes its side the single side.
    AddBranch(leftObject, left->HasFlag(fbl::kFieldUnique) ? 1 : 0, 0, fieldLink)->mKeyField = left;
    AddBranch(rightObject, right->HasFlag(fbl::kFieldUnique) ? 1 : 0, 0, fieldLink)->mKeyField = right;
}

OBL_RdbRelation::~OBL_RdbRelation() { FBL_DropFailure([&] { EndKeys(mLookups); }); }

OBL_RelationBranch* OBL_RdbRelation::AddBranch(OBL_BaseObject* object, uint16_t relationType, uint8_t control,
                                               bool doNotRegister) {
    if (mBranches.size() >= 2) FBL_RaiseAssertion();
    return OBL_Relation::AddBranch(object, relationType, control, doNotRegister);
}

void OBL_RdbRelation::ForgetObject(OBL_BaseObject* object) {
    if (ObjectOf(mLeft) == object) mLeft = nullptr;
    if (ObjectOf(mRight) == object) mRight = nullptr;
    for (OBL_KeyLookup& lookup : mLookups)
        if (ObjectOf(lookup.mField) == object) lookup.mField = nullptr;
    OBL_Relation::ForgetObject(object);
}

void OBL_RdbRelation::PrepareLookup(OBL_BaseObject* object) {
    const bool fromLeft = FindBranch(object) == 1;
    mLookups.push_back(PrepareKey(fromLeft ? mLeft : mRight, fromLeft ? mRight : mLeft));
}

void OBL_RdbRelation::EndLookup() {
    ClearCacheWindow(mLeft);
    ClearCacheWindow(mRight);
    EndKeys(mLookups);
}

FBL_ArraySet* OBL_RdbRelation::FindLinkedRecords(OBL_BaseObject* object, uint32_t record) {
    if (record == 0) return nullptr;
    // An object on neither side has no partners here.
    const uint16_t branch = FindBranch(object);
    if (branch == 0) return new FBL_ArraySet();
    const bool fromLeft = branch == 1;
    return obl::FindByKeyPair(fromLeft ? mLeft : mRight, fromLeft ? mRight : mLeft, record);
}

// The way back, from the right side: a self-join's second alias finds the
// first alias's records through it (FindLinkedRecords, for an object on
// both sides, always reads from the left).
FBL_ArraySet* OBL_RdbRelation::FindLinkingRecords(OBL_BaseObject* object, uint32_t record) {
    if (record == 0) return nullptr;
    if (GetBranchObject(2) != object) return new FBL_ArraySet();
    return obl::FindByKeyPair(mRight, mLeft, record);
}

// ---------------------------------------------------------------- OBL_RdbRelationMult

OBL_RdbRelationMult::OBL_RdbRelationMult(bool fieldLink, const char* name)
    : OBL_Relation(nullptr, name, fieldLink) {
    mKeys.reserve(20);
}

OBL_RdbRelationMult::~OBL_RdbRelationMult() { FBL_DropFailure([&] { EndKeys(mLookups); }); }

void OBL_RdbRelationMult::AddKeyField(FBL_BaseField* left, FBL_BaseField* right) {
    RequireComparable(left, right);
    if (!mKeys.empty()) {
        // Every pair joins the same two objects, the same way round.
        if (ObjectOf(left) != ObjectOf(mKeys[0]) || ObjectOf(right) != ObjectOf(mKeys[1])) FBL_RaiseAssertion();
    } else if (!mDataBase) {
        mDataBase = DataBaseOf(left);
    }
    mKeys.push_back(left);
    mKeys.push_back(right);
}

bool OBL_RdbRelationMult::IsLeftSide(OBL_BaseObject* object) const {
    return !mKeys.empty() && object && ObjectOf(mKeys[0]) == object;
}

void OBL_RdbRelationMult::ForgetObject(OBL_BaseObject* object) {
    for (FBL_BaseField*& f : mKeys)
        if (ObjectOf(f) == object) f = nullptr;
    for (OBL_KeyLookup& lookup : mLookups)
        if (ObjectOf(lookup.mField) == object) lookup.mField = nullptr;
    OBL_Relation::ForgetObject(object);
}

void OBL_RdbRelationMult::PrepareLookup(OBL_BaseObject* object) {
    const bool fromLeft = IsLeftSide(object);
    for (size_t i = 0; i + 1 < mKeys.size(); i += 2)
        mLookups.push_back(PrepareKey(fromLeft ? mKeys[i] : mKeys[i + 1], fromLeft ? mKeys[i + 1] : mKeys[i]));
}

void OBL_RdbRelationMult::EndLookup() {
    for (FBL_BaseField* f : mKeys) ClearCacheWindow(f);
    EndKeys(mLookups);
}

FBL_ArraySet* OBL_RdbRelationMult::FindLinkedRecords(OBL_BaseObject* object, uint32_t record) {
    if (record == 0) return nullptr;
    const bool fromLeft = IsLeftSide(object);
    // An object on neither side has no partners here.
    if (!fromLeft && (mKeys.size() < 2 || ObjectOf(mKeys[1]) != object)) return new FBL_ArraySet();
    std::unique_ptr<FBL_ArraySet> result;
    for (size_t i = 0; i + 1 < mKeys.size(); i += 2) {
        std::unique_ptr<FBL_ArraySet> pair(
            obl::FindByKeyPair(fromLeft ? mKeys[i] : mKeys[i + 1], fromLeft ? mKeys[i + 1] : mKeys[i], record));
        if (!result) {
            result = std::move(pair);
        } else {
            result.reset(result->MakeIntersection(pair.get()));
        }
        if (!result || result->GetCount() == 0) break;
    }
    return result ? result.release() : new FBL_ArraySet();
}

// The way back, from the right side (see OBL_RdbRelation).
FBL_ArraySet* OBL_RdbRelationMult::FindLinkingRecords(OBL_BaseObject* object, uint32_t record) {
    if (record == 0) return nullptr;
    if (mKeys.size() < 2 || ObjectOf(mKeys[1]) != object) return new FBL_ArraySet();
    std::unique_ptr<FBL_ArraySet> result;
    for (size_t i = 0; i + 1 < mKeys.size(); i += 2) {
        std::unique_ptr<FBL_ArraySet> pair(obl::FindByKeyPair(mKeys[i + 1], mKeys[i], record));
        if (!result) {
            result = std::move(pair);
        } else {
            result.reset(result->MakeIntersection(pair.get()));
        }
        if (!result || result->GetCount() == 0) break;
    }
    return result ? result.release() : new FBL_ArraySet();
}
