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

// The walk of a clip over n points whose sides are known: the points in
// front and on the plane in order, with an intersection on every edge
// between front and back. `out` has room for `room` points; returns how
// many were written. At most one edge per point adds two points, and only
// a back-to-front edge does, so 3 * n / 2 points always suffice.
static int32_t ClipPoints(const Vec4* points, int32_t n, const PlaneSide* sides, const Plane& plane, Vec4* out,
                          [[maybe_unused]] int32_t room)
{
    int32_t made = 0;
    int32_t prev = n - 1;
    for (int32_t cur = 0; cur < n; prev = cur, ++cur) {
        const Vec4& p = points[prev];
        const Vec4& c = points[cur];
        switch (sides[prev]) {
        case SIDE_FRONT:
            assert(made < room);
            out[made++] = sides[cur] == SIDE_BACK ? EdgeIntersection(p, plane, c) : c;
            break;
        case SIDE_BACK:
            if (sides[cur] == SIDE_FRONT) {
                assert(made + 2 <= room);
                out[made++] = EdgeIntersection(p, plane, c);
                out[made++] = c;
            } else if (sides[cur] == SIDE_ON) {
                assert(made < room);
                out[made++] = c;
            }
            break;
        default:
            if (sides[cur] != SIDE_BACK) {
                assert(made < room);
                out[made++] = c;
            }
            break;
        }
    }
    return made;
}

void ClipWinding(Winding& winding, const Plane& plane)
{
    const int32_t n = winding.count;
    if (n == 0 || n > MAX_CLIP_POINTS)
        return;

    PlaneSide sides[MAX_CLIP_POINTS];
    for (int32_t i = 0; i < n; ++i)
        sides[i] = ClassifyPoint(winding.items[i], plane);

    // 21 points never need more than 31 slots.
    Vec4 buffer[CLIP_BUFFER_POINTS];
    const int32_t out = ClipPoints(winding.items, n, sides, plane, buffer, CLIP_BUFFER_POINTS);

    if (out < 3 && n >= 3) {
        ClearWinding(winding);
        return;
    }
    winding.Grow(out);
    for (int32_t i = 0; i < out; ++i)
        winding.items[i] = buffer[i];
    winding.count = out;
}

// ClipWinding without its point limit: the same sides and intersections,
// with room taken from `sides` and `buffer` as the polygon needs.
static void ClipWindingUnlimited(Winding& winding, const Plane& plane, Array<PlaneSide>& sides, Winding& buffer)
{
    const int32_t n = winding.count;
    if (n == 0)
        return;
    sides.SetCount(n);
    for (int32_t i = 0; i < n; ++i)
        sides.items[i] = ClassifyPoint(winding.items[i], plane);
    const int32_t room = n + n / 2 + 1;
    buffer.SetCount(room);
    const int32_t out = ClipPoints(winding.items, n, sides.items, plane, buffer.items, room);
    if (out < 3 && n >= 3) {
        ClearWinding(winding);
        return;
    }
    buffer.count = out;
    CopyWinding(winding, buffer);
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
        bool pastLimit = false;
        for (int32_t i = 0; i < clipCount && out.count > 0; ++i) {
            pastLimit |= out.count > MAX_CLIP_POINTS;
            ClipWinding(out, clips[i]);
        }
        // ClipWinding leaves a polygon beyond its point limit as it is, so
        // the planes after that were never applied and the polygon is far
        // too large: on a brush of many sides, a face can gather more
        // corners from the planes far from it than the limit before the
        // near ones cut it down. Clipped again without the limit it comes
        // out right, and replaces the other when it ends within the limit,
        // as only then can later stages clip it in turn.
        if (pastLimit) {
            Winding again;
            Winding buffer;
            Array<PlaneSide> sides;
            SquareCorners(square, h, again);
            for (int32_t i = 0; i < clipCount && again.count > 0; ++i)
                ClipWindingUnlimited(again, clips[i], sides, buffer);
            if (again.count <= MAX_CLIP_POINTS)
                CopyWinding(out, again);
        }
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
