// fastpaths.h - the knobs of the fast reader and the fast accumulation,
// for the tests that hold them against the plain versions.  The program
// itself calls only read_sample and accumulate (rova-rar.h).
#ifndef ROVA_FASTPATHS_H
#define ROVA_FASTPATHS_H

#include <cstddef>
#include <cstdio>

#include "rova-rar.h"

// read_sample with a block of `block` bytes (at least 1) instead of the
// default.  Same pairs, same bits, same end for every block size: small
// blocks put block boundaries inside numbers.
SampleRead read_sample_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                              std::size_t block);

// The block size that read_sample uses.
constexpr std::size_t sample_block_bytes = std::size_t{1} << 20;

// The instruction sets the accumulation is compiled for.  accumulate
// takes the widest that the processor has; accumulate_on runs the chosen
// one (the caller checks accumulate_supported first).  All give the same
// bits as accumulate_plain.
enum class AccumulateIsa { sse2, avx2, avx512 };
bool accumulate_supported(AccumulateIsa isa);
void accumulate_on(AccumulateIsa isa, const double *edat, const double *odat, int jack,
                   int binw, const Moments &mom);

#endif  // ROVA_FASTPATHS_H
