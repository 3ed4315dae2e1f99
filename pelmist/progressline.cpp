/*
 * Counts finished items from several threads and now and then turns the count into a line of text
 * on a terminal. BeginProgress sets plain fields that ProgressItemDone reads without a lock, so it
 * has to run before the phase's items do, and EndProgress after them. The count and the next
 * drawing time are atomics, so a call that comes too early returns without touching the mutex;
 * `shown` is used only while `drawing` is held.
 */
#include "progressline.h"

#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

int64_t Ticks(ProgressLine::Clock::time_point t) { return t.time_since_epoch().count(); }

// "\r", the new text, then blanks over what is left of the old one and
// "\r" again, so that the cursor rests at the start of the line.
void Redraw(ProgressLine& line, const char* text, int32_t length)
{
    char out[256];
    int32_t at = 0;
    out[at++] = '\r';
    for (int32_t i = 0; i < length && at < static_cast<int32_t>(sizeof out) - 2; ++i)
        out[at++] = text[i];
    const int32_t written = at - 1;
    // With 30 characters shown and 25 new ones, 5 blanks follow; an empty text blanks all 30. The
    // loop bounds keep one byte free for the closing return.
    for (int32_t i = written; i < line.shown && at < static_cast<int32_t>(sizeof out) - 1; ++i)
        out[at++] = ' ';
    if (at > written + 1)
        out[at++] = '\r';
    WriteAll(line.fd, out, static_cast<size_t>(at));
    line.shown = written;
}

}  // namespace

int ProgressDescriptor() { return isatty(STDERR_FILENO) ? STDERR_FILENO : -1; }

int32_t FormatProgressLine(char* out, size_t size, const char* phase, int32_t done, int32_t items, double elapsed)
{
    if (size == 0)
        return 0;
    // Widened to 64 bits because 100 * done passes the int32_t range above some 21 million items.
    const int32_t percent = items > 0 ? static_cast<int32_t>(100 * static_cast<int64_t>(done) / items) : 100;
    char left[32] = "?";
    if (done > 0 && done <= items && elapsed >= 0) {
        // Bounded before the conversion: a phase that seems to need more
        // than a thousand hours shows as that many.
        const double estimate = elapsed * static_cast<double>(items - done) / static_cast<double>(done);
        const int64_t seconds = static_cast<int64_t>(std::ceil(std::fmin(estimate, 3.6e6)));
        if (seconds >= 3600)
            std::snprintf(left, sizeof left, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                          static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
        else
            std::snprintf(left, sizeof left, "%lld:%02lld", static_cast<long long>(seconds / 60),
                          static_cast<long long>(seconds % 60));
    }
    const int n = std::snprintf(out, size, "%s: %d%% done, %s left", phase, percent, left);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf returns the length the whole text needed, so a cut text is reported as the size - 1
    // characters really in `out`.
    return static_cast<int32_t>(static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1));
}

void BeginProgress(ProgressLine& line, const char* phase, int32_t items, ProgressLine::Clock::time_point now)
{
    line.phase = phase;
    line.items = items;
    line.done.store(0, std::memory_order_relaxed);
    line.start = now;
    // Nothing for the first quarter second of a phase: short phases pass
    // without a flicker.
    const int64_t earliest = Ticks(now + kRedrawInterval);
    if (line.nextDraw.load(std::memory_order_relaxed) < earliest)
        line.nextDraw.store(earliest, std::memory_order_relaxed);
}

void ProgressItemDone(ProgressLine& line, ProgressLine::Clock::time_point now)
{
    if (line.fd < 0)
        return;
    const int32_t done = line.done.fetch_add(1, std::memory_order_relaxed) + 1;
    if (Ticks(now) < line.nextDraw.load(std::memory_order_relaxed))
        return;
    std::unique_lock<std::mutex> hold(line.drawing, std::try_to_lock);
    // Asked again under the lock, since another thread may have drawn between the first check and
    // here.
    if (!hold.owns_lock() || Ticks(now) < line.nextDraw.load(std::memory_order_relaxed))
        return;
    // Moved on before the slow terminal write, so that other threads already turn back at the
    // first check.
    line.nextDraw.store(Ticks(now + kRedrawInterval), std::memory_order_relaxed);
    char text[160];
    const double elapsed = std::chrono::duration<double>(now - line.start).count();
    const int32_t length = FormatProgressLine(text, sizeof text, line.phase, done, line.items, elapsed);
    Redraw(line, text, length);
}

void EndProgress(ProgressLine& line)
{
    if (line.fd < 0)
        return;
    std::lock_guard<std::mutex> hold(line.drawing);
    if (line.shown > 0)
        Redraw(line, "", 0);
}
