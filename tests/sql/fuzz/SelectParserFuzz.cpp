// libFuzzer target: parses arbitrary bytes as a SELECT statement over a
// database this process made at start (tables T, A, B, C of
// tests/sql/SelectParserSupport.h, with a pointer link B -> A). A parse
// either succeeds or leaves one of the parser's codes in the cursor; it
// never throws. After a success the structures must hold together: every
// select entry, leaf, link and sort item names FROM entries of the statement
// and fields of their tables, AND and OR nodes have both children with the
// node as parent, and the sort columns lie within the select list. The
// database's links are the same before and after (the parser's own
// relations go with it). AddressSanitizer and UBSan watch for overruns,
// leaks and unbounded recursion.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "sql/OBL_ConditionNode.h"
#include "sql/OBL_ExprParser.h"
#include "tests/database/fuzz/ObjectFuzz.h"
#include "tests/sql/SelectParserSupport.h"

using namespace object_fuzz;

namespace {

[[noreturn]] void Finding(const char* what, long detail) {
    std::fprintf(stderr, "select parser fuzz: %s (%ld)\n", what, detail);
    std::abort();
}

bool ParserCode(uint32_t code) {
    switch (code) {
    case fbl::kExpectedSelect:
    case fbl::kExpectedFrom:
    case fbl::kTableNotFound:
    case fbl::kSqlFieldNotFound:
    case fbl::kSyntaxError:
    case fbl::kExpectedNull:
    case fbl::kExpectedOpenParen:
    case fbl::kExpectedCloseParen:
    case fbl::kExpectedExpression:
    case fbl::kExpectedValue:
    case fbl::kWrongLink:
    case fbl::kMissingLink:
    case fbl::kWrongExpression:
    case fbl::kExpectedComma:
        return true;
    default:
        return false;
    }
}

struct World {
    World() {
        UseMemoryFolder();
        StartEngine();
        OBL_InstallExpressionParser();
        files.RemoveAll();
        db.reset(new OBL_DataBase);
        if (!Try([&] {
                db->Create(files.Spec(), 1024, 4, fbl::kHostByteOrder);
                fbl_test::MakeSelectSchema(db.get());
            }))
            Finding("the start database cannot be made", 0);
        links = db->GetLinkCount();
        std::atexit([] {
            World& w = TheWorld();
            Try([&] { w.db->Close(); });
            w.db.reset();
            w.files.RemoveAll();
        });
    }
    static World& TheWorld();

    Files files{"select-parser-fuzz"};
    std::unique_ptr<OBL_DataBase> db;
    uint32_t links = 0;
};

World& World::TheWorld() {
    static World* world = new World;
    return *world;
}

bool IsEntry(const OBL_Parser& p, const OBL_Object* entry) {
    for (uint32_t i = 1; i <= p.GetFromEntries().GetCount(); ++i)
        if (p.GetFromEntries()[i] == entry) return true;
    return false;
}

// The field is one of the entry's (found under its own name).
bool FieldOf(const OBL_Object* entry, FBL_BaseField* field) {
    if (!entry || !field) return false;
    for (uint32_t i = 1; i <= entry->GetFieldCount(0); ++i)
        if (entry->GetField(i) == field) return true;
    return entry->FindField(field->GetName().c_str()) == field;
}

void CheckTree(const OBL_Parser& p, const ConditionNode* root) {
    std::vector<const ConditionNode*> pending;
    if (root) {
        if (root->mParent) Finding("the root has a parent", 0);
        pending.push_back(root);
    }
    while (!pending.empty()) {
        const ConditionNode* node = pending.back();
        pending.pop_back();
        if (node->IsAnd() || node->IsOr()) {
            if (!node->Left() || !node->Right()) Finding("a branch without both children", node->mKind);
            if (node->mNegated) Finding("a negated branch", node->mKind);
            if (node->Left()->mParent != node || node->Right()->mParent != node) Finding("a wrong parent", 0);
            pending.push_back(node->Left());
            pending.push_back(node->Right());
            continue;
        }
        if (node->mLeft || node->mRight) Finding("a leaf with children", node->mKind);
        if (node->mKind == FBL_ConditionTree::kNoCondition) continue;
        if (node->mKind > FBL_FieldCondition::kLeft) Finding("a leaf of an unknown kind", node->mKind);
        if (!IsEntry(p, node->mTable)) Finding("a leaf outside the FROM list", node->mKind);
        if (!FieldOf(node->mTable, node->mField)) Finding("a leaf's field is not its table's", node->mKind);
    }
}

void CheckResult(const OBL_Parser& p) {
    if (p.GetFromEntries().GetCount() == 0) Finding("no FROM entry", 0);
    for (uint32_t i = 1; i <= p.GetSelectEntries().GetCount(); ++i) {
        const SQL_SelectExpr* e = p.GetSelectEntries()[i];
        if (e->mKind == OBL_Parser::kTokCountAll) continue;
        if (!IsEntry(p, e->mTable) || !FieldOf(e->mTable, e->mField)) Finding("a select entry astray", e->mKind);
    }
    CheckTree(p, p.GetWhere());
    for (uint32_t i = 1; i <= p.GetLinks().GetCount(); ++i) {
        const SQL_LInfo* l = p.GetLinks()[i];
        if (!l->mLink || !IsEntry(p, l->mFirst) || !IsEntry(p, l->mSecond)) Finding("a link astray", l->mKind);
        if (l->mFirst == l->mSecond) Finding("a link of an entry with itself", l->mKind);
    }
    for (uint32_t i = 1; i <= p.GetSortOrder().GetCount(); ++i) {
        const OBL_SortItem* s = p.GetSortOrder()[i];
        if (s->mColumn > p.GetSelectEntries().GetCount()) Finding("a sort column beyond the list", s->mColumn);
        if (!s->mField && s->mColumn == 0) Finding("a sort item with neither column nor field", 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = World::TheWorld();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        fbl_test::TestCursor cursor(world.db.get(), text);
        OBL_Parser parser(&cursor);
        uint32_t code = 0;
        try {
            code = parser.Parse();
        } catch (...) {
            Finding("the parser threw", 0);
        }
        if (code != cursor.GetError()) Finding("the result is not the cursor's code", code);
        if (code != 0 && !ParserCode(code)) Finding("an unknown code", code);
        if (code == 0) CheckResult(parser);
    }
    if (world.db->GetLinkCount() != world.links) Finding("the database's links changed", world.db->GetLinkCount());
    return 0;
}
