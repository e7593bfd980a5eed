// narrow.h - the narrow sample: the pairs kept in fewer bytes while their
// values allow, as jackstat keeps them, for every program that reads the
// sample as jackstat does (start_analysis_narrow in rova-rar.h).
//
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
#ifndef ROVA_NARROW_H
#define ROVA_NARROW_H

#include <cstdio>

#include "rova-rar.h"

// read_sample's pairs, end and count, kept in the width left in *width.
// Pairs 1..ndat are those of read_sample bit for bit once widened; the
// memory beyond them holds nothing promised.
SampleRead read_sample_narrow(std::FILE *in, double *edat, double *odat, int max_pairs,
                              SampleWidth *width);
// Pairs first .. first+count-1 of a sample kept in `width`, as doubles in
// e[0..count-1] and o[0..count-1] (exact: the widths hold integers only).
void sample_pairs(const double *edat, const double *odat, SampleWidth width, long first,
                  long count, double *e, double *o);
// Pairs 1..ndat from `width` to doubles in edat[i], odat[i], in place.
void widen_sample(double *edat, double *odat, int ndat, SampleWidth width);

// accumulate on a sample in `width`: the same bits as accumulate_plain on
// the widened sample.  The sample may be widened in place (when the
// scratch memory is refused and the plain loop does the work).
void accumulate_narrow(double *edat, double *odat, SampleWidth width, int jack, int binw,
                       const Moments &mom);

// The same without that fallback: only reads the sample, so that it may
// run beside other readers of it on another thread.  False, with the
// sample and mom untouched, when the scratch memory is refused (then call
// accumulate_narrow once nothing else reads the sample).
bool accumulate_narrow_reading(const double *edat, const double *odat, SampleWidth width, int jack,
                               int binw, const Moments &mom);

#endif  // ROVA_NARROW_H
