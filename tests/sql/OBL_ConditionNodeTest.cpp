// The WHERE tree's node: DeleteConditionTree frees every node of a tree,
// and the indexed table evaluates a tree of the SQL layer's nodes through
// the tables layer's view of them.
#include <gtest/gtest.h>

#include <memory>

#include "sql/OBL_ConditionNode.h"
#include "tests/database/FBL_TableSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// A node that counts its destruction.
struct CountedNode : ConditionNode {
    explicit CountedNode(int* deleted) : mDeleted(deleted) {}
    ~CountedNode() override { ++*mDeleted; }
    int* mDeleted;
};

ConditionNode* Interior(uint8_t kind, ConditionNode* left, ConditionNode* right, int* deleted) {
    auto* n = new CountedNode(deleted);
    n->mKind = kind;
    n->mLeft = left;
    n->mRight = right;
    left->mParent = n;
    right->mParent = n;
    return n;
}

ConditionNode* LeafNode(uint8_t kind, FBL_BaseField* field, const char* value, int* deleted) {
    auto* n = new CountedNode(deleted);
    n->mKind = kind;
    n->mField = field;
    n->mValue = value;
    return n;
}

} // namespace

TEST(ConditionNode, DeleteConditionTreeFreesEveryNodeOnce) {
    int deleted = 0;
    DeleteConditionTree(nullptr);
    DeleteConditionTree(LeafNode(FBL_FieldCondition::kIsNull, nullptr, "", &deleted));
    EXPECT_EQ(deleted, 1);
    deleted = 0;
    // (a AND (b OR c)) OR d: seven nodes, the left subtree deeper.
    ConditionNode* tree = Interior(
        FBL_ConditionTree::kOr,
        Interior(FBL_ConditionTree::kAnd, LeafNode(5, nullptr, "1", &deleted),
                 Interior(FBL_ConditionTree::kOr, LeafNode(6, nullptr, "2", &deleted),
                          LeafNode(11, nullptr, "x%", &deleted), &deleted),
                 &deleted),
        LeafNode(14, nullptr, "", &deleted), &deleted);
    EXPECT_EQ(tree->Left()->Right()->Right()->mKind, 11);
    DeleteConditionTree(tree);
    EXPECT_EQ(deleted, 7);
}

TEST_WITH_CACHES(ConditionNode, TheIndexedTableEvaluatesATreeOfNodes) {
    TableDataBase t("sql-condition", {Long("x", fbl::kFieldIndexed | fbl::kFieldNullable)});
    t.Create();
    for (int32_t v : {1, 2, 3, 4}) {
        SetLong(t.F("x"), v);
        t.table->AddRecord();
    }
    t.F("x")->SetNull();
    t.table->AddRecord();  // 5: NULL
    int deleted = 0;
    // x < 2 OR (x >= 3 AND NOT x = 4): 1 and 3; the NULL record never.
    ConditionNode* notFour = LeafNode(FBL_FieldCondition::kEqual, t.F("x"), "4", &deleted);
    notFour->mNegated = 1;
    ConditionNode* tree = Interior(
        FBL_ConditionTree::kOr, LeafNode(FBL_FieldCondition::kLess, t.F("x"), "2", &deleted),
        Interior(FBL_ConditionTree::kAnd, LeafNode(FBL_FieldCondition::kGreaterOrEqual, t.F("x"), "3", &deleted),
                 notFour, &deleted),
        &deleted);
    std::unique_ptr<FBL_BitSet> found(t.table->SelectByCondition(tree));
    EXPECT_EQ(Members(found.get()), (std::vector<uint32_t>{1, 3}));
    DeleteConditionTree(tree);
    EXPECT_EQ(deleted, 5);
}
