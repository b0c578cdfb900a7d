/*
 * Implements the untyped part of a field handle, whose behaviour turns on whether mField is set.
 * Some operations answer from the declared copies or do nothing while it is null; others go
 * through RequireEngineField and throw. Changes to a bound field go to the engine first, and its
 * resulting flags are then read back into mFlags. The typed classes build on two helpers here:
 * CalculateIfMethod before a value is read and MarkValueSet after one is written. The constructor
 * and destructor keep the registry and the owner's field list in step.
 */
#include "api/ODK_Field.h"

#include <cstring>
#include <string>

#include "api/API_Registry.h"
#include "api/ODK_BaseObject.h"
#include "core/FBL_Exception.h"
#include "database/FBL_FormulaTasks.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/types/BF_ObjectPTR.h"

ODK_Field::ODK_Field(const char* name, uint8_t typeCode, uint16_t flags)
    : mName(name ? name : "", kMaxNameLength), mFlags(flags), mType(typeCode) {
    API_Registry& registry = API_Registry::Instance();
    // Registered before joining the owner, so a throw from AppendField has to be undone by hand
    // below: the destructor does not run for an object whose constructor threw. mOwner is set only
    // once the append succeeded.
    registry.Register(ApiKind::kField, this);
    ODK_BaseObject* owner = CurrentBaseObject;
    if (owner) {
        try {
            owner->AppendField(this);
        } catch (...) {
            registry.Unregister(this);
            throw;
        }
        mOwner = owner;
    }
}

ODK_Field::~ODK_Field() {
    // The client's pointer is nulled before the release callback runs, so the callback already
    // finds no handle there.
    if (mClientRef) {
        *mClientRef = nullptr;
        mClientRef = nullptr;
    }
    if (mOnRelease) mOnRelease(this);
    mClientData = 0;
    // mOwner is emptied before the call, so anything DetachField calls back on this field sees no
    // owner. Unregistering comes last: the callback and the detach still run on a registered
    // field.
    if (ODK_BaseObject* owner = mOwner) {
        mOwner = nullptr;
        owner->DetachField(this);
    }
    delete mMethod;
    mMethod = nullptr;
    API_Registry::Instance().Unregister(this);
}

FBL_BaseField& ODK_Field::RequireEngineField() const {
    if (!mField) {
        const std::string text = std::string("Field \"") + mName.c_str() + "\" is not bound: its database is not open";
        throw xFBL_Exception(fbl::kDatabaseIsNotOpened, text.c_str());
    }
    return *mField;
}

// The formula's result goes into the engine field's own value buffer, so a getter can read that
// buffer afterwards just as it reads a stored value.
void ODK_Field::CalculateIfMethod() {
    FBL_BaseField& field = RequireEngineField();
    if (field.IsMethod()) field.CalculateValue(field.GetCurrentRecord(), field.GetValuePointer());
}

void ODK_Field::MarkValueSet() { RequireEngineField().SetNullFlag(false); }

uint16_t ODK_Field::EngineFlags() const {
    // Dereferences mField without a test: callers check that the field is bound first.
    uint16_t flags = mField->GetFlags();
    // A pointer field keeps its Unique bit apart from the descriptor's
    // flags (its index repeats keys), so it is added here.
    if (const auto* pointer = dynamic_cast<const F_ObjectPTR*>(mField); pointer && pointer->IsOnePerTarget())
        flags |= fbl::kFieldUnique;
    return flags;
}

// ---- virtual operations

ODK_Link* ODK_Field::GetLinkPart() { return nullptr; }

uint32_t ODK_Field::GetValueSize() const { return mField ? mField->GetValueSize() : 0; }

const char* ODK_Field::GetNameText() const { return mField ? mField->GetName().c_str() : mName.c_str(); }

void ODK_Field::SetName(const char* name) {
    if (!name) return;
    // Engine field and handle get the same cut text: a name of 40 bytes leaves its first 32 in
    // both. The engine is renamed first, so if that throws mName keeps the old name.
    FBL_String cut(name, kMaxNameLength);
    if (mField) mField->SetName(cut.c_str(), true);
    mName = cut;
}

void ODK_Field::SetNull() {
    if (mField) mField->SetNull();
}

bool ODK_Field::IsNull() const { return mField ? mField->IsNull() : false; }

void ODK_Field::GetString(FBL_String& out) {
    FBL_String* text = RequireEngineField().GetValueAsString(0xFFFFFFFFu);
    // The engine hands over a string this method must delete, or none; none empties out instead of
    // leaving its former content.
    out = text ? *text : FBL_String();
    delete text;
}

