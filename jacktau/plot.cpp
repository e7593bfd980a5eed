// The plot of jacktau: one self-contained SVG file with three panels,
// drawn by hand with the suite's small SVG writer (svg.h).
//
//  1. Gamma(t)/Gamma(0) of E, O and the estimator with the largest
//     tau_int, up to a few windows;
//  2. tau_int(W) against W for the same three, with the band of
//     +- its error and the chosen windows marked;
//  3. binning error over Gamma-method error against log2 of the bin width.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "formulas.h"
#include "jacktau.h"
#include "memory.h"
#include "svg.h"

namespace tau {

namespace {

constexpr double width = 760;
constexpr double panel_h = 250;
constexpr double left = 70, right = 150, top = 40, bottom = 45;  // margins in a panel
constexpr const char *colour[3] = {"#1f77b4", "#d62728", "#2ca02c"};

using rova::svg::Out;
using rova::svg::put;

// A series of one curve.
struct Curve {
  const double *x, *y;
  long count;
  const char *label;
  const char *colour;
};

using rova::svg::Axis;
using rova::svg::Frame;
using rova::svg::frame;
using rova::svg::nice;

// A curve of more points than this is thinned to the pixel columns of its
// panel: in each column its first, lowest, highest and last point, in
// their order, which draws the same line to the eye (the vertical stroke
// within a column, the joins to the next) with at most four points per
// column, a few thousand per curve however many lags there are.
constexpr long max_points = 2000;

// The lags drawn at most.
constexpr long plot_lags = 65535;

double clamped(const Frame &fr, double y) {
  if (y < fr.ay.lo) return fr.ay.lo;
  if (y > fr.ay.hi) return fr.ay.hi;
  return y;
}

// The pixel column of x, for points that are in increasing order of x.
long column(const Frame &fr, double x) { return static_cast<long>(std::floor(fr.px(x))); }

// Calls put_point(i) for the points to draw of c, in their order.
template <class Put>
void points_of(const Frame &fr, const Curve &c, Put put_point) {
  auto finite = [&c](long i) { return std::isfinite(c.x[i]) && std::isfinite(c.y[i]); };
  if (c.count <= max_points) {
    for (long i = 0; i < c.count; ++i)
      if (finite(i)) put_point(i);
    return;
  }
  long i = 0;
  while (i < c.count) {
    if (!finite(i)) {
      ++i;
      continue;
    }
    const long col = column(fr, c.x[i]);
    long first = i, last = i, lo = i, hi = i;
    for (++i; i < c.count && (!finite(i) || column(fr, c.x[i]) == col); ++i) {
      if (!finite(i)) continue;
      last = i;
      if (c.y[i] < c.y[lo]) lo = i;
      if (c.y[i] > c.y[hi]) hi = i;
    }
    long pick[4] = {first, lo < hi ? lo : hi, lo < hi ? hi : lo, last};
    for (int q = 0; q < 4; ++q)
      if (q == 0 || pick[q] != pick[q - 1]) put_point(pick[q]);
  }
}

// The error band about tau_int(W): the upper edge band[0..T] left to
// right, the lower edge band[T+1..2T+1] right to left (tint where an edge
// is not finite); thinned like a curve to the highest upper and the lowest
// lower point of each pixel column.
void band_polygon(Out &o, const Frame &fr, const double *t, const double *band,
                  const double *tint, long T, const char *fill) {
  put(o, "<polygon fill=\"%s\" fill-opacity=\"0.2\" stroke=\"none\" points=\"", fill);
  auto edge = [&](long j) {
    const long x = j <= T ? j : 2 * T + 1 - j;
    return std::isfinite(band[j]) ? band[j] : tint[x];
  };
  auto point = [&](long j) {
    const long x = j <= T ? j : 2 * T + 1 - j;
    put(o, "%.2f,%.2f ", fr.px(t[x]), fr.py(clamped(fr, edge(j))));
  };
  if (T + 1 <= max_points) {
    for (long j = 0; j <= 2 * T + 1; ++j) point(j);
  } else {
    for (int side = 0; side < 2; ++side) {
      // The upper edge keeps the highest point of a column, the lower the
      // lowest; both run in their own order.
      long j = side == 0 ? 0 : T + 1;
      const long end = side == 0 ? T + 1 : 2 * T + 2;
      while (j < end) {
        const long col = column(fr, t[j <= T ? j : 2 * T + 1 - j]);
        long best = j;
        for (++j; j < end && column(fr, t[j <= T ? j : 2 * T + 1 - j]) == col; ++j)
          if (side == 0 ? edge(j) > edge(best) : edge(j) < edge(best)) best = j;
        point(best);
      }
    }
  }
  put(o, "\"/>\n");
}

void polyline(Out &o, const Frame &fr, const Curve &c, const char *extra) {
  put(o, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"%s points=\"", c.colour, extra);
  points_of(fr, c, [&](long i) { put(o, "%.2f,%.2f ", fr.px(c.x[i]), fr.py(clamped(fr, c.y[i]))); });
  put(o, "\"/>\n");
}

void legend(Out &o, const Frame &fr, const Curve *c, int nc) {
  const double x = width - right + 15;
  for (int i = 0; i < nc; ++i) {
    const double y = fr.y0 + top + 12 + 20 * i;
    put(o, "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\" stroke-width=\"2\"/>\n", x,
        y, x + 25, y, c[i].colour);
    put(o, "<text x=\"%g\" y=\"%g\" font-size=\"12\">%s</text>\n", x + 32, y + 4, c[i].label);
  }
}

void no_data(Out &o, const Frame &fr) {
  put(o, "<text x=\"%g\" y=\"%g\" font-size=\"13\" text-anchor=\"middle\">no fluctuating series to show</text>\n",
      (left + width - right) / 2, fr.y0 + panel_h / 2);
}

// A dashed level line, the curves, their legend and the end of the panel.
void curves_with_level(Out &o, const Frame &fr, const Curve *c, int nc, double level, bool empty) {
  put(o,
      "<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" stroke=\"gray\" "
      "stroke-dasharray=\"4 3\"/>\n",
      left, fr.py(level), width - right, fr.py(level));
  for (int i = 0; i < nc; ++i) polyline(o, fr, c[i], "");
  legend(o, fr, c, nc);
  if (empty) no_data(o, fr);
  put(o, "</g>\n");
}

void range_of(const Curve *c, int nc, double *lo, double *hi, bool x) {
  *lo = INFINITY;
  *hi = -INFINITY;
  for (int i = 0; i < nc; ++i)
    for (long j = 0; j < c[i].count; ++j) {
      const double v = x ? c[i].x[j] : c[i].y[j];
      if (!std::isfinite(v)) continue;
      if (v < *lo) *lo = v;
      if (v > *hi) *hi = v;
    }
  if (!std::isfinite(*lo)) *lo = 0, *hi = 1;
}

// The note of a panel cut at lag T before the window of a curve.
void cut_note(Out &o, const Frame &fr, long T, const Study &a, const int *shown_k, int nc) {
  put(o, "<text class=\"cut\" x=\"%g\" y=\"%g\" font-size=\"11\">cut at lag %ld:", left + 8,
      fr.y0 + top + 14, T);
  const char *sep = "";
  for (int i = 0; i < nc; ++i)
    if (a.r[shown_k[i]].W > T) {
      put(o, "%s W = %ld for %s", sep, a.r[shown_k[i]].W, names[shown_k[i]]);
      sep = ",";
    }
  put(o, " beyond</text>\n");
}

// The blocks of a plot, all released together.
struct Blocks {
  double *t = nullptr, *g = nullptr, *lb = nullptr;
  double *rho[3] = {}, *tint[3] = {}, *band[3] = {}, *ratio[3] = {};
  ~Blocks() {
    free_doubles(t);
    free_doubles(g);
    free_doubles(lb);
    for (int i = 0; i < 3; ++i) {
      free_doubles(rho[i]);
      free_doubles(tint[i]);
      free_doubles(band[i]);
      free_doubles(ratio[i]);
    }
  }
};

}  // namespace

// A picture needs no more than 2^16 lags, whatever the window; beyond
// them the panels are cut, and say so.
long curve_lags(long W, long n) {
  long T = 4 * W + 20;
  if (T > plot_lags) T = plot_lags;
  if (T > n - 1) T = n - 1;
  if (T < 1) T = 1;
  return T;
}

rova::Status curves(const Study &a, int k, const Sample &smp, long T, double *rho, double *tint,
                    double *dtint) {
  const long n = smp.n;
  const double dn = static_cast<double>(n);
  double *const g = doubles(T + 1);
  if (g == nullptr) return rova::no_memory();
  const rova::Status got =
      T <= 63 ? gamma_direct(a.p, a.pr[k], smp, T, g) : gamma_fft(a.p, a.pr[k], smp, T, g);
  if (!got.ok()) {
    free_doubles(g);
    return got;
  }
  if (a.r[k].W <= T) {
    Result scratch;
    finish(g, T, a.r[k].W, n, &scratch);
  } else {
    // The window lies beyond the lags drawn: the bias C(W)/n of the
    // result itself, sigma^2 = C(W)/n after its correction by
    // (2W+1)/n.
    const double sigma = a.r[k].error;
    const double bias = sigma * sigma / (1.0 + (2.0 * static_cast<double>(a.r[k].W) + 1.0) / dn);
    for (long j = 0; j <= T; ++j) g[j] = g[j] + bias;
  }
  double sum = 0.0;
  for (long j = 0; j <= T; ++j) {
    rho[j] = g[j] / g[0];
    if (j > 0) sum = sum + g[j];
    const double ti = (g[0] + 2.0 * sum) / (2.0 * g[0]);
    tint[j] = ti;
    dtint[j] = rova::tau_int_error(ti, static_cast<double>(j), dn);
  }
  free_doubles(g);
  return rova::ok_status();
}

rova::Status write_plot(std::FILE *f, const Study &a, const Binning &b, const Sample &smp) {
  const long n = smp.n;
  Out o{f, 0};
  Blocks bl;
  int worst = -1;
  suggested_groups(a.r, n, &worst);
  // E, O, and the estimator with the largest tau_int when it is another.
  const int shown[3] = {0, 2, worst};
  const int ns = (worst >= 0 && worst != 0 && worst != 2) ? 3 : 2;

  // Gamma up to a few windows of the shown estimators, again from the
  // pairs, with the bias correction of each one's own window.
  long W = 1;
  for (int i = 0; i < ns; ++i)
    if (a.r[shown[i]].finite && a.r[shown[i]].W > W) W = a.r[shown[i]].W;
  const long T = curve_lags(W, n);
  double *const t = bl.t = doubles(T + 1);
  if (t == nullptr) return rova::no_memory();
  for (long i = 0; i <= T; ++i) t[i] = static_cast<double>(i);
  double **const rho = bl.rho, **const tint = bl.tint, **const band = bl.band;
  int shown_k[3];
  Curve crho[3], ctint[3];
  int nc = 0;
  for (int i = 0; i < ns; ++i) {
    const int k = shown[i];
    if (!a.r[k].finite || a.r[k].W == 0 || n < 2) continue;
    rho[nc] = doubles(T + 1);
    tint[nc] = doubles(T + 1);
    band[nc] = doubles(2 * T + 2);
    double *const dt = bl.g = doubles(T + 1);
    if (rho[nc] == nullptr || tint[nc] == nullptr || band[nc] == nullptr || dt == nullptr)
      return rova::no_memory();
    const rova::Status got = curves(a, k, smp, T, rho[nc], tint[nc], dt);
    if (!got.ok()) return got;
    for (long j = 0; j <= T; ++j) {
      band[nc][j] = tint[nc][j] + dt[j];          // upper edge, left to right
      band[nc][2 * T + 1 - j] = tint[nc][j] - dt[j];  // lower edge, right to left
    }
    free_doubles(dt);
    bl.g = nullptr;
    crho[nc] = {t, rho[nc], T + 1, names[k], colour[nc]};
    ctint[nc] = {t, tint[nc], T + 1, names[k], colour[nc]};
    shown_k[nc] = k;
    ++nc;
  }

  const double height = 3 * panel_h + 20;
  put(o, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  put(o,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\" "
      "font-family=\"sans-serif\">\n",
      width, height, width, height);
  put(o, "<title>jacktau: autocorrelations of %ld pairs</title>\n", n);
  put(o, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");

  // Panel 1: normalized autocorrelation.
  {
    double ylo, yhi;
    range_of(crho, nc, &ylo, &yhi, false);
    if (ylo > 0) ylo = 0;
    const Frame fr{0, nice(0, static_cast<double>(T), true), nice(ylo, 1.0)};
    frame(o, fr, "autocorrelation", "Normalized autocorrelation", "lag t (measurements)",
          "Gamma(t) / Gamma(0)");
    if (W > T) cut_note(o, fr, T, a, shown_k, nc);
    curves_with_level(o, fr, crho, nc, 0.0, nc == 0);
  }

  // Panel 2: tau_int(W) with its error band and the chosen windows.
  {
    double ylo = 0.0, yhi = 1.0;
    for (int i = 0; i < nc; ++i)
      for (long j = 0; j <= T; ++j) {
        const double u = band[i][j], d = band[i][2 * T + 1 - j];
        if (std::isfinite(u) && u > yhi) yhi = u;
        if (std::isfinite(d) && d < ylo) ylo = d;
      }
    const Frame fr{panel_h, nice(0, static_cast<double>(T), true), nice(ylo, yhi)};
    frame(o, fr, "tau-int", "Integrated autocorrelation time", "window W (measurements)",
          "tau_int(W)");
    for (int i = 0; i < nc; ++i) {
      band_polygon(o, fr, t, band[i], tint[i], T, colour[i]);
      polyline(o, fr, ctint[i], "");
      if (a.r[shown_k[i]].W > T) continue;
      const double xw = fr.px(static_cast<double>(a.r[shown_k[i]].W));
      put(o,
          "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"%s\" "
          "stroke-dasharray=\"5 3\"><title>W = %ld for %s</title></line>\n",
          xw, fr.y0 + top, xw, fr.y0 + panel_h - bottom, colour[i], a.r[shown_k[i]].W,
          names[shown_k[i]]);
    }
    legend(o, fr, ctint, nc);
    put(o, "<text x=\"%g\" y=\"%g\" font-size=\"11\">dashed: chosen W</text>\n",
        width - right + 15, fr.y0 + top + 12 + 20 * nc);
    if (W > T) cut_note(o, fr, T, a, shown_k, nc);
    if (nc == 0) no_data(o, fr);
    put(o, "</g>\n");
  }

  // Panel 3: binning error over the Gamma-method error.
  {
    const long nlev = b.levels > 0 ? b.levels : 1;
    double *const lb = bl.lb = doubles(nlev);
    if (lb == nullptr) return rova::no_memory();
    double **const ratio = bl.ratio;
    Curve cb[3];
    for (int j = 0; j < b.levels; ++j) lb[j] = std::log2(static_cast<double>(b.width[j]));
    for (int i = 0; i < nc; ++i) {
      const int k = shown_k[i];
      if ((ratio[i] = doubles(nlev)) == nullptr) return rova::no_memory();
      for (int j = 0; j < b.levels; ++j) ratio[i][j] = b.error[j][k] / a.r[k].error;
      cb[i] = {lb, ratio[i], b.levels, names[k], colour[i]};
    }
    double ylo, yhi;
    range_of(cb, nc, &ylo, &yhi, false);
    if (ylo > 0) ylo = 0;
    if (yhi < 1.2) yhi = 1.2;
    const double xhi = b.levels > 1 ? lb[b.levels - 1] : 1.0;
    const Frame fr{2 * panel_h, nice(0, xhi, true), nice(ylo, yhi)};
    frame(o, fr, "binning", "Binning error / Gamma-method error", "log2 of the bin width b",
          "error(b) / sigma");
    curves_with_level(o, fr, cb, nc, 1.0, nc == 0 || b.levels == 0);
  }
  put(o, "</svg>\n");
  if (o.bad) return rova::make_status(rova::Fault::write_error, rova::Form::exiting,
                                      "Could not draw the plot");
  return rova::ok_status();
}

}  // namespace tau
