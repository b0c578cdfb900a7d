/*
 * Drives the plug-in by offering it callbacks over a process-wide variable map, then sending it
 * commands and copying out the texts it returns. The constructor's handshake fills in the table
 * and the free routine that the later calls depend on. A script line passes through
 * SplitCommandLine, the removal of a leading "name=", ExpandScriptWords and Run; a kept result
 * goes into mScriptNames, where the expansion of later lines finds it.
 */
#include "host/XHost.h"

#include "core/FBL_ErrorTable.h"

#include <cstdlib>
#include <cstring>
#include <istream>
#include <map>
#include <ostream>

namespace {

// The callbacks receive no XHost pointer, so the store lives outside the object and keeps its
// contents from one XHost to the next.
std::map<std::string, std::string> gVariables;
uint32_t gHostFrees = 0;

char* CopyBytes(const std::string& bytes) {
    // Allocated with malloc because HostFree releases with std::free. The extra byte holds the
    // closing zero; a zero inside the value is copied too, but ends the text early for a string
    // reader.
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (copy) {
        std::memcpy(copy, bytes.data(), bytes.size());
        copy[bytes.size()] = 0;
    }
    return copy;
}

// Callback 19: (name, key, HostVariableValue*, int* code).
char* HostGetVariable(void* a, void*, void* c, void* d) {
    auto* value = static_cast<HostVariableValue*>(c);
    auto* code = static_cast<int*>(d);
    auto found = a ? gVariables.find(static_cast<const char*>(a)) : gVariables.end();
    if (found == gVariables.end()) {
        if (value) *value = HostVariableValue{nullptr, 0};
        if (code) *code = -1;
        return nullptr;
    }
    if (value) *value = HostVariableValue{found->second.data(), uint32_t(found->second.size())};
    if (code) *code = 0;
    return CopyBytes(found->second);
}

// Callback 20: (name, key, HostVariableValue*, int* code).
char* HostSetVariable(void* a, void*, void* c, void* d) {
    auto* value = static_cast<HostVariableValue*>(c);
    auto* code = static_cast<int*>(d);
    // Null data with length 0 is accepted and stores an empty value; null data with a length is
    // refused and leaves the store unchanged.
    if (!a || !value || (!value->data && value->length)) {
        if (code) *code = -1;
        return nullptr;
    }
    gVariables[static_cast<const char*>(a)].assign(static_cast<const char*>(value->data), value->length);
    if (code) *code = 0;
    return nullptr;
}

void HostFree(void* memory) {
    if (memory) ++gHostFrees;
    std::free(memory);
}

} // namespace

XHost::XHost(const XHostPlugin& plugin) : mPlugin(plugin) {
    mCallbacks[kHostCallbackGetVariable] = HostGetVariable;
    mCallbacks[kHostCallbackSetVariable] = HostSetVariable;
    // The callback table is a member, so its address holds as long as this object does. Without a
    // handshake entry mTable stays null, which Call answers with nullText.
    if (mPlugin.handshake) mReturned = mPlugin.handshake(mCallbacks, HostFree, &mLibraryName, &mTable, &mLibraryFree);
}

XHost::Outcome XHost::Call(const std::vector<std::string>& words) {
    Outcome outcome;
    if (!mTable || !mTable[0].handler) {
        outcome.nullText = true;
        return outcome;
    }
    // The host's own strings, as the script gave them.
    std::vector<std::string> copies(words);
    // The pointers lead into the copies, so the function may write in its arguments without
    // touching the caller's words. A null ends the array but is not counted: two words give three
    // pointers and a count of 2.
    std::vector<char*> arguments;
    for (auto& word : copies) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    char* result = nullptr;
    mTable[0].handler(arguments.data(), int(words.size()), &result, &outcome.passFlag, &outcome.errorFlag);
    if (result) {
        outcome.text = result;
        mLibraryFree(result);
    } else {
        outcome.nullText = true;
    }
    // Reads back through the pointer array, so a string cut short in place shows its new length,
    // and a slot set to null is left out.
    for (char* argument : arguments)
        if (argument) outcome.argumentsAfter.emplace_back(argument);
    return outcome;
}

XHost::BinaryOutcome XHost::CallBinary(uint32_t index, uint32_t mode, const std::vector<std::string>& texts,
                                       const std::vector<uintptr_t>& rawSlots) {
    BinaryOutcome outcome;
    std::vector<std::string> copies(texts);
    std::vector<char*> pointers;
    for (auto& text : copies) pointers.push_back(text.data());
    CommandBlock block{};
    size_t slot = 1;
    // The block gets the address of each pointer, not the text itself, so the vector must not grow
    // from here on. Texts come first and raw words take the slots after them; whatever does not
    // fit in slot 12 is dropped.
    for (size_t i = 0; i < pointers.size() && slot <= 12; ++i, ++slot) xcmd::SetBlockTextSlot(&block, slot, &pointers[i]);
    for (size_t i = 0; i < rawSlots.size() && slot <= 12; ++i, ++slot) xcmd::SetBlockSlot(&block, slot, rawSlots[i]);
    // At this point slot is one past the last one filled: two texts and one raw word fill slots 1
    // to 3, and the count is 4.
    xcmd::SetBlockCount(&block, uint16_t(slot));
    xcmd::SetBlockCommandIndex(&block, index);
    xcmd::SetBlockModeWord(&block, mode);
    mPlugin.dispatch(&block);
    if (char* text = xcmd::BlockResultText(&block)) {
        outcome.hasText = true;
        outcome.text = text;
        mLibraryFree(text);
    }
    outcome.numericResult = xcmd::BlockNumericResult(&block);
    outcome.errorCode = xcmd::BlockErrorCode(&block);
    return outcome;
}

