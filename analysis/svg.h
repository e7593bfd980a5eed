// svg.h - the small SVG writer the programs' plots share: a stream that
// remembers a failed write, axis ranges with round ticks, and a panel
// frame with its ticks, labels and title.  A line chart in SVG is a few
// elements of text, so a writer of our own keeps the programs free of a
// plotting library and their pictures the same on every machine.
#ifndef ROVA_SVG_H
#define ROVA_SVG_H

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace rova::svg {

struct Out {
  std::FILE *f;
  int bad;  // set when a write failed
};

inline void put(Out &o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
inline void put(Out &o, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (std::vfprintf(o.f, fmt, ap) < 0) o.bad = 1;
  va_end(ap);
}

// Axis ranges with round ticks: steps of 1, 2 or 5 times a power of ten.
struct Axis {
  double lo, hi, step;
};

inline Axis nice(double lo, double hi, bool tight = false) {
  if (!(hi > lo)) {
    const double d = std::fabs(lo) > 0 ? std::fabs(lo) * 0.1 : 1.0;
    lo -= d;
    hi += d;
  }
  const double raw = (hi - lo) / 5.0;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  if (raw / mag > 5)
    step = 10 * mag;
  else if (raw / mag > 2)
    step = 5 * mag;
  else if (raw / mag > 1)
    step = 2 * mag;
  if (tight) return {lo, hi, step};
  return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

// The size of a panel and its margins, in SVG units.
struct Geometry {
  double width = 760, panel_h = 250;
  double left = 70, right = 150, top = 40, bottom = 45;
};

// One panel at height y0 of the picture, its axes ax and ay.  With logx
// (logy) the axis holds log10 of the values, and the ticks are labelled
// with the values themselves.
struct Frame {
  double y0;  // top of the panel
  Axis ax, ay;
  Geometry g = {};
  bool logx = false, logy = false;
  double px(double x) const {
    return g.left + (x - ax.lo) / (ax.hi - ax.lo) * (g.width - g.left - g.right);
  }
  double py(double y) const {
    return y0 + g.top + (ay.hi - y) / (ay.hi - ay.lo) * (g.panel_h - g.top - g.bottom);
  }
};

inline void frame(Out &o, const Frame &fr, const char *id, const char *title, const char *xlabel,
                  const char *ylabel) {
  const Geometry &g = fr.g;
  const double x0 = g.left, x1 = g.width - g.right;
  const double y0 = fr.y0 + g.top, y1 = fr.y0 + g.panel_h - g.bottom;
  put(o, "<g id=\"%s\">\n", id);
  put(o, "<text x=\"%g\" y=\"%g\" font-size=\"14\" font-weight=\"bold\">%s</text>\n", x0,
      fr.y0 + 22, title);
  put(o, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"black\"/>\n", x0,
      y0, x1 - x0, y1 - y0);
  auto xtick = [&](double t, double label) {
    const double x = fr.px(t);
    put(o, "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"black\"/>\n", x, y1, x,
        y1 + 5);
    put(o, "<text x=\"%.2f\" y=\"%g\" font-size=\"11\" text-anchor=\"middle\">%.4g</text>\n", x,
        y1 + 18, label);
  };
  auto ytick = [&](double t, double label) {
    const double y = fr.py(t);
    put(o, "<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" stroke=\"black\"/>\n", x0 - 5, y, x0,
        y);
    put(o, "<text x=\"%g\" y=\"%.2f\" font-size=\"11\" text-anchor=\"end\">%.4g</text>\n", x0 - 8,
        y + 4, label);
  };
  // A log axis has its ticks at 1, 2 and 5 times the powers of ten.
  auto log_ticks = [&](const Axis &a, auto tick) {
    for (double e = std::floor(a.lo); e <= std::ceil(a.hi); e += 1.0)
      for (const double m : {1.0, 2.0, 5.0}) {
        const double t = e + std::log10(m);
        if (t >= a.lo && t <= a.hi) tick(t, m * std::pow(10.0, e));
      }
  };
  if (fr.logx)
    log_ticks(fr.ax, xtick);
  else
    for (double t = fr.ax.lo; t <= fr.ax.hi + fr.ax.step * 1e-9; t += fr.ax.step)
      xtick(t, std::fabs(t) < fr.ax.step * 1e-9 ? 0.0 : t);
  if (fr.logy)
    log_ticks(fr.ay, ytick);
  else
    for (double t = fr.ay.lo; t <= fr.ay.hi + fr.ay.step * 1e-9; t += fr.ay.step)
      ytick(t, std::fabs(t) < fr.ay.step * 1e-9 ? 0.0 : t);
  put(o, "<text x=\"%g\" y=\"%g\" font-size=\"12\" text-anchor=\"middle\">%s</text>\n",
      (x0 + x1) / 2, y1 + 36, xlabel);
  put(o,
      "<text x=\"%g\" y=\"%g\" font-size=\"12\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 %g %g)\">%s</text>\n",
      x0 - 50, (y0 + y1) / 2, x0 - 50, (y0 + y1) / 2, ylabel);
}

}  // namespace rova::svg

#endif  // ROVA_SVG_H
