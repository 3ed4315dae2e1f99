/*
 * Lends working storage from a locked spare list, making a new one only when the list is empty.
 */
#include "visscratch.h"

VisScratch* AcquireScratch(VisCompiler& vis)
{
    {
        std::lock_guard<std::mutex> guard(vis.scratchLock);
        if (vis.spareScratch.count > 0)
            return vis.spareScratch.items[--vis.spareScratch.count];
    }
    return new VisScratch;
}

void ReleaseScratch(VisCompiler& vis, VisScratch* scratch)
{
    std::lock_guard<std::mutex> guard(vis.scratchLock);
    vis.spareScratch.Append(scratch);
}

// Frees only what was given back, so every borrower must have called ReleaseScratch before.
void FreeScratch(VisCompiler& vis)
{
    std::lock_guard<std::mutex> guard(vis.scratchLock);
    for (int32_t i = 0; i < vis.spareScratch.count; ++i)
        delete vis.spareScratch.items[i];
    vis.spareScratch.Release();
}
