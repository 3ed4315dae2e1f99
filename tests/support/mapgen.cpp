/*
 * Builds the text of .map files in memory, one brush plane per line. Both generators send their
 * output through one Writer, whose text grows in call order, so braces have to be written around
 * the keys and brushes they enclose. The room grid writes its worldspawn first, with slabs, walls
 * and pillars, and then the point and brush entities. The round brush is a worldspawn whose planes
 * are derived from outward normals. No random numbers are used, so equal arguments give equal
 * text.
 */
#include "mapgen.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

struct Writer {
    std::string text;

    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char buffer[512];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
        text += '\n';
    }

    // One side line; the plane's normal (p1 - p0) x (p2 - p0) must point
    // into the brush.
    void Side(const float p[3][3], const char* texture, float rotation = 0.0f, float scale = 1.0f)
    {
        Line("( %.4f %.4f %.4f ) ( %.4f %.4f %.4f ) ( %.4f %.4f %.4f ) %s 0 0 %g %g %g 0 0", p[0][0], p[0][1], p[0][2],
             p[1][0], p[1][1], p[1][2], p[2][0], p[2][1], p[2][2], texture, rotation, scale, scale);
    }

    void Box(float x0, float y0, float z0, float x1, float y1, float z1, const char* texture)
    {
        // A box without extent on some axis writes nothing, not even its braces, so a range that
        // collapses leaves no degenerate brush.
        if (x1 <= x0 || y1 <= y0 || z1 <= z0)
            return;
        Line("{");
        const float sides[6][3][3] = {
            {{x0, y0, z0}, {x0, y1, z0}, {x0, y0, z1}},  // -x, normal +x
            {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z0}},  // +x, normal -x
            {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z0}},  // -y, normal +y
            {{x0, y1, z0}, {x1, y1, z0}, {x0, y1, z1}},  // +y, normal -y
            {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}},  // -z, normal +z
            {{x0, y0, z1}, {x0, y1, z1}, {x1, y0, z1}},  // +z, normal -z
        };
        for (const auto& side : sides)
            Side(side, texture);
        Line("}");
    }

    // A square pillar turned by `angle` about z, standing on z0, with a
    // top that slopes along x.
    void Pillar(float cx, float cy, float half, float angle, float z0, float z1)
    {
        // The eighth turn and the factor sqrt(2) give a square whose half side is `half`. The
        // corners run counter-clockwise seen from above, which is what makes the four side planes
        // below face inward.
        float corners[4][2];
        for (int i = 0; i < 4; ++i) {
            float a = angle + static_cast<float>(i) * 1.5707963f + 0.7853982f;
            corners[i][0] = cx + half * 1.4142135f * std::cos(a);
            corners[i][1] = cy + half * 1.4142135f * std::sin(a);
        }
        Line("{");
        for (int i = 0; i < 4; ++i) {
            const float* a = corners[i];
            const float* b = corners[(i + 1) % 4];
            const float side[3][3] = {{a[0], a[1], z0}, {a[0], a[1], z1}, {b[0], b[1], z0}};
            Side(side, "base/pillar", 15.0f, 0.5f);
        }
        const float bottom[3][3] = {{cx, cy, z0}, {cx + 64, cy, z0}, {cx, cy + 64, z0}};
        Side(bottom, "base/pillar");
        // The third point lies 64 along x and 16 up, so the top rises one unit in four and has
        // height z1 only at x = cx.
        const float top[3][3] = {{cx, cy, z1}, {cx, cy + 64, z1}, {cx + 64, cy, z1 + 16}};
        Side(top, "base/pillar_top", 0.3f, 2.0f);
        Line("}");
    }
};

}  // namespace

