// libFuzzer target: arbitrary bytes as map text through the lexer and the
// map parser, then through what later stages read of the parsed map.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/context.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/mapstore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Millions of parser messages would only fill the console (each input's
    // context opens no log files); the fuzzer reports on stderr.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= (1u << 24))
        return 0;
    Context ctx;
    MapStore map;
    // The text as the loader leaves it: the bytes, then a zero byte.
    ReserveAndSetLength(map.text, static_cast<int32_t>(size));
    if (size > 0)
        std::memcpy(map.text.data, data, size);
    ParseLoadedMap(ctx, map);

    CString entityText;
    for (const MapEntity& entity : map.entities) {
        if (const CString* origin = GetKeyValue(entity, "origin")) {
            float xyz[3];
            ParseVector(*origin, xyz);
        }
        WriteEntityText(entityText, entity);
        for (const MapBrush& brush : entity.brushes) {
            if (brush.sides.count == 0)
                std::abort();
            for (const BrushSide& side : brush.sides) {
                if (side.planeIndex < 0 || side.planeIndex >= map.planes.planes.count)
                    std::abort();
                if (side.textureIndex < 0 || side.textureIndex >= map.textures.textures.count)
                    std::abort();
                if (!IsFiniteVec(side.textureS) || !IsFiniteVec(side.textureT))
                    std::abort();
            }
        }
    }
    for (const Plane& plane : map.planes.planes)
        if (!IsFiniteVec(plane))
            std::abort();
    return 0;
}
