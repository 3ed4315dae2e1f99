// Where orvalt's time goes and how it grows. First the time of each stage
// on the example maps and on generated room grids (in a child process that
// calls the compiler, for the stage timer); then the cases that show
// growth, run by the orvalt program beside this one: one brush of many
// sides, 4,000 against 20,000 brush entities; and the parse of a map of
// about 200 MB. Every run is a child process of its own under a memory and
// time limit, so that a run away case ends instead of filling the machine.
// Usage: bench_orvalt_scaling [examples folder] [megabytes of the big map]
//        [stages | brush | entities | parse: that part alone]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/cstring.h"
#include "orvalt/driver/compilemap.h"
#include "orvalt/map/mapparser.h"
#include "tests/support/mapgen.h"
#include "tests/support/testutil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long GIGABYTE = 1024LL * 1024 * 1024;

struct ChildResult {
    bool ok = false;
    bool timedOut = false;
    double seconds = 0;
    long maxRssKb = 0;
};

// The compiler's console lines would drown the tables.
void MuteOutput()
{
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
        _exit(126);
}

// Runs `work` in a child in `dir` with at most `memoryBytes` of address
// space for at most `seconds`; the child's result is its exit code.
template <typename Work>
ChildResult RunChild(const std::string& dir, long long memoryBytes, unsigned seconds, Work work)
{
    std::fflush(stdout);
    ChildResult r;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        MuteOutput();
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(memoryBytes);
        setrlimit(RLIMIT_AS, &limit);
        alarm(seconds);
        if (chdir(dir.c_str()) != 0)
            _exit(125);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.maxRssKb = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    return r;
}

bool WriteText(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// The orvalt program beside this one.
std::string OrvaltPath()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("./orvalt") : (self.parent_path() / "orvalt").string();
}

// The whole compile of `map.map` in `dir` by the orvalt program itself,
// log files and all; its exit code is the result.
ChildResult CompileInChild(const std::string& dir, long long memoryBytes, unsigned seconds)
{
    const std::string orvalt = OrvaltPath();
    return RunChild(dir, memoryBytes, seconds, [&orvalt] {
        execl(orvalt.c_str(), orvalt.c_str(), "map.map", static_cast<char*>(nullptr));
        return false;
    });
}

std::string ReadText(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

const char* Outcome(const ChildResult& r)
{
    return r.timedOut ? "time limit" : r.ok ? "compiled" : "failed";
}

// Parse, then each stage of the world flow, then the rest (submodels,
// emission, writing), in seconds; the stage timer is the compiler's own.
void PrintStages(const std::string& label, const std::string& mapPath)
{
    TempDir dir;
    std::filesystem::copy_file(mapPath, dir.File("map.map"));
    // A pipe carries the child's timings back.
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const ChildResult r = RunChild(dir.path, 4 * GIGABYTE, 600, [&] {
        close(fds[0]);
        double row[9] = {};
        const Clock::time_point start = Clock::now();
        {
            Context parseCtx;
            CString name = MakeOwningCopy("map.map");
            MapStore map;
            ParseMap(parseCtx, name, map);
        }
        row[0] = std::chrono::duration<double>(Clock::now() - start).count();
        Context ctx;
        const Clock::time_point compileStart = Clock::now();
        ctx.stages.Restart();
        const bool ok = CompileMapFile(ctx, "map.map", CompileOptions());
        const double total = std::chrono::duration<double>(Clock::now() - compileStart).count();
        const Stage stages[] = {Stage::Build, Stage::Portals, Stage::Opaque,
                                Stage::Flood, Stage::VisibleFaces, Stage::Rebuild};
        double staged = 0;
        for (int i = 0; i < 6; ++i) {
            row[1 + i] = ctx.stages.Seconds(stages[i]);
            staged += row[1 + i];
        }
        row[7] = total - staged - row[0] > 0 ? total - staged - row[0] : 0;
        row[8] = total;
        const bool sent = write(fds[1], row, sizeof row) == static_cast<ssize_t>(sizeof row);
        return ok && sent;
    });
    close(fds[1]);
    double row[9] = {};
    const bool got = read(fds[0], row, sizeof row) == static_cast<ssize_t>(sizeof row);
    close(fds[0]);
    if (!got) {
        std::printf("%-22s %s\n", label.c_str(), Outcome(r));
        return;
    }
    std::printf("%-22s %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %9ld%s\n", label.c_str(), row[0],
                row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8], r.maxRssKb,
                r.ok ? "" : "  (no output)");
}

void StageTables(const std::string& examples)
{
    std::printf("Stages (seconds; parse is timed alone, 'rest' is the compile less its stages and parse)\n");
    std::printf("%-22s %7s %7s %7s %7s %7s %7s %7s %7s %7s %9s\n", "map", "parse", "build", "portals", "opaque",
                "flood", "visible", "rebuild", "rest", "compile", "rss_kb");
    std::vector<std::filesystem::path> maps;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(examples, ec))
        if (entry.path().extension() == ".map")
            maps.push_back(entry.path());
    std::sort(maps.begin(), maps.end());
    for (const auto& path : maps)
        PrintStages(path.filename().string(), path.string());

    const int grids[][4] = {{8, 8, 2, 64}, {12, 12, 4, 300}, {16, 16, 6, 1000}};
    for (const auto& g : grids) {
        MapGenOptions options;
        options.roomsX = g[0];
        options.roomsY = g[1];
        options.roomsZ = g[2];
        options.pillars = true;
        options.brushEntities = g[3];
        TempDir dir;
        if (!WriteText(dir.File("grid.map"), GenerateRoomGridMap(options)))
            continue;
        char label[48];
        std::snprintf(label, sizeof label, "rooms %dx%dx%d +%d", g[0], g[1], g[2], g[3]);
        PrintStages(label, dir.File("grid.map"));
    }
}

