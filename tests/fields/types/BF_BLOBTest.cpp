// The BLOB field: its members, values of every size written, appended, read
// in ranges and cut through the field, compressed or plain, enciphered, in
// both byte orders; chains replaced and copied; the text forms; NULL
// searches; import and export of files; diagnosis; the stored zlib stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Compressor.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/fields/BLOBFieldSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

using namespace fbl_test;

namespace {

// This field is made without a table, so the checks cover settings held in memory alone. Of the
// flags asked for, indexed, unique and nullable are dropped, by-words is kept, and stored is set
// without being asked for.
TEST(BLOBField, MembersOfANewField) {
    BF_BLOB f("b", fbl::kFieldIndexed | fbl::kFieldUnique | fbl::kFieldNullable | fbl::kFieldByWords);
    EXPECT_EQ(f.GetType(), fbl::kTypeBLOB);
    EXPECT_EQ(f.GetSegmentSize(), 1024u);
    EXPECT_TRUE(f.HasFlag(fbl::kFieldStored));
    EXPECT_FALSE(f.HasFlag(fbl::kFieldIndexed));
    EXPECT_FALSE(f.HasFlag(fbl::kFieldUnique));
    EXPECT_FALSE(f.HasFlag(fbl::kFieldNullable));
    EXPECT_TRUE(f.HasFlag(fbl::kFieldByWords));
    EXPECT_EQ(f.GetValueSize(), 4u);
    EXPECT_EQ(f.GetMaxTextLength(), 0xFFFFFFFFu);
    EXPECT_TRUE(f.IsNull());
    EXPECT_EQ(f.GetCompressor(), nullptr);
    // Asking for unique here must not bring an index with it. The compressor object follows the
    // compressed flag: it exists after the flag is set, is gone after the flag is cleared, and
    // callers use a null GetCompressor() as the sign of a plain field.
    f.SetFlags(fbl::kFieldUnique | fbl::kFieldCompressed, false);
    EXPECT_FALSE(f.HasFlag(fbl::kFieldIndexed));
    ASSERT_NE(f.GetCompressor(), nullptr);
    EXPECT_EQ(f.GetCompressor()->GetLevel(), 9);
    f.ClearFlags(fbl::kFieldCompressed, false);
    EXPECT_EQ(f.GetCompressor(), nullptr);
    // A requested size is not taken as given: 100 becomes 128. Code that computes with the segment
    // size has to read it back from the field.
    f.SetSegmentSize(100, false);
    EXPECT_EQ(f.GetSegmentSize(), 128u);
    EXPECT_TRUE(f.ReservedCheck());
    EXPECT_EQ(f.GetFieldOrder(true), nullptr);
    BF_BLOB packed("p", fbl::kFieldCompressed);
    EXPECT_NE(packed.GetCompressor(), nullptr) << "made with the flag, compressed from the start";
    // The caller owns what the factory function returns. For a type other than BLOB it returns
    // null and does not throw, as the last line of the test shows.
    std::unique_ptr<FBL_BaseField> made(CreateBLOBField("x", fbl::kTypeBLOB));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetType(), fbl::kTypeBLOB);
    EXPECT_EQ(CreateBLOBField("x", fbl::kTypeULong), nullptr);
}

// GetParam() goes whole into the BLOBTable, and the case's name becomes part of the table's name,
// which keeps the runs for different cases apart.
class BLOBValues : public ::testing::TestWithParam<BLOBCase> {};

// Lengths around the block capacity (992 bytes of a 1,024-byte block), the
// compressor's work buffer (51,200) and several megabytes.
// Under the sanitizers and emulation the largest value is smaller.
#ifdef OSTROVANE_SHORT_MODEL_RUNS
constexpr uint32_t kLargest = 600000;
#else
constexpr uint32_t kLargest = 3u << 20;
#endif
// With 992 bytes to a block, a plain value of 992 bytes fills one block exactly and 993 spills one
// byte into a second; 5,000 bytes need six blocks, as five hold 4,960. The pairs around 51,200 do
// the same for the compressor's buffer, and 0 stands for an empty value, which is not NULL.
const uint32_t kLengths[] = {0, 1, 991, 992, 993, 5000, 51199, 51200, 51201, 120000, kLargest};

