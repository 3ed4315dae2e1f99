// Visibility compiler timings on generated maps of growing size, grids of
// cells written directly and room maps compiled by orvalt, and on the
// example maps: seconds per phase, peak resident memory against the
// 3 * P * (P + 7) / 8 bytes of the bit sets, and the speedup on 1, 2, 4
// and 8 processors. Each run is a child process limited to the first k
// usable processors, so that its thread pool and its peak memory are its
// own.
//
//   bench_pelmist            every map, every processor count
//   bench_pelmist --quick    the small maps, and the large ones on 1 and 8
//   bench_pelmist --runs N   each figure the fastest of N runs (a shared
//                            machine's noise only ever slows a run down)
//   bench_pelmist --only S   only the maps whose name contains S
//   bench_pelmist --threads N  only the runs on N processors (1, 2, 4 or 8)
//   bench_pelmist --write D  only writes every map's .bsp and .prt into D,
//                            named after the map, for runs of pelmist itself
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "../tests/pelmist_fixtures.h"
#include "pelmist/viscompiler.h"
#include "../tests/support/mapgen.h"
#include "../tests/support/testutil.h"

namespace {

struct BenchResult {
    int32_t ok = 0;
    int32_t threads = 0;
    int32_t portals = 0;
    int32_t clusters = 0;
    VisPhaseTimes phases;
    double total = 0;
    long peakKB = 0;
};

// Runs the whole computation on `processors` processors in a child.
BenchResult RunChild(const std::string& bsp, const std::vector<int>& processors)
{
    BenchResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            dup2(quiet, 1);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int p : processors)
            CPU_SET(p, &set);
        BenchResult r;
        if (sched_setaffinity(0, sizeof set, &set) == 0) {
            Context ctx;
            VisCompiler vis;
            CreateThreadPool(ctx.log, vis.pool, UsableProcessors());
            r.threads = vis.pool.workerCount + 1;
            if (LoadVisInput(ctx, vis, bsp.c_str())) {
                auto start = std::chrono::steady_clock::now();
                r.ok = DoVis(ctx, vis);
                r.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                r.phases = vis.phaseSeconds;
                r.portals = vis.portals.count;
                r.clusters = vis.clusters.count;
            }
            FreeVisCompiler(vis);
        }
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        r.peakKB = usage.ru_maxrss;
        ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
            result = BenchResult();
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return result;
}

// One input: a synthetic grid of cells written directly, or a generated
// room map compiled by the orvalt next to this program.
struct BenchMap {
    std::string name;
    bool large = false;
    bool fromMap = false;
    std::string example;  // a map of examples/, compiled as it is
    CellGridOptions grid;
    MapGenOptions rooms;
};

BenchMap Grid(const char* name, int nx, int ny, int nz, double open, bool large)
{
    BenchMap m;
    m.name = name;
    m.grid.nx = nx;
    m.grid.ny = ny;
    m.grid.nz = nz;
    m.grid.openChance = open;
    m.grid.seed = 3;
    m.large = large;
    return m;
}

BenchMap Rooms(const char* name, int x, int y, int z, bool pillars, bool large)
{
    BenchMap m;
    m.name = name;
    m.fromMap = true;
    m.rooms.roomsX = x;
    m.rooms.roomsY = y;
    m.rooms.roomsZ = z;
    m.rooms.pillars = pillars;
    m.large = large;
    return m;
}

BenchMap Example(const char* file)
{
    BenchMap m;
    m.name = std::string("example ") + file;
    m.name.resize(m.name.size() - 4);
    m.fromMap = true;
    m.example = std::string(EXAMPLES_DIR) + "/" + file;
    return m;
}

std::string OrvaltNextToThisProgram()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "orvalt";
}

// Writes the map's .bsp and .prt into dir; the number of portal records,
// or -1.
int32_t PrepareMap(const BenchMap& map, const TempDir& dir, const std::string& orvalt)
{
    if (!map.fromMap) {
        int32_t clusters = 0;
        std::vector<PrtRecord> records = GenerateCellGrid(map.grid, clusters);
        if (!WriteFile(dir.File("map.bsp"), MakeBspFile(clusters)) ||
            !WriteFile(dir.File("map.prt"), MakePortalFile(records)))
            return -1;
        return static_cast<int32_t>(records.size());
    }
    std::string text;
    if (map.example.empty())
        text = GenerateRoomGridMap(map.rooms);
    else if (!ReadFile(map.example, text))
        return -1;
    if (access(orvalt.c_str(), X_OK) != 0 || !WriteFile(dir.File("map.map"), text))
        return -1;
    RunResult compiled = RunProgram(orvalt, {"map.map"}, dir.path);
    std::string prt;
    if (compiled.exitCode != 0 || !ReadFile(dir.File("map.prt"), prt) || prt.size() < sizeof(PortalFileHeader))
        return -1;
    PortalFileHeader header;
    std::memcpy(&header, prt.data(), sizeof header);
    return header.count;
}

