// The BSP file writer: the lump table, empty lumps, and the guarantee that
// a failed write never damages an earlier file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/bspfile.h"
#include "common/context.h"
#include "support/bspreader.h"
#include "support/logcapture.h"
#include "support/testutil.h"

namespace {

// A small store of every kind of record the map compiler writes, with
// distinct bytes so a misplaced lump shows.
struct SampleLumps {
    // 29 bytes long, which is no multiple of four. The textures therefore start at 144 + 29 = 173,
    // and a writer that padded lumps for alignment would be noticed.
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    std::vector<BSPTexture> textures = std::vector<BSPTexture>(2);
    // Three different directions and distances, so that swapped or shifted records are seen when
    // they are read back.
    std::vector<BSPPlane> planes = {{{0, 0, 1}, 64}, {{1, 0, 0}, -8}, {{0, 1, 0}, 3}};
    std::vector<BSPNode> nodes = std::vector<BSPNode>(1);
    std::vector<BSPLeaf> leafs = std::vector<BSPLeaf>(2);
    std::vector<int32_t> leafSurfaces = {0};
    std::vector<int32_t> leafBrushes = {0};
    std::vector<BSPModel> models = std::vector<BSPModel>(1);
    std::vector<BSPBrush> brushes = std::vector<BSPBrush>(1);
    // Seven sides, to agree with the side count in the only brush record.
    std::vector<BSPBrushSide> brushSides = std::vector<BSPBrushSide>(7);
    std::vector<BSPVertex> vertices = std::vector<BSPVertex>(4);
    std::vector<int32_t> indexes = {0, 1, 2, 0, 2, 3};
    std::vector<BSPSurface> surfaces = std::vector<BSPSurface>(1);

    SampleLumps()
    {
        std::strcpy(textures[0].name, "textures\\base\\wall");
        std::strcpy(textures[1].name, "textures\\base\\floor");
        // A negative child names a leaf as -(leaf + 1), so -1 is leaf 0 and -2 is leaf 1, the two
        // leafs of this store.
        nodes[0] = {0, {-1, -2}, {-8, -8, -8}, {8, 8, 8}};
        leafs[1].cluster = 0;
        leafs[1].numLeafSurfaces = 1;
        // Leaf 0 has no cluster and holds the brush, while leaf 1 is cluster 0 and holds the
        // surface.
        leafs[0].cluster = -1;
        leafs[0].numLeafBrushes = 1;
        models[0].numSurfaces = 1;
        models[0].numBrushes = 1;
        brushes[0] = {0, 7, 0};
        surfaces[0].numVertices = 4;
        surfaces[0].numIndexes = 6;
        for (size_t i = 0; i < vertices.size(); ++i)
            vertices[i].position[0] = static_cast<float>(i);
    }

