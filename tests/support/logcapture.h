// Collects every console line of gLog while alive, so tests can check the
// exact messages. Single-threaded use only; captures may nest (the inner
// one collects until it ends, then the outer one resumes).
#pragma once

#include <string>

struct LogCapture {
    std::string text;

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    LogCapture* outer;
    void (*outerObserver)(const char*, int);
};
