// pelmist as a program on files: where the visibility lump goes, which
// inputs are refused (and then left untouched), skipped portal records,
// the same lump on one processor and on all, and orvalt's output end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/portalfile.h"
#include "common/threadpool.h"
#include "pelmist_fixtures.h"
#include "support/bspreader.h"
#include "support/mapgen.h"
#include "support/testutil.h"

namespace {

// Runs pelmist, and orvalt before it where a map is compiled, as child processes in a temporary
// folder and judges them by exit code, output and the bytes they leave. MakeBspFile and
// MakePortalFile supply the inputs, and ReadVisLump takes the resulting lump apart into a VisLump,
// checking its layout on the way. ExpectWellFormedRows then holds the rows to the neighbour pairs
// that PortalNeighbours reads from the portal file. A VisLump owns copies of the bytes, and its C
// and R stay -1 until a lump has been read.
struct VisLump {
    BSPLumpEntry entry{};
    int32_t C = -1;
    int32_t R = -1;
    std::vector<std::vector<uint8_t>> rows;
    std::string bytes;  // the whole lump
};

// The VISIBILITY lump of a BSP file's bytes; false when the header entry
// does not describe a well-formed lump inside the file.
bool ReadVisLump(const std::string& file, VisLump& lump)
{
    // Without this check the copy below would read past the end of a short file.
    if (file.size() < sizeof(BSPHeader))
        return false;
    BSPHeader header;
    std::memcpy(&header, file.data(), sizeof header);
    lump.entry = header.lumps[LUMP_VISIBILITY];
    const BSPLumpEntry& e = lump.entry;
    // Signs are tested before the casts, since a negative offset would turn into a huge size_t.
    // The sum is made in size_t, where two 32-bit values cannot overflow on a 64-bit system. A
    // lump needs at least 8 bytes for its two counts.
    if (e.offset < 0 || e.length < 8 || static_cast<size_t>(e.offset) + static_cast<size_t>(e.length) > file.size())
        return false;
    lump.bytes = file.substr(static_cast<size_t>(e.offset), static_cast<size_t>(e.length));
    std::memcpy(&lump.C, lump.bytes.data(), 4);
    std::memcpy(&lump.R, lump.bytes.data() + 4, 4);
    // A row has one bit per cluster, rounded up to whole bytes: 3 clusters give R = 1 and a length
    // of 8 + 3 * 1 = 11, and 9 clusters give R = 2 and 26. With no clusters R is 0 and the length
    // is 8.
    if (lump.C < 0 || lump.R != (lump.C + 7) / 8 || e.length != 8 + lump.C * lump.R)
        return false;
    lump.rows.clear();
    for (int32_t c = 0; c < lump.C; ++c) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(lump.bytes.data()) + 8 + c * lump.R;
        lump.rows.emplace_back(row, row + lump.R);
    }
    return true;
}

// Bits run from the lowest upwards within each byte: cluster 10 is bit 2 of byte 1. There is no
// range check, so r and c must both lie below C.
bool RowBit(const VisLump& lump, int32_t r, int32_t c) { return (lump.rows[r][c / 8] >> (c % 8)) & 1; }

// Every row symmetric, every cluster seeing itself, and each pair of
// clusters joined by a portal record seeing each other.
void ExpectWellFormedRows(const VisLump& lump, const std::vector<std::pair<int32_t, int32_t>>& neighbours)
{
    for (int32_t r = 0; r < lump.C; ++r) {
        EXPECT_TRUE(RowBit(lump, r, r)) << r;
        // A failed ASSERT leaves only this helper, not the test that called it, and it stops a bad
        // matrix from printing a line for every pair.
        for (int32_t c = 0; c < lump.C; ++c)
            ASSERT_EQ(RowBit(lump, r, c), RowBit(lump, c, r)) << r << " " << c;
    }
    for (auto [a, b] : neighbours) {
        EXPECT_TRUE(RowBit(lump, a, b)) << a << " " << b;
        EXPECT_TRUE(RowBit(lump, b, a)) << a << " " << b;
    }
}