char* ODK_Field::GetText(char* buffer, uint32_t maxLength) {
    return RequireEngineField().GetValueAsText(buffer, maxLength);
}

void ODK_Field::SetString(const char* text) { RequireEngineField().SetValueFromText(text ? text : ""); }

FBL_BitSet* ODK_Field::FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) {
    return RequireEngineField().FindRange(low, lowInclusive, high, highInclusive);
}

FBL_BitSet* ODK_Field::FindValue(const void* value) { return RequireEngineField().FindEqual(value); }

bool ODK_Field::FindFirst(uint32_t* count) { return RequireEngineField().FindFirst(count); }

FBL_ArraySet* ODK_Field::FindRangeAsArray(const void* low, bool lowInclusive, const void* high, bool highInclusive) {
    return RequireEngineField().FindRangeAsArray(low, lowInclusive, high, highInclusive);
}

FBL_BitSet* ODK_Field::FindNull() { return mField ? mField->FindNull() : nullptr; }

FBL_BitSet* ODK_Field::FindNotNull() { return mField ? mField->FindNotNull() : nullptr; }

FBL_ApplyFormula* ODK_Field::ApplyFormula(FBL_Formula* formula, FBL_Set* set, bool take, const char* name) {
    return new FBL_ApplyFormula(&RequireEngineField(), formula, set, take, name);
}

FBL_UseFormula* ODK_Field::UseFormula(FBL_ConstFormula* formula, FBL_Set* set, bool take, const char* name) {
    return new FBL_UseFormula(&RequireEngineField(), formula, set, take, name, true);
}

uint8_t* ODK_Field::GetValuePointer() { return mField ? mField->GetValuePointer() : nullptr; }

void ODK_Field::SetNullFlag(bool isNull) {
    if (mField) mField->SetNullFlag(isNull);
}

void ODK_Field::ApplySettings() {}

// ---- other operations

const char* ODK_Field::GetMethodText() const {
    if (mField) {
        const FieldDescriptor* descriptor = mField->GetDescriptor();
        return descriptor && descriptor->mMethodText ? descriptor->mMethodText->c_str() : nullptr;
    }
    return mMethod ? mMethod->c_str() : nullptr;
}

void ODK_Field::SetMethodText(const char* text) {
    if (mField) {
        // The engine keeps the formula of a calculated field only: a field
        // with stored values (or a text of none) is left as it is, which
        // must not read as done.
        if (text) mField->SetMethod(text, true, true);
        // Success is judged by reading the text back. If the engine still holds "a+1" after "a*2"
        // was asked for, the comparison fails and the throw comes before mFlags and mMethod
        // change.
        const char* now = GetMethodText();
        if (!text || !now || std::strcmp(now, text) != 0) {
            const std::string message =
                std::string("Field \"") + GetNameText() + "\" keeps its values: its method cannot be changed so";
            throw xFBL_Exception(fbl::kFieldError, message.c_str());
        }
        mFlags = EngineFlags();
    }
    // Copied before the old text is deleted, because text may point into it (GetDeclaredMethodText
    // returns such a pointer). A failed allocation also leaves mMethod intact.
    FBL_String* copy = text ? new FBL_String(text) : nullptr;
    delete mMethod;
    mMethod = copy;
}

bool ODK_Field::IsFlagSet(uint16_t mask) const {
    const uint16_t flags = mField ? EngineFlags() : mFlags;
    // Flags 5 with mask 3 give 1, not 3, hence false: one matching bit is not enough. A mask of 0
    // is true.
    return (flags & mask) == mask;
}

void ODK_Field::SetFlag(uint16_t mask) {
    if (mField) {
        mField->SetFlags(mask, true);
        // Read back instead of or-ing in the mask, so that mFlags mirrors what the engine field
        // really holds.
        mFlags = EngineFlags();
    } else {
        mFlags = static_cast<uint16_t>(mFlags | mask);
    }
}

void ODK_Field::ClearFlag(uint16_t mask) {
    if (mField) {
        mField->ClearFlags(mask, true);
        mFlags = EngineFlags();
    } else {
        mFlags = static_cast<uint16_t>(mFlags & ~mask);
    }
}

void ODK_Field::SetEncryption(const FBL_EncryptionKeyPtr& key) {
    if (!mField) return;
    const FBL_EncryptionKeyPtr held = key;
    mField->CheckEncryptionKey(held);
}

void ODK_Field::ChangeEncryption(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey) {
    if (!mField) return;
    const FBL_EncryptionKeyPtr heldOld = oldKey;
    const FBL_EncryptionKeyPtr heldNew = newKey;
    mField->Encrypt(heldOld, heldNew);
}