std::string GenerateRoomGridMap(const MapGenOptions& o)
{
    Writer w;
    // P is the step from one wall to the next. By default S = 256 and T = 16, so P = 272, and two
    // rooms along x span 2 * 272 + 16 = 560 because the last wall adds its own thickness.
    const float S = o.roomSize, T = o.wallThickness, P = S + T;
    const float ox = o.originX, oy = o.originY;
    const float door = S * 0.25f, doorHeight = S * 0.5f;
    const float sizeX = o.roomsX * P + T, sizeY = o.roomsY * P + T;

    w.Line("// generated: %d x %d x %d rooms", o.roomsX, o.roomsY, o.roomsZ);
    w.Line("{");
    w.Line("\"classname\" \"worldspawn\"");
    // There is one slab more than storeys, as each inner slab is both a ceiling and the floor
    // above it. One default storey gets slabs at z 0 to 16 and 272 to 288.
    for (int k = 0; k <= o.roomsZ; ++k)
        w.Box(ox, oy, k * P, ox + sizeX, oy + sizeY, k * P + T, "base/floor");

    for (int k = 0; k < o.roomsZ; ++k) {
        const float z0 = k * P + T, z1 = (k + 1) * P;
        // Walls across x at x-lines i, one segment per room row, with a
        // doorway on inner lines.
        for (int i = 0; i <= o.roomsX; ++i) {
            for (int j = 0; j < o.roomsY; ++j) {
                // A segment runs on through the thickness of the next cross wall, so neighbours
                // overlap by T and leave no gap at the corners: by default the first covers y 0 to
                // 288 and the second starts at 272.
                const float x0 = ox + i * P, x1 = x0 + T, y0 = oy + j * P, y1 = oy + (j + 1) * P + T;
                const bool hole = o.leak && i == 0 && j == 0 && k == 0;
                if ((i > 0 && i < o.roomsX) || hole) {
                    // Two boxes flank the doorway and a third closes it above. By default c = 144
                    // in the first row, so the opening is y 112 to 176 and z 16 to 144.
                    const float c = oy + j * P + T + S * 0.5f;
                    w.Box(x0, y0, z0, x1, c - door * 0.5f, z1, "base/wall");
                    w.Box(x0, c + door * 0.5f, z0, x1, y1, z1, "base/wall");
                    w.Box(x0, c - door * 0.5f, z0 + doorHeight, x1, c + door * 0.5f, z1, "base/wall");
                } else {
                    w.Box(x0, y0, z0, x1, y1, z1, "base/wall");
                }
            }
        }
        // Walls across y at y-lines j, one segment per room column.
        for (int j = 0; j <= o.roomsY; ++j) {
            for (int i = 0; i < o.roomsX; ++i) {
                const float y0 = oy + j * P, y1 = y0 + T, x0 = ox + i * P, x1 = ox + (i + 1) * P + T;
                if (j > 0 && j < o.roomsY) {
                    const float c = ox + i * P + T + S * 0.5f;
                    w.Box(x0, y0, z0, c - door * 0.5f, y1, z1, "base/wall");
                    w.Box(c + door * 0.5f, y0, z0, x1, y1, z1, "base/wall");
                    w.Box(c - door * 0.5f, y0, z0 + doorHeight, c + door * 0.5f, y1, z1, "base/wall");
                } else {
                    w.Box(x0, y0, z0, x1, y1, z1, "base/wall");
                }
            }
        }
        if (o.pillars) {
            for (int i = 0; i < o.roomsX; ++i)
                for (int j = 0; j < o.roomsY; ++j) {
                    const float cx = ox + i * P + T + S * 0.3f, cy = oy + j * P + T + S * 0.3f;
                    w.Pillar(cx, cy, S * 0.08f, 0.3f + 0.1f * static_cast<float>((i + j) % 5), z0, z0 + S * 0.6f);
                }
        }
    }
    w.Line("}");

    for (int k = 0; k < o.roomsZ; ++k)
        for (int j = 0; j < o.roomsY; ++j)
            for (int i = 0; i < o.roomsX; ++i) {
                w.Line("{");
                w.Line("\"classname\" \"info_player_start\"");
                w.Line("\"origin\" \"%g %g %g\"", ox + i * P + T + S * 0.75f, oy + j * P + T + S * 0.75f,
                       k * P + T + S * 0.25f);
                w.Line("}");
            }

    const int rooms = o.roomsX * o.roomsY * o.roomsZ;
    for (int e = 0; e < o.brushEntities; ++e) {
        const int room = rooms > 0 ? e % rooms : 0;
        // Unpacks the room number with x running fastest: in a 2 x 2 x 2 grid room 5 gives i = 1,
        // j = 0, k = 1. Entities beyond the room count wrap round, and their boxes start at the
        // same corner as the earlier ones.
        const int i = room % o.roomsX, j = (room / o.roomsX) % o.roomsY, k = room / (o.roomsX * o.roomsY);
        const float x0 = ox + i * P + T + S * 0.6f, y0 = oy + j * P + T + S * 0.1f, z0 = k * P + T + S * 0.5f;
        w.Line("{");
        w.Line("\"classname\" \"func_door\"");
        w.Line("\"targetname\" \"door%d\"", e);
        w.Box(x0, y0, z0, x0 + 16, y0 + 16 + static_cast<float>(e % 4), z0 + 16, "base/door");
        w.Line("}");
    }
    return w.text;
}

