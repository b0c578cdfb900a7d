// ODK_BaseObject: the public handle of one table (an engine OBL_BaseObject).
//
// Fields. The field list holds the API fields in the engine's order after
// the RecID field at position 0, which the constructor makes ("RecID", a
// ULong). Clients number fields from 1 and never see RecID: GetField(i)
// gives position i for 1 <= i < count, GetFieldIndex gives the position (0
// for RecID and for a field not listed); FindField searches the whole list,
// RecID included, without regard to case. A client may derive from it and
// declare typed fields as members: while its constructor runs it is
// CurrentBaseObject, so each member field appends itself after RecID in
// declaration order; the database binds them at Create or Open.
//
// Binding. Unbound when declared or made by CreateBaseObject; bound by the
// database's Create, Open or wrapping; unbound again by the database's
// closing Close. While unbound the queries answer 0, false or none
// (GetFieldCount, GetRecordCount, GetMaxRecID, GetCurrentRecID,
// IsRecordAlive, GetRecordLockOwner, the moves, FindField and GetField
// work on the list); every operation that reads or changes records or the
// schema raises 327 (the database is not open), never a dereference of
// nothing.
//
// Records are those of the engine object's own table; the current record is
// the engine's. Find, GetAllRecords, MakeEmptySet, Sort and SortByFields
// hand out sets that the caller deletes. Sort and SortByFields take the
// set they are given (the engine's sort owns it from the call on, also when
// the answer is none).
//
// Lifetime. The base object deletes its fields (RecID included) when it is
// deleted; RemoveField and ChangeFieldType delete the field they replace.
// It leaves its database's list from the destructor. Its database deletes
// it at release, RemoveBaseObject deletes it, or the client deletes it
// earlier. Registered in API_Registry (kBaseObject) from constructor to
// destructor.
//
// Threads: the host's thread only.
#ifndef OSTROVANE_API_ODK_BASEOBJECT_H
#define OSTROVANE_API_ODK_BASEOBJECT_H

#include <cstdint>
#include <utility>
#include <vector>

#include "api/ODK_Api.h"
#include "core/FBL_Array.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_String.h"

class FBL_ArraySet;
class FBL_BaseField;
class FBL_BitSet;
class FBL_Set;
class OBL_BaseObject;
class OBL_DataBase;
class ODK_DataBase;
class ODK_Field;
class ODK_Link;
class ODK_Boolean;
class ODK_Byte;
class ODK_Short;
class ODK_UShort;
class ODK_Medium;
class ODK_UMedium;
class ODK_Long;
class ODK_ULong;
class ODK_LLong;
class ODK_ULLong;
class ODK_Float;
class ODK_Double;
class ODK_Date;
class ODK_Time;
class ODK_DateTime;
class ODK_String;
class ODK_VarChar;
class ODK_FixedBinary;
class ODK_VarBinary;
class ODK_BLOB;
class ODK_Text;
class ODK_Picture;
class ODK_ObjectPtr;

// The argument of Find: groups of {field, value text} pairs; a record is
// found when it satisfies every pair of at least one group. The value text
// goes to the engine's search set unchanged.
struct ODK_FindPair {
    ODK_Field* field;
    FBL_String value;
};

class ODK_FindGroup {
public:
    void AddPair(ODK_Field* field, const char* value) { mPairs.push_back(ODK_FindPair{field, FBL_String(value)}); }
    uint32_t GetCount() const { return static_cast<uint32_t>(mPairs.size()); }
    const ODK_FindPair& GetPair(uint32_t index) const { return mPairs[index]; }

private:
    std::vector<ODK_FindPair> mPairs;
};

class ODK_FindRequest {
public:
    ODK_FindGroup* AddGroup() {
        mGroups.emplace_back();
        return &mGroups.back();
    }
    // 1-based; none for 0 or beyond the count.
    ODK_FindGroup* GetGroup(uint16_t position) {
        return position >= 1 && position <= mGroups.size() ? &mGroups[position - 1] : nullptr;
    }
    uint16_t GetGroupCount() const { return static_cast<uint16_t>(mGroups.size()); }

private:
    std::vector<ODK_FindGroup> mGroups;
};

// One key of SortByFields.
struct ODK_SortEntry {
    ODK_Field* field;
    uint8_t ascending;
};
using ODK_SortList = std::vector<ODK_SortEntry>;

class ODK_BaseObject {
public:
    // At most 255 characters of the name are kept. 308 when no database is
    // current; otherwise the object joins CurrentDataBase's list, becomes
    // CurrentBaseObject and makes its RecID field.
    explicit ODK_BaseObject(const char* name);
    ODK_BaseObject(const ODK_BaseObject&) = delete;
    ODK_BaseObject& operator=(const ODK_BaseObject&) = delete;

    // ---- virtual operations, in the order of their slots

