// fastpaths.h - the knobs of the fast reader and the fast accumulation,
// for the tests that hold them against the plain versions, and the
// narrow sample that jackstat's own run keeps (start_and_accumulate in
// rova-rar.h).  Programs that read the sample call read_sample and
// accumulate (rova-rar.h).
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

// The instruction sets the accumulation is compiled for (avx2_fma: AVX2
// with part of the additions done exactly on the multiply-add units).
// accumulate takes the widest that the processor has, in the order
// avx512, avx2_fma, avx2, sse2; accumulate_on runs the chosen one (the
// caller checks accumulate_supported first).  All give the same bits as
// accumulate_plain.
enum class AccumulateIsa { sse2, avx2, avx2_fma, avx512 };
bool accumulate_supported(AccumulateIsa isa);
void accumulate_on(AccumulateIsa isa, const double *edat, const double *odat, int jack,
                   int binw, const Moments &mom);

// ---- The narrow sample (jackstat's run only) ----
// While every value read is an integer that a narrower type holds, the
// sample needs fewer bytes than two doubles a pair, and the bytes never
// written are pages the kernel never has to clear.  The narrow reader
// keeps pair i in the memory of the edat array (a handle over
// [1..max_pairs], as for read_sample):
//   i16: E and O as int16_t at bytes 4(i-1) and 4(i-1)+2 from &edat[1];
//   i32: E and O as int32_t at bytes 0 and 4 of edat[i];
//   f64: E in edat[i], O in odat[i], as read_sample stores them.
// A value that the width does not hold (out of range, not an integer, or
// -0.0) widens the pairs stored so far in place, exactly, first to 32 bits
// and then to doubles, and the reading goes on in the wider form.  The
// widths are in this order: i16 < i32 < f64.
enum class SampleWidth { i16, i32, f64 };

// read_sample's pairs, end and count, kept in the width left in *width.
// Pairs 1..ndat are those of read_sample bit for bit once widened; the
// memory beyond them holds nothing promised.
SampleRead read_sample_narrow(std::FILE *in, double *edat, double *odat, int max_pairs,
                              SampleWidth *width);
// The same with a block of `block` bytes (at least 1), for the tests.
SampleRead read_sample_narrow_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                                     SampleWidth *width, std::size_t block);
// Pairs first .. first+count-1 of a sample kept in `width`, as doubles in
// e[0..count-1] and o[0..count-1] (exact: the widths hold integers only).
void sample_pairs(const double *edat, const double *odat, SampleWidth width, long first,
                  long count, double *e, double *o);
// Pairs 1..ndat from `width` to doubles in edat[i], odat[i], in place.
void widen_sample(double *edat, double *odat, int ndat, SampleWidth width);

// start_analysis, but the sample read with read_sample_narrow: for a
// program that reads the sample itself (through sample_pairs) and so
// touches no more pages than jackstat.  *width is the width it is kept in.
const Analysis &start_analysis_narrow(std::FILE *in, SampleWidth *width);

// accumulate (and accumulate_on) on a sample in `width`: the same bits as
// accumulate_plain on the widened sample.  The sample may be widened in
// place (when the scratch memory is refused and the plain loop does the
// work).
void accumulate_narrow(double *edat, double *odat, SampleWidth width, int jack, int binw,
                       const Moments &mom);
void accumulate_narrow_on(AccumulateIsa isa, double *edat, double *odat, SampleWidth width,
                          int jack, int binw, const Moments &mom);

#endif  // ROVA_FASTPATHS_H
