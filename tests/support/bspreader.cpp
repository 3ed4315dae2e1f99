/*
 * Reads a whole map file into memory, copies its lumps into typed vectors and strings, and judges
 * the result in separate passes. ReadBSPFile rejects only what would prevent the copying, so a
 * file with a wrong magic or gaps between lumps is still decoded, and the two Check functions can
 * describe it. They gather problems as text instead of stopping at the first. The entity and
 * portal parsers do stop at the first error, and their output then keeps what was parsed before
 * it.
 */
#include "bspreader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // vsnprintf cuts a longer message to 255 characters plus the ending zero.
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

bool LoadBytes(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Tests no bounds, so the caller must have checked the entry against the file. The division drops
// an incomplete last record: 10 bytes of four-byte records give 2. memcpy is used because a lump
// may start at an offset that is not aligned for T.
template <typename T>
void CopyRecords(const std::string& bytes, const BSPLumpEntry& entry, std::vector<T>& out)
{
    out.resize(static_cast<size_t>(entry.length) / sizeof(T));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!out.empty())
        std::memcpy(out.data(), bytes.data() + entry.offset, out.size() * sizeof(T));
}

void CopyBytes(const std::string& bytes, const BSPLumpEntry& entry, std::string& out)
{
    out.assign(bytes, static_cast<size_t>(entry.offset), static_cast<size_t>(entry.length));
}

// Tests that first to first + count lies within size entries. The 64-bit parameters keep the sum
// of two 32-bit fields from overflowing. A zero count passes at the very end, so (5, 0) fits a
// size of 5. A count of 1 makes this an index test: for a size of 5, index 4 passes and 5 fails.
bool InRange(int64_t first, int64_t count, size_t size)
{
    return first >= 0 && count >= 0 && first + count <= static_cast<int64_t>(size);
}

// The records of one lump name consecutive ranges of another: each range
// starts where the one before it ended and the last ends with the lump,
// so no entry is lost, shared or left unnamed.
class RangeTiling {
public:
    // Keeps the pointer and the reference, so the name and the problem list must outlive the
    // object.
    RangeTiling(const char* what, std::vector<std::string>& problems) : what_(what), problems_(problems) {}

    // Call once per record, in record order, since each start is compared with the previous end.
    // With ranges (0, 3), (3, 2) and (6, 1) the third call reports a start of 6 where 5 was
    // expected.
    void Next(size_t record, int64_t first, int64_t count)
    {
        if (first != end_)
            problems_.push_back(Format("%s of record %zu start at %lld, expected %lld", what_, record,
                                       static_cast<long long>(first), static_cast<long long>(end_)));
        // Go on from the range as given, not from the expected position, so that one gap yields
        // one message instead of one for each later record.
        end_ = first + count;
    }

    // Catches entries left over after the last range. With no records end_ is still 0, so a lump
    // that is not empty is reported.
    void Finish(size_t lumpSize)
    {
        if (end_ != static_cast<int64_t>(lumpSize))
            problems_.push_back(Format("%s end at %lld, the lump holds %zu", what_, static_cast<long long>(end_),
                                       lumpSize));
    }

private:
    const char* what_;
    std::vector<std::string>& problems_;
    int64_t end_ = 0;
};

}  // namespace

