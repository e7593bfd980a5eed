// _rova: the C++ interface of rova.h for Python, the extension under the
// package rova (python/rova/__init__.py), which converts the inputs,
// checks them and shapes the results.
//
// The arrays that arrive here are one-dimensional C-contiguous float64
// arrays of equal length (the package makes them so, without a copy for
// one that already is); the core reads them in place.  Every call into the
// core runs with the interpreter lock released: the core keeps no state
// and touches no Python object, and the arrays stay referenced by the
// call's arguments until it returns.  A failed Status becomes the
// exception a Python user expects, with the programs' message.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "rova.h"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style>;

[[noreturn]] void raise(const rova::Status &st, const char *path = nullptr) {
  switch (st.fault) {
    case rova::Fault::no_memory:
      PyErr_SetString(PyExc_MemoryError, st.text);
      break;
    case rova::Fault::read_error:
    case rova::Fault::write_error:
      if (st.os_error != 0 && path != nullptr)
        PyErr_SetObject(PyExc_OSError, py::make_tuple(st.os_error, st.text, path).ptr());
      else if (st.os_error != 0)
        PyErr_SetObject(PyExc_OSError, py::make_tuple(st.os_error, st.text).ptr());
      else
        PyErr_SetString(PyExc_OSError, st.text);
      break;
    default:
      PyErr_SetString(PyExc_ValueError, st.text);
      break;
  }
  throw py::error_already_set();
}

rova::Settings settings_of(int jack, double n, double m, double ne, double beta) {
  return {.JACK = jack, .N = n, .M = m, .NE = ne, .beta = beta};
}

long length_of(const Doubles &e, const Doubles &o) {
  if (e.ndim() != 1 || o.ndim() != 1 || e.shape(0) != o.shape(0))
    throw py::value_error("e and o must be one-dimensional arrays of the same length");
  return static_cast<long>(e.shape(0));
}

py::array_t<double> copy_of(const double *values, long count) {
  py::array_t<double> a(static_cast<py::ssize_t>(count));
  if (count > 0) std::memcpy(a.mutable_data(), values, sizeof(double) * static_cast<std::size_t>(count));
  return a;
}

// ---- read ----
// The line reader; maxdat < 1 the whole file; e and o the columns
// counted from 1 (0 and 0: lines of two numbers).  A line refused names
// usecols, counted from 0, where the programs name -c.
py::tuple read_file(const py::bytes &path_bytes, int maxdat, int e_col, int o_col) {
  const std::string path = path_bytes;
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  auto pairs = std::make_unique<rova::Pairs>();
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::read_pairs(path.c_str(), maxdat, pairs.get(), rova::Columns{e_col, o_col});
  }
  if (st.fault == rova::Fault::bad_input) {
    std::string text = st.text;
    const std::string cli = "-c I,J", asks = "-c " + std::to_string(e_col) + "," + std::to_string(o_col);
    if (const auto at = text.find(cli); at != std::string::npos)
      text.replace(at, cli.size(), "usecols=(i, j)");
    else if (const auto at2 = text.find(asks); at2 != std::string::npos)
      text.replace(at2, asks.size(),
                   "usecols=(" + std::to_string(e_col - 1) + ", " + std::to_string(o_col - 1) + ")");
    text = path + ": " + text;
    std::snprintf(st.text, sizeof st.text, "%s", text.c_str());
  }
  if (!st.ok()) raise(st, path.c_str());
  const long n = pairs->n;
  const std::string notice = pairs->notice;
  rova::Pairs *held = pairs.release();
  py::capsule base(held, [](void *p) {
    auto *q = static_cast<rova::Pairs *>(p);
    rova::release(q);
    delete q;
  });
  py::array_t<double> e, o;
  if (n > 0) {
    e = py::array_t<double>({static_cast<py::ssize_t>(n)}, {sizeof(double)}, held->e, base);
    o = py::array_t<double>({static_cast<py::ssize_t>(n)}, {sizeof(double)}, held->o, base);
  } else {
    e = py::array_t<double>(0);
    o = py::array_t<double>(0);
  }
  return py::make_tuple(e, o, notice.empty() ? py::object(py::none()) : py::str(notice));
}

// ---- jackstat ----
// The core's result, kept by the package's JackstatResult for its report.
struct Jackstat {
  rova::JackstatResult r;
};

py::tuple jackstat(const Doubles &e, const Doubles &o, int jack, double n, double m, double ne,
                   double beta) {
  const long count = length_of(e, o);
  Jackstat out;
  const rova::Settings s = settings_of(jack, n, m, ne, beta);
  const double *pe = e.data(), *po = o.data();
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::jackstat(s, pe, po, count, &out.r);
  }
  if (!st.ok()) raise(st);
  return py::make_tuple(out, copy_of(out.r.value, rova::nestimators),
                        copy_of(out.r.error, rova::nestimators), out.r.counts.binw);
}