    virtual ~ODK_BaseObject();
    virtual uint32_t GetLinkCount() const { return 0; }
    virtual const char* GetName() const { return mName.c_str(); }
    // Renames the engine object when bound, then the wrapper.
    virtual void SetName(const char* name);
    // The engine object's field count (RecID not counted); 0 unbound.
    virtual uint16_t GetFieldCount() const;
    virtual ODK_Field* FindField(const char* name) const;
    virtual ODK_Field* GetField(uint32_t index) const;
    virtual uint32_t GetFieldIndex(const ODK_Field* field) const;
    virtual uint32_t GetRecordCount() const;
    virtual uint32_t GetMaxRecID() const;
    virtual void SetBlank();
    virtual uint32_t AddRecord();
    virtual void UpdateRecord();
    virtual bool DeleteRecord();
    virtual void DeleteAllRecords();
    virtual void DeleteRecords(FBL_Set* set);
    virtual bool FirstRecord();
    virtual bool LastRecord();
    virtual bool NextRecord();
    virtual bool PriorRecord();
    virtual uint32_t GetCurrentRecID() const;
    virtual bool GoToRecord(uint32_t recID);
    // False for 0, while unbound and beyond the live-record bits.
    virtual bool IsRecordAlive(uint32_t recID) const;
    virtual bool LockRecord(uint32_t recID);
    virtual void UnlockRecord(uint32_t recID);
    virtual uint32_t GetRecordLockOwner(uint32_t recID);
    virtual FBL_BitSet* GetAllRecords();
    virtual FBL_BitSet* MakeEmptySet();
    // None when no group gave a set. 327 unbound; a pair whose field is
    // none or unbound raises 308.
    virtual FBL_BitSet* Find(ODK_FindRequest* request);
    // A key that is none, unbound or not of this base object raises 308
    // (the set is deleted then too).
    virtual FBL_ArraySet* Sort(FBL_Set* set, ODK_Field* field, bool ascending);
    virtual FBL_ArraySet* SortByFields(FBL_Set* set, const ODK_SortList& list);
    virtual void Flush();
    // A new stored field of the engine object, wrapped and placed at the
    // engine's position; none when the engine makes none (a name in use, a
    // type without class). For type 15 the parameter is the target
    // ODK_BaseObject (or none).
    virtual ODK_Field* AddField(const char* name, uint8_t type, uintptr_t parameter = 0, uintptr_t extra = 0,
                                const char* method = nullptr);
    // The engine field goes, then the API field is deleted.
    virtual void RemoveField(ODK_Field* field);
    // The new API field at the old one's position; when the engine gives no
    // new field, none, and the old API field stays as it was.
    virtual ODK_Field* ChangeFieldType(ODK_Field* field, uint8_t type, uint32_t parameter = 0);

    virtual ODK_Boolean* AddBooleanField(const char* name, const char* method = nullptr);
    virtual ODK_Byte* AddByteField(const char* name, const char* method = nullptr);
    virtual ODK_Short* AddShortField(const char* name, const char* method = nullptr);
    virtual ODK_UShort* AddUShortField(const char* name, const char* method = nullptr);
    virtual ODK_Medium* AddMediumField(const char* name, const char* method = nullptr);
    virtual ODK_UMedium* AddUMediumField(const char* name, const char* method = nullptr);
    virtual ODK_Long* AddLongField(const char* name, const char* method = nullptr);
    virtual ODK_ULong* AddULongField(const char* name, const char* method = nullptr);
    virtual ODK_LLong* AddLLongField(const char* name, const char* method = nullptr);
    virtual ODK_ULLong* AddULLongField(const char* name, const char* method = nullptr);
    virtual ODK_Float* AddFloatField(const char* name, const char* method = nullptr);
    virtual ODK_Double* AddDoubleField(const char* name, const char* method = nullptr);
    virtual ODK_Date* AddDateField(const char* name, const char* method = nullptr);
    virtual ODK_Time* AddTimeField(const char* name, const char* method = nullptr);
    virtual ODK_DateTime* AddDateTimeField(const char* name, const char* method = nullptr);
    virtual ODK_String* AddStringField(const char* name, uint16_t maxLength, const char* language = nullptr,
                                       const char* method = nullptr);
    virtual ODK_VarChar* AddVarCharField(const char* name, uint16_t maxLength, const char* language = nullptr,
                                         const char* method = nullptr);
    virtual ODK_FixedBinary* AddFixedBinaryField(const char* name, uint16_t length, const char* method = nullptr);
    virtual ODK_VarBinary* AddVarBinaryField(const char* name, uint16_t maxLength, const char* method = nullptr);
    virtual ODK_BLOB* AddBLOBField(const char* name, uint32_t segmentSize);
    virtual ODK_Text* AddTextField(const char* name, uint32_t segmentSize, const char* language = nullptr,
                                   const char* method = nullptr);
    virtual ODK_Picture* AddPictureField(const char* name, uint32_t segmentSize);
    virtual ODK_ObjectPtr* AddObjectPtrField(const char* name, ODK_BaseObject* target, uint8_t deletionControl);