// "grid 10x10x3" -> "grid_10x10x3"
std::string FileStem(const std::string& name)
{
    std::string stem = name;
    for (char& c : stem)
        if (c == ' ')
            c = '_';
    return stem;
}

int WriteMaps(const std::vector<BenchMap>& maps, const std::string& orvalt, const std::string& outDir)
{
    for (const BenchMap& map : maps) {
        TempDir dir;
        const int32_t records = PrepareMap(map, dir, orvalt);
        std::string bsp, prt;
        if (records < 0 || !ReadFile(dir.File("map.bsp"), bsp) || !ReadFile(dir.File("map.prt"), prt) ||
            !WriteFile(outDir + "/" + FileStem(map.name) + ".bsp", bsp) ||
            !WriteFile(outDir + "/" + FileStem(map.name) + ".prt", prt)) {
            std::printf("%s: cannot write its files into %s\n", map.name.c_str(), outDir.c_str());
            return 1;
        }
        std::printf("%-14s %7d portals -> %s.bsp\n", map.name.c_str(), records, FileStem(map.name).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    const char* writeDir = nullptr;
    int runs = 1;
    const char* only = "";
    int onlyThreads = 0;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[a], "--write") == 0 && a + 1 < argc) {
            writeDir = argv[++a];
        } else if (std::strcmp(argv[a], "--only") == 0 && a + 1 < argc) {
            only = argv[++a];
        } else if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc && std::atoi(argv[a + 1]) > 0) {
            runs = std::atoi(argv[++a]);
        } else if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc && std::atoi(argv[a + 1]) > 0) {
            onlyThreads = std::atoi(argv[++a]);
        } else {
            std::fprintf(stderr, "usage: bench_pelmist [--quick] [--runs N] [--only NAME] [--threads N] [--write DIR]\n");
            return 2;
        }
    }
    const std::vector<int> usable = AllowedProcessors();
    const std::string orvalt = OrvaltNextToThisProgram();
    const std::vector<BenchMap> maps = {
        Grid("grid 10x10x3", 10, 10, 3, 0.7, false),
        Grid("grid 20x20x3", 20, 20, 3, 0.8, false),
        Grid("grid 24x24x4", 24, 24, 4, 0.85, false),
        Grid("grid 36x36x4", 36, 36, 4, 0.85, true),
        Rooms("rooms 6x6x1", 6, 6, 1, true, false),
        Rooms("rooms 12x12x2", 12, 12, 2, false, false),
        Rooms("rooms 16x12x2", 16, 12, 2, true, true),
        Rooms("rooms 20x16x2", 20, 16, 2, true, true),
        Example("two_rooms.map"),
        Example("pillar_room.map"),
        Example("brush_entities.map"),
    };
    if (writeDir)
        return WriteMaps(maps, orvalt, writeDir);
    std::printf("%-14s %7s %7s %6s %3s %8s %8s %8s %8s %9s %8s %8s %7s\n", "map", "portals", "P", "C", "thr", "front",
                "flood", "flow", "rows", "total s", "peak MB", "sets MB", "speedup");
    for (const BenchMap& map : maps) {
        if (map.name.find(only) == std::string::npos)
            continue;
        TempDir dir;
        const int32_t records = PrepareMap(map, dir, orvalt);
        if (records < 0) {
            std::printf("%-14s skipped: no input (orvalt at %s?)\n", map.name.c_str(), orvalt.c_str());
            continue;
        }
        double single = 0;
        for (int k : {1, 2, 4, 8}) {
            if (k > static_cast<int>(usable.size()))
                break;
            if ((quick && map.large && k != 1 && k != 8) || (onlyThreads != 0 && k != onlyThreads))
                continue;
            std::vector<int> processors(usable.begin(), usable.begin() + k);
            BenchResult r;
            for (int run = 0; run < runs; ++run) {
                BenchResult one = RunChild(dir.File("map.bsp"), processors);
                if (!one.ok) {
                    std::printf("%s: run on %d processors failed\n", map.name.c_str(), k);
                    return 1;
                }
                if (run == 0 || one.total < r.total)
                    r = one;
            }
            if (k == 1)
                single = r.total;
            const double P = r.portals;
            const double setsMB = 3.0 * P * static_cast<double>((r.portals + 7) / 8) / 1e6;
            // Under a millisecond the clock's own cost is most of a run:
            // no speed-up is shown for such maps.
            char speedup[16] = "-";
            if (single >= 0.001 && r.total > 0)
                std::snprintf(speedup, sizeof speedup, "%.2f", single / r.total);
            std::printf("%-14s %7d %7d %6d %3d %8.3f %8.3f %8.3f %8.3f %9.3f %8.1f %8.1f %7s\n", map.name.c_str(),
                        records, r.portals, r.clusters, r.threads, r.phases.front, r.phases.flood, r.phases.flow,
                        r.phases.rows, r.total, static_cast<double>(r.peakKB) / 1024.0, setsMB, speedup);
            std::fflush(stdout);
        }
    }
    return 0;
}
