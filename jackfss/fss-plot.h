// fss-plot.h - the SVG pictures of jackfss's fits and collapses.
#ifndef ROVA_FSS_PLOT_H
#define ROVA_FSS_PLOT_H

#include <cstdio>

#include "fss.h"

namespace fss {

// What the picture of a fit shows: the n sizes L with Y, dY and the fit
// there (a fss::Table), the parameters with their errors and names, the
// chi^2 line, and the texts of the title and the legend.
struct FitPlot {
  FitSettings fs;
  int n;
  const double *L, *Y, *dY, *fit;
  int npar;
  const char *const *names;
  const double *params, *errors;
  double chi2;
  int dof;
  double pvalue;
  const char *quantity, *form_name, *formula;
};

// One SVG file; ok, or Fault::write_error ("Could not draw the plot").
Status write_fit_plot(std::FILE *f, const FitPlot &p);
// The curves scaled by the collapse r, one colour per size; `what` names
// the curve (BC, CHI, ...).
Status write_collapse_plot(std::FILE *f, const Curve *curves, int n, int jack,
                           const CollapseResult &r, const char *what);

}  // namespace fss

#endif  // ROVA_FSS_PLOT_H
