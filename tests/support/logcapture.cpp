#include "logcapture.h"

#include "common/log.h"

static LogCapture* gActiveCapture = nullptr;

static void AppendToCapture(const char* line, int length)
{
    if (gActiveCapture)
        gActiveCapture->text.append(line, static_cast<size_t>(length));
}

LogCapture::LogCapture() : outer(gActiveCapture), outerObserver(gLog.observer)
{
    gActiveCapture = this;
    gLog.observer = AppendToCapture;
}

LogCapture::~LogCapture()
{
    gActiveCapture = outer;
    gLog.observer = outerObserver;
}
