// Transposes of square blocks of bit sets: the visibility phases keep
// per-portal rows, and some questions are about columns.
#pragma once

#include <cstdint>

// Transposes a 64 x 64 bit matrix in place: bit c of word r moves to bit
// r of word c.
void Transpose64(uint64_t m[64]);

// The job of transposing a square matrix of `size` rows of `words`
// 64-bit words each, in blocks of 64 rows, from `from` into `to`, or
// the matrix `to` made symmetric in place.
struct BitTransposeJob {
    const uint64_t* from = nullptr;
    uint64_t* to = nullptr;
    int32_t size = 0;   // rows, and columns in use
    int32_t words = 0;  // per row, (size + 63) / 64
};

// Item `block` of a transpose from `job.from` into `job.to`: writes
// rows 64 * block .. 64 * block + 63 of the result, which are columns of
// the source.
void TransposeBlockRows(const BitTransposeJob& job, int32_t block);

// Item `block` of making `job.to` symmetric in place: every bit is ored
// into its mirror place, so bit c of row r is set afterwards when it or
// bit r of row c was. Items write disjoint words: item I writes words
// I .. of rows 64 * I .. 64 * I + 63 and word I of the rows below them.
void SymmetrizeBlockRows(const BitTransposeJob& job, int32_t block);
