// OBL_BaseObject: a base object (a user-level table with its inheritance
// chain) of the object layer.
//
// The field layer sees it through FBL_FieldOwner (fields/interfaces/FBL_FieldOwner.h:
// the identifier, the catalogue item, the ciphers, the database and the few
// operations fields call); this class implements that interface.
//
// Shape. A base object is a chain of OBL_ObjectTable, one per level of its
// inheritance tree, root first, its own level last (the own table). Its
// field list holds, level by level, each table's fields after the table's
// system fields ("RecID", "TablePtr" are not listed). A child inherits from
// its parent by InheritanceType:
//   1  a child record extends a parent record: one logical record spans
//      every level; deleting it removes the parts of every level of type 1
//      upwards; a parent record with an extension is deleted through it.
//   2  a child record refers to a parent record without owning it:
//      deleting the child record leaves the parent's; deleting a parent
//      record first deletes the child records that refer to it.
// All children of one base object share one InheritanceType (521 otherwise).
//
// Making one (OBL_DataBase::NewBaseObject, the schema readers, the
// catalogue factories): the constructor registers the object in its
// database (temporary objects, id < 0, apart), then Finish builds the chain
// (the parent's levels copied, the own table appended with its system
// fields) and enters the object among its parent's children; fields of the
// own level are attached with AttachField; InitTables creates or opens the
// storage of every level.
//
// Records. Every record operation acts on the own table's current record.
// On a read-only database AddRecord, UpdateRecord, DeleteRecord and
// DeleteAllRecords raise kFBL_NoWritePermission. A delete another thread's
// lock or a link refuses returns false and deletes nothing, at any level:
// the whole delete (child records of type-2 children, extended parent
// levels, every level's links) is checked before anything goes.
//
// Sorting (SortRecords) takes ownership of the set it is given on every
// path: the set is deleted whether the result is a sorted set or none (the
// first key by words included, where a caller could not tell the two
// apart). Records with equal keys in every sort item keep RecID order; NULLs
// sort first ascending, last descending.
//
// Ownership: the object owns its chain of tables (which own the fields) and
// counted references to its ciphers; the children, links and field arrays
// do not own. The database and the parent are not owned and outlive it.
// Threads: the host's thread only. While a constructor runs, the object is
// the process-wide "base object under construction" (CurrentBaseObject),
// which field constructors may read.
#ifndef OSTROVANE_DATABASE_OBL_BASEOBJECT_H
#define OSTROVANE_DATABASE_OBL_BASEOBJECT_H

#include <cstdint>
#include <vector>

#include "core/FBL_Array.h"
#include "core/FBL_String.h"
#include "database/OBL_Object.h"
#include "fields/interfaces/FBL_FieldOwner.h"

class FBL_ArraySet;
class FBL_BitSet;
struct FBL_ConditionTree;
class FBL_FileStream;
class FBL_Set;
class OBL_DataBase;
class OBL_KeyChange;
class OBL_Link;
class OBL_ObjectTable;
class OBL_SearchGroup;
class OBL_SearchSet;
class OBL_SortOrder;
class OBL_SysItem;

namespace fbl {
// The catalogue properties of a base object's item (kind -2).
enum BaseObjectProperty : int32_t {
    kCatalogueBaseObject = -2,
    kPropBaseObjectName = -200,
    kPropBaseObjectEncrypted = -201,
    kPropBaseObjectID = -202,
    kPropBaseObjectParent = -203,
    kPropInheritanceType = -204,
    kPropAbstract = -205,
    kPropBaseObjectEncryptedExample = -206,
};
// Ids of the two catalogue tables.
constexpr int32_t kSysItemDescriptionID = 0x7FFFFFFF;
constexpr int32_t kSysItemID = 0x7FFFFFFE;
} // namespace fbl

class OBL_BaseObject : public OBL_Object, public FBL_FieldOwner {
public:
    using TableArray = std::vector<OBL_ObjectTable*>;
    using ObjectArray = std::vector<OBL_BaseObject*>;
    using LinkArray = std::vector<OBL_Link*>;

    // Registers the object in the database (none: a free-standing object of
    // a test). inheritanceType is 1 or 2 for a child, ignored for a root.
    // systemTable: the catalogue's two tables (record files of kind 13).
    OBL_BaseObject(OBL_DataBase* db, const char* name, int32_t id, OBL_BaseObject* parent = nullptr,
                   uint8_t inheritanceType = 1, bool systemTable = false);

    // ---- OBL_Object

