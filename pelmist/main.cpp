// pelmist: adds cluster visibility to a BSP file from its portal file.
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "common/context.h"
#include "common/programinfo.h"
#include "pelmist/viscompiler.h"
#include "pelmist/visibilitylump.h"

namespace {

enum {
    OPTION_THREADS = OPTION_FIRST_OWN,
    OPTION_FAST,
};

const CommandOption kPelmistOptions[] = {
    {OPTION_THREADS, nullptr, "--threads", "N",
     "run on N threads, 1 to 8 (default: one for each of the first\neight processors this process may run on)"},
    {OPTION_FAST, nullptr, "--fast",
     nullptr, "rows from the basic flood alone: sound but generous, for a\nquick test compile"},
};

const ProgramInfo kPelmistInfo = {
    "pelmist",
    "Usage: pelmist [OPTIONS] BSP",
    {"Reads a .bsp file and the portal file (.prt) beside it and writes the",
     "visibility between the map's clusters into the .bsp file."},
    kPelmistOptions,
    2,
};

struct VisSettings {
    int32_t threads = 0;  // 0: as many as the processors allow
    bool fast = false;
};

// False, after the refusal, for a thread count that is no whole number
// from 1 to 8.
bool ReadVisSettings(const CommandLine& line, VisSettings& settings)
{
    for (const OptionValue& option : line.options) {
        if (option.id == OPTION_FAST)
            settings.fast = true;
        if (option.id != OPTION_THREADS)
            continue;
        const std::string& text = option.value;
        const bool digits = !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos;
        const int n = digits ? std::atoi(text.c_str()) : 0;
        if (n < 1 || n > THREAD_POOL_MAX_THREADS) {
            RefuseArguments(kPelmistInfo, "--threads takes a whole number from 1 to 8, not \"" + text + "\"");
            return false;
        }
        settings.threads = n;
    }
    return true;
}

// The first processors the process may run on, as many as asked; where
// it may run on fewer, the pool still gets the threads it was asked for.
PoolProcessors ChosenProcessors(int32_t threads)
{
    PoolProcessors usable = UsableProcessors();
    if (threads <= 0)
        return usable;
    if (threads > usable.count)
        return FirstProcessors(threads);
    usable.count = threads;
    return usable;
}

double AverageVisible(const VisCompiler& vis)
{
    const int32_t C = vis.clusters.count;
    if (C == 0)
        return 0.0;
    int64_t seen = 0;
    for (const VisCluster& cluster : vis.clusters)
        for (int32_t i = 0; cluster.row && i < cluster.rowLength; ++i)
            seen += __builtin_popcount(cluster.row[i]);
    return static_cast<double>(seen) / C;
}

// The flood's rows say what a cluster may see through its own portals;
// sight goes both ways, so what sees a cluster is seen by it too.
void MakeRowsMutual(VisCompiler& vis)
{
    const int32_t C = vis.clusters.count;
    for (int32_t c = 0; c < C; ++c) {
        uint8_t* row = vis.clusters.items[c].row;
        for (int32_t d = 0; row && d < C; ++d)
            if (row[d >> 3] & (1u << (d & 7))) {
                uint8_t* other = vis.clusters.items[d].row;
                if (other)
                    other[c >> 3] = static_cast<uint8_t>(other[c >> 3] | (1u << (c & 7)));
            }
    }
}

int ComputeVisibility(Context& ctx, const char* bspPath, const VisSettings& settings)
{
    VisCompiler vis;
    vis.fast = settings.fast;
    CreateThreadPool(ctx.log, vis.pool, ChosenProcessors(settings.threads));
    // A quiet console gets no progress line either.
    vis.progress.fd = ctx.log.console == ConsoleDetail::Quiet ? -1 : ProgressDescriptor();
    bool written = false;
    if (LoadVisInput(ctx, vis, bspPath)) {
        auto start = std::chrono::steady_clock::now();
        bool computed = DoVis(ctx, vis);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ctx.log.Print(LOG_PROGRESS, "Visibility computation took %f seconds.", seconds);
        if (computed && vis.fast)
            MakeRowsMutual(vis);
        if (computed) {
            Array<const uint8_t*> rows;
            CollectRows(vis, rows);
            written = WriteVisibility(ctx, vis.clusters.count, rows.items, CStr(vis.fileName));
        }
        if (written) {
            const VisPhaseTimes& t = vis.phaseSeconds;
            ctx.log.Print(LOG_PROGRESS,
                          "%d clusters, %d portals, average %.1f clusters visible; "
                          "front %.2f s, flood %.2f s, flow %.2f s, rows %.2f s",
                          static_cast<int>(vis.clusters.count), static_cast<int>(vis.portals.count / 2),
                          AverageVisible(vis), t.front, t.flood, t.flow, t.rows);
        }
    }
    FreeVisCompiler(vis);
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    CommandLine line;
    CommonSettings settings;
    switch (ReadProgramArguments(argc, argv, kPelmistInfo, line, settings)) {
    case ArgumentsOutcome::Answered:
        return 0;
    case ArgumentsOutcome::Refused:
        return 1;
    case ArgumentsOutcome::Run:
        break;
    }
    VisSettings vis;
    if (!ReadVisSettings(line, vis))
        return 1;

    Context ctx;
    ctx.log.console = settings.console;
    if (settings.writeLog)
        OpenLogFiles(ctx.log, settings.logFolder.c_str());
    ctx.log.Print(LOG_PROGRESS, "pelmist start up");

    // Loading checks every size against the file, so only a map too big
    // for the machine gets here; it ends with a message, not an abort.
    try {
        return ComputeVisibility(ctx, line.file.c_str(), vis);
    } catch (const std::bad_alloc&) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Out of memory.");
        return 1;
    }
}
