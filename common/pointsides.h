// The point-side classification of SideOfDistance four points at a time,
// for the inner loops of both programs. Every distance is formed exactly
// as Dot4 forms it (the lane products, then the lanes summed w, z, y, x),
// so the four-wide answers are the one-point answers.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/geometry.h"

#ifdef GEOMETRY_SSE
// Dot4(plane, p[i]) for i = 0..3, one per lane.
inline __m128 FourDistances(const Vec4* p, __m128 plane)
{
    __m128 m0 = _mm_mul_ps(plane, Load(p[0]));
    __m128 m1 = _mm_mul_ps(plane, Load(p[1]));
    __m128 m2 = _mm_mul_ps(plane, Load(p[2]));
    __m128 m3 = _mm_mul_ps(plane, Load(p[3]));
    _MM_TRANSPOSE4_PS(m0, m1, m2, m3);  // m0 the x products ... m3 the w products
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(m3, m2), m1), m0);
}
#endif

// Bits of the points on the plane (within ON_EPSILON), below it (d < 0)
// and above it (d > 0). At most 32 points. A plane's negation has these
// distances negated exactly, so one call answers for a plane and its
// reverse: the points in front of the plane are those neither on nor
// below, those in front of the reverse neither on nor above (a distance
// that is not a number being in front of both).
inline void PointSignMasks(const Vec4* points, int32_t count, const Plane& plane, uint32_t& on, uint32_t& below,
                           uint32_t& above)
{
    on = below = above = 0;
    int32_t i = 0;
#ifdef GEOMETRY_SSE
    const __m128 p = Load(plane);
    const __m128 epsilon = _mm_set1_ps(ON_EPSILON);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) {
        const __m128 d = FourDistances(points + i, p);
        on |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(d, magnitude), epsilon))) << i;
        below |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(d, zero))) << i;
        above |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(d, zero))) << i;
    }
#endif
    for (; i < count; ++i) {
        const float d = Dot4(plane, points[i]);
        on |= static_cast<uint32_t>(std::fabs(d) < ON_EPSILON) << i;
        below |= static_cast<uint32_t>(d < 0.0f) << i;
        above |= static_cast<uint32_t>(d > 0.0f) << i;
    }
}

// Bit i set when point i is behind the plane or on it, as SideOfDistance
// decides; a point in neither mask is in front. At most 32 points.
inline void PointSideMasks(const Vec4* points, int32_t count, const Plane& plane, uint32_t& back, uint32_t& on)
{
    uint32_t below, above;
    PointSignMasks(points, count, plane, on, below, above);
    back = below & ~on;
}

// True when Dot4(point, plane) + ON_EPSILON has its sign bit clear for
// every point: none lies more than ON_EPSILON behind the plane.
inline bool AllWithinEpsilonInFront(const Vec4* points, int32_t count, const Plane& plane)
{
    int32_t i = 0;
#ifdef GEOMETRY_SSE
    const __m128 p = Load(plane);
    const __m128 epsilon = _mm_set1_ps(ON_EPSILON);
    for (; i + 4 <= count; i += 4)
        if (_mm_movemask_ps(_mm_add_ps(FourDistances(points + i, p), epsilon)) != 0)
            return false;
#endif
    for (; i < count; ++i)
        if (std::signbit(Dot4(points[i], plane) + ON_EPSILON))
            return false;
    return true;
}

// Whether no point lies more than ON_EPSILON in front of the plane.
inline bool NoneBeyondEpsilonInFront(const Vec4* points, int32_t count, const Plane& plane)
{
    for (int32_t i = 0; i < count; ++i)
        if (Dot4(points[i], plane) > ON_EPSILON)
            return false;
    return true;
}