// The cluster pairs of a portal file's records that pelmist keeps.
std::vector<std::pair<int32_t, int32_t>> PortalNeighbours(const std::string& prt, int32_t C)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    PortalFileData file;
    std::string error;
    EXPECT_TRUE(ParsePortalFile(prt, file, error)) << error;
    // Out-of-range clusters have to be dropped here, because RowBit would index past the rows with
    // them.
    for (const PortalFileData::Record& r : file.records)
        if (r.first >= 0 && r.first < C && r.second >= 0 && r.second < C && r.points.size() >= 3)
            out.emplace_back(r.first, r.second);
    return out;
}

// Three clusters in a row along x, joined by two 64 by 64 openings at x = 64 and x = 128. The
// openings lie straight behind each other, so cluster 0 also sees cluster 2 and each of the three
// rows comes out as 0x07.
std::vector<PrtRecord> Corridor3()
{
    return {AxisPolygon(0, 1, 0, 64.0f, 0, 0, 64, 64), AxisPolygon(1, 2, 0, 128.0f, 0, 0, 64, 64)};
}

RunResult RunPelmist(const TempDir& dir, const std::string& bsp, const std::string& cpus = "")
{
    // An empty cpus means no restriction; otherwise taskset pins the process. Both ways run inside
    // the temporary folder, which is why the expected messages show bare names such as m.bsp.
    if (cpus.empty())
        return RunProgram(PELMIST_EXE, {bsp}, dir.path);
    return RunProgram("/usr/bin/taskset", {"-c", cpus, PELMIST_EXE, bsp}, dir.path);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string FirstProcessor()
{
    // Processor 0 may be outside the set this process is allowed to use, and taskset could not pin
    // to it then, so the first allowed one is taken.
    const std::vector<int> allowed = AllowedProcessors();
    return std::to_string(allowed.empty() ? 0 : allowed.front());
}

}  // namespace

// Two runs on the same file: the first finds no lump and appends one, the second finds one of the
// right size and writes over it. The file must therefore grow once and then stay byte for byte the
// same.
TEST(PelmistFiles, FreshFileGetsTheLumpAppendedThenRewrittenInPlace)
{
    TempDir dir;
    const std::string original = MakeBspFile(3);
    ASSERT_TRUE(WriteFile(dir.File("m.bsp"), original));
    ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile(Corridor3())));

    RunResult first = RunPelmist(dir, "m.bsp");
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_FALSE(Contains(first.output, "already contains")) << first.output;
    EXPECT_FALSE(Contains(first.output, "unusable")) << first.output;
    // The progress lines, in their order.
    size_t at = 0;
    for (const char* line : {"pelmist start up\n", "Thread pool running", "Reading 2 portals from m.prt.\n",
                             "Allocation and infront Precomputation...\n", "Basic Flood...\n", "Visibility Flow...\n",
                             "Cluster Visibility...\n", "Visibility computation took ", "Saving to m.bsp.\n"}) {
        // Searching from the previous match makes this a check of order as well as presence.
        size_t found = first.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << first.output;
        at = found;
    }
    std::string once;
    ASSERT_TRUE(ReadFile(dir.File("m.bsp"), once));
    // The lump adds two 4-byte counts and one byte for each of the 3 rows.
    ASSERT_EQ(once.size(), original.size() + 8 + 3);
    // The header is left out of the comparison because its visibility entry has to change.
    EXPECT_EQ(once.compare(sizeof(BSPHeader), original.size() - sizeof(BSPHeader), original, sizeof(BSPHeader)), 0);
    VisLump lump;
    ASSERT_TRUE(ReadVisLump(once, lump));
    EXPECT_EQ(lump.entry.offset, static_cast<int32_t>(original.size()));
    // C = 3 and R = 1 as little-endian words, then three rows with bits 0 to 2 set. The length of
    // 11 must be given, as the string would otherwise end at the first zero byte.
    EXPECT_EQ(lump.bytes, std::string("\x03\0\0\0\x01\0\0\0\x07\x07\x07", 11));

    RunResult second = RunPelmist(dir, "m.bsp");
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(Contains(second.output, "BSP file already contains visibility information.\n")) << second.output;
    EXPECT_FALSE(Contains(second.output, "unusable")) << second.output;
    std::string twice;
    ASSERT_TRUE(ReadFile(dir.File("m.bsp"), twice));
    EXPECT_EQ(twice, once);
}