    // An unbound API field of the type with its default settings, appended
    // to CurrentBaseObject; none for a type code without API class.
    virtual ODK_Field* MakeFieldByType(const char* name, uint8_t type);

    // ---- the rest

    // True when some database of OpenDataBaseList lists the pointer among
    // its base objects.
    static bool IsValidReference(const void* pointer);

    void SetEncryption(const FBL_EncryptionKeyPtr& key);
    void ChangeEncryption(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey);

    // The API field of an engine field of the bound object, placed at the
    // engine's position; none for none.
    ODK_Field* WrapField(FBL_BaseField* field);
    // An API field for a cursor: bound, owned by this base object but not in
    // its list (the cursor deletes it).
    ODK_Field* WrapFieldForCursor(FBL_BaseField* field);
    // Wraps every engine field when the list has fewer than the engine's.
    void SyncFields();
    // At the database's Create: makes, sets up and attaches the engine field
    // of every declared field.
    void CreateEngineFields();

    // ---- binding (the database calls these)

    OBL_BaseObject* GetBaseObject() const { return mBaseObject; }
    // Binds the object and its RecID field to the engine's ("RecID").
    void Bind(OBL_BaseObject* object);
    // The open's binding of this wrapper: the engine base object it was
    // bound to before (by id), else the user base object of its name (524
    // when none); then every field at positions 1 .. to the engine field it
    // was bound to before (by catalogue item), else to the one of its name
    // (525 for a stored field the list lacks, and for a listed field the
    // stored object lacks). Binding by identity first means a name the
    // wrapper keeps shorter than the engine's binds again.
    void Rebind(OBL_DataBase* db);
    // The object and every field lose their engine objects.
    void Unbind();
    ODK_DataBase* GetDataBase() const { return mDataBase; }
    // The database forgets this wrapper at its release (the slot cleared
    // before the delete).
    void ForgetDataBase() { mDataBase = nullptr; }
    ODK_ULong* GetRecIDField() const { return mRecIDField; }
    // 327 while unbound.
    OBL_BaseObject* RequireBound() const;

    // ---- the lists (the field and link constructors and destructors)

    // The whole field list, 0-based positions (RecID at 0).
    uint32_t GetFieldListCount() const { return uint32_t(mFields.size()); }
    ODK_Field* GetFieldAt(uint32_t position) const { return position < mFields.size() ? mFields[position] : nullptr; }
    void AppendField(ODK_Field* field);
    // Takes the field out of the list without deleting it.
    void DetachField(ODK_Field* field);
    uint32_t GetLinkListCount() const { return uint32_t(mLinks.size()); }
    ODK_Link* GetLinkAt(uint32_t position) const { return position < mLinks.size() ? mLinks[position] : nullptr; }
    void AddLink(ODK_Link* link);
    void RemoveLink(ODK_Link* link);

    // ---- the client's fields

    void SetClientRef(ODK_BaseObject** ref) { mClientRef = ref; }
    void SetClientData(uint32_t data) { mClientData = data; }
    uint32_t GetClientData() const { return mClientData; }
    void SetOnRelease(ODK_ReleaseProc proc) { mOnRelease = proc; }

protected:
    // Makes the API field of an engine field (shared by the two wraps).
    ODK_Field* MakeApiField(FBL_BaseField* field, bool forCursor);
    // Deletes every listed field (each leaves the list from its destructor).
    void DeleteFields();
    // Moves the field to the 0-based position of the list.
    void MoveField(ODK_Field* field, uint32_t position);
    // The field bound to the engine field; none when none is.
    ODK_Field* FieldOfEngine(const FBL_BaseField* field) const;
    // Binds the field and remembers the engine field's catalogue item.
    void BindField(ODK_Field* field, FBL_BaseField* engine);
    // The catalogue item a field was last bound to, 0 when none.
    uint32_t ItemOf(const ODK_Field* field) const;

    FBL_String mName;
    std::vector<ODK_Field*> mFields;
    ODK_DataBase* mDataBase = nullptr;
    ODK_ULong* mRecIDField = nullptr;
    ODK_Field* mRecIDBase = nullptr;
    OBL_BaseObject* mBaseObject = nullptr;
    std::vector<ODK_BaseObject*> mChildren;
    std::vector<ODK_Link*> mLinks;
    ODK_BaseObject** mClientRef = nullptr;
    uint32_t mClientData = 0;
    ODK_ReleaseProc mOnRelease = nullptr;
    // The identities last bound (kept across a close): the engine object's
    // id and each field's catalogue item.
    int32_t mEngineID = 0;
    std::vector<std::pair<const ODK_Field*, uint32_t>> mFieldItems;
};

#endif
