/*
 * Loads an XML dump into a database, which it creates if it is not open yet. Load reads the file
 * in chunks and feeds them to expat, whose callbacks drive one State object: a start tag sets the
 * current state, characters gather in a buffer, and the end tag applies the gathered value. The
 * dump has to describe its objects, fields and relations before the data, because the end of the
 * description builds the schema that the records are written to. New records get new RecIDs, so
 * the dumped ones are kept in maps, and pointers and relation pairs are translated through them.
 * Pointer values wait in temporary fields until the records are in. When expat is not built in,
 * the same class exists but Load raises an error.
 */
#include "database/OBL_DumpParser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Language.h"
#include "core/FBL_Thread.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_BinRelation.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_Dump.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItem.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/types/BF_ObjectPTR.h"

#ifdef OSTROVANE_HAVE_EXPAT
#include <expat.h>
#endif

// The comparison is byte for byte, so case counts, and the first match wins. Start relies on the
// null result to let a record carry a field that was not described: its value is read and dropped.
OBL_FieldDesc* OBL_BaseObjectDesc::Find(const char* name) const {
    for (const auto& f : mFields)
        if (std::strcmp(f->mName.c_str(), name) == 0) return f.get();
    return nullptr;
}

// Translates a dumped RecID to the one this load gave the record; 0 means the dump has loaded no
// such record so far. The list is sorted on the first lookup after an addition, so code that
// appends to mRecords must clear mRecordsSorted, or the binary search runs over unsorted pairs.
uint32_t OBL_BaseObjectDesc::NewRecord(uint32_t dumped) {
    if (!mRecordsSorted) {
        std::sort(mRecords.begin(), mRecords.end());
        mRecordsSorted = true;
    }
    // New RecID 0 sorts before any real one, so the search lands on the first pair of that dumped
    // RecID. With the pairs (3,1) and (7,2), looking for 7 finds (7,2) and gives 2; looking for 5
    // also stops at (7,2), where the RecIDs differ, and gives 0.
    auto at = std::lower_bound(mRecords.begin(), mRecords.end(), std::make_pair(dumped, uint32_t{0}));
    return at != mRecords.end() && at->first == dumped ? at->second : 0;
}

// The database's file spec is not used at this level; the XML parser keeps its own copy for
// creating the database. The dump is opened at once, so a missing file shows up here and not in
// Load.
OBL_DumpParser::OBL_DumpParser(const FBL_FileSpec& dump, const FBL_FileSpec&) : mFile(new FBL_PlatformFile(dump)) {
    mFile->Open();
}

OBL_DumpParser::~OBL_DumpParser() {
    // A destructor must not throw, so a failing close is swallowed.
    FBL_DropFailure([&] { mFile->Close(); });
}

#ifdef OSTROVANE_HAVE_EXPAT

