// The fits of jackfss for Python (rova_fss.h): _rova.fss_fit and
// _rova.fss_collapse, shaped into rova.fss's and rova.collapse's results
// by python/rova/_fss.py.  The arrays arrive as C-contiguous float64 (L
// and values of n, complements of n*jack; per curve beta and values of m,
// complements of m*jack); the fit runs with the interpreter lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rova_fss.h"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style>;

py::array_t<double> array_of(const std::vector<double> &v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The parameters of a fit or a collapse that succeeded, as the dict the
// package shapes: names, values, errors; a failure as the exception.
template <class Result>
py::dict parameters_of(const rova::Status &st, const Result &r) {
  if (!st.ok()) {
    if (st.fault == rova::Fault::no_memory) throw std::bad_alloc();
    throw py::value_error(st.text);
  }
  py::dict d;
  py::list names;
  for (const std::string &name : r.names) names.append(name);
  d["names"] = names;
  d["values"] = array_of(r.values);
  d["errors"] = array_of(r.errors);
  return d;
}

py::dict fss_fit(const Doubles &L, const Doubles &values, const Doubles &complements, int jack,
                 const std::string &form, py::object theta, py::object omega) {
  rova::fss::FitSettings s;
  if (form == "shift")
    s.form = rova::fss::Form::shift;
  else if (form == "power")
    s.form = rova::fss::Form::power;
  else if (form == "log")
    s.form = rova::fss::Form::log;
  else
    throw py::value_error("form must be 'shift', 'power' or 'log', not '" + form + "'");
  if (!theta.is_none()) {
    s.theta_fixed = true;
    s.theta = theta.cast<double>();
  }
  if (!omega.is_none()) {
    s.corrected = true;
    s.omega = omega.cast<double>();
  }
  const std::size_t n = static_cast<std::size_t>(L.size());
  rova::fss::FitResult r;
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::fss::fit(s, L.data(), values.data(), complements.data(), n, jack, &r);
  }
  py::dict d = parameters_of(st, r);
  d["chi2"] = r.chi2;
  d["dof"] = r.dof;
  d["p"] = r.p;
  d["shrinkage"] = r.shrinkage;
  py::array_t<double> c = array_of(r.complements);
  c.resize({static_cast<py::ssize_t>(jack) + 1, static_cast<py::ssize_t>(r.names.size())});
  d["complements"] = c;
  d["value_errors"] = array_of(r.errors_of_values);
  d["fit"] = array_of(r.fit);
  d["residuals"] = array_of(r.residuals);
  return d;
}

// curves: (L, beta, values, complements) per size, the arrays checked for
// their lengths by the caller; beta_c None for the middle of the common beta'.
py::dict fss_collapse(const py::list &curves, int jack, py::object beta_c) {
  std::vector<Doubles> held;
  std::vector<rova::fss::Curve> c;
  for (const py::handle item : curves) {
    const py::tuple t = item.cast<py::tuple>();
    held.push_back(t[1].cast<Doubles>());
    held.push_back(t[2].cast<Doubles>());
    held.push_back(t[3].cast<Doubles>());
    const Doubles &beta = held[held.size() - 3];
    c.push_back({t[0].cast<double>(), static_cast<std::size_t>(beta.size()), beta.data(),
                 held[held.size() - 2].data(), held[held.size() - 1].data()});
  }
  rova::fss::CollapseSettings s;
  if (!beta_c.is_none()) {
    s.beta_c_given = true;
    s.beta_c = beta_c.cast<double>();
  }
  rova::fss::CollapseResult r;
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::fss::collapse(s, c.data(), c.size(), jack, &r);
  }
  py::dict d = parameters_of(st, r);
  d["quality"] = r.quality;
  d["points"] = r.points;
  d["chi2"] = r.chi2;
  d["dof"] = r.dof;
  d["p"] = r.p;
  py::array_t<double> k = array_of(r.complements);
  k.resize({static_cast<py::ssize_t>(jack) + 1, static_cast<py::ssize_t>(3)});
  d["complements"] = k;
  return d;
}

}  // namespace

void bind_fss(py::module_ &m) {
  m.def("fss_fit", &fss_fit, py::arg("L").noconvert(), py::arg("values").noconvert(),
        py::arg("complements").noconvert(), py::arg("jack"), py::arg("form"), py::arg("theta"),
        py::arg("omega"));
  m.def("fss_collapse", &fss_collapse, py::arg("curves"), py::arg("jack"), py::arg("beta_c"));
}
