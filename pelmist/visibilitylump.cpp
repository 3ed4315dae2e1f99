// The visibility compiler's side of the BSP file: the header check before
// loading and the store of the VISIBILITY lump afterwards.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "visibilitylump.h"
#include "common/atomicfile.h"
#include "common/log.h"
#include "common/regularfile.h"

static bool LumpInsideFile(const BSPLumpEntry& entry, int64_t fileSize)
{
    return entry.offset >= 0 && entry.length >= 0 &&
           static_cast<int64_t>(entry.offset) + entry.length <= fileSize;
}

bool ReadBSPHeader(Context& ctx, const char* path, BSPHeader& header, int32_t& clusterCount, int64_t& fileSize)
{
    fileSize = 0;
    FILE* f = OpenRegularFile(path, fileSize);
    if (!f) {
        ReportUnopenedInput(ctx.log, path);
        return false;
    }
    std::memset(&header, 0, sizeof header);
    size_t got = fread(&header, 1, sizeof header, f);
    fclose(f);

    if (got != sizeof header || std::memcmp(header.magic, "IBSP", 4) != 0) {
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

int64_t VisibilityLumpSize(int32_t clusterCount)
{
    const int64_t C = clusterCount < 0 ? 0 : clusterCount;
    return C * ((C + 7) / 8) + 8;
}

bool VisibilityFitsInPlace(const BSPHeader& header, int64_t fileSize, int64_t needed)
{
    const BSPLumpEntry& vis = header.lumps[LUMP_VISIBILITY];
    if (vis.length != needed || vis.offset < BSP_HEADER_SIZE || !LumpInsideFile(vis, fileSize))
        return false;
    // A directory may let lumps share bytes; writing there would destroy
    // the other lump. Empty lumps hold no bytes to lose.
    const int64_t begin = vis.offset;
    const int64_t end = begin + vis.length;
    for (int i = 0; i < BSP_LUMP_COUNT; ++i) {
        const BSPLumpEntry& other = header.lumps[i];
        if (i == LUMP_VISIBILITY || other.length <= 0)
            continue;
        const int64_t otherBegin = other.offset;
        const int64_t otherEnd = otherBegin + other.length;
        if (otherBegin < end && begin < otherEnd)
            return false;
    }
    return true;
}

// The old file's bytes, unchanged, as the start of the new one.
// Copies `count` bytes from the current position of `from`, or with
// count < 0 everything up to its end.
static bool CopyBytes(FILE* from, AtomicFile& to, int64_t count)
{
    std::vector<char> buffer(1 << 20);
    while (count != 0) {
        const size_t want = count < 0 || count > static_cast<int64_t>(buffer.size()) ? buffer.size()
                                                                                     : static_cast<size_t>(count);
        const size_t n = fread(buffer.data(), 1, want, from);
        if (n == 0)
            return count < 0 && !ferror(from);
        if (!WriteAtomicFile(to, buffer.data(), n))
            return false;
        if (count > 0)
            count -= static_cast<int64_t>(n);
    }
    return true;
}

bool WriteVisibility(Context& ctx, int32_t clusterCount, const uint8_t* const* rows, const char* path)
{
    // The new file is the old one with the lump written into it, put in
    // place only when complete: a failure part way, a full disk or a kill
    // leaves the old file as it was.
    // A file its owner made read-only is not to be updated, although its
    // folder would take the new one.
    int64_t fileSize = 0;
    FILE* in = OpenRegularFile(path, fileSize);
    AtomicFile out;
    if (!in || access(FollowLinks(path).c_str(), W_OK) != 0 || !OpenAtomicFile(out, path)) {
        if (in)
            fclose(in);
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Couldn't open %s for writing.", path);
        return false;
    }
    ctx.log.Print(LOG_PROGRESS, "Saving to %s.", path);

    const int32_t C = clusterCount < 0 ? 0 : clusterCount;
    const int32_t R = static_cast<int32_t>((static_cast<int64_t>(C) + 7) / 8);
    const int64_t needed = VisibilityLumpSize(C);

    BSPHeader header;
    std::memset(&header, 0, sizeof header);
    bool ok = needed <= INT32_MAX && fread(&header, 1, sizeof header, in) == sizeof header &&
              fseeko(in, 0, SEEK_SET) == 0;

    BSPLumpEntry& vis = header.lumps[LUMP_VISIBILITY];
    const bool inPlace = ok && VisibilityFitsInPlace(header, fileSize, needed);
    if (inPlace) {
        // The old lump's bytes are written over in any case: the copy
        // skips them.
        ok = CopyBytes(in, out, vis.offset);
    } else if (ok) {
        // A lump of the right size that lies outside the file, over the
        // header or over another lump is as unusable as one of another size.
        if (vis.length != 0)
            ctx.log.Print(LOG_CONSOLE_AND_FILE,
                          "Found unusable space reserved for visibility.\nFor optimal results, recompile the .map "
                          "file again.");
        // The lump goes behind everything; old space stays unused.
        ok = CopyBytes(in, out, -1) && fileSize + needed <= INT32_MAX;
        vis.offset = static_cast<int32_t>(fileSize);
        vis.length = static_cast<int32_t>(needed);
        ok = ok && SeekAtomicFile(out, 0) && WriteAtomicFile(out, &header, sizeof header) &&
             SeekAtomicFile(out, vis.offset);
    }

    const int32_t counts[2] = {C, R};
    ok = ok && WriteAtomicFile(out, counts, sizeof counts);
    for (int32_t c = 0; ok && c < C; ++c)
        ok = WriteAtomicFile(out, rows[c], static_cast<size_t>(R));
    if (inPlace)
        ok = ok && fseeko(in, static_cast<off_t>(vis.offset) + vis.length, SEEK_SET) == 0 && CopyBytes(in, out, -1);
    fclose(in);
    ok = FinishAtomicFile(out) && ok;
    ok = ok && CommitAtomicFile(out);
    if (!ok) {
        DiscardAtomicFile(out);
        ctx.log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
        return false;
    }
    return true;
}
