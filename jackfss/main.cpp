// jackfss: finite-size-scaling fits over lattice sizes, from the
// complement values that jackmulti and jackrew write with -J, with the
// jackknife carried through the fit (fss.h).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "formulas.h"
#include "fss-plot.h"
#include "fss-read.h"
#include "fss.h"
#include "memory.h"

namespace {

struct FssOptions {
  bool verbose = false;
  const char *form = nullptr;
  const char *quantity = nullptr;
  double lmin = 0.0;
  bool omega_given = false, theta_given = false, beta_given = false;
  double omega = 0.0, theta = 0.0, beta = 0.0;
  const char *plot = nullptr;
  const char *complements = nullptr;
};

[[noreturn]] void jackfss_usage() {
  static const char *const lines[] = {
      "Usage: %s  [options] L FILE [L FILE ...]\n",
      "       -q  : Quantity: cv-peak, chi-peak, cv-max, chi-max, crossing,\n",
      "             crossing-bc or slope.\n",
      "       -f  : Form: shift, power, log or collapse.  Def. shift for\n",
      "             positions and crossing-bc, power for heights and slopes;\n",
      "             collapse takes -q e, cv, o, chi or bc (Def.), and -b BETA\n",
      "             as the start of beta_c.\n",
      "       -l  : Leaves out the sizes below LMIN.\n",
      "       -w  : power: the correction L^(-OMEGA) with its amplitude c.\n",
      "       -x  : shift: theta fixed at THETA.\n",
      "       -b  : slope: at BETA from the curve of BC, not at the crossing.\n",
      "       -J  : Writes the parameters of every complement fit to FILE.\n",
      "       -p  : Draws the points, the fit and its parameters into PLOT (SVG).\n",
      "       -v  : Prints the correlations of the sizes' values.\n",
      "Each L is a lattice size and FILE the -J file of the jackmulti or\n",
      "jackrew call for it (for crossings: the smaller size of the pair and\n",
      "the -J file of jackmulti -X).\n"};
  print_usage(lines, static_cast<int>(sizeof lines / sizeof lines[0]));
}

[[noreturn]] void refuse(const char *format, const char *what) {
  char message[400];
  std::snprintf(message, sizeof message, format, what);
  locerr(message);
}

[[noreturn]] void fail_in(const char *file, const Status &st) {
  std::fprintf(stderr, "%s: %.200s: %s\n", prog, file, st.text);
  std::exit(1);
}

double number_of(const char *text, const char *what) {
  char *end;
  const double x = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(x)) {
    char message[300];
    std::snprintf(message, sizeof message, "%s takes a number, not \"%.100s\"", what, text);
    locerr(message);
  }
  return x;
}

const char *form_text(const fss::FitSettings &fs) {
  switch (fs.form) {
    case fss::Form::shift: return "Y(L) = limit + a*L^(-theta)";
    case fss::Form::power:
      return fs.corrected ? "Y(L) = A*L^x*(1 + c*L^(-omega))" : "Y(L) = A*L^x";
    case fss::Form::log: return "Y(L) = A + B*ln(L)";
    case fss::Form::collapse: break;
  }
  return "";
}

struct Size {
  double L;
  const char *file;
};

// -p: the picture written to file by draw(f).
template <class Draw>
void write_plot(const char *file, Draw draw) {
  std::FILE *f = std::fopen(file, "w");
  if (f == nullptr) refuse("Could not open the plot file %.200s", file);
  const Status st = draw(f);
  if (!st.ok() || std::fclose(f) != 0) refuse("Could not write the plot file %.200s", file);
}

