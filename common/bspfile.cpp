#include "common/bspfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>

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

namespace {

// A temporary name in the target's own folder, so that the final rename
// never crosses file systems and is atomic.
std::string TemporaryPattern(const char* path)
{
    std::string target(path);
    size_t slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + base + ".XXXXXX";
}

// mkstemp creates the file 0600; a finished .bsp should get the permissions
// an ordinary create would have given it.
void ApplyUmaskPermissions(int fd)
{
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, static_cast<mode_t>(0666 & ~mask));
}

bool WriteAll(FILE* file, const void* data, size_t unit, size_t count)
{
    if (count == 0)
        return true;
    return fwrite(data, unit, count, file) == count;
}

}  // namespace

bool WriteBSPFile(Log& log, const BSPLumpData lumps[BSP_LUMP_COUNT], const char* path)
{
    std::string pattern = TemporaryPattern(path);
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        log.Print(LOG_CONSOLE_AND_FILE, "Couldn't open %s for writing.", path);
        return false;
    }
    const std::string& tempPath = pattern;
    ApplyUmaskPermissions(fd);
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(tempPath.c_str());
        log.Print(LOG_CONSOLE_AND_FILE, "Couldn't open %s for writing.", path);
        return false;
    }

    log.Print(LOG_CONSOLE_AND_FILE, "Saving to %s.", path);

    BSPHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.magic, "IBSP", 4);
    header.version = BSP_VERSION;

    bool ok = WriteAll(file, &header, sizeof header, 1);
    if (!ok)
        log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);

    // Offsets are int32 in the file: a lump that would end past 2 GiB
    // cannot be described and fails the write instead of wrapping.
    int64_t offset = BSP_HEADER_SIZE;
    for (int i = 0; i < BSP_LUMP_COUNT; ++i) {
        const BSPLumpData& lump = lumps[i];
        assert(lump.count >= 0);
        assert(lump.count == 0 || lump.data != nullptr);
        int64_t length = static_cast<int64_t>(lump.count) * kBSPLumpUnit[i];
        bool fits = offset + length <= INT32_MAX;
        bool written = fits && WriteAll(file, lump.data, static_cast<size_t>(kBSPLumpUnit[i]),
                                        static_cast<size_t>(lump.count));
        if (!written) {
            log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
            ok = false;
            length = 0;
        }
        header.lumps[i].offset = static_cast<int32_t>(offset);
        header.lumps[i].length = static_cast<int32_t>(length);
        offset += length;
    }

    if (ok) {
        if (fseek(file, 0, SEEK_SET) != 0 || !WriteAll(file, &header, sizeof header, 1) || fflush(file) != 0) {
            log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
            ok = false;
        }
    }
    // A full disk may only show itself when the last buffer goes out.
    if (fclose(file) != 0 && ok) {
        log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
        ok = false;
    }
    if (ok && rename(tempPath.c_str(), path) != 0) {
        log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR], path);
        ok = false;
    }
    if (!ok)
        unlink(tempPath.c_str());
    return ok;
}