bool ReadBSPFile(const std::string& path, BSPFileData& out, std::string& error)
{
    std::string bytes;
    if (!LoadBytes(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    // A file that cannot be read returns before this and leaves out untouched. Later failures
    // leave the file size, and after a bad lump the header too, but no lump contents.
    out = BSPFileData();
    out.fileSize = bytes.size();
    if (bytes.size() < sizeof(BSPHeader)) {
        error = "shorter than the header";
        return false;
    }
    std::memcpy(&out.header, bytes.data(), sizeof(BSPHeader));
    // Every entry is checked before the first copy, because the copy helpers rely on offset and
    // length.
    for (int i = 0; i < BSP_LUMP_COUNT; ++i) {
        const BSPLumpEntry& e = out.header.lumps[i];
        if (!InRange(e.offset, e.length, bytes.size())) {
            error = Format("lump %d (%d, %d) outside the file of %zu bytes", i, e.offset, e.length, bytes.size());
            return false;
        }
    }
    const BSPLumpEntry* l = out.header.lumps;
    CopyBytes(bytes, l[LUMP_ENTITIES], out.entities);
    CopyRecords(bytes, l[LUMP_TEXTURES], out.textures);
    CopyRecords(bytes, l[LUMP_PLANES], out.planes);
    CopyRecords(bytes, l[LUMP_NODES], out.nodes);
    CopyRecords(bytes, l[LUMP_LEAFS], out.leafs);
    CopyRecords(bytes, l[LUMP_LEAF_SURFACES], out.leafSurfaces);
    CopyRecords(bytes, l[LUMP_LEAF_BRUSHES], out.leafBrushes);
    CopyRecords(bytes, l[LUMP_MODELS], out.models);
    CopyRecords(bytes, l[LUMP_BRUSHES], out.brushes);
    CopyRecords(bytes, l[LUMP_BRUSH_SIDES], out.brushSides);
    CopyRecords(bytes, l[LUMP_VERTICES], out.vertices);
    CopyRecords(bytes, l[LUMP_INDEXES], out.indexes);
    CopyBytes(bytes, l[LUMP_FOGS], out.fogs);
    CopyRecords(bytes, l[LUMP_SURFACES], out.surfaces);
    CopyBytes(bytes, l[LUMP_LIGHTMAPS], out.lightmaps);
    CopyBytes(bytes, l[LUMP_LIGHT_GRID], out.lightGrid);
    CopyBytes(bytes, l[LUMP_VISIBILITY], out.visibility);
    return true;
}

std::vector<std::string> CheckLumpTable(const BSPFileData& bsp)
{
    // Bytes per record, indexed by lump number; a 1 accepts any length that is not negative.
    static const int32_t kUnit[BSP_LUMP_COUNT] = {1, 72, 16, 36, 48, 4, 4, 40, 12, 8, 44, 4, 72, 104, 3, 3, 1};
    std::vector<std::string> problems;
    if (std::memcmp(bsp.header.magic, "IBSP", 4) != 0)
        problems.push_back("magic is not IBSP");
    if (bsp.header.version != 46)
        problems.push_back(Format("version %d", bsp.header.version));
    int64_t expected = 144;
    for (int i = 0; i < BSP_LUMP_COUNT; ++i) {
        const BSPLumpEntry& e = bsp.header.lumps[i];
        if (e.offset != expected)
            problems.push_back(Format("lump %d at %d, expected %lld", i, e.offset, static_cast<long long>(expected)));
        if (e.length < 0 || e.length % kUnit[i] != 0)
            problems.push_back(Format("lump %d length %d is not whole records of %d", i, e.length, kUnit[i]));
        // Taken from the entry's real offset, so a single gap is not reported again for the lumps
        // after it.
        expected = static_cast<int64_t>(e.offset) + e.length;
    }
    if (static_cast<uint64_t>(expected) != bsp.fileSize)
        problems.push_back(Format("lumps end at %lld, file has %llu bytes", static_cast<long long>(expected),
                                  static_cast<unsigned long long>(bsp.fileSize)));
    return problems;
}

std::vector<std::string> CheckIndices(const BSPFileData& bsp)
{
    std::vector<std::string> p;
    const size_t planes = bsp.planes.size(), textures = bsp.textures.size();
    const size_t nodes = bsp.nodes.size(), leafs = bsp.leafs.size();

    // The tree: children in range and every record named exactly once.
    std::vector<int> nodeRefs(nodes, 0), leafRefs(leafs, 0);
    // The root has no parent, so it is given the one reference that the count below asks for.
    if (nodes > 0)
        nodeRefs[0] = 1;
    for (size_t n = 0; n < nodes; ++n) {
        const BSPNode& node = bsp.nodes[n];
        if (node.planeIndex < 0 || static_cast<size_t>(node.planeIndex) >= planes)
            p.push_back(Format("node %zu plane %d", n, node.planeIndex));
        for (int32_t child : node.children) {
            if (child >= 0) {
                // A child must have a higher number than its parent. Together with exactly one
                // reference per node this rules out cycles and detached parts, since going from
                // child to parent always leads down to node 0. A rejected child is not counted, so
                // a node may also be reported below as referenced 0 times.
                if (static_cast<size_t>(child) >= nodes || static_cast<size_t>(child) <= n)
                    p.push_back(Format("node %zu child node %d", n, child));
                else
                    ++nodeRefs[static_cast<size_t>(child)];
            } else {
                // Negative children name leaves by complement: -1 is leaf 0 and -2 is leaf 1. The
                // result cannot be negative, so testing the upper bound is enough.
                int32_t leaf = ~child;
                if (static_cast<size_t>(leaf) >= leafs)
                    p.push_back(Format("node %zu child leaf %d", n, leaf));
                else
                    ++leafRefs[static_cast<size_t>(leaf)];
            }
        }
    }
    for (size_t n = 0; n < nodes; ++n)
        if (nodeRefs[n] != 1)
            p.push_back(Format("node %zu referenced %d times", n, nodeRefs[n]));
    // Without nodes nothing can refer to a leaf, and the count would report every one.
    if (nodes > 0)
        for (size_t l = 0; l < leafs; ++l)
            if (leafRefs[l] != 1)
                p.push_back(Format("leaf %zu referenced %d times", l, leafRefs[l]));

    RangeTiling leafSurfaceRanges("leaf surfaces", p), leafBrushRanges("leaf brushes", p);
    for (size_t l = 0; l < leafs; ++l) {
        const BSPLeaf& leaf = bsp.leafs[l];
        leafSurfaceRanges.Next(l, leaf.firstLeafSurface, leaf.numLeafSurfaces);
        leafBrushRanges.Next(l, leaf.firstLeafBrush, leaf.numLeafBrushes);
        if (leaf.cluster < -1 || static_cast<int64_t>(leaf.cluster) >= static_cast<int64_t>(leafs))
            p.push_back(Format("leaf %zu cluster %d", l, leaf.cluster));
        // The tiling does not replace this test: ranges (0, 8) and (8, -3) tile a lump of 5
        // entries, yet neither lies inside it.
        if (!InRange(leaf.firstLeafSurface, leaf.numLeafSurfaces, bsp.leafSurfaces.size()))
            p.push_back(Format("leaf %zu surfaces %d+%d", l, leaf.firstLeafSurface, leaf.numLeafSurfaces));
        if (!InRange(leaf.firstLeafBrush, leaf.numLeafBrushes, bsp.leafBrushes.size()))
            p.push_back(Format("leaf %zu brushes %d+%d", l, leaf.firstLeafBrush, leaf.numLeafBrushes));
    }
    leafSurfaceRanges.Finish(bsp.leafSurfaces.size());
    leafBrushRanges.Finish(bsp.leafBrushes.size());
    for (size_t i = 0; i < bsp.leafSurfaces.size(); ++i)
        if (!InRange(bsp.leafSurfaces[i], 1, bsp.surfaces.size()))
            p.push_back(Format("leaf surface %zu is %d", i, bsp.leafSurfaces[i]));
    for (size_t i = 0; i < bsp.leafBrushes.size(); ++i)
        if (!InRange(bsp.leafBrushes[i], 1, bsp.brushes.size()))
            p.push_back(Format("leaf brush %zu is %d", i, bsp.leafBrushes[i]));

    // A planar surface is a polygon drawn as a fan of n - 2 triangles; a
    // patch surface is a W x H control grid with no indexes, which the
    // engine tessellates itself; a triangle soup (a model's) lists any
    // whole triangles of its vertices.
    const size_t fogs = bsp.fogs.size() / 72;
    RangeTiling vertexRanges("surface vertices", p), indexRanges("surface indexes", p);
    for (size_t s = 0; s < bsp.surfaces.size(); ++s) {
        const BSPSurface& surface = bsp.surfaces[s];
        // Both tilings must see every surface, so they are fed before the branches below can skip
        // to the next one. A surface left out would show up as a gap at its successor.
        vertexRanges.Next(s, surface.firstVertex, surface.numVertices);
        indexRanges.Next(s, surface.firstIndex, surface.numIndexes);
        if (!InRange(surface.textureIndex, 1, textures))
            p.push_back(Format("surface %zu texture %d", s, surface.textureIndex));
        if (surface.fogIndex != -1 && !InRange(surface.fogIndex, 1, fogs))
            p.push_back(Format("surface %zu fog %d", s, surface.fogIndex));
        if (surface.surfaceType == 2) {
            const int32_t w = surface.patchWidth, h = surface.patchHeight;
            const bool sizeOk = w >= 3 && w <= 31 && w % 2 == 1 && h >= 3 && h <= 31 && h % 2 == 1;
            if (!sizeOk)
                p.push_back(Format("patch surface %zu size %dx%d", s, w, h));
            // The product is compared for accepted sizes alone, where it is at most 31 * 31 = 961;
            // other values could overflow it. A 3x5 patch needs 15 vertices.
            if (!InRange(surface.firstVertex, surface.numVertices, bsp.vertices.size()) ||
                (sizeOk && surface.numVertices != w * h))
                p.push_back(Format("patch surface %zu vertices %d+%d for %dx%d", s, surface.firstVertex,
                                   surface.numVertices, w, h));
            // A patch uses no indexes but still has a place in the index tiling, so its firstIndex
            // must be valid as an empty range, up to and including the end of the lump.
            if (surface.numIndexes != 0 || !InRange(surface.firstIndex, 0, bsp.indexes.size()))
                p.push_back(Format("patch surface %zu indexes %d+%d", s, surface.firstIndex, surface.numIndexes));
            continue;
        }
        const bool soup = surface.surfaceType == 3;
        // An unknown type is reported and then held to the rules of a planar surface.
        if (surface.surfaceType != 1 && !soup)
            p.push_back(Format("surface %zu type %d", s, surface.surfaceType));
        if (surface.patchWidth != 0 || surface.patchHeight != 0)
            p.push_back(Format("planar surface %zu patch size %dx%d", s, surface.patchWidth, surface.patchHeight));
        if (!InRange(surface.firstVertex, surface.numVertices, bsp.vertices.size()) || surface.numVertices < 3)
            p.push_back(Format("surface %zu vertices %d+%d", s, surface.firstVertex, surface.numVertices));
        // A planar surface of 4 vertices needs 3 * (4 - 2) = 6 indexes. The arithmetic is 64-bit
        // because a vertex count that failed the test above still gets here.
        const bool indexCountOk = soup ? surface.numIndexes > 0 && surface.numIndexes % 3 == 0
                                       : static_cast<int64_t>(surface.numIndexes) ==
                                             3 * (static_cast<int64_t>(surface.numVertices) - 2);
        // A bad range must skip the loop below, which would otherwise read outside the index
        // vector.
        if (!InRange(surface.firstIndex, surface.numIndexes, bsp.indexes.size()) || !indexCountOk) {
            p.push_back(Format("surface %zu indexes %d+%d", s, surface.firstIndex, surface.numIndexes));
            continue;
        }
        for (int32_t i = 0; i < surface.numIndexes; ++i) {
            int32_t v = bsp.indexes[static_cast<size_t>(surface.firstIndex + i)];
            // Index values count within the surface, from 0 to numVertices - 1, not over the whole
            // vertex lump.
            if (v < 0 || v >= surface.numVertices)
                p.push_back(Format("surface %zu index %d is %d", s, i, v));
        }
    }

    vertexRanges.Finish(bsp.vertices.size());
    indexRanges.Finish(bsp.indexes.size());

    // Engines take a brush's first six sides as its bounds, listed or not.
    RangeTiling sideRanges("brush sides", p);
    for (size_t b = 0; b < bsp.brushes.size(); ++b) {
        const BSPBrush& brush = bsp.brushes[b];
        sideRanges.Next(b, brush.firstSide, brush.numSides);
        if (!InRange(brush.firstSide, brush.numSides, bsp.brushSides.size()) || brush.numSides < 6)
            p.push_back(Format("brush %zu sides %d+%d", b, brush.firstSide, brush.numSides));
        if (!InRange(brush.textureIndex, 1, textures))
            p.push_back(Format("brush %zu texture %d", b, brush.textureIndex));
    }
    sideRanges.Finish(bsp.brushSides.size());
    for (size_t s = 0; s < bsp.brushSides.size(); ++s) {
        const BSPBrushSide& side = bsp.brushSides[s];
        if (!InRange(side.planeIndex, 1, planes))
            p.push_back(Format("brush side %zu plane %d", s, side.planeIndex));
        if (!InRange(side.textureIndex, 1, textures))
            p.push_back(Format("brush side %zu texture %d", s, side.textureIndex));
    }

    // Needs its own message, because without surfaces and brushes the two empty tilings would
    // pass.
    if (bsp.models.empty())
        p.push_back("no models");
    RangeTiling modelSurfaces("model surfaces", p), modelBrushes("model brushes", p);
    for (size_t m = 0; m < bsp.models.size(); ++m) {
        const BSPModel& model = bsp.models[m];
        modelSurfaces.Next(m, model.firstSurface, model.numSurfaces);
        modelBrushes.Next(m, model.firstBrush, model.numBrushes);
        if (!InRange(model.firstSurface, model.numSurfaces, bsp.surfaces.size()))
            p.push_back(Format("model %zu surfaces %d+%d", m, model.firstSurface, model.numSurfaces));
        if (!InRange(model.firstBrush, model.numBrushes, bsp.brushes.size()))
            p.push_back(Format("model %zu brushes %d+%d", m, model.firstBrush, model.numBrushes));
    }
    modelSurfaces.Finish(bsp.surfaces.size());
    modelBrushes.Finish(bsp.brushes.size());
    return p;
}

// Returns the first match when a key occurs twice, and null when it is absent. The pointer refers
// into pairs, so it lasts only until that vector changes or the entity goes away.
const std::string* BSPEntity::Find(const std::string& key) const
{
    for (const auto& pair : pairs)
        if (pair.first == key)
            return &pair.second;
    return nullptr;
}

// Works line by line and accepts no variation: braces stand alone on their line, entities do not
// nest, and blank lines, indentation or CRLF line ends fail. A lump of just the zero byte is valid
// and gives no entities.
bool ParseEntityLump(const std::string& text, std::vector<BSPEntity>& out)
{
    out.clear();
    // The lump is a C string: one zero byte at its end and none before.
    if (text.empty() || text.back() != '\0' || text.find('\0') != text.size() - 1)
        return false;
    const size_t size = text.size() - 1;
    size_t pos = 0;
    bool inside = false;
    while (pos < size) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return false;  // every line, the last included, ends in a newline
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line == "{") {
            if (inside)
                return false;
            inside = true;
            out.emplace_back();
        } else if (line == "}") {
            if (!inside)
                return false;
            inside = false;
        } else {
            // For the seven characters "a" "b" the separator is found at 2. The key is then 1
            // character from position 1, and the value 7 - 2 - 4 = 1 character from position 5.
            size_t separator = line.find("\" \"");
            if (!inside || line.size() < 5 || line.front() != '"' || line.back() != '"' ||
                separator == std::string::npos)
                return false;
            out.back().pairs.emplace_back(line.substr(1, separator - 1),
                                          line.substr(separator + 3, line.size() - separator - 4));
        }
    }
    // Fails when the last entity was never closed.
    return !inside;
}

