#include "orvalt/portals/portalfilewriter.h"

#include <bit>
#include <cassert>

#include "common/log.h"
#include "common/portalfile.h"

static_assert(std::endian::native == std::endian::little, "the portal file is written as little-endian memory");

namespace {

bool IsOpaque(const _CBSPNode* node)
{
    assert(node && node->Kind() == NODE_LEAF);
    return (static_cast<const _CBSPLeafNode*>(node)->flags & LEAF_OPAQUE) != 0;
}

int32_t LeafNumber(const _CBSPNode* node) { return static_cast<const _CBSPLeafNode*>(node)->leafNumber; }

// A leaf the flood never reached has no cluster: a portal into it leads
// nowhere the visibility compiler can number, and a record for it would
// make a sound file look damaged. The outside of a leaking map takes the
// number after the tree's reached leafs, a cluster only while the file
// has that many leafs (not when every leaf of the tree is open).
bool HasCluster(const CPortalBuilder& builder, const _CBSPNode* node)
{
    if (node == &builder.outsideLeaf && LeafNumber(node) >= builder.treeLeafCount)
        return false;
    return !IsOpaque(node) && LeafNumber(node) >= 0;
}

bool Write(AtomicFile& file, const void* data, size_t size) { return WriteAtomicFile(file, data, size); }

bool WriteRecords(AtomicFile& file, const CPortalBuilder& builder, int32_t& written)
{
    const PortalFileHeader header = {{'B', 'P', 'R', 'T'}, 0, 0};
    if (!Write(file, &header, sizeof header))
        return false;

    written = 0;
    for (const Portal& portal : builder.portalSet) {
        if (portal.discarded || !HasCluster(builder, portal.nodes[0]) || !HasCluster(builder, portal.nodes[1]))
            continue;
        const PortalFileRecord record = {LeafNumber(portal.nodes[0]), LeafNumber(portal.nodes[1]),
                                         portal.winding.count};
        if (!Write(file, &record, sizeof record))
            return false;
        for (const Vec4& point : portal.winding) {
            const float xyz[3] = {point.x, point.y, point.z};
            if (!Write(file, xyz, sizeof xyz))
                return false;
        }
        ++written;
    }
    return SeekAtomicFile(file, 8) && Write(file, &written, sizeof written);
}

}  // namespace

bool PreparePortalFile(Context& ctx, const char* path, const CPortalBuilder& builder, AtomicFile& out,
                       int32_t* records)
{
    if (!OpenAtomicFile(out, path)) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Couldn't open %s for writing.", path);
        return false;
    }
    ctx.log.Print(LOG_PROGRESS, "Saving Portals to %s.", path);
    int32_t written = 0;
    bool ok = WriteRecords(out, builder, written);
    if (records)
        *records = ok ? written : 0;
    ok = FinishAtomicFile(out) && ok;
    if (!ok) {
        DiscardAtomicFile(out);
        ctx.log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
    }
    return ok;
}

bool WritePortalFile(Context& ctx, const char* path, const CPortalBuilder& builder)
{
    AtomicFile file;
    if (!PreparePortalFile(ctx, path, builder, file))
        return false;
    // Until this succeeds, the new portals exist only in the temporary.
    if (!CommitAtomicFile(file)) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
        return false;
    }
    return true;
}
