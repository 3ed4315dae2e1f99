// pelmist's visibility written the plain way, straight from its
// definition: recursive, on byte sets, without the compiler's stacks,
// caches and word-wide sets. Tests compare the compiler's sets and rows
// with it; so does the portal file's fuzz check.
#pragma once

#include <cstdint>
#include <vector>

#include "common/geometry.h"
#include "pelmist/viscompiler.h"

typedef std::vector<uint8_t> ByteSet;
inline bool Bit(const ByteSet& s, int32_t k) { return (s[k >> 3] >> (k & 7)) & 1; }
inline void Set(ByteSet& s, int32_t k) { s[k >> 3] = static_cast<uint8_t>(s[k >> 3] | (1 << (k & 7))); }

struct Reference {
    std::vector<ByteSet> front, flood, vis, rows;
    int32_t searchedVisible = 0;  // pairs the search found
    int32_t searchedHidden = 0;   // pairs the search did not
};

// The separating planes of source and pass as they are defined: edge by
// edge, the pass points in order, the first plane that has every pass
// point no more than 0.001 behind it and, with `sourceBehind`, no source
// point more than 0.001 in front (the earlier computation asked only the
// pass points).
std::vector<Plane> PlainSeparators(const Winding& source, const Winding& pass, bool reversed,
                                   bool sourceBehind = true);

// `previous` cut by those planes in order, as ClipWinding cuts. Independent
// of the search's plane cache, so that comparisons with it also check that
// cache's planes.
void PlainClipToSeparators(const Winding& previous, const Winding& source, const Winding& pass, bool reversed,
                           Winding& out, bool sourceBehind = true);

// The front sets into ref.front (sized already): bit k of row p when a
// point of portal k lies in front of portal p's plane.
void PlainFrontSets(const VisCompiler& v, Reference& ref);

// The cluster rows from ref.vis, each cluster seeing itself.
void PlainRows(const VisCompiler& v, Reference& ref);

// The four phases' sets and the rows for a loaded compiler; reads only
// what loading filled in (portals, windings, planes, cluster lists).
Reference ComputeReference(const VisCompiler& v);
