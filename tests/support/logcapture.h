// Collects every console line of one log while alive, so tests can check
// the exact messages. Single-threaded use only; captures of the same log
// may nest (the inner one collects until it ends, then the outer one
// resumes).
#pragma once

#include <string>

#include "common/log.h"

struct LogCapture {
    std::string text;

    explicit LogCapture(Log& log);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    Log& log;
    LogObserver outerObserver;
    void* outerUser;
};