// One brush of many sides: a prism and a sphere of planes. The 1 GB and
// 10 s limits are what the compile must stay within; they also end a
// compile that does not.
void ManySidedBrush()
{
    std::printf("\nOne brush of many sides (whole compile, 1 GB and 10 s at most)\n");
    std::printf("%-22s %9s %10s %s\n", "brush", "seconds", "max_rss_kb", "outcome");
    struct Case {
        const char* label;
        int sides;
        RoundBrushShape shape;
    } cases[] = {
        {"prism 1000", 1000, RoundBrushShape::Prism},  {"prism 2000", 2000, RoundBrushShape::Prism},
        {"sphere 500", 500, RoundBrushShape::Sphere},  {"sphere 1000", 1000, RoundBrushShape::Sphere},
        {"sphere 2000", 2000, RoundBrushShape::Sphere},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (!WriteText(dir.File("map.map"), GenerateRoundBrushMap(c.sides, c.shape)))
            continue;
        // The map leaks by design, so the exit code says nothing here;
        // the console's last line tells a leak from running out of memory.
        const ChildResult r = CompileInChild(dir.path, GIGABYTE, 10);
        const std::string console = ReadText(dir.File("log.txt"));
        const bool outOfMemory = console.find("Out of memory.") != std::string::npos;
        std::printf("%-22s %9.3f %10ld %s\n", c.label, r.seconds, r.maxRssKb,
                    r.timedOut ? "time limit" : outOfMemory ? "out of memory" : "ran to the end");
    }
}

void ManyEntities()
{
    std::printf("\nBrush entities in a 3x3 grid of rooms (whole compile, best of three)\n");
    std::printf("%-22s %8s %9s %10s\n", "entities", "map_kb", "seconds", "max_rss_kb");
    double seconds[2] = {0, 0};
    int row = 0;
    for (int entities : {4000, 20000}) {
        MapGenOptions options;
        options.roomsX = 3;
        options.roomsY = 3;
        options.pillars = true;
        options.brushEntities = entities;
        const std::string text = GenerateRoomGridMap(options);
        TempDir dir;
        if (!WriteText(dir.File("map.map"), text))
            continue;
        ChildResult best;
        for (int run = 0; run < 3; ++run) {
            const ChildResult r = CompileInChild(dir.path, 4 * GIGABYTE, 120);
            if (r.ok && (!best.ok || r.seconds < best.seconds))
                best = r;
        }
        seconds[row++] = best.seconds;
        std::printf("%-22d %8zu %9.3f %10ld%s\n", entities, text.size() / 1024, best.seconds, best.maxRssKb,
                    best.ok ? "" : "  (failed)");
    }
    if (seconds[0] > 0)
        std::printf("%-22s %8s %9.2f  (five times the entities)\n", "ratio", "", seconds[1] / seconds[0]);
}

void BigMapParse(int megabytes)
{
    std::printf("\nParse of a big generated map (rooms with pillars and brush entities)\n");
    std::printf("%-22s %8s %9s %10s %10s\n", "rooms", "map_mb", "seconds", "max_rss_mb", "rss/size");
    // About 5.4 KB of text a room with its pillar and a brush entity.
    const int storeys = 10;
    int side = 1;
    while (static_cast<double>(side) * side * storeys * 5.4 < megabytes * 1024.0)
        ++side;
    MapGenOptions options;
    options.roomsX = side;
    options.roomsY = side;
    options.roomsZ = storeys;
    options.pillars = true;
    options.brushEntities = side * side * storeys;
    TempDir dir;
    size_t bytes = 0;
    {
        const std::string text = GenerateRoomGridMap(options);
        bytes = text.size();
        if (!WriteText(dir.File("map.map"), text))
            return;
    }
    const ChildResult r = RunChild(dir.path, 8 * GIGABYTE, 300, [] {
        Context ctx;
        CString name = MakeOwningCopy("map.map");
        MapStore map;
        return ParseMap(ctx, name, map);
    });
    char label[48];
    std::snprintf(label, sizeof label, "%dx%dx%d", side, side, storeys);
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("%-22s %8.1f %9.3f %10.1f %10.2f%s\n", label, mb, r.seconds, r.maxRssKb / 1024.0,
                r.maxRssKb / 1024.0 / mb, r.ok ? "" : "  (failed)");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string examples = argc > 1 ? argv[1] : "examples";
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::string only = argc > 3 ? argv[3] : "";
    if (only.empty() || only == "stages")
        StageTables(examples);
    if (only.empty() || only == "brush")
        ManySidedBrush();
    if (only.empty() || only == "entities")
        ManyEntities();
    if (only.empty() || only == "parse")
        BigMapParse(megabytes > 0 ? megabytes : 200);
    return 0;
}
