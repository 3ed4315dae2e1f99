#include "common/bspfile.h"

#include <cassert>
#include <cstring>

#include "common/log.h"

const int32_t kBSPLumpUnit[BSP_LUMP_COUNT] = {
    1,    // ENTITIES: text bytes
    72,   // TEXTURES
    16,   // PLANES
    36,   // NODES
    48,   // LEAFS
    4,    // LEAF_SURFACES
    4,    // LEAF_BRUSHES
    40,   // MODELS
    12,   // BRUSHES
    8,    // BRUSH_SIDES
    44,   // VERTICES
    4,    // INDEXES
    72,   // FOGS
    104,  // SURFACES
    3,    // LIGHTMAPS
    3,    // LIGHT_GRID
    4,    // VISIBILITY, as the map compiler counts it
};

bool PrepareBSPFile(Log& log, const BSPLumpData lumps[BSP_LUMP_COUNT], const char* path, AtomicFile& out)
{
    if (!OpenAtomicFile(out, path)) {
        log.Print(LOG_CONSOLE_AND_FILE, "Couldn't open %s for writing.", path);
        return false;
    }
    log.Print(LOG_PROGRESS, "Saving to %s.", path);

    BSPHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.magic, "IBSP", 4);
    header.version = BSP_VERSION;
    bool ok = WriteAtomicFile(out, &header, sizeof header);

    // Offsets are int32 in the file: a lump that would end past 2 GiB
    // cannot be described and fails the write instead of wrapping.
    int64_t offset = BSP_HEADER_SIZE;
    for (int i = 0; i < BSP_LUMP_COUNT && ok; ++i) {
        const BSPLumpData& lump = lumps[i];
        assert(lump.count >= 0);
        assert(lump.count == 0 || lump.data != nullptr);
        const int64_t length = static_cast<int64_t>(lump.count) * kBSPLumpUnit[i];
        ok = offset + length <= INT32_MAX &&
             WriteAtomicFile(out, lump.data, static_cast<size_t>(length));
        header.lumps[i].offset = static_cast<int32_t>(offset);
        header.lumps[i].length = static_cast<int32_t>(length);
        offset += length;
    }
    ok = ok && SeekAtomicFile(out, 0) && WriteAtomicFile(out, &header, sizeof header);
    ok = FinishAtomicFile(out) && ok;
    if (!ok) {
        DiscardAtomicFile(out);
        log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
    }
    return ok;
}

bool WriteBSPFile(Log& log, const BSPLumpData lumps[BSP_LUMP_COUNT], const char* path)
{
    AtomicFile file;
    if (!PrepareBSPFile(log, lumps, path, file))
        return false;
    if (!CommitAtomicFile(file)) {
        log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
        return false;
    }
    return true;
}