// The update copies the file around the old lump, not through it: what
// lies behind the lump must come through unchanged, and the lump's old
// bytes must be gone.
TEST(PelmistFiles, LumpInPlaceBetweenOtherLumpsKeepsWhatFollows)
{
    TempDir dir;
    // The old lump begins right behind the leaf records, 3 of 48 bytes each after the header.
    const int32_t visAt = BSP_HEADER_SIZE + 3 * 48;
    // The padding holds the 11 bytes of the old lump and the 29 bytes of the lump behind it.
    std::string original = MakeBspFile(3, 11, visAt, 11 + 29);
    BSPHeader header;
    std::memcpy(&header, original.data(), sizeof header);
    // Gives the 29 bytes an owner in the header, so they are a real lump and not loose space.
    header.lumps[LUMP_LIGHT_GRID] = BSPLumpEntry{visAt + 11, 29};
    std::memcpy(original.data(), &header, sizeof header);
    // The new lump has no 0xee byte, so any old byte left over would show.
    for (int32_t i = 0; i < 11; ++i)
        original[static_cast<size_t>(visAt + i)] = static_cast<char>(0xee);
    // The values run from 1 to 197 in steps of 7 and are all different, so a byte that is moved,
    // swapped or lost is noticed.
    for (int32_t i = 0; i < 29; ++i)
        original[static_cast<size_t>(visAt + 11 + i)] = static_cast<char>(i * 7 + 1);
    ASSERT_TRUE(WriteFile(dir.File("m.bsp"), original));
    ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile(Corridor3())));

    RunResult run = RunPelmist(dir, "m.bsp");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(Contains(run.output, "unusable")) << run.output;
    std::string after;
    ASSERT_TRUE(ReadFile(dir.File("m.bsp"), after));
    std::string expected = original;
    // 11 bytes take the place of 11, so the file keeps its size and the following lump its offset.
    expected.replace(static_cast<size_t>(visAt), 11, std::string("\x03\0\0\0\x01\0\0\0\x07\x07\x07", 11));
    EXPECT_EQ(after, expected);
}

// Three clusters need exactly 11 bytes. The old space is used again only when its length is 11 and
// it lies inside the file clear of the header and the leafs; each row breaks one of these
// conditions, and the run must then append and still succeed.
TEST(PelmistFiles, LumpOfAnotherSizeOrOutsideTheFileIsAppended)
{
    struct Case {
        const char* name;
        int32_t visLength, visOffset, padding;
    };
    const int32_t end = BSP_HEADER_SIZE + 3 * 48;
    const Case cases[] = {
        {"smaller old lump", 5, end, 5},
        {"larger old lump", 40, end, 40},
        {"right size, past the end", 11, end + 100, 0},
        {"right size, over the header", 11, 0, 0},
        {"right size, negative offset", 11, -8, 0},
        // Writing there would destroy the leaf records it lies on.
        {"right size, over the leafs", 11, BSP_HEADER_SIZE + 48, 0},
        {"right size, across the end of the leafs", 11, end - 5, 11},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string original = MakeBspFile(3, c.visLength, c.visOffset, c.padding);
        // Patched into the finished header, so the entry holds -8 whatever MakeBspFile makes of a
        // negative argument.
        if (c.visOffset < 0) {
            BSPHeader header;
            std::memcpy(&header, original.data(), sizeof header);
            header.lumps[LUMP_VISIBILITY].offset = c.visOffset;
            std::memcpy(original.data(), &header, sizeof header);
        }
        ASSERT_TRUE(WriteFile(dir.File("m.bsp"), original));
        ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile(Corridor3())));
        RunResult run = RunPelmist(dir, "m.bsp");
        EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, "BSP file already contains visibility information.\n")) << c.name;
        // Old space that cannot take the lump, whatever its size, is reported.
        EXPECT_TRUE(Contains(run.output, "Found unusable space reserved for visibility.\nFor optimal results, recompile "
                                         "the .map file again.\n"))
            << c.name << "\n" << run.output;
        std::string after;
        ASSERT_TRUE(ReadFile(dir.File("m.bsp"), after));
        // The old space is not given back, not even the 40 bytes that would have been large
        // enough: the file grows by the full 11.
        ASSERT_EQ(after.size(), original.size() + 11) << c.name;
        // Nothing but the header's entry and the new lump changed.
        EXPECT_EQ(after.compare(sizeof(BSPHeader), original.size() - sizeof(BSPHeader), original, sizeof(BSPHeader),
                                std::string::npos),
                  0)
            << c.name;
        VisLump lump;
        ASSERT_TRUE(ReadVisLump(after, lump)) << c.name;
        EXPECT_EQ(lump.entry.offset, static_cast<int32_t>(original.size())) << c.name;
        EXPECT_EQ(lump.C, 3);
    }
}