    // Hands out pointers into this object's own storage. The object must outlive the table, and a
    // vector resized after this call leaves a stale pointer and count behind. The counts are in
    // records, not bytes; for the entity text a record is one character.
    void Fill(BSPLumpData out[BSP_LUMP_COUNT]) const
    {
        // Callers pass an uninitialized array, so every entry is cleared first. The lumps not set
        // below, such as fogs and visibility, stay at null and zero.
        for (int i = 0; i < BSP_LUMP_COUNT; ++i)
            out[i] = {nullptr, 0};
        out[LUMP_ENTITIES] = {entities.data(), static_cast<int32_t>(entities.size())};
        out[LUMP_TEXTURES] = {textures.data(), static_cast<int32_t>(textures.size())};
        out[LUMP_PLANES] = {planes.data(), static_cast<int32_t>(planes.size())};
        out[LUMP_NODES] = {nodes.data(), static_cast<int32_t>(nodes.size())};
        out[LUMP_LEAFS] = {leafs.data(), static_cast<int32_t>(leafs.size())};
        out[LUMP_LEAF_SURFACES] = {leafSurfaces.data(), static_cast<int32_t>(leafSurfaces.size())};
        out[LUMP_LEAF_BRUSHES] = {leafBrushes.data(), static_cast<int32_t>(leafBrushes.size())};
        out[LUMP_MODELS] = {models.data(), static_cast<int32_t>(models.size())};
        out[LUMP_BRUSHES] = {brushes.data(), static_cast<int32_t>(brushes.size())};
        out[LUMP_BRUSH_SIDES] = {brushSides.data(), static_cast<int32_t>(brushSides.size())};
        out[LUMP_VERTICES] = {vertices.data(), static_cast<int32_t>(vertices.size())};
        out[LUMP_INDEXES] = {indexes.data(), static_cast<int32_t>(indexes.size())};
        out[LUMP_SURFACES] = {surfaces.data(), static_cast<int32_t>(surfaces.size())};
    }
};

// Sorted because the order of directory iteration is not fixed and callers compare with a list in
// order.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(WriteBSPFile, LumpsFollowTheHeaderWithoutGapsAndReadBackUnchanged)
{
    Context ctx;
    TempDir dir;
    SampleLumps sample;
    BSPLumpData lumps[BSP_LUMP_COUNT];
    sample.Fill(lumps);
    std::string path = dir.File("room.bsp");

    LogCapture log(ctx.log);
    ASSERT_TRUE(WriteBSPFile(ctx.log, lumps, path.c_str()));
    EXPECT_EQ(log.text, "Saving to " + path + ".\n");

    BSPFileData bsp;
    std::string error;
    ASSERT_TRUE(ReadBSPFile(path, bsp, error)) << error;
    // The checker returns its complaints as strings. Comparing with an empty list rather than
    // testing for emptiness makes a failure print them.
    EXPECT_EQ(CheckLumpTable(bsp), std::vector<std::string>());
    EXPECT_EQ(std::memcmp(bsp.header.magic, "IBSP", 4), 0);
    EXPECT_EQ(bsp.header.version, 46);

    // Record counts times the unit sizes, laid end to end from 144.
    const int32_t expectedLength[BSP_LUMP_COUNT] = {
        static_cast<int32_t>(sample.entities.size()), 2 * 72, 3 * 16, 36, 2 * 48, 4, 4, 40, 12, 7 * 8, 4 * 44,
        6 * 4, 0, 104, 0, 0, 0};
    // The running offset starts behind the header and grows by each expected length. The lengths
    // add up to 773, so the file should end at 144 + 773 = 917.
    int32_t offset = 144;
    for (int i = 0; i < BSP_LUMP_COUNT; ++i) {
        EXPECT_EQ(bsp.header.lumps[i].offset, offset) << "lump " << i;
        EXPECT_EQ(bsp.header.lumps[i].length, expectedLength[i]) << "lump " << i;
        offset += expectedLength[i];
    }
    // Empty lumps sit where the next lump starts; the last one at the end.
    EXPECT_EQ(bsp.header.lumps[LUMP_FOGS].offset, bsp.header.lumps[LUMP_SURFACES].offset);
    // Visibility is the last lump and empty, so its offset equals the file size; an offset of zero
    // would fail here.
    EXPECT_EQ(static_cast<uint64_t>(bsp.header.lumps[LUMP_VISIBILITY].offset), bsp.fileSize);
    EXPECT_EQ(static_cast<uint64_t>(offset), bsp.fileSize);

    // Spot checks of values that differ from their neighbours, taken from several lumps, show that
    // the contents and not just the table are in place.
    EXPECT_EQ(bsp.entities, sample.entities);
    ASSERT_EQ(bsp.planes.size(), 3u);
    EXPECT_EQ(bsp.planes[0].dist, 64.0f);
    EXPECT_EQ(bsp.planes[1].dist, -8.0f);
    EXPECT_STREQ(bsp.textures[1].name, "textures\\base\\floor");
    EXPECT_EQ(bsp.nodes[0].children[1], -2);
    EXPECT_EQ(bsp.indexes, sample.indexes);
    EXPECT_EQ(bsp.vertices[3].position[0], 3.0f);
    EXPECT_EQ(bsp.brushes[0].numSides, 7);

    // No temporary file is left beside the result.
    EXPECT_EQ(FolderEntries(dir.path), std::vector<std::string>{"room.bsp"});
}

// A null pointer with a count of zero is a valid lump. The header is 4 bytes of magic, 4 of
// version and 17 entries of 8 bytes, 144 in all, and each empty lump points to its end.
TEST(WriteBSPFile, AllEmptyStoreGivesHeaderOnlyFile)
{
    Context ctx;
    TempDir dir;
    BSPLumpData lumps[BSP_LUMP_COUNT];
    for (BSPLumpData& lump : lumps)
        lump = {nullptr, 0};
    std::string path = dir.File("empty.bsp");
    ASSERT_TRUE(WriteBSPFile(ctx.log, lumps, path.c_str()));
    BSPFileData bsp;
    std::string error;
    ASSERT_TRUE(ReadBSPFile(path, bsp, error)) << error;
    EXPECT_EQ(bsp.fileSize, 144u);
    for (const BSPLumpEntry& entry : bsp.header.lumps) {
        EXPECT_EQ(entry.offset, 144);
        EXPECT_EQ(entry.length, 0);
    }
}

TEST(WriteBSPFile, ReplacesAnEarlierFileWithOrdinaryPermissions)
{
    Context ctx;
    TempDir dir;
    std::string path = dir.File("room.bsp");
    ASSERT_TRUE(WriteFile(path, "an earlier file"));
    SampleLumps sample;
    BSPLumpData lumps[BSP_LUMP_COUNT];
    sample.Fill(lumps);
    ASSERT_TRUE(WriteBSPFile(ctx.log, lumps, path.c_str()));

    std::string bytes;
    ASSERT_TRUE(ReadFile(path, bytes));
    EXPECT_EQ(bytes.compare(0, 4, "IBSP"), 0);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask can be read only by setting another, so it is set to zero and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022 this expects 0644. A file made by mkstemp starts out as 0600, so a writer
    // that works through such a file has to widen the mode.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// The temporary file cannot even be created: the folder is a file.
TEST(WriteBSPFile, UncreatableFileIsReportedAndNothingIsWritten)
{
    Context ctx;
    TempDir dir;
    // A path that goes through a regular file cannot be opened, not even by root, so the case does
    // not depend on the user's rights.
    ASSERT_TRUE(WriteFile(dir.File("notafolder"), "x"));
    std::string path = dir.File("notafolder/room.bsp");
    SampleLumps sample;
    BSPLumpData lumps[BSP_LUMP_COUNT];
    sample.Fill(lumps);

    LogCapture log(ctx.log);
    EXPECT_FALSE(WriteBSPFile(ctx.log, lumps, path.c_str()));
    // The whole log is compared: the open error is the single message, with no "Saving to" line
    // before it.
    EXPECT_EQ(log.text, "Couldn't open " + path + " for writing.\n");
    EXPECT_EQ(FolderEntries(dir.path), std::vector<std::string>{"notafolder"});
}

// Everything is written but the result cannot take the target's place.
TEST(WriteBSPFile, FailedReplaceRemovesTheTemporaryFile)
{
    Context ctx;
    TempDir dir;
    std::string path = dir.File("room.bsp");
    ASSERT_TRUE(std::filesystem::create_directory(path));
    // A file cannot be renamed over a directory, and the entry inside also keeps the directory
    // from being removed as an empty one.
    ASSERT_TRUE(WriteFile(path + "/keep", "kept"));
    SampleLumps sample;
    BSPLumpData lumps[BSP_LUMP_COUNT];
    sample.Fill(lumps);

    LogCapture log(ctx.log);
    EXPECT_FALSE(WriteBSPFile(ctx.log, lumps, path.c_str()));
    // Searches instead of comparing the whole log, since other messages may stand beside the error
    // here.
    EXPECT_NE(log.text.find("File " + path + " write error.\n"), std::string::npos) << log.text;
    // The directory still holds the name and no temporary file stands next to it.
    EXPECT_EQ(FolderEntries(dir.path), std::vector<std::string>{"room.bsp"});
    EXPECT_EQ(FolderEntries(path), std::vector<std::string>{"keep"});
}

// A file size limit makes the writes themselves fail, as a full disk
// does. It runs in a child process so the limit touches nothing else.
TEST(WriteBSPFile, FailedWriteLeavesTheEarlierFileByteIdentical)
{
    Context ctx;
    TempDir dir;
    std::string path = dir.File("room.bsp");
    const std::string earlier(100, 'e');
    ASSERT_TRUE(WriteFile(path, earlier));
    SampleLumps sample;
    // 200 vertices of 44 bytes make 8800, more than twice the 4096 allowed. The resize has to come
    // before Fill, which records the pointer and count.
    sample.vertices.resize(200);  // well past the limit below
    BSPLumpData lumps[BSP_LUMP_COUNT];
    sample.Fill(lumps);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the writer can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(3);
        LogCapture log(ctx.log);
        bool written = WriteBSPFile(ctx.log, lumps, path.c_str());
        bool reported = log.text.find("File " + path + " write error.\n") != std::string::npos;
        // Code 0 means the write failed and was reported, 1 that it succeeded, 2 that it failed
        // without the message; 3 is the limit that could not be set. Leaving through _exit skips
        // destructors and exit handlers, so the child does not clean up objects the parent still
        // uses.
        _exit(written ? 1 : reported ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this comes before the code is looked at.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "cannot set a file size limit here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded, 2: no write error was logged";

    std::string bytes;
    ASSERT_TRUE(ReadFile(path, bytes));
    EXPECT_EQ(bytes, earlier);
    EXPECT_EQ(FolderEntries(dir.path), std::vector<std::string>{"room.bsp"});
}
