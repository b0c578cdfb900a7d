// The SQL and XML dump writers over a real object-layer database: the
// golden texts of a schema of every field type with pointer fields and an
// inheritance chain (the same text from a database of either byte order),
// and the points where a dump used to write something a reader takes for
// something else: names and values read as SQL, bare ON DELETE, unescaped
// attributes and control bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/FBL_Exception.h"
#include "database/OBL_Dump.h"
#include "database/OBL_DumpXML.h"
#include "tests/database/OBL_DumpSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// Checks the dump writers by building a small database for each case through DumpDataBase, dumping
// it to a temporary file and comparing the text with a golden file or searching it for fragments.
// The fixture holds the engine caches for the parameterized test, while the database tests outside
// it go through TEST_WITH_CACHES. The escaping rules are tested directly on OBL_DumpXML::Escape,
// with no database. The last tests cover refused calls and I/O calls made to fail one at a time.
class DumpTest : public ::testing::TestWithParam<uint8_t> {
protected:
    EngineCaches caches;
};

// The order of the set-up matters: the date format and separators are fixed before any record is
// filled from text, and FillDumpRecords finds by name the objects and relations that
// MakeDumpSchema made.
TEST_P(DumpTest, SchemaOfEveryTypeGivesTheGoldenTexts) {
    DumpDataBase t("dump-golden");
    t.CreateWithDates(GetParam());
    MakeDumpSchema(t.db.get());
    FillDumpRecords(t.db.get());
    const std::string sql = DumpText(t.db.get(), fbl::kDumpSQL, "dump-golden.sql");
    // With OSTROVANE_WRITE_GOLDEN set, Golden writes this same text before reading it back, so
    // such a run compares the dump with itself and only refreshes the file.
    EXPECT_EQ(sql, Golden("dump-schema.sql", sql));
    // The database's name as the platform gives it is the golden text's.
    const std::string xml =
        Renamed(DumpText(t.db.get(), fbl::kDumpXML, "dump-golden.xml"), t.db->GetName().c_str(), "dump-golden.oxd");
    EXPECT_EQ(xml, Golden("dump-schema.xml", xml));
    // The fixed DTD text opens the document unchanged.
    EXPECT_EQ(xml.compare(0, std::strlen(OBL_DumpXML::DatabaseDTD()), OBL_DumpXML::DatabaseDTD()), 0);
}

// Both byte orders are compared with the same two golden files, so a dump that let the stored byte
// order show through would fail for at least one of them.
INSTANTIATE_TEST_SUITE_P(ByteOrders, DumpTest, ::testing::Values(fbl::kBigEndianMark, fbl::kLittleEndianMark));

TEST_WITH_CACHES(OBL_DumpSQL, NamesAndValuesAreNeverReadAsSQL) {
    DumpDataBase t("dump-sql-names");
    t.CreateWithDates();
    // Pasted unquoted, this name would close a column list and start a statement of its own; it
    // has to come out inside double quotes wherever the table is named or referenced.
    OBL_BaseObject* evil = t.db->MakeNewBaseObject("); DROP TABLE t; --");
    evil->AddField("Object \"12\"", fbl::kTypeString, 20);
    Nullable(evil->AddField("d", fbl::kTypeDouble));
    OBL_BaseObject* other = t.db->MakeNewBaseObject("Object 12");
    // A control with no SQL form.
    other->AddField("p", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(evil), 3);
    // Control 2 has an SQL form, ON DELETE RESTRICT, so the two pointer fields show the clause
    // both written and left out.
    other->AddField("q", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(evil), 2);
    AddValues(evil, {{"Object \"12\"", "it's \\ here"}, {"d", "~"}});
    // These values go in through PutValue as raw doubles, NaN first and then infinity; the
    // searches below rely on that order.
    for (double value : {std::nan(""), HUGE_VAL}) {
        evil->SetBlank();
        evil->FindField("d")->PutValue(&value);
        // The empty text makes both rows start with VALUES ('', which sets them apart from the
        // first record, whose text is not empty.
        evil->FindField("Object \"12\"")->SetValueFromText("");
        evil->AddRecord();
    }
    const std::string sql = DumpText(t.db.get(), fbl::kDumpSQL, "dump-sql-names.sql");
    const char* const expected[] = {
        "CREATE TABLE \"); DROP TABLE t; --\" (\n\t\"Object \"\"12\"\"\" String(20",
        "INSERT INTO \"); DROP TABLE t; --\" (\"Object \"\"12\"\"\", \"d\") VALUES ('it''s \\ here', NULL);\n",
        "\t\"p\" ObjectPtr REFERENCES \"); DROP TABLE t; --\" INDEXED,\n",
        "\t\"q\" ObjectPtr REFERENCES \"); DROP TABLE t; --\" ON DELETE RESTRICT INDEXED\n",
        "CREATE TABLE \"Object 12\" (",
    };
    for (const char* line : expected) EXPECT_NE(sql.find(line), std::string::npos) << line << "\nin\n" << sql;
    EXPECT_EQ(sql.find("ON DELETE,"), std::string::npos);
    EXPECT_EQ(sql.find("ON DELETE INDEXED"), std::string::npos);
    // NAN, INF and the empty text are quoted literals, never bare words.
    const size_t nan = sql.find("VALUES ('', ");
    ASSERT_NE(nan, std::string::npos) << sql;
    // The searched text VALUES ('', with its trailing space is 12 characters long, so nan + 12 is
    // the first character of the second value, which must be an opening quote.
    EXPECT_EQ(sql[nan + 12], '\'') << sql.substr(nan, 40);
    // Starting one past the first match finds the next such row, the one holding infinity.
    const size_t inf = sql.find("VALUES ('', ", nan + 1);
    ASSERT_NE(inf, std::string::npos) << sql;
    EXPECT_EQ(sql[inf + 12], '\'') << sql.substr(inf, 40);
}