// Every case must end with exit code 1, its own message and a .bsp equal to the one written. The
// readingLine flag also fixes when the fault is found: problems with the .bsp or the portal header
// come before the "Reading" line, problems inside the records after it.
TEST(PelmistFiles, RefusedInputsLeaveTheBspUntouched)
{
    const std::string bsp = MakeBspFile(3);
    const std::string prt = MakePortalFile(Corridor3());
    // Takes the file by value, edits a copy of its header through the callback and returns the
    // result, so the good bsp above stays as it is for the other cases.
    auto withHeader = [](std::string file, auto change) {
        BSPHeader h;
        std::memcpy(&h, file.data(), sizeof h);
        change(h);
        std::memcpy(file.data(), &h, sizeof h);
        return file;
    };
    // Overwrites one 4-byte word of a good portal file. The version word is at 4 and the record
    // count at 8; records start at 12, each with two cluster numbers and then its point count,
    // which puts the first point count at 12 + 8.
    auto portalWord = [&](size_t offset, int32_t value) {
        std::string p = prt;
        std::memcpy(p.data() + offset, &value, 4);
        return p;
    };
    struct Case {
        const char* name;
        std::string bsp;  // empty: no .bsp file
        std::string prt;  // empty: no .prt file
        const char* message;
        bool readingLine;  // the "Reading" line comes before the message
    };
    // The cases below keep pointers into these two strings, so both must live until the loop is
    // done.
    const std::string badPrt = "File m.prt is not a valid binary portal file.\n";
    const std::string badBsp = "File m.bsp is not a valid BSP File.\n";
    // A record of 4 points takes 12 + 4 * 12 = 60 bytes, so cutting at 12 + 60 leaves one whole
    // record while the count still says 2. The huge counts must be refused by comparing them with
    // the bytes that are there: 0x7ffffff0 points of 12 bytes would overflow a 32-bit size.
    const Case cases[] = {
        {"missing bsp", "", prt, "File m.bsp not found!.\n", false},
        {"missing prt", bsp, "", "File m.prt not found!.\n", false},
        {"bsp magic", "XBSP" + bsp.substr(4), prt, badBsp.c_str(), false},
        {"bsp version 45", withHeader(bsp, [](BSPHeader& h) { h.version = 45; }), prt,
         "File m.bsp is wrong version - expected 46, got 45.\n", false},
        {"bsp shorter than its header", bsp.substr(0, 100), prt, badBsp.c_str(), false},
        {"leafs past the end", withHeader(bsp, [](BSPHeader& h) { h.lumps[LUMP_LEAFS].length = 48000; }), prt,
         badBsp.c_str(), false},
        {"leafs at a negative offset", withHeader(bsp, [](BSPHeader& h) { h.lumps[LUMP_LEAFS].offset = -4; }), prt,
         badBsp.c_str(), false},
        {"leafs of negative length", withHeader(bsp, [](BSPHeader& h) { h.lumps[LUMP_LEAFS].length = -48; }), prt,
         badBsp.c_str(), false},
        {"prt magic", bsp, "BPRX" + prt.substr(4), badPrt.c_str(), false},
        {"prt version word", bsp, portalWord(4, 1), badPrt.c_str(), false},
        {"prt negative count", bsp, portalWord(8, -1), badPrt.c_str(), false},
        {"prt shorter than its header", bsp, prt.substr(0, 8), badPrt.c_str(), false},
        {"prt truncated inside a record", bsp, prt.substr(0, prt.size() - 5), badPrt.c_str(), true},
        {"prt truncated between records", bsp, prt.substr(0, 12 + 60), badPrt.c_str(), true},
        {"prt huge count", bsp, portalWord(8, 0x7fffffff), badPrt.c_str(), true},
        {"prt huge point count", bsp, portalWord(12 + 8, 0x7ffffff0), badPrt.c_str(), true},
        {"prt negative point count", bsp, portalWord(12 + 8, -3), badPrt.c_str(), true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (!c.bsp.empty()) {
            ASSERT_TRUE(WriteFile(dir.File("m.bsp"), c.bsp));
        }
        if (!c.prt.empty()) {
            ASSERT_TRUE(WriteFile(dir.File("m.prt"), c.prt));
        }
        RunResult run = RunPelmist(dir, "m.bsp");
        EXPECT_EQ(run.exitCode, 1) << c.name;
        size_t message = run.output.find(c.message);
        EXPECT_NE(message, std::string::npos) << c.name << "\n" << run.output;
        size_t reading = run.output.find("Reading ");
        // Compared in both directions: a "Reading" line where none belongs fails as well.
        EXPECT_EQ(reading != std::string::npos, c.readingLine) << c.name << "\n" << run.output;
        if (c.readingLine) {
            EXPECT_LT(reading, message) << c.name;
        }
        // Neither the computing nor the saving stage may be reached once an input is refused.
        EXPECT_FALSE(Contains(run.output, "Visibility computation")) << c.name;
        EXPECT_FALSE(Contains(run.output, "Saving")) << c.name;
        std::string after;
        if (!c.bsp.empty() && ReadFile(dir.File("m.bsp"), after)) {
            EXPECT_EQ(after, c.bsp) << c.name;
        }
    }
}

// The file is given both an old visibility lump and a leaf lump that runs past its end, so one run
// prints the note as well as the error and their order can be compared.
TEST(PelmistFiles, LeafCheckComesAfterTheNoteAboutOldVisibility)
{
    TempDir dir;
    std::string bsp = MakeBspFile(3, 11);
    BSPHeader h;
    std::memcpy(&h, bsp.data(), sizeof h);
    // 1048576 bytes of leafs, far more than this file holds.
    h.lumps[LUMP_LEAFS].length = 1 << 20;
    std::memcpy(bsp.data(), &h, sizeof h);
    ASSERT_TRUE(WriteFile(dir.File("m.bsp"), bsp));
    ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile(Corridor3())));
    RunResult run = RunPelmist(dir, "m.bsp");
    EXPECT_EQ(run.exitCode, 1);
    size_t note = run.output.find("BSP file already contains visibility information.");
    size_t bad = run.output.find("File m.bsp is not a valid BSP File.");
    ASSERT_NE(note, std::string::npos) << run.output;
    ASSERT_NE(bad, std::string::npos) << run.output;
    EXPECT_LT(note, bad);
}

