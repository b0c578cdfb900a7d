// DeleteConditionTree.
#include "sql/OBL_ConditionNode.h"

void DeleteConditionTree(ConditionNode* node) {
    if (!node) return;
    DeleteConditionTree(node->Left());
    DeleteConditionTree(node->Right());
    // The children are already freed, so the node is deleted without dangling pointers to them.
    node->mLeft = nullptr;
    node->mRight = nullptr;
    delete node;
}