namespace {

// Bytes handed to expat per call. A tag or a value may be split between two chunks; expat carries
// the rest over.
constexpr uint32_t kChunk = 8192;
// The largest segment a dump may ask of a BLOB, Text or Picture field (and
// of the database): larger ones are no dump of ours.
constexpr uint32_t kMaxSegment = 16u << 20;

// The numbers matter: HoldsText and IsObjectPlace test ranges (kDatabaseMode to kTimeSeparator,
// kType to kMethod, kParent to kAbstract), and so do the checks in Start and EndText. A new
// element with a value needs a number inside the fitting range, or a test of its own in HoldsText;
// a new container must stay outside them.
enum ElementState : uint8_t {
    kNone = 0,
    kDatabaseDesc = 2,
    kDatabaseData = 3,
    kDatabaseMode = 4,
    kDatabaseSegment = 5,
    kSchemaVersion = 6,
    kDateFormat = 7,
    kDateSeparator = 8,
    kTimeSeparator = 9,
    kBaseObjectDesc = 10,
    kFieldDesc = 11,
    kType = 13,
    kIndexed = 14,
    kUnique = 15,
    kNullable = 16,
    kIndexByWords = 17,
    kCompressed = 18,
    kMaxLength = 19,
    kLanguage = 20,
    kSegmentSize = 21,
    kCompressionLevel = 22,
    kTarget = 23,
    kDeletionControl = 24,
    kMethod = 25,
    kBaseObjectData = 26,
    kRecord = 27,
    kRecordCount = 28,
    // Has no entry in kElements: Start sets it for an element inside a record, whatever the tag is
    // called.
    kRecordField = 29,
    // The place in an inheritance tree, written after the field descriptions.
    kParent = 30,
    kInheritanceType = 31,
    kAbstract = 32,
    // The binary relations: described after the base objects, their pairs
    // after the records.
    kRelationDesc = 33,
    kRelationBranch = 34,
    kRelationType = 35,
    kBranchControl = 36,
    kRelationData = 37,
    kPairCount = 38,
    kPair = 39,
};

struct ElementName {
    const char* name;
    ElementState state;
};

// The order of the entries is free, since StateOf searches by name. A tag that is not listed gives
// kNone, which Start passes over without an error.
constexpr ElementName kElements[] = {
    {"DatabaseDesc", kDatabaseDesc},       {"DatabaseData", kDatabaseData},
    {"DatabaseMode", kDatabaseMode},       {"DatabaseSegment", kDatabaseSegment},
    {"SchemaVersion", kSchemaVersion},     {"DateFormat", kDateFormat},
    {"DateSeparator", kDateSeparator},     {"TimeSeparator", kTimeSeparator},
    {"BaseObjectDesc", kBaseObjectDesc},   {"FieldDesc", kFieldDesc},
    {"Type", kType},                       {"Indexed", kIndexed},
    {"Unique", kUnique},                   {"Nullable", kNullable},
    {"IndexByWords", kIndexByWords},       {"Compressed", kCompressed},
    {"MaxLength", kMaxLength},             {"Language", kLanguage},
    {"SegmentSize", kSegmentSize},         {"CompressionLevel", kCompressionLevel},
    {"Target", kTarget},                   {"DeletionControl", kDeletionControl},
    {"Method", kMethod},                   {"BaseObjectData", kBaseObjectData},
    {"Record", kRecord},                   {"RecordCount", kRecordCount},
    {"Parent", kParent},                   {"InheritanceType", kInheritanceType},
    {"Abstract", kAbstract},               {"RelationDesc", kRelationDesc},
    {"RelationBranch", kRelationBranch},   {"RelationType", kRelationType},
    {"BranchControl", kBranchControl},     {"RelationData", kRelationData},
    {"PairCount", kPairCount},             {"Pair", kPair},
};

ElementState StateOf(const char* name) {
    for (const ElementName& e : kElements)
        if (std::strcmp(e.name, name) == 0) return e.state;
    return kNone;
}

// The states whose element holds a simple value, gathered until its end.
bool HoldsText(uint8_t state) {
    // An element left out here loses its value: Characters would not gather its text and End would
    // not call EndText for it.
    return (state >= kDatabaseMode && state <= kTimeSeparator) || (state >= kType && state <= kMethod) ||
           state == kRecordCount || state == kRecordField || (state >= kParent && state <= kAbstract) ||
           state == kRelationType || state == kBranchControl || state == kPairCount || state == kPair;
}

// The base object's place in an inheritance tree, written after its fields.
bool IsObjectPlace(uint8_t state) { return state >= kParent && state <= kAbstract; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The type code of a dumped type name; the display name of 29 ("Long
// Double") reads back too.
uint8_t TypeOfName(const FBL_String& name) {
    // FieldTypeFromName is asked for the other names. A result that does not fit a byte, negative
    // ones included, becomes kNoFieldType instead of being cut to some other valid code.
    if (name == "Long Double") return fbl::kTypeLDouble;
    int32_t type = FieldTypeFromName(name);
    return type < 0 || type > 255 ? uint8_t{fbl::kNoFieldType} : static_cast<uint8_t>(type);
}

// The files a new database at the path would make (and Create would
// replace): the description file and its siblings by the naming rule.
bool AnyDataBaseFileExists(const FBL_FileSpec& spec) {
    // Asked before Create, so that a load to an occupied path fails and leaves the files there as
    // they are. One leftover sibling is enough to refuse.
    FBL_PlatformFile description(spec);
    if (description.Exists()) return true;
    std::string base = LeafName(description.GetPath().c_str());
    // The description's extension is dropped in any letter case, so "Shop.OXD" leads to
    // "Shop.dat", "Shop.ind" and "Shop.blb". A name without it keeps its whole text: "Shop" gives
    // the same three. A leaf name of four characters or fewer has no base in front of an extension
    // and is left alone.
    if (base.size() > 4) {
        std::string tail = base.substr(base.size() - 4);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".oxd") base.resize(base.size() - 4);
    }
    for (const char* extension : {".dat", ".ind", ".blb"}) {
        std::string name = base + extension;
        // A sibling name longer than 63 characters is passed over, not reported as existing.
        if (name.size() > 63) continue;
        FBL_FileSpec sibling;
        FileSpecWithName(spec, &sibling, name.c_str());
        FBL_PlatformFile file(sibling);
        if (file.Exists()) return true;
    }
    return false;
}

} // namespace

// All that the expat callbacks share during one load. The raw pointers (relationDesc,
// relationData, current, field) point at descriptions held by unique_ptr, so they stay valid while
// the vectors grow. While the description is read, objects.back() and its last field are the ones
// being described.
struct OBL_DumpXMLParser::State {
    XML_Parser parser = nullptr;
    FBL_FileSpec spec;
    OBL_DataBase* db = nullptr;
    // The storage mode arrives in an element of its own before the segment size; both are needed
    // before the database can be created.
    uint32_t mode = 0;
    uint32_t segment = 0;
    bool haveMode = false;
    bool haveSegment = false;
    // In the order of the dump. MakeObject depends on it: a parent has to stand before its
    // children.
    std::vector<std::unique_ptr<OBL_BaseObjectDesc>> objects;
    std::vector<std::unique_ptr<OBL_RelationDesc>> relations;
    OBL_RelationDesc* relationDesc = nullptr;  // a <RelationDesc> being read
    bool inBranch = false;
    OBL_RelationDesc* relationData = nullptr;  // a <RelationData> being read
    // The element whose value is being gathered, or the last one opened. It goes back to kNone at
    // an end tag, so the blanks between elements are not taken for a value.
    uint8_t state = kNone;
    bool inDesc = false;
    // Set when the description has ended and its objects exist; the data part is refused before
    // that.
    bool schemaBuilt = false;
    bool inData = false;
    bool inRecord = false;
    OBL_BaseObjectDesc* current = nullptr;  // of the data part
    OBL_FieldDesc* field = nullptr;         // of a record field
    bool recIDField = false;                // the record field is "RecID"
    uint32_t recordDumped = 0;              // the record's dumped RecID
    std::vector<uint32_t> levels;           // the Levels of the record
    std::string text;                       // UTF-8, as expat gives it
    // Tells Load that the schema holds temporary fields or cleared Unique flags which CleanUp
    // still has to take back after an error.
    bool temporaryFields = false;
    // Set once Create has succeeded, so that after an error Load closes a database it made itself
    // and leaves open one the caller had opened.
    bool createdDataBase = false;
    // The first exception of a handler, kept until XML_Parse has returned to Load.
    std::exception_ptr failure;

    // Raises a parser error with the place expat has reached, which is at or near the offending
    // element. A long message is cut to the buffer, and then the line and position at its end are
    // what gets lost.
    [[noreturn]] void Fail(const char* what) const {
        char message[400];
        std::snprintf(message, sizeof message, "%s, line: %lu, position %lu", what,
                      static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                      static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)));
        throw xFBL_Exception(fbl::kParserError, message);
    }
    [[noreturn]] void Fail(const std::string& what) const { Fail(what.c_str()); }

    // The gathered text folded to single bytes.
    FBL_String Folded() const {
        FBL_String out;
        if (!text.empty()) out.FromUTF8(text.data(), static_cast<uint32_t>(text.size()));
        return out;
    }
    // The whole text must be one decimal number with optional blanks around it; an empty value, a
    // sign or trailing letters raise an error. " 42 " gives 42, "42 7" fails at the 7.
    uint32_t Number() const {
        const FBL_String s = Folded();
        const char* p = s.c_str();
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (!(*p >= '0' && *p <= '9')) Fail("A number is expected");
        uint64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            // Checked after each digit, so the 64-bit value stays far from its own overflow:
            // 4294967295 passes and 4294967296 fails.
            if (value > 0xFFFFFFFFu) Fail("A number is out of range");
        }
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (*p) Fail("A number is expected");
        return static_cast<uint32_t>(value);
    }
    // Names are compared exactly, both sides having been folded to single bytes by NameOf or
    // Folded. Null for a name the dump does not describe.
    OBL_BaseObjectDesc* FindObject(const char* name) const {
        for (const auto& o : objects)
            if (std::strcmp(o->mName.c_str(), name) == 0) return o.get();
        return nullptr;
    }
    // The way back from a live object to its description, for the levels above a record and the
    // branches of a relation. Null when the object is in the database but not in the dump.
    OBL_BaseObjectDesc* DescOf(const OBL_BaseObject* object) const {
        for (const auto& o : objects)
            if (o->mObject == object) return o.get();
        return nullptr;
    }
    OBL_RelationDesc* FindRelation(const char* name) const {
        for (const auto& r : relations)
            if (std::strcmp(r->mName.c_str(), name) == 0) return r.get();
        return nullptr;
    }
    // A decimal number of a text (blanks around it allowed).
    uint32_t NumberOf(const char*& p) const {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (!(*p >= '0' && *p <= '9')) Fail("A number is expected");
        uint64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            if (value > 0xFFFFFFFFu) Fail("A number is out of range");
        }
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        // The blanks behind the number are taken too, so p stands at the next number or at the
        // end. Callers read lists by calling again and test *p to refuse what is left over: "12 5"
        // gives 12, then 5, then the end.
        return static_cast<uint32_t>(value);
    }

    void Start(const char* element, const char** attributes);
    void End(const char* element);
    void Characters(const char* piece, int length);
    void Instruction(const char* target, const char* data);
    void EndText(uint8_t which);
    void BuildSchema();
    OBL_BaseObject* MakeObject(OBL_BaseObjectDesc* desc);
    void MakeFields(OBL_BaseObjectDesc* desc);
    void BindExisting(OBL_BaseObjectDesc* desc);
    void PrepareData(OBL_BaseObjectDesc* desc);
    void PrepareTemporaryFields();
    void PrepareOwnPointers(OBL_BaseObjectDesc* desc);
    void EndRecordField();
    void StartRecord(const char** attributes);
    void EndRecord();
    void BuildRelations();
    void EndPair();
    void RestorePointers();
    void CleanUp();
};

