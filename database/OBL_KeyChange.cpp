// OBL_KeyChange: see the header.
#include "database/OBL_KeyChange.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FilesTableEmb.h"
#include "core/FBL_Guards.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItem.h"
#include "fields/base/FBL_BaseField.h"

namespace {

// The plan's ids in the description file (not temporary: the recovery after
// an unclean close keeps them for the open that settles the change).
constexpr uint64_t kPlanKind = 0x7E20;
constexpr uint64_t kPreparedPlanID = (kPlanKind << 16) | 1;
constexpr uint64_t kCommittedPlanID = (kPlanKind << 16) | 2;
// The kind of a file's copy: this base plus the file's place among its
// field's ciphered files.
constexpr int16_t kCopyKindBase = 0x7E10;

void CloseFully(FBL_File* f) {
    while (f->IsOpen()) f->Close();
}

// The data files a plan names, by number: the description, data, index and
// BLOB files (some may be the same file).
FBL_DataFile* DataFileOfRole(OBL_DataBase* db, int role) {
    switch (role) {
        case 0: return db->GetDescriptionFile();
        case 1: return db->GetDataFile();
        case 2: return db->GetIndexFile();
        case 3: return db->GetBLOBFile();
        default: FBL_RaiseDamagedFile();
    }
}

int RoleOfDataFile(OBL_DataBase* db, FBL_DataFile* file) {
    for (int role = 0; role < 3; ++role)
        if (DataFileOfRole(db, role) == file) return role;
    if (db->GetBLOBFile() == file) return 3;
    FBL_RaiseAssertion();
}

void DeleteFileOfID(FBL_DataFile* dataFile, uint64_t id) {
    FBL_EmbededFile f(dataFile, id);
    if (f.Exists()) f.Delete();
}

// A file of the other key goes without leaving its bytes in the free
// segments: a plain file that was enciphered would otherwise still be
// readable there.
void WipeAndDelete(FBL_EmbededFile* f) {
    if (!f->Exists()) return;
    f->Wipe();
    f->Delete();
}

void WipeAndDeleteFileOfID(FBL_DataFile* dataFile, uint64_t id) {
    FBL_EmbededFile f(dataFile, id);
    WipeAndDelete(&f);
}

// The plan file's ciphers: the structure's, as the catalogue whose marks it
// carries.
void GivePlanCiphers(OBL_DataBase* db, FBL_EmbededFile* plan) {
    plan->SetCiphers(db->GetStructEncryption(), db->GetStructDecryption());
}

// A plan read back.
struct Plan {
    struct File {
        int role;
        uint64_t final;
        uint64_t copy;
    };
    struct Mark {
        uint32_t item;
        int32_t property;
        bool set;
        std::string value;
    };
    std::vector<File> files;
    std::vector<Mark> marks;
    bool complete = false;
};

Plan ReadPlan(OBL_DataBase* db, FBL_EmbededFile* file) {
    GivePlanCiphers(db, file);
    file->Open();
    FBL_StFileCloser<FBL_EmbededFile> closer(file);
    const uint64_t length = file->GetLength();
    // A plan is a few lines per field: more than this is no plan.
    if (length > (uint64_t{64} << 20)) FBL_RaiseDamagedFile();
    std::string text(static_cast<size_t>(length), '\0');
    file->SetPosition(0);
    if (length && file->Read(text.data(), static_cast<uint32_t>(length)) != length) FBL_RaiseDamagedFile();
    Plan plan;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "end") {
            plan.complete = true;
            break;
        }
        if (word == "file") {
            Plan::File f{};
            // A line cut short ends the plan: it was not written whole.
            if (!(words >> f.role >> f.final >> f.copy) || f.role < 0 || f.role > 3) break;
            plan.files.push_back(f);
        } else if (word == "mark" || word == "unmark") {
            Plan::Mark m{};
            m.set = word == "mark";
            if (!(words >> m.item >> m.property)) break;
            if (m.set) {
                // The value is the rest of the line after one blank.
                std::getline(words, m.value);
                if (!m.value.empty() && m.value[0] == ' ') m.value.erase(0, 1);
            }
            plan.marks.push_back(m);
        } else if (word != "key") {
            break;
        }
    }
    return plan;
}

