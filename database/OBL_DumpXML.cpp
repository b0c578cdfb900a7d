/*
 * Writes a whole database, or the description of one base object, as an XML document. DumpDatabase
 * sets the order: DTD, database settings, base object descriptions, relation descriptions, then
 * records and at last relation pairs, so that a reader meets a description before the data that
 * needs it. The writers share mLine, where text gathers until the next WriteLine, and mDepth,
 * which Open raises and CloseElement lowers, so the two must be called in pairs. Text goes through
 * Escape before it reaches Simple, which inserts its value as it is. DumpData moves the current
 * record of the base object and does not put it back.
 */
#include "database/OBL_DumpXML.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/FBL_FieldTypes.h"
#include "core/FBL_Thread.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_BinRelation.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_ObjectPTR.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"

namespace {

// The declarations both DTDs have in common. It ends with the "]>" that closes the DOCTYPE, so it
// has to be the last literal of a DTD, after the lines that open the DOCTYPE and declare the root
// element.
#define OBL_DTD_TAIL                                                                                               \
    "<!ELEMENT BaseObjectDesc (FieldCount, FieldDesc*) >\n"                                                        \
    "<!ATTLIST BaseObjectDesc\n\tName\tID\t#REQUIRED\n>\n"                                                         \
    "<!ELEMENT FieldDesc (Type, Indexed, Unique, Nullable, IndexByWords, Compressed, Target?, DeletionControl?, "  \
    "MaxLength?, Language?, SegmentSize?, Method?) >\n"                                                            \
    "<!ATTLIST FieldDesc\n\tName\tID\t#REQUIRED\n>\n"                                                              \
    "<!ELEMENT Name (#PCDATA)>\n"                                                                                  \
    "<!ELEMENT DateFormat (#PCDATA)>\n"                                                                            \
    "<!ELEMENT DateSeparator (#PCDATA)>\n"                                                                         \
    "<!ELEMENT TimeSeparator (#PCDATA)>\n"                                                                         \
    "<!ELEMENT BaseObjectCount (#PCDATA)>\n"                                                                       \
    "<!ELEMENT FieldCount (#PCDATA)>\n"                                                                            \
    "<!ELEMENT Type (#PCDATA)>\n"                                                                                  \
    "<!ELEMENT Indexed (#PCDATA)>\n"                                                                               \
    "<!ELEMENT Unique (#PCDATA)>\n"                                                                                \
    "<!ELEMENT Nullable (#PCDATA)>\n"                                                                              \
    "<!ELEMENT IndexByWords (#PCDATA)>\n"                                                                          \
    "<!ELEMENT Compressed (#PCDATA)>\n"                                                                            \
    "<!ELEMENT Target (#PCDATA)>\n"                                                                                \
    "<!ELEMENT DeletionControl (#PCDATA)>\n"                                                                       \
    "<!ELEMENT MaxLength (#PCDATA)>\n"                                                                             \
    "<!ELEMENT Language (#PCDATA)>\n"                                                                              \
    "<!ELEMENT SegmentSize (#PCDATA)>\n"                                                                           \
    "<!ELEMENT Method (#PCDATA)>\n"                                                                                \
    "<!ELEMENT BaseObjectData (RecordCount, IsPointedByObjectPTR, Record*) >\n"                                    \
    "<!ATTLIST BaseObjectData\n\tName\tCDATA \t#REQUIRED\n>\n"                                                     \
    "<!ELEMENT RecordCount (#PCDATA)>\n"                                                                           \
    "<!ELEMENT Record (Field*) >\n"                                                                                \
    "<!ELEMENT Field (#PCDATA) >\n"                                                                                \
    "<!ATTLIST Field\n\tName\tCDATA \t#REQUIRED\n>\n"                                                              \
    "]>\n\n\n"

// Escape copies bytes from 0x80 up unchanged. ISO-8859-1 reads such a byte as one character, so
// text in any encoding stays well-formed here, where a lone 0xE9 under UTF-8 would stop the
// parser.
#define OBL_XML_DECLARATION "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n\n"

constexpr char kDatabaseDTD[] = OBL_XML_DECLARATION
    "<!DOCTYPE Database [\n"
    "<!ELEMENT Database (DatabaseDesc, DatabaseData) >\n"
    "<!ATTLIST Database\n\tName\tID\t#REQUIRED\n>\n"
    "<!ELEMENT DatabaseDesc (DateFormat, DateSeparator, TimeSeparator, BaseObjectCount, BaseObjectDesc*) >\n"
    "<!ELEMENT DatabaseData (BaseObjectData*) >\n" OBL_DTD_TAIL;

constexpr char kBaseObjectDTD[] = OBL_XML_DECLARATION
    "<!DOCTYPE BaseObject [\n"
    "<!ELEMENT BaseObject (BaseObjectDesc, BaseObjectData) >\n" OBL_DTD_TAIL;

constexpr char kHex[] = "0123456789ABCDEF";

// For element content, not attributes. This form measures with strlen and so ends at the first
// zero byte; the FBL_String form below uses the stored length, and a zero byte inside the text
// comes out as a ctl instruction.
std::string Escaped(const char* text) {
    return OBL_DumpXML::Escape(text, static_cast<uint32_t>(std::strlen(text)), false);
}
std::string Escaped(const FBL_String& text) { return OBL_DumpXML::Escape(text.c_str(), text.Length(), false); }

// The binary relations of the database whose two branches stand on base
// objects (the relations a dump can carry), in the database's order.
std::vector<OBL_BinRelation*> DumpedRelations(OBL_DataBase* db) {
    // DescribeRelation and DumpPairs use both branches and their mObject without a test, so a
    // relation that lacks any of them has to be dropped here.
    std::vector<OBL_BinRelation*> relations;
    for (uint32_t i = 1; i <= db->GetLinkCount(); ++i) {
        OBL_Link* link = db->GetLink(i);
        if (!link || link->GetLinkType() != fbl::kLinkBinRelation) continue;
        auto* relation = dynamic_cast<OBL_BinRelation*>(link);
        if (!relation || !relation->GetFirstBranch() || !relation->GetSecondBranch()) continue;
        if (!relation->GetFirstBranch()->mObject || !relation->GetSecondBranch()->mObject) continue;
        relations.push_back(relation);
    }
    return relations;
}

} // namespace

