// libFuzzer target: arbitrary bytes as the portal file beside a fixed
// small .bsp, through pelmist's load, four phases and lump write.
// What must hold of the output is in fuzzchecks.cpp.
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
    return ReportFuzzVerdict(CheckPortalFileInput(data, size));
}