TEST(PelmistFiles, InvalidRecordsAreSkippedWithoutTakingANumber)
{
    // Between the two real portals of a 3-cluster corridor: a sealed
    // pocket's record (-1), a cluster past the leaf count, a 2-point
    // record and one whose points are all on a line. A record whose first
    // three corners are collinear still has a plane from its fourth.
    std::vector<PrtRecord> records = Corridor3();
    // -1 lies below the first cluster. The next record names cluster 3, one past the last, as 3
    // leafs are numbered 0 to 2.
    PrtRecord pocket = AxisPolygon(-1, 1, 0, 32.0f, 0, 0, 64, 64);
    PrtRecord past = AxisPolygon(2, 3, 0, 192.0f, 0, 0, 64, 64);
    PrtRecord twoPoints;
    twoPoints.first = 0, twoPoints.second = 1;
    twoPoints.points = {{64, 0, 0}, {64, 64, 0}};
    PrtRecord line;
    line.first = 1, line.second = 2;
    // There are enough points for a polygon, but they all lie along y and span no plane, so the
    // point count alone cannot decide which records are kept.
    line.points = {{128, 0, 0}, {128, 32, 0}, {128, 64, 0}, {128, 96, 0}};
    // 2 -> 0 with a corner left on its first edge: the plane comes from
    // corners 0, 2 and 3.
    PrtRecord bent;
    bent.first = 2, bent.second = 0;
    bent.points = {{16, 0, 0}, {16, 0, 32}, {16, 0, 64}, {16, 64, 64}, {16, 64, 0}};
    // Placed between the two real portals, so the second of them comes after the skipped records.
    // If a skipped record used up a portal number, everything behind it would be off.
    records.insert(records.begin() + 1, {pocket, past, twoPoints, line, bent});

    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("m.bsp"), MakeBspFile(3)));
    ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile(records)));
    RunResult run = RunPelmist(dir, "m.bsp");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The count in this line is that of the file, 2 + 5 records, before any are skipped. Only 4
    // are dropped afterwards, because the bent one is kept.
    size_t reading = run.output.find("Reading 7 portals from m.prt.\n");
    size_t skipped = run.output.find("LoadVisInput: skipped 4 invalid portals.\n");
    ASSERT_NE(reading, std::string::npos) << run.output;
    ASSERT_NE(skipped, std::string::npos) << run.output;
    EXPECT_LT(reading, skipped);
    std::string after;
    ASSERT_TRUE(ReadFile(dir.File("m.bsp"), after));
    VisLump lump;
    ASSERT_TRUE(ReadVisLump(after, lump));
    ASSERT_EQ(lump.C, 3);
    // The pair 2 and 0 stands for the bent record, the other two for the corridor.
    ExpectWellFormedRows(lump, {{0, 1}, {1, 2}, {2, 0}});
}

