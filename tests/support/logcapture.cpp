/*
 * Puts its own observer on the log to append each line to the capture's text, and restores the
 * saved one on destruction, so nested captures must end innermost first.
 */
#include "tests/support/logcapture.h"

static void AppendToCapture(void* user, const char* line, int length)
{
    static_cast<LogCapture*>(user)->text.append(line, static_cast<size_t>(length));
}

LogCapture::LogCapture(Log& capturedLog)
    : log(capturedLog), outerObserver(capturedLog.observer), outerUser(capturedLog.observerUser)
{
    log.observer = AppendToCapture;
    log.observerUser = this;
}

LogCapture::~LogCapture()
{
    log.observer = outerObserver;
    log.observerUser = outerUser;
}
