// The writer of jacktau's table, for the program and the library's
// callers alike.
#include <cmath>
#include <cstdio>

#include "jacktau.h"

namespace {

// A Gamma-method column: six significant digits, and a NaN of either sign
// as "nan", so that the columns read the same for every kind of failure
// (which NaN an addition of two NaNs gives depends on the order of its
// operands, which vector code may swap).  The value column prints a NaN
// the same way; the jackknife column is jackstat's number as jackstat
// prints it.
const char *g6(double x, char (&buf)[32]) {
  if (std::isnan(x)) return "nan";
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

}  // namespace

namespace tau {

int write_table(std::FILE *out, const rova::TauFields &t) {
  int bad = 0;
  auto put = [&bad](int written) {
    if (written < 0) bad = 1;
  };
  const Settings &s = t.settings;
  const long ndat = t.counts.ndat;
  const char *const *name = rova::estimator_names;
  put(std::fprintf(out,
                   "# jacktau: Gamma method (U. Wolff, Comput. Phys. Commun. 156 (2004) 143), "
                   "S = %g\n",
                   t.S));
  put(std::fprintf(out, "# N = %ld data. Jackknife column: JACK = %d groups of %ld\n", ndat,
                   s.JACK, t.counts.binw));
  put(std::fprintf(out, "# Normalizations: NE= %lg  beta= %lg NM= %lg M= %lg\n", s.NE, s.beta,
                   s.N, s.M));
  put(std::fprintf(out, "# name value error error_of_error tau_int d_tau_int W jackknife_error\n"));
  for (int k = 0; k < rova::nestimators; ++k) {
    const rova::TauRow &r = t.row[k];
    char b1[32], b2[32], b3[32], b4[32];
    char v[32];
    if (std::isnan(r.value))
      std::snprintf(v, sizeof v, "nan");
    else
      std::snprintf(v, sizeof v, "%.15g", r.value);
    if (r.finite)
      put(std::fprintf(out, "%s %s %s %s %s %s %ld %.15g\n", name[k], v, g6(r.error, b1),
                       g6(r.derror, b2), g6(r.tau_int, b3), g6(r.dtau_int, b4), r.window,
                       r.jack_error));
    else
      put(std::fprintf(out, "%s %s nan nan nan nan nan %.15g\n", name[k], v, r.jack_error));
  }
  bool geyer = false;
  for (int k = 0; k < rova::nestimators; ++k)
    if (t.row[k].finite && t.row[k].geyer) {
      if (!geyer)
        put(std::fprintf(out,
                         "# W by Geyer's initial positive sequence (C. J. Geyer, Statist. Sci. 7 "
                         "(1992) 473), Gamma alternating in sign, for:"));
      put(std::fprintf(out, " %s", name[k]));
      geyer = true;
    }
  if (geyer) put(std::fprintf(out, "\n"));
  const int K = t.suggested_jack, worst = t.worst;
  if (ndat / K == 0)
    put(std::fprintf(out, "# suggested: none  (%ld pair%s cannot be split into groups)\n", ndat,
                     ndat == 1 ? "" : "s"));
  else if (worst >= 0)
    put(std::fprintf(out,
                     "# suggested: -j %d  (largest tau_int %.3g, of %s: groups of %ld pairs hold "
                     "%.3g tau_int)\n",
                     K, t.row[worst].tau_int, name[worst], ndat / K,
                     static_cast<double>(ndat / K) / t.row[worst].tau_int));
  else
    put(std::fprintf(out, "# suggested: -j %d  (no estimator has a finite tau_int)\n", K));
  if (s.VERBOSE) {
    put(std::fprintf(out, "# binning: textbook jackknife errors over J bins of b pairs\n"));
    put(std::fprintf(out, "# b J"));
    for (int k = 0; k < rova::nestimators; ++k) put(std::fprintf(out, " %s", name[k]));
    put(std::fprintf(out, "\n"));
    for (int j = 0; j < t.binning.levels; ++j) {
      put(std::fprintf(out, "# %ld %ld", t.binning.width[j], t.binning.bins[j]));
      for (int k = 0; k < rova::nestimators; ++k) {
        char b1[32];
        put(std::fprintf(out, " %s", g6(t.binning.error[j][k], b1)));
      }
      put(std::fprintf(out, "\n"));
    }
  }
  return bad ? -1 : 0;
}

}  // namespace tau
