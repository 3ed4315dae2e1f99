// Opening an input that must be an existing regular file. A FIFO, a
// device or a folder named as input is refused at once: opening a FIFO
// for reading would otherwise wait for a writer that never comes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/log.h"

// Opens `path` for binary reading and gives its size; nullptr (nothing
// logged) when it cannot be opened or is no regular file.
FILE* OpenRegularFile(const char* path, int64_t& size);

// Logs why OpenRegularFile refused `path`: "%s is not a regular file." for
// a folder, a device or a FIFO, "File %s not found!." for anything else.
void ReportUnopenedInput(Log& log, const char* path);
