// Fuzz target: random command lines through the external function and
// random binary blocks through Dispatch. Every result text is read to its
// end and freed; the command layer must never touch memory it was not given.
//
// Input: byte 0 picks the form (even: command line, odd: binary block) and
// byte 1 a listed command name to start with (below 101) or none.
//  - Command line: the rest split at blanks into words (up to 20, so
//    overfull calls are tried), the picked name first when there is one.
//  - Binary block: the next 10 bytes are the count (2), command index (4,
//    replaced by the picked command's index when it has one)
//    and mode word (4); every argument slot points at one of the rest's
//    blank-separated words (an empty text when there are fewer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/XCMD_Command.h"
#include "api/XCMD_Dispatch.h"
#include "api/XCMD_Entry.h"

namespace {

std::vector<std::string> SplitWords(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == ' ') {
            words.push_back(word);
            word.clear();
        } else {
            word += char(data[i]);
        }
    }
    words.push_back(word);
    return words;
}

// Commands that make or open files at the path they are given: a fuzz run
// never writes where its input points.
bool TouchesFiles(const std::string& name) {
    std::string upper;
    for (char c : name) upper += c >= 'a' && c <= 'z' ? char(c - 32) : c;
    return upper == "DATABASE_CREATE" || upper == "DATABASE_OPEN" || upper == "DATABASE_DUMP" ||
           upper == "DATABASE_LOADDUMP";
}

void ReadAll(const char* text) {
    volatile size_t n = text ? std::strlen(text) : 0;
    (void)n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    xcmd::DebugLevel = 0;
    bool binary = data[0] & 1;
    const xcmd::CommandEntry* entry = data[1] < xcmd::kCommandCount ? &xcmd::kCommands[data[1]] : nullptr;
    const char* picked = entry ? entry->name : nullptr;
    data += 2;
    size -= 2;
    if (!binary) {
        std::vector<std::string> words;
        if (picked) words.emplace_back(picked);
        for (auto& w : SplitWords(data, size)) {
            if (words.size() >= 20) break;
            words.push_back(std::move(w));
        }
        if (!words.empty() && TouchesFiles(words[0])) return 0;
        std::vector<char*> arguments;
        for (auto& w : words) arguments.push_back(w.data());
        char* result = nullptr;
        int pass = -1, error = -1;
        Ostrovane(arguments.data(), int(arguments.size()), &result, &pass, &error);
        if (pass != 0 || (error != 0 && result)) std::abort();
        ReadAll(result);
        std::free(result);
        return 0;
    }
    if (size < 10) return 0;
    uint16_t count;
    uint32_t index, mode;
    std::memcpy(&count, data, 2);
    std::memcpy(&index, data + 2, 4);
    std::memcpy(&mode, data + 6, 4);
    data += 10;
    size -= 10;
    std::vector<std::string> words = SplitWords(data, size);
    if (picked) words.insert(words.begin(), picked);
    while (words.size() < 13) words.emplace_back();
    std::vector<char*> pointers;
    for (auto& w : words) pointers.push_back(w.data());
    CommandBlock block{};
    // Slots 13 to 15 are the result, error and mode words.
    for (size_t k = 0; k < 13; ++k) xcmd::SetBlockTextSlot(&block, k, &pointers[k]);
    xcmd::SetBlockCount(&block, count);
    // A picked command is reached by its index when it has one.
    const uint32_t runs = entry && entry->index >= 0 ? uint32_t(entry->index) : index;
    if (const xcmd::CommandEntry* reached = xcmd::FindCommandByIndex(runs); reached && TouchesFiles(reached->name))
        return 0;
    xcmd::SetBlockCommandIndex(&block, runs);
    xcmd::SetBlockModeWord(&block, mode);
    Dispatch(&block);
    char* text = xcmd::BlockResultText(&block);
    ReadAll(text);
    std::free(text);
    return 0;
}