// The model works by position: the table starts empty and records are added in order, so record r
// is model[r - 1]. The same check runs on fresh values, after a reopen, after the cuts and after a
// second reopen, so that a fault in what was stored is told apart from one in the open objects.
TEST_P(BLOBValues, WriteAppendReadAndCut) {
    BLOBTable t(std::string("bvalues-") + GetParam().name, GetParam());
    std::vector<std::vector<uint8_t>> model;
    uint32_t seed = 1;
    for (uint32_t n : kLengths) {
        // Half of the values written in two parts: a bytes, then b at a.
        std::vector<uint8_t> v = ValueBytes(n, seed, seed % 3 == 0);
        // Even seeds split the value. For n = 992 the seed is 4, so a is 330 and the second write
        // puts 662 bytes at offset 330. For n = 1 the seed is 2 and a is 0: an empty write comes
        // first, then one byte at offset 0.
        uint32_t a = (seed % 2 == 0) ? n / 3 : n;
        // An empty vector's data() may be null, and a null pointer with length 0 makes the field
        // NULL. The address of "" keeps the value empty but present, which the IsNull() check
        // below relies on.
        t.field->WriteData(v.empty() ? reinterpret_cast<const uint8_t*>("") : v.data(), a, 0);
        if (a < n) t.field->WriteData(v.data() + a, n - a, a);
        EXPECT_FALSE(t.field->IsNull());
        EXPECT_EQ(t.field->GetDataLength(), n);
        // Up to here the value belongs to the field but to no record. AddRecord makes a record
        // that names it, so the length and NULL checks above see the value before it is stored
        // with a record.
        t.table->AddRecord();
        model.push_back(v);
        ++seed;
    }
    // The lambda holds the model by reference, so later calls compare with the values as cut or
    // extended by then. A failed ASSERT leaves the lambda and not the test, which goes on to its
    // next step.
    auto checkAll = [&] {
        for (uint32_t r = 1; r <= model.size(); ++r) {
            // Read(r) also leaves record r current. The ranged reads below go through t.field
            // without a GoToRecord of their own and depend on that.
            ASSERT_EQ(t.Read(r), model[r - 1]) << "record " << r;
            uint32_t n = static_cast<uint32_t>(model[r - 1].size());
            // Ranges: a prefix, a middle piece, the last byte.
            struct Range {
                uint32_t offset, count;
            };
            // For n = 5,000 the ranges are 2,500 bytes at 0, 1,666 at 1,666 and one at 4,999. For
            // n = 0 they are three reads of no bytes at offset 0, which must succeed and return 0.
            for (Range g : {Range{0, n / 2}, Range{n / 3, n / 3}, Range{n ? n - 1 : 0, n ? 1u : 0u}}) {
                // The buffer is one byte longer than the range, and the extra byte is a guard that
                // must still be 0xEE after the read. It also keeps data() a real address when the
                // count is 0.
                std::vector<uint8_t> part(g.count + 1, 0xEE);
                EXPECT_EQ(t.field->ReadData(part.data(), g.count, g.offset), g.count);
                EXPECT_TRUE(std::equal(part.begin(), part.begin() + g.count, model[r - 1].begin() + g.offset))
                    << "record " << r;
                EXPECT_EQ(part[g.count], 0xEE) << "no byte beyond the range";
            }
            uint8_t byte;
            try {
                // Offset n is the first byte after the value, so a single byte there is already
                // too much. For an empty value this is offset 0, where a read of no bytes was
                // accepted just before.
                t.field->ReadData(&byte, 1, n);
                ADD_FAILURE() << "a read past the end must fail";
            } catch (const xFBL_Exception& e) {
                EXPECT_EQ(e.GetCode(), kFBL_EndOfFileError);
            }
        }
        EXPECT_EQ(t.Diagnosis(), "");
    };
    checkAll();
    t.Reopen();
    checkAll();

    // Cutting and (compressed: zero-filled) extending, stored by an update.
    for (uint32_t r = 1; r <= model.size(); ++r) {
        t.table->GoToRecord(r);
        uint32_t n = static_cast<uint32_t>(model[r - 1].size());
        t.field->SetDataLength(n / 2);
        model[r - 1].resize(n / 2);
        // Both length changes fall into one update, so the extension works on a value that was cut
        // but not yet stored. Record 4 goes from 992 bytes to 496 and then to 596, the last 100
        // being zeros; record 2 goes from one byte to none and then to 100 zeros.
        if (GetParam().compressed && r % 2 == 0) {
            t.field->SetDataLength(n / 2 + 100);
            model[r - 1].resize(n / 2 + 100, 0);
        }
        t.table->UpdateRecord(false);
    }
    checkAll();
    t.Reopen();
    checkAll();
}

