#include "orvalt/map/brushside.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "common/log.h"

static constexpr const char* kSide = "a brush side";

// "( x y z )"; false after the lexer's error.
static bool ReadSidePoint(Lexer& lexer, Vec4& point)
{
    const CString& open = lexer.NextToken();
    if (lexer.AtEnd() || !TextEquals(open, "(")) {
        lexer.Error(lexer.AtEnd() ? lexer.lastLine : lexer.TokenLine(), "expected ( in a brush side, got \"%s\"",
                    CStr(open));
        return false;
    }
    float xyz[3];
    for (float& v : xyz)
        if (!lexer.ExpectNumber(v, kSide))
            return false;
    const CString& close = lexer.NextToken();
    if (lexer.AtEnd() || !TextEquals(close, ")")) {
        lexer.Error(lexer.AtEnd() ? lexer.lastLine : lexer.TokenLine(), "expected ) in a brush side, got \"%s\"",
                    CStr(close));
        return false;
    }
    point = MakeVec4(xyz[0], xyz[1], xyz[2], 1.0f);
    return true;
}

static bool IsBlockToken(const CString& token)
{
    return TextEquals(token, "(") || TextEquals(token, ")") || TextEquals(token, "{") || TextEquals(token, "}");
}

int32_t ParseBrush(Context& ctx, MapStore& map, MapBrush& brush)
{
    (void)ctx;  // the lexer reports to the run's log itself
    Lexer& lexer = map.lexer;

    for (;;) {
        const CString& next = lexer.PeekToken();
        if (next.length == 0 || !TextEquals(next, "("))
            return brush.sides.count;
        const int32_t sideLine = lexer.TokenLine();

        BrushSide side;
        Texture texture;

        Vec4 points[3];
        for (Vec4& p : points)
            if (!ReadSidePoint(lexer, p))
                return brush.sides.count;
        bool usable = PlaneFromPoints(map.planes, points, side);
        if (!usable)
            lexer.Warning(sideLine, "degenerate brush side skipped");

        // A view into the map text is enough for the lookup; the table
        // keeps its own copy of a new name.
        const CString& name = lexer.NextToken();
        if (lexer.AtEnd() || IsBlockToken(name)) {
            lexer.Error(lexer.AtEnd() ? lexer.lastLine : lexer.TokenLine(),
                        "expected a texture name in a brush side, got \"%s\"", CStr(name));
            return brush.sides.count;
        }
        texture.name = MakeView(name.data, name.length, name.capacity);

        float placement[5];
        for (float& value : placement)
            if (!lexer.ExpectNumber(value, kSide))
                return brush.sides.count;
        if (usable)
            MakeTextureVectors(map.planes, placement, side);

        int32_t flags[2];
        for (int32_t& value : flags)
            if (!lexer.ExpectInteger(value, kSide))
                return brush.sides.count;
        texture.surfaceFlags = flags[0];
        texture.contentFlags = flags[1] | 1;
        // A line of exactly eleven tokens ends with the content flags;
        // skipping on would swallow the next side line.
        if (!lexer.endedLine)
            lexer.RestOfLine();

        if (usable) {
            side.textureIndex = FindOrAddTexture(map.textures, texture);
            brush.sides.Append(side);
        }
    }
}

bool PlaneFromPoints(PlaneTable& planes, const Vec4 points[3], BrushSide& side)
{
    Vec4 u = Sub(points[1], points[0]);
    Vec4 v = Sub(points[2], points[0]);
    Vec4 n = Cross(u, v);
    if (Dot4(n, n) == 0.0f)
        return false;
    n = Normalize(n);
    Plane plane = MakeVec4(n.x, n.y, n.z, -Dot4(n, points[0]));
    if (!IsFiniteVec(plane))
        return false;
    side.planeIndex = FindOrAddPlane(planes, plane);
    return true;
}

void MakeTextureVectors(const PlaneTable& planes, const float parameters[5], BrushSide& side)
{
    assert(side.planeIndex >= 0 && side.planeIndex < planes.planes.count);
    // The stored plane, so that sides sharing a plane share their axes.
    const Plane& plane = planes.planes[side.planeIndex];
    float ax = std::fabs(plane.x);
    float ay = std::fabs(plane.y);
    float az = std::fabs(plane.z);

    int u, v;
    if (ax > ay && ax > az) {
        u = 1;
        v = 2;
    } else if (ay > az && ay > ax) {
        u = 0;
        v = 2;
    } else {
        u = 0;
        v = 1;
    }

    const float offsetS = parameters[0];
    const float offsetT = parameters[1];
    const float rotation = parameters[2];
    const float scaleS = parameters[3];
    const float scaleT = parameters[4];

    float sinR = 0.0f;
    float cosR = 1.0f;
    if (rotation != 0.0f) {
        SinCosResult sc = SinCos(rotation);
        sinR = sc.sine;
        cosR = sc.cosine;
    }

    // A scale so small that its reciprocal overflows counts as no scale.
    float kS = scaleS != 0.0f ? 1.0f / scaleS : 1.0f;
    float kT = scaleT != 0.0f ? 1.0f / scaleT : 1.0f;
    if (!std::isfinite(kS))
        kS = 1.0f;
    if (!std::isfinite(kT))
        kT = 1.0f;

    Vec4 s = MakeVec4(0.0f, 0.0f, 0.0f, 0.0f);
    Vec4 t = MakeVec4(0.0f, 0.0f, 0.0f, 0.0f);
    s[u] = kS * cosR;
    s[v] = kS * sinR;
    s.w = offsetS;
    t[u] = -kT * sinR;
    t[v] = kT * cosR;
    t.w = offsetT;
    side.textureS = s;
    side.textureT = t;
}

static SinCosResult SinCosPolynomial(float a)
{
    // Nearest single-precision values of 1/k!, except 1/5!, which sits one
    // unit in the last place below the nearest value.
    const float inv3 = 1.0f / 6.0f;
    const float inv5 = std::bit_cast<float>(0x3C088888u);
    const float inv7 = 1.0f / 5040.0f;
    const float inv9 = 1.0f / 362880.0f;
    const float inv11 = 1.0f / 39916800.0f;
    const float inv2 = 1.0f / 2.0f;
    const float inv4 = 1.0f / 24.0f;
    const float inv6 = 1.0f / 720.0f;
    const float inv8 = 1.0f / 40320.0f;
    const float inv10 = 1.0f / 3628800.0f;

    const float b = a * a;
    float s = -inv11;
    s = inv9 + b * s;
    s = -inv7 + b * s;
    s = inv5 + b * s;
    s = -inv3 + b * s;
    s = 1.0f + b * s;
    s = a * s;

    float c = -inv10;
    c = inv8 + b * c;
    c = -inv6 + b * c;
    c = inv4 + b * c;
    c = -inv2 + b * c;
    c = 1.0f + b * c;
    return SinCosResult{s, c};
}

SinCosResult SinCos(float angle)
{
    const double halfPi = M_PI / 2.0;
    double a = angle;
    if (std::fabs(a) <= halfPi)
        return SinCosPolynomial(angle);

    // Reduced in double so that every build lands on the same float; the
    // polynomial is only accurate within a quarter turn of 0.
    double r = std::remainder(a, 2.0 * M_PI);
    bool negateCosine = false;
    if (r > halfPi) {
        r = M_PI - r;
        negateCosine = true;
    } else if (r < -halfPi) {
        r = -M_PI - r;
        negateCosine = true;
    }
    SinCosResult result = SinCosPolynomial(static_cast<float>(r));
    if (negateCosine)
        result.cosine = -result.cosine;
    return result;
}