TEST_WITH_CACHES(OBL_DumpSQL, CalculatedFieldsStayOutOfTheInserts) {
    DumpDataBase t("dump-sql-calc");
    t.CreateWithDates();
    OBL_BaseObject* o = t.db->MakeNewBaseObject("O");
    o->AddField("lo", fbl::kTypeLong);
    o->AddField("twice", fbl::kTypeLong, 0, 0, "lo * 2");
    OBL_BaseObject* onlyCalc = t.db->MakeNewBaseObject("C");
    AddValues(o, {{"lo", "21"}});
    // This object has a record but no field at all, so the missing INSERT checked below comes from
    // the lack of columns and not from a lack of records.
    onlyCalc->SetBlank();
    onlyCalc->AddRecord();
    const std::string sql = DumpText(t.db.get(), fbl::kDumpSQL, "dump-sql-calc.sql");
    EXPECT_NE(sql.find("\t\"twice\" Long METHOD(lo * 2) NOT NULL\n"), std::string::npos) << sql;
    EXPECT_NE(sql.find("INSERT INTO \"O\" (\"lo\") VALUES (21);\n"), std::string::npos) << sql;
    // A table without columns: no CREATE TABLE, no INSERT of nothing.
    EXPECT_EQ(sql.find("CREATE TABLE \"C\""), std::string::npos) << sql;
    EXPECT_EQ(sql.find("INSERT INTO \"C\""), std::string::npos) << sql;
}

