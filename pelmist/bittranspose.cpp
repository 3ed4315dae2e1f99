#include "bittranspose.h"

#include <cstddef>
#include <cstring>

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

static void StoreTile(uint64_t* matrix, int32_t size, int32_t words, int32_t rowBlock, int32_t word,
                      const uint64_t tile[64])
{
    const int32_t first = rowBlock * 64;
    for (int32_t r = 0; r < 64 && first + r < size; ++r)
        matrix[static_cast<size_t>(first + r) * static_cast<size_t>(words) + word] = tile[r];
}

void SymmetrizeBlockRows(const BitTransposeJob& job, int32_t block)
{
    uint64_t tile[64], mirror[64];
    for (int32_t j = block; j < job.words; ++j) {
        // Tile (block, j) and tile (j, block) each take the other's
        // transpose; the diagonal tile takes its own.
        LoadTile(job.to, job.size, job.words, block, j, tile);
        LoadTile(job.to, job.size, job.words, j, block, mirror);
        uint64_t across[64];
        std::memcpy(across, tile, sizeof across);
        Transpose64(across);
        Transpose64(mirror);
        for (int32_t r = 0; r < 64; ++r)
            tile[r] |= mirror[r];
        if (j == block) {
            for (int32_t r = 0; r < 64; ++r)
                tile[r] |= across[r];
            StoreTile(job.to, job.size, job.words, block, j, tile);
            continue;
        }
        // mirror now holds tile (j, block) transposed; put it back with
        // tile (block, j)'s transpose ored in.
        Transpose64(mirror);
        for (int32_t r = 0; r < 64; ++r)
            mirror[r] |= across[r];
        StoreTile(job.to, job.size, job.words, block, j, tile);
        StoreTile(job.to, job.size, job.words, j, block, mirror);
    }
}