py::str report(const Jackstat &j, bool verbose) {
  rova::JackstatResult r = j.r;
  r.settings.VERBOSE = verbose ? 1 : 0;
  char buf[rova::report_size];
  std::size_t length = 0;
  const rova::Status st = rova::format_report(r, buf, sizeof buf, &length);
  if (!st.ok()) raise(st);
  return py::str(buf, length < sizeof buf ? length : sizeof buf - 1);
}

// ---- jacktau ----
struct TauHolder {
  rova::TauResult r{};
  ~TauHolder() { rova::release(&r); }
};

py::dict jacktau(const Doubles &e, const Doubles &o, int jack, double n, double m, double ne,
                 double beta, double S, bool curves, bool binning) {
  const long count = length_of(e, o);
  auto held = std::make_unique<TauHolder>();
  const rova::Settings s = settings_of(jack, n, m, ne, beta);
  rova::TauOptions opt;
  opt.S = S;
  opt.curves = curves;
  opt.binning = binning;
  const double *pe = e.data(), *po = o.data();
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::jacktau(s, pe, po, count, opt, &held->r);
  }
  if (!st.ok()) raise(st);
  const rova::TauResult &r = held->r;
  constexpr int K = rova::nestimators;
  py::array_t<double> value(K), error(K), derror(K), tau(K), dtau(K), jack_error(K);
  py::array_t<long> window(K), bin(K);
  py::array_t<bool> finite(K), windowed(K);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < K; ++k) {
    const rova::TauRow &row = r.row[k];
    value.mutable_at(k) = row.value;
    error.mutable_at(k) = row.finite ? row.error : nan;
    derror.mutable_at(k) = row.finite ? row.derror : nan;
    tau.mutable_at(k) = row.finite ? row.tau_int : nan;
    dtau.mutable_at(k) = row.finite ? row.dtau_int : nan;
    window.mutable_at(k) = row.finite ? row.window : -1;
    bin.mutable_at(k) = row.finite ? row.bin : -1;
    jack_error.mutable_at(k) = row.jack_error;
    finite.mutable_at(k) = row.finite;
    windowed.mutable_at(k) = row.finite && row.windowed;
  }
  py::dict d;
  d["value"] = value;
  d["error"] = error;
  d["derror"] = derror;
  d["tau_int"] = tau;
  d["dtau_int"] = dtau;
  d["window"] = window;
  d["jack_error"] = jack_error;
  d["finite"] = finite;
  d["windowed"] = windowed;
  d["bin"] = bin;
  d["suggested_jack"] = r.suggested_jack;
  d["worst"] = r.worst;
  d["ndat"] = r.counts.ndat;
  d["binw"] = r.counts.binw;
  if (curves) {
    py::list rho, tint, dtint;
    for (int k = 0; k < K; ++k) {
      const rova::TauCurve &c = r.curve[k];
      rho.append(copy_of(c.rho, c.count));
      tint.append(copy_of(c.tau_int, c.count));
      dtint.append(copy_of(c.dtau_int, c.count));
    }
    d["gamma"] = py::tuple(rho);
    d["tau_int_w"] = py::tuple(tint);
    d["dtau_int_w"] = py::tuple(dtint);
  }
  if (binning) {
    const rova::TauBinning &b = r.binning;
    const auto levels = static_cast<py::ssize_t>(b.levels);
    py::array_t<long> width(levels), bins(levels);
    py::array_t<double> err({levels, static_cast<py::ssize_t>(K)});
    for (int j = 0; j < b.levels; ++j) {
      width.mutable_at(j) = b.width[j];
      bins.mutable_at(j) = b.bins[j];
      for (int k = 0; k < K; ++k) err.mutable_at(j, k) = b.error[j][k];
    }
    py::dict table;
    table["width"] = width;
    table["bins"] = bins;
    table["error"] = err;
    d["binning"] = table;
  }
  return d;
}

// ---- jackrew ----
// The peaks of CV and CHI as tuples of the package's Peak, or None when
// they were not asked for.
py::object peaks_of(bool peaks, const rova::RewPeak found[2]) {
  if (!peaks) return py::none();
  py::list list;
  for (int k = 0; k < 2; ++k) {
    const rova::RewPeak &p = found[k];
    list.append(py::make_tuple(p.inside, p.lo, p.hi, p.at, p.dat, p.max, p.dmax));
  }
  return list;
}

