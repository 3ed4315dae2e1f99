#include "orvalt/map/mapstore.h"

#include <cassert>

int32_t TextHash(const char* text, int32_t length)
{
    // Unsigned arithmetic wraps where a long name would overflow a signed
    // sum; the bits are those of the 32-bit two's complement sum.
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) {
        int32_t c = static_cast<signed char>(text[i]);
        sum += static_cast<uint32_t>(c) * static_cast<uint32_t>(i + 473);
    }
    return static_cast<int32_t>(sum);
}

static bool TexturesEqual(const Texture& a, const Texture& b)
{
    return a.surfaceFlags == b.surfaceFlags && a.contentFlags == b.contentFlags && a.fullName == b.fullName &&
           TextEquals(a.name, b.name);
}

int32_t FindOrAddTexture(TextureTable& table, const Texture& texture)
{
    const uint32_t key = TextKey(texture.name);
    for (int32_t i = HashFirst(table.index, key); i >= 0; i = HashNext(table.index, i))
        if (TexturesEqual(table.textures[i], texture))
            return i;

    Texture copy;
    copy.name = MakeOwningCopy(texture.name);
    copy.surfaceFlags = texture.surfaceFlags;
    copy.contentFlags = texture.contentFlags;
    copy.width = texture.width;
    copy.height = texture.height;
    copy.fullName = texture.fullName;
    const int32_t index = table.textures.Append(std::move(copy));
    HashAdd(table.index, key);
    assert(table.index.keys.count == table.textures.count);
    return index;
}

template <typename T>
static BSPLumpData LumpOf(const Array<T>& records)
{
    return BSPLumpData{records.items, records.count};
}

void GetLumpData(const LumpStore& store, BSPLumpData out[BSP_LUMP_COUNT])
{
    static_assert(sizeof(Plane) == sizeof(BSPPlane), "plane records are written as they are held");
    // Readers take the entity lump for a C string: its terminating zero
    // byte is part of the lump. An owning string keeps one behind its text.
    static const char noText[1] = {0};
    const CString& text = store.entityText;
    out[LUMP_ENTITIES] = text.data ? BSPLumpData{text.data, text.length + 1} : BSPLumpData{noText, 1};
    out[LUMP_TEXTURES] = LumpOf(store.textureLump);
    out[LUMP_PLANES] = LumpOf(store.planeLump);
    out[LUMP_NODES] = LumpOf(store.nodes);
    out[LUMP_LEAFS] = LumpOf(store.leafs);
    out[LUMP_LEAF_SURFACES] = LumpOf(store.leafSurfaces);
    out[LUMP_LEAF_BRUSHES] = LumpOf(store.leafBrushes);
    out[LUMP_MODELS] = LumpOf(store.models);
    out[LUMP_BRUSHES] = LumpOf(store.brushes);
    out[LUMP_BRUSH_SIDES] = LumpOf(store.brushSides);
    out[LUMP_VERTICES] = LumpOf(store.vertices);
    out[LUMP_INDEXES] = LumpOf(store.indexes);
    out[LUMP_SURFACES] = LumpOf(store.surfaces);
    // Lighting and visibility are not this program's output; the
    // visibility compiler fills the last one later.
    out[LUMP_FOGS] = LumpOf(store.fogs);
    out[LUMP_LIGHTMAPS] = BSPLumpData{nullptr, 0};
    out[LUMP_LIGHT_GRID] = BSPLumpData{nullptr, 0};
    out[LUMP_VISIBILITY] = BSPLumpData{nullptr, 0};
}
