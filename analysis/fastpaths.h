// fastpaths.h - the knobs of the fast reader, for the tests that hold it
// against the plain reader.  (The instruction-set level of the fast paths
// is set through isa.h.)
#ifndef ROVA_FASTPATHS_H
#define ROVA_FASTPATHS_H

#include <cstddef>
#include <cstdio>

#include "narrow.h"
#include "rova-rar.h"

// read_sample with a block of `block` bytes (at least 1) instead of the
// default.  Same pairs, same bits, same end for every block size: small
// blocks put block boundaries inside numbers.
SampleRead read_sample_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                              std::size_t block);
// read_sample_narrow with a block of `block` bytes (at least 1).
SampleRead read_sample_narrow_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                                     SampleWidth *width, std::size_t block);

// read_sample_lines with a block of `block` bytes (at least 1).
SampleRead read_sample_lines_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                                    const Columns &c, SampleWidth *width, std::size_t block);

// The block size that read_sample uses.
constexpr std::size_t sample_block_bytes = std::size_t{1} << 20;

#endif  // ROVA_FASTPATHS_H
