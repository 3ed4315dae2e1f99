// What a compiled map holds that a player notices, counted from the .bsp
// alone, so that our build of a map and its author's build can be set
// side by side: drawn faces of tool textures, sky, fog volumes, liquids,
// brushes and the tree's leafs.
//
//   bench_bspsummary FILE.bsp...
//
// One line per file of "word count" pairs after the file name:
//   planar      planar surfaces
//   toolflag    planar or patch surfaces whose texture has the nodraw,
//               hint or skip surface flag (drawn although the game would
//               draw nothing there)
//   common      planar or patch surfaces whose texture name lies in a
//               common/ folder (the editor's tool images)
//   sky         surfaces whose texture has the sky surface flag
//   models      triangle-soup surfaces (the models of misc_model entities)
//   modeltris   their triangles
//   fogs        FOGS records
//   fogged      surfaces with a fog index of 0 or more
//   brushes     BRUSHES records
//   water, slime, lava   brushes whose texture has those contents
//   leafs       LEAFS records
//   clusters    one more than the highest cluster of a leaf
// A file that cannot be read gets "name: error ..." and the exit status
// is 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/bspreader.h"

namespace {

constexpr int32_t kSurfaceSky = 0x4;
constexpr int32_t kSurfaceNoDraw = 0x80;
constexpr int32_t kSurfaceHint = 0x100;
constexpr int32_t kSurfaceSkip = 0x200;
constexpr int32_t kContentsLava = 0x8;
constexpr int32_t kContentsSlime = 0x10;
constexpr int32_t kContentsWater = 0x20;
constexpr int32_t kPlanar = 1;
constexpr int32_t kPatch = 2;
constexpr int32_t kTriangleSoup = 3;
constexpr size_t kFogRecord = 72;

struct Summary {
    long planar = 0, toolFlag = 0, common = 0, sky = 0, models = 0, modelTriangles = 0, fogs = 0, fogged = 0;
    long brushes = 0, water = 0, slime = 0, lava = 0, leafs = 0, clusters = 0;
};

// The name up to its first zero byte, within its 64 bytes even when the
// file leaves no zero there, with '\' read as '/' as both spellings occur.
std::string TextureName(const BSPTexture& texture)
{
    const size_t length = strnlen(texture.name, sizeof texture.name);
    std::string name(texture.name, length);
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// A record index from the file is trusted only inside its lump: the
// author's files come from another compiler, and a damaged file must not
// make this program read past a table.
const BSPTexture* TextureAt(const BSPFileData& bsp, int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= bsp.textures.size())
        return nullptr;
    return &bsp.textures[static_cast<size_t>(index)];
}

Summary Summarise(const BSPFileData& bsp)
{
    Summary s;
    for (const BSPSurface& surface : bsp.surfaces) {
        if (surface.surfaceType == kPlanar)
            ++s.planar;
        if (surface.surfaceType == kTriangleSoup) {
            ++s.models;
            s.modelTriangles += surface.numIndexes / 3;
        }
        if (surface.fogIndex >= 0)
            ++s.fogged;
        const BSPTexture* texture = TextureAt(bsp, surface.textureIndex);
        if (texture == nullptr)
            continue;
        if (texture->surfaceFlags & kSurfaceSky)
            ++s.sky;
        if (surface.surfaceType != kPlanar && surface.surfaceType != kPatch)
            continue;
        if (texture->surfaceFlags & (kSurfaceNoDraw | kSurfaceHint | kSurfaceSkip))
            ++s.toolFlag;
        const std::string name = TextureName(*texture);
        if (name.starts_with("common/") || name.find("/common/") != std::string::npos)
            ++s.common;
    }
    s.fogs = static_cast<long>(bsp.fogs.size() / kFogRecord);
    s.brushes = static_cast<long>(bsp.brushes.size());
    for (const BSPBrush& brush : bsp.brushes) {
        const BSPTexture* texture = TextureAt(bsp, brush.textureIndex);
        if (texture == nullptr)
            continue;
        s.water += (texture->contentFlags & kContentsWater) != 0;
        s.slime += (texture->contentFlags & kContentsSlime) != 0;
        s.lava += (texture->contentFlags & kContentsLava) != 0;
    }
    s.leafs = static_cast<long>(bsp.leafs.size());
    for (const BSPLeaf& leaf : bsp.leafs)
        if (leaf.cluster >= 0 && leaf.cluster >= s.clusters)
            s.clusters = static_cast<long>(leaf.cluster) + 1;
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.bsp...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        BSPFileData bsp;
        std::string error;
        if (!ReadBSPFile(argv[i], bsp, error)) {
            std::printf("%s: error %s\n", argv[i], error.c_str());
            status = 1;
            continue;
        }
        const Summary s = Summarise(bsp);
        std::printf("%s: planar %ld toolflag %ld common %ld sky %ld models %ld modeltris %ld fogs %ld fogged %ld "
                    "brushes %ld water %ld slime %ld lava %ld leafs %ld clusters %ld\n",
                    argv[i], s.planar, s.toolFlag, s.common, s.sky, s.models, s.modelTriangles, s.fogs, s.fogged,
                    s.brushes, s.water, s.slime, s.lava, s.leafs, s.clusters);
    }
    return status;
}
