// libFuzzer target: arbitrary bytes as an MD3 model file.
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
    return ReportFuzzVerdict(CheckMD3Input(data, size));
}