namespace {

// The name attribute: the value of the first attribute, whatever it is
// called, folded to single bytes.
FBL_String NameOf(const OBL_DumpXMLParser::State& s, const char** attributes, const char* element) {
    // expat ends the attribute list with a null pointer, so an element without attributes has a
    // null first entry.
    if (!attributes || !attributes[0] || !attributes[1]) s.Fail(std::string("<") + element + "> has no name");
    FBL_String name;
    name.FromUTF8(attributes[1], static_cast<uint32_t>(std::strlen(attributes[1])));
    return name;
}

// The frame for the handlers that expat calls. Its exceptions end up in State::failure, from where
// Load raises them again.
template <class F>
void Guarded(void* user, F body) {
    auto* s = static_cast<OBL_DumpXMLParser::State*>(user);
    // expat may still deliver some events after it was told to stop. Ignoring them keeps the first
    // failure and keeps State from being changed further.
    if (s->failure) return;
    try {
        body(s);
    } catch (...) {
        // An exception must not cross expat's frames: it stops the parser
        // and rises again once XML_Parse has returned.
        s->failure = std::current_exception();
        // XML_FALSE means the stop is final: XML_Parse returns an error and parsing cannot be
        // resumed.
        XML_StopParser(s->parser, XML_FALSE);
    }
}

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    Guarded(user, [&](OBL_DumpXMLParser::State* s) { s->Start(name, attributes); });
}
void XMLCALL OnEnd(void* user, const XML_Char* name) {
    Guarded(user, [&](OBL_DumpXMLParser::State* s) { s->End(name); });
}
void XMLCALL OnCharacters(void* user, const XML_Char* piece, int length) {
    Guarded(user, [&](OBL_DumpXMLParser::State* s) { s->Characters(piece, length); });
}
void XMLCALL OnInstruction(void* user, const XML_Char* target, const XML_Char* data) {
    Guarded(user, [&](OBL_DumpXMLParser::State* s) { s->Instruction(target, data); });
}

} // namespace

// Checks that the element may stand where it does, opens its description or data, and makes it the
// current state. The null checks and uses of back() in End, EndText and EndPair rest on the
// refusals made here, so a new element needs its place checked here too.
void OBL_DumpXMLParser::State::Start(const char* element, const char** attributes) {
    if (state == kRecordField) Fail(std::string("<") + element + "> inside a record field");
    // Inside a record the tag is not looked up: the name attribute says which field it is. A
    // database field called "Type" or "Target" therefore cannot be mistaken for a part of the
    // description.
    if (inRecord) {
        if (std::strcmp(element, "Record") == 0) Fail("<Record> inside a record");
        const FBL_String name = NameOf(*this, attributes, element);
        // RecID is no field of the object but the record's number in the dumped database;
        // EndRecordField keeps it for the map.
        recIDField = name == "RecID";
        field = recIDField ? nullptr : current->Find(name.c_str());
        state = kRecordField;
        text.clear();
        return;
    }
    const ElementState which = StateOf(element);
    switch (which) {
        case kDatabaseDesc:
            if (inDesc || schemaBuilt) Fail("A second <DatabaseDesc>");
            inDesc = true;
            break;
        case kDatabaseData:
            if (!schemaBuilt) Fail("<DatabaseData> before the end of <DatabaseDesc>");
            if (inData) Fail("<DatabaseData> inside <DatabaseData>");
            inData = true;
            // The moment is fixed: the schema is complete, so every pointer field exists, and no
            // record has been read, so the temporary fields are there for the first one.
            PrepareTemporaryFields();
            break;
        case kBaseObjectDesc: {
            if (!inDesc) Fail("<BaseObjectDesc> outside <DatabaseDesc>");
            auto desc = std::make_unique<OBL_BaseObjectDesc>();
            desc->mName = NameOf(*this, attributes, element);
            if (FindObject(desc->mName.c_str())) Fail("The base object \"" + std::string(desc->mName.c_str()) + "\" is described twice");
            objects.push_back(std::move(desc));
            break;
        }
        case kFieldDesc: {
            if (!inDesc || objects.empty()) Fail("<FieldDesc> before any <BaseObjectDesc>");
            auto desc = std::make_unique<OBL_FieldDesc>();
            desc->mName = NameOf(*this, attributes, element);
            objects.back()->mFields.push_back(std::move(desc));
            break;
        }
        case kBaseObjectData: {
            if (!inData) Fail("<BaseObjectData> outside <DatabaseData>");
            if (current) Fail("<BaseObjectData> inside <BaseObjectData>");
            const FBL_String name = NameOf(*this, attributes, element);
            // The records that follow go to this object until its end tag.
            current = FindObject(name.c_str());
            if (!current) Fail("Records of the undescribed base object \"" + std::string(name.c_str()) + "\"");
            PrepareData(current);
            break;
        }
        case kRecord:
            if (!current) Fail("<Record> outside <BaseObjectData>");
            if (relationData) Fail("<Record> inside <RelationData>");
            StartRecord(attributes);
            break;
        case kRelationDesc: {
            if (!inDesc) Fail("<RelationDesc> outside <DatabaseDesc>");
            if (relationDesc) Fail("<RelationDesc> inside <RelationDesc>");
            auto desc = std::make_unique<OBL_RelationDesc>();
            desc->mName = NameOf(*this, attributes, element);
            if (FindRelation(desc->mName.c_str()))
                Fail("The relation \"" + std::string(desc->mName.c_str()) + "\" is described twice");
            relationDesc = desc.get();
            relations.push_back(std::move(desc));
            break;
        }
        case kRelationBranch: {
            // Branches are taken in order, the first one being the left side of each pair, so
            // swapping them in the dump swaps the meaning of the pairs.
            if (!relationDesc || inBranch) Fail("<RelationBranch> outside <RelationDesc>");
            if (relationDesc->mBranches.size() >= 2) Fail("A relation with a third branch");
            OBL_RelationDesc::Branch branch;
            branch.mObjectName = NameOf(*this, attributes, element);
            relationDesc->mBranches.push_back(branch);
            inBranch = true;
            break;
        }
        case kRelationType:
        case kBranchControl:
            if (!inBranch) Fail(std::string("<") + element + "> outside <RelationBranch>");
            break;
        case kRelationData: {
            if (!inData || current) Fail("<RelationData> outside <DatabaseData>");
            if (relationData) Fail("<RelationData> inside <RelationData>");
            const FBL_String name = NameOf(*this, attributes, element);
            relationData = FindRelation(name.c_str());
            if (!relationData) Fail("Pairs of the undescribed relation \"" + std::string(name.c_str()) + "\"");
            if (relationData->mDataRead)
                Fail("A second <RelationData> of \"" + std::string(name.c_str()) + "\"");
            // Marked at the start tag, so a second block for the same relation is refused even if
            // the first one was empty.
            relationData->mDataRead = true;
            break;
        }
        case kPairCount:
        case kPair:
            if (!relationData) Fail(std::string("<") + element + "> outside <RelationData>");
            break;
        default:
            break;
    }
    // An unknown element leaves the state as it is, and its attributes are not looked at.
    if (which != kNone) state = which;
    if (HoldsText(which)) {
        // A description's simple values belong to the last description.
        if (which >= kType && which <= kMethod &&
            (!inDesc || objects.empty() || objects.back()->mFields.empty()))
            Fail(std::string("<") + element + "> outside <FieldDesc>");
        if (IsObjectPlace(which) && (!inDesc || objects.empty()))
            Fail(std::string("<") + element + "> outside <BaseObjectDesc>");
        // A fresh buffer for each value; without this the text of the element before would run
        // into it.
        text.clear();
    }
}