void StoreMark(OBL_SysItem* items, uint32_t item, int32_t property, bool set, const std::string& value) {
    if (set) {
        items->SetValue(item, property, value.c_str());
    } else if (uint32_t row = items->FindItem(item, property)) {
        items->DeleteRecordByID(row);
    }
}

} // namespace

OBL_KeyChange::OBL_KeyChange(OBL_DataBase* db, const FBL_EncryptionPtr& encryption,
                             const FBL_EncryptionPtr& decryption)
    : mDataBase(db), mEncryption(encryption), mDecryption(decryption) {}

OBL_KeyChange::~OBL_KeyChange() = default;

void OBL_KeyChange::AddFields(OBL_BaseObject* object, const FBL_EncryptionPtr& oldDecryption) {
    OBL_ObjectTable* own = object->GetOwnTable();
    if (!own) return;
    mObjects.push_back(object);
    const char* check = mEncryption.get() ? mEncryption->GetKeyCheck() : nullptr;
    // The system fields too: the table pointer of a child's level, which
    // finds the parent's record, is under the object's key like the rest.
    for (uint32_t i = 1; i <= own->GetFieldCount(); ++i) {
        FBL_BaseField* f = own->GetField(i);
        const FBL_EncryptionPtr current = f->GetSecondCipher();
        const bool underOld = current.get() ? oldDecryption.get() && current->IsEqual(oldDecryption)
                                            : oldDecryption.get() == nullptr;
        if (!underOld) continue;
        std::vector<FBL_EmbededFile*> files = f->CipheredFiles();
        for (size_t k = 0; k < files.size(); ++k) {
            FBL_EmbededFile* live = files[k];
            File entry;
            entry.live = live;
            entry.plainLength = f->PlainLengthOf(live);
            entry.opens = 0;
            // A file not made yet has nothing to copy: it only takes the
            // new ciphers.
            if (live->GetDataFile() && live->Exists()) {
                const uint64_t id = live->GetID();
                entry.copy.reset(new FBL_EmbededFile(
                    live->GetDataFile(),
                    fbl::FieldFileID(id, static_cast<int16_t>(kCopyKindBase + k), static_cast<uint16_t>(id))));
            }
            mFiles.push_back(std::move(entry));
        }
        if (uint32_t item = f->GetCatalogueItem()) {
            SetMark(item, fbl::kPropertyEncrypted, mEncryption.get() ? "1" : "0");
            SetMark(item, fbl::kPropertyEncryptedExample, check);
        }
    }
}

void OBL_KeyChange::SetMark(uint32_t item, int32_t property, const char* value) {
    mMarks.push_back({item, property, value != nullptr, value ? value : ""});
}

std::string OBL_KeyChange::PlanText() const {
    std::string text = "key change\n";
    for (const File& f : mFiles) {
        if (!f.copy) continue;
        text += "file " + std::to_string(RoleOfDataFile(mDataBase, f.live->GetDataFile())) + " " +
                std::to_string(f.live->GetID()) + " " + std::to_string(f.copy->GetID()) + "\n";
    }
    for (const Mark& m : mMarks) {
        text += std::string(m.set ? "mark " : "unmark ") + std::to_string(m.item) + " " + std::to_string(m.property);
        if (m.set) text += " " + m.value;
        text += "\n";
    }
    return text + "end\n";
}

void OBL_KeyChange::ReopenLiveFiles() {
    for (File& f : mFiles)
        for (; f.opens > 0; --f.opens) f.live->Open();
}

void OBL_KeyChange::RollBack() {
    for (File& f : mFiles)
        if (f.copy)
            FBL_DropFailure([&] {
                CloseFully(f.copy.get());
                WipeAndDelete(f.copy.get());
            });
    FBL_DataFile* description = mDataBase->GetDescriptionFile();
    FBL_DropFailure([&] {
        DeleteFileOfID(description, kCommittedPlanID);
        DeleteFileOfID(description, kPreparedPlanID);
        description->GetFilesTable()->Flush();
    });
    FBL_DropFailure([&] { ReopenLiveFiles(); });
}

