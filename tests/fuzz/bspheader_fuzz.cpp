// libFuzzer target: arbitrary bytes as the .bsp beside a fixed portal
// file, through pelmist's header and lump reading and its write into it.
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
    return ReportFuzzVerdict(CheckBspInput(data, size));
}
