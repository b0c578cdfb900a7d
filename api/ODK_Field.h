// ODK_Field: the public handle of one field of a table, the virtual base of
// every typed field class of the API (api/ODK_FieldTypes.h, api/ODK_Link.h).
//
// A field is declared before its database exists or made for an engine
// field found in a stored database. Declared, it only records its settings
// (name, type code, flags, method text and what its type adds); creating the
// database makes the engine field and pushes the settings into it
// (ApplySettings); opening binds the field to the stored engine field; the
// database's last Close unbinds it again (BindEngineField(nullptr)). While
// bound the engine field is the truth: name, flags and method text are read
// from it, and the copies kept here serve the unbound state.
//
// Value operations forward to the engine field's current value (its value
// buffer); the record is written by the base object's AddRecord or
// UpdateRecord. Everything that needs the engine field raises
// xFBL_Exception 327 ("Database is not opened", with a text naming the
// field) while the field is unbound, for instance while its database is
// closed: a handle a client keeps across a close is never a dereference of
// nothing.
//
// Ownership: the field belongs to its owner base object (CurrentBaseObject
// when it was constructed), whose field list it joins in the constructor
// and leaves in the destructor; the base object deletes the fields still
// listed when it goes. A field without owner (a cursor's) belongs to whoever
// made it. The engine field is never owned. Every field registers in
// API_Registry as ApiKind::kField when constructed and leaves it when
// destroyed. Threads: the host's thread only (construction reads the
// unguarded CurrentBaseObject).
#ifndef OSTROVANE_API_ODK_FIELD_H
#define OSTROVANE_API_ODK_FIELD_H

#include <cstdint>

#include "api/ODK_Api.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_String.h"

class FBL_ApplyFormula;
class FBL_ArraySet;
class FBL_BaseField;
class FBL_BitSet;
class FBL_ConstFormula;
class FBL_Formula;
class FBL_Set;
class FBL_UseFormula;
class ODK_BaseObject;
class ODK_Link;

class ODK_Field {
public:
    // Names longer than this are cut to their first kMaxNameLength bytes.
    static constexpr uint32_t kMaxNameLength = 32;

    // Copies at most 32 bytes of the name, records type code and flags,
    // joins CurrentBaseObject's field list (none: no owner) and registers.
    ODK_Field(const char* name, uint8_t typeCode, uint16_t flags);
    ODK_Field(const ODK_Field&) = delete;
    ODK_Field& operator=(const ODK_Field&) = delete;

    // ---- virtual operations, in slot order ----