TEST_P(BLOBValues, AppendsAndOverwritesAtOffsetsKeepEarlierBytes) {
    BLOBTable t(std::string("boffsets-") + GetParam().name, GetParam());
    std::vector<uint8_t> model = ValueBytes(3000, 5);
    t.Add(&model);
    for (uint32_t step = 0; step < 6; ++step) {
        t.table->GoToRecord(1);
        std::vector<uint8_t> piece = ValueBytes(700 + step * 311, 40 + step, step % 2 == 0);
        // Even steps append and odd steps overwrite from the middle. Step 0 takes the value from
        // 3,000 to 3,700 bytes; step 1 writes 1,011 bytes at 1,850 and ends at 2,861, inside the
        // value, so the tail after it must survive. Steps 3 and 5 also end inside, and the model
        // grows on even steps alone.
        uint32_t at = step % 2 == 0 ? static_cast<uint32_t>(model.size()) : static_cast<uint32_t>(model.size() / 2);
        t.field->WriteData(piece.data(), static_cast<uint32_t>(piece.size()), at);
        if (model.size() < at + piece.size()) model.resize(at + piece.size());
        std::memcpy(model.data() + at, piece.data(), piece.size());
        t.table->UpdateRecord(false);
        ASSERT_EQ(t.Read(1), model) << "step " << step;
        EXPECT_EQ(t.Diagnosis(), "") << "step " << step;
    }
    // Two writes at offsets in one update: the first rewrite of a
    // compressed value is not left behind.
    t.table->GoToRecord(1);
    t.field->WriteData("ab", 2, 10);
    // The first write stays inside the value, so the old length is still the right offset for the
    // append. This second write has to build on the result of the first, although no update has
    // stored it yet.
    t.field->WriteData("cd", 2, static_cast<uint32_t>(model.size()));
    std::memcpy(model.data() + 10, "ab", 2);
    model.push_back('c');
    model.push_back('d');
    t.table->UpdateRecord(false);
    EXPECT_EQ(t.Read(1), model);
    EXPECT_EQ(t.Diagnosis(), "");
    // An offset past the end is refused and changes nothing.
    t.table->GoToRecord(1);
    try {
        // An offset equal to the length is an append and is allowed; one more would leave a gap of
        // a byte, and that is refused.
        t.field->WriteData("x", 1, static_cast<uint32_t>(model.size()) + 1);
        ADD_FAILURE() << "a write past the end must fail";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), kFBL_EndOfFileError);
    }
    // The update after the refused write is deliberate: it would store whatever the failed call
    // had changed in the field, and the comparison after the reopen would show it.
    t.table->UpdateRecord(false);
    t.Reopen();
    EXPECT_EQ(t.Read(1), model);
    EXPECT_EQ(t.Diagnosis(), "");
}

