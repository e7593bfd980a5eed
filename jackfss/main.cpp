// jackfss: finite-size-scaling fits over lattice sizes, from the
// complement values that jackmulti and jackrew write with -J, with the
// jackknife carried through the fit: parse, one call (fss-study.h), the
// writers.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "fss-plot.h"
#include "fss-read.h"
#include "fss-study.h"
#include "fss.h"
#include "memory.h"

namespace {

// Turns the command line into settings, has a study computed from the size files and writes its
// report, then the -J file and the plot when asked for. main first collects the options here as
// given, since they may come in any order, and checks how they combine once the form is known. A
// collapse branches off to collapse_main before the quantity is examined; the fits stay in main.
// Both get their operands from sizes_of, which needs getopt to have left optind at the first
// operand. An error ends the process where it is found, so later steps count on valid values.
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

// Reached for -h, for an unknown option and for an option that lacks its argument. The number of
// lines is taken from the array, so the text can grow without another change.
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

// format must hold exactly one string conversion, which takes what. Callers bound it with a
// precision such as %.100s, so a long argument cannot push the rest of the sentence out of the 400
// bytes.
[[noreturn]] void refuse(const char *format, const char *what) {
  char message[400];
  std::snprintf(message, sizeof message, format, what);
  locerr(message);
}

double number_of(const char *text, const char *what) {
  char *end;
  const double x = std::strtod(text, &end);
  // strtod stops at the first character it cannot use: 0.5x leaves end at the x and is refused,
  // and an empty text leaves end at its start. The finite test turns away nan, inf and an overflow
  // such as 1e999.
  if (end == text || *end != '\0' || !std::isfinite(x)) {
    char message[300];
    std::snprintf(message, sizeof message, "%s takes a number, not \"%.100s\"", what, text);
    locerr(message);
  }
  return x;
}

// -J and -p: a file written by write(f), the program's messages when it
// cannot be opened or written.
template <class Write>
void write_file(const char *file, const char *what, Write write) {
  std::FILE *f = std::fopen(file, "w");
  char format[100];
  if (f == nullptr) {
    // The format is made in two steps: %%.200s leaves this call as %.200s, which refuse then fills
    // with the file name. For the plot file that gives "Could not open the plot file %.200s".
    // Since what becomes part of a format, it must hold no percent sign.
    std::snprintf(format, sizeof format, "Could not open the %s %%.200s", what);
    refuse(format, file);
  }
  const bool ok = write(f);
  // Buffered data may reach the file only at fclose, so its result counts as part of the writing.
  // After a failed write, fclose is not tried; refuse does not return.
  if (!ok || std::fclose(f) != 0) {
    std::snprintf(format, sizeof format, "Could not write the %s %%.200s", what);
    refuse(format, file);
  }
}

// The blocks of main live until the process ends, held by static
// pointers, as jackstat's do.
// The L FILE operands in order of L (the order of the command line kept
// for equal sizes), those below lmin left out.
const fss::SizeFile *sizes_of(int argc, char **argv, double lmin, int *count) {
  const int operands = argc - optind;
  if (operands == 0) locerr("Give the sizes and their files as L FILE [L FILE ...]");
  if (operands % 2 != 0) refuse("The size %.100s has no file", argv[argc - 1]);
  static fss::SizeFile *sizes;
  // One entry per pair is an upper bound, as -l may drop some. The entries keep pointers into argv
  // instead of copies of the file names.
  sizes = rova::allocate_array<fss::SizeFile>(static_cast<std::size_t>(operands / 2));
  if (sizes == nullptr) fail(rova::no_memory());
  int n = 0;
  for (int i = optind; i < argc; i += 2) {
    char *end;
    const double L = std::strtod(argv[i], &end);
    // Checked before the comparison with lmin, so a malformed size is refused whatever -l says and
    // no NaN reaches the sort. The forms take powers and logarithms of L, hence L > 0.
    if (end == argv[i] || *end != '\0' || !std::isfinite(L) || !(L > 0.0))
      refuse("Not a lattice size: \"%.100s\"", argv[i]);
    if (L < lmin) continue;
    // Inserts into the part already sorted, moving larger sizes up one place. The strict > stops
    // at an equal size, so 24 A, 12 B, 24 C ends as 12 B, 24 A, 24 C.
    int j = n++;
    for (; j > 0 && sizes[j - 1].L > L; --j) sizes[j] = sizes[j - 1];
    sizes[j] = {L, argv[i + 1]};
  }
  if (n == 0) locerr("-l leaves no size");
  *count = n;
  return sizes;
}

// r is the result of a print function, 0 for success. An error on stdout may show only when the
// buffer is flushed, and ferror catches one left by an earlier write.
void report_written(int r) {
  if (r != 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) locerr("Could not write the report");
}

// -f collapse: the curves of one column (-q e, cv, o, chi or bc; bc by
// default) of every size collapsed, started from beta_c at -b (the middle
// of the beta' common to all curves otherwise), inv_nu = 1, x = 0.
int collapse_main(int argc, char **argv, const FssOptions &opt) {
  // One index serves curve_names, curve_titles and the column of collapse_study, so the three must
  // keep the same order; 4 is bc.
  int column = 4;
  if (opt.quantity != nullptr) {
    column = -1;
    for (int c = 0; c < 5; ++c)
      if (std::strcmp(opt.quantity, fss::curve_names[c]) == 0) column = c;
    if (column < 0)
      refuse("Unknown curve \"%.100s\" for collapse: give e, cv, o, chi or bc", opt.quantity);
  }
  if (opt.omega_given) locerr("-w applies to the form power only");
  if (opt.theta_given) locerr("-x applies to the form shift only");
  int n = 0;
  const fss::SizeFile *sizes = sizes_of(argc, argv, opt.lmin, &n);
  static fss::CollapseStudy study;
  // NAN marks the absence of -b, because any finite number, 0 included, could be a start that the
  // user gave.
  const Status st = fss::collapse_study(sizes, n, column, opt.beta_given ? opt.beta : NAN, &study);
  if (!st.ok()) fail(st);
  const int r = fss::print_collapse_study(stdout, study);
  if (opt.complements != nullptr)
    write_file(opt.complements, "-J file", [&](std::FILE *f) {
      // The order of the parameters within a slot, slots[k*3 + d]; another order here would
      // mislabel the columns of the file.
      static const char *const names[3] = {"beta_c", "inv_nu", "x"};
      return fss::print_slots(f, names, 3, study.jack, study.slots.data()) == 0;
    });
  if (opt.plot != nullptr)
    write_file(opt.plot, "plot file", [&](std::FILE *f) {
      return fss::write_collapse_plot(f, study.curves.data(), n, study.jack, study.result,
                                      fss::curve_titles[column])
          .ok();
    });
  // Checked last, so the -J file and the plot are still written when the report has failed.
  report_written(r);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  set_prog(argc > 0 ? argv[0] : nullptr, "jackfss");
  FssOptions opt;
  // Silences getopt's own messages; the usage text answers a wrong option instead.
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
  // Settled before -q is examined, because a collapse takes curve names such as bc there and can
  // do without the option.
  const bool collapse = opt.form != nullptr && std::strcmp(opt.form, "collapse") == 0;
  if (collapse) return collapse_main(argc, argv, opt);
  if (opt.quantity == nullptr) locerr("Give the quantity with -q");
  fss::ReadSettings rs;
  if (!fss::quantity_from_name(opt.quantity, &rs.q))
    refuse("Unknown quantity \"%.100s\": give cv-peak, chi-peak, cv-max, chi-max, crossing, "
           "crossing-bc or slope",
           opt.quantity);
  // This choice sets just the default form, which -f overrides. crossing_bc is a height, not a
  // position, but it too tends to a limit and so starts from shift.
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
  // These checks need the final form, which may come from the quantity: -q cv-max -x 1 is refused
  // because the default there is power, while adding -f shift makes it valid.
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
  const fss::SizeFile *sizes = sizes_of(argc, argv, opt.lmin, &n);
  static fss::FitStudy study;
  const Status st = fss::fit_study(sizes, n, rs, fs, &study);
  if (!st.ok()) fail(st);
  const int r = fss::print_fit_study(stdout, study, rs, fs, opt.verbose);
  const fss::Fit &fit = study.fit;
  if (opt.complements != nullptr)
    write_file(opt.complements, "-J file", [&](std::FILE *f) {
      return fss::print_slots(f, fit.names, fit.npar, study.jack, study.slots.data()) == 0;
    });
  if (opt.plot != nullptr) {
    // Filled by position in the order of FitPlot's members. Several neighbours share a type, such
    // as fit.value and fit.error, so swapping them would compile and draw wrong numbers. The
    // pointers borrow from study, which must outlive the drawing.
    const fss::FitPlot fp{fs, n, study.L.data(), study.Y.data(), study.dY.data(),
                          study.curve.data(), fit.npar, fit.names, fit.value, fit.error,
                          fit.chi2, fit.dof, fit.p, fss::quantity_name(rs.q),
                          fss::form_title(fs.form), fss::form_formula(fs)};
    write_file(opt.plot, "plot file", [&](std::FILE *f) { return fss::write_fit_plot(f, fp).ok(); });
  }
  report_written(r);
  return 0;
}