void OBL_DumpXMLParser::State::Characters(const char* piece, int length) {
    // expat may hand one value over in several pieces, at a chunk border or around an entity, so
    // pieces are appended and the value is used at the end tag.
    if (HoldsText(state) && length > 0) text.append(piece, static_cast<size_t>(length));
}

void OBL_DumpXMLParser::State::Instruction(const char* target, const char* data) {
    // <?ctl XX?>: a control byte of a value, which XML cannot carry.
    if (!HoldsText(state) || std::strcmp(target, "ctl") != 0) return;
    // The second digit is read only when the first one is valid, so an empty or one-character
    // instruction is not read past its terminating null. "1F" gives 1 << 4 | 15, the byte 31, and
    // it lands in the text at the place where the instruction stood.
    const int high = data ? HexDigit(data[0]) : -1;
    const int low = high >= 0 ? HexDigit(data[1]) : -1;
    if (high < 0 || low < 0 || data[2] != 0) Fail("A control byte is not two hexadecimal digits");
    text += static_cast<char>(high << 4 | low);
}

// Applies a finished value. Values of the database take effect at once when it is open; those of
// fields, objects and branches are stored in the last description and take effect in BuildSchema.
void OBL_DumpXMLParser::State::EndText(uint8_t which) {
    OBL_FieldDesc* fd = nullptr;
    if (which >= kType && which <= kMethod) {
        if (objects.empty() || objects.back()->mFields.empty()) Fail("A field's value outside <FieldDesc>");
        fd = objects.back()->mFields.back().get();
    }
    if (IsObjectPlace(which) && objects.empty()) Fail("A base object's value outside <BaseObjectDesc>");
    switch (which) {
        case kDatabaseMode:
            mode = Number();
            if (mode < 1 || mode > 8) Fail("The storage mode is not 1 to 8");
            haveMode = true;
            break;
        case kDatabaseSegment:
            segment = Number();
            if (segment > kMaxSegment) Fail("The segment size is out of range");
            haveSegment = true;
            // A closed database is created here, as soon as mode and segment size are known. For
            // an open one the dump's mode and segment are range-checked and otherwise unused: the
            // database keeps its own.
            if (!db->IsOpen()) {
                if (!haveMode) Fail("<DatabaseSegment> before <DatabaseMode>");
                if (AnyDataBaseFileExists(spec))
                    throw xFBL_Exception(kFBL_DuplicateFileName,
                                         "A database's files exist at the path: the load does not replace them");
                db->Create(spec, segment, static_cast<uint8_t>(mode), fbl::kHostByteOrder);
                createdDataBase = true;
            }
            break;
        case kSchemaVersion: {
            const uint32_t version = Number();
            if (version > 0xFFFF) Fail("The schema version is out of range");
            // The settings that follow the segment size find the database open. With a closed
            // database, a setting written before that element is checked and then dropped.
            if (db->IsOpen()) db->SetSchemaVersion(static_cast<uint16_t>(version));
            break;
        }
        case kDateFormat: {
            const uint32_t order = Number();
            if (order > 2) Fail("The date format is not 0 to 2");
            if (db->IsOpen()) db->SetDateFormat(static_cast<uint8_t>(order));
            break;
        }
        case kDateSeparator:
        case kTimeSeparator: {
            const FBL_String s = Folded();
            // Counted after folding to single bytes, because the database takes the separator as
            // one char.
            if (s.Length() != 1) Fail("A separator is not one character");
            if (!db->IsOpen()) break;
            if (which == kDateSeparator)
                db->SetDateSep(s.c_str()[0]);
            else
                db->SetTimeSep(s.c_str()[0]);
            break;
        }
        case kType: fd->mTypeName = Folded(); break;
        case kMethod: fd->mMethod = Folded(); break;
        // A flag is on when its text starts with "1". Anything else is off, also an empty element
        // (the first char is then the terminating null) and words such as "true".
        case kIndexed: fd->mIndexed = Folded().c_str()[0] == '1'; break;
        case kUnique: fd->mUnique = Folded().c_str()[0] == '1'; break;
        case kNullable: fd->mNullable = Folded().c_str()[0] == '1'; break;
        case kIndexByWords: fd->mIndexByWords = Folded().c_str()[0] == '1'; break;
        case kCompressed: fd->mCompressed = Folded().c_str()[0] == '1'; break;
        case kMaxLength:
        case kSegmentSize:
        // Length, segment size and target share one member, since a field's type uses one of them;
        // MakeFields decides by the type how to read it. The text is kept as it is because a
        // target is a name. Language and deletion control share the other member in the same way.
        case kTarget: fd->mSizeOrTarget = Folded(); break;
        case kLanguage:
        case kDeletionControl: fd->mLanguageOrControl = Folded(); break;
        case kParent: objects.back()->mParent = Folded(); break;
        case kInheritanceType: {
            const uint32_t type = Number();
            if (type != 1 && type != 2) Fail("The inheritance type is not 1 or 2");
            objects.back()->mInheritanceType = static_cast<uint8_t>(type);
            break;
        }
        case kAbstract: objects.back()->mAbstract = Folded().c_str()[0] == '1'; break;
        case kRelationType: {
            const uint32_t type = Number();
            if (type > 0xFFFF) Fail("The relation type is out of range");
            // Start let this element through inside a <RelationBranch>, so relationDesc is set and
            // has at least one branch.
            relationDesc->mBranches.back().mRelationType = static_cast<uint16_t>(type);
            break;
        }
        case kBranchControl: {
            const uint32_t control = Number();
            if (control > 0xFF) Fail("The branch control is out of range");
            relationDesc->mBranches.back().mControl = static_cast<uint8_t>(control);
            break;
        }
        // Pairs are linked while they are read, so the records of both sides must already be
        // loaded.
        case kPair: EndPair(); break;
        // RecordCount and PairCount land here: they are accepted, but not compared with what was
        // read.
        default: break;
    }
}

