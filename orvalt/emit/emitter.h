// The compiled world and its submodels turned into the records of the BSP
// lumps: split nodes, leafs with their surface and brush lists, one planar
// surface per visible face, one brush record per referenced brush, and
// one model per world or brush entity.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "orvalt/bsp/bspnode.h"
#include "orvalt/map/mapstore.h"

class CBSPEmitter : public IBSPTreeVisitor {
public:
    // Shared faces and brushes are emitted once, at their first reference
    // in walk order; the record index is remembered by object address.
    std::unordered_map<const Face*, int32_t> faceToSurface;
    std::unordered_map<const FaceList*, int32_t> brushToIndex;
    // SURFACES index of each world patch, -1 until a leaf first lists it.
    std::vector<int32_t> patchToSurface;
    // SURFACES index of each placed model surface, -1 until a leaf first
    // lists it; one that no leaf lists is never drawn.
    std::vector<int32_t> modelToSurface;
    LumpStore* lumps = nullptr;
    _CBSPTree* tree = nullptr;
    int32_t childSide = 0;    // which child slot of `parentNode` the next record fills
    int32_t parentNode = -1;  // NODES index of the parent, -1 for the root

    // Children still to be emitted, back child below front child, so the
    // walk is pre-order with the front subtree first and never recurses.
    struct PendingChild {
        _CBSPNode* node;
        int32_t parent;
        int32_t side;
    };
    std::vector<PendingChild> pending;
    Winding scratch;  // a brush side's full polygon, rebuilt per side
    // World brush index of each FOGS record, in record order.
    std::vector<int32_t> fogBrushes;

    void VisitSplit(_CBSPSplitNode* node) override;
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode* node) override;
};

// Emits the whole tree, then the world patches no leaf listed, appends the
// world entity's text and model 0, whose bounds take in the patches and
// the model surfaces the leafs list.
void EmitWorld(_CBSPTree& tree, LumpStore& lumps, CBSPEmitter& emitter);
void EmitNode(CBSPEmitter& emitter, _CBSPSplitNode* node);
void EmitLeaf(CBSPEmitter& emitter, _CBSPLeafNode* leaf);
// The face must have at least three points. Returns its SURFACES index.
int32_t EmitSurface(LumpStore& lumps, const MapStore& map, const Face& face);
// What a brush's face windings still show of its solid: the polygons
// first built from its sides (a submodel's brushes), or only the parts the
// visible-face pass kept (the world's), which no longer give its bounds.
enum class BrushWindings { AsBuilt, CutDown };
// Returns the BRUSHES index. The brush must have at least one face;
// `scratch` is working storage for the sides' full polygons.
int32_t EmitBrush(LumpStore& lumps, const MapStore& map, const FaceList& brush, BrushWindings windings,
                  Winding& scratch);
// Appends the next model for a submodel leaf, then its surfaces (faces,
// then the patches of `entity` that the leaf lists) and brushes. The leaf
// is CompileSubmodel's, its brushes' windings as that built them.
void EmitSubmodel(_CBSPLeafNode* node, CBSPEmitter& emitter, const MapEntity& entity);
