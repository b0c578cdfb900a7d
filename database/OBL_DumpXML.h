// OBL_DumpXML: writes a whole database, schema and data, as one XML document
// that OBL_DumpXMLParser (database/OBL_DumpParser.h) reads back.
//
// The document opens with a fixed DTD text (kept byte for byte: readers
// must not validate against it; the elements written differ from it in
// DatabaseDesc's Name attribute, the DatabaseMode, DatabaseSegment and
// SchemaVersion elements, record fields written as <f n="...">, and a base
// object's place in an inheritance tree, written after its FieldDesc
// elements as <Parent>, <InheritanceType> and <Abstract> where it has
// one; a child's records carry the RecIDs of the records of the levels
// above that they extend or refer to, root first, as the attribute Levels
// of <Record>; and the binary relations, each described by a <RelationDesc>
// after the last BaseObjectDesc, with a <RelationBranch> per side (its base
// object's name, <RelationType>, <BranchControl>), and its pairs in a
// <RelationData> after the last BaseObjectData: <PairCount>, then one
// <Pair> per pair, the dumped RecIDs of the first and of the second side).
// Readers of the older form skip all of them. The document is ISO-8859-1,
// as declared: every byte of a name or value is written as the character
// of that code. "&", "<", ">" and '"'
// are written as entities in every attribute and element text; TAB, LF and
// CR as character references; the other control bytes, which XML 1.0 does
// not allow even as references, as the processing instruction <?ctl XX?>
// (XX the byte in hexadecimal) inside a value, which the reader turns back
// into the byte (in an attribute, where no instruction can stand, they are
// left out). Binary values (FixedBinary, VarBinary, BLOB, Picture) are
// hexadecimal text. NULL values and calculated fields have no field line.
//
// Ownership and threads: as OBL_Dump.
#ifndef OSTROVANE_DATABASE_OBL_DUMPXML_H
#define OSTROVANE_DATABASE_OBL_DUMPXML_H

#include <cstdint>
#include <string>

#include "database/OBL_Dump.h"

class OBL_BinRelation;

class OBL_DumpXML : public OBL_Dump {
public:
    explicit OBL_DumpXML(const FBL_FileSpec& file) : OBL_Dump(file) {}
    void DumpDatabase(OBL_DataBase* db) override;
    // The base-object DTD text, then the object's description; no data.
    virtual void DumpBaseObject(OBL_BaseObject* object);

    // The database DTD text and the base-object DTD text, as written.
    static const char* DatabaseDTD();
    static const char* BaseObjectDTD();
    // The escaped form of a text for an element (values) or an attribute.
    static std::string Escape(const char* text, uint32_t length, bool attribute);

private:
    void Indent();
    void Open(const char* element, const char* name = nullptr);
    void CloseElement(const char* element);
    void Simple(const char* element, const std::string& value);
    void DescribeBaseObject(OBL_BaseObject* object);
    void DescribeField(FBL_BaseField* field);
    void DumpData(OBL_BaseObject* object);
    void DescribeRelation(OBL_BinRelation* relation);
    void DumpPairs(OBL_BinRelation* relation);

    uint16_t mDepth = 0;
};

#endif
