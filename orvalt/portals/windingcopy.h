// Copying points into a winding that may already own storage, so that
// windings reused as scratch space keep their allocation.
#pragma once

#include <cstring>

#include "common/geometry.h"

// dst receives src's points; its storage is grown only when too small.
inline void AssignPoints(Winding& dst, const Winding& src)
{
    dst.count = 0;
    dst.Grow(src.count);
    if (src.count > 0)
        std::memcpy(static_cast<void*>(dst.items), src.items, sizeof(Vec4) * static_cast<size_t>(src.count));
    dst.count = src.count;
}
