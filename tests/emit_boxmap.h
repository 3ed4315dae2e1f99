// Map texts of box brushes for the whole-compile tests of contents.
#pragma once

#include <cstdio>
#include <string>

// A map text of box brushes, each side carrying one texture.
struct BoxMap {
    std::string text = "{\n\"classname\" \"worldspawn\"\n";

    // `contents` are the side lines' content flags (0x8000000: detail).
    void Box(double x0, double y0, double z0, double x1, double y1, double z1, const std::string& texture,
             const std::string& top = "", unsigned contents = 0)
    {
        const double sides[6][3][3] = {
            {{x0, y0, z0}, {x0, y1, z0}, {x0, y0, z1}}, {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z0}},
            {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z0}}, {{x0, y1, z0}, {x1, y1, z0}, {x0, y1, z1}},
            {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}}, {{x0, y0, z1}, {x0, y1, z1}, {x1, y0, z1}},
        };
        text += "{\n";
        for (int s = 0; s < 6; ++s) {
            char line[256];
            std::snprintf(line, sizeof line, "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1 %u 0 0\n",
                          sides[s][0][0], sides[s][0][1], sides[s][0][2], sides[s][1][0], sides[s][1][1],
                          sides[s][1][2], sides[s][2][0], sides[s][2][1], sides[s][2][2],
                          (s == 5 && !top.empty() ? top : texture).c_str(), contents);
            text += line;
        }
        text += "}\n";
    }
    // A closed 256-unit room of 16-unit walls, floor at z = 0, with a hole
    // of 64 units in the +x wall when `hole`.
    void Room(const std::string& texture, bool hole = false)
    {
        Box(-16, -16, -16, 272, 272, 0, texture);
        Box(-16, -16, 256, 272, 272, 272, texture);
        Box(-16, -16, 0, 0, 272, 256, texture);
        Box(0, -16, 0, 256, 0, 256, texture);
        Box(0, 256, 0, 256, 272, 256, texture);
        if (!hole) {
            Box(256, 0, 0, 272, 256, 256, texture);
            return;
        }
        Box(256, 0, 0, 272, 96, 256, texture);
        Box(256, 160, 0, 272, 256, 256, texture);
        Box(256, 96, 0, 272, 160, 96, texture);
        Box(256, 96, 160, 272, 160, 256, texture);
    }
    std::string Finish(const std::string& moreEntities = "")
    {
        return text + "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n" + moreEntities;
    }
};