std::string GenerateRoundBrushMap(int sides, RoundBrushShape shape)
{
    Writer w;
    const double radius = 512.0;
    w.Line("// generated: one brush of %d sides", sides);
    w.Line("{");
    w.Line("\"classname\" \"worldspawn\"");
    w.Line("{");
    for (int i = 0; i < sides; ++i) {
        // The side's outward normal n, two directions u, v in its plane
        // with u x v = -n, so that the side's normal points into the brush.
        double n[3];
        if (shape == RoundBrushShape::Prism) {
            const double a = 6.283185307179586 * i / sides;
            n[0] = std::cos(a), n[1] = std::sin(a), n[2] = 0.0;
        } else {
            // The half step keeps z strictly between -1 and 1, so r stays above zero. Four sides
            // give z = 0.75, 0.25, -0.25 and -0.75.
            const double z = 1.0 - 2.0 * (i + 0.5) / sides, r = std::sqrt(1.0 - z * z);
            const double a = 2.399963229728653 * i;
            n[0] = r * std::cos(a), n[1] = r * std::sin(a), n[2] = z;
        }
        // The helper axis is z, or x once n comes close to z; a helper almost parallel to n would
        // make the cross product nearly zero and the division by its length unstable.
        const double t[3] = {std::fabs(n[2]) < 0.9 ? 0.0 : 1.0, 0.0, std::fabs(n[2]) < 0.9 ? 1.0 : 0.0};
        double u[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
        const double length = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double& c : u)
            c /= length;
        const double v[3] = {u[1] * n[2] - u[2] * n[1], u[2] * n[0] - u[0] * n[2], u[0] * n[1] - u[1] * n[0]};
        float p[3][3];
        for (int k = 0; k < 3; ++k) {
            // For side 0 of a prism n = (1, 0, 0), u = (0, -1, 0) and v = (0, 0, 1), so the points
            // are (512, 0, 0), (512, -64, 0) and (512, 0, 64), with their normal along -x.
            p[0][k] = static_cast<float>(radius * n[k]);
            p[1][k] = static_cast<float>(radius * n[k] + 64.0 * u[k]);
            p[2][k] = static_cast<float>(radius * n[k] + 64.0 * v[k]);
        }
        w.Side(p, "base/round");
    }
    // The upright planes leave z unbounded, so the prism needs two caps in addition to its `sides`
    // planes.
    if (shape == RoundBrushShape::Prism) {
        const float bottom[3][3] = {{0, 0, -64}, {64, 0, -64}, {0, 64, -64}};
        const float top[3][3] = {{0, 0, 64}, {0, 64, 64}, {64, 0, 64}};
        w.Side(bottom, "base/round");
        w.Side(top, "base/round");
    }
    w.Line("}");
    w.Line("}");
    return w.text;
}