    // Takes itself out of its parent's children and the database's arrays,
    // releases the ciphers and deletes the chain.
    ~OBL_BaseObject() override;
    const char* GetName() const override { return mName.c_str(); }
    // Kind 1 the non-method fields, 2 the method fields, any other all.
    uint16_t GetFieldCount(int32_t kind = 0) const override;
    // Kind 0 a copy of all, 2 the method fields, any other the non-method
    // fields; a new array the caller deletes (not owning).
    FBL_FieldArray* GetFields(int32_t kind = 0) const override;
    // 1-based; none outside 1..count.
    FBL_BaseField* GetField(uint32_t position) const override;
    // "RecID" gives the own table's RecID field; else the first field of
    // that name, without regard to case; none when absent.
    FBL_BaseField* FindField(const char* name) const override;

    // ---- virtual operations of the base object, in the order of their slots

    // A new record of the fields' current values at every level; returns the
    // own level's RecID. 344 before anything is written when a unique value
    // would repeat at any level.
    virtual uint32_t AddRecord();
    // Every level's changed values of the current record, root first.
    virtual void UpdateRecord();
    // Deletes the current record (see the class comment); true when it went.
    // 523 for an abstract object with type-1 children none of which extends
    // the record.
    virtual bool DeleteRecord();
    // The own level's fields' indexes (a parent level's are its object's).
    virtual void RebuildIndexes();
    virtual void DefragmentIndexes();
    // With verbose: a banner naming the object, "All right." or "Problems
    // found.", then the fields' reports; without verbose nothing is
    // appended. True when every field passed.
    virtual bool Diagnose(FBL_String* report, bool verbose);
    // The schema in the catalogue and the object's keys: see the block
    // "schema and keys" below. The old structure stream: see its block
    // below.
    virtual void LoadFromSysItems(OBL_SysItem* catalogue, uint32_t item);
    virtual uint32_t StoreToSysItems();
    virtual void WriteStructure(FBL_FileStream* stream);
    virtual void ReadStructure(FBL_FileStream* stream);
    bool IsEncrypted() override;
    virtual void CheckEncryptionKey(const FBL_EncryptionKeyPtr& key);
    virtual void Encrypt(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey);
    virtual void SetEncryptionKey(const FBL_EncryptionPtr& encryption, const FBL_EncryptionPtr& decryption);
    virtual void ChangeEncryption(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& encryption,
                                  const FBL_EncryptionPtr& decryption);
    virtual void InheritDatabaseKey();
    // The database's change of key by copy (OBL_KeyChange): the object joins
    // the change when ChangeEncryption would rewrite it (its own level's
    // files and marks, "Encrypted" and "EncryptedExample" the new key's
    // check text); once the change ran, it keeps the new pair.
    bool JoinKeyChange(OBL_KeyChange* change, const FBL_EncryptionPtr& oldDecryption);
    void TakeChangedKey(const FBL_EncryptionPtr& encryption, const FBL_EncryptionPtr& decryption);

    // ---- construction

    // Steps 1 to 4 of making an object: InheritDatabaseKey; a copy of every
    // level of the parent's chain; the own table with its system fields; the
    // field list; the object enters its parent's children (521 when the
    // parent has children of the other type). Once.
    void Finish();
    // Attaches a field to the own table (the table owns it from then on) and
    // lists it. For a new object before InitTables, or a field a schema
    // reader made.
    void AttachField(FBL_BaseField* field);
    // Every table of the chain, root first, creates or opens its storage.
    void InitTables();
    // Rebuilds the field list from the chain and tells every field its
    // owner.
    void UpdateFieldList();

    // ---- records