bool XHost::SplitCommandLine(const std::string& line, std::vector<std::string>* words, std::string* error) {
    words->clear();
    std::string word;
    // Tells an empty quoted word from no word at all, so '' yields an empty argument. Quoted and
    // plain pieces that touch join into one word: a'b c'd gives "ab cd".
    bool inWord = false;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words->push_back(word);
            word.clear();
            inWord = false;
            ++i;
        } else if (c == '\'') {
            size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                *error = "unterminated single quote";
                return false;
            }
            word.append(line, i + 1, end - i - 1);
            inWord = true;
            i = end + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Before any other character the backslash is kept, so "a\n" gives three
                // characters: a, a backslash and n.
                if (d == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    word += line[i + 1];
                    i += 2;
                } else {
                    word += d;
                    ++i;
                }
            }
            if (!closed) {
                *error = "unterminated double quote";
                return false;
            }
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) {
                *error = "backslash at the end of the line";
                return false;
            }
            word += line[i + 1];
            inWord = true;
            i += 2;
        } else {
            word += c;
            inWord = true;
            ++i;
        }
    }
    if (inWord) words->push_back(word);
    return true;
}

int XHost::RunScript(std::istream& in, std::ostream& out, std::ostream& err, bool echo) {
    int failures = 0;
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t first = line.find_first_not_of(" \t\r");
        // A '#' starts a comment only as the first character that is not blank; further along it
        // belongs to a word.
        if (first == std::string::npos || line[first] == '#') continue;
        std::vector<std::string> words;
        std::string error;
        if (!SplitCommandLine(line, &words, &error)) {
            err << "host: line " << number << ": " << error << '\n';
            ++failures;
            continue;
        }
        if (echo) out << "> " << line.substr(first) << std::endl;
        // "name= COMMAND ..." keeps the result as $name for later lines.
        std::string saveAs;
        // The size test leaves a lone "=" as an ordinary word. The name is taken off before
        // expansion, so a '$' in it stays as written.
        if (!words.empty() && words[0].size() > 1 && words[0].back() == '=') {
            saveAs = words[0].substr(0, words[0].size() - 1);
            words.erase(words.begin());
        }
        if (!ExpandScriptWords(&words, &error)) {
            err << "host: line " << number << ": " << error << '\n';
            ++failures;
            continue;
        }
        const std::string text = Run(words);
        const size_t at = text.rfind("ERROR ");
        // The result counts as failed when nothing but digits follows its last "ERROR ": "x ERROR
        // 605" does, "ERROR 605 in x" does not.
        const bool failed = at != std::string::npos && text.find_first_not_of("0123456789", at + 6) == std::string::npos;
        // A failed result is printed instead of kept, and the name holds on to any earlier value.
        if (!saveAs.empty() && !failed) {
            mScriptNames[saveAs] = text;
            out << "(kept as $" << saveAs << ")\n";
        } else {
            out << text << '\n';
        }
        // The failure count is left alone here, since the line itself was parsed and run.
        if (failed) {
            const int code = std::atoi(text.c_str() + at + 6);
            const char* message = fbl::ErrorTableMessage(code);
            err << "host: line " << number << ": " << text.substr(at) << (message ? " " : "") << (message ? message : "")
                << '\n';
        }
        out.flush();
    }
    return failures;
}

bool XHost::ExpandScriptWords(std::vector<std::string>* words, std::string* error) const {
    auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (std::string& word : *words) {
        std::string expanded;
        for (size_t i = 0; i < word.size();) {
            // Extends end over the longest run of name characters after a '$'. In "a$x!" the '$'
            // is at 1 and end stops at 3, so the name is "x"; with x kept as 5 the word becomes
            // "a5!". A '$' with no name character after it is copied as it is.
            size_t end = i + 1;
            while (word[i] == '$' && end < word.size() && isNameChar(word[end])) ++end;
            if (word[i] != '$' || end == i + 1) {
                expanded += word[i++];
                continue;
            }
            const std::string name = word.substr(i + 1, end - i - 1);
            auto kept = mScriptNames.find(name);
            // A kept result hides an environment variable of the same name.
            const char* value = kept != mScriptNames.end() ? kept->second.c_str() : std::getenv(name.c_str());
            if (!value) {
                *error = "no value for $" + name;
                return false;
            }
            // The value is neither scanned for '$' again nor split, so one with blanks stays a
            // single argument. Quotes are already gone by now, so a '$' written inside them is
            // expanded too.
            expanded += value;
            i = end;
        }
        word = expanded;
    }
    return true;
}

void XHost::SetVariable(const std::string& name, const std::string& bytes) { gVariables[name] = bytes; }

bool XHost::GetVariable(const std::string& name, std::string* bytes) {
    auto found = gVariables.find(name);
    // The caller's string is left untouched when the name is unknown.
    if (found == gVariables.end()) return false;
    *bytes = found->second;
    return true;
}

void XHost::ClearVariables() { gVariables.clear(); }

// Runs from the start of the process and is not reset by ClearVariables, so measuring one call
// takes the difference of two readings.
uint32_t XHost::HostFreeCount() { return gHostFrees; }
