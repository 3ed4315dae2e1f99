#include "orvalt/emit/finishlumps.h"

#include <cstring>
#include <utility>

namespace {

constexpr int32_t TEXTURE_NAME_FIELD = 64;

void FillTextureRecord(BSPTexture& record, const Texture& texture)
{
    std::memset(&record, 0, sizeof record);
    // The name field keeps room for its terminating zero.
    constexpr int32_t limit = TEXTURE_NAME_FIELD - 1;
    constexpr int32_t fullPrefixLength = static_cast<int32_t>(sizeof TEXTURE_PREFIX) - 1;
    static_assert(fullPrefixLength < limit);
    const int32_t prefixLength = texture.fullName ? 0 : fullPrefixLength;
    std::memcpy(record.name, TEXTURE_PREFIX, static_cast<size_t>(prefixLength));
    int32_t length = texture.name.length;
    if (length > limit - prefixLength)
        length = limit - prefixLength;
    // The engine finds a shader script only by its name with forward
    // slashes, so the name goes out as the designer wrote it.
    std::memcpy(record.name + prefixLength, texture.name.data, static_cast<size_t>(length));
    record.surfaceFlags = texture.surfaceFlags;
    record.contentFlags = texture.contentFlags;
}

}  // namespace

void FinishLumps(LumpStore& lumps)
{
    // Swapping hands the array over without copying; nothing may look up or add planes after this.
    std::swap(lumps.planeLump, lumps.planes.planes);
    lumps.planes.planes.Release();
    HashRelease(lumps.planes.index);
    // Memory planes hold the negated distance; the file holds the distance.
    for (Plane& plane : lumps.planeLump)
        plane.w = -plane.w;

    const Array<Texture>& textures = lumps.textures.textures;
    int32_t first = lumps.textureLump.count;
    lumps.textureLump.SetCount(first + textures.count);
    for (int32_t i = 0; i < textures.count; ++i)
        FillTextureRecord(lumps.textureLump[first + i], textures[i]);
    lumps.textures.textures.Release();
    HashRelease(lumps.textures.index);
}
