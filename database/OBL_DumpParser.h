// OBL_DumpParser: the readers of dumps, and OBL_DumpXMLParser, the reader of
// the XML dump that OBL_DumpXML writes (over expat, fed 8,192 bytes at a
// time).
//
// A reader lives for one OBL_DataBase::LoadDump. Load reads the document
// into the database: it creates the database at the reader's database path
// when it is not open (never over files that exist there: a load refuses to
// replace a database it did not make), creates the base objects of the dump
// the database lacks (with their parents, inheritance types and abstract
// marks, and their fields with flags, lengths, languages and methods), adds
// the records and the binary relations with their pairs, and at the end
// of the data turns the stored object-pointer values, which name the dumped
// record numbers, into pointers to the new records. For that the reader
// keeps, for every base object that a pointer targets or a relation pairs,
// the new RecID of each dumped one (a child's record also gives, through
// its Levels attribute, the dumped RecIDs of the records above it that it
// extends or refers to, which its add makes anew); while the data is read
// every pointer field has a temporary ULong field "<name>_RDB_PTR" (its
// dumped values), and a Unique pointer field is made not Unique; the
// cleanup removes the temporary fields and makes the Unique fields Unique
// again, at the end of the data and on every failure. A relation's pairs
// are linked as they are read, by the new RecIDs of their records.
//
// A base object of the dump that the database already has takes the
// records when it has every field the dump describes, of the same type;
// otherwise the load refuses it. Record fields that name no described field
// are ignored, as are values of calculated fields.
//
// Errors: a document that is not well-formed raises the expat error code
// with expat's text, ", line: " L ", position " C. A document that is
// well-formed but not a dump (a field description before any base object,
// records of an undescribed base object, a Record outside BaseObjectData,
// an element without its name attribute, no DatabaseSegment before the end
// of DatabaseDesc, a storage mode outside 1 to 8, a number that is not one,
// a parent that is not described before its child, a relation without two
// branches on described base objects, or one the database has with other
// branches, a pair naming a record the dump did not load or one the
// relation refuses) raises 305 with a text
// ending in the same line and position. Before any error leaves Load, the
// temporary fields go, the Unique flags come back, and a database the load
// created is closed.
//
// Ownership: the reader owns its file object and the expat parser; the
// database is the caller's. Threads: the caller's.
#ifndef OSTROVANE_DATABASE_OBL_DUMPPARSER_H
#define OSTROVANE_DATABASE_OBL_DUMPPARSER_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_File.h"
#include "core/FBL_String.h"
#include "core/platform/FBL_Platform.h"

class FBL_BaseField;
class OBL_BaseObject;
class OBL_BinRelation;
class OBL_DataBase;

// A field of a dumped base object, as described and as bound.
struct OBL_FieldDesc {
    FBL_String mName;
    FBL_String mTypeName;
    uint8_t mType = 255;
    FBL_String mSizeOrTarget;       // MaxLength, SegmentSize or Target
    FBL_String mLanguageOrControl;  // Language or DeletionControl
    FBL_String mMethod;
    uint8_t mIndexed = 0, mUnique = 0, mNullable = 0, mIndexByWords = 0, mCompressed = 0;
    FBL_BaseField* mField = nullptr;      // the field the values go to
    FBL_BaseField* mTempField = nullptr;  // the temporary field that takes them instead
    // An inherited pointer's: the copy, in this object, of the temporary
    // field of the level it belongs to (removed with that level's).
    FBL_BaseField* mInheritedTempField = nullptr;
    bool mUniqueCleared = false;          // a Unique pointer made not Unique for the load
};

// A dumped base object, as described and as bound.
struct OBL_BaseObjectDesc {
    FBL_String mName;
    std::vector<std::unique_ptr<OBL_FieldDesc>> mFields;
    OBL_BaseObject* mObject = nullptr;
    bool mCreated = false;  // made by this load
    bool mPointed = false;  // the target of a pointer field of the dump
    FBL_String mParent;
    uint8_t mInheritanceType = 1;
    bool mAbstract = false;
    bool mDataPrepared = false;
    // The new RecIDs of the dumped ones (kept for the objects that pointers
    // target or relations pair): (dumped, new), sorted when looked up.
    bool mMapped = false;
    std::vector<std::pair<uint32_t, uint32_t>> mRecords;
    bool mRecordsSorted = true;

    // The field description of that name (byte-exact); none when absent.
    OBL_FieldDesc* Find(const char* name) const;
    // The new RecID of a dumped one; 0 when the load made none.
    uint32_t NewRecord(uint32_t dumped);
};

// A dumped binary relation, as described and as bound.
struct OBL_RelationDesc {
    struct Branch {
        FBL_String mObjectName;
        uint16_t mRelationType = 0;
        uint8_t mControl = 0;
    };
    FBL_String mName;
    std::vector<Branch> mBranches;
    OBL_BinRelation* mRelation = nullptr;
    bool mDataRead = false;
};

class OBL_DumpParser {
public:
    // Opens the dump file for reading (the platform's error is raised); a
    // reader keeps the path of the database to create itself.
    OBL_DumpParser(const FBL_FileSpec& dump, const FBL_FileSpec& database);
    OBL_DumpParser(const OBL_DumpParser&) = delete;
    OBL_DumpParser& operator=(const OBL_DumpParser&) = delete;
    virtual ~OBL_DumpParser();
    virtual void Load(OBL_DataBase* db) = 0;

protected:
    std::unique_ptr<FBL_File> mFile;
};

class OBL_DumpXMLParser : public OBL_DumpParser {
public:
    OBL_DumpXMLParser(const FBL_FileSpec& dump, const FBL_FileSpec& database);
    ~OBL_DumpXMLParser() override;
    void Load(OBL_DataBase* db) override;

    struct State;  // the parse state, expat's user data

private:
    std::unique_ptr<State> mState;
};

// A new reader of the kind (fbl::kDumpXML) for the dump file and the
// database path; none for any other kind. The caller deletes it.
OBL_DumpParser* MakeDumpParser(const FBL_FileSpec& dump, const FBL_FileSpec& database, int32_t kind);

#endif