// No clusters is not an error: the run skips the flood stages, still saves and exits with 0. The
// lump is then its two counts alone, C = 0 and R = 0, which makes 8 zero bytes.
TEST(PelmistFiles, NoLeafRecordsWriteTheEmptyLump)
{
    TempDir dir;
    const std::string original = MakeBspFile(0);
    ASSERT_TRUE(WriteFile(dir.File("m.bsp"), original));
    ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile({})));
    RunResult run = RunPelmist(dir, "m.bsp");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "DoVis: No clusters on map m.bsp.\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Visibility computation took ")) << run.output;
    EXPECT_FALSE(Contains(run.output, "Basic Flood")) << run.output;
    std::string after;
    ASSERT_TRUE(ReadFile(dir.File("m.bsp"), after));
    VisLump lump;
    ASSERT_TRUE(ReadVisLump(after, lump));
    EXPECT_EQ(lump.bytes, std::string(8, '\0'));
    EXPECT_EQ(after.size(), original.size() + 8);
}

TEST(PelmistFiles, PortalFileNameComesFromTheLastDot)
{
    TempDir dir;
    // A dot in a folder name is not an extension: maps.v1/box -> maps.v1/box.prt.
    std::filesystem::create_directory(dir.File("maps.v1"));
    ASSERT_TRUE(WriteFile(dir.File("maps.v1/box"), MakeBspFile(3)));
    ASSERT_TRUE(WriteFile(dir.File("maps.v1/box.prt"), MakePortalFile(Corridor3())));
    RunResult run = RunPelmist(dir, "maps.v1/box");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Cutting the path at its last dot without looking at the folder would give maps.prt instead,
    // which does not exist here.
    EXPECT_TRUE(Contains(run.output, "Reading 2 portals from maps.v1/box.prt.\n")) << run.output;
}

