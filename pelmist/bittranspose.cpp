#include "bittranspose.h"

#include <cstddef>

void Transpose64(uint64_t m[64])
{
    // Swap ever smaller off-diagonal blocks: 32 x 32, then 16 x 16 ...
    uint64_t mask = 0x00000000FFFFFFFFull;
    for (int32_t j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int32_t k = 0; k < 64; k = (k + j + 1) & ~j) {
            const uint64_t t = ((m[k] >> j) ^ m[k + j]) & mask;
            m[k] ^= t << j;
            m[k + j] ^= t;
        }
    }
}

// The 64 x 64 tile of rows 64 * rowBlock .., word `word`; rows past the
// matrix read as zero.
static void LoadTile(const uint64_t* matrix, int32_t size, int32_t words, int32_t rowBlock, int32_t word,
                     uint64_t tile[64])
{
    const int32_t first = rowBlock * 64;
    for (int32_t r = 0; r < 64; ++r)
        tile[r] = first + r < size ? matrix[static_cast<size_t>(first + r) * static_cast<size_t>(words) + word] : 0;
}

void TransposeBlockRows(const BitTransposeJob& job, int32_t block)
{
    uint64_t tile[64];
    const int32_t first = block * 64;
    for (int32_t j = 0; j < job.words; ++j) {
        // Rows 64 * j .. of the source at word `block` become rows
        // `first` .. of the result at word j.
        LoadTile(job.from, job.size, job.words, j, block, tile);
        Transpose64(tile);
        for (int32_t r = 0; r < 64 && first + r < job.size; ++r)
            job.to[static_cast<size_t>(first + r) * static_cast<size_t>(job.words) + j] = tile[r];
    }
}

void MirrorBlockRows(const BitTransposeJob& job, int32_t block)
{
    uint64_t tile[64];
    uint64_t* m = job.to;
    const size_t words = static_cast<size_t>(job.words);
    for (int32_t j = block; j < job.words; ++j) {
        LoadTile(m, job.size, job.words, block, j, tile);
        Transpose64(tile);
        // The tile (block, j) mirrored is the tile (j, block).
        const int32_t first = j * 64;
        for (int32_t r = 0; r < 64 && first + r < job.size; ++r)
            m[static_cast<size_t>(first + r) * words + static_cast<size_t>(block)] |= tile[r];
    }
}
