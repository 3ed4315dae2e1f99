// The geometric kernel shared by both programs: 4-float vectors, planes,
// convex polygons (windings), classification, clipping and the
// deduplicating plane table. Everything is single precision; every side
// test sums its lanes in the order w, z, y, x so results are identical
// whether the SSE path or the scalar fallback runs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/array.h"
#include "common/hashtable.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define GEOMETRY_SSE 1
#endif

struct alignas(16) Vec4 {
    float x = 0, y = 0, z = 0, w = 0;

    // Lane access by index without pointer arithmetic across members.
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

// A plane is (a, b, c, d): unit normal and the NEGATED distance, so the
// signed distance of a point with w = 1 is Dot4(plane, point).
typedef Vec4 Plane;

// A convex polygon; points carry w = 1.
typedef Array<Vec4> Winding;

constexpr float ON_EPSILON = 0.001f;
constexpr int MAX_CLIP_POINTS = 21;
constexpr int CLIP_BUFFER_POINTS = 32;
constexpr float BASE_WINDING_HALF_SIZE = 4096.0f;
// Largest square a clipped polygon is grown to; beyond about 16,384 units
// from the origin float points no longer stay within ON_EPSILON of their
// planes anyway.
constexpr float BASE_WINDING_MAX_HALF_SIZE = 65536.0f;

// Where a point or a polygon lies against a plane; only a polygon can
// cross it.
enum PlaneSide : uint8_t { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2, SIDE_CROSS = 3 };

// The start value of every box grown point by point: mins at +8,192 and
// maxs at -8,192 on each axis, so a box that receives no point keeps them
// and holds nothing. The same value starts a search for the lowest and
// highest distance of a set of points to a plane.
constexpr float BOUNDS_SENTINEL = 8192.0f;

inline Vec4 MakeVec4(float x, float y, float z, float w)
{
    Vec4 v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    return v;
}

#ifdef GEOMETRY_SSE
inline __m128 Load(const Vec4& v) { return _mm_load_ps(&v.x); }
inline Vec4 Store(__m128 m)
{
    Vec4 v;
    _mm_store_ps(&v.x, m);
    return v;
}
inline Vec4 Add(const Vec4& a, const Vec4& b) { return Store(_mm_add_ps(Load(a), Load(b))); }
inline Vec4 Sub(const Vec4& a, const Vec4& b) { return Store(_mm_sub_ps(Load(a), Load(b))); }
inline Vec4 Mul(const Vec4& a, const Vec4& b) { return Store(_mm_mul_ps(Load(a), Load(b))); }
inline Vec4 Scale(const Vec4& a, float s) { return Store(_mm_mul_ps(Load(a), _mm_set1_ps(s))); }
// minps/maxps semantics: the second operand wins ties and NaNs, so with the
// accumulated value first, the later of two equal values is kept.
inline Vec4 Min(const Vec4& acc, const Vec4& v) { return Store(_mm_min_ps(Load(acc), Load(v))); }
inline Vec4 Max(const Vec4& acc, const Vec4& v) { return Store(_mm_max_ps(Load(acc), Load(v))); }
inline Vec4 Negate(const Vec4& a) { return Store(_mm_xor_ps(Load(a), _mm_set1_ps(-0.0f))); }
inline float ReciprocalSqrtEstimate(float q) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(q))); }
#else
inline Vec4 Add(const Vec4& a, const Vec4& b) { return MakeVec4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline Vec4 Sub(const Vec4& a, const Vec4& b) { return MakeVec4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline Vec4 Mul(const Vec4& a, const Vec4& b) { return MakeVec4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w); }
inline Vec4 Scale(const Vec4& a, float s) { return MakeVec4(a.x * s, a.y * s, a.z * s, a.w * s); }
inline float MinLane(float acc, float v) { return acc < v ? acc : v; }
inline float MaxLane(float acc, float v) { return acc > v ? acc : v; }
inline Vec4 Min(const Vec4& a, const Vec4& b)
{
    return MakeVec4(MinLane(a.x, b.x), MinLane(a.y, b.y), MinLane(a.z, b.z), MinLane(a.w, b.w));
}
inline Vec4 Max(const Vec4& a, const Vec4& b)
{
    return MakeVec4(MaxLane(a.x, b.x), MaxLane(a.y, b.y), MaxLane(a.z, b.z), MaxLane(a.w, b.w));
}
inline Vec4 Negate(const Vec4& a)
{
    Vec4 r = a;
    uint32_t bits[4];
    std::memcpy(bits, &r, 16);
    for (uint32_t& b : bits)
        b ^= 0x80000000u;
    std::memcpy(&r, bits, 16);
    return r;
}
inline float ReciprocalSqrtEstimate(float q) { return 1.0f / std::sqrt(q); }
#endif

// One 4-wide multiply, lanes summed w, z, y, x.
inline float Dot4(const Vec4& a, const Vec4& b)
{
    Vec4 m = Mul(a, b);
    return ((m.w + m.z) + m.y) + m.x;
}

// x, y, z cross product; w = 0.
inline Vec4 Cross(const Vec4& a, const Vec4& b)
{
    return MakeVec4(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f);
}

// Reciprocal square root estimate of q refined by one Newton step,
// r * (3 - (q * r) * r) * 0.5 in exactly that order.
inline float ReciprocalSqrt(float q)
{
    float r = ReciprocalSqrtEstimate(q);
    return r * (3.0f - (q * r) * r) * 0.5f;
}

// Scales v (all four lanes) by the refined reciprocal square root of
// Dot4(v, v).
inline Vec4 Normalize(const Vec4& v) { return Scale(v, ReciprocalSqrt(Dot4(v, v))); }

inline bool IsFiniteVec(const Vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Truncation toward zero that is never undefined: NaN gives 0, values
// outside the int32 range saturate.
inline int32_t TruncateToInt32(float f)
{
    if (std::isnan(f))
        return 0;
    if (f >= 2147483648.0f)
        return INT32_MAX;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(f);
}

inline void ClearBounds(Vec4& mins, Vec4& maxs)
{
    mins = MakeVec4(BOUNDS_SENTINEL, BOUNDS_SENTINEL, BOUNDS_SENTINEL, 1.0f);
    maxs = MakeVec4(-BOUNDS_SENTINEL, -BOUNDS_SENTINEL, -BOUNDS_SENTINEL, 1.0f);
}

// The point-side classification both programs share: a point is on a
// plane within ON_EPSILON, else behind it below zero, else in front (so a
// distance that is not a number, from an overflowing intersection far out,
// counts as front). common/pointsides.h gives the same answers four points
// at a time.
inline PlaneSide SideOfDistance(float d)
{
    if (std::fabs(d) < ON_EPSILON)
        return SIDE_ON;
    return d < 0.0f ? SIDE_BACK : SIDE_FRONT;
}

PlaneSide ClassifyPoint(const Vec4& point, const Plane& plane);
PlaneSide ClassifyWinding(const Winding& winding, const Plane& plane);
Vec4 EdgeIntersection(const Vec4& p1, const Plane& plane, const Vec4& p2);
// Keeps the part on the front side and on the plane.
void ClipWinding(Winding& winding, const Plane& plane);
// `winding` becomes the back piece, `front` receives the front piece.
void SplitWinding(Winding& winding, const Plane& plane, Winding& front);
// The frame of a plane's base square: its centre (the point of the plane
// nearest the origin, w = 1) and its two unit axes (w = 0).
struct BaseSquare {
    Vec4 origin;
    Vec4 right;
    Vec4 up;
};
BaseSquare BaseSquareForPlane(const Plane& plane);
// The square of half size `halfSize` on the plane, counter-clockwise seen
// from the front; `out` is replaced.
void BaseWindingForPlane(const Plane& plane, Winding& out, float halfSize = BASE_WINDING_HALF_SIZE);
// The part of the plane in front of (or on) every one of `clips`, clipped
// in order. The polygon is cut from the 4,096 square first and made again
// from a square twice as large while it comes out empty or reaches within
// one unit of its square's edge, up to BASE_WINDING_MAX_HALF_SIZE, whose
// result is kept whatever it is. A polygon well inside the first square is
// thus exactly the one cut from it. A polygon that grows past
// MAX_CLIP_POINTS on the way, where ClipWinding stops cutting, is cut
// again without that limit and taken when it ends within it. `out` is
// replaced.
void ClippedBaseWinding(const Plane& plane, const Plane* clips, int32_t clipCount, Winding& out);
float WindingArea(const Winding& winding);
void CopyWinding(Winding& dst, const Winding& src);
void ClearWinding(Winding& winding);
int32_t AppendPoint(Winding& winding, const Vec4& point);

struct PlaneTable {
    Array<Plane> planes;
    HashTable index;  // keyed by PlaneKey of the distance
};

// The distance truncated toward zero: planes that match within ON_EPSILON
// but lie on either side of a whole distance are kept apart.
int32_t PlaneKey(float d);
// The newest plane that matches within ON_EPSILON and has the same key,
// else a new entry.
int32_t FindOrAddPlane(PlaneTable& table, const Plane& plane);