namespace {
// pelmist in `dir` with files limited to `maxBytes`, writes past it failing
// (EFBIG) instead of raising SIGXFSZ. The exit code, or -1.
int RunPelmistWithFileLimit(const TempDir& dir, const std::string& bsp, int64_t maxBytes)
{
    RunLimits limits;
    limits.fileSizeLimit = maxBytes;
    return RunProgram(PELMIST_EXE, {bsp}, dir.path, limits).exitCode;
}
}  // namespace

TEST(PelmistFiles, FailedWriteLeavesTheHeaderAsItWas)
{
    // The file ends 4 bytes before the size limit: the appended lump cannot
    // be written whole, and the header must not point at it.
    TempDir dir;
    // The padding brings the file to exactly 1020 bytes. Under the limit of 1024 only 4 of the
    // lump's 11 bytes fit.
    const std::string original = MakeBspFile(3, 0, -1, 1020 - BSP_HEADER_SIZE - 3 * 48);
    ASSERT_EQ(original.size(), 1020u);
    ASSERT_TRUE(WriteFile(dir.File("m.bsp"), original));
    ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile(Corridor3())));
    EXPECT_EQ(RunPelmistWithFileLimit(dir, "m.bsp", 1024), 1);
    std::string after;
    ASSERT_TRUE(ReadFile(dir.File("m.bsp"), after));
    // Part of the lump may have reached the end of the file, so neither the size nor the tail is
    // compared, only the header.
    ASSERT_GE(after.size(), sizeof(BSPHeader));
    // This holds only if the header is written after the lump has been written in full; the other
    // order would leave an entry pointing at missing bytes.
    EXPECT_EQ(after.compare(0, sizeof(BSPHeader), original, 0, sizeof(BSPHeader)), 0);
    std::string log;
    ASSERT_TRUE(ReadFile(dir.File("log.txt"), log));
    EXPECT_TRUE(Contains(log, "File m.bsp write error.\n")) << log;
}

// The result must not depend on how work is shared between threads. Run 0 is pinned to one
// processor and run 1 may use all that are allowed, each in a folder of its own, and the two lumps
// must be equal byte for byte.
TEST(PelmistFiles, SameLumpOnOneProcessorAndOnAllForACellGrid)
{
    CellGridOptions o;
    o.nx = 12, o.ny = 10, o.nz = 3, o.seed = 21, o.unusedClusters = 5;
    int32_t C = 0;
    // C is filled in by the generator, and the .bsp below needs that many leafs for the portal
    // records to be in range.
    std::vector<PrtRecord> records = GenerateCellGrid(o, C);
    std::string lumps[2];
    for (int run = 0; run < 2; ++run) {
        TempDir dir;
        ASSERT_TRUE(WriteFile(dir.File("m.bsp"), MakeBspFile(C)));
        ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile(records)));
        RunResult result = RunPelmist(dir, "m.bsp", run == 0 ? FirstProcessor() : "");
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // The pool never has more threads than THREAD_POOL_MAX_THREADS, however many processors
        // are allowed.
        const size_t threads = run == 0 ? 1 : std::min<size_t>(AllowedProcessors().size(), THREAD_POOL_MAX_THREADS);
        // Checks that the pinning took effect; otherwise both runs could use the same number of
        // threads and the comparison would say nothing.
        EXPECT_TRUE(Contains(result.output, "Thread pool running " + std::to_string(threads) + " threads."))
            << result.output;
        std::string after;
        ASSERT_TRUE(ReadFile(dir.File("m.bsp"), after));
        VisLump lump;
        ASSERT_TRUE(ReadVisLump(after, lump));
        ExpectWellFormedRows(lump, PortalNeighbours(MakePortalFile(records), C));
        lumps[run] = lump.bytes;
    }
    EXPECT_EQ(lumps[0], lumps[1]);
}

