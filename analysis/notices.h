// notices.h - the notices of the analyses (rova::Notice in rova.h): where
// each is due, built as data, and the one formatter that gives the text
// the programs print.  The programs, the C++ interface and the Python
// module all build their notices here.
//
// Every add_ routine appends to *out only when its notice is due, and
// returns rova::no_memory() when the notice could not be stored (*out
// then holds the notices before it).
#ifndef ROVA_NOTICES_H
#define ROVA_NOTICES_H

#include <cstddef>
#include <cstdio>

#include "rova.h"

using rova::Notice;
using rova::NoticeKind;
using rova::Notices;
using rova::Status;

// beta' as the reports print it: "%.Nlg" with the smallest N >= 6 whose
// text reads back (strtod) to the same double, so that neighbouring
// values of a fine list keep distinct labels and every label is exact;
// the text of "%lg" wherever that is exact (every value of at most six
// significant digits).  At most 17 digits; text holds at least
// beta_text_size bytes.
constexpr std::size_t beta_text_size = 40;
void beta_text(double b, char *text, std::size_t size);

// Whether an effective sample ess of `used` pairs is below 1 % (a notice
// of its own at that beta') and below a third (errors may be understated).
inline bool thin_sample(double ess, long used) { return ess < 0.01 * static_cast<double>(used); }
inline bool understated(double ess, long used) { return ess < static_cast<double>(used) / 3.0; }

// thin_sample at beta' b (set 'A', 'B' or '\0').
Status add_thin_sample(Notices *out, char set, double b, double ess, long used);
// The ranges of consecutive values[0..n) with flag[i] set, when any is.
Status add_understated(Notices *out, const double *values, const unsigned char *flag,
                       std::size_t n, long used);
// Both for one curve, as jackrew and jackmulti (one set) give them: the
// thin samples in list order, then the ranges.
Status add_curve_notices(Notices *out, const double *values, const double *ess, std::size_t n,
                         long used);
// jackmulti -X: at each beta' the thin sample of set A, then of set B; then
// the ranges where either is below a third of `largest`.
Status add_crossing_notices(Notices *out, const double *values, const double *ess_a,
                            const double *ess_b, std::size_t n, long largest);
// The smallest overlap `value` of a set, between the runs at beta blo and
// bhi (due when not at least 0.03, NaN included).
Status add_overlap(Notices *out, char set, double value, double blo, double bhi);
// A pair that carries a share of a run's weight beyond what one pair can
// (the caller judges that it is due).
Status add_outsized_pair(Notices *out, char set, const char *file, long pair, double energy,
                         double share, double bound, double beta);
// jacktau's: for each estimator k that is finite[k] but not windowed[k],
// no_window with n/2; then short_run when fewer than 10 groups are
// suggested and an estimator (worst, of tau_int tau) is the largest.
Status add_tau_notices(Notices *out, const bool finite[rova::nestimators],
                       const bool windowed[rova::nestimators], long n, int suggested, int worst,
                       double tau);

// Every notice of n from index `from` on, each through rova::write_notice.
// 0, or -1 on a write error.
int write_notices(std::FILE *out, const char *prog, const Notices &n, std::size_t from = 0);

#endif  // ROVA_NOTICES_H