void OBL_KeyChange::RollForward() {
    for (File& f : mFiles) {
        if (!f.copy || !f.copy->Exists()) continue;
        WipeAndDelete(f.live);
        if (!f.copy->RenameTo(f.live->GetID())) throw xFBL_DataFileError();
    }
    OBL_SysItem* items = mDataBase->GetSysItem();
    for (const Mark& m : mMarks) StoreMark(items, m.item, m.property, m.set, m.value);
    items->Flush();
    FBL_DataFile* description = mDataBase->GetDescriptionFile();
    DeleteFileOfID(description, kCommittedPlanID);
    description->GetFilesTable()->Flush();
}

void OBL_KeyChange::Run() {
    // What an earlier change left (one whose roll-forward failed) is settled
    // first: the copy ids are free again.
    Settle(mDataBase);
    for (OBL_BaseObject* object : mObjects) object->Flush();
    // The files are written back under the old key and closed: their copies
    // read what is stored.
    for (File& f : mFiles) {
        f.opens = f.live->GetOpenCount();
        CloseFully(f.live);
    }
    FBL_DataFile* description = mDataBase->GetDescriptionFile();
    FBL_EmbededFile plan(description, kPreparedPlanID);
    FBL_CleanUpOnFailure(
        [&] {
            const std::string text = PlanText();
            GivePlanCiphers(mDataBase, &plan);
            plan.Create();
            {
                plan.Open();
                FBL_StFileCloser<FBL_EmbededFile> closer(&plan);
                plan.SetPosition(0);
                if (plan.Write(text.data(), static_cast<uint32_t>(text.size())) != text.size())
                    FBL_RaiseDamagedFile();
                plan.Flush();
            }
            description->GetFilesTable()->Flush();
            for (File& f : mFiles)
                if (f.copy) {
                    WipeAndDeleteFileOfID(f.copy->GetDataFile(), f.copy->GetID());
                    f.live->CopyRecrypted(f.copy.get(), mEncryption, mDecryption, f.plainLength);
                }
            // The commit.
            if (!plan.RenameTo(kCommittedPlanID)) throw xFBL_DataFileError();
        },
        [&] { RollBack(); });
    // From here on the new key holds: a failure is met by a second try,
    // then raised, the next open finishing the rest.
    FBL_FirstFailure failure;
    bool done = false;
    failure.Run([&] {
        RollForward();
        done = true;
    });
    if (!done) failure.Run([&] { Settle(mDataBase); });
    for (File& f : mFiles) {
        if (f.copy) CloseFully(f.copy.get());
        f.live->AdoptRenamedEntry(mEncryption, mDecryption);
    }
    // The copies' objects go before the files are opened again: each
    // names the same entry as its live file now.
    for (File& f : mFiles) f.copy.reset();
    failure.Run([&] { ReopenLiveFiles(); });
    failure.Raise();
}

void OBL_KeyChange::Settle(OBL_DataBase* db) {
    FBL_DataFile* description = db->GetDescriptionFile();
    if (!description) return;
    FBL_EmbededFile committed(description, kCommittedPlanID);
    FBL_EmbededFile prepared(description, kPreparedPlanID);
    if (committed.Exists()) {
        if (db->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
        const Plan plan = ReadPlan(db, &committed);
        // Only a complete plan is renamed to the committed id.
        if (!plan.complete) FBL_RaiseDamagedFile();
        for (const Plan::File& f : plan.files) {
            FBL_DataFile* dataFile = DataFileOfRole(db, f.role);
            FBL_EmbededFile copy(dataFile, f.copy);
            if (!copy.Exists()) continue;  // already in place
            WipeAndDeleteFileOfID(dataFile, f.final);
            if (!copy.RenameTo(f.final)) throw xFBL_DataFileError();
        }
        OBL_SysItem* items = db->GetSysItem();
        if (!items) FBL_RaiseAssertion();
        for (const Plan::Mark& m : plan.marks) StoreMark(items, m.item, m.property, m.set, m.value);
        items->Flush();
        committed.Delete();
        description->GetFilesTable()->Flush();
    } else if (prepared.Exists()) {
        // Before the commit the old files and marks hold; the copies go.
        if (db->IsReadOnly()) return;
        // A plan cut short was written before any copy was made.
        const Plan plan = ReadPlan(db, &prepared);
        for (const Plan::File& f : plan.files) WipeAndDeleteFileOfID(DataFileOfRole(db, f.role), f.copy);
        prepared.Delete();
        description->GetFilesTable()->Flush();
    }
}