// Comparing bytes cannot show a block freed twice, shared or left without an owner while the
// values still read well. That is why Diagnosis() follows the updates here and must return an
// empty text.
TEST_P(BLOBValues, ReplacedChainsAreFreedOnceAndCopiesNeverShareBlocks) {
    BLOBTable t(std::string("bchains-") + GetParam().name, GetParam());
    std::vector<uint8_t> a = ValueBytes(4000, 1), b = ValueBytes(2500, 2), c = ValueBytes(9000, 3);
    t.Add(&a);
    t.Add(&b);
    // DeleteData then WriteData in one update.
    t.table->GoToRecord(1);
    // DeleteData makes the field NULL at once but merely marks the stored chain to be freed; the
    // chain goes with the update. A write in between must therefore clear the mark and still leave
    // no orphan of the old 4,000 bytes.
    t.field->DeleteData();
    EXPECT_TRUE(t.field->IsNull());
    EXPECT_TRUE(t.field->IsFreePending());
    t.field->WriteData(c.data(), static_cast<uint32_t>(c.size()), 0);
    EXPECT_FALSE(t.field->IsFreePending()) << "a write clears the mark";
    t.table->UpdateRecord(false);
    EXPECT_EQ(t.Read(1), c);
    EXPECT_EQ(t.Read(2), b);
    EXPECT_EQ(t.Diagnosis(), "");
    // DeleteData alone: the record becomes NULL and its chain goes.
    t.table->GoToRecord(2);
    t.field->DeleteData();
    t.table->UpdateRecord(false);
    // Going to the record again loads what was stored, so the NULL below comes from the record and
    // not from the field's state before the update.
    t.table->GoToRecord(2);
    EXPECT_TRUE(t.field->IsNull());
    EXPECT_EQ(t.field->GetDataLength(), 0u);
    EXPECT_EQ(t.Diagnosis(), "");

    // A second object of the same field (same descriptor) copies record 1
    // into record 2 as a chain of its own.
    BF_BLOB copy;
    // The second object has to take over the field's description and be attached before it can
    // load a record. It keeps record 1 while the table moves on to record 2, which is what lets
    // one record be assigned to another.
    copy.InitFromField(t.field, nullptr);
    copy.AttachToTable(t.table.get(), false);
    copy.LoadRecord(1);
    t.table->GoToRecord(2);
    t.field->AssignFromField(&copy);
    t.table->UpdateRecord(false);
    t.table->GoToRecord(2);
    uint32_t second = t.field->GetReference();
    t.table->GoToRecord(1);
    EXPECT_NE(t.field->GetReference(), second);
    EXPECT_EQ(t.Read(2), c);
    EXPECT_EQ(t.Diagnosis(), "");
    // Record 1 changed afterwards: record 2 keeps its bytes.
    t.table->GoToRecord(1);
    // A write at offset 0 replaces the whole value, so record 1 is now 100 bytes long and its
    // 9,000-byte chain is given up. Had the copy shared that chain, record 2 would lose its bytes
    // here.
    t.field->WriteData(a.data(), 100, 0);
    t.table->UpdateRecord(false);
    EXPECT_EQ(t.Read(2), c);
    EXPECT_EQ(t.Diagnosis(), "");

    // From a numeric field: its whole text form.
    BF_ULONG number("n");
    number.SetValueFromText("4294967295");
    t.table->GoToRecord(2);
    t.field->AssignFromField(&number);
    t.table->UpdateRecord(false);
    std::vector<uint8_t> text = t.Read(2);
    EXPECT_EQ(std::string(text.begin(), text.end()), "4294967295");

    // A deleted record: its chain is freed and its slot cleared.
    t.table->GoToRecord(1);
    // The field goes first, while the record still exists: it frees the chain and sets the slot to
    // 0. Then the record file drops the record's bit and lowers the count, and the header is
    // written. Without the first step the chain would be left with no live record to own it.
    t.field->ClearNullBit(1);
    t.table->GetRecordFile()->EnsureBit(1, false);
    t.table->GetRecordFile()->SetRecordCount(t.table->GetRecordCount() - 1);
    t.table->WriteHeader();
    t.table->GoToRecord(1);
    EXPECT_TRUE(t.field->IsNull());
    EXPECT_EQ(t.Diagnosis(), "");
    t.Reopen();
    text = t.Read(2);
    EXPECT_EQ(std::string(text.begin(), text.end()), "4294967295");
    EXPECT_EQ(t.Diagnosis(), "");
}

