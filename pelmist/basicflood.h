// Phase two: for each directed portal a generous set of the portals that
// might be seen through it. The walk takes a portal m found beyond a
// portal k already taken (or the source) when m lies in front of the
// source and of k, when the source and k each have a point that is not in
// front of m, and when m is not wholly behind a separating plane of the
// source and k. A line of sight through the source crosses each portal
// from behind to the front, after the source and after the portal it
// crossed last, and beyond that portal within the lines through it and
// the source; so the set holds every portal such a line crosses. Since a
// portal is taken by that rule alone, not by the chain that reached it
// first, the set is the same whatever order the clusters list their
// portals in.
#pragma once

#include <cstdint>

#include "common/array.h"
#include "viscompiler.h"

// The portals taken but not yet looked beyond. Kept by the thread's
// scratch space so that its storage outlives the item.
struct FloodWork {
    Array<int32_t> pending;
    Array<Plane> planes;  // the separating planes of the source and the portal passed
};

// Job of phase two: fills portal `index`'s floodSet (which holds `index`
// itself too), walking with the calling thread's `work`.
void BasicFlood(int32_t index, VisCompiler& vis, FloodWork& work);
