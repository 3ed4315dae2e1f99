// The visibility compiler's side of the BSP file: the header check before
// loading and the in-place store of the VISIBILITY lump afterwards.
#include <cstdio>
#include <cstring>

#include "visibilitylump.h"
#include "common/log.h"

// The size of an open stream, or -1.
static int64_t StreamSize(FILE* f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    off_t size = ftello(f);
    return size < 0 ? -1 : static_cast<int64_t>(size);
}

static bool LumpInsideFile(const BSPLumpEntry& entry, int64_t fileSize)
{
    return entry.offset >= 0 && entry.length >= 0 &&
           static_cast<int64_t>(entry.offset) + entry.length <= fileSize;
}

bool ReadBSPHeader(Context& ctx, const char* path, BSPHeader& header, int32_t& clusterCount)
{
    FILE* f = fopen(path, "rb");
    if (!f) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_NOT_FOUND], path);
        return false;
    }
    std::memset(&header, 0, sizeof header);
    size_t got = fread(&header, 1, sizeof header, f);
    int64_t fileSize = StreamSize(f);
    fclose(f);

    if (got != sizeof header || fileSize < 0 || std::memcmp(header.magic, "IBSP", 4) != 0) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "File %s is not a valid BSP File.", path);
        return false;
    }
    if (header.version != BSP_VERSION) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "File %s is wrong version - expected %d, got %d.", path, BSP_VERSION,
                   header.version);
        return false;
    }
    if (header.lumps[LUMP_VISIBILITY].length != 0)
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "BSP file already contains visibility information.");
    // The leaf count becomes the cluster count and sizes every row; a
    // directory entry pointing outside the file is not to be trusted.
    const BSPLumpEntry& leafs = header.lumps[LUMP_LEAFS];
    if (!LumpInsideFile(leafs, fileSize)) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "File %s is not a valid BSP File.", path);
        return false;
    }
    clusterCount = leafs.length / static_cast<int32_t>(sizeof(BSPLeaf));
    return true;
}

static bool WriteAll(FILE* f, const void* data, size_t size)
{
    return size == 0 || fwrite(data, 1, size, f) == size;
}

bool WriteVisibility(Context& ctx, int32_t clusterCount, const uint8_t* const* rows, const char* path)
{
    FILE* f = fopen(path, "r+b");
    if (!f) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Couldn't open %s for writing.", path);
        return false;
    }
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "Saving to %s.", path);

    const int32_t C = clusterCount < 0 ? 0 : clusterCount;
    const int32_t R = static_cast<int32_t>((static_cast<int64_t>(C) + 7) / 8);
    const int64_t needed = static_cast<int64_t>(C) * R + 8;

    BSPHeader header;
    std::memset(&header, 0, sizeof header);
    bool ok = needed <= INT32_MAX && fseeko(f, 0, SEEK_SET) == 0 && fread(&header, 1, sizeof header, f) == sizeof header;
    int64_t fileSize = ok ? StreamSize(f) : -1;
    ok = ok && fileSize >= 0;

    BSPLumpEntry& vis = header.lumps[LUMP_VISIBILITY];
    bool inPlace = false;
    if (ok) {
        inPlace = vis.length == needed && vis.offset >= BSP_HEADER_SIZE &&
                  static_cast<int64_t>(vis.offset) + vis.length <= fileSize;
        if (!inPlace) {
            // A lump of the right size that lies outside the file or over
            // the header is as unusable as one of another size.
            if (vis.length != 0)
                ctx.log.Print(LOG_CONSOLE_AND_FILE,
                           "Found unusable space reserved for visibility.\nFor optimal results, recompile the .map "
                           "file again.");
            // The lump goes behind everything; old space stays unused.
            ok = fileSize + needed <= INT32_MAX;
            vis.offset = static_cast<int32_t>(fileSize);
            vis.length = static_cast<int32_t>(needed);
        }
    }

    // The lump first, the header after it: a failure part way never leaves
    // a header that points past the end of the file.
    const int32_t counts[2] = {C, R};
    ok = ok && fseeko(f, vis.offset, SEEK_SET) == 0 && WriteAll(f, counts, sizeof counts);
    for (int32_t c = 0; ok && c < C; ++c)
        ok = WriteAll(f, rows[c], static_cast<size_t>(R));
    ok = ok && fflush(f) == 0;
    if (ok && !inPlace)
        ok = fseeko(f, 0, SEEK_SET) == 0 && WriteAll(f, &header, sizeof header) && fflush(f) == 0;
    if (fclose(f) != 0)
        ok = false;
    if (!ok) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
        return false;
    }
    return true;
}
