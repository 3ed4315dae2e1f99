// How the faces of one node fall against candidate split planes: the
// counts of front, back and crossing faces, exactly as classifying every
// face point by point gives them, a face on its own plane counting as on
// the plane. Choosing a split plane asks this for every candidate, so it
// is quadratic per node; the counter makes each question cheap by
// deciding whole groups of nearby faces from the corners of their box.
#pragma once

#include <cstdint>

#include "orvalt/bsp/bspnode.h"

struct SplitCounts {
    int32_t front = 0;
    int32_t back = 0;
    int32_t cross = 0;
};

// The counts of one candidate plane, carried from a node to a child.
struct PlaneSplitCounts {
    int32_t planeIndex = -1;
    SplitCounts counts;
};

// A box around the points of the faces [begin, end) of the counter's
// spatially ordered arrays; `children` is the index of the first of two
// child boxes, -1 for a box that holds its faces directly.
struct FaceBoxNode {
    Vec4 lower;
    Vec4 upper;
    int32_t begin = 0;
    int32_t end = 0;
    int32_t children = -1;
};

// Scratch kept from node to node, so that counting never allocates once
// the largest node has been seen.
struct SplitCounter {
    // The node's non-empty faces (empty windings lie on every plane and
    // never count): lane-wise lower and upper corner of each face's points,
    // its plane index and its index in the builder's face array; first as
    // gathered, then in spatial order.
    Array<Vec4> gatherLower;
    Array<Vec4> gatherUpper;
    Array<int32_t> gatherPlane;
    Array<int32_t> gatherFace;
    Array<uint64_t> sortKeys;
    Array<Vec4> lower;
    Array<Vec4> upper;
    Array<int32_t> plane;
    Array<int32_t> face;
    Array<FaceBoxNode> boxes;
    Array<int32_t> boxStack;
    // Per plane index, each valid where its stamp is the current node's:
    // the first face of the node on that plane (then `samePlaneNext`), and
    // the counts, shared by all candidates on one plane.
    Array<int32_t> samePlaneNext;
    Array<int32_t> headStamp;
    Array<int32_t> samePlaneHead;
    Array<int32_t> countStamp;
    Array<SplitCounts> counts;
    int32_t stamp = 0;
    // True when the node's counts were all handed in (SetSplitCounts)
    // and no boxes were built.
    bool carried = false;
};

// Takes the faces of one node (`list` indexes `faces`); `planeCount` is the
// size of the plane table.
void PrepareSplitCounter(SplitCounter& counter, const Array<Face>& faces, const Array<int32_t>& list,
                         int32_t planeCount);
// Starts a node whose counts are all known: each candidate's comes in by
// SetSplitCounts before CountSplitSides asks for it.
void PrepareCarriedSplitCounts(SplitCounter& counter, int32_t planeCount);
void SetSplitCounts(SplitCounter& counter, int32_t planeIndex, const SplitCounts& counts);
// The counts of the current node for `planeIndex` once CountSplitSides or
// SetSplitCounts has given them.
const SplitCounts& KnownSplitCounts(const SplitCounter& counter, int32_t planeIndex);
// Adds `sign` (+1 or -1) times the side of each of the faces `list[0..n)`
// to the counts of every entry, as CountSplitSides counts sides: a node's
// counts minus the faces a child loses plus the pieces it gains are the
// child's, without counting the faces that stay as they were.
void AdjustSplitCounts(PlaneSplitCounts* entries, int32_t entryCount, const Array<Face>& faces,
                       const int32_t* list, int32_t n, int32_t sign, const Array<Plane>& planes);
// The counts for the plane with index `planeIndex`, computed once per node.
const SplitCounts& CountSplitSides(SplitCounter& counter, const Array<Face>& faces, int32_t planeIndex,
                                   const Plane& plane);
void ReleaseSplitCounter(SplitCounter& counter);