TEST_P(BLOBValues, ToggleCompressionOverTheTable) {
    BLOBTable t(std::string("btoggle-") + GetParam().name, GetParam());
    std::vector<std::vector<uint8_t>> model;
    for (uint32_t i = 0; i < 6; ++i) {
        model.push_back(ValueBytes(i * 7000, 10 + i, i % 2 == 0));
        if (i == 3) {
            // Record 4 is NULL while record 1 is empty but present. Read() gives an empty vector
            // for both, so the model cannot tell them apart, and the NULL is checked on its own at
            // the end.
            t.Add(nullptr);
            model.back().clear();
        } else {
            t.Add(&model.back());
        }
    }
    for (int round = 0; round < 3; ++round) {
        if (t.field->GetCompressor()) {
            // With true as the second argument the switch also rewrites the stored values. Three
            // rounds are an odd number, so the table ends in the opposite form to the one it began
            // with, having gone through both directions.
            t.field->ClearFlags(fbl::kFieldCompressed, true);
        } else {
            t.field->SetFlags(fbl::kFieldCompressed, true);
        }
        for (uint32_t r = 1; r <= model.size(); ++r) EXPECT_EQ(t.Read(r), model[r - 1]) << "round " << round;
        EXPECT_EQ(t.Diagnosis(), "") << "round " << round;
        // A record updated after the rewrite frees only its own chain.
        t.table->GoToRecord(2);
        model[1] = ValueBytes(3000 + round, 90 + round);
        t.field->WriteData(model[1].data(), static_cast<uint32_t>(model[1].size()), 0);
        t.table->UpdateRecord(false);
        EXPECT_EQ(t.Diagnosis(), "") << "round " << round;
    }
    t.table->GoToRecord(4);
    EXPECT_TRUE(t.field->IsNull());
}

INSTANTIATE_TEST_SUITE_P(Cases, BLOBValues, ::testing::ValuesIn(kBLOBCases), BLOBCaseName);

class BLOBBothOrders : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    // The parameter here carries a byte order and a name. Each test chooses compression for itself
    // and gets a full BLOBCase from this method.
    BLOBCase Case(bool compressed) const {
        return BLOBCase{GetParam().order, compressed, false, GetParam().name};
    }
};

TEST_P(BLOBBothOrders, TheStoredStreamIsPlainZlib) {
    BLOBTable t(std::string("bzlib-") + GetParam().name, Case(true));
    std::vector<uint8_t> same(100000, 'q');
    std::vector<uint8_t> mixed = ValueBytes(150000, 9);
    t.Add(&same);
    t.Add(&mixed);
    for (uint32_t r = 1; r <= 2; ++r) {
        const std::vector<uint8_t>& want = r == 1 ? same : mixed;
        t.table->GoToRecord(r);
        EXPECT_EQ(t.field->GetDataLength(), want.size());
        FBL_BLOBFile* file = t.field->GetBLOBFile();
        file->Open();
        uint32_t ref = t.field->GetReference();
        // The two lengths differ for a compressed value: ReadValueLength gives the bytes stored in
        // the chain, ReadValueInfo the length before compression. The buffer for the raw stream
        // has to be sized by the first.
        uint32_t stored = file->ReadValueLength(ref);
        EXPECT_EQ(file->ReadValueInfo(ref), want.size());
        std::vector<uint8_t> stream(stored);
        file->ReadValue(stream.data(), stored, ref, 0);
        file->Close();
        if (r == 1) {
            EXPECT_LT(stored, 1000u) << "100,000 equal bytes compress well";
        }
        // zlib's own one-call decompressor, beside the field's streaming one.
        std::vector<uint8_t> plain(want.size() + 16);
        // uncompress takes the buffer's capacity in this variable and puts the real output length
        // there. The 16 spare bytes let a slightly too long output show up as a difference in the
        // comparison below.
        uLongf plainLength = static_cast<uLongf>(plain.size());
        ASSERT_EQ(uncompress(plain.data(), &plainLength, stream.data(), stored), Z_OK);
        plain.resize(plainLength);
        EXPECT_EQ(plain, want);
        EXPECT_EQ(t.Read(r), want);
    }
}