void OBL_DumpXMLParser::State::End(const char* element) {
    // Comes before the tag lookup for the same reason as in Start: a record field's tag may be any
    // name. inRecord stays set, so the next element is again a field.
    if (state == kRecordField) {
        EndRecordField();
        state = kNone;
        return;
    }
    const ElementState which = StateOf(element);
    // A value is applied when its own start tag was the last one to set the state. When another
    // known element was nested in it, the state has changed by now and the value is not applied.
    if (HoldsText(which) && which == state) EndText(which);
    switch (which) {
        case kDatabaseDesc:
            // <DatabaseSegment> is what opens a closed database, so without it there is nothing to
            // build the schema in.
            if (!db->IsOpen()) Fail("The dump has no <DatabaseSegment>");
            inDesc = false;
            BuildSchema();
            schemaBuilt = true;
            break;
        case kBaseObjectData:
            current = nullptr;
            db->Flush();
            break;
        case kRecord:
            EndRecord();
            ThreadYieldThrottled();
            break;
        case kRelationDesc:
            if (relationDesc->mBranches.size() != 2)
                Fail("The relation \"" + std::string(relationDesc->mName.c_str()) + "\" has not two branches");
            relationDesc = nullptr;
            break;
        case kRelationBranch: inBranch = false; break;
        case kRelationData: relationData = nullptr; break;
        case kDatabaseData:
            inData = false;
            // The order counts: RestorePointers reads the temporary fields and CleanUp removes
            // them, so the pointers have to be set first. The flush then writes out the finished
            // schema and pointers.
            RestorePointers();
            CleanUp();
            db->Flush();
            break;
        default:
            break;
    }
    state = kNone;
}

// Puts one value into the object's current record, which StartRecord has blanked and EndRecord
// will add. Values of undescribed fields, of fields that could not be bound and of calculated
// fields are dropped here.
void OBL_DumpXMLParser::State::EndRecordField() {
    if (recIDField) {
        recIDField = false;
        const FBL_String s = Folded();
        const char* p = s.c_str();
        recordDumped = NumberOf(p);
        if (*p) Fail("A RecID is not a number");
        return;
    }
    if (!field) return;
    // A pointer's dumped RecID goes to the temporary field instead, the object's own or the one
    // found at a level above. The target record may not be loaded yet, and its new RecID may
    // differ.
    FBL_BaseField* temporary = field->mTempField ? field->mTempField : field->mInheritedTempField;
    FBL_BaseField* target = temporary ? temporary : field->mField;
    // A calculated field gets its value from its method, so a dumped one is not written to it.
    if (!target || target->IsMethod()) return;
    if (temporary) {
        const FBL_String s = Folded();
        target->SetValueFromText(s.c_str());
    } else if (fbl::IsBinaryFieldType(target->GetType())) {
        // Hexadecimal text: nothing to fold.
        FBL_String s;
        // The digits are handed over as gathered, with their length; the field turns the
        // hexadecimal text into bytes.
        s.Assign(text.data(), static_cast<uint32_t>(text.size()));
        target->SetValueFromString(&s);
    } else {
        const FBL_String s = Folded();
        target->SetValueFromText(s.c_str());
    }
}

// Makes the table of a described object, without its fields. A plain object without a parent goes
// through the database's usual call; one that is abstract or has a parent is built here step by
// step.
OBL_BaseObject* OBL_DumpXMLParser::State::MakeObject(OBL_BaseObjectDesc* desc) {
    OBL_BaseObject* parent = nullptr;
    if (!desc->mParent.IsEmpty()) {
        OBL_BaseObjectDesc* above = FindObject(desc->mParent.c_str());
        // mObject is still null for a parent described further down, so it is refused just like an
        // unknown name. Since BuildSchema goes through the descriptions in order, parents have to
        // come first.
        if (!above || !above->mObject || above == desc)
            Fail("The parent \"" + std::string(desc->mParent.c_str()) + "\" of \"" + desc->mName.c_str() +
                 "\" is not described before it");
        parent = above->mObject;
    }
    if (!parent && !desc->mAbstract) return db->MakeNewBaseObject(desc->mName.c_str());
    // The unique_ptr holds the object until its catalogue record and tables exist. If one of these
    // steps fails, the object is deleted on the way out.
    std::unique_ptr<OBL_BaseObject> object(
        db->NewBaseObject(desc->mName.c_str(), parent ? desc->mInheritanceType : uint8_t{1}, parent, false));
    object->SetAbstract(desc->mAbstract);
    try {
        object->StoreToSysItems();
        object->InitTables();
        db->GetSysItem()->Flush();
    } catch (...) {
        // A nonzero number means the catalogue record has been written and must go again, or the
        // database would list an object without tables. A failure of this removal is swallowed, so
        // the caller sees the first error.
        const uint32_t item = object->GetCatalogueItem();
        FBL_DropFailure([&] {
            if (item) db->GetSysItem()->DeleteRecordByID(item);
        });
        throw;
    }
    return object.release();
}

void OBL_DumpXMLParser::State::BindExisting(OBL_BaseObjectDesc* desc) {
    // An object the database has takes the records only when it has every
    // described field: records of none of its fields would be blank ones.
    for (const auto& fd : desc->mFields) {
        FBL_BaseField* f = desc->mObject->FindField(fd->mName.c_str());
        // The type must match as well as the name, because the values are set from text in the
        // form of the dumped type. Fields the object has beyond those of the dump are allowed.
        if (!f || f->GetType() != TypeOfName(fd->mTypeName))
            Fail("The base object \"" + std::string(desc->mName.c_str()) + "\" exists without the field \"" +
                 fd->mName.c_str() + "\" of the dump");
        fd->mType = f->GetType();
        fd->mField = f;
        // A pointed object's RecIDs must be recorded while its records load; BuildSchema turns
        // mPointed into mMapped.
        if (fd->mType == fbl::kTypeObjectPtr)
            if (OBL_BaseObjectDesc* target = FindObject(fd->mSizeOrTarget.c_str())) target->mPointed = true;
    }
}

