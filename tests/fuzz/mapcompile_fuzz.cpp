// libFuzzer target: arbitrary bytes as map text, through orvalt's whole
// compile and write, then pelmist on its output.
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
    return ReportFuzzVerdict(CheckMapInput(data, size));
}