py::dict jackrew(const Doubles &e, const Doubles &o, int jack, double n, double m, double ne,
                 double beta, const Doubles &betas, bool peaks) {
  const long count = length_of(e, o);
  if (betas.ndim() != 1) throw py::value_error("betas must be one-dimensional");
  const long nb = static_cast<long>(betas.shape(0));
  const rova::Settings s = settings_of(jack, n, m, ne, beta);
  py::array_t<double> value({static_cast<py::ssize_t>(nb), static_cast<py::ssize_t>(rova::nestimators)});
  py::array_t<double> error({static_cast<py::ssize_t>(nb), static_cast<py::ssize_t>(rova::nestimators)});
  py::array_t<double> ess(static_cast<py::ssize_t>(nb));
  rova::RewPeak found[2] = {};
  const rova::RewOutput out{value.mutable_data(), error.mutable_data(), ess.mutable_data(),
                            peaks ? found : nullptr};
  rova::Counts counts{};
  const double *pe = e.data(), *po = o.data(), *pb = betas.data();
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::jackrew(s, pe, po, count, pb, nb, out, &counts);
  }
  if (!st.ok()) raise(st);
  py::dict d;
  d["values"] = value;
  d["errors"] = error;
  d["ess"] = ess;
  d["ndat"] = counts.ndat;
  d["binw"] = counts.binw;
  d["nused"] = counts.nused;
  d["peaks"] = peaks_of(peaks, found);
  return d;
}

py::array_t<double> beta_list(const std::string &text, double snap) {
  if (text.find('\0') != std::string::npos) throw py::value_error("embedded null character in the beta list");
  rova::BetaList list{};
  const rova::Status st = rova::parse_betas(text.c_str(), snap, &list);
  if (!st.ok()) raise(st);
  py::array_t<double> a = copy_of(list.values, list.count);
  rova::release(&list);
  return a;
}

std::string format_beta(double b) {
  char text[64];
  rova::format_beta(b, text, sizeof text);
  return text;
}