// Adds the described fields to an object that MakeObject has just made. It runs after all the
// objects exist, so a pointer may target an object described later, or its own.
void OBL_DumpXMLParser::State::MakeFields(OBL_BaseObjectDesc* desc) {
    OBL_BaseObject* object = desc->mObject;
    for (const auto& fd : desc->mFields) {
        fd->mType = TypeOfName(fd->mTypeName);
        // A field of a parent level is the parent's, made with it.
        if (FBL_BaseField* inherited = object->FindField(fd->mName.c_str())) {
            // The field is bound when it lies in another table than the object's own and has the
            // described type. In the other cases it stays unbound and is not added a second time
            // under the same name.
            if (object->GetParent() && object->TableOf(inherited) != object->GetOwnTable() &&
                inherited->GetType() == fd->mType)
                fd->mField = inherited;
            continue;
        }
        // Two general arguments of AddField whose meaning depends on the type: a length and a
        // language, a target object and a deletion control, or a segment size alone. Pointers
        // travel in them as integers, hence uintptr_t.
        uintptr_t first = 0, second = 0;
        auto number = [&](const FBL_String& s) -> uintptr_t {
            uint32_t value = 0;
            for (const char* p = s.c_str(); *p; ++p) {
                // The limit is tested before the multiplication: 268435455 * 10 + 9 is 2684354559,
                // which still fits 32 bits. An empty text passes and gives 0.
                if (*p < '0' || *p > '9' || value > 0x0FFFFFFF) Fail("\"" + std::string(s.c_str()) + "\" is not a number");
                value = value * 10 + static_cast<uint32_t>(*p - '0');
            }
            return value;
        };
        switch (fd->mType) {
            case fbl::kTypeString:
            case fbl::kTypeText:
            case fbl::kTypeVarChar:
                first = number(fd->mSizeOrTarget);
                second = reinterpret_cast<uintptr_t>(FindLanguage(fd->mLanguageOrControl));
                break;
            case fbl::kTypeObjectPtr:
                // An undescribed target leaves the first argument 0. The field is still added, and
                // RestorePointers later skips it.
                if (OBL_BaseObjectDesc* target = FindObject(fd->mSizeOrTarget.c_str())) {
                    first = reinterpret_cast<uintptr_t>(target->mObject);
                    target->mPointed = true;
                }
                second = number(fd->mLanguageOrControl);
                break;
            case fbl::kTypePicture:
            case fbl::kTypeBLOB:
            case fbl::kTypeFixedBinary:
            case fbl::kTypeVarBinary: first = number(fd->mSizeOrTarget); break;
            default: break;
        }
        switch (fd->mType) {
            case fbl::kTypeText:
            case fbl::kTypePicture:
            case fbl::kTypeBLOB:
                // The limit is 16 << 20, that is 16777216 bytes, and that value itself still
                // passes. Checked before AddField, so a damaged dump cannot ask for a huge
                // segment.
                if (first > kMaxSegment) Fail("The segment size of \"" + std::string(fd->mName.c_str()) + "\" is out of range");
                break;
            default: break;
        }
        if ((fd->mType == fbl::kTypeString || fd->mType == fbl::kTypeVarChar || fd->mType == fbl::kTypeFixedBinary ||
             fd->mType == fbl::kTypeVarBinary) &&
            first > 0xFFFF)
            Fail("The length of \"" + std::string(fd->mName.c_str()) + "\" is out of range");
        // AddField gets a null pointer, not an empty text, for a field that is not calculated.
        const char* method = fd->mMethod.IsEmpty() ? nullptr : fd->mMethod.c_str();
        FBL_BaseField* f = object->AddField(fd->mName.c_str(), fd->mType, first, second, method);
        fd->mField = f;
        // Without a field there is nothing to set flags on. mField stays null, and EndRecordField
        // then drops the values.
        if (!f) continue;
        if (fd->mNullable) f->SetFlags(fbl::kFieldNullable, true);
        if (fd->mUnique) f->SetFlags(fbl::kFieldUnique, true);
        if (fd->mIndexByWords) f->SetFlags(fbl::kFieldByWords, true);
        if (fd->mIndexed) f->SetFlags(fbl::kFieldIndexed, true);
        if (fd->mCompressed) f->SetFlags(fbl::kFieldCompressed, true);
    }
}

// Works in passes: first the objects, then their fields, then the relations, and the schema is
// stored last. Fields need the objects they point to and relations need both of their sides, so
// the passes cannot be merged.
void OBL_DumpXMLParser::State::BuildSchema() {
    for (const auto& desc : objects) {
        OBL_BaseObject* existing = db->FindBaseObject(desc->mName.c_str());
        if (existing && existing->IsSystemTable())
            Fail("\"" + std::string(desc->mName.c_str()) + "\" names a catalogue table");
        if (existing) {
            // An object of that name in the database is used as it is. mCreated stays unset, so
            // the next pass checks its fields instead of adding any.
            desc->mObject = existing;
        } else {
            desc->mObject = MakeObject(desc.get());
            desc->mCreated = true;
        }
    }
    for (const auto& desc : objects) {
        if (desc->mCreated)
            MakeFields(desc.get());
        else
            BindExisting(desc.get());
    }
    // Pointers find their targets' records by the dumped RecIDs.
    for (const auto& desc : objects)
        if (desc->mPointed) desc->mMapped = true;
    // Sets mMapped on the objects that relations join. It has to happen before the first record,
    // since RecIDs are collected while records are added.
    BuildRelations();
    db->StoreSchema();
}

void OBL_DumpXMLParser::State::PrepareData(OBL_BaseObjectDesc* desc) {
    // One block of records per object; a second one is refused.
    if (desc->mDataPrepared) Fail("A second <BaseObjectData> of \"" + std::string(desc->mName.c_str()) + "\"");
    desc->mDataPrepared = true;
}

void OBL_DumpXMLParser::State::PrepareTemporaryFields() {
    // Every object's own pointer fields first (parents are described before
    // their children), so that a child's records find the temporary fields
    // of the pointers of the levels above, which its chain has copies of.
    for (const auto& desc : objects) PrepareOwnPointers(desc.get());
    for (const auto& desc : objects) {
        OBL_BaseObject* object = desc->mObject;
        for (const auto& fd : desc->mFields) {
            if (fd->mType != fbl::kTypeObjectPtr || !fd->mField) continue;
            // A pointer of the own level already has its temporary field in mTempField. For one of
            // a level above, the field is found by name through the object, and the level that
            // added it also removes it.
            if (object->TableOf(fd->mField) == object->GetOwnTable()) continue;
            // Must be built exactly as in PrepareOwnPointers. For a pointer "Owner" both give
            // "Owner_RDB_PTR".
            const std::string name = std::string(fd->mName.c_str()) + "_RDB_PTR";
            fd->mInheritedTempField = object->FindField(name.c_str());
        }
    }
}

