// fss.cpp - rova_fss.h over jackfss's library: the slots laid out as the
// library takes them (k = 0 the whole sample), one fit_points call.
#include "rova_fss.h"

#include <cstring>
#include <new>

#include "fss.h"
#include "memory.h"

namespace rova {
inline namespace v1 {
namespace fss {

Status fit(const FitSettings &settings, const double *L, const double *values,
           const double *complements, std::size_t n, int jack, FitResult *out) {
  if (n == 0 || jack < 2 || n > 1000000)
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "a fit takes one size or more and JACK >= 2");
  ::fss::FitSettings fs;
  fs.form = settings.form == Form::shift   ? ::fss::Form::shift
            : settings.form == Form::power ? ::fss::Form::power
                                           : ::fss::Form::log;
  fs.theta_fixed = settings.theta_fixed;
  fs.theta = settings.theta;
  fs.corrected = settings.corrected;
  fs.omega = settings.omega;
  const std::size_t stride = static_cast<std::size_t>(jack) + 1;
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
    return rova::no_memory();
  }
}

}  // namespace fss
}  // namespace v1
}  // namespace rova