// -J: "# k NAME ..." and a line "k value ..." per slot, 17 digits.
void write_complements(const char *file, const char *const *names, int q, int jack,
                       const double *slots) {
  std::FILE *out = std::fopen(file, "w");
  if (out == nullptr) refuse("Could not open the -J file %.200s", file);
  int jbad = 0;
  if (std::fprintf(out, "# k") < 0) jbad = -1;
  for (int j = 0; j < q; ++j)
    if (std::fprintf(out, " %s", names[j]) < 0) jbad = -1;
  if (std::fprintf(out, "\n") < 0) jbad = -1;
  for (int k = 0; k <= jack; ++k) {
    if (std::fprintf(out, "%d", k) < 0) jbad = -1;
    for (int j = 0; j < q; ++j)
      if (std::fprintf(out, " %.17g", slots[static_cast<std::size_t>(k) * static_cast<std::size_t>(q) +
                                              static_cast<std::size_t>(j)]) < 0)
        jbad = -1;
    if (std::fprintf(out, "\n") < 0) jbad = -1;
  }
  if (jbad != 0 || std::fclose(out) != 0) refuse("Could not write the -J file %.200s", file);
}

// The L FILE operands in order of L (the order of the command line kept
// for equal sizes), those below lmin left out.
const Size *sizes_of(int argc, char **argv, double lmin, int *count) {
  const int operands = argc - optind;
  if (operands == 0) locerr("Give the sizes and their files as L FILE [L FILE ...]");
  if (operands % 2 != 0) refuse("The size %.100s has no file", argv[argc - 1]);
  Size *sizes = rova::allocate_array<Size>(static_cast<std::size_t>(operands / 2));
  if (sizes == nullptr) fail(rova::no_memory());
  int n = 0;
  for (int i = optind; i < argc; i += 2) {
    char *end;
    const double L = std::strtod(argv[i], &end);
    if (end == argv[i] || *end != '\0' || !std::isfinite(L) || !(L > 0.0))
      refuse("Not a lattice size: \"%.100s\"", argv[i]);
    if (L < lmin) continue;
    // In order of L, the order of the command line kept for equal sizes.
    int j = n++;
    for (; j > 0 && sizes[j - 1].L > L; --j) sizes[j] = sizes[j - 1];
    sizes[j] = {L, argv[i + 1]};
  }
  if (n == 0) locerr("-l leaves no size");

  *count = n;
  return sizes;
}

std::FILE *open_or_fail(const char *file) {
  std::FILE *in = std::fopen(file, "r");
  if (in == nullptr)
    fail_in(file, rova::make_status(rova::Fault::read_error, rova::Form::line, "Could not open the file"));
  return in;
}

void check_jack(const Size *sizes, int i, int j, int jack) {
  if (i == 0 || j == jack) return;
  char text[300];
  std::snprintf(text, sizeof text, "JACK = %d, not %d as in %.150s", j, jack, sizes[0].file);
  fail_in(sizes[i].file, rova::make_status(rova::Fault::bad_input, rova::Form::line, "%s", text));
}

