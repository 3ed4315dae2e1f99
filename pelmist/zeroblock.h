// The large blocks the phases work in (the bit sets, the words ahead, the
// rows): zero bytes straight from the system, whose pages cost nothing
// until a phase writes them. The flood and the flow read the bit sets at
// random over hundreds of megabytes, where every 4 KiB page would cost a
// translation miss of its own; where the system offers 2 MiB pages on
// request, a block large enough gets them.
#pragma once

#include <cstddef>

// A block of `bytes` zero bytes (bytes > 0), or null when the system
// refuses it.
void* AllocateZeroBlock(size_t bytes);

// Gives back a block of AllocateZeroBlock with the size it was asked
// for; a null block is nothing to give back.
void FreeZeroBlock(void* block, size_t bytes);
