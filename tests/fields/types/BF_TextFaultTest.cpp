// The Text field under failing I/O: an indexed update with the n-th I/O
// call failing leaves the old text or the new one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fields/types/BF_Text.h"
#include "standins/mac/MacFiles.h"
#include "tests/fields/BLOBFieldSupport.h"
#include "tests/fields/TextFieldTestSupport.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// An indexed update with the n-th I/O call failing for n = 1, 2, ...: the
// error reaches the caller, and after a reopen the record holds the old
// text or the new one, its chains sound, and the rebuilt index finds it.
class TextFaults : public ::testing::TestWithParam<BLOBCase> {};

TEST_P(TextFaults, AnIndexedUpdateLeavesTheOldOrTheNewText) {
    std::string oldText, newText;
    for (uint32_t i = 0; i < 40000; ++i) oldText.push_back(static_cast<char>('a' + i % 23));
    for (uint32_t i = 0; i < 60000; ++i) newText.push_back(i % 97 == 0 ? '\xE9' : static_cast<char>('b' + i % 19));
    const std::string name = std::string("tfault-") + GetParam().name;
    auto make = [] {
        auto* f = new BF_TEXT("text");
        f->SetFlags(fbl::kFieldIndexed, false);
        return f;
    };
    auto fill = [&](BLOBTable& t) {
        const std::vector<uint8_t> bytes = Bytes(oldText);
        const std::vector<uint8_t> other = Bytes("other text");
        t.field->InsertKeyIntoIndex(t.Add(&bytes), nullptr, nullptr, true);
        t.field->InsertKeyIntoIndex(t.Add(&other), nullptr, nullptr, true);
        t.db.Flush();
    };
    auto operation = [&](BLOBTable& t) {
        t.table->GoToRecord(1);
        t.field->WriteData(newText.data(), static_cast<uint32_t>(newText.size()), 0);
        t.table->UpdateRecord(false);
        t.db.Flush();
    };
    uint32_t calls = 0;
    {
        BLOBTable t(name, GetParam(), make);
        fill(t);
        calls = CountIOCalls([&] { operation(t); });
    }
    ASSERT_GT(calls, 0u);
#ifdef OSTROVANE_SHORT_MODEL_RUNS
    const uint32_t runs = 8;
#else
    const uint32_t runs = 40;
#endif
    for (uint32_t n = 1; n <= calls; n += FaultStride(calls, runs)) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        BLOBTable t(name, GetParam(), make);
        fill(t);
        EXPECT_EQ(CodeWhenCallFails(n, -36, [&] { operation(t); }), -36) << "the failure must reach the caller";
        t.Reopen();
        auto* f = static_cast<BF_TEXT*>(t.field);
        t.table->GoToRecord(1);
        const std::string now = f->ReadText();
        EXPECT_TRUE(now == oldText || now == newText) << "length " << now.size();
        t.table->GoToRecord(2);
        EXPECT_EQ(f->ReadText(), "other text");
        const std::string report = t.Diagnosis();
        EXPECT_EQ(report.find("has the following problems"), std::string::npos) << report;
        f->RebuildIndex();
        EXPECT_EQ(Take(f->FindEqualText(now.substr(0, 300).c_str())), Records()) << "a bound shorter than the text";
        EXPECT_EQ(Take(f->FindRangeText(now.c_str(), true, now.c_str(), true)), Records({1}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFaults, ::testing::ValuesIn(kBLOBCases), BLOBCaseName);

} // namespace