TEST_P(BLOBBothOrders, ReferencesAreStoredInTheDatabasesOrder) {
    BLOBTable t(std::string("bslots-") + GetParam().name, Case(false));
    std::vector<uint8_t> v = ValueBytes(10, 1);
    t.Add(nullptr);
    t.Add(&v);
    t.table->GoToRecord(2);
    uint32_t ref = t.field->GetReference();
    EXPECT_NE(ref, 0u);
    FBL_EmbededFile* values = t.field->GetValueFile();
    values->Open();
    uint8_t slots[8];
    values->SetPosition(0);
    values->Read(slots, 8);
    values->Close();
    bool big = GetParam().order == fbl::kBigEndianMark;
    EXPECT_EQ(fbl::Load32(slots, false), 0u);
    // A slot is four bytes, so record 2 is at bytes 4 to 7. The second argument asks for a byte
    // swap, needed when the database's order is not the host's: a big-endian database on a
    // little-endian host gives true != false, so swap. Record 1's zero reads alike in both orders
    // and needs none.
    EXPECT_EQ(fbl::Load32(slots + 4, big != fbl::kHostIsBigEndian), ref);
    // The BLOB file's id: the table's id, kind 7, the field's position.
    EXPECT_EQ(t.field->GetBLOBFile()->GetID(), fbl::FieldFileID(uint64_t{61} << 32, fbl::kKindBLOB, 1));
}

TEST_P(BLOBBothOrders, FindNullGivesTheRecordsWithoutValue) {
    BLOBTable t(std::string("bnull-") + GetParam().name, Case(false));
    std::vector<uint8_t> v = ValueBytes(50, 1);
    for (uint32_t r = 1; r <= 5; ++r) t.Add(r == 2 || r == 4 ? nullptr : &v);
    std::unique_ptr<FBL_BitSet> nulls(t.field->FindNull());
    EXPECT_EQ(nulls->GetCount(), 2u);
    EXPECT_TRUE(nulls->Include(2));
    EXPECT_TRUE(nulls->Include(4));
}

TEST_P(BLOBBothOrders, FindNullKeepsToLiveRecords) {
    BLOBTable t(std::string("bnull-live-") + GetParam().name, Case(false));
    std::vector<uint8_t> v = ValueBytes(50, 1);
    for (uint32_t r = 1; r <= 6; ++r) t.Add(r % 2 == 0 ? nullptr : &v);
    // Records 4 (no value) and 5 (a value) are deleted: their slots are 0.
    for (uint32_t r : {4u, 5u}) {
        t.table->GoToRecord(r);
        t.field->ClearNullBit(r);
        FBL_DataBaseFile* records = t.table->GetRecordFile();
        records->EnsureBit(r, false);
        records->SetRecordCount(records->GetRecordCount() - 1);
    }
    // Slots 2, 4, 5 and 6 are all 0 now, but just records 2 and 6 are live and without a value.
    // The record count has fallen to 4 while record 6 still exists, so the count cannot serve as
    // the highest record number.
    std::unique_ptr<FBL_BitSet> nulls(t.field->FindNull());
    EXPECT_EQ(nulls->GetCount(), 2u);
    EXPECT_TRUE(nulls->Include(2));
    EXPECT_TRUE(nulls->Include(6));
}

TEST(BLOBField, TheNullFormulaMarksReferencesOfZeroInItsRange) {
    FBL_BitSet set(5);
    FBL_FindNullBlobsFormula formula(&set);
    const uint8_t zero[4] = {0, 0, 0, 0}, some[4] = {0, 0, 0, 7};
    struct Case {
        uint32_t record;
        const uint8_t* ref;
    };
    // The set covers records 1 to 5. Records 0 and 6 have zero references but lie outside it:
    // Apply still returns true and marks nothing. Record 2 is inside but has a reference, which
    // leaves 1 and 5.
    for (const Case& c : {Case{0, zero}, Case{1, zero}, Case{2, some}, Case{5, zero}, Case{6, zero}})
        EXPECT_TRUE(formula.Apply(c.record, c.ref, false)) << c.record;
    EXPECT_EQ(set.GetCount(), 2u);
    EXPECT_TRUE(set.Include(1));
    EXPECT_TRUE(set.Include(5));
}

