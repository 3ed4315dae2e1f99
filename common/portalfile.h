// The binary portal file passed from the map compiler to the visibility
// compiler: a 12-byte header, then N records of {first cluster, second
// cluster, point count n, n points of x, y, z}.
#pragma once

#include <cstdint>

struct PortalFileHeader {
    char magic[4];  // 'B', 'P', 'R', 'T'
    int32_t version; // always 0
    int32_t count;
};

struct PortalFileRecord {
    int32_t firstCluster;
    int32_t secondCluster;
    int32_t pointCount;
};

static_assert(sizeof(PortalFileHeader) == 12);
static_assert(sizeof(PortalFileRecord) == 12);