namespace {
// pelmist on orvalt's output for `map` in dir; the lump and the portal
// file's neighbours.
bool AddVisibility(const TempDir& dir, const std::string& map, const std::string& cpus, VisLump& lump,
                   std::vector<std::pair<int32_t, int32_t>>& neighbours)
{
    // Swaps the map's extension for those of the compiler's two outputs: rooms.map leads to
    // rooms.bsp and rooms.prt.
    const std::string base = map.substr(0, map.rfind('.'));
    RunResult vis = RunPelmist(dir, base + ".bsp", cpus);
    EXPECT_EQ(vis.exitCode, 0) << map << "\n" << vis.output;
    std::string bsp, prt;
    // An ASSERT cannot be used in a function that returns a value, so failures are handed back as
    // false for the caller to assert on.
    if (vis.exitCode != 0 || !ReadFile(dir.File(base + ".bsp"), bsp) || !ReadFile(dir.File(base + ".prt"), prt))
        return false;
    if (!ReadVisLump(bsp, lump))
        return false;
    // Needs lump.C, and so has to follow ReadVisLump.
    neighbours = PortalNeighbours(prt, lump.C);
    return true;
}
}  // namespace

TEST(PelmistFiles, SameLumpOnOneProcessorAndOnAllForAGeneratedMap)
{
    MapGenOptions options;
    options.roomsX = 12;
    options.roomsY = 12;
    options.roomsZ = 2;
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("rooms.map"), GenerateRoomGridMap(options)));
    RunResult compiled = RunProgram(ORVALT_EXE, {"rooms.map"}, dir.path);
    ASSERT_EQ(compiled.exitCode, 0) << compiled.output;
    // Both runs start from the same fresh compiler output.
    std::string fresh;
    // The first run writes its lump into rooms.bsp. Without this copy the second would start from
    // a file that already has one and take the in-place path.
    ASSERT_TRUE(ReadFile(dir.File("rooms.bsp"), fresh));
    std::string lumps[2];
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(WriteFile(dir.File("rooms.bsp"), fresh));
        VisLump lump;
        std::vector<std::pair<int32_t, int32_t>> neighbours;
        ASSERT_TRUE(AddVisibility(dir, "rooms.map", run == 0 ? FirstProcessor() : "", lump, neighbours));
        // Guards against a generated map so small that one thread and many would hardly differ.
        EXPECT_GT(neighbours.size(), 1000u);
        ExpectWellFormedRows(lump, neighbours);
        lumps[run] = lump.bytes;
    }
    EXPECT_EQ(lumps[0], lumps[1]);
}

TEST(PelmistFiles, EveryExampleMapEndToEnd)
{
    int compiled = 0;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() != ".map")
            continue;
        TempDir dir;
        const std::string name = entry.path().filename().string();
        // Works on a copy, so the compilers write their output beside it and not into the examples
        // folder.
        std::filesystem::copy_file(entry.path(), dir.File(name));
        // Maps the compiler refuses (an example shows a map with nothing
        // reachable) leave nothing for the visibility compiler.
        RunResult map = RunProgram(ORVALT_EXE, {name}, dir.path);
        if (map.exitCode != 0) {
            std::printf("%s: not compiled\n", name.c_str());
            continue;
        }
        ++compiled;
        VisLump lump;
        std::vector<std::pair<int32_t, int32_t>> neighbours;
        ASSERT_TRUE(AddVisibility(dir, name, "", lump, neighbours)) << name;
        // With no clusters the row checks below would have nothing to look at and would pass.
        EXPECT_GT(lump.C, 0) << name;
        ExpectWellFormedRows(lump, neighbours);
    }
    // An empty folder, or one where every map is refused, would otherwise count as success.
    EXPECT_GT(compiled, 0) << "no compiled maps in " << EXAMPLES_DIR;
}