    // Every record of the own level goes: the links are told first
    // (RemoveAllLinks); the records of children that extend or refer to
    // them go first (type 1 and 2), and with InheritanceType 1 the parent
    // levels' records they extend go too, as DeleteRecord does record by
    // record. A lock of another thread raises 363 before anything changes.
    void DeleteAllRecords();
    // Deletes the set's records with the deletion task (OBL_DeleteRecords,
    // run to its end here, named "Deletion of BaseObject records"). On a
    // read-only database it raises kFBL_NoWritePermission, as DeleteRecord
    // and DeleteAllRecords do, rather than doing nothing. A bit set is used
    // as it is and stays the caller's; any other set (an array set) is
    // first made a bit set sized by the own table's highest RecID, which
    // the task owns (ids beyond it are not records and are dropped).
    // Records another thread holds or a link refuses stay (the task counts
    // them; run OBL_DeleteRecords directly to read the count); an error of
    // a delete goes on to the caller.
    void DeleteRecords(FBL_Set* set);
    // Moves the own table to the record and, when it is live, deletes it
    // through DeleteRecord.
    void DeleteRecordByID(uint32_t record) override;
    // For a cursor's delete of a join row, which takes every record of the
    // row or none: whether DeleteRecord would delete the current record now
    // (no record, a lock of another thread or a link's refusal: false).
    // Nothing changes.
    bool CanDeleteRecord();
    uint32_t FirstRecord();
    uint32_t LastRecord();
    uint32_t NextRecord();
    uint32_t PriorRecord();
    // Moves to the record; false (nothing moves) when it is not live.
    bool GoToRecord(uint32_t record);
    uint32_t GetCurrentRecord() const;
    uint32_t GetRecordCount() const;
    // A new set of the own level's live records (the caller deletes it).
    FBL_BitSet* GetAllRecords();
    // Every field of every level becomes NULL, before a new record is filled.
    void SetBlank();
    // Every table of the chain; nothing when read-only.
    void Flush() override;
    FBL_BitSet* SelectByCondition(const FBL_ConditionTree* tree);
    // The set of one level's records carried down to the own level: for the
    // own table the set itself (returned, not copied); otherwise a new set
    // of the own level's records that extend them (the input is not
    // deleted). 307 for a table not in the chain.
    FBL_BitSet* GetChainRecord(FBL_BitSet* set, OBL_ObjectTable* table);

    // ---- searching and sorting

    // A new set of the records satisfying at least one group of the search
    // set (an OR of AND groups); none when no group gave a set (a group
    // without conditions). A group whose conditions match nothing adds
    // nothing. The caller deletes the result.
    FBL_BitSet* Find(OBL_SearchSet* searchSet);
    // The live records of the set sorted by the order's items, each key of
    // any level of the chain (see the class comment for ownership: the set
    // is the method's from the call on, also when the answer is none). None
    // for an empty or missing set or order, and when the first key's field
    // is indexed by words (the set is deleted then too). A key field that is
    // not indexed is made so (the flag stored). Outputs (each may be none;
    // a bit set handed out is the caller's): sortedLevels the number of
    // items applied (the item that stopped the refinement: one by words or
    // without order); levelBits a set marking the pairs (1-based) that start
    // a run of equal keys, after the first item when level is 1, else after
    // every item when level is at most the number of items and nothing
    // stopped; firstLevelBits, when still none, the same marks after the
    // whole sort.
    FBL_ArraySet* SortRecords(FBL_Set* set, OBL_SortOrder* order, uint16_t* sortedLevels = nullptr,
                              FBL_BitSet** levelBits = nullptr, uint16_t level = 0,
                              FBL_BitSet** firstLevelBits = nullptr);

    // ---- the old structure stream (databases of formats before 391)
    //
    // WriteStructure writes, at the stream's position: the name, the id
    // (32 bits), the parent's name (empty for a root), InheritanceType and
    // Abstract (16 bits each), the count of the own level's fields and each
    // one's header (SaveHeader), the count of children and each child in
    // this same layout; numbers in the stream's byte order. ReadStructure
    // reads what follows the head for an object LoadFromStream has made:
    // the own level's fields (attached), InitTables, then the children
    // (each through LoadFromStream).
    //
    // LoadFromStream reads one object with its children into the database
    // (none: the database being loaded) and returns it, finished, its tables
    // initialised and registered. Every length and count read is checked
    // against the bytes left in the stream before anything is made for it,
    // and an object is never deeper than kMaxStreamNesting levels; past
    // either, and for a head that cannot be right (an id that is not a
    // user id or is taken, a name that is empty or taken, a child whose
    // parent name is not the object it is listed in, an InheritanceType
    // other than 1 or 2 for a child, two fields of one name), it raises
    // 321 (xFBL_CantReadDomain). A field header's own errors go on as the
    // field layer raises them (321 for a type without a class). On any
    // error the objects made so far by this call are deleted again (their
    // stored files are left as they are). A top-level object whose parent
    // name names no base object is a root.
    static constexpr uint32_t kMaxStreamNesting = 32;
    static OBL_BaseObject* LoadFromStream(FBL_FileStream* stream, OBL_DataBase* db = nullptr);

    // ---- whole object

