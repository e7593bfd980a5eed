// study.cpp - jackfss's flow (fss-study.h): the files read in the order
// given, the JACK of every file checked against the first, the fit or
// the collapse, and the writers of its report and of -J.
#include <cmath>
#include <cstdio>

#include "formulas.h"
#include "fss-study.h"
#include "memory.h"

namespace fss {

// Two paths run from the input files to a printed report. fit_study and collapse_study both read
// through read_one, gather the numbers in a study struct and hand pointers into it to the
// numerical routines; print_fit_study and print_collapse_study then work from the filled struct,
// so they must come after a study that succeeded. Slot 0 is the whole sample and slots 1 to jack
// are the complements, so every block of slots is jack + 1 long. The writers go on after a failed
// write and return -1 at the end.
const char *const curve_names[5] = {"e", "cv", "o", "chi", "bc"};
const char *const curve_titles[5] = {"E", "CV", "O", "CHI", "BC"};

const char *form_formula(const FitSettings &fs) {
  switch (fs.form) {
    case Form::shift: return "Y(L) = limit + a*L^(-theta)";
    case Form::power: return fs.corrected ? "Y(L) = A*L^x*(1 + c*L^(-omega))" : "Y(L) = A*L^x";
    case Form::log: return "Y(L) = A + B*ln(L)";
    case Form::collapse: return "Y(L) = L^x F((beta' - beta_c)*L^inv_nu)";
  }
  return "";
}

// The numeric value of the form is the index, so the names must stand in the order of Form's
// values.
const char *form_title(Form f) {
  static const char *const names[] = {"shift", "power", "log", "collapse"};
  return names[static_cast<int>(f)];
}

namespace {

// Only the text of the copy is replaced, so the kind of fault is kept. The source is st.text and
// not named.text, because snprintf must not read the buffer it writes. At most 100 characters of
// the path and 150 of the message are taken.
Status about(const char *file, const Status &st) {
  Status named = st;
  std::snprintf(named.text, sizeof named.text, "%.100s: %.150s", file, st.text);
  return named;
}

// The slots of file i into out, its JACK checked against the first's.
Status read_one(const SizeFile *sizes, int i, const ReadSettings &rs, int *jack,
                Array<double> &out, Array<double> *beta) {
  std::FILE *in = std::fopen(sizes[i].file, "r");
  if (in == nullptr)
    return about(sizes[i].file, rova::make_status(rova::Fault::read_error, rova::Form::line,
                                                  "Could not open the file"));
  // read_slots sets j only when it succeeds, so j is not compared before the status has been
  // checked.
  int j = 0;
  const Status st = read_slots(in, rs, out, &j, beta);
  // Closing comes before the check of the status, so a refused file is closed too.
  std::fclose(in);
  if (!st.ok()) return about(sizes[i].file, st);
  // At i = 0 there is nothing to compare with: the first file sets *jack. If it holds 20, a later
  // file with 10 is refused with "JACK = 10, not 20 as in" and the first file's name.
  if (i > 0 && j != *jack) {
    char text[200];
    std::snprintf(text, sizeof text, "JACK = %d, not %d as in %.100s", j, *jack, sizes[0].file);
    // The text goes through "%s" because it holds a file name, in which a percent sign would
    // otherwise be taken for a conversion.
    return about(sizes[i].file, rova::make_status(rova::Fault::bad_input, rova::Form::line, "%s", text));
  }
  *jack = j;
  return rova::ok_status();
}

}  // namespace

// Sizes are appended to out->L and out->y, so out must come in with both empty.
Status fit_study(const SizeFile *sizes, int n, const ReadSettings &rs, const FitSettings &fs,
                 FitStudy *out) {
  out->n = n;
  Array<double> slots;
  for (int i = 0; i < n; ++i) {
    // The null beta suits quantities with one value per slot; read_slots refuses Quantity::curve
    // without room for its beta'.
    Status st = read_one(sizes, i, rs, &out->jack, slots, nullptr);
    if (!st.ok()) return st;
    st = guard_memory([&] {
      out->L.push_back(sizes[i].L);
      // Each file adds exactly jack + 1 values, as read_one has checked, so slot k of size i lies
      // at y[i*(jack+1) + k]. With JACK = 20, size 2 begins at y[42].
      out->y.insert(out->y.end(), slots.begin(), slots.end());
      return rova::ok_status();
    });
    if (!st.ok()) return st;
  }
  const std::size_t nn = static_cast<std::size_t>(n);
  const Status st = guard_memory([&] {
    // The room can be made only now that jack is known: one row of parameters for each slot, 63
    // values for JACK = 20 and three parameters.
    out->slots.resize((static_cast<std::size_t>(out->jack) + 1) *
                      static_cast<std::size_t>(parameter_count(fs)));
    out->Y.resize(nn);
    out->dY.resize(nn);
    out->curve.resize(nn);
    out->residual.resize(nn);
    return rova::ok_status();
  });
  if (!st.ok()) return st;
  // Points and Table borrow the arrays of out, so none of these may be resized between here and
  // the end of the fit.
  const Points pts{n, out->jack, out->L.data(), out->y.data()};
  const Table table{out->Y.data(), out->dY.data(), out->curve.data(), out->residual.data()};
  return fit_points(pts, fs, &out->fit, out->slots.data(), table);
}

int print_fit_study(std::FILE *out, const FitStudy &s, const ReadSettings &rs,
                    const FitSettings &fs, bool verbose) {
  int bad = 0;
  // A failure is kept in bad and no later success clears it.
  auto put = [&](int r) {
    if (r < 0) bad = -1;
  };
  const int n = s.n;
  put(std::fprintf(out, "# jackfss: %s fit of %s%s, %s\n", form_title(fs.form), quantity_name(rs.q),
                   rs.at_beta ? " at beta" : "", form_formula(fs)));
  if (rs.at_beta) put(std::fprintf(out, "# slope of BC at beta= %.12g\n", rs.beta));
  if (fs.theta_fixed) put(std::fprintf(out, "# theta= %.12g fixed\n", fs.theta));
  if (fs.corrected) put(std::fprintf(out, "# omega= %.12g fixed\n", fs.omega));
  put(std::fprintf(out, "# sizes:"));
  for (int i = 0; i < n; ++i) put(std::fprintf(out, " %.12g", s.L[static_cast<std::size_t>(i)]));
  put(std::fprintf(out, "  JACK= %d\n", s.jack));
  put(std::fprintf(out, "# covariance of the sizes from the complements, shrinkage %.3g\n",
                   s.fit.shrinkage));
  if (verbose) {
    double *cov = rova::allocate_array<double>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    double lambda;
    // The order of the test matters: with no memory, shrunk_covariance is not called. The header
    // lines are already written by then, so -1 also means a report cut short.
    if (cov == nullptr ||
        !shrunk_covariance({n, s.jack, s.L.data(), s.y.data()}, cov, &lambda).ok()) {
      rova::release(cov);
      return -1;
    }
    put(std::fprintf(out, "# correlations:\n"));
    for (int i = 0; i < n; ++i) {
      put(std::fprintf(out, "#"));
      // Dividing by both standard deviations gives correlations: a covariance of 0.01 between
      // variances 0.04 and 0.01 prints as 0.500, and the diagonal as 1.000.
      for (int j = 0; j < n; ++j)
        put(std::fprintf(out, " %6.3f", cov[i * n + j] / std::sqrt(cov[i * n + i] * cov[j * n + j])));
      put(std::fprintf(out, "\n"));
    }
    put(std::fprintf(out, "# whole-sample fit: %d steps\n", s.fit.iterations));
    rova::release(cov);
  }
  for (int j = 0; j < s.fit.npar; ++j)
    put(std::fprintf(out, "%s %.12g %.3g\n", s.fit.names[j], s.fit.value[j], s.fit.error[j]));
  put(std::fprintf(out, "chi2 %.12g dof %d p %.3g\n", s.fit.chi2, s.fit.dof, s.fit.p));
  put(std::fprintf(out, "#  L  Y  dY  fit  (Y-fit)/dY\n"));
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
    put(std::fprintf(out, "%.12g %.12g %.3g %.12g %.3g\n", s.L[i], s.Y[i], s.dY[i], s.curve[i],
                     s.residual[i]));
  return bad;
}

Status collapse_study(const SizeFile *sizes, int n, int column, double start_beta_c,
                      CollapseStudy *out) {
  ReadSettings rs;
  rs.q = Quantity::curve;
  // column counts from E, while a line of the file begins with beta' and k, hence the 2: column 4,
  // BC, is field 6.
  rs.column = 2 + column;
  out->n = n;
  out->column = column;
  const std::size_t nn = static_cast<std::size_t>(n);
  Status st = guard_memory([&] {
    out->beta.resize(nn);
    out->values.resize(nn);
    out->errors.resize(nn);
    out->curves.resize(nn);
    return rova::ok_status();
  });
  if (!st.ok()) return st;
  for (int i = 0; i < n; ++i) {
    const std::size_t u = static_cast<std::size_t>(i);
    // values[u] receives m blocks of jack + 1 slots, in ascending beta', and beta[u] the m beta'
    // themselves. Files may differ in m but not in JACK.
    st = read_one(sizes, i, rs, &out->jack, out->values[u], &out->beta[u]);
    if (!st.ok()) return st;
    const int m = static_cast<int>(out->beta[u].size());
    st = guard_memory([&] {
      out->errors[u].resize(static_cast<std::size_t>(m));
      return rova::ok_status();
    });
    if (!st.ok()) return st;
    curve_errors(out->values[u].data(), m, out->jack, out->errors[u].data());
    // The curve holds pointers into beta, values and errors of the same study. They must not be
    // resized afterwards, and print_collapse_study still reads through them.
    out->curves[u] = {sizes[i].L, m, out->beta[u].data(), out->values[u].data(), out->errors[u].data()};
  }
  double start[3];
  // The start is worked out from the curves, so all of them must be filled first.
  collapse_start(out->curves.data(), n, start_beta_c, start);
  st = guard_memory([&] {
    out->slots.resize(3 * (static_cast<std::size_t>(out->jack) + 1));
    return rova::ok_status();
  });
  if (!st.ok()) return st;
  return collapse_curves(out->curves.data(), n, out->jack, start, &out->result, out->slots.data());
}

int print_collapse_study(std::FILE *out, const CollapseStudy &s) {
  int bad = 0;
  auto put = [&](int v) {
    if (v < 0) bad = -1;
  };
  const CollapseResult &r = s.result;
  // These settings serve only to obtain the collapse formula from form_formula.
  FitSettings fs;
  fs.form = Form::collapse;
  put(std::fprintf(out, "# jackfss: collapse of %s, %s\n", curve_titles[s.column], form_formula(fs)));
  put(std::fprintf(out, "# sizes:"));
  for (const Curve &c : s.curves) put(std::fprintf(out, " %.12g", c.L));
  put(std::fprintf(out, "  JACK= %d\n", s.jack));
  put(std::fprintf(out, "# quality S of Houdayer and Hartmann %.12g over %d points; chi2 = S*points\n",
                   r.quality, r.overlap_points));
  // The order is that of r.value, which the table below relies on: 0 is beta_c, 1 inv_nu, 2 x.
  static const char *const names[3] = {"beta_c", "inv_nu", "x"};
  for (int d = 0; d < 3; ++d) put(std::fprintf(out, "%s %.12g %.3g\n", names[d], r.value[d], r.error[d]));
  put(std::fprintf(out, "chi2 %.12g dof %d p %.3g\n", r.chi2, r.dof, r.p));
  put(std::fprintf(out, "#  L  beta'  Y  dY  (beta'-beta_c)*L^inv_nu  Y*L^-x\n"));
  const std::size_t stride = static_cast<std::size_t>(s.jack) + 1;
  for (const Curve &c : s.curves) {
    // These factors put every size on the common curve. For L = 16, inv_nu = 1 and x = 0.25 they
    // are 16 and 0.5, so a point with beta' - beta_c = 0.01 and Y = 3 lands at (0.16, 3*0.5) =
    // (0.16, 1.5).
    const double sx = std::pow(c.L, r.value[1]), sy = std::pow(c.L, -r.value[2]);
    for (int b = 0; b < c.m; ++b) {
      // Slot 0 of block b is the whole sample's value; with JACK = 20, b = 2 reads y[42].
      const double Y = c.y[static_cast<std::size_t>(b) * stride];
      put(std::fprintf(out, "%.12g %.12g %.12g %.3g %.12g %.12g\n", c.L, c.beta[b], Y, c.dy[b],
                       (c.beta[b] - r.value[0]) * sx, Y * sy));
    }
  }
  return bad;
}

// slots holds npar values for each k, so with three parameters the row of k = 2 starts at
// slots[6]. Seventeen significant digits let a double be read back to the same bits, which the
// shorter numbers of the report do not.
int print_slots(std::FILE *out, const char *const *names, int npar, int jack, const double *slots) {
  int bad = 0;
  if (std::fprintf(out, "# k") < 0) bad = -1;
  for (int j = 0; j < npar; ++j)
    if (std::fprintf(out, " %s", names[j]) < 0) bad = -1;
  if (std::fprintf(out, "\n") < 0) bad = -1;
  for (int k = 0; k <= jack; ++k) {
    if (std::fprintf(out, "%d", k) < 0) bad = -1;
    for (int j = 0; j < npar; ++j)
      if (std::fprintf(out, " %.17g", slots[static_cast<std::size_t>(k) * static_cast<std::size_t>(npar) +
                                              static_cast<std::size_t>(j)]) < 0)
        bad = -1;
    if (std::fprintf(out, "\n") < 0) bad = -1;
  }
  return bad;
}

}  // namespace fss
