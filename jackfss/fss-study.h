// fss-study.h - jackfss's flow as one call and one writer each: the -J
// files of the sizes read, checked against one another and fitted (or
// collapsed), and the report that jackfss prints.
#ifndef ROVA_FSS_STUDY_H
#define ROVA_FSS_STUDY_H

#include <cstdio>

#include "fss-read.h"
#include "fss.h"

namespace fss {

struct SizeFile {
  double L;
  const char *file;
};

// A fit over sizes: the points as read (L[i], y[i*(jack+1) + k]), the fit,
// the parameters of every slot (slots[k*npar + j]) and the table.
struct FitStudy {
  int n = 0, jack = 0;
  Array<double> L, y;
  Fit fit;
  Array<double> slots, Y, dY, curve, residual;
};

// Reads the files of sizes[0..n) (in that order) for the quantity of rs
// and fits them in the form of fs.  Fails with the message jackfss
// prints: about a file, "FILE: text" ("Could not open the file", a fault
// of read_slots, "JACK = J, not K as in FIRST"); about the fit, as
// fit_points says.
Status fit_study(const SizeFile *sizes, int n, const ReadSettings &rs, const FitSettings &fs,
                 FitStudy *out);
// The report: the comment lines (form, quantity, fixed exponents, sizes
// and JACK, shrinkage; with verbose the correlations of the sizes' values
// and the steps of the fit), the parameters, the chi^2 line, the table.
// 0, or -1 on a write error.
int print_fit_study(std::FILE *out, const FitStudy &st, const ReadSettings &rs,
                    const FitSettings &fs, bool verbose);

// A collapse of the curves of one column: per size its beta' and slots
// (curve_values[i][j*(jack+1) + k]), errors and the fss::Curve over them.
struct CollapseStudy {
  int n = 0, jack = 0, column = 4;  // 0..4: E, CV, O, CHI, BC
  Array<Array<double>> beta, values, errors;
  Array<Curve> curves;
  CollapseResult result{};
  Array<double> slots;  // [k*3 + d]
};
// column as above; start_beta_c NaN for the middle of the beta' common to
// all curves.
Status collapse_study(const SizeFile *sizes, int n, int column, double start_beta_c,
                      CollapseStudy *out);
int print_collapse_study(std::FILE *out, const CollapseStudy &st);

// -J of jackfss: "# k NAME ..." and "k p ..." for every slot, 17 digits.
int print_slots(std::FILE *out, const char *const *names, int npar, int jack, const double *slots);

// The formula of a form, "Y(L) = limit + a*L^(-theta)", and its name.
const char *form_formula(const FitSettings &fs);
const char *form_title(Form f);
// The names of the curve columns of a collapse: "e" ... "bc", and "E" ... "BC".
extern const char *const curve_names[5];
extern const char *const curve_titles[5];

}  // namespace fss

#endif  // ROVA_FSS_STUDY_H
