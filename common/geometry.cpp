#include "common/geometry.h"

#include <cassert>
#include <cmath>

PlaneSide ClassifyPoint(const Vec4& point, const Plane& plane) { return SideOfDistance(Dot4(plane, point)); }

PlaneSide ClassifyWinding(const Winding& winding, const Plane& plane)
{
    bool front = false;
    bool back = false;
    for (int32_t i = 0; i < winding.count; ++i) {
        const PlaneSide side = ClassifyPoint(winding.items[i], plane);
        front |= side == SIDE_FRONT;
        back |= side == SIDE_BACK;
    }
    if (front)
        return back ? SIDE_CROSS : SIDE_FRONT;
    return back ? SIDE_BACK : SIDE_ON;
}

Vec4 EdgeIntersection(const Vec4& p1, const Plane& plane, const Vec4& p2)
{
    // Always earlier point first: the negated plane then yields the same t,
    // so both pieces of a split get bit-identical new corners.
    float d1 = Dot4(plane, p1);
    float d2 = Dot4(plane, p2);
    float t = d1 / (d1 - d2);
    return Add(p1, Scale(Sub(p2, p1), t));
}

void ClipWinding(Winding& winding, const Plane& plane)
{
    const int32_t n = winding.count;
    if (n == 0 || n > MAX_CLIP_POINTS)
        return;

    PlaneSide sides[MAX_CLIP_POINTS];
    for (int32_t i = 0; i < n; ++i)
        sides[i] = ClassifyPoint(winding.items[i], plane);

    // At most one edge per point adds two points, and only a back-to-front
    // edge does, so 21 points never need more than 31 slots.
    Vec4 buffer[CLIP_BUFFER_POINTS];
    int32_t out = 0;
    int32_t prev = n - 1;
    for (int32_t cur = 0; cur < n; prev = cur, ++cur) {
        const Vec4& p = winding.items[prev];
        const Vec4& c = winding.items[cur];
        switch (sides[prev]) {
        case SIDE_FRONT:
            assert(out < CLIP_BUFFER_POINTS);
            buffer[out++] = sides[cur] == SIDE_BACK ? EdgeIntersection(p, plane, c) : c;
            break;
        case SIDE_BACK:
            if (sides[cur] == SIDE_FRONT) {
                assert(out + 2 <= CLIP_BUFFER_POINTS);
                buffer[out++] = EdgeIntersection(p, plane, c);
                buffer[out++] = c;
            } else if (sides[cur] == SIDE_ON) {
                assert(out < CLIP_BUFFER_POINTS);
                buffer[out++] = c;
            }
            break;
        default:
            if (sides[cur] != SIDE_BACK) {
                assert(out < CLIP_BUFFER_POINTS);
                buffer[out++] = c;
            }
            break;
        }
    }

    if (out < 3 && n >= 3) {
        ClearWinding(winding);
        return;
    }
    winding.Grow(out);
    for (int32_t i = 0; i < out; ++i)
        winding.items[i] = buffer[i];
    winding.count = out;
}

void SplitWinding(Winding& winding, const Plane& plane, Winding& front)
{
    CopyWinding(front, winding);
    ClipWinding(front, plane);
    ClipWinding(winding, Negate(plane));
}

BaseSquare BaseSquareForPlane(const Plane& plane)
{
    Vec4 normal = MakeVec4(plane.x, plane.y, plane.z, 0.0f);
    BaseSquare square;
    square.origin = Scale(normal, -plane.w);
    square.origin.w = 1.0f;

    float ax = std::fabs(normal.x);
    float ay = std::fabs(normal.y);
    float az = std::fabs(normal.z);
    int axis;
    if (az < ax && az < ay)
        axis = 2;
    else if (ax > ay)
        axis = 1;
    else
        axis = 0;

    Vec4 unit;
    unit[axis] = 1.0f;
    square.up = Normalize(Sub(unit, Scale(normal, normal[axis])));
    square.right = Cross(normal, square.up);
    return square;
}

static void SquareCorners(const BaseSquare& square, float h, Winding& out)
{
    const Vec4& origin = square.origin;
    const Vec4& right = square.right;
    const Vec4& up = square.up;
    out.ReserveExactly(4);
    out.items[0] = Add(origin, Scale(Sub(right, up), h));
    out.items[1] = Sub(origin, Scale(Add(right, up), h));
    out.items[2] = Add(origin, Scale(Sub(up, right), h));
    out.items[3] = Add(origin, Scale(Add(right, up), h));
    out.count = 4;
}

void BaseWindingForPlane(const Plane& plane, Winding& out, float halfSize)
{
    SquareCorners(BaseSquareForPlane(plane), halfSize, out);
}

// A polygon that reaches its square's edge was cut off there, and one that
// came out empty may lie wholly outside the square.
static bool FitsInSquare(const Winding& winding, const BaseSquare& square, float h)
{
    if (winding.count == 0)
        return false;
    const float limit = h - 1.0f;
    for (const Vec4& point : winding) {
        const Vec4 offset = Sub(point, square.origin);
        if (std::fabs(Dot4(offset, square.right)) >= limit || std::fabs(Dot4(offset, square.up)) >= limit)
            return false;
    }
    return true;
}

void ClippedBaseWinding(const Plane& plane, const Plane* clips, int32_t clipCount, Winding& out)
{
    const BaseSquare square = BaseSquareForPlane(plane);
    for (float h = BASE_WINDING_HALF_SIZE;; h *= 2.0f) {
        SquareCorners(square, h, out);
        for (int32_t i = 0; i < clipCount && out.count > 0; ++i)
            ClipWinding(out, clips[i]);
        if (h >= BASE_WINDING_MAX_HALF_SIZE || FitsInSquare(out, square, h))
            return;
    }
}

float WindingArea(const Winding& winding)
{
    if (winding.count < 3)
        return 0.0f;
    const Vec4& p0 = winding.items[0];
    float total = 0.0f;
    for (int32_t i = 1; i + 1 < winding.count; ++i) {
        Vec4 c = Cross(Sub(winding.items[i], p0), Sub(winding.items[i + 1], p0));
        total += std::sqrt(Dot4(c, c));
    }
    return total * 0.5f;
}

void CopyWinding(Winding& dst, const Winding& src)
{
    if (&dst == &src)
        return;
    CopyArray(dst, src);
}

void ClearWinding(Winding& winding) { winding.Release(); }

int32_t AppendPoint(Winding& winding, const Vec4& point) { return winding.Append(point); }

int32_t PlaneKey(float d) { return TruncateToInt32(d); }

static bool PlanesMatch(const Plane& a, const Plane& b)
{
    return std::fabs(a.x - b.x) <= ON_EPSILON && std::fabs(a.y - b.y) <= ON_EPSILON &&
           std::fabs(a.z - b.z) <= ON_EPSILON && std::fabs(a.w - b.w) <= ON_EPSILON;
}

int32_t FindOrAddPlane(PlaneTable& table, const Plane& plane)
{
    const uint32_t key = static_cast<uint32_t>(PlaneKey(plane.w));
    for (int32_t i = HashFirst(table.index, key); i >= 0; i = HashNext(table.index, i))
        if (PlanesMatch(table.planes.items[i], plane))
            return i;
    const int32_t index = table.planes.Append(plane);
    HashAdd(table.index, key);
    assert(table.index.keys.count == table.planes.count);
    return index;
}
