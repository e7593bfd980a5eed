// What the reweighting programs share beside the numbers: the messages on
// the -B list, the peak lines and the complement values for -J.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formulas.h"
#include "jackrew.h"

// The text for a failed parse, with bad at the start of the offending item inside the list. For
// too_many, bad is not read; every code other than zero_step and too_many reads as a bad item.
void list_message(ListError e, const char *bad, char *text, std::size_t size) {
  const char *what = e == ListError::zero_step ? "Zero step" : "Bad item";
  if (e == ListError::too_many) {
    std::snprintf(text, size, "More than %ld values in the -B list", max_beta_values);
    return;
  }
  const char *end = std::strchr(bad, ',');
  // The item ends at the next comma or at the end of the list: with bad at the x of "0.1,x,0.3"
  // len is 1. The cut at 80 characters keeps the whole message within the 200 bytes of
  // beta_values.
  const int len = static_cast<int>(end != nullptr ? end - bad : static_cast<long>(std::strlen(bad)));
  std::snprintf(text, size, "%s in the -B list: \"%.*s\"", what, len > 80 ? 80 : len, bad);
}

// Values are appended as they are parsed, so after an error the array still holds those before it:
// "0.4,x" fails with 0.4 already stored.
Status beta_values(const char *list, Array<double> &values, double snap) {
  const char *bad = list;
  const ListError e = parse_beta_list(list, values, &bad, snap);
  if (e == ListError::none) return rova::ok_status();
  // Taken out before list_message, which would report it as a bad item.
  if (e == ListError::no_memory) return rova::no_memory();
  char message[200];
  list_message(e, bad, message, sizeof message);
  return rova::make_status(rova::Fault::bad_input, rova::Form::exiting, "%s", message);
}

// Returns fprintf's own result, negative on failure, not 0 or -1; write_peak_lines tests the sign.
int print_peak(std::FILE *out, const char *name, const Peak &p) {
  if (!p.inside)
    return std::fprintf(out, "# peak %s none inside [%.12g, %.12g]\n", name, p.lo, p.hi);
  return std::fprintf(out, "# peak %s beta= %.12g %.3g  max= %.12g %.3g\n", name, p.at, p.dat,
                      p.max, p.dmax);
}

int write_rew_line(std::FILE *out, const Settings &s, long binw, double b, const JackEstimates &r) {
  char label[beta_text_size];
  beta_text(b, label, sizeof label);
  return print_result_line(s, out, binw, label, r) != 0 ? -1 : 0;
}

int write_peak_lines(std::FILE *out, const Peak peaks[2]) {
  const int cv = print_peak(out, "CV ", peaks[0]);
  const int chi = print_peak(out, "CHI", peaks[1]);
  return cv < 0 || chi < 0 ? -1 : 0;
}

// The sums go in the same order as in bc_with; v[4] is the Binder ratio, the fifth name after k in
// the title.
void values_of_sums(const Settings &s, const WeightedSums &w, double beta_prime, double v[10]) {
  const double sum[rova::nterms] = {w.O, w.O2, w.O4, w.E, w.E2, w.E4, w.OE, w.O2E, w.O4E};
  scaled_estimators_at(s, beta_prime, rova::normalised_means(sum, w.W, s.N, s.NE), v);
}

int print_complement_title(std::FILE *out) {
  return std::fprintf(out, "# beta' k E CV O CHI BC BCD LO LOD EC COV\n") < 0 ? -1 : 0;
}

int print_complement_values(std::FILE *out, const Settings &s, double beta_prime,
                            const Reweighted &rw) {
  int bad = 0;
  // Row 0 is the full sample, since reweight_multi fills comp only from 1; row k leaves out block
  // k.
  for (std::size_t k = 0; k < rw.comp.size(); ++k) {
    double v[10];
    values_of_sums(s, k == 0 ? rw.full : rw.comp[k], beta_prime, v);
    if (std::fprintf(out, "%.17g %zu", beta_prime, k) < 0) bad = -1;
    // Writing NAN afresh drops a sign bit that could print as "-nan".
    for (const double x : v)
      if (std::fprintf(out, " %.17g", std::isnan(x) ? NAN : x) < 0) bad = -1;
    if (std::fprintf(out, "\n") < 0) bad = -1;
  }
  return bad;
}

int print_complement_peaks(std::FILE *out, const PeakSlots &slots) {
  static const char *const name[2] = {"CV", "CHI"};
  int bad = 0;
  for (int c = 0; c < 2; ++c)
    for (std::size_t k = 0; k < slots.at[c].size(); ++k)
      if (std::fprintf(out, "# peak %s %zu %.17g %.17g\n", name[c], k, slots.at[c][k],
                       slots.max[c][k]) < 0)
        bad = -1;
  return bad;
}