// -f collapse: the curves of one column (-q e, cv, o, chi or bc; bc by
// default) of every size collapsed (fss.h), started from beta_c at -b (the
// middle of the beta' common to all curves otherwise), inv_nu = 1, x = 0.
int collapse_main(int argc, char **argv, const FssOptions &opt) {
  static const char *const columns[] = {"e", "cv", "o", "chi", "bc"};
  static const char *const titles[] = {"E", "CV", "O", "CHI", "BC"};
  int column = 4;
  if (opt.quantity != nullptr) {
    column = -1;
    for (int c = 0; c < 5; ++c)
      if (std::strcmp(opt.quantity, columns[c]) == 0) column = c;
    if (column < 0)
      refuse("Unknown curve \"%.100s\" for collapse: give e, cv, o, chi or bc", opt.quantity);
  }
  if (opt.omega_given) locerr("-w applies to the form power only");
  if (opt.theta_given) locerr("-x applies to the form shift only");
  int n = 0;
  const Size *sizes = sizes_of(argc, argv, opt.lmin, &n);
  fss::ReadSettings rs;
  rs.q = fss::Quantity::curve;
  rs.column = 2 + column;
  static Array<double> beta[64], values[64];
  if (n > 64) locerr("A collapse takes at most 64 sizes");
  fss::Curve *curves = rova::allocate_array<fss::Curve>(static_cast<std::size_t>(n));
  double **dy = rova::allocate_array<double *>(static_cast<std::size_t>(n));
  if (curves == nullptr || dy == nullptr) fail(rova::no_memory());
  int jack = -1;
  double lo = -INFINITY, hi = INFINITY;
  for (int i = 0; i < n; ++i) {
    std::FILE *in = open_or_fail(sizes[i].file);
    int j = 0;
    const Status st = fss::read_slots(in, rs, values[i], &j, &beta[i]);
    std::fclose(in);
    if (!st.ok()) fail_in(sizes[i].file, st);
    check_jack(sizes, i, j, jack);
    jack = j;
    const int m = static_cast<int>(beta[i].size());
    dy[i] = rova::allocate_array<double>(static_cast<std::size_t>(m));
    if (dy[i] == nullptr) fail(rova::no_memory());
    for (int b = 0; b < m; ++b) {
      const double *slot = &values[i][static_cast<std::size_t>(b) * (static_cast<std::size_t>(jack) + 1)];
      dy[i][b] = rova::jack_error(slot, jack, rova::jack_mean(slot, jack));
    }
    curves[i] = {sizes[i].L, m, beta[i].data(), values[i].data(), dy[i]};
    lo = std::fmax(lo, beta[i][0]);
    hi = std::fmin(hi, beta[i][static_cast<std::size_t>(m - 1)]);
  }
  const double start[3] = {opt.beta_given ? opt.beta : 0.5 * (lo + hi), 1.0, 0.0};
  double *slots = rova::allocate_array<double>(3 * (static_cast<std::size_t>(jack) + 1));
  if (slots == nullptr) fail(rova::no_memory());
  fss::CollapseResult r;
  const Status st = fss::collapse_curves(curves, n, jack, start, &r, slots);
  if (!st.ok()) fail(st);
  int bad = 0;
  auto put = [&](int v) {
    if (v < 0) bad = -1;
  };
  put(std::printf("# jackfss: collapse of %s, Y(L) = L^x F((beta' - beta_c)*L^inv_nu)\n", titles[column]));
  put(std::printf("# sizes:"));
  for (int i = 0; i < n; ++i) put(std::printf(" %.12g", sizes[i].L));
  put(std::printf("  JACK= %d\n", jack));
  put(std::printf("# quality S of Houdayer and Hartmann %.12g over %d points; chi2 = S*points\n",
                  r.quality, r.overlap_points));
  static const char *const names[3] = {"beta_c", "inv_nu", "x"};
  for (int d = 0; d < 3; ++d) put(std::printf("%s %.12g %.3g\n", names[d], r.value[d], r.error[d]));
  const int dof = r.overlap_points - 3;
  const double chi2 = r.quality * r.overlap_points;
  put(std::printf("chi2 %.12g dof %d p %.3g\n", chi2, dof,
                  dof > 0 ? fss::gamma_q(0.5 * dof, 0.5 * chi2) : NAN));
  put(std::printf("#  L  beta'  Y  dY  (beta'-beta_c)*L^inv_nu  Y*L^-x\n"));
  for (int i = 0; i < n; ++i) {
    const double sx = std::pow(curves[i].L, r.value[1]), sy = std::pow(curves[i].L, -r.value[2]);
    for (int b = 0; b < curves[i].m; ++b) {
      const double Y = values[i][static_cast<std::size_t>(b) * (static_cast<std::size_t>(jack) + 1)];
      put(std::printf("%.12g %.12g %.12g %.3g %.12g %.12g\n", curves[i].L, curves[i].beta[b], Y,
                      dy[i][b], (curves[i].beta[b] - r.value[0]) * sx, Y * sy));
    }
  }
  if (opt.complements != nullptr) write_complements(opt.complements, names, 3, jack, slots);
  if (opt.plot != nullptr)
    write_plot(opt.plot, [&](std::FILE *f) {
      return fss::write_collapse_plot(f, curves, n, jack, r, titles[column]);
    });
  if (bad != 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) locerr("Could not write the report");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  set_prog(argc > 0 ? argv[0] : nullptr, "jackfss");
  FssOptions opt;
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "vf:q:l:w:x:b:p:J:h")) != -1) {
    switch (c) {
      case 'v': opt.verbose = true; break;
      case 'f': opt.form = optarg; break;
      case 'q': opt.quantity = optarg; break;
      case 'l': opt.lmin = number_of(optarg, "-l"); break;
      case 'w':
        opt.omega = number_of(optarg, "-w");
        opt.omega_given = true;
        break;
      case 'x':
        opt.theta = number_of(optarg, "-x");
        opt.theta_given = true;
        break;
      case 'b':
        opt.beta = number_of(optarg, "-b");
        opt.beta_given = true;
        break;
      case 'p': opt.plot = optarg; break;
      case 'J': opt.complements = optarg; break;
      default: jackfss_usage();
    }
  }
  const bool collapse = opt.form != nullptr && std::strcmp(opt.form, "collapse") == 0;
  if (collapse) return collapse_main(argc, argv, opt);
  if (opt.quantity == nullptr) locerr("Give the quantity with -q");
  fss::ReadSettings rs;
  if (!fss::quantity_from_name(opt.quantity, &rs.q))
    refuse("Unknown quantity \"%.100s\": give cv-peak, chi-peak, cv-max, chi-max, crossing, "
           "crossing-bc or slope",
           opt.quantity);
  const bool position = rs.q == fss::Quantity::cv_peak || rs.q == fss::Quantity::chi_peak ||
                        rs.q == fss::Quantity::crossing || rs.q == fss::Quantity::crossing_bc;
  fss::FitSettings fs;
  fs.form = position ? fss::Form::shift : fss::Form::power;
  if (opt.form != nullptr) {
    if (std::strcmp(opt.form, "shift") == 0)
      fs.form = fss::Form::shift;
    else if (std::strcmp(opt.form, "power") == 0)
      fs.form = fss::Form::power;
    else if (std::strcmp(opt.form, "log") == 0)
      fs.form = fss::Form::log;
    else
      refuse("Unknown form \"%.100s\": give shift, power, log or collapse", opt.form);
  }
  if (opt.omega_given && fs.form != fss::Form::power) locerr("-w applies to the form power only");
  if (opt.theta_given && fs.form != fss::Form::shift) locerr("-x applies to the form shift only");
  if (opt.beta_given && rs.q != fss::Quantity::slope) locerr("-b applies to the quantity slope only");
  fs.corrected = opt.omega_given;
  fs.omega = opt.omega;
  fs.theta_fixed = opt.theta_given;
  fs.theta = opt.theta;
  rs.at_beta = opt.beta_given;
  rs.beta = opt.beta;

  int n = 0;
  const Size *sizes = sizes_of(argc, argv, opt.lmin, &n);
  // Every file's slots, size after size.
  int jack = -1;
  double *L = rova::allocate_array<double>(static_cast<std::size_t>(n));
  double *y = nullptr;
  if (L == nullptr) fail(rova::no_memory());
  for (int i = 0; i < n; ++i) {
    std::FILE *in = open_or_fail(sizes[i].file);
    Array<double> slots;
    int j = 0;
    const Status st = fss::read_slots(in, rs, slots, &j);
    std::fclose(in);
    if (!st.ok()) fail_in(sizes[i].file, st);
    check_jack(sizes, i, j, jack);
    if (i == 0) {
      jack = j;
      y = rova::allocate_array<double>(static_cast<std::size_t>(n) * (static_cast<std::size_t>(jack) + 1));
      if (y == nullptr) fail(rova::no_memory());
    }
    L[i] = sizes[i].L;
    for (int k = 0; k <= jack; ++k)
      y[static_cast<std::size_t>(i) * (static_cast<std::size_t>(jack) + 1) + static_cast<std::size_t>(k)] =
          slots[static_cast<std::size_t>(k)];
  }

  const fss::Points pts{n, jack, L, y};
  const int q = fss::parameter_count(fs);
  double *table_room = rova::allocate_array<double>(4 * static_cast<std::size_t>(n));
  double *slots = rova::allocate_array<double>((static_cast<std::size_t>(jack) + 1) * static_cast<std::size_t>(q));
  if (table_room == nullptr || slots == nullptr) fail(rova::no_memory());
  const fss::Table table{table_room, table_room + n, table_room + 2 * n, table_room + 3 * n};
  fss::Fit fit;
  const Status st = fss::fit_points(pts, fs, &fit, slots, table);
  if (!st.ok()) fail(st);

  static const char *const form_names[] = {"shift", "power", "log", "collapse"};
  int bad = 0;
  auto put = [&](int r) {
    if (r < 0) bad = -1;
  };
  put(std::printf("# jackfss: %s fit of %s%s, %s\n", form_names[static_cast<int>(fs.form)],
                  fss::quantity_name(rs.q), rs.at_beta ? " at beta" : "", form_text(fs)));
  if (rs.at_beta) put(std::printf("# slope of BC at beta= %.12g\n", rs.beta));
  if (fs.theta_fixed) put(std::printf("# theta= %.12g fixed\n", fs.theta));
  if (fs.corrected) put(std::printf("# omega= %.12g fixed\n", fs.omega));
  put(std::printf("# sizes:"));
  for (int i = 0; i < n; ++i) put(std::printf(" %.12g", L[i]));
  put(std::printf("  JACK= %d\n", jack));
  put(std::printf("# covariance of the sizes from the complements, shrinkage %.3g\n", fit.shrinkage));
  if (opt.verbose) {
    double *cov = rova::allocate_array<double>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    double lambda;
    if (cov == nullptr) fail(rova::no_memory());
    const Status cs = fss::shrunk_covariance(pts, cov, &lambda);
    if (!cs.ok()) fail(cs);
    put(std::printf("# correlations:\n"));
    for (int i = 0; i < n; ++i) {
      put(std::printf("#"));
      for (int j = 0; j < n; ++j)
        put(std::printf(" %6.3f", cov[i * n + j] / std::sqrt(cov[i * n + i] * cov[j * n + j])));
      put(std::printf("\n"));
    }
    put(std::printf("# whole-sample fit: %d steps\n", fit.iterations));
    rova::release(cov);
  }
  for (int j = 0; j < fit.npar; ++j)
    put(std::printf("%s %.12g %.3g\n", fit.names[j], fit.value[j], fit.error[j]));
  put(std::printf("chi2 %.12g dof %d p %.3g\n", fit.chi2, fit.dof, fit.p));
  put(std::printf("#  L  Y  dY  fit  (Y-fit)/dY\n"));
  for (int i = 0; i < n; ++i)
    put(std::printf("%.12g %.12g %.3g %.12g %.3g\n", L[i], table.Y[i], table.dY[i], table.fit[i],
                    table.residual[i]));

  if (opt.complements != nullptr) write_complements(opt.complements, fit.names, q, jack, slots);
  if (opt.plot != nullptr) {
    const fss::FitPlot fp{fs, n, L, table.Y, table.dY, table.fit, fit.npar, fit.names, fit.value,
                          fit.error, fit.chi2, fit.dof, fit.p, fss::quantity_name(rs.q),
                          form_names[static_cast<int>(fs.form)], form_text(fs)};
    write_plot(opt.plot, [&](std::FILE *f) { return fss::write_fit_plot(f, fp); });
  }
  if (bad != 0 || std::fflush(stdout) != 0 || std::ferror(stdout))
    locerr("Could not write the report");
  return 0;
}