    // Deletes every record and the own table's storage, drops or unbinds
    // the links, leaves the parent and the catalogue, then deletes itself.
    // 307 while it has children. Nothing on a read-only database.
    void Remove();
    void MarkDependentMethodFields(FBL_BaseField* field) override;
    // The links of this object with branches on it and on other (a link to
    // itself counts with two branches on it).
    uint32_t CountLinksTo(OBL_BaseObject* other);
    // The n-th (1-based) such link; none beyond.
    OBL_Link* GetLinkTo(OBL_BaseObject* other, uint32_t n);
    // Enters a link with a branch on this object (the link calls it), and
    // takes it out again.
    void AddLink(OBL_Link* link);
    void RemoveLink(OBL_Link* link);
    // Links: the link side of an object-pointer field attached to the own
    // level (OBL_ObjectPtrLink); none for a field of another level.
    FBL_FieldLink* MakeFieldLink(F_ObjectPTR* field) override;

    // ---- schema and keys (database/OBL_BaseObjectSchema.cpp)
    //
    // AddField: a new field of the own level; none when a field of that
    // name exists or the type code has no class (OBL_FieldFactory). The two
    // settings by type code (none of them stored as a property here):
    //   10 String, 26 VarChar   first: maximum length (16 bits); second: an
    //                           FBL_Language* or 0 (the default language)
    //   24, 25 the binaries     first: maximum length (16 bits)
    //   17 Text                 first: segment size; second: FBL_Language*
    //   19 Picture, 21 BLOB     first: segment size
    //   15 ObjectPtr            first: the target OBL_BaseObject*; second:
    //                           the deletion control (low byte)
    // (0 for a length or segment leaves the class's default.) A method text
    // makes it a calculated field. Its catalogue item (kind -3 "Field") is
    // added under the object's item for an object that is not temporary,
    // before it is attached, so the table places it by item; every child
    // gets a copy in its table of this level, recursively; the field opens
    // its storage and stores its properties. The own level's fields after
    // the new one are renumbered first; a failed renumbering is raised and
    // the ones done are put back (two fields never share files). A failure
    // after the item was added removes the field again and its item.
    FBL_BaseField* AddField(const char* name, uint8_t typeCode, uintptr_t first = 0, uintptr_t second = 0,
                            const char* method = nullptr);
    // Nothing for a field that is not one of the object's own level (a
    // parent level's field is its object's to remove). Refused (501
    // kBaseObjectError with a text naming the calculated field) while the
    // formula of a calculated field of the object or of a child reads it.
    // Otherwise its catalogue item, index and files go, it leaves its table
    // and every child's copy leaves the child's, the fields after it are
    // renumbered to their positions, the object and the catalogue are
    // flushed and, for a stored field, every calculated field compiles its
    // formula again (one that no longer compiles answers NULL and the
    // diagnosis reports it). Once the item is going the removal goes all the
    // way: a step that fails runs again once and the first failure is
    // raised.
    void RemoveField(FBL_BaseField* field);
    // A field of the own level of a new type: the field itself when the type
    // is the same; none when it is not one of the own level's fields; 300
    // for a BLOB (21) or ObjectPtr (15) field; 308 for a type without a
    // class. Parameter: the maximum length of 10, 24, 25, 26 (0: 20) or the
    // segment of 17, 19, 21 (0: 10240). Every value is copied and converted
    // into new files, the old value, second, NULL, index and order files
    // are deleted; the new object takes the old one's descriptor (identity,
    // flags, catalogue item) with the new type, in this table and in every
    // child's copy (they share the descriptor: none keeps the old class);
    // its index is made from the new values when its flags ask for one; its
    // properties are stored and the catalogue flushed; calculated fields
    // compile again after a stored field's change. A failure before the
    // new files took the old ones' place leaves the old field as it was;
    // one after it completes the change (the new type's properties are
    // written again once) and is raised.
    // Into an ObjectPtr (15): the pointer has no target and every record
    // points nowhere (0); the old NULL-bit file goes, Unique becomes one
    // record per target, and the link's item is stored. Give it a target
    // with F_ObjectPTR::SetPointedTable and SetDeletionControl (store).
    FBL_BaseField* ChangeFieldType(FBL_BaseField* field, uint8_t newType, uint32_t parameter = 0);
    // Keys. A base object holds no ciphers or a pair (first: encrypts and
    // carries the key-check text; second: compared with a presented key);
    // without a key of its own it holds the database's. Its item records the
    // key: "Encrypted" (-201) and, when the key is not the database's,
    // "EncryptedExample" (-206); each field's item records a field whose
    // files are under a key other than the object's ("Encrypted" -302,
    // "EncryptedExample" -332). At the schema load an object whose item
    // names a key of its own holds no ciphers until CheckEncryptionKey.
    //   CheckEncryptionKey: 327 when the database is not open; 326 when the
    //     object is not encrypted, the key is empty, or it does not match the
    //     item's "EncryptedExample" (without one: the database's check text);
    //     on success the fields take the ciphers and the tables reopen. The
    //     ciphers are unchanged when a check fails.
    //   Encrypt(old, new): 326 when encrypted and old is not its key; an
    //     empty new key decrypts. The files of the own level's fields under
    //     the old key are copied under the new one and swapped in with one
    //     commit together with the marks of the object and of those fields
    //     (OBL_KeyChange): a run cut off anywhere leaves the old key's files
    //     and marks or the new key's. A temporary object's files are
    //     rewritten in place.
    //   SetEncryptionKey: the pair becomes the object's and every field's.
    //   ChangeEncryption: the database's key change (see OBL_DataBase).
    // ---- (the schema's catalogue items: LoadFromSysItems attaches a field
    // for every "Field" item under the object's item, in RecID order, then
    // every table of the chain runs Init; StoreToSysItems stores the
    // object's item, then every own-level field's properties.)

