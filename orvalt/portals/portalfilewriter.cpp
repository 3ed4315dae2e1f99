#include "orvalt/portals/portalfilewriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <string>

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

// Creates a new file next to `path` that no one else uses.
FILE* OpenTemporary(const char* path, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = std::string(path) + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FILE* file = fdopen(fd, "wb");
            if (!file) {
                close(fd);
                unlink(name.c_str());
            }
            return file;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool Write(FILE* file, const void* data, size_t size) { return fwrite(data, 1, size, file) == size; }

bool WriteRecords(FILE* file, const CPortalBuilder& builder)
{
    const PortalFileHeader header = {{'B', 'P', 'R', 'T'}, 0, 0};
    if (!Write(file, &header, sizeof header))
        return false;

    int32_t written = 0;
    for (const Portal& portal : builder.portalSet) {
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
    return fseek(file, 8, SEEK_SET) == 0 && Write(file, &written, sizeof written);
}

}  // namespace

bool WritePortalFile(Context& ctx, const char* path, const CPortalBuilder& builder)
{
    std::string temporary;
    FILE* file = OpenTemporary(path, temporary);
    if (!file) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Couldn't open %s for writing.", path);
        return false;
    }
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "Saving Portals to %s.", path);

    bool ok = WriteRecords(file, builder);
    ok = fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        ctx.log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
    }
    return ok;
}
