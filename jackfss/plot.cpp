// plot.cpp - the pictures of jackfss, drawn with the suite's SVG writer
// (svg.h) in the style of jacktau's: for a fit, the sizes' values with
// their errors against L (log axes for a power, log L otherwise) and the
// fitted curve, the parameters in the legend; for a collapse, the scaled
// curves of every size on one another.
#include <cmath>
#include <cstdio>

#include "fss-plot.h"
#include "memory.h"
#include "svg.h"

namespace fss {

namespace {

using rova::svg::Frame;
using rova::svg::Out;
using rova::svg::put;

// Draws one SVG picture per call, of a fit or of a collapse, into a stream that the caller opens
// and closes. Both writers go over the data twice: first for the ranges that fix the axes, then to
// place the points, so a change to the scaling must be made in both passes. Between header and
// finish, which open and close the document, come the frame, the data and a legend in the right
// margin. Write errors are not checked at each put but once, in finish, through the Out that all
// the drawing shares.
constexpr const char *colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                   "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};

rova::svg::Geometry geometry() {
  rova::svg::Geometry g;
  g.width = 820;
  g.panel_h = 420;
  // The wide right margin holds the legend, whose text starts at x = 820 - 250 + 15 = 585.
  g.right = 250;
  return g;
}

void header(Out &o, const rova::svg::Geometry &g) {
  put(o,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
      "viewBox=\"0 0 %g %g\" font-family=\"sans-serif\">\n",
      g.width, g.panel_h, g.width, g.panel_h);
  // put takes a printf format, so a literal percent sign is doubled.
  put(o, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
}

// A point with its error bar (clipped to the frame), as a circle and a line.
void point(Out &o, const Frame &fr, double x, double y, double lo, double hi, const char *colour) {
  // Takes values in axis units, already logarithms on a log axis. Both ends of the bar and the
  // point itself are held to the y range, so a value outside it is drawn on the edge of the frame;
  // x is not clipped.
  auto clip = [&](double v) { return v < fr.ay.lo ? fr.ay.lo : v > fr.ay.hi ? fr.ay.hi : v; };
  put(o, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\"/>\n", fr.px(x),
      fr.py(clip(lo)), fr.px(x), fr.py(clip(hi)), colour);
  put(o, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"3\" fill=\"%s\"/>\n", fr.px(x), fr.py(clip(y)), colour);
}

Status finish(Out &o) {
  put(o, "</svg>\n");
  if (o.bad != 0)
    return rova::make_status(rova::Fault::write_error, rova::Form::line, "Could not draw the plot");
  return rova::ok_status();
}

}  // namespace

Status write_fit_plot(std::FILE *f, const FitPlot &p) {
  Out o{f, 0};
  const rova::svg::Geometry g = geometry();
  header(o, g);
  const bool power = p.fs.form == Form::power;
  // |Y| on the log axis of a power (slopes of BC are negative).
  auto yv = [&](double y) { return power ? std::log10(std::fabs(y)) : y; };
  // The empty range: the first finite value replaces both ends, and fmin and fmax pass over a NaN.
  double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
  for (int i = 0; i < p.n; ++i) {
    xlo = std::fmin(xlo, std::log10(p.L[i]));
    xhi = std::fmax(xhi, std::log10(p.L[i]));
    for (const double y : {p.Y[i] - p.dY[i], p.Y[i] + p.dY[i], p.fit[i]}) {
      // Zero has no logarithm and would stretch the axis to minus infinity.
      if (power && !(std::fabs(y) > 0.0)) continue;
      ylo = std::fmin(ylo, yv(y));
      yhi = std::fmax(yhi, yv(y));
    }
  }
  // Leaves 8% of the range free on both sides. With a single size the range is 0, and 1.0 takes
  // its place so that the axis keeps a width.
  const double pad = 0.08 * (xhi - xlo > 0 ? xhi - xlo : 1.0);
  Frame fr{0, rova::svg::nice(xlo - pad, xhi + pad, true), rova::svg::nice(ylo, yhi)};
  fr.g = g;
  fr.logx = true;
  fr.logy = power;
  char title[200];
  std::snprintf(title, sizeof title, "%s: %s fit", p.quantity, p.form_name);
  rova::svg::frame(o, fr, "fit", title, "L", power ? "|Y|" : "Y");
  // The curve over the frame's range of L.
  put(o, "<polyline fill=\"none\" stroke=\"#555555\" stroke-width=\"1.5\" points=\"");
  // 201 samples evenly spaced in log10 L: on an axis from 1 to 2, s = 100 gives lx = 1.5 and L
  // near 31.6. Samples outside the frame are left out, not clipped, so the curve does not run
  // along the edge.
  for (int s = 0; s <= 200; ++s) {
    const double lx = fr.ax.lo + (fr.ax.hi - fr.ax.lo) * s / 200.0;
    const double y = form_value(p.fs, p.params, std::pow(10.0, lx));
    if (!std::isfinite(y) || (power && !(std::fabs(y) > 0.0))) continue;
    const double v = yv(y);
    if (v < fr.ay.lo || v > fr.ay.hi) continue;
    put(o, "%.2f,%.2f ", fr.px(lx), fr.py(v));
  }
  put(o, "\"/>\n");
  for (int i = 0; i < p.n; ++i) {
    double lo = p.Y[i] - p.dY[i], hi = p.Y[i] + p.dY[i];
    if (power) {
      // A lower end that is zero or has the other sign than Y has no place on the log axis, so the
      // bar runs to the bottom: Y = 1 with dY = 2 gives lo = -1.
      lo = std::fabs(lo) > 0.0 && lo * p.Y[i] > 0.0 ? yv(lo) : fr.ay.lo;
      hi = yv(hi);
      // For negative Y the absolute value turns the ends round: Y = -4 with dY = 1 gives |lo| = 5
      // and |hi| = 3.
      if (lo > hi) {
        const double t = lo;
        lo = hi;
        hi = t;
      }
    }
    point(o, fr, std::log10(p.L[i]), yv(p.Y[i]), lo, hi, colours[0]);
  }
  const double x = g.width - g.right + 15;
  double y = g.top + 14;
  put(o, "<text x=\"%g\" y=\"%g\" font-size=\"12\">%s</text>\n", x, y, p.formula);
  for (int j = 0; j < p.npar; ++j) {
    y += 18;
    put(o, "<text x=\"%g\" y=\"%g\" font-size=\"12\">%s = %.6g &#177; %.2g</text>\n", x, y,
        p.names[j], p.params[j], p.errors[j]);
  }
  y += 18;
  put(o, "<text x=\"%g\" y=\"%g\" font-size=\"12\">chi2 = %.3g, dof %d, p = %.3g</text>\n", x, y,
      p.chi2, p.dof, p.pvalue);
  put(o, "</g>\n");
  return finish(o);
}

Status write_collapse_plot(std::FILE *f, const Curve *curves, int n, int jack,
                           const CollapseResult &r, const char *what) {
  Out o{f, 0};
  const rova::svg::Geometry g = geometry();
  header(o, g);
  // Step from one beta' to the next in y; index j * stride is slot 0, the whole sample, which is
  // what gets drawn.
  const std::size_t stride = static_cast<std::size_t>(jack) + 1;
  double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
  for (int i = 0; i < n; ++i) {
    const double sx = std::pow(curves[i].L, r.value[1]), sy = std::pow(curves[i].L, -r.value[2]);
    for (int j = 0; j < curves[i].m; ++j) {
      // With beta_c = 0.5 and inv_nu = 1, beta' = 0.51 at L = 16 lands at u = 0.01 * 16 = 0.16.
      // With x = 0.5, sy is 0.25, and y = 8 becomes v = 2. The error takes the same factor sy as
      // the value.
      const double u = (curves[i].beta[j] - r.value[0]) * sx;
      const double v = curves[i].y[static_cast<std::size_t>(j) * stride] * sy;
      xlo = std::fmin(xlo, u);
      xhi = std::fmax(xhi, u);
      ylo = std::fmin(ylo, v - curves[i].dy[j] * sy);
      yhi = std::fmax(yhi, v + curves[i].dy[j] * sy);
    }
  }
  Frame fr{0, rova::svg::nice(xlo, xhi), rova::svg::nice(ylo, yhi)};
  fr.g = g;
  char title[200], ylabel[100];
  std::snprintf(title, sizeof title, "collapse of %s", what);
  std::snprintf(ylabel, sizeof ylabel, "%s * L^-x", what);
  rova::svg::frame(o, fr, "collapse", title, "(beta' - beta_c) * L^inv_nu", ylabel);
  for (int i = 0; i < n; ++i) {
    // The ninth size gets the first colour again.
    const char *colour = colours[i % 8];
    const double sx = std::pow(curves[i].L, r.value[1]), sy = std::pow(curves[i].L, -r.value[2]);
    for (int j = 0; j < curves[i].m; ++j) {
      const double u = (curves[i].beta[j] - r.value[0]) * sx;
      const double v = curves[i].y[static_cast<std::size_t>(j) * stride] * sy;
      const double d = curves[i].dy[j] * sy;
      point(o, fr, u, v, v - d, v + d, colour);
    }
    const double x = g.width - g.right + 15, y = g.top + 14 + 18 * i;
    put(o, "<circle cx=\"%g\" cy=\"%g\" r=\"4\" fill=\"%s\"/>\n", x + 5, y - 4, colour);
    put(o, "<text x=\"%g\" y=\"%g\" font-size=\"12\">L = %g</text>\n", x + 16, y, curves[i].L);
  }
  static const char *const names[3] = {"beta_c", "inv_nu", "x"};
  // Legend rows are 18 apart: the sizes fill rows 0 to n - 1, row n stays empty, the parameters
  // follow from n + 1 and S stands in row n + 4. For n = 3 these are rows 0 to 2, 4 to 6 and 7.
  for (int d = 0; d < 3; ++d)
    put(o, "<text x=\"%g\" y=\"%g\" font-size=\"12\">%s = %.6g &#177; %.2g</text>\n",
        g.width - g.right + 15, g.top + 14 + 18 * (n + 1 + d), names[d], r.value[d], r.error[d]);
  put(o, "<text x=\"%g\" y=\"%g\" font-size=\"12\">S = %.3g over %d points</text>\n",
      g.width - g.right + 15, g.top + 14 + 18 * (n + 4), r.quality, r.overlap_points);
  put(o, "</g>\n");
  return finish(o);
}

}  // namespace fss
