// fss.cpp - rova_fss.h over jackfss's library: the slots laid out as the
// library takes them (k = 0 the whole sample), one fit_points or
// collapse_curves call.
#include "rova_fss.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "fss.h"
#include "memory.h"

namespace rova {
// Being inline, v1 lets callers write rova::fss::fit without naming the version, while the linker
// symbols still carry it.
inline namespace v1 {
namespace fss {

// Takes one whole-sample value per size and, separately, a row of jack complements per size;
// merges them into the library's layout, runs one fit and gathers the result in a local that is
// moved to out only on success. On failure the caller's result is left as it was.
Status fit(const FitSettings &settings, const double *L, const double *values,
           const double *complements, std::size_t n, int jack, FitResult *out) {
  // The upper limit keeps n well inside int, to which it is cast for the library.
  if (n == 0 || jack < 2 || n > 1000000)
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "a fit takes one size or more and JACK >= 2");
  ::fss::FitSettings fs;
  // The forms are matched by name, so the two enums need not share their numbering; whatever is
  // neither shift nor power becomes log. The leading :: is needed because a plain fss would find
  // this namespace first.
  fs.form = settings.form == Form::shift   ? ::fss::Form::shift
            : settings.form == Form::power ? ::fss::Form::power
                                           : ::fss::Form::log;
  fs.theta_fixed = settings.theta_fixed;
  fs.theta = settings.theta;
  fs.corrected = settings.corrected;
  fs.omega = settings.omega;
  // Each row has one slot for the whole sample and jack for the complements. With jack = 10 the
  // stride is 11: size 2 has its value at y[22] and its complements, taken from input 20 to 29, at
  // y[23] to y[32].
  const std::size_t stride = static_cast<std::size_t>(jack) + 1;
  // The number of parameters is needed before the fit, because the library writes the complements
  // straight into a buffer sized here as stride times q.
  const int q = ::fss::parameter_count(fs);
  try {
    std::vector<double> y(n * stride);
    for (std::size_t i = 0; i < n; ++i) {
      y[i * stride] = values[i];
      std::memcpy(&y[i * stride + 1], complements + i * static_cast<std::size_t>(jack),
                  sizeof(double) * static_cast<std::size_t>(jack));
    }
    FitResult r;
    r.complements.resize(stride * static_cast<std::size_t>(q));
    std::vector<double> Y(n);
    r.errors_of_values.resize(n);
    r.fit.resize(n);
    r.residuals.resize(n);
    ::fss::Fit f;
    // The table holds bare pointers into these vectors, so none of them may be resized before
    // fit_points returns. Y is only scratch space and is not handed on; the other three belong to
    // the result.
    const ::fss::Table table{Y.data(), r.errors_of_values.data(), r.fit.data(), r.residuals.data()};
    const Status st = ::fss::fit_points({static_cast<int>(n), jack, L, y.data()}, fs, &f,
                                        r.complements.data(), table);
    if (!st.ok()) return st;
    for (int j = 0; j < f.npar; ++j) {
      r.names.emplace_back(f.names[j]);
      r.values.push_back(f.value[j]);
      r.errors.push_back(f.error[j]);
    }
    r.chi2 = f.chi2;
    r.dof = f.dof;
    r.p = f.p;
    r.shrinkage = f.shrinkage;
    *out = std::move(r);
    return rova::ok_status();
  } catch (const std::bad_alloc &) {
    // A vector or string that gets no memory throws, and the exception is turned into a status
    // here so that it does not reach the caller.
    return rova::no_memory();
  }
}

namespace {

// Builds a bad_input status from a format that takes up to two doubles. A format with one
// conversion leaves b unused, which printf allows. The finished text goes on through "%s", so a
// percent sign in it is not read as a format again.
Status refuse(const char *format, double a, double b = 0.0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return rova::make_status(rova::Fault::bad_input, rova::Form::line, "%s", text);
}

// The curves as jackfss reads them: finite, ascending, two points or more.
Status check_curve(const Curve &c, int jack) {
  if (!(std::isfinite(c.L) && c.L > 0.0)) return refuse("a curve of the lattice size %g", c.L);
  // Besides the minimum of two points, the upper limit keeps m inside int for the later cast. The
  // count is passed as a double because refuse formats with %g.
  if (c.m < 2 || c.m > 100000000)
    return refuse("the curve of L = %g has %g beta': a collapse needs two or more", c.L,
                  static_cast<double>(c.m));
  if (c.beta == nullptr || c.values == nullptr || c.complements == nullptr)
    return refuse("the curve of L = %g lacks its arrays", c.L);
  for (std::size_t j = 0; j < c.m; ++j) {
    // The negated comparison refuses equal neighbours as well as falling ones: 0.4, 0.4 stops at
    // the second. The first point has no predecessor and only has to be finite.
    if (!std::isfinite(c.beta[j]) || (j > 0 && !(c.beta[j] > c.beta[j - 1])))
      return refuse("the beta' of the curve of L = %g do not ascend at %.12g", c.L, c.beta[j]);
    bool finite = std::isfinite(c.values[j]);
    for (int k = 0; k < jack; ++k)
      finite = finite && std::isfinite(c.complements[j * static_cast<std::size_t>(jack) +
                                                     static_cast<std::size_t>(k)]);
    // A single infinite or NaN complement refuses the whole curve, and the message gives the beta'
    // at which it was found.
    if (!finite) return refuse("the curve of L = %g is not a number at beta' %.12g", c.L, c.beta[j]);
  }
  return rova::ok_status();
}

}  // namespace

Status collapse(const CollapseSettings &settings, const Curve *curves, std::size_t n, int jack,
                CollapseResult *out) {
  if (n < 2 || n > 100000 || jack < 2)
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "a collapse takes the curves of two sizes or more and JACK >= 2");
  // Checked only when given, since NaN is what collapse_start receives further down to say that no
  // beta_c was supplied.
  if (settings.beta_c_given && !std::isfinite(settings.beta_c))
    return refuse("a collapse cannot start at beta_c = %g", settings.beta_c);
  // Every curve is checked before anything is allocated, because the layout below relies on the
  // checked sizes and on arrays that are present.
  for (std::size_t i = 0; i < n; ++i) {
    const Status st = check_curve(curves[i], jack);
    if (!st.ok()) return st;
  }
  const std::size_t stride = static_cast<std::size_t>(jack) + 1;
  try {
    // The outer vectors get their full size at once. Each c[i] keeps pointers into y[i] and dy[i],
    // so these must neither be resized nor go away until collapse_curves is done.
    std::vector<std::vector<double>> y(n), dy(n);
    std::vector<::fss::Curve> c(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Curve &in = curves[i];
      y[i].resize(in.m * stride);
      dy[i].resize(in.m);
      for (std::size_t j = 0; j < in.m; ++j) {
        y[i][j * stride] = in.values[j];
        std::memcpy(&y[i][j * stride + 1], in.complements + j * static_cast<std::size_t>(jack),
                    sizeof(double) * static_cast<std::size_t>(jack));
      }
      const int m = static_cast<int>(in.m);
      ::fss::curve_errors(y[i].data(), m, jack, dy[i].data());
      // beta is not copied: the library reads the caller's own array, which must therefore stay
      // valid during the call. The errors in dy[i] are computed from y[i], so that row has to be
      // filled first.
      c[i] = {in.L, m, in.beta, y[i].data(), dy[i].data()};
    }
    double start[3];
    ::fss::collapse_start(c.data(), static_cast<int>(n),
                          settings.beta_c_given ? settings.beta_c : NAN, start);
    CollapseResult r;
    // Three parameters with one slot for the whole sample and one per complement each: jack = 10
    // gives 33 numbers.
    r.complements.resize(3 * stride);
    ::fss::CollapseResult f{};
    const Status st = ::fss::collapse_curves(c.data(), static_cast<int>(n), jack, start, &f,
                                             r.complements.data());
    if (!st.ok()) return st;
    // The names are attached by position, so their order must be that of f.value and f.error,
    // which are copied right after.
    r.names = {"beta_c", "inv_nu", "x"};
    r.values.assign(f.value, f.value + 3);
    r.errors.assign(f.error, f.error + 3);
    r.quality = f.quality;
    r.points = f.overlap_points;
    r.chi2 = f.chi2;
    r.dof = f.dof;
    r.p = f.p;
    *out = std::move(r);
    return rova::ok_status();
  } catch (const std::bad_alloc &) {
    // As in fit, a refused allocation becomes a status, and out is unchanged because it is
    // assigned only after the last step that can fail.
    return rova::no_memory();
  }
}

}  // namespace fss
}  // namespace v1
}  // namespace rova