void OBL_DumpXMLParser::State::PrepareOwnPointers(OBL_BaseObjectDesc* desc) {
    OBL_BaseObject* object = desc->mObject;
    for (const auto& fd : desc->mFields) {
        if (fd->mType != fbl::kTypeObjectPtr || !fd->mField) continue;
        if (object->TableOf(fd->mField) != object->GetOwnTable()) continue;
        // Set before the first change, so that an error halfway through still makes Load take back
        // what was done.
        temporaryFields = true;
        if (fbl::IsUniqueField(fd->mField)) {
            // During the load the pointer itself stays blank in each record, as its value goes to
            // the temporary field. Unique is off for that time, and CleanUp sets it again after
            // the pointers are restored.
            fd->mField->ClearFlags(fbl::kFieldUnique, true);
            fd->mUniqueCleared = true;
        }
        std::string name = std::string(fd->mName.c_str()) + "_RDB_PTR";
        // An unsigned long field, wide enough for a dumped 32-bit RecID. AddField gives null when
        // the name is taken.
        fd->mTempField = object->AddField(name.c_str(), fbl::kTypeULong);
        if (!fd->mTempField) Fail("\"" + std::string(desc->mName.c_str()) + "\" has a field \"" + name + "\"");
    }
}

// Runs once the records are loaded, when the maps are complete; only then can pointers to later
// records, or in a circle, be resolved. Each own pointer field is filled from its temporary field
// by way of the target's map.
void OBL_DumpXMLParser::State::RestorePointers() {
    for (const auto& desc : objects) {
        for (const auto& fd : desc->mFields) {
            if (fd->mType != fbl::kTypeObjectPtr || !fd->mField || !fd->mTempField) continue;
            OBL_BaseObjectDesc* target = FindObject(fd->mSizeOrTarget.c_str());
            // No map, no translation: the pointers to a target outside the dump stay as the load
            // left them.
            if (!target || !target->mMapped) continue;
            static_cast<F_ObjectPTR*>(fd->mField)->RestorePointers(
                [target](uint32_t dumped) { return target->NewRecord(dumped); }, fd->mTempField);
        }
    }
}

// Clears the object's current record and reads the optional Levels attribute: the dumped RecIDs of
// the record's parts at the levels above, root first, separated by blanks. "4 17" gives 4 for the
// root and 17 for the direct parent.
void OBL_DumpXMLParser::State::StartRecord(const char** attributes) {
    inRecord = true;
    recordDumped = 0;
    levels.clear();
    for (const char** a = attributes; a && a[0] && a[1]; a += 2) {
        if (std::strcmp(a[0], "Levels") != 0) continue;
        // NumberOf moves p on or raises an error, so the loop ends on any text.
        for (const char* p = a[1]; *p;) levels.push_back(NumberOf(p));
    }
    if (!levels.empty()) {
        uint32_t above = 0;
        for (OBL_BaseObject* o = current->mObject->GetParent(); o; o = o->GetParent()) ++above;
        // The numbers are matched to the levels by position, so a list that is too short or too
        // long would map RecIDs to the wrong object. A record without Levels is accepted, but its
        // parts above are not mapped.
        if (levels.size() != above) Fail("The Levels of a record are not one RecID per level above");
    }
    current->mObject->SetBlank();
}

// Adds the record and notes which new RecIDs it got, at its own level and at the levels above.
// Without the latter, a pointer or pair that names a parent object could not find a record that
// was loaded through a child.
void OBL_DumpXMLParser::State::EndRecord() {
    inRecord = false;
    OBL_BaseObject* object = current->mObject;
    const uint32_t made = object->AddRecord();
    // recordDumped is 0 when the record carried no RecID; such a record is added but cannot be
    // found by a pointer or pair.
    if (current->mMapped && recordDumped) {
        current->mRecords.emplace_back(recordDumped, made);
        current->mRecordsSorted = false;
    }
    // The records the add made at the levels above, from the own level up;
    // levels holds the dumped ones root first.
    uint32_t id = made;
    OBL_ObjectTable* table = object->GetOwnTable();
    OBL_BaseObject* above = object->GetParent();
    // Walks up the chain and down the list together. With Levels "4 17" the first round has k = 1:
    // the own table's pointer gives the new parent record, paired with 17. The second has k = 0:
    // the parent's table gives the root's record, paired with 4. A zero id stays zero from there
    // on.
    for (size_t k = levels.size(); k-- > 0 && table && above; above = above->GetParent()) {
        id = id ? table->ReadTablePtr(id) : 0;
        table = table->GetPrevious();
        OBL_BaseObjectDesc* desc = DescOf(above);
        if (desc && desc->mMapped && levels[k] && id) {
            desc->mRecords.emplace_back(levels[k], id);
            desc->mRecordsSorted = false;
        }
    }
}

void OBL_DumpXMLParser::State::BuildRelations() {
    for (const auto& rd : relations) {
        OBL_BaseObjectDesc* sides[2] = {FindObject(rd->mBranches[0].mObjectName.c_str()),
                                        FindObject(rd->mBranches[1].mObjectName.c_str())};
        // Both sides must be in the dump, since the pairs are translated through the maps of their
        // descriptions.
        if (!sides[0] || !sides[1])
            Fail("The relation \"" + std::string(rd->mName.c_str()) + "\" names an undescribed base object");
        OBL_Link* existing = nullptr;
        for (uint32_t i = 1; i <= db->GetLinkCount() && !existing; ++i) {
            OBL_Link* link = db->GetLink(i);
            // Relation names match without regard to case here, unlike the exact comparison among
            // the names in the dump.
            if (link && link->GetLinkType() == fbl::kLinkBinRelation &&
                CompareNoCase(link->GetName().c_str(), rd->mName.c_str()) == 0)
                existing = link;
        }
        if (existing) {
            // The database's relation of that name takes the pairs when it
            // relates the same objects the same way round.
            auto* relation = dynamic_cast<OBL_BinRelation*>(existing);
            // The order of the branches is compared too: with the sides swapped, each pair would
            // link the wrong records.
            if (!relation || !relation->GetFirstBranch() || !relation->GetSecondBranch() ||
                relation->GetFirstBranch()->mObject != sides[0]->mObject ||
                relation->GetSecondBranch()->mObject != sides[1]->mObject)
                Fail("The relation \"" + std::string(rd->mName.c_str()) + "\" exists with other branches");
            rd->mRelation = relation;
        } else {
            auto* relation = new OBL_BinRelation(db, rd->mName.c_str());
            // A relation that fails while its branches are added or its link is set up is dropped
            // again, and the failure of the drop itself is swallowed.
            FBL_CleanUpOnFailure(
                [&] {
                    for (int i = 0; i < 2; ++i)
                        relation->AddBranch(sides[i]->mObject, rd->mBranches[i].mRelationType, rd->mBranches[i].mControl);
                    relation->InitLink();
                },
                [&] { FBL_DropFailure([&] { relation->Drop(); }); });
            rd->mRelation = relation;
        }
        // The pairs need the RecIDs of both sides, so these objects collect them even when no
        // pointer field targets them.
        sides[0]->mMapped = true;
        sides[1]->mMapped = true;
    }
}