    // ---- state

    // When the text differs: the name, and with a catalogue item its
    // "Name" property (stored and flushed).
    void SetName(const char* name);
    OBL_DataBase* GetOBLDataBase() const { return mOBLDataBase; }
    OBL_BaseObject* GetParent() const { return mParent; }
    uint8_t GetInheritanceType() const { return mInheritanceType; }
    uint8_t GetChildrenType() const { return mChildrenType; }
    const ObjectArray& GetChildren() const { return mChildren; }
    const LinkArray& GetLinks() const { return mLinks; }
    const TableArray& GetChain() const { return mChain; }
    OBL_ObjectTable* GetOwnTable() const { return mOwnTable; }
    // The level of the table in the chain, from 1; 0 when not in it.
    uint32_t LevelOf(const OBL_ObjectTable* table) const;
    // The chain's table that holds the field; none when none does.
    OBL_ObjectTable* TableOf(const FBL_BaseField* field) const;
    bool IsSystemTable() const { return mSystemTable != 0; }
    bool IsAbstract() const { return mAbstract != 0; }
    void SetAbstract(bool value) { mAbstract = value ? 1 : 0; }
    bool IsTemporary() const { return mID < 0; }
    void SetCatalogueItem(uint32_t item) { mCatalogueItem = item; }
    // The database's files are read-only.
    bool IsReadOnly() const;
    // The record-file id of the own table by the rule of OBL_ObjectTable.
    uint64_t DefaultRecordFileID() const;

    // The base object whose constructor is running (none outside one).
    static OBL_BaseObject* CurrentBaseObject();

protected:
    // A free-standing object without database, chain or fields: the doubles
    // of the field tests (tests/support/FieldDoubles.h). Not registered.
    OBL_BaseObject();

private:
    friend class OBL_ObjectTable;

    // One record to delete at one level (the base object whose own level
    // holds it), in the order the deletes run.
    struct DeleteStep;
    // Plans the delete of the own-level record: false when some part is
    // refused (nothing is changed then).
    bool PlanDelete(uint32_t record, void* plan);
    void RunDelete(void* plan);
    // Raises kFBL_NoWritePermission on a read-only database.
    void RequireWritable() const;
    // The children's records that extend a record of the own level.
    uint32_t FindExtendingIn(OBL_BaseObject* child, uint32_t record);
    // The condition evaluation of one group for this object (Find).
    FBL_BitSet* EvaluateGroup(OBL_SearchGroup* group, uint32_t depth);
    // The conditions set on the fields, level by level, root first.
    FBL_BitSet* EvaluateChain();
    // Clears the conditions held by the fields of the levels from level on.
    void ClearConditions(uint32_t fromLevel);

    FBL_String mName;
    uint8_t mSystemTable;
    uint8_t mAbstract = 0;
    OBL_BaseObject* mParent;
    uint8_t mInheritanceType;
    ObjectArray mChildren;
    uint8_t mChildrenType = 0;
    LinkArray mLinks;
    std::vector<FBL_BaseField*> mFields;
    // Owned: the destructor deletes the tables (own level first).
    TableArray mChain;
    OBL_ObjectTable* mOwnTable = nullptr;
    OBL_DataBase* mOBLDataBase;
    uint16_t mMethodFields = 0;
    uint8_t mFinished = 0;
};

#endif