TEST_P(BLOBBothOrders, TextForms) {
    // Compression is tied to the byte order, so the two runs cover a compressed and a plain field
    // without a further parameter.
    BLOBTable t(std::string("btext-") + GetParam().name, Case(GetParam().order == fbl::kLittleEndianMark));
    std::unique_ptr<FBL_String> xml(t.field->GetValueAsXMLString());
    EXPECT_STREQ(xml->c_str(), "") << "an empty value";
    // Without a value the two forms differ: the XML form is an empty string object, while this one
    // is a null pointer that a caller must check for.
    EXPECT_EQ(t.field->GetValueAsString(100), nullptr);
    FBL_String dump("00 41 FF 7E");
    t.field->SetValueFromString(&dump);
    EXPECT_EQ(t.field->GetDataLength(), 4u);
    // The limit counts bytes of the value, not characters of the text: 3 gives "00 41 FF", which
    // is eight characters.
    std::unique_ptr<FBL_String> text(t.field->GetValueAsString(3));
    EXPECT_STREQ(text->c_str(), "00 41 FF");
    xml.reset(t.field->GetValueAsXMLString());
    EXPECT_STREQ(xml->c_str(), "\n00 41 FF 7E\n");
    FBL_String empty("");
    t.field->SetValueFromString(&empty);
    EXPECT_EQ(t.field->GetDataLength(), 4u) << "an empty text changes nothing";
    t.field->SetValueFromText("01 02");
    EXPECT_EQ(t.field->GetDataLength(), 2u);
    t.table->AddRecord();
    EXPECT_EQ(t.Read(1), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(t.Diagnosis(), "");
}

TEST_P(BLOBBothOrders, ImportAndExportFilesByPath) {
    if (!kImportsForkedFiles) GTEST_SKIP() << "the import form of a file with two forks is the Mac build's";
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        BLOBTable t(std::string("bimport-") + GetParam().name + (compressed ? "z" : "p"), Case(compressed));
        std::vector<uint8_t> content = ValueBytes(70000, 3, true);
        std::string in = PathIn(std::string("bimport-in-") + GetParam().name);
        std::string out = PathIn(std::string("bimport-out-") + GetParam().name);
        PutDiskBytes(in, content);
        t.field->ImportFromPath(in.c_str());
        t.table->AddRecord();
        t.table->GoToRecord(1);
        EXPECT_EQ(t.field->GetDataLength(), FBL_BLOBFile::kImportHeaderSize + content.size());
        std::vector<uint8_t> header(FBL_BLOBFile::kImportHeaderSize);
        t.field->ReadData(header.data(), FBL_BLOBFile::kImportHeaderSize, 0);
        // The string is built from a char pointer and stops at the first zero byte, so this checks
        // that the header begins with the file's name, without its folder, ended by a zero.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header.data())), LeafName(in.c_str()));
        t.field->ExportToPath(out.c_str());
        EXPECT_EQ(DiskBytes(out), content);
        EXPECT_EQ(t.Diagnosis(), "");
        // A value not in the import form is exported whole.
        std::vector<uint8_t> raw = ValueBytes(300, 8);
        t.field->WriteData(raw.data(), 300, 0);
        t.table->UpdateRecord(false);
        t.table->GoToRecord(1);
        // The target still holds the 70,000 bytes of the earlier export. The comparison with 300
        // bytes therefore also checks that no tail of the old file remains.
        t.field->ExportToPath(out.c_str());
        EXPECT_EQ(DiskBytes(out), raw);
        EXPECT_EQ(t.Diagnosis(), "");
        // A file that is not there raises and stores nothing.
        EXPECT_THROW(t.field->ImportFromPath(PathIn("no-such-file").c_str()), xFBL_Exception);
        EXPECT_EQ(t.Read(1), raw);
    }
}