// Reads "first second", dumped RecIDs in the order of the branches, and links the matching new
// records. If 12 became 3 and 5 became 1, the pair "12 5" links 3 with 1.
void OBL_DumpXMLParser::State::EndPair() {
    const FBL_String s = Folded();
    const char* p = s.c_str();
    const uint32_t first = NumberOf(p);
    const uint32_t second = NumberOf(p);
    if (*p) Fail("A pair is not two RecIDs");
    OBL_RelationBranch* branches[2] = {relationData->mRelation->GetFirstBranch(),
                                       relationData->mRelation->GetSecondBranch()};
    OBL_BaseObjectDesc* sides[2] = {DescOf(branches[0]->mObject), DescOf(branches[1]->mObject)};
    const uint32_t a = sides[0] ? sides[0]->NewRecord(first) : 0;
    const uint32_t b = sides[1] ? sides[1]->NewRecord(second) : 0;
    // 0 stands for a record that was not loaded, or not yet. Pairs placed before the records of
    // either side therefore fail here.
    if (!a || !b) Fail("A pair names a record the dump did not load");
    if (!relationData->mRelation->LinkRecords(OBL_RecordPair{a, b}))
        Fail("The relation \"" + std::string(relationData->mName.c_str()) + "\" refuses a pair");
}

// Takes the temporary fields out of the schema and puts the Unique flags back. It runs at the end
// of the data, or from Load after an error.
void OBL_DumpXMLParser::State::CleanUp() {
    // Every step runs, the first failure rises at the end.
    std::exception_ptr first;
    auto step = [&](auto body) {
        try {
            body();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    for (const auto& desc : objects) {
        for (const auto& fd : desc->mFields) {
            fd->mInheritedTempField = nullptr;
            if (fd->mTempField) {
                FBL_BaseField* temp = fd->mTempField;
                // The member is cleared before the removal is tried, so a failing removal is not
                // repeated and no pointer to a removed field stays behind.
                fd->mTempField = nullptr;
                step([&] { desc->mObject->RemoveField(temp); });
            }
            if (fd->mUniqueCleared) {
                fd->mUniqueCleared = false;
                // Comes after RestorePointers on the normal path, so the flag goes onto the final
                // pointer values.
                step([&] { fd->mField->SetFlags(fbl::kFieldUnique, true); });
            }
        }
    }
    // Cleared before the rethrow; otherwise Load would run the whole cleanup a second time for the
    // same error.
    temporaryFields = false;
    if (first) std::rethrow_exception(first);
}

OBL_DumpXMLParser::OBL_DumpXMLParser(const FBL_FileSpec& dump, const FBL_FileSpec& database)
    : OBL_DumpParser(dump, database), mState(new State) {
    mState->spec = database;
    // With no encoding given, expat takes it from the document itself.
    mState->parser = XML_ParserCreate(nullptr);
    if (!mState->parser) throw xFBL_Exception(fbl::kNotEnoughRAM);
    XML_SetElementHandler(mState->parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(mState->parser, OnCharacters);
    XML_SetProcessingInstructionHandler(mState->parser, OnInstruction);
    // The handlers get this address back as their user pointer, so the State must not be replaced
    // while the parser exists.
    XML_SetUserData(mState->parser, mState.get());
}

OBL_DumpXMLParser::~OBL_DumpXMLParser() {
    if (mState->parser) XML_ParserFree(mState->parser);
}

// One parser serves one load: neither the expat parser nor the State is reset afterwards. On an
// error the temporary schema changes are taken back and a database created here is closed, but
// objects and records loaded into a database the caller had open are not removed.
void OBL_DumpXMLParser::Load(OBL_DataBase* db) {
    State& s = *mState;
    s.db = db;
    const uint64_t length = mFile->GetLength();
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::exception_ptr failure;
    try {
        uint64_t done = 0;
        do {
            // A file of 20000 bytes is read as 8192, 8192 and 3616, and the third call is marked
            // as the last. An empty file still makes one call with 0 bytes, so that expat reports
            // the missing root element.
            const uint32_t n = static_cast<uint32_t>(length - done < kChunk ? length - done : kChunk);
            if (n) mFile->ReadRaw(buffer.get(), done, n);
            done += n;
            const bool last = done >= length;
            if (XML_Parse(s.parser, buffer.get(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
                XML_STATUS_OK) {
                // A handler's own exception comes first: expat would merely say that parsing was
                // aborted.
                if (s.failure) std::rethrow_exception(s.failure);
                const XML_Error code = XML_GetErrorCode(s.parser);
                char message[400];
                std::snprintf(message, sizeof message, "%s, line: %lu, position %lu", XML_ErrorString(code),
                              static_cast<unsigned long>(XML_GetCurrentLineNumber(s.parser)),
                              static_cast<unsigned long>(XML_GetCurrentColumnNumber(s.parser)));
                throw xFBL_Exception(static_cast<int32_t>(code), message);
            }
            if (last) break;
        } while (true);
        // Covers a failure kept by a handler although XML_Parse reported success.
        if (s.failure) std::rethrow_exception(s.failure);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) return;
    // Out of the handler first: the cleanup may raise too, and the first
    // error is the one the caller sees.
    if (s.temporaryFields && db->IsOpen()) FBL_DropFailure([&] { s.CleanUp(); });
    if (s.createdDataBase) FBL_DropFailure([&] { db->Close(); });
    std::rethrow_exception(failure);
}

// Null for any kind but XML, the SQL kind included, so the caller has to test the result.
OBL_DumpParser* MakeDumpParser(const FBL_FileSpec& dump, const FBL_FileSpec& database, int32_t kind) {
    if (kind == fbl::kDumpXML) return new OBL_DumpXMLParser(dump, database);
    return nullptr;
}

#else  // no expat in this build

// Empty, but defined, so that the class's pointer to it has a complete type to delete.
struct OBL_DumpXMLParser::State {};

// The dump file is opened here just as with expat, so a missing file is reported first and the
// missing XML support only when Load is called.
OBL_DumpXMLParser::OBL_DumpXMLParser(const FBL_FileSpec& dump, const FBL_FileSpec& database)
    : OBL_DumpParser(dump, database) {}
OBL_DumpXMLParser::~OBL_DumpXMLParser() = default;
void OBL_DumpXMLParser::Load(OBL_DataBase*) {
    throw xFBL_Exception(fbl::kInternalError, "Loading an XML dump needs expat, which this build lacks");
}
OBL_DumpParser* MakeDumpParser(const FBL_FileSpec& dump, const FBL_FileSpec& database, int32_t kind) {
    if (kind == fbl::kDumpXML) return new OBL_DumpXMLParser(dump, database);
    return nullptr;
}

#endif
