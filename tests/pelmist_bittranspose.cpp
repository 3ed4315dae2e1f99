// Block transposes of bit matrices against the bit-by-bit definition, on
// sizes that end inside a word and past a block.
#include <gtest/gtest.h>

#include <vector>

#include "pelmist/bittranspose.h"
#include "pelmist_fixtures.h"

namespace {

// Reads single bits out of row-major bit matrices and compares the block transposes with them.
// Each row takes words 64-bit words, and column c is bit c & 63 of word c >> 6: with 2 words a
// row, row 1 column 70 is bit 6 of m[3]. RandomMatrix fills the input, the transposes run one
// block of rows per call, and Get reads both sides of the comparison.
bool Get(const std::vector<uint64_t>& m, int32_t words, int32_t r, int32_t c)
{
    return (m[static_cast<size_t>(r) * words + (c >> 6)] >> (c & 63)) & 1;
}

// Sets about one bit in three. Bits past size in a row's last word stay 0.
std::vector<uint64_t> RandomMatrix(int32_t size, int32_t words, uint64_t seed, bool upperOnly)
{
    FixtureRandom rnd(seed);
    std::vector<uint64_t> m(static_cast<size_t>(size) * words, 0);
    for (int32_t r = 0; r < size; ++r)
        for (int32_t c = upperOnly ? r + 1 : 0; c < size; ++c)
            if (rnd.Next() % 3 == 0)
                m[static_cast<size_t>(r) * words + (c >> 6)] |= uint64_t(1) << (c & 63);
    return m;
}

}  // namespace

TEST(BitTranspose, SixtyFourBySixtyFourMovesEveryBitToItsMirrorPlace)
{
    FixtureRandom rnd(3);
    uint64_t m[64], original[64];
    for (uint64_t& w : m)
        w = (uint64_t(rnd.Next()) << 32) ^ rnd.Next();
    // Transpose64 works in place, so the comparison needs a copy taken beforehand.
    std::copy(m, m + 64, original);
    Transpose64(m);
    for (int32_t r = 0; r < 64; ++r)
        for (int32_t c = 0; c < 64; ++c)
            ASSERT_EQ((m[c] >> r) & 1, (original[r] >> c) & 1) << r << " " << c;
}

TEST(BitTranspose, BlockRowsGiveColumnsAndSymmetryOrsEachBitIntoItsMirror)
{
    for (int32_t size : {1, 5, 63, 64, 65, 130, 200}) {
        const int32_t words = (size + 63) / 64;
        const std::vector<uint64_t> from = RandomMatrix(size, words, static_cast<uint64_t>(size), false);
        // Starting from all ones shows that the transpose also writes the zeros.
        std::vector<uint64_t> to(from.size(), ~uint64_t(0));
        BitTransposeJob job;
        job.from = from.data();
        job.to = to.data();
        job.size = size;
        job.words = words;
        for (int32_t b = 0; b < words; ++b)
            TransposeBlockRows(job, b);
        for (int32_t r = 0; r < size; ++r)
            for (int32_t c = 0; c < size; ++c)
                ASSERT_EQ(Get(to, words, r, c), Get(from, words, c, r)) << size << ": " << r << " " << c;

        const std::vector<uint64_t> any = RandomMatrix(size, words, static_cast<uint64_t>(size) + 100, false);
        std::vector<uint64_t> symmetric = any;
        // Symmetrizing reads and writes the one matrix in job.to, so job.from is not needed, and
        // the untouched input stays in any.
        job.from = nullptr;
        job.to = symmetric.data();
        // Items in any order give the same result.
        for (int32_t b = words - 1; b >= 0; --b)
            SymmetrizeBlockRows(job, b);
        for (int32_t r = 0; r < size; ++r)
            for (int32_t c = 0; c < size; ++c)
                ASSERT_EQ(Get(symmetric, words, r, c), Get(any, words, r, c) || Get(any, words, c, r))
                    << size << ": " << r << " " << c;
    }
}
