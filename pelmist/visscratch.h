// Working storage of one thread through all phases. DoVis keeps one per
// thread of the pool and hands each item its thread's, so the arrays keep
// the size they have grown to and no item allocates once the first few
// have grown them.
#pragma once

#include "basicflood.h"
#include "portalflow.h"

struct VisScratch {
    FloodWork flood;
    FlowSearch flow;
};
