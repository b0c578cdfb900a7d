// OBL_KeyChange: a change of key of base objects (an object's own key, or
// the database's data key over every object under it) by copy and swap.
//
// Rewriting the files in place would leave, when the process dies part way,
// files of which some units are under the old key and some under the new:
// no key reads them. So the files are never rewritten in place:
//   1. a plan (the files and the catalogue marks of the change, as text) is
//      written to an embedded file of the description file under the
//      prepared id and flushed;
//   2. every file under the old key is copied, under the new key, to a file
//      of its own data file under a copy id (not temporary, so that the
//      recovery after an unclean close keeps it), each copy flushed;
//   3. the plan is renamed to the committed id: one write to the files
//      table, the commit;
//   4. each old file is deleted and its copy takes its id; the catalogue
//      marks (the objects', the fields', the database's) are stored and the
//      catalogue flushed; the plan goes last.
// A process that dies before the commit leaves the old files and the old
// marks: the next writable open deletes the copies and the plan. One that
// dies after it leaves the committed plan: the next writable open repeats
// step 4 (each part of it can be repeated), before any key is checked, so
// the new key is the one that opens. A failure of steps 1-3 removes the
// copies and the plan and is raised; one of step 4 is tried once more and
// raised, the next open finishing what is left. A read-only open takes the
// old state before the commit; after it, it cannot finish the swap and is
// refused (no write permission).
#ifndef OSTROVANE_DATABASE_OBL_KEYCHANGE_H
#define OSTROVANE_DATABASE_OBL_KEYCHANGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_EmbededFile.h"
#include "core/FBL_Encryption.h"

class OBL_BaseObject;
class OBL_DataBase;

class OBL_KeyChange {
public:
    // The new pair (none for no key).
    OBL_KeyChange(OBL_DataBase* db, const FBL_EncryptionPtr& encryption, const FBL_EncryptionPtr& decryption);
    ~OBL_KeyChange();
    OBL_KeyChange(const OBL_KeyChange&) = delete;
    OBL_KeyChange& operator=(const OBL_KeyChange&) = delete;

    // The object's own level's fields whose files are under oldDecryption
    // (none: plain files) are rewritten, and each one's item records the new
    // key. Fields under another key are passed over, their marks untouched.
    void AddFields(OBL_BaseObject* object, const FBL_EncryptionPtr& oldDecryption);
    // A catalogue property stored with the change: the text, or none to
    // delete the property.
    void SetMark(uint32_t item, int32_t property, const char* value);
    // Runs the change (the database writable, its objects flushed). Every
    // file of the plan holds the new pair afterwards.
    void Run();
    const FBL_EncryptionPtr& GetEncryption() const { return mEncryption; }

    // At open, once the catalogue is open and before a key is checked:
    // finishes a change whose plan is committed, or undoes one cut off
    // before its commit (see the head of this file).
    static void Settle(OBL_DataBase* db);

private:
    struct File {
        FBL_EmbededFile* live;
        std::unique_ptr<FBL_EmbededFile> copy;
        uint64_t plainLength;
        uint32_t opens;
    };
    struct Mark {
        uint32_t item;
        int32_t property;
        bool set;
        std::string value;
    };

    std::string PlanText() const;
    void RollBack();
    void RollForward();
    void ReopenLiveFiles();

    OBL_DataBase* mDataBase;
    FBL_EncryptionPtr mEncryption;
    FBL_EncryptionPtr mDecryption;
    std::vector<File> mFiles;
    std::vector<Mark> mMarks;
    std::vector<OBL_BaseObject*> mObjects;
};

#endif
