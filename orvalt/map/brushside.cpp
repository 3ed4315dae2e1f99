#include "orvalt/map/brushside.h"

#include <cassert>
#include <cmath>
#include <cstdlib>

#include "common/log.h"
#include "orvalt/map/imagesize.h"
#include "orvalt/map/shadertable.h"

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

void DescribeTexture(const MapStore& map, int32_t sideContents, int32_t sideSurface, Texture& texture)
{
    const std::string shaderName = ShaderNameOf(texture.name.data, texture.name.length);
    static const ShaderTable noScripts;
    const ShaderInfo* shader = FindShader(map.game ? map.game->shaders : noScripts, shaderName);
    const int32_t contents = shader ? shader->contentFlags : static_cast<int32_t>(CONTENTS_SOLID);
    const int32_t surface = shader ? shader->surfaceFlags : 0;
    texture.contentFlags = contents | sideContents;
    texture.surfaceFlags = surface | sideSurface;
}

int32_t CombinedContents(uint32_t sideContents, uint32_t sideSurfaces)
{
    // A hint brush only guides the tree: a side of it left in caulk must not
    // make it a wall the game collides with.
    if (sideSurfaces & SURF_HINT)
        sideContents &= ~CONTENTS_SOLID;
    return static_cast<int32_t>(sideContents);
}

int32_t BrushContents(const MapStore& map, const MapBrush& brush)
{
    uint32_t contents = 0, surfaces = 0;
    for (const BrushSide& side : brush.sides) {
        const Texture& texture = map.textures.textures[side.textureIndex];
        contents |= static_cast<uint32_t>(texture.contentFlags);
        surfaces |= static_cast<uint32_t>(texture.surfaceFlags);
    }
    return CombinedContents(contents, surfaces);
}

bool IsOpaqueContents(int32_t contents)
{
    const uint32_t bits = static_cast<uint32_t>(contents);
    return (bits & CONTENTS_SOLID) != 0 && (bits & CONTENTS_TRANSLUCENT) == 0;
}

bool IsStructuralContents(int32_t contents)
{
    const uint32_t bits = static_cast<uint32_t>(contents);
    return (bits & CONTENTS_STRUCTURAL) != 0 || (bits & (CONTENTS_DETAIL | CONTENTS_TRANSLUCENT)) == 0;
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

        // Content flags, surface flags, then a value for the shader's own
        // use (which no lump holds), as every editor of the format writes
        // them.
        int32_t flags[2];
        for (int32_t& value : flags)
            if (!lexer.ExpectInteger(value, kSide))
                return brush.sides.count;
        DescribeTexture(map, flags[0], flags[1], texture);
        // The value goes with the rest of the line; a line that ends with
        // its flags must not skip on into the next side line.
        if (!lexer.endedLine)
            lexer.RestOfLine();

        if (usable) {
            side.textureIndex = FindOrAddSizedTexture(map, texture);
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

namespace {

// A side's texture lies on the axis plane nearest its own, as the level
// editors project it: the axis's normal, then its S and T directions.
// Both floor and ceiling, and each pair of facing walls, share S and T,
// so the sign of the side's normal never changes the projection. T runs
// downwards on walls and southwards on floors, as editors show them.
struct BaseAxis {
    float normal[3];
    float s[3];
    float t[3];
};
constexpr BaseAxis kBaseAxes[6] = {
    {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},   // floor
    {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},  // ceiling
    {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},   // west wall
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  // east wall
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // south wall
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},  // north wall
};

int NonzeroIndex(const float v[3]) { return v[0] != 0.0f ? 0 : (v[1] != 0.0f ? 1 : 2); }

// Editors write the rotation in degrees. Quarter turns are exact, so that
// a texture turned by 90 lines up with the grid as it did unturned.
void RotationSinCos(float degrees, float& sine, float& cosine)
{
    const float r = std::fmod(degrees, 360.0f);  // exact
    if (r == 0.0f) {
        sine = 0.0f;
        cosine = 1.0f;
    } else if (r == 90.0f || r == -270.0f) {
        sine = 1.0f;
        cosine = 0.0f;
    } else if (r == 180.0f || r == -180.0f) {
        sine = 0.0f;
        cosine = -1.0f;
    } else if (r == 270.0f || r == -90.0f) {
        sine = -1.0f;
        cosine = 0.0f;
    } else {
        const double radians = static_cast<double>(degrees) * M_PI / 180.0;
        sine = static_cast<float>(std::sin(radians));
        cosine = static_cast<float>(std::cos(radians));
    }
}

void Rotate(float v[3], int si, int ti, float sine, float cosine)
{
    const float a = v[si];
    const float b = v[ti];
    v[si] = cosine * a - sine * b;
    v[ti] = sine * a + cosine * b;
}

// A scale so small that its reciprocal overflows counts as no scale, as 0
// does: it must never make a texture vector infinite.
float UsableScale(float scale) { return scale != 0.0f && std::isfinite(1.0f / scale) ? scale : 1.0f; }

}  // namespace

void MakeTextureVectors(const PlaneTable& planes, const float parameters[5], BrushSide& side)
{
    assert(side.planeIndex >= 0 && side.planeIndex < planes.planes.count);
    // The stored plane, so that sides sharing a plane share their axes.
    const Plane& plane = planes.planes[side.planeIndex];

    int best = 0;
    float bestDot = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const float* n = kBaseAxes[i].normal;
        const float dot = plane.x * n[0] + plane.y * n[1] + plane.z * n[2];
        if (i == 0 || dot > bestDot) {
            best = i;
            bestDot = dot;
        }
    }
    const BaseAxis& axis = kBaseAxes[best];

    const float offsetS = parameters[0];
    const float offsetT = parameters[1];
    float sine, cosine;
    RotationSinCos(parameters[2], sine, cosine);
    const float scaleS = UsableScale(parameters[3]);
    const float scaleT = UsableScale(parameters[4]);

    // Both vectors turn in the plane of the two axes they span.
    const int si = NonzeroIndex(axis.s);
    const int ti = NonzeroIndex(axis.t);
    float s[3] = {axis.s[0], axis.s[1], axis.s[2]};
    float t[3] = {axis.t[0], axis.t[1], axis.t[2]};
    Rotate(s, si, ti, sine, cosine);
    Rotate(t, si, ti, sine, cosine);

    side.textureS = MakeVec4(s[0] / scaleS, s[1] / scaleS, s[2] / scaleS, offsetS);
    side.textureT = MakeVec4(t[0] / scaleT, t[1] / scaleT, t[2] / scaleT, offsetT);
}