    // Clears the client's pointer and calls the release callback, leaves
    // the owner's field list and the registry. The engine field is not
    // touched.
    virtual ~ODK_Field();
    // The link side of a pointer field; none for every other class.
    virtual ODK_Link* GetLinkPart();
    // The engine field's value size; 0 unbound.
    virtual uint32_t GetValueSize() const;
    // The engine field's name when bound, else the declared one.
    virtual const char* GetNameText() const;
    // The declared name (cut to 32 bytes) and, when bound, the engine
    // field's name, stored.
    virtual void SetName(const char* name);
    // NULL value; nothing unbound.
    virtual void SetNull();
    // The engine field's answer; false unbound.
    virtual bool IsNull() const;
    // The value's text form (empty for NULL). Bound field required.
    virtual void GetString(FBL_String& out);
    // The text form into the buffer (maxLength bytes with the NUL); returns
    // the position of the NUL. Bound field required.
    virtual char* GetText(char* buffer, uint32_t maxLength);
    // The value from text. Bound field required.
    virtual void SetString(const char* text);
    // Searches of the engine field: new sets the caller deletes (or none).
    // Bound field required, except FindNull and FindNotNull (none unbound).
    virtual FBL_BitSet* FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive);
    virtual FBL_BitSet* FindValue(const void* value);
    virtual bool FindFirst(uint32_t* count);
    virtual FBL_ArraySet* FindRangeAsArray(const void* low, bool lowInclusive, const void* high,
                                           bool highInclusive);
    virtual FBL_BitSet* FindNull();
    virtual FBL_BitSet* FindNotNull();
    // New formula tasks over the engine field; the caller runs and deletes
    // them. UseFormula hands a BLOB-family field's bytes to the formula.
    // Bound field required.
    virtual FBL_ApplyFormula* ApplyFormula(FBL_Formula* formula, FBL_Set* set, bool take, const char* name);
    virtual FBL_UseFormula* UseFormula(FBL_ConstFormula* formula, FBL_Set* set, bool take, const char* name);
    // The engine field's value buffer; none unbound.
    virtual uint8_t* GetValuePointer();
    // The engine field's NULL flag becomes the argument and its value counts
    // as changed; nothing unbound.
    virtual void SetNullFlag(bool isNull);
    // Pushes the declared type settings into the freshly made engine field
    // (nothing is stored); nothing here.
    virtual void ApplySettings();

    // ---- other operations ----

    // The method (formula) text: the engine field's when bound, else the
    // declared one; none when the field has none.
    const char* GetMethodText() const;
    // The declared method text (none when none), bound or not: what the
    // base object's Create gives the new engine field, which it binds first.
    const char* GetDeclaredMethodText() const { return mMethod ? mMethod->c_str() : nullptr; }
    // Declares the text and, when bound, sets it on the engine field
    // (stored, compiled), then takes the engine field's flags. A bound field
    // whose engine field does not take the text (a field with stored values
    // never becomes calculated, and a method is never removed) raises 303
    // and keeps what it had.
    void SetMethodText(const char* text);
    // All bits of the mask set (the engine field's flags when bound).
    bool IsFlagSet(uint16_t mask) const;
    // When bound the engine field's flags change (stored) and are copied
    // back; unbound only the declared flags change.
    void SetFlag(uint16_t mask);
    void ClearFlag(uint16_t mask);
    // The engine field's key check and re-encryption; nothing unbound.
    void SetEncryption(const FBL_EncryptionKeyPtr& key);
    void ChangeEncryption(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey);

    // ---- state ----

    uint8_t GetType() const { return mType; }
    // The declared (or last copied) flags.
    uint16_t GetFlags() const { return mFlags; }
    // The flags copied from an engine field when the field is made for it.
    void SetDeclaredFlags(uint16_t flags) { mFlags = flags; }
    ODK_BaseObject* GetOwner() const { return mOwner; }
    // For the cursor's fields, which are in no field list.
    void SetOwner(ODK_BaseObject* owner) { mOwner = owner; }
    // The owner's field list let the field go (the owner is being
    // destroyed or removed the field itself): the destructor does not
    // touch the owner again.
    void DetachFromOwner() { mOwner = nullptr; }
    bool IsBound() const { return mField != nullptr; }
    FBL_BaseField* GetEngineField() const { return mField; }
    // Binds the field to an engine field (none: unbound).
    void BindEngineField(FBL_BaseField* field) { mField = field; }
    // The bound engine field; 327 when unbound.
    FBL_BaseField& RequireEngineField() const;

    // What a client keeps with the field; the system only clears them.
    void SetClientRef(ODK_Field** ref) { mClientRef = ref; }
    void SetClientData(uint32_t data) { mClientData = data; }
    uint32_t GetClientData() const { return mClientData; }
    void SetOnRelease(ODK_ReleaseProc proc) { mOnRelease = proc; }

protected:
    // A getter's first step on a calculated field: the engine computes the
    // current record's value into its value buffer.
    void CalculateIfMethod();
    // A setter's last step: NULL cleared, value changed.
    void MarkValueSet();
    // The bound engine field's flags (a pointer field's Unique bit, which
    // the engine keeps apart, included).
    uint16_t EngineFlags() const;

    FBL_BaseField* mField = nullptr;
    ODK_BaseObject* mOwner = nullptr;
    FBL_String mName;
    uint16_t mFlags;
    uint8_t mType;
    FBL_String* mMethod = nullptr;
    ODK_Field** mClientRef = nullptr;
    uint32_t mClientData = 0;
    ODK_ReleaseProc mOnRelease = nullptr;
};

#endif
