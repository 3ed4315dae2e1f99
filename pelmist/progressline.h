// The line that tells someone watching a long run how far it has come:
// the phase, the share of its items done and the time it still needs,
// rewritten in place at most four times a second and wiped when the phase
// ends. It goes to a terminal only, on its own descriptor, and never
// through the log: the console text and the log files stay as they are.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct ProgressLine {
    using Clock = std::chrono::steady_clock;

    int fd = -1;  // where the line goes; -1 draws nothing
    const char* phase = nullptr;
    int32_t items = 0;
    std::atomic<int32_t> done{0};
    Clock::time_point start;
    // The earliest moment of the next drawing, as clock ticks, shared by
    // all phases so that a new phase does not draw sooner either.
    std::atomic<int64_t> nextDraw{0};
    std::mutex drawing;  // one thread draws at a time; the others skip
    int32_t shown = 0;   // characters of the line now on the terminal
};

// Standard error when it is a terminal, else -1.
int ProgressDescriptor();

// "Basic Flood: 42% done, 1:05 left": the time left in the phase as the
// items done so far went; "?" until one is done. Writes at most size - 1
// characters and a terminator; returns the length.
int32_t FormatProgressLine(char* out, size_t size, const char* phase, int32_t done, int32_t items, double elapsed);

// Starts a phase of `items` items; shows nothing yet.
void BeginProgress(ProgressLine& line, const char* phase, int32_t items, ProgressLine::Clock::time_point now);

// One item is finished, from any thread; draws when a quarter of a second
// has passed since the last drawing and no other thread is drawing.
void ProgressItemDone(ProgressLine& line, ProgressLine::Clock::time_point now);

// The phase is over, every item's thread done with the line: wipes it.
void EndProgress(ProgressLine& line);
