// Visibility compiler timings on generated grids of cells of growing size:
// seconds per phase, peak resident memory against the 3 * P * (P + 7) / 8
// bytes of the bit sets, and the speedup on 1, 2, 4 and 8 processors.
// Each run is a child process limited to the first k usable processors,
// so that its thread pool and its peak memory are its own.
//
//   bench_pelmist            every grid, every processor count
//   bench_pelmist --quick    the small grids, and the large one on 1 and 8
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "../tests/pelmist_fixtures.h"
#include "pelmist/viscompiler.h"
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

std::vector<int> UsableProcessors()
{
    std::vector<int> cpus;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int p = 0; p < CPU_SETSIZE; ++p)
            if (CPU_ISSET(p, &set))
                cpus.push_back(p);
    return cpus;
}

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
            VisCompiler vis;
            CreateThreadPool(vis.pool);
            r.threads = vis.pool.threadCount + 1;
            if (LoadVisInput(vis, bsp.c_str())) {
                auto start = std::chrono::steady_clock::now();
                r.ok = DoVis(vis);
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

struct Grid {
    const char* name;
    CellGridOptions options;
    bool large;
};

Grid MakeGrid(const char* name, int nx, int ny, int nz, double open, bool large)
{
    Grid g;
    g.name = name;
    g.options.nx = nx;
    g.options.ny = ny;
    g.options.nz = nz;
    g.options.openChance = open;
    g.options.seed = 3;
    g.large = large;
    return g;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::vector<int> usable = UsableProcessors();
    std::vector<Grid> grids = {
        MakeGrid("grid 10x10x3", 10, 10, 3, 0.7, false),
        MakeGrid("grid 20x20x3", 20, 20, 3, 0.8, false),
        MakeGrid("grid 24x24x4", 24, 24, 4, 0.85, false),
        MakeGrid("grid 36x36x4", 36, 36, 4, 0.85, true),
    };
    std::printf("%-14s %7s %7s %6s %3s %8s %8s %8s %8s %9s %8s %8s %7s\n", "map", "portals", "P", "C", "thr", "front",
                "flood", "flow", "rows", "total s", "peak MB", "sets MB", "speedup");
    for (const Grid& grid : grids) {
        int32_t clusters = 0;
        std::vector<PrtRecord> records = GenerateCellGrid(grid.options, clusters);
        TempDir dir;
        const std::string bsp = dir.File("grid.bsp");
        if (!WriteFile(bsp, MakeBspFile(clusters)) || !WriteFile(dir.File("grid.prt"), MakePortalFile(records))) {
            std::printf("%s: cannot write the input files\n", grid.name);
            return 1;
        }
        double single = 0;
        for (int k : {1, 2, 4, 8}) {
            if (k > static_cast<int>(usable.size()))
                break;
            if (quick && grid.large && k != 1 && k != 8)
                continue;
            std::vector<int> processors(usable.begin(), usable.begin() + k);
            BenchResult r = RunChild(bsp, processors);
            if (!r.ok) {
                std::printf("%s: run on %d processors failed\n", grid.name, k);
                return 1;
            }
            if (k == 1)
                single = r.total;
            const double P = r.portals;
            const double setsMB = 3.0 * P * static_cast<double>((r.portals + 7) / 8) / 1e6;
            std::printf("%-14s %7zu %7d %6d %3d %8.3f %8.3f %8.3f %8.3f %9.3f %8.1f %8.1f %7.2f\n", grid.name,
                        records.size(), r.portals, r.clusters, r.threads, r.phases.front, r.phases.flood,
                        r.phases.flow, r.phases.rows, r.total, static_cast<double>(r.peakKB) / 1024.0, setsMB,
                        single > 0 ? single / r.total : 0.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