// jackrew's notices on the effective samples, one string a line.
py::list jackrew_notices(const Doubles &betas, const Doubles &ess, long nused) {
  const long n = static_cast<long>(betas.size());
  if (static_cast<long>(ess.size()) != n) throw py::value_error("betas and ess differ in length");
  std::size_t length = 0;
  rova::Status st = rova::jackrew_notices(betas.data(), ess.data(), n, nused, nullptr, 0, &length);
  if (!st.ok()) raise(st);
  std::string text(length + 1, '\0');
  st = rova::jackrew_notices(betas.data(), ess.data(), n, nused, text.data(), text.size(), &length);
  if (!st.ok()) raise(st);
  text.resize(length);
  py::list lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.append(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// ---- jackmulti ----
// The runs arrive as a list of (beta, e, o), e and o as the other
// analyses take them; the list holds them for the call.
struct Runs {
  std::vector<Doubles> arrays;
  std::vector<rova::MultiRun> runs;
};

Runs runs_of(const py::list &list, const char *name) {
  Runs r;
  for (const py::handle item : list) {
    const py::tuple t = py::reinterpret_borrow<py::tuple>(item);
    Doubles e = t[1].cast<Doubles>(), o = t[2].cast<Doubles>();
    const long count = length_of(e, o);
    r.runs.push_back({t[0].cast<double>(), e.data(), o.data(), count});
    r.arrays.push_back(std::move(e));
    r.arrays.push_back(std::move(o));
  }
  if (r.runs.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw py::value_error(std::string("too many runs in ") + name);
  return r;
}

py::array_t<double> doubles(std::size_t count) {
  return py::array_t<double>(static_cast<py::ssize_t>(count));
}

struct RunLines {
  py::array_t<double> f, df, g;
  py::array_t<long> nused;
  rova::MultiOverlap overlap{};
  explicit RunLines(std::size_t R)
      : f(doubles(R)), df(doubles(R)), g(doubles(R)), nused(static_cast<py::ssize_t>(R)) {}
  rova::MultiRunsOutput room() {
    return {f.mutable_data(), df.mutable_data(), g.mutable_data(), nused.mutable_data(), &overlap};
  }
  py::dict dict(const rova::MultiCounts &c) const {
    py::dict d;
    d["f"] = f;
    d["df"] = df;
    d["g"] = g;
    d["nused"] = nused;
    d["overlap"] = py::make_tuple(overlap.value, overlap.lo, overlap.hi);
    d["ndat"] = c.total.ndat;
    d["binw"] = c.total.binw;
    d["largest"] = c.largest;
    return d;
  }
};

py::dict jackmulti(const py::list &run_list, const Doubles &betas, int jack, double n, double m,
                   double ne, bool peaks, bool weigh) {
  const Runs runs = runs_of(run_list, "runs");
  if (betas.ndim() != 1) throw py::value_error("betas must be one-dimensional");
  const long nb = static_cast<long>(betas.shape(0));
  const rova::Settings s = settings_of(jack, n, m, ne, 1.0);
  const auto rows = static_cast<py::ssize_t>(nb), cols = static_cast<py::ssize_t>(rova::nestimators);
  py::array_t<double> value({rows, cols}), error({rows, cols});
  py::array_t<double> ess(rows);
  RunLines lines(runs.runs.size());
  rova::RewPeak found[2] = {};
  const rova::MultiOutput out{value.mutable_data(), error.mutable_data(), ess.mutable_data(),
                              peaks ? found : nullptr, lines.room()};
  rova::MultiOptions opt;
  opt.peaks = peaks;
  opt.weigh = weigh;
  rova::MultiCounts counts{};
  const double *pb = betas.data();
  const int R = static_cast<int>(runs.runs.size());
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::jackmulti(s, runs.runs.data(), R, pb, nb, opt, out, &counts);
  }
  if (!st.ok()) raise(st);
  py::dict d = lines.dict(counts);
  d["values"] = value;
  d["errors"] = error;
  d["ess"] = ess;
  d["peaks"] = peaks_of(peaks, found);
  return d;
}

py::dict crossings(const py::list &list_a, const py::list &list_b, const Doubles &betas, int jack,
                   bool weigh) {
  const Runs a = runs_of(list_a, "runs_a"), b = runs_of(list_b, "runs_b");
  if (betas.ndim() != 1) throw py::value_error("betas must be one-dimensional");
  const long nb = static_cast<long>(betas.shape(0));
  const rova::Settings s = settings_of(jack, 1.0, 1.0, 1.0, 1.0);
  const auto rows = static_cast<py::ssize_t>(nb);
  py::array_t<double> table({rows, static_cast<py::ssize_t>(6)});
  py::array_t<double> ess_a(rows), ess_b(rows);
  std::vector<rova::BCCrossing> found(static_cast<std::size_t>(nb > 1 ? nb : 1));
  long count = 0;
  RunLines la(a.runs.size()), lb(b.runs.size());
  const rova::CrossOutput out{table.mutable_data(), ess_a.mutable_data(), ess_b.mutable_data(),
                              found.data(), &count, la.room(), lb.room()};
  rova::MultiOptions opt;
  opt.weigh = weigh;
  rova::MultiCounts counts[2] = {};
  const double *pb = betas.data();
  const int na = static_cast<int>(a.runs.size()), nb_runs = static_cast<int>(b.runs.size());
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::crossings(s, a.runs.data(), na, b.runs.data(), nb_runs, pb, nb, opt, out, counts);
  }
  if (!st.ok()) raise(st);
  py::list list;
  for (long k = 0; k < count; ++k) {
    const rova::BCCrossing &x = found[static_cast<std::size_t>(k)];
    list.append(py::make_tuple(x.at, x.dat, x.value, x.dvalue));
  }
  py::dict d;
  d["table"] = table;
  d["ess_a"] = ess_a;
  d["ess_b"] = ess_b;
  d["crossings"] = list;
  d["a"] = la.dict(counts[0]);
  d["b"] = lb.dict(counts[1]);
  return d;
}

}  // namespace

PYBIND11_MODULE(_rova, m) {
  m.doc() = "The C++ core of rova (rova.h); use the package rova.";
  m.attr("__version__") = ROVA_VERSION;
  py::class_<Jackstat>(m, "Jackstat").def("report", &report, py::arg("verbose") = false);
  m.def("read", &read_file, py::arg("path"), py::arg("maxdat"), py::arg("e_col"), py::arg("o_col"));
  m.def("jackstat", &jackstat, py::arg("e").noconvert(), py::arg("o").noconvert(), py::arg("jack"),
        py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("beta"));
  m.def("jacktau", &jacktau, py::arg("e").noconvert(), py::arg("o").noconvert(), py::arg("jack"),
        py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("beta"), py::arg("S"),
        py::arg("curves"), py::arg("binning"));
  m.def("jackrew", &jackrew, py::arg("e").noconvert(), py::arg("o").noconvert(), py::arg("jack"),
        py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("beta"), py::arg("betas").noconvert(),
        py::arg("peaks"));
  m.def("beta_list", &beta_list, py::arg("text"), py::arg("snap"));
  m.def("format_beta", &format_beta, py::arg("b"));
  m.def("jackmulti", &jackmulti, py::arg("runs"), py::arg("betas").noconvert(), py::arg("jack"),
        py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("peaks"), py::arg("weigh"));
  m.def("crossings", &crossings, py::arg("runs_a"), py::arg("runs_b"), py::arg("betas").noconvert(),
        py::arg("jack"), py::arg("weigh"));
  m.def("jackrew_notices", &jackrew_notices, py::arg("betas"), py::arg("ess"), py::arg("nused"));
}