TEST_P(BLOBBothOrders, DiagnosisFindsSharedBlocksAndOrphans) {
    BLOBTable t(std::string("bdiag-") + GetParam().name, Case(false));
    std::vector<uint8_t> v = ValueBytes(3000, 1);
    t.Add(&v);
    t.Add(&v);
    EXPECT_EQ(t.Diagnosis(), "");
    // Record 2 made to name record 1's chain, behind the field's back.
    t.table->GoToRecord(1);
    uint32_t first = t.field->GetReference();
    t.table->GoToRecord(2);
    uint32_t second = t.field->GetReference();
    uint8_t slot[4];
    fbl::Store32(slot, first, t.field->ValueFileIsSwapped());
    FBL_EmbededFile* values = t.field->GetValueFile();
    values->Open();
    // Record 2's slot starts at (2 - 1) * 4 = 4. After this write both records name the first
    // chain, and the second chain has no owner, so one change produces both the shared-block and
    // the orphan report.
    values->SetPosition(4);
    values->Write(slot, 4);
    values->Close();
    std::string report = t.Diagnosis();
    EXPECT_NE(report.find("............Record 2 has the following problems.\n"), std::string::npos) << report;
    EXPECT_NE(report.find("already belong to OTHER record."), std::string::npos) << report;
    EXPECT_NE(report.find("orphan segments"), std::string::npos) << report;
    (void)second;
    FBL_String quiet;
    EXPECT_FALSE(t.field->DiagnoseRecordCount(&quiet, false));
    EXPECT_STREQ(quiet.c_str(), "") << "lines only when verbose";
}

TEST_P(BLOBBothOrders, EmptyTableDiagnosis) {
    BLOBTable t(std::string("bempty-") + GetParam().name, Case(false));
    FBL_String report;
    EXPECT_TRUE(t.field->DiagnoseEmptyTable(&report, true));
    std::vector<uint8_t> v = ValueBytes(10, 1);
    // WriteData takes blocks in the BLOB file at once, before AddRecord. With no record added, the
    // table stays empty while the file does not.
    t.field->WriteData(v.data(), 10, 0);  // a chain no record names
    EXPECT_FALSE(t.field->DiagnoseEmptyTable(&report, true));
    EXPECT_NE(std::string(report.c_str()).find("(!) Table is empty but BLOB file is not.\n"), std::string::npos);
}

TEST_P(BLOBBothOrders, PropertiesAndHeader) {
    BLOBTable t(std::string("bprops-") + GetParam().name, Case(true), [] {
        auto* f = new BF_BLOB("blob");
        f->SetSegmentSize(2048, false);
        return f;
    });
    uint32_t item = t.field->GetCatalogueItem();
    EXPECT_EQ(t.db.catalogue.Value(item, fbl::kPropertySegment), "2048");
    EXPECT_EQ(t.db.catalogue.Value(item, fbl::kPropertyCompression), "9");
    EXPECT_EQ(t.field->GetBLOBFile()->GetBlockSize(), 2048u);
    // Other tests register the field classes: none for this check.
    SetFieldFactory(nullptr);
    std::unique_ptr<FBL_BaseField> loaded(FBL_BaseField::MakeFieldFromDescription(&t.db.catalogue, item));
    ASSERT_EQ(loaded, nullptr) << "the factory is not registered";
    SetFieldFactory(CreateBLOBField);
    loaded.reset(FBL_BaseField::MakeFieldFromDescription(&t.db.catalogue, item));
    // The factory is removed again before the assertions that follow, since a failed ASSERT would
    // leave the test early with it still set. The size of 2,048 checked below differs from the
    // default of 1,024, so it must come from the catalogue.
    SetFieldFactory(nullptr);
    ASSERT_NE(loaded, nullptr);
    auto* blob = dynamic_cast<BF_BLOB*>(loaded.get());
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->GetSegmentSize(), 2048u);
    ASSERT_NE(blob->GetCompressor(), nullptr);
    EXPECT_EQ(blob->GetCompressor()->GetLevel(), 9);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, BLOBBothOrders, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
