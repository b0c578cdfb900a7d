// Fuzz target: the cursor commands' arguments over a live cursor, and
// SELECT texts through DATABASE_SQLSELECT.
//
// One database (made once, in the process's test folder) holds Person with
// a String, a Long and a Text field. Each input makes a cursor over it,
// runs commands on it and removes it again.
//
// Input: byte 0 chooses the form.
//  - Below 32: the rest is a SELECT text; a cursor it gives is written out
//    with CURSOR_GETRECORDS, walked with the moves and removed.
//  - Otherwise: the rest is split at bytes of code 1 into commands, each
//    split at code 2 into words; a command's first byte picks one of the
//    cursor commands, and its words follow the cursor's reference (so the
//    data of CURSOR_ADDRECORDS may hold any other byte, tabs and quotes
//    included).
// The table is emptied whenever it has grown past a few hundred records.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/XCMD_Entry.h"
#include "tests/support/TempFolder.h"

namespace {

const char* const kCommands[] = {
    "CURSOR_GETRECORDCOUNT", "CURSOR_SETBLANK",      "CURSOR_ADDRECORD",        "CURSOR_ADDRECORDS",
    "CURSOR_UPDATERECORD",   "CURSOR_DELETERECORD",  "CURSOR_DELETEALLRECORDS", "CURSOR_DROPRECORD",
    "CURSOR_FIRSTRECORD",    "CURSOR_LASTRECORD",    "CURSOR_NEXTRECORD",       "CURSOR_PREVRECORD",
    "CURSOR_GOTORECORD",     "CURSOR_GETPOSITION",   "CURSOR_GETFIELDCOUNT",    "CURSOR_GETFIELDNAME",
    "CURSOR_GETFIELDREF",    "CURSOR_GETFIELD",      "CURSOR_SETFIELD",         "CURSOR_GETPICTURE",
    "CURSOR_SETPICTURE",     "CURSOR_GETRECORD",     "CURSOR_GETRECORDS",       "CURSOR_UPDATEALLRECORDS",
    "CURSOR_GETSQLSTRING",   "CURSOR_GETDATABASE",   "CURSOR_ISVALID",
};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Runs one command line; the result text is read to its end and freed.
std::string Run(std::vector<std::string> words) {
    std::vector<char*> arguments;
    for (auto& w : words) arguments.push_back(w.data());
    char* result = nullptr;
    int pass = -1, error = -1;
    Ostrovane(arguments.data(), int(arguments.size()), &result, &pass, &error);
    if (pass != 0 || (error != 0 && result)) std::abort();
    std::string text = result ? std::string(result, std::strlen(result)) : std::string();
    std::free(result);
    return text;
}

bool IsError(const std::string& text) { return text.rfind("ERROR", 0) == 0; }

std::string gDatabase;

void MakeDatabase() {
    if (!gDatabase.empty()) return;
    if (!std::getenv("OSTROVANE_TEST_TMP") && access("/dev/shm", W_OK) == 0) {
        static const std::string folder = "/dev/shm/ostrovane-cursor-fuzz-" + std::to_string(getpid());
        setenv("OSTROVANE_TEST_TMP", folder.c_str(), 1);
    }
    const std::string path = fbl_test::PathIn("cursor-fuzz");
    for (const char* ext : {"", ".oxd", ".dat", ".ind", ".blb"}) unlink((path + ext).c_str());
    Run({"INIT"});
    gDatabase = Run({"DATABASE_CREATE", path});
    const std::string person = Run({"DATABASE_MAKENEWBASEOBJECT", gDatabase, "Person"});
    Run({"BASEOBJECT_MAKENEWFIELD", person, "name", "String", "20"});
    Run({"BASEOBJECT_MAKENEWFIELD", person, "age", "Long"});
    Run({"BASEOBJECT_MAKENEWFIELD", person, "note", "Text", "128"});
    if (IsError(gDatabase) || IsError(person)) std::abort();
}

std::vector<std::string> Split(const uint8_t* data, size_t size, uint8_t at) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == at)
            parts.emplace_back();
        else
            parts.back() += char(data[i]);
    }
    return parts;
}

void KeepTheTableSmall() {
    const std::string all = Run({"DATABASE_SQLSELECT", gDatabase, "SELECT name, age, note FROM Person"});
    if (IsError(all)) std::abort();
    const std::string count = Run({"CURSOR_GETRECORDCOUNT", all});
    if (std::atoi(count.c_str()) > 300) Run({"CURSOR_DELETEALLRECORDS", all});
    Run({"CURSOR_REMOVE", all});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    MakeDatabase();
    if (data[0] < 32) {
        const std::string cursor = Run({"DATABASE_SQLSELECT", gDatabase, std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str()});
        if (IsError(cursor)) return 0;
        Run({"CURSOR_GETRECORDS", cursor});
        Run({"CURSOR_LASTRECORD", cursor});
        Run({"CURSOR_PREVRECORD", cursor});
        Run({"CURSOR_GETRECORD", cursor});
        Run({"CURSOR_REMOVE", cursor});
        if (Run({"CURSOR_ISVALID", cursor}) != "FALSE") std::abort();
        return 0;
    }
    const std::string cursor = Run({"DATABASE_SQLSELECT", gDatabase, "SELECT name, age, note FROM Person"});
    if (IsError(cursor)) std::abort();
    for (const std::string& command : Split(data + 1, size - 1, 1)) {
        if (command.empty()) continue;
        std::vector<std::string> words{kCommands[uint8_t(command[0]) % kCommandCount], cursor};
        for (auto& w : Split(reinterpret_cast<const uint8_t*>(command.data()) + 1, command.size() - 1, 2))
            words.push_back(std::move(w));
        if (words.size() > 13) words.resize(13);
        Run(words);
    }
    Run({"CURSOR_REMOVE", cursor});
    KeepTheTableSmall();
    return 0;
}
