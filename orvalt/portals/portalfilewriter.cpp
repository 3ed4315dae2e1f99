/*
 * Streams the portals between non-opaque leafs into a temporary file and fills in their number at
 * the end. PreparePortalFile opens, writes and finishes the temporary but leaves the commit to its
 * caller. WritePortalFile is the variant that commits at once.
 */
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

bool Write(AtomicFile& file, const void* data, size_t size) { return WriteAtomicFile(file, data, size); }

bool WriteRecords(AtomicFile& file, const CPortalBuilder& builder)
{
    // The count is 0 for now, since it is known only after the loop has skipped portals.
    const PortalFileHeader header = {{'B', 'P', 'R', 'T'}, 0, 0};
    if (!Write(file, &header, sizeof header))
        return false;

    int32_t written = 0;
    for (const Portal& portal : builder.portalSet) {
        // `discarded` has to be tested first: such a portal has null nodes, which IsOpaque would
        // dereference.
        if (portal.discarded || IsOpaque(portal.nodes[0]) || IsOpaque(portal.nodes[1]))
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
    // Byte 8 holds the count, after the four letters and the version.
    return SeekAtomicFile(file, 8) && Write(file, &written, sizeof written);
}

}  // namespace

bool PreparePortalFile(Context& ctx, const char* path, const CPortalBuilder& builder, AtomicFile& out)
{
    if (!OpenAtomicFile(out, path)) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Couldn't open %s for writing.", path);
        return false;
    }
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "Saving Portals to %s.", path);
    bool ok = WriteRecords(out, builder);
    // FinishAtomicFile stands before `&& ok` so that it runs even when writing the records failed.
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
