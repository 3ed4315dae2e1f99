// Generated .map texts for tests and benchmarks: a grid of rooms joined by
// doorways, optionally with slanted and rotated pillars, brush entities
// and a hole in the outer hull; and a world of one brush of many sides.
#pragma once

#include <string>

struct MapGenOptions {
    int roomsX = 2;
    int roomsY = 1;
    int roomsZ = 1;              // storeys
    float roomSize = 256.0f;     // inner size of a room, all three axes
    float wallThickness = 16.0f;
    bool pillars = false;        // a slanted, rotated pillar in every room
    bool leak = false;           // leave one hole in the outer wall
    int brushEntities = 0;       // func_door-like entities with a box each
    float originX = 0.0f;        // shifts the whole map
    float originY = 0.0f;
};

// The map text; every room gets an info_player_start-like entity with an
// origin inside it (the first room always), so the map floods.
std::string GenerateRoomGridMap(const MapGenOptions& options);

enum class RoundBrushShape {
    Prism,   // `sides` upright sides around z, then a bottom and a top
    Sphere,  // `sides` planes touching a sphere, spread evenly over it
};

// A worldspawn of one brush of radius 512 around the origin and nothing
// else (it compiles, but leaks: there is no entity to flood from).
std::string GenerateRoundBrushMap(int sides, RoundBrushShape shape);