const char* OBL_DumpXML::DatabaseDTD() { return kDatabaseDTD; }
const char* OBL_DumpXML::BaseObjectDTD() { return kBaseObjectDTD; }

// Tab, line feed and carriage return become character references because a parser turns a literal
// CR LF into one LF, and literal white space in an attribute into spaces; the references come back
// unchanged. XML 1.0 allows no other control character, not even as a reference, so in content it
// is written as a processing instruction: 0x0B gives "<?ctl 0B?>".
std::string OBL_DumpXML::Escape(const char* text, uint32_t length, bool attribute) {
    std::string out;
    out.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        // Where char is signed, a byte from 0x80 up would be negative without this cast: it would
        // pass the test for control characters below and index kHex out of range.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                if (c < 0x20) {
                    // A processing instruction cannot stand inside an attribute value, so there
                    // the control character is dropped and the name is written without it.
                    if (!attribute) {
                        out += "<?ctl ";
                        out += kHex[c >> 4];
                        out += kHex[c & 15];
                        out += "?>";
                    }
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Appends to mLine only, at most ten tabs however deep the element is.
void OBL_DumpXML::Indent() { mLine.append(mDepth < 10 ? mDepth : 10, '\t'); }

// A null name leaves the attribute out. Lines that Simple left in mLine go out ahead of this tag,
// and the depth rises after the tag is built, so that the children stand one tab further in.
void OBL_DumpXML::Open(const char* element, const char* name) {
    Indent();
    mLine += '<';
    mLine += element;
    if (name) {
        mLine += " Name=\"";
        mLine += Escape(name, static_cast<uint32_t>(std::strlen(name)), true);
        mLine += '"';
    }
    mLine += ">\n";
    WriteLine();
    ++mDepth;
}

// The depth falls before the indentation, which puts the end tag under its start tag. The element
// name is not checked against the one opened, so the caller must pass the same one.
void OBL_DumpXML::CloseElement(const char* element) {
    --mDepth;
    Indent();
    mLine += "</";
    mLine += element;
    mLine += ">\n";
    WriteLine();
}

// The value must be escaped already. Nothing is written yet: the line waits in mLine, so a run of
// simple elements goes out together with the next Open or CloseElement, or when the caller uses
// WriteLine itself.
void OBL_DumpXML::Simple(const char* element, const std::string& value) {
    Indent();
    mLine += '<';
    mLine += element;
    mLine += '>';
    mLine += value;
    mLine += "</";
    mLine += element;
    mLine += ">\n";
}

void OBL_DumpXML::DumpDatabase(OBL_DataBase* db) {
    const std::string name = db->GetName().c_str();
    mLine += kDatabaseDTD;
    Open("Database", name.c_str());
    Open("DatabaseDesc", name.c_str());
    Simple("DatabaseMode", std::to_string(db->GetMode()));
    Simple("DatabaseSegment", std::to_string(db->GetSegmentSize()));
    Simple("SchemaVersion", std::to_string(db->GetSchemaVersion()));
    const DateFormatRecord* format = db->GetDateFormat();
    Simple("DateFormat", std::to_string(int32_t{format->mOrder}));
    // The separators are single characters with no terminating zero, so their length is given as 1
    // instead of being measured.
    Simple("DateSeparator", Escape(&format->mDateSeparator, 1, false));
    Simple("TimeSeparator", Escape(&format->mTimeSeparator, 1, false));
    // System base objects hold the lowest indexes and are left out. With 3 of them among 8 base
    // objects, first is 4, the count written is 8 - 3 = 5, and the loops run from 4 to 8.
    const uint32_t first = db->GetSystemBaseObjectCount() + 1;
    Simple("BaseObjectCount", std::to_string(db->GetBaseObjectCount() - (first - 1)));
    for (uint32_t i = first; i <= db->GetBaseObjectCount(); ++i) DescribeBaseObject(db->GetBaseObject(i));
    // The relations after every base object they name; their pairs after
    // every record they pair.
    const std::vector<OBL_BinRelation*> relations = DumpedRelations(db);
    // The list is made once and serves both passes, so the relations described are the ones whose
    // pairs follow, in the same order.
    for (OBL_BinRelation* relation : relations) DescribeRelation(relation);
    CloseElement("DatabaseDesc");
    mLine += "\n\n\n";
    Open("DatabaseData");
    for (uint32_t i = first; i <= db->GetBaseObjectCount(); ++i) DumpData(db->GetBaseObject(i));
    for (OBL_BinRelation* relation : relations) DumpPairs(relation);
    CloseElement("DatabaseData");
    CloseElement("Database");
    Close();
}

void OBL_DumpXML::DumpBaseObject(OBL_BaseObject* object) {
    mLine += kBaseObjectDTD;
    DescribeBaseObject(object);
    Close();
}

// The parent is given by name, and the reader wants it described before its child, so the order in
// which DumpDatabase goes through the base objects matters.
void OBL_DumpXML::DescribeBaseObject(OBL_BaseObject* object) {
    Open("BaseObjectDesc", object->GetName());
    const uint32_t count = object->GetFieldCount();
    Simple("FieldCount", std::to_string(count));
    for (uint32_t i = 1; i <= count; ++i) DescribeField(object->GetField(i));
    // Its place in an inheritance tree, after the children a reader of the
    // older form expects (which skips them).
    if (OBL_BaseObject* parent = object->GetParent()) {
        Simple("Parent", Escaped(parent->GetName()));
        Simple("InheritanceType", std::to_string(int32_t{object->GetInheritanceType()}));
    }
    // Written just for abstract objects; without the element the reader keeps its default, not
    // abstract.
    if (object->IsAbstract()) Simple("Abstract", "1");
    CloseElement("BaseObjectDesc");
}

// The casts below are separate tests, not alternatives, so a field gets the elements of every
// class it belongs to. A change to their order changes the order of the elements in the document.
void OBL_DumpXML::DescribeField(FBL_BaseField* field) {
    Open("FieldDesc", field->GetName().c_str());
    const uint8_t type = field->GetType();
    Simple("Type", Escaped(fbl::DumpTypeName(type)));
    auto flag = [&](const char* element, uint16_t bit) { Simple(element, field->HasFlag(bit) ? "1" : "0"); };
    flag("Indexed", fbl::kFieldIndexed);
    Simple("Unique", fbl::IsUniqueField(field) ? "1" : "0");
    flag("Nullable", fbl::kFieldNullable);
    flag("IndexByWords", fbl::kFieldByWords);
    flag("Compressed", fbl::kFieldCompressed);
    if (auto* pointer = dynamic_cast<F_ObjectPTR*>(field)) {
        auto* target = dynamic_cast<OBL_BaseObject*>(pointer->GetTarget());
        // A pointer without a base object as its target still gets the element, empty.
        Simple("Target", target ? Escaped(target->GetName()) : std::string());
        Simple("DeletionControl", std::to_string(int32_t{pointer->GetDeletionControl()}));
    }
    // Two variables tell two cases apart: a field that can have a language but has none set gets
    // an empty Language element, while a field of another type gets no such element. MaxLength is
    // written for every BF_STRING, Language just for the String and VarChar types and for BF_TEXT.
    FBL_Language* language = nullptr;
    bool hasLanguage = false;
    if (auto* text = dynamic_cast<BF_STRING*>(field)) {
        Simple("MaxLength", std::to_string(text->GetMaxLength()));
        if (type == fbl::kTypeString || type == fbl::kTypeVarChar) {
            hasLanguage = true;
            language = text->GetLanguage();
        }
    }
    if (auto* t = dynamic_cast<BF_TEXT*>(field)) {
        hasLanguage = true;
        language = t->GetLanguage();
    }
    if (hasLanguage) Simple("Language", language ? Escaped(language->GetName()) : std::string());
    if (auto* blob = dynamic_cast<BF_BLOB*>(field)) Simple("SegmentSize", std::to_string(blob->GetSegmentSize()));
    if (field->IsMethod()) {
        const FBL_String* text = field->GetDescriptor()->mMethodText;
        Simple("Method", text ? Escaped(*text) : std::string());
    }
    CloseElement("FieldDesc");
}

void OBL_DumpXML::DumpData(OBL_BaseObject* object) {
    Open("BaseObjectData", object->GetName());
    const uint32_t count = object->GetFieldCount();
    // Methods are calculated, so their values are not dumped; DescribeField has written their text
    // instead.
    std::vector<FBL_BaseField*> stored;
    for (uint32_t i = 1; i <= count; ++i)
        if (!object->GetField(i)->IsMethod()) stored.push_back(object->GetField(i));
    // The records written: a child writes the records that extend or refer
    // to this level's, so they are counted there.
    std::vector<uint32_t> records;
    // The RecIDs are gathered before anything is written because RecordCount comes ahead of the
    // records and must count those that IsDumpedRecord accepts, which can be fewer than
    // GetRecordCount. The walk ends at a zero RecID or after total steps, whichever comes first.
    const uint32_t total = object->GetRecordCount();
    uint32_t record = object->FirstRecord();
    for (uint32_t n = 0; n < total && record; ++n, record = object->NextRecord())
        if (fbl::IsDumpedRecord(object, record)) records.push_back(record);
    Simple("RecordCount", std::to_string(records.size()));
    // A child's record names the records of the levels above that it
    // extends or refers to, root first, so that pointers and relation pairs
    // naming those records find them again after a load.
    std::vector<OBL_ObjectTable*> levels;
    // Starts at the object's own table and stops before the root's, which has no previous one. The
    // list thus has one table for each level above, nearest first.
    if (object->GetParent())
        for (OBL_ObjectTable* t = object->GetOwnTable(); t && t->GetPrevious(); t = t->GetPrevious()) levels.push_back(t);
    for (uint32_t r : records) {
        // The fields give the values of the current record, so this must come before the loop over
        // them.
        object->GoToRecord(r);
        if (levels.empty()) {
            Open("Record");
        } else {
            std::string above;
            uint32_t id = r;
            for (OBL_ObjectTable* t : levels) {
                // Each table turns a RecID of its level into the one of the level above, and the
                // result is put in front. For record 12 whose pointer is 7, and 3 above that, the
                // text grows from "7" to "3 7". Once a pointer is 0, the levels above it are 0
                // too, which keeps one number per level.
                id = id ? t->ReadTablePtr(id) : 0;
                above = std::to_string(id) + (above.empty() ? "" : " ") + above;
            }
            // Open can write just a Name attribute, so this tag is built by hand. The depth has to
            // be raised here as well, or the CloseElement at the end of the record would lower it
            // once too often.
            Indent();
            mLine += "<Record Levels=\"" + above + "\">\n";
            WriteLine();
            ++mDepth;
        }
        Indent();
        mLine += "<f n=\"RecID\">" + std::to_string(r) + "</f>\n";
        WriteLine();
        for (FBL_BaseField* f : stored) {
            // A null field has no element, which keeps it apart from an empty string, whose
            // element is there with nothing in it.
            if (f->IsNull()) continue;
            std::string value;
            if (fbl::IsBinaryFieldType(f->GetType())) {
                // Hexadecimal text whose line feeds and tabs are layout,
                // not data: written as it is.
                std::unique_ptr<FBL_String> text(f->GetValueAsXMLString());
                if (text) value.assign(text->c_str(), text->Length());
            } else {
                std::unique_ptr<FBL_String> text(f->GetValueAsString(0xFFFFFFFFu));
                // Taken by length, not up to the first zero byte. If the field returns no string,
                // the element is still written, with an empty value.
                if (text) value = Escaped(*text);
            }
            Indent();
            mLine += "<f n=\"";
            mLine += Escape(f->GetName().c_str(), f->GetName().Length(), true);
            mLine += "\">";
            mLine += value;
            mLine += "</f>\n";
            WriteLine();
        }
        CloseElement("Record");
        ThreadYieldThrottled();
    }
    CloseElement("BaseObjectData");
}

void OBL_DumpXML::DescribeRelation(OBL_BinRelation* relation) {
    const FBL_String name = relation->GetName();
    Open("RelationDesc", name.c_str());
    // The first branch has to come first: DumpPairs writes the RecID of the first branch's record
    // on the left of a pair.
    for (OBL_RelationBranch* branch : {relation->GetFirstBranch(), relation->GetSecondBranch()}) {
        Open("RelationBranch", branch->mObject->GetName());
        Simple("RelationType", std::to_string(branch->mRelationType));
        Simple("BranchControl", std::to_string(int32_t{branch->mControl}));
        CloseElement("RelationBranch");
    }
    CloseElement("RelationDesc");
}

void OBL_DumpXML::DumpPairs(OBL_BinRelation* relation) {
    const FBL_String name = relation->GetName();
    Open("RelationData", name.c_str());
    Simple("PairCount", std::to_string(relation->CountPairs()));
    // Every pair once: through the first branch's records, in RecID order.
    OBL_BaseObject* first = relation->GetFirstBranch()->mObject;
    // All RecIDs are gathered before the first lookup, so the walk does not depend on whether
    // FindLinkedRecords moves the current record of the base object.
    std::vector<uint32_t> records;
    const uint32_t total = first->GetRecordCount();
    uint32_t record = first->FirstRecord();
    for (uint32_t n = 0; n < total && record; ++n, record = first->NextRecord()) records.push_back(record);
    for (uint32_t r : records) {
        std::unique_ptr<FBL_ArraySet> partners(relation->FindLinkedRecords(first, r));
        if (!partners) continue;
        for (uint32_t i = 1; i <= partners->GetCount(); ++i) {
            // Record 5 linked to 2 and 9 gives the two elements "5 2" and "5 9"; a record without
            // partners gives none. Simple does not write by itself, so WriteLine follows each pair
            // to keep mLine from growing with the relation.
            Simple("Pair", std::to_string(r) + " " + std::to_string(partners->GetItem(i)));
            WriteLine();
        }
        ThreadYieldThrottled();
    }
    CloseElement("RelationData");
}
