// What one run of a compiler carries through its stages: the log every
// stage reports to and the clock that times the stages. `main` makes one
// and hands it down; tests and benchmarks make their own, whose log
// writes no files unless they open them.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/log.h"

// The timed stages of the map compiler's world flow; the portal stage is
// charged once for each tree. Emit and Write follow the world flow: the
// lumps of the world and the submodels, and the output files.
enum class Stage : int32_t {
    Build,
    Portals,
    Opaque,
    Flood,
    VisibleFaces,
    Rebuild,
    Emit,
    Write,
    Count,
};

// Wall-clock seconds per stage: Restart clears them, and each Charge adds
// the time since the previous Charge (or Restart) to one stage.
struct StageTimer {
    using Clock = std::chrono::steady_clock;

    double seconds[static_cast<int32_t>(Stage::Count)] = {};
    Clock::time_point last = Clock::now();

    void Restart()
    {
        for (double& s : seconds)
            s = 0;
        last = Clock::now();
    }
    void Charge(Stage stage)
    {
        const Clock::time_point now = Clock::now();
        seconds[static_cast<int32_t>(stage)] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
    double Seconds(Stage stage) const { return seconds[static_cast<int32_t>(stage)]; }
};

struct Context {
    Log log;
    StageTimer stages;
    // The width of the count column of the count lines ("%*d leafs on
    // tree."), so that a run's counts line up whatever the map's size; the
    // map compiler widens it once it knows how big the map is.
    int countWidth = 4;
};