// The flag tells an attribute value from element text. Byte 01 becomes the processing instruction
// <?ctl 01?> in text but is dropped in an attribute, where XML allows no markup.
TEST(OBL_DumpXML, EscapesEverythingAReaderWouldMisread) {
    struct Case {
        std::string text;
        bool attribute;
        std::string escaped;
    };
    // The literals are split after \x01 and \x1F because the next letter is a hexadecimal digit:
    // "\x01b" would be read as one escape.
    const Case cases[] = {
        {"A&B<C>D\"E", false, "A&amp;B&lt;C&gt;D&quot;E"},
        {"A&B<C>D\"E", true, "A&amp;B&lt;C&gt;D&quot;E"},
        {"t\tl\nr\r", false, "t&#9;l&#10;r&#13;"},
        {std::string("a\x01" "b\x1F" "c", 5), false, "a<?ctl 01?>b<?ctl 1F?>c"},
        {std::string("a\x01" "b", 3), true, "ab"},
        {"caf\xE9 \x7F", false, "caf\xE9 \x7F"},
        {"", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OBL_DumpXML::Escape(c.text.data(), static_cast<uint32_t>(c.text.size()), c.attribute), c.escaped)
            << c.text;
}

// A name reaches the document in three places, each checked here: the object's description, the
// field's description and the n attribute of a value. AddValues still looks the field up by its
// raw name.
TEST_WITH_CACHES(OBL_DumpXML, NamesInAttributesAreEscaped) {
    DumpDataBase t("dump-xml-names");
    t.CreateWithDates();
    OBL_BaseObject* o = t.db->MakeNewBaseObject("A&B \"q\" <x>");
    o->AddField("f&\"", fbl::kTypeLong);
    AddValues(o, {{"f&\"", "1"}});
    const std::string xml = DumpText(t.db.get(), fbl::kDumpXML, "dump-xml-names.xml");
    EXPECT_NE(xml.find("<BaseObjectDesc Name=\"A&amp;B &quot;q&quot; &lt;x&gt;\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<FieldDesc Name=\"f&amp;&quot;\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<f n=\"f&amp;&quot;\">1</f>"), std::string::npos) << xml;
}

TEST_WITH_CACHES(OBL_DumpXML, BaseObjectAloneIsItsDescriptionAfterItsDTD) {
    DumpDataBase t("dump-xml-one");
    t.CreateWithDates();
    OBL_BaseObject* o = t.db->MakeNewBaseObject("O");
    o->AddField("v", fbl::kTypeLong);
    // The record is there to show that its value does not appear: the expected text ends with the
    // description.
    AddValues(o, {{"v", "1"}});
    {
        // The inner block destroys the writer before the file is read back, so the text compared
        // is what is there after its destructor has run.
        OBL_DumpXML writer(SpecIn("dump-xml-one.xml"));
        writer.DumpBaseObject(o);
    }
    const std::string xml = ReadText(PathIn("dump-xml-one.xml"));
    const std::string dtd = OBL_DumpXML::BaseObjectDTD();
    // An assertion that stops the test, since substr below throws if the text is shorter than the
    // DTD.
    ASSERT_EQ(xml.compare(0, dtd.size(), dtd), 0) << xml;
    EXPECT_EQ(xml.substr(dtd.size()),
              "<BaseObjectDesc Name=\"O\">\n\t<FieldCount>1</FieldCount>\n\t<FieldDesc Name=\"v\">\n"
              "\t\t<Type>Long</Type>\n\t\t<Indexed>0</Indexed>\n\t\t<Unique>0</Unique>\n\t\t<Nullable>0</Nullable>\n"
              "\t\t<IndexByWords>0</IndexByWords>\n\t\t<Compressed>0</Compressed>\n\t</FieldDesc>\n"
              "</BaseObjectDesc>\n");
    // The two DTD texts differ only in their head.
    const std::string database = OBL_DumpXML::DatabaseDTD();
    // The head's own "<!ELEMENT BaseObject (" does not match this, because a space follows the
    // name there, so both searches land on the start of the shared part.
    const std::string tail = "<!ELEMENT BaseObjectDesc";
    EXPECT_EQ(dtd.substr(dtd.find(tail)), database.substr(database.find(tail)));
    EXPECT_NE(dtd.find("<!DOCTYPE BaseObject [\n<!ELEMENT BaseObject (BaseObjectDesc, BaseObjectData) >\n"),
              std::string::npos);
}

TEST_WITH_CACHES(OBL_Dump, UnknownKindAndClosedDatabaseAreRefused) {
    DumpDataBase t("dump-refused");
    t.CreateWithDates();
    for (int32_t kind : {0, 3, -1}) {
        try {
            t.db->Dump(SpecIn("dump-refused.txt"), kind);
            ADD_FAILURE() << kind;
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kInternalError) << kind;
        }
    }
    // MakeDump answers an unknown kind with null, whereas Dump throws for one.
    EXPECT_EQ(MakeDump(SpecIn("dump-refused.txt"), 7), nullptr);
    // This database was never created or opened, so even a valid kind has to throw.
    OBL_DataBase closed;
    EXPECT_THROW(closed.Dump(SpecIn("dump-refused.txt"), fbl::kDumpSQL), xFBL_Exception);
}

// A clean dump gives the reference text and a counting run gives the number of I/O calls; the dump
// is then repeated with call n failing.
TEST_WITH_CACHES(OBL_Dump, EveryFailingFileCallReachesTheCaller) {
    DumpDataBase t("dump-faults");
    t.CreateWithDates();
    OBL_BaseObject* o = t.db->MakeNewBaseObject("O");
    o->AddField("s", fbl::kTypeString, 20);
    o->AddField("b", fbl::kTypeBLOB, 64);
    for (int i = 0; i < 20; ++i) AddValues(o, {{"s", "value " + std::to_string(i)}, {"b", "#01 02 03"}});
    t.db->Flush();
    for (int32_t kind : {fbl::kDumpSQL, fbl::kDumpXML}) {
        SCOPED_TRACE(kind);
        const std::string clean = DumpText(t.db.get(), kind, "dump-faults.txt");
        auto dump = [&] { t.db->Dump(SpecIn("dump-faults.txt"), kind); };
        const uint32_t calls = CountIOCalls(dump);
        ASSERT_GT(calls, 0u);
        // The calls are tried from the first in steps of FaultStride, so a step above 1 leaves
        // some of them out.
        for (uint32_t n = 1; n <= calls; n += FaultStride(calls, 40)) {
            bool completed = false;
            const int32_t code = CodeWithFailingCall(n, &completed, dump);
            // An error code is demanded only when the dump did not complete; a run that reached
            // its end despite the fault is accepted.
            if (!completed) {
                EXPECT_NE(code, 0) << "call " << n << " of " << calls;
            }
        }
        // Nothing of the failures stays in the database: the next dump is
        // the same.
        EXPECT_EQ(DumpText(t.db.get(), kind, "dump-faults.txt"), clean);
    }
}

} // namespace