bool ReadPortalFile(const std::string& path, PortalFileData& out, std::string& error)
{
    std::string bytes;
    if (!LoadBytes(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    return ParsePortalFile(bytes, out, error);
}

// The layout is a 12-byte header of magic, version and record count, then for each record three
// 32-bit integers, the last being its point count, followed by 12 bytes per point. One record with
// 4 points makes 12 + 12 + 48 = 72 bytes.
bool ParsePortalFile(const std::string& bytes, PortalFileData& out, std::string& error)
{
    out.records.clear();
    if (bytes.size() < 12 || bytes.compare(0, 4, "BPRT") != 0) {
        error = "not a portal file";
        return false;
    }
    int32_t header[3];
    std::memcpy(header, bytes.data(), 12);
    if (header[1] != 0) {
        error = Format("version %d", header[1]);
        return false;
    }
    size_t pos = 12;
    for (int32_t r = 0; r < header[2]; ++r) {
        int32_t fields[3];
        // The subtraction cannot wrap, since pos advances only over bytes already known to exist.
        if (bytes.size() - pos < 12) {
            error = Format("record %d cut off", r);
            return false;
        }
        std::memcpy(fields, bytes.data() + pos, 12);
        pos += 12;
        // The sign is tested first, as a negative count would become huge in the cast. Dividing
        // the remaining bytes avoids a product that could overflow: 30 bytes hold 2 whole points,
        // so a count of 3 fails before any point is read.
        if (fields[2] < 0 || (bytes.size() - pos) / 12 < static_cast<size_t>(fields[2])) {
            error = Format("points of record %d cut off", r);
            return false;
        }
        PortalFileData::Record record;
        record.first = fields[0];
        record.second = fields[1];
        for (int32_t k = 0; k < fields[2]; ++k) {
            float xyz[3];
            std::memcpy(xyz, bytes.data() + pos, 12);
            pos += 12;
            record.points.push_back(MakeVec4(xyz[0], xyz[1], xyz[2], 1.0f));
        }
        out.records.push_back(std::move(record));
    }
    if (pos != bytes.size()) {
        error = "bytes after the last record";
        return false;
    }
    return true;
}
