// Command tests written as scripts: each step is a command line and its whole
// result text; "{name}" in a word is replaced by the result a step saved under
// that name. "*" accepts any result that is not an error, "ERROR*" any error.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/api/XCMD_TestPlugin.h"

namespace fbl_test {

struct Step {
    std::vector<std::string> words;
    std::string expected;
    std::string saveAs = {};
};

class ScriptTest : public ::testing::Test {
protected:
    XHost host{TestPlugin()};
    std::map<std::string, std::string> saved;

    void TearDown() override {
        host.Run({"SHUTDOWN"});
        host.Run({"SETDEBUGLEVEL", "0"});
    }

    std::string Expand(std::string word) const {
        for (const auto& [name, value] : saved) {
            const std::string key = "{" + name + "}";
            for (size_t at; (at = word.find(key)) != std::string::npos;) word.replace(at, key.size(), value);
        }
        return word;
    }

    void RunSteps(const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            std::vector<std::string> words;
            for (const auto& w : steps[i].words) words.push_back(Expand(w));
            const std::string text = host.Run(words);
            std::string shown = words.empty() ? "" : words[0];
            if (words.size() > 2) shown += " " + words[2];
            if (steps[i].expected == "ERROR*")
                EXPECT_EQ(text.rfind("ERROR ", 0), 0u) << "step " << i << " " << shown << ": " << text;
            else if (steps[i].expected == "*")
                EXPECT_FALSE(text.empty() || text.find("ERROR") != std::string::npos) << "step " << i << " " << shown << ": " << text;
            else
                EXPECT_EQ(text, Expand(steps[i].expected)) << "step " << i << " " << shown;
            if (!steps[i].saveAs.empty()) saved[steps[i].saveAs] = text;
        }
    }
};

} // namespace fbl_test
