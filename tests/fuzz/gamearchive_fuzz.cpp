// libFuzzer target: arbitrary bytes as a .pk3 archive of a game folder.
// What must hold of the result is in fuzzchecks.cpp.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzzchecks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QuietenForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ReportFuzzVerdict(CheckGameArchiveInput(data, size));
}
