/*
 * Builds small BSP trees by hand and checks how visitors walk them and how the trees free
 * themselves. The walk reports a split, then its front subtree, its back subtree and the leaving
 * of the split, and recording or counting visitors turn those calls into something to compare.
 * Nodes own their children through smart pointers, while leafs and the tree's face list hold plain
 * pointers to faces owned by the brush lists. Raw node pointers kept by a test are therefore good
 * only as long as the tree above them.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bsp_fixture.h"
#include "orvalt/bsp/bspnode.h"
#include "orvalt/bsp/submodel.h"

namespace {

// Records every call as "<slot>:<label>".
class RecordingVisitor : public IBSPTreeVisitor {
public:
    // Looked up with operator[], so a node without a label is recorded with empty text after the
    // colon and shows up in the comparison instead of stopping the test.
    std::map<const _CBSPNode*, std::string> labels;
    std::vector<std::string> calls;

    void VisitSplit(_CBSPSplitNode* node) override { calls.push_back("visit:" + labels[node]); }
    void LeaveSplit(_CBSPSplitNode* node) override { calls.push_back("leave:" + labels[node]); }
    void VisitLeaf(_CBSPLeafNode* node) override { calls.push_back("leaf:" + labels[node]); }
};

// Takes ownership of both children. The caller owns the returned node until it is handed to a
// parent or to a tree's root.
_CBSPSplitNode* Split(_CBSPNode* front, _CBSPNode* back)
{
    _CBSPSplitNode* node = new _CBSPSplitNode;
    node->front.reset(front);
    node->back.reset(back);
    return node;
}

// A leaf that counts its own release.
class CountedLeaf : public _CBSPLeafNode {
public:
    // Keeps a reference to the counter, not a copy, so the counter has to outlive the leaf. That
    // is why the tests declare it outside the block that holds the tree.
    explicit CountedLeaf(int64_t& count) : released(count) {}
    ~CountedLeaf() override { ++released; }
    int64_t& released;
};

// Makes a triangle in the plane at the given x, so that faces with different x have different
// points.
std::unique_ptr<Face> NewFace(float x)
{
    auto face = std::make_unique<Face>();
    AppendPoint(face->winding, P(x, 0, 0));
    AppendPoint(face->winding, P(x, 1, 0));
    AppendPoint(face->winding, P(x, 1, 1));
    return face;
}

TEST(BspTreeWalk, AcceptVisitsPreOrderFrontFirstThenLeaves)
{
    _CBSPLeafNode* a = new _CBSPLeafNode;
    _CBSPLeafNode* b = new _CBSPLeafNode;
    _CBSPLeafNode* c = new _CBSPLeafNode;
    _CBSPSplitNode* inner = Split(a, b);
    _CBSPTree tree;
    tree.root.reset(Split(inner, c));

    RecordingVisitor visitor;
    visitor.labels = {{tree.root.get(), "root"}, {inner, "inner"}, {a, "a"}, {b, "b"}, {c, "c"}};
    tree.Accept(visitor);
    const std::vector<std::string> expected = {"visit:root", "visit:inner", "leaf:a",     "leaf:b",
                                               "leave:inner", "leaf:c",      "leave:root"};
    EXPECT_EQ(visitor.calls, expected);

    // The smallest case: one split with two leafs, walked from the node.
    visitor.calls.clear();
    // Accept on an inner node covers that node's subtree alone; neither the root nor leaf c may
    // appear.
    inner->Accept(visitor);
    EXPECT_EQ(visitor.calls, (std::vector<std::string>{"visit:inner", "leaf:a", "leaf:b", "leave:inner"}));
}

// Grows two levels of children inside VisitSplit, as the builder does.
class GrowingVisitor : public RecordingVisitor {
public:
    // The root is never entered here; operator[] gives it depth 0 on first use.
    std::map<const _CBSPNode*, int> depth;

    // Works only if the walk reads the children after VisitSplit returns. Depths 0 and 1 get a
    // split in front and depth 2 gets a leaf, so the root "r" grows into the splits r, rF, rFF and
    // the leafs rFFF, rFFB, rFB, rB.
    void VisitSplit(_CBSPSplitNode* node) override
    {
        RecordingVisitor::VisitSplit(node);
        const int d = depth[node];
        // The reference stays valid while the child labels are inserted below, because inserting
        // into a std::map moves no existing element.
        const std::string& name = labels[node];
        if (d < 2) {
            node->front.reset(new _CBSPSplitNode);
            depth[node->front.get()] = d + 1;
        } else {
            node->front.reset(new _CBSPLeafNode);
        }
        node->back.reset(new _CBSPLeafNode);
        labels[node->front.get()] = name + "F";
        labels[node->back.get()] = name + "B";
    }
};

TEST(BspTreeWalk, ChildrenMadeInsideVisitSplitAreWalked)
{
    _CBSPTree tree;
    tree.root.reset(new _CBSPSplitNode);
    GrowingVisitor visitor;
    visitor.labels[tree.root.get()] = "r";
    tree.Accept(visitor);
    const std::vector<std::string> expected = {"visit:r",   "visit:rF", "visit:rFF", "leaf:rFFF", "leaf:rFFB",
                                               "leave:rFF", "leaf:rFB", "leave:rF",  "leaf:rB",   "leave:r"};
    EXPECT_EQ(visitor.calls, expected);
}

TEST(BspTreeWalk, DispatchMakesExactlyOneCall)
{
    _CBSPLeafNode* front = new _CBSPLeafNode;
    _CBSPLeafNode* back = new _CBSPLeafNode;
    _CBSPTree tree;
    tree.root.reset(Split(front, back));
    RecordingVisitor visitor;
    visitor.labels = {{tree.root.get(), "root"}, {front, "front"}, {back, "back"}};

    // Dispatch only picks the visitor method for the node's type: no children are walked and no
    // LeaveSplit follows, unlike Accept.
    tree.root->Dispatch(visitor);
    EXPECT_EQ(visitor.calls, std::vector<std::string>{"visit:root"});
    visitor.calls.clear();
    tree.Dispatch(visitor);  // the tree hands over its root
    EXPECT_EQ(visitor.calls, std::vector<std::string>{"visit:root"});
    visitor.calls.clear();
    front->Dispatch(visitor);
    EXPECT_EQ(visitor.calls, std::vector<std::string>{"leaf:front"});

    EXPECT_EQ(tree.root->Kind(), NODE_SPLIT);
    EXPECT_EQ(front->Kind(), NODE_LEAF);
    EXPECT_EQ(tree.Kind(), NODE_TREE);
}

class CountingVisitor : public IBSPTreeVisitor {
public:
    // Note the spelling: "leaves" counts LeaveSplit calls, "leafs" counts leaf nodes.
    long splits = 0, leaves = 0, leafs = 0;
    void VisitSplit(_CBSPSplitNode*) override { ++splits; }
    void LeaveSplit(_CBSPSplitNode*) override { ++leaves; }
    void VisitLeaf(_CBSPLeafNode*) override { ++leafs; }
};

TEST(BspTreeWalk, ChainDeeperThanAnyThreadStackIsWalkedAndTornDown)
{
    // A recursive walk needs a frame per level; this depth overflows the
    // default 8 MB stack many times over.
    const int depth = 400000;
    int64_t released = 0;
    {
        _CBSPTree tree;
        // Built from the bottom up. Each round puts the chain so far under a new split, as back
        // child on even rounds and front child on odd ones, with a fresh leaf on the other side.
        // That makes one leaf per split plus this first one, hence depth + 1.
        _CBSPNode* below = new CountedLeaf(released);
        // The chain runs down both sides in turn, so neither the walk nor
        // the teardown may recurse on either child.
        for (int i = 0; i < depth; ++i)
            below = i % 2 ? Split(below, new CountedLeaf(released)) : Split(new CountedLeaf(released), below);
        tree.root.reset(below);

        CountingVisitor visitor;
        tree.Accept(visitor);
        EXPECT_EQ(visitor.splits, depth);
        EXPECT_EQ(visitor.leaves, depth);
        EXPECT_EQ(visitor.leafs, depth + 1);
    }
    // Going with the tree, the split nodes free the chain with a stack
    // of their own, each leaf once.
    EXPECT_EQ(released, depth + 1);
}

// The faces and lists of these teardowns are released exactly once only
// if the leak and address sanitizers stay silent; their suite carries the
// sanitizer label. The nodes count their own release.
TEST(BspTreeTeardownUnderSanitizers, SharedFacePointersAreFreedOnce)
{
    int64_t released = 0;
    {
        _CBSPTree tree;
        // Ownership runs from tree.brushes to the face lists to the faces. tree.faces only
        // borrows, so its six entries must not be freed a second time.
        for (int b = 0; b < 2; ++b) {
            tree.brushes.Append(std::make_unique<FaceList>());
            FaceList* list = tree.brushes.Last().get();
            for (int f = 0; f < 3; ++f) {
                list->Append(NewFace(static_cast<float>(b * 3 + f)));
                tree.faces.Append(list->Last().get());
            }
        }
        tree.brushes.Append(nullptr);  // an empty slot is skipped

        _CBSPLeafNode* front = new CountedLeaf(released);
        _CBSPLeafNode* back = new CountedLeaf(released);
        // Every face is now named by tree.faces and by both leafs, in opposite orders. Teardown
        // that freed through any of these plain pointers would release a face more than once.
        for (int i = 0; i < tree.faces.count; ++i) {
            front->faces.Append(tree.faces[i]);
            back->faces.Append(tree.faces[tree.faces.count - 1 - i]);
        }
        // Brush 0 is listed in both leafs, so the lists of brushes are shared across nodes just as
        // the faces are.
        front->brushes.Append(tree.brushes[0].get());
        back->brushes.Append(tree.brushes[0].get());
        back->brushes.Append(tree.brushes[1].get());
        tree.root.reset(Split(front, back));
        tree.root->faceIndices.Append(7);
        tree.portals.Append(3);
    }
    EXPECT_EQ(released, 2);
}

TEST(BspTreeTeardownUnderSanitizers, TreeWithoutRootReleasesItsLists)
{
    _CBSPTree tree;
    tree.brushes.Append(std::make_unique<FaceList>());
    FaceList* list = tree.brushes.Last().get();
    list->Append(NewFace(0));
    // A null entry inside a face list, next to a real face, must be passed over on release.
    list->Append(nullptr);
    tree.faces.Append(list->items[0].get());
}

// The leaf's two lists point into storage owned by model.brushes, the same split of ownership as
// in the tree, but with a single leaf in place of a root.
TEST(BspTreeTeardownUnderSanitizers, SubmodelReleasesItsLeafAndLists)
{
    int64_t released = 0;
    {
        Submodel model;
        model.leaf.reset(new CountedLeaf(released));
        model.brushes.Append(std::make_unique<FaceList>());
        FaceList* list = model.brushes.Last().get();
        list->Append(NewFace(1));
        list->Append(NewFace(2));
        model.leaf->brushes.Append(list);
        model.leaf->faces.Append(list->items[0].get());
        model.leaf->faces.Append(list->items[1].get());
    }
    EXPECT_EQ(released, 1);
}

struct ExtractorCase {
    bool reachA, reachB, reachC;
    std::vector<int> expected;  // face numbers in collection order
};

// Face 1 lies in both a and cl, so it is collected twice when both are reached: the extractor does
// not remove duplicates. With a and cl reached, a gives 0, 1 and cl gives 1, 3; reaching b as well
// puts its face 2 between them.
TEST(BspTreeTeardown, ExtractorCollectsReachedLeafsInTreeOrderAndDismantles)
{
    const ExtractorCase cases[] = {
        {true, false, true, {0, 1, 1, 3}},
        {true, true, true, {0, 1, 2, 1, 3}},
        {false, false, false, {}},
    };
    for (const ExtractorCase& c : cases) {
        _CBSPTree tree;
        tree.brushes.Append(std::make_unique<FaceList>());
        FaceList* list = tree.brushes.Last().get();
        for (int f = 0; f < 4; ++f)
            list->Append(NewFace(static_cast<float>(f)));

        _CBSPLeafNode* a = new _CBSPLeafNode;
        _CBSPLeafNode* b = new _CBSPLeafNode;
        _CBSPLeafNode* cl = new _CBSPLeafNode;
        a->flags = c.reachA ? LEAF_REACHED : LEAF_NONE;
        // LEAF_OPAQUE is set on b in all cases, which shows that only LEAF_REACHED decides: in the
        // second case b is opaque and still collected.
        b->flags = (c.reachB ? LEAF_REACHED : LEAF_NONE) | LEAF_OPAQUE;
        cl->flags = c.reachC ? LEAF_REACHED : LEAF_OPAQUE;
        a->faces.Append(list->items[0].get());
        a->faces.Append(list->items[1].get());
        b->faces.Append(list->items[2].get());
        cl->faces.Append(list->items[1].get());
        cl->faces.Append(list->items[3].get());
        // Kept as a split pointer so that front and back can be read after the walk. The pointers
        // a, b and cl dangle by then and must not be used.
        _CBSPSplitNode* root = Split(Split(a, b), cl);
        tree.root.reset(root);

        CBSPReachableExtractor extractor;
        tree.Accept(extractor);
        // Faces are turned back into numbers by comparing pointers. The brush list owns them, so
        // they outlive the dismantled leafs.
        std::vector<int> got;
        for (Face* face : extractor.faces)
            for (int f = 0; f < 4; ++f)
                if (face == list->items[f].get())
                    got.push_back(f);
        EXPECT_EQ(got, c.expected);
        // Everything below the root went with the walk; the root stays.
        EXPECT_EQ(root->front, nullptr);
        EXPECT_EQ(root->back, nullptr);
    }
}

}  // namespace
