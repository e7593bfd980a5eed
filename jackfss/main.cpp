// jackfss: finite-size-scaling fits over lattice sizes, from the
// complement values that jackmulti and jackrew write with -J, with the
// jackknife carried through the fit (fss.h).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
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
      "       -f  : Form: shift, power or log.  Def. shift for positions and\n",
      "             crossing-bc, power for heights and slopes.\n",
      "       -l  : Leaves out the sizes below LMIN.\n",
      "       -w  : power: the correction L^(-OMEGA) with its amplitude c.\n",
      "       -x  : shift: theta fixed at THETA.\n",
      "       -b  : slope: at BETA from the curve of BC, not at the crossing.\n",
      "       -J  : Writes the parameters of every complement fit to FILE.\n",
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
      refuse("Unknown form \"%.100s\": give shift, power or log", opt.form);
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
    if (L < opt.lmin) continue;
    // In order of L, the order of the command line kept for equal sizes.
    int j = n++;
    for (; j > 0 && sizes[j - 1].L > L; --j) sizes[j] = sizes[j - 1];
    sizes[j] = {L, argv[i + 1]};
  }
  if (n == 0) locerr("-l leaves no size");

  // Every file's slots, size after size.
  int jack = -1;
  double *L = rova::allocate_array<double>(static_cast<std::size_t>(n));
  double *y = nullptr;
  if (L == nullptr) fail(rova::no_memory());
  for (int i = 0; i < n; ++i) {
    std::FILE *in = std::fopen(sizes[i].file, "r");
    if (in == nullptr)
      fail_in(sizes[i].file, rova::make_status(rova::Fault::read_error, rova::Form::line,
                                               "Could not open the file"));
    Array<double> slots;
    int j = 0;
    const Status st = fss::read_slots(in, rs, slots, &j);
    std::fclose(in);
    if (!st.ok()) fail_in(sizes[i].file, st);
    if (i == 0) {
      jack = j;
      y = rova::allocate_array<double>(static_cast<std::size_t>(n) * (static_cast<std::size_t>(jack) + 1));
      if (y == nullptr) fail(rova::no_memory());
    } else if (j != jack) {
      char text[300];
      std::snprintf(text, sizeof text, "JACK = %d, not %d as in %.150s", j, jack, sizes[0].file);
      fail_in(sizes[i].file, rova::make_status(rova::Fault::bad_input, rova::Form::line, "%s", text));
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

  if (opt.complements != nullptr) {
    std::FILE *out = std::fopen(opt.complements, "w");
    if (out == nullptr) refuse("Could not open the -J file %.200s", opt.complements);
    int jbad = 0;
    if (std::fprintf(out, "# k") < 0) jbad = -1;
    for (int j = 0; j < fit.npar; ++j)
      if (std::fprintf(out, " %s", fit.names[j]) < 0) jbad = -1;
    if (std::fprintf(out, "\n") < 0) jbad = -1;
    for (int k = 0; k <= jack; ++k) {
      if (std::fprintf(out, "%d", k) < 0) jbad = -1;
      for (int j = 0; j < q; ++j)
        if (std::fprintf(out, " %.17g", slots[static_cast<std::size_t>(k) * static_cast<std::size_t>(q) + static_cast<std::size_t>(j)]) < 0)
          jbad = -1;
      if (std::fprintf(out, "\n") < 0) jbad = -1;
    }
    if (jbad != 0 || std::fclose(out) != 0)
      refuse("Could not write the -J file %.200s", opt.complements);
  }
  if (bad != 0 || std::fflush(stdout) != 0 || std::ferror(stdout))
    locerr("Could not write the report");
  return 0;
}
