/*
 * Feeds arbitrary bytes to one reader at a time (map text, portal file, .bsp, shader script, game
 * archive or MD3 model) and lists in a verdict's `problems` whatever breaks the rules its result
 * must keep. The checks that need files write them under fixed names into one work folder, run
 * orvalt's or pelmist's flow inside this process and then examine what lies on disk. Visibility
 * gets the closest look: the lump is decoded again from raw bytes, compared with a plain algorithm
 * on small inputs, and computed a second time on one thread. ReportFuzzVerdict turns a verdict
 * into libFuzzer's return value or an abort. Since the file names are shared, two checks must not
 * run at once in one process.
 */
#include "tests/fuzz/fuzzchecks.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "common/bspfile.h"
#include "common/context.h"
#include "common/cstring.h"
#include "orvalt/driver/compilemap.h"
#include "orvalt/map/gamefiles.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/mapstore.h"
#include "orvalt/map/md3model.h"
#include "orvalt/map/miscmodel.h"
#include "orvalt/map/shadertable.h"
#include "pelmist/viscompiler.h"
#include "pelmist/visibilitylump.h"
#include "tests/support/bspreader.h"
#include "tests/support/testutil.h"
#include "tests/support/visreference.h"

namespace {

// Inputs above this size are not explored: each run writes files and the
// visibility phases grow with the square of the portal count.
constexpr size_t kMaxInputBytes = 1 << 16;

// The attribute makes the compiler check the arguments against the format string; `1, 2` are the
// positions of the format and of the first argument.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // vsnprintf cuts a longer message off at 511 characters and still ends it with a zero byte, so
    // a very long shader name shortens the report and does no harm.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// One folder per process for the files of every run; removed at exit.
const std::string& WorkFolder()
{
    // Created on the first call and kept for the later ones, so a run finds the files of the run
    // before it and has to overwrite or remove them.
    static TempDir folder;
    return folder.path;
}

std::string WorkFile(const char* name) { return WorkFolder() + "/" + name; }

// Whatever the programs leave in the work folder besides the inputs and
// the outputs they name: a temporary file of an atomic write that was
// neither renamed nor removed.
void CheckNoStrayFiles(std::vector<std::string>& problems)
{
    // A check that calls this function must have its file names here, or its own inputs count as
    // strays. The archive check's game.pk3 is not listed, which is why that check deletes its file
    // before it returns.
    static const char* const kKnown[] = {"portals.bsp", "portals.prt", "header.bsp",  "header.prt",
                                         "compile.map", "compile.bsp", "compile.prt", "compile.lin"};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(WorkFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        bool known = false;
        for (const char* k : kKnown)
            known = known || name == k;
        if (!known)
            problems.push_back("a file was left behind: " + name);
    }
}

std::string Bytes(const uint8_t* data, size_t size)
{
    // An empty input may come with a null pointer, so the pointer is left alone when the size is
    // 0.
    return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

std::string ReadOrEmpty(const std::string& path)
{
    std::string bytes;
    ReadFile(path, bytes);
    return bytes;
}

int32_t Int32At(const std::string& bytes, size_t offset)
{
    // Reads in the machine's own byte order, and by memcpy because an offset taken from a file
    // need not be a multiple of 4. A value that does not lie wholly inside the bytes reads as 0,
    // so a truncated header looks like one with empty lumps.
    int32_t value = 0;
    if (offset + 4 <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

BSPLumpEntry EntryOf(const std::string& file, int lump)
{
    // The table starts after 8 bytes of magic and version, and each entry is an offset followed by
    // a length. Lump 16, for example, has its offset at byte 8 + 128 = 136 and its length at byte
    // 140.
    return BSPLumpEntry{Int32At(file, 8 + 8 * static_cast<size_t>(lump)),
                        Int32At(file, 12 + 8 * static_cast<size_t>(lump))};
}

// What pelmist's run left behind for the checks.
struct VisRun {
    // `loaded` without `written` means that the input was accepted but a phase or the write
    // failed; the caller then demands an unchanged .bsp, as it does for a refused input.
    bool loaded = false;
    bool written = false;
    int32_t clusters = 0;
    std::vector<std::pair<int32_t, int32_t>> portals;  // from, to of every forward portal kept
    std::string referenceMismatch;                      // the first row that differs from the plain algorithm's
};

// Up to this many directed portals and winding points the rows are also
// computed the plain recursive way and must come out the same; above it
// that way is too slow for a fuzz input's time limit. Any finite
// coordinates compare: both leave out a separating plane that overflows.
constexpr int32_t kReferenceMaxPortals = 96;
constexpr int32_t kReferenceMaxPoints = 512;

// pelmist's flow after its argument check, on the given processors: load,
// the four phases, the lump write, the teardown; on small inputs, when
// asked, the rows are compared with the plain algorithm's.
VisRun RunVisibility(const std::string& bspPath, const PoolProcessors& processors, bool withReference)
{
    VisRun run;
    Context ctx;
    VisCompiler vis;
    // The processor set is the one thing that differs between the two runs of a file as far as the
    // computation goes; the rows must not depend on it.
    CreateThreadPool(ctx.log, vis.pool, processors);
    run.loaded = LoadVisInput(ctx, vis, bspPath.c_str());
    if (run.loaded) {
        run.clusters = vis.clusters.count;
        // The array holds two directed portals for each one kept from the file, with the forward
        // ones in the first half, so half the count visits each portal once.
        for (int32_t j = 0; j < vis.portals.count / 2; ++j)
            run.portals.emplace_back(vis.portals.items[j].fromCluster, vis.portals.items[j].toCluster);
        // The reference is taken from the portals as loaded, before DoVis works on the same
        // structure. Coordinates that are not finite rule the comparison out.
        Reference reference;
        int64_t points = 0;
        bool finite = true;
        for (int32_t j = 0; j < vis.portals.count / 2; ++j) {
            const Winding& w = *vis.portals.items[j].winding;
            points += w.count;
            for (const Vec4& p : w)
                finite = finite && IsFiniteVec(p);
        }
        // The portal limit counts both directions while the points are counted once per pair: 96
        // directed portals are 48 forward ones, whose windings may have 512 points together.
        const bool compare = withReference && finite && vis.portals.count <= kReferenceMaxPortals &&
                             points <= kReferenceMaxPoints;
        if (compare)
            reference = ComputeReference(vis);
        if (DoVis(ctx, vis)) {
            // Without a comparison the loop does not run at all, and it ends at the first
            // differing row, since one is enough to report. The length compared is that of the
            // reference row.
            for (int32_t c = 0; compare && c < vis.clusters.count && run.referenceMismatch.empty(); ++c)
                if (std::memcmp(vis.clusters.items[c].row, reference.rows[static_cast<size_t>(c)].data(),
                                reference.rows[static_cast<size_t>(c)].size()) != 0)
                    run.referenceMismatch = Format("cluster %d's row differs from the plain algorithm's", c);
            Array<const uint8_t*> rows;
            CollectRows(vis, rows);
            run.written = WriteVisibility(ctx, vis.clusters.count, rows.items, CStr(vis.fileName));
        }
    }
    // Reached on each path, including a refused load and a failed phase, so that a long fuzzing
    // session does not pile up memory and threads.
    FreeVisCompiler(vis);
    return run;
}

bool RowBit(const std::string& file, int64_t lumpOffset, int64_t R, int64_t row, int64_t column)
{
    // The rows follow two int32 counts, R bytes each, with the lowest bit of a byte first. With R
    // = 2, row 3 and column 9 lie in byte 8 + 6 + 1 = 15 of the lump, bit 1. Nothing is checked
    // against the file's size here; the caller must have done that.
    size_t at = static_cast<size_t>(lumpOffset + 8 + row * R + column / 8);
    return (static_cast<uint8_t>(file[at]) >> (column % 8)) & 1u;
}

int32_t Root(std::vector<int32_t>& parent, int32_t c)
{
    // Each step links c to its grandparent and moves there, which shortens the chain for later
    // calls. From 0 in the chain 0, 1, 2, 3 the walk goes to 2 and then to 3, and 0 now points at
    // 2. A root is its own parent, which ends the loop.
    while (parent[static_cast<size_t>(c)] != c)
        c = parent[static_cast<size_t>(c)] = parent[static_cast<size_t>(parent[static_cast<size_t>(c)])];
    return c;
}

// Whether a lump entry shares a byte with a non-empty lump of another
// kind; pelmist must not write the visibility there.
bool OverlapsAnotherLump(const std::string& file, const BSPLumpEntry& entry)
{
    // The visibility entry would overlap itself, and an empty lump owns no bytes whatever its
    // offset says; both are passed over.
    for (int lump = 0; lump < BSP_LUMP_COUNT; ++lump) {
        const BSPLumpEntry other = EntryOf(file, lump);
        if (lump == LUMP_VISIBILITY || other.length <= 0)
            continue;
        // Ranges are half open, so a lump that starts at byte 120 does not touch one that covers
        // 100 up to 120. The sums are made in 64 bits because offset plus length from a hostile
        // header can exceed an int32.
        if (static_cast<int64_t>(other.offset) < static_cast<int64_t>(entry.offset) + entry.length &&
            static_cast<int64_t>(entry.offset) < static_cast<int64_t>(other.offset) + other.length)
            return true;
    }
    return false;
}

// The VISIBILITY lump that pelmist wrote into `before`, giving `after`:
// where it went, its size and counts, that nothing else changed, and its
// rows: each cluster sees itself and the clusters its portals lead to,
// sees only clusters joined to it by portals, and is seen back.
void CheckWrittenLump(const std::string& before, const std::string& after, const VisRun& run,
                      std::vector<std::string>& problems)
{
    // Each row is rounded up to whole bytes: 10 clusters need R = 2 bytes a row and a lump of 8 +
    // 10 * 2 = 28 bytes.
    const int64_t C = run.clusters;
    const int64_t R = (C + 7) / 8;
    const int64_t needed = 8 + C * R;
    const int64_t oldSize = static_cast<int64_t>(before.size());
    const BSPLumpEntry old = EntryOf(before, LUMP_VISIBILITY);
    // The expected place is worked out here from the old file alone, independently of pelmist's
    // own decision. An old lump is reused when it has exactly the needed size, lies behind the
    // header and inside the file, and shares no byte with another lump; otherwise the new one goes
    // at the end.
    const bool inPlace = old.length == needed && old.offset >= BSP_HEADER_SIZE &&
                         static_cast<int64_t>(old.offset) + old.length <= oldSize &&
                         !OverlapsAnotherLump(before, old);
    const int64_t offset = inPlace ? old.offset : oldSize;
    const int64_t expectedSize = inPlace ? oldSize : oldSize + needed;
    // This must come first and must return on a mismatch: the byte comparison and RowBit below
    // index `after` without further checks and rely on its having this size.
    if (static_cast<int64_t>(after.size()) != expectedSize) {
        problems.push_back(Format("file of %lld bytes became %zu, expected %lld (lump of %lld bytes %s)",
                                  static_cast<long long>(oldSize), after.size(), static_cast<long long>(expectedSize),
                                  static_cast<long long>(needed), inPlace ? "in place" : "appended"));
        return;
    }
    const BSPLumpEntry now = EntryOf(after, LUMP_VISIBILITY);
    if (now.offset != offset || now.length != needed)
        problems.push_back(Format("VISIBILITY entry (%d, %d), expected (%lld, %lld)", now.offset, now.length,
                                  static_cast<long long>(offset), static_cast<long long>(needed)));
    for (int64_t i = 0; i < oldSize; ++i) {
        const bool inLump = i >= offset && i < offset + needed;
        // Bytes 136 to 143 are the visibility lump's own table entry. It may change when the lump
        // is appended; when it is rewritten in place the entry was right already, so a change
        // there is reported too.
        const bool inEntry = !inPlace && i >= 136 && i < 144;
        if (!inLump && !inEntry && before[static_cast<size_t>(i)] != after[static_cast<size_t>(i)]) {
            problems.push_back(Format("byte %lld outside the lump changed", static_cast<long long>(i)));
            return;
        }
    }
    // With wrong counts the rows could not be decoded by C and R, so nothing below would mean
    // anything.
    if (Int32At(after, static_cast<size_t>(offset)) != C || Int32At(after, static_cast<size_t>(offset + 4)) != R) {
        problems.push_back(Format("lump counts {%d, %d}, expected {%lld, %lld}", Int32At(after, size_t(offset)),
                                  Int32At(after, size_t(offset + 4)), static_cast<long long>(C),
                                  static_cast<long long>(R)));
        return;
    }

    // A union-find forest over the clusters, each one its own root at first. Once the portals are
    // joined in, two clusters have the same root exactly when a chain of portals connects them.
    std::vector<int32_t> parent(static_cast<size_t>(C));
    std::iota(parent.begin(), parent.end(), 0);
    for (const auto& [from, to] : run.portals) {
        // Both numbers index the forest and the rows next, so they have to be in range before they
        // are used.
        if (from < 0 || from >= C || to < 0 || to >= C) {
            problems.push_back(Format("portal %d -> %d kept with a cluster outside [0, %lld)", from, to,
                                      static_cast<long long>(C)));
            return;
        }
        // Joining ignores direction, as the pair of directed portals leads both ways. The bit is
        // tested just from `from` to `to`; the symmetry test below covers the way back.
        parent[static_cast<size_t>(Root(parent, from))] = Root(parent, to);
        if (!RowBit(after, offset, R, from, to))
            problems.push_back(Format("cluster %d does not see %d through their portal", from, to));
    }
    // The limit of 20 is looked at between rows, so that a thoroughly wrong lump gives a readable
    // report; a single row may still take the list past it.
    for (int64_t r = 0; r < C && problems.size() < 20; ++r) {
        if (!RowBit(after, offset, R, r, r))
            problems.push_back(Format("cluster %lld does not see itself", static_cast<long long>(r)));
        // Runs to the end of the row's bytes and not to C, to catch set padding bits: with C = 10
        // and R = 2, columns 10 to 15 must be clear.
        for (int64_t c = 0; c < 8 * R; ++c) {
            if (!RowBit(after, offset, R, r, c))
                continue;
            // The padding case has to be first, because a column of C or more has no row and no
            // place in the forest for the cases after it.
            if (c >= C)
                problems.push_back(Format("row %lld has the padding bit %lld set", static_cast<long long>(r),
                                          static_cast<long long>(c)));
            else if (!RowBit(after, offset, R, c, r))
                problems.push_back(Format("cluster %lld sees %lld but not the other way", static_cast<long long>(r),
                                          static_cast<long long>(c)));
            else if (Root(parent, int32_t(r)) != Root(parent, int32_t(c)))
                problems.push_back(Format("cluster %lld sees %lld, which no chain of portals reaches",
                                          static_cast<long long>(r), static_cast<long long>(c)));
        }
    }
}

// pelmist on the .bsp at `bspPath` (its .prt beside it), twice: each run's
// lump is checked against the file before it, and the second, which finds
// the first's lump (in place where that is safe) and runs on one thread
// where the first ran on all, must compute the same bytes. A refused input
// leaves the file as it was.
void CheckVisibilityRuns(const std::string& bspPath, bool mustLoad, std::vector<std::string>& problems)
{
    const std::string before = ReadOrEmpty(bspPath);
    VisRun run = RunVisibility(bspPath, UsableProcessors(), true);
    const std::string after = ReadOrEmpty(bspPath);
    if (!run.loaded || !run.written) {
        // Arbitrary bytes may well be refused, so that is a problem only when the caller vouches
        // for the input, as CheckMapInput does for orvalt's own output.
        if (mustLoad)
            problems.push_back(run.loaded ? "pelmist did not write the lump" : "pelmist refused the input");
        if (!run.loaded && after != before)
            problems.push_back("pelmist refused the input but changed the .bsp");
        if (run.loaded && !run.written && after != before)
            problems.push_back("pelmist failed but changed the .bsp");
        return;
    }
    if (!run.referenceMismatch.empty())
        problems.push_back(run.referenceMismatch);
    CheckWrittenLump(before, after, run, problems);
    if (!problems.empty())
        return;

    // The reference is not computed again: equality with the first run's lump, tested below,
    // carries the first comparison over to this one.
    VisRun again = RunVisibility(bspPath, FirstProcessors(1), false);
    const std::string twice = ReadOrEmpty(bspPath);
    if (!again.loaded || !again.written) {
        problems.push_back("pelmist refused its own output on a second run");
        return;
    }
    CheckWrittenLump(after, twice, again, problems);
    // The lump may lie at different offsets in the two files, so its bytes are located through
    // each file's own entry and not compared at one position.
    const BSPLumpEntry first = EntryOf(after, LUMP_VISIBILITY);
    const BSPLumpEntry second = EntryOf(twice, LUMP_VISIBILITY);
    // An empty problem list means that both entries were found to lie inside their files; without
    // that, `compare` could throw on an offset past the end.
    if (problems.empty() &&
        after.compare(static_cast<size_t>(first.offset), static_cast<size_t>(first.length), twice,
                      static_cast<size_t>(second.offset), static_cast<size_t>(second.length)) != 0)
        problems.push_back("a second run, on one thread, computed another lump");
}

// A .bsp that only pelmist reads: a header, every lump a little pattern of
// bytes, leaf records for kFixedClusters clusters, no visibility yet. Its
// cluster count covers the cluster numbers of the example portal files.
constexpr int32_t kFixedClusters = 48;

std::string FixedBsp()
{
    // The lump table starts as zeros and is filled in while the lumps are appended behind it.
    std::string file(BSP_HEADER_SIZE, '\0');
    std::memcpy(file.data(), "IBSP", 4);
    std::memcpy(file.data() + 4, &BSP_VERSION, 4);
    for (int lump = 0; lump < BSP_LUMP_COUNT; ++lump) {
        // The lengths 3, 7, 11 and so on are never multiples of 4, so lumps also start at
        // unaligned offsets. The leaf lump is 48 records of 48 bytes, 2304 bytes in all.
        const int32_t length = lump == LUMP_LEAFS ? kFixedClusters * 48 : lump == LUMP_VISIBILITY ? 0 : 4 * lump + 3;
        // The offset is the file's size at this moment, so the entry has to be made before the
        // lump's bytes are appended.
        const int32_t entry[2] = {static_cast<int32_t>(file.size()), length};
        std::memcpy(file.data() + 8 + 8 * lump, entry, 8);
        // The value depends on both the lump and the position, so neighbouring bytes differ and a
        // shifted or overwritten lump shows up in the comparison: byte 3 of lump 2 is 62 + 21 + 1
        // = 84.
        for (int32_t i = 0; i < length; ++i)
            file.push_back(static_cast<char>(31 * lump + 7 * i + 1));
    }
    return file;
}

// Writes the machine's own byte order, the same that Int32At reads.
void AppendInt32(std::string& file, int32_t value) { file.append(reinterpret_cast<const char*>(&value), 4); }

// A portal file for CheckBspInput: clusters 0, 1, 2 in a row behind
// square portals, and a portal to cluster 40 that is kept only when the
// .bsp has that many leafs.
std::string FixedPortalFile()
{
    // The header is 12 bytes: the magic, an int32 of 0 and the record count, which
    // WindingsWithinLimit also finds at byte 8.
    std::string file = "BPRT";
    AppendInt32(file, 0);
    AppendInt32(file, 3);
    const int32_t links[3][2] = {{0, 1}, {1, 2}, {2, 40}};
    for (int p = 0; p < 3; ++p) {
        AppendInt32(file, links[p][0]);
        AppendInt32(file, links[p][1]);
        AppendInt32(file, 4);
        // The three squares stand at x = 0, 64 and 128, each 64 by 64 and facing along x, so they
        // line up and clusters can see through more than one. A record takes 12 + 4 * 12 = 60
        // bytes, the whole file 192.
        const float x = 64.0f * static_cast<float>(p);
        const float square[4][3] = {{x, 0, 0}, {x, 0, 64}, {x, 64, 64}, {x, 64, 0}};
        file.append(reinterpret_cast<const char*>(square), sizeof square);
    }
    return file;
}

// Whether every record that the bytes hold whole has at most
// FUZZ_MAX_WINDING_POINTS points.
bool WindingsWithinLimit(const std::string& prt)
{
    // Without a whole header there is no record count, hence no winding to limit; such bytes still
    // go to the reader.
    if (prt.size() < 12)
        return true;
    const int32_t count = Int32At(prt, 8);
    size_t at = 12;
    for (int32_t r = 0; r < count && at + 12 <= prt.size(); ++r) {
        const int32_t n = Int32At(prt, at + 8);
        // Judged as soon as the record's 12 byte head is there, whether or not its points follow.
        // It also bounds n before the step below, so `at` cannot run away.
        if (n > FUZZ_MAX_WINDING_POINTS)
            return false;
        // A negative count is stepped over as if the record had no points, which keeps the walk
        // moving forward; whether to refuse it is left to pelmist's reader.
        at += 12 + 12 * static_cast<size_t>(n < 0 ? 0 : n);
    }
    return true;
}

// orvalt's flow after its argument check, on the map at `path`.
bool RunMapCompiler(const std::string& path)
{
    Context ctx;
    return CompileMapFile(ctx, path.c_str(), CompileOptions());
}

// orvalt's two outputs: a .bsp whose lumps tile the file and whose indices
// all land, an entity lump that parses, and a portal file whose records
// have finite points and cluster numbers below the .bsp's leaf count (a
// leaking map's portal file numbers the leafs of the first tree, so its
// numbers need not be clusters of the final leafs). A sealed pocket's
// leafs are numbered -1.
void CheckCompilerOutput(const std::string& bspPath, const std::string& prtPath, std::vector<std::string>& problems)
{
    BSPFileData bsp;
    std::string error;
    if (!ReadBSPFile(bspPath, bsp, error)) {
        problems.push_back("unreadable .bsp: " + error);
        return;
    }
    for (const std::string& p : CheckLumpTable(bsp))
        problems.push_back("lump table: " + p);
    for (const std::string& p : CheckIndices(bsp))
        problems.push_back("indices: " + p);
    // orvalt leaves this lump empty for pelmist to fill in.
    if (!bsp.visibility.empty())
        problems.push_back("orvalt wrote a VISIBILITY lump");
    std::vector<BSPEntity> entities;
    if (!ParseEntityLump(bsp.entities, entities) || entities.empty())
        problems.push_back("entity lump does not parse");

    PortalFileData prt;
    if (!ReadPortalFile(prtPath, prt, error)) {
        problems.push_back("unreadable .prt: " + error);
        return;
    }
    const int32_t leafCount = static_cast<int32_t>(bsp.leafs.size());
    for (size_t r = 0; r < prt.records.size(); ++r) {
        const PortalFileData::Record& record = prt.records[r];
        for (int32_t cluster : {record.first, record.second}) {
            // With 10 leafs the numbers -1 to 9 pass and 10 is reported.
            if (cluster < -1 || cluster >= leafCount)
                problems.push_back(Format("portal %zu names cluster %d of %d leafs", r, cluster, leafCount));
        }
        if (record.points.size() < 3)
            problems.push_back(Format("portal %zu has %zu points", r, record.points.size()));
        for (const Vec4& point : record.points)
            if (!IsFiniteVec(point)) {
                // One report per portal is enough, so the loop over its points stops here.
                problems.push_back(Format("portal %zu has a point that is not finite", r));
                break;
            }
    }
}

}  // namespace

FuzzVerdict CheckParserInput(const uint8_t* data, size_t size)
{
    FuzzVerdict verdict;
    // The length goes into an int32 below. This check writes no files and computes no visibility,
    // so it can take far larger inputs than the others, up to 16 MiB.
    if (size >= (1u << 24)) {
        verdict.skipped = true;
        return verdict;
    }
    Context ctx;
    MapStore map;
    // The text as the loader leaves it: the bytes, then a zero byte.
    ReserveAndSetLength(map.text, static_cast<int32_t>(size));
    // memcpy must not be given a null pointer even for zero bytes, and an empty input may have
    // one.
    if (size > 0)
        std::memcpy(map.text.data, data, size);
    // The outcome is not asked for: whatever the store holds afterwards has to pass the checks
    // below, for refused text as well as for accepted text.
    ParseLoadedMap(ctx, map);

    std::vector<std::string>& problems = verdict.problems;
    CString entityText;
    for (int32_t e = 0; e < map.entities.count; ++e) {
        const MapEntity& entity = map.entities.items[e];
        // The parsed numbers are not looked at; the call is here to run ParseVector over arbitrary
        // key text, and WriteEntityText below is exercised in the same way.
        if (const CString* origin = GetKeyValue(entity, "origin")) {
            float xyz[3];
            ParseVector(*origin, xyz);
        }
        WriteEntityText(entityText, entity);
        for (int32_t b = 0; b < entity.brushes.count; ++b) {
            const MapBrush& brush = entity.brushes.items[b];
            if (brush.sides.count == 0)
                problems.push_back(Format("entity %d brush %d kept without sides", e, b));
            for (const BrushSide& side : brush.sides) {
                // Sides refer to planes and textures by their index in tables shared by the whole
                // map, so an index out of range would make later stages read outside the arrays.
                if (side.planeIndex < 0 || side.planeIndex >= map.planes.planes.count)
                    problems.push_back(Format("entity %d brush %d names plane %d of %d", e, b, side.planeIndex,
                                              map.planes.planes.count));
                if (side.textureIndex < 0 || side.textureIndex >= map.textures.textures.count)
                    problems.push_back(Format("entity %d brush %d names texture %d of %d", e, b, side.textureIndex,
                                              map.textures.textures.count));
                if (!IsFiniteVec(side.textureS) || !IsFiniteVec(side.textureT))
                    problems.push_back(Format("entity %d brush %d has a texture axis that is not finite", e, b));
            }
        }
    }
    for (const Plane& plane : map.planes.planes)
        if (!IsFiniteVec(plane)) {
            // The message names no plane, so repeating it for others would add nothing.
            problems.push_back("a plane that is not finite");
            break;
        }
    return verdict;
}

FuzzVerdict CheckPortalFileInput(const uint8_t* data, size_t size)
{
    FuzzVerdict verdict;
    const std::string prt = Bytes(data, size);
    // Besides the size, the points per winding are limited, because a small file can still
    // describe windings that make the visibility phases very slow.
    if (size > kMaxInputBytes || !WindingsWithinLimit(prt)) {
        verdict.skipped = true;
        return verdict;
    }
    const std::string bspPath = WorkFile("portals.bsp");
    // The .bsp is written anew for each input, since the run before has probably added a
    // visibility lump to it.
    if (!WriteFile(bspPath, FixedBsp()) || !WriteFile(WorkFile("portals.prt"), prt)) {
        verdict.problems.push_back("cannot write the input files in " + WorkFolder());
        return verdict;
    }
    CheckVisibilityRuns(bspPath, false, verdict.problems);
    CheckNoStrayFiles(verdict.problems);
    return verdict;
}

FuzzVerdict CheckBspInput(const uint8_t* data, size_t size)
{
    FuzzVerdict verdict;
    if (size > kMaxInputBytes) {
        verdict.skipped = true;
        return verdict;
    }
    const std::string bspPath = WorkFile("header.bsp");
    // Here the roles are swapped: the bytes become the .bsp and the portal file is fixed. pelmist
    // looks for the .prt under the same base name, so the two names must match.
    if (!WriteFile(bspPath, Bytes(data, size)) || !WriteFile(WorkFile("header.prt"), FixedPortalFile())) {
        verdict.problems.push_back("cannot write the input files in " + WorkFolder());
        return verdict;
    }
    CheckVisibilityRuns(bspPath, false, verdict.problems);
    CheckNoStrayFiles(verdict.problems);
    return verdict;
}

FuzzVerdict CheckMapInput(const uint8_t* data, size_t size)
{
    FuzzVerdict verdict;
    if (size > kMaxInputBytes) {
        verdict.skipped = true;
        return verdict;
    }
    const std::string mapPath = WorkFile("compile.map");
    const std::string bspPath = WorkFile("compile.bsp");
    const std::string prtPath = WorkFile("compile.prt");
    std::error_code ec;
    // Outputs of an earlier input would otherwise be taken for this run's by the `exists` tests
    // below. The error code keeps a missing file from throwing.
    std::filesystem::remove(bspPath, ec);
    std::filesystem::remove(prtPath, ec);
    std::filesystem::remove(WorkFile("compile.lin"), ec);
    if (!WriteFile(mapPath, Bytes(data, size))) {
        verdict.problems.push_back("cannot write the input file in " + WorkFolder());
        return verdict;
    }
    const bool compiled = RunMapCompiler(mapPath);
    // Comes before the outcome is looked at, so that a failed compile is searched for leftover
    // temporary files as well.
    CheckNoStrayFiles(verdict.problems);
    const bool haveBsp = std::filesystem::exists(bspPath, ec);
    const bool havePrt = std::filesystem::exists(prtPath, ec);
    if (!compiled) {
        // A failed compile must leave neither output, since a later step could take a half
        // finished pair for a good one.
        if (haveBsp || havePrt)
            verdict.problems.push_back(Format("orvalt failed but left %s%s", haveBsp ? "a .bsp " : "",
                                              havePrt ? "a .prt" : ""));
        return verdict;
    }
    if (!haveBsp || !havePrt) {
        verdict.problems.push_back("orvalt succeeded without writing both files");
        return verdict;
    }
    CheckCompilerOutput(bspPath, prtPath, verdict.problems);
    // pelmist runs only on output that has passed its own checks, and from here on a refusal
    // counts as a problem: what orvalt writes, pelmist has to accept.
    if (verdict.problems.empty()) {
        CheckVisibilityRuns(bspPath, true, verdict.problems);
        CheckNoStrayFiles(verdict.problems);
    }
    return verdict;
}

int ReportFuzzVerdict(const FuzzVerdict& verdict)
{
    // libFuzzer takes -1 as a request not to add the input to its corpus; 0 lets it keep the input
    // if it reached new code.
    if (verdict.skipped)
        return -1;
    if (verdict.problems.empty())
        return 0;
    // Goes to stderr, as QuietenForFuzzing has sent stdout to /dev/null.
    for (const std::string& problem : verdict.problems)
        std::fprintf(stderr, "fuzz check failed: %s\n", problem.c_str());
    // The abort is what makes libFuzzer treat the input as a crash and save it.
    std::abort();
}

void QuietenForFuzzing()
{
    // Silences what the programs print on each run; libFuzzer's own messages go to stderr and stay
    // visible.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
}

namespace {

// What holds of every shader, whatever the script said: a liquid or fog
// is never solid and always see-through.
void CheckShaderBits(const ShaderTable& table, std::vector<std::string>& problems)
{
    for (const auto& [name, info] : table.shaders) {
        const uint32_t contents = static_cast<uint32_t>(info.contentFlags);
        const uint32_t liquids = CONTENTS_WATER | CONTENTS_SLIME | CONTENTS_LAVA | CONTENTS_FOG;
        // Water with the solid bit is reported, and so is water without the translucent bit; a
        // shader with none of the four liquid bits passes whatever else it has.
        if ((contents & liquids) != 0 && ((contents & CONTENTS_SOLID) != 0 || (contents & CONTENTS_TRANSLUCENT) == 0))
            problems.push_back(Format("shader %s has contents %#x", name.c_str(), contents));
        // Compares addresses, not contents: looking a shader up by its key must lead to this very
        // record and not to another one or a copy.
        if (FindShader(table, name) != &info)
            problems.push_back("shader " + name + " is not found by its own name");
    }
}

}  // namespace

FuzzVerdict CheckShaderScriptInput(const uint8_t* data, size_t size)
{
    FuzzVerdict verdict;
    if (size > kMaxInputBytes) {
        verdict.skipped = true;
        return verdict;
    }
    ShaderTable table;
    std::string error;
    const bool ok = ParseShaderScript(reinterpret_cast<const char*>(data), size, table, error);
    if (!ok) {
        // Refusal has to be all or nothing, so shaders read before the faulty line must not stay
        // in the table.
        if (!table.shaders.empty())
            verdict.problems.push_back("a refused script left shaders behind");
        // An error text has to begin with its line number. If it has no leading digits strtol
        // gives 0, which the range test reports as well.
        const long line = std::strtol(error.c_str(), nullptr, 10);
        // One more than the newlines: "a\nb" has 2 lines, and so does "a\n", whose error may be
        // found at the end of the text, after the last newline.
        const long lines = 1 + std::count(data, data + size, static_cast<uint8_t>('\n'));
        if (line < 1 || line > lines)
            verdict.problems.push_back("the error names line " + std::to_string(line) + " of " +
                                       std::to_string(lines) + ": " + error);
    } else if (!error.empty()) {
        verdict.problems.push_back("an accepted script reported " + error);
    }
    CheckShaderBits(table, verdict.problems);
    return verdict;
}

namespace {

void CheckGameArchiveFile(const std::string& path, std::vector<std::string>& problems)
{
    Context ctx;
    GameData game;
    std::string why;
    if (!AddGameArchive(game.files, path, why)) {
        // A refused archive must leave the file table as empty as it was and say why.
        if (!game.files.entries.empty() || !game.files.sources.empty())
            problems.push_back("a refused archive left entries behind");
        if (why.empty())
            problems.push_back("an archive was refused without a reason");
        return;
    }
    std::vector<uint8_t> bytes;
    for (const auto& [key, entry] : game.files.entries) {
        if (entry.name.empty())
            problems.push_back("an entry without a name");
        // An entry that cannot be read is acceptable, as its data may be damaged; one that is read
        // must not unpack to more than 256 MiB, however small the archive was.
        if (ReadGameFile(game.files, entry.name, bytes) && bytes.size() > (256u << 20))
            problems.push_back("entry " + entry.name + " read past the size limit");
    }
    // Entries are keyed by the lower case name while the list may give names in their own case, so
    // each is lowered before it is looked up.
    for (const std::string& name : ListGameFiles(game.files, "scripts", ".shader")) {
        std::string key = name;
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (game.files.entries.count(key) == 0)
            problems.push_back("listed script " + name + " is no entry");
    }
    // Runs the script parser over whatever the archive holds as shaders; the result must keep the
    // same rules as a script given directly.
    LoadShaderScripts(ctx, game);
    CheckShaderBits(game.shaders, problems);
}

}  // namespace

FuzzVerdict CheckGameArchiveInput(const uint8_t* data, size_t size)
{
    FuzzVerdict verdict;
    if (size > kMaxInputBytes) {
        verdict.skipped = true;
        return verdict;
    }
    const std::string path = WorkFile("game.pk3");
    if (!WriteFile(path, Bytes(data, size))) {
        verdict.problems.push_back("cannot write the input file in " + WorkFolder());
        return verdict;
    }
    // The archive is closed when the check returns; then it goes.
    CheckGameArchiveFile(path, verdict.problems);
    std::error_code ec;
    // The name is unknown to CheckNoStrayFiles, so a file left here would be reported by a later
    // check in the same process.
    std::filesystem::remove(path, ec);
    return verdict;
}

namespace {

void CheckPlacedSurfaces(const MD3Model& model, int32_t frame, std::vector<std::string>& problems)
{
    ModelPlacement placement;
    // A placement that is deliberately awkward: an origin off the whole numbers, a scale that
    // differs per axis and mirrors one of them, and a turn about all three angles. Normals come
    // out at unit length only if they are normalized after the scaling.
    placement.origin = MakeVec4(-4096.0f, 512.0f, 33.5f, 1.0f);
    placement.scale = MakeVec4(2.0f, -0.5f, 3.0f, 0.0f);
    AnglesToAxes(30.0f, 200.0f, -75.0f, placement.forward, placement.left, placement.up);
    // Every surface gets texture 0 of a table of 1, so the texture indices are valid whatever the
    // model holds.
    const std::vector<int32_t> textures(model.surfaces.size(), 0);
    std::vector<ModelSurface> placed;
    // int16 coordinates at these factors stay far inside the float range.
    if (!PlaceModel(model, frame, placement, textures, 1, placed)) {
        problems.push_back(Format("frame %d could not be placed", static_cast<int>(frame)));
        return;
    }
    for (const ModelSurface& surface : placed) {
        // A surface left without triangles must not be returned at all, and the indexes must form
        // whole triangles.
        if (surface.indexes.empty() || surface.indexes.size() % 3 != 0)
            problems.push_back(Format("a placed surface has %zu indexes", surface.indexes.size()));
        for (int32_t i : surface.indexes)
            if (i < 0 || static_cast<size_t>(i) >= surface.vertices.size())
                problems.push_back(Format("a placed index %d of %zu vertices", static_cast<int>(i),
                                          surface.vertices.size()));
        for (const ModelVertex& v : surface.vertices) {
            const float length = Dot4(v.normal, v.normal);
            // Written as a negated comparison so that a NaN, which compares false with everything,
            // is reported too; the bounds test below does the same.
            if (!(std::fabs(length - 1.0f) < 1e-3f))
                problems.push_back(Format("a placed normal of squared length %g", static_cast<double>(length)));
            for (int i = 0; i < 3; ++i)
                if (!(v.position[i] >= surface.mins[i] && v.position[i] <= surface.maxs[i]))
                    problems.push_back("a placed vertex outside its surface's bounds");
        }
    }
}

}  // namespace

FuzzVerdict CheckMD3Input(const uint8_t* data, size_t size)
{
    FuzzVerdict verdict;
    if (size > kMaxInputBytes) {
        verdict.skipped = true;
        return verdict;
    }
    std::vector<std::string>& problems = verdict.problems;
    MD3Model model;
    std::string why;
    if (!ReadMD3(data, size, model, why)) {
        if (why.empty())
            problems.push_back("a refused model without a reason");
        // The caller's model must be untouched by a failed read, with no surfaces and no frame
        // count left from the part that was read.
        if (!model.surfaces.empty() || model.numFrames != 0)
            problems.push_back("a refused model left records behind");
        return verdict;
    }
    if (!why.empty())
        problems.push_back("an accepted model reported " + why);
    for (const MD3Surface& surface : model.surfaces) {
        // A vertex has 2 texture coordinates for the whole surface but 4 position and normal
        // values in each frame: 3 vertices and 2 frames make 6 and 24.
        const size_t verts = static_cast<size_t>(surface.numVerts);
        if (surface.numFrames != model.numFrames || surface.texCoords.size() != 2 * verts ||
            surface.xyzNormals.size() != 4 * verts * static_cast<size_t>(surface.numFrames) ||
            surface.indexes.size() % 3 != 0)
            problems.push_back("surface " + surface.name + " holds arrays of the wrong sizes");
        for (int32_t i : surface.indexes)
            if (i < 0 || i >= surface.numVerts)
                problems.push_back(Format("surface index %d of %d vertices", static_cast<int>(i),
                                          static_cast<int>(surface.numVerts)));
        for (float c : surface.texCoords)
            if (!std::isfinite(c))
                problems.push_back("a texture coordinate that is no number");
    }
    // The first and the last frame are the ends of the stored vertex data, where a wrong frame
    // offset would read outside it. With a single frame both calls place frame 0.
    CheckPlacedSurfaces(model, 0, problems);
    CheckPlacedSurfaces(model, model.numFrames - 1, problems);
    return verdict;
}
