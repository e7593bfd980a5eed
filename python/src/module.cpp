// _rova: the C++ interface of rova.h for Python, the extension under the
// package rova (python/rova/), which converts the inputs, checks them and
// shapes the results.
//
// The arrays that arrive here are one-dimensional C-contiguous float64
// arrays of equal length (the package makes them so, without a copy for
// one that already is); the core reads them in place.  Every call into the
// core runs with the interpreter lock released: the core keeps no state
// and touches no Python object, and the arrays stay referenced by the
// call's arguments until it returns.  A failed Status becomes the
// exception a Python user expects, with the programs' message and the
// fault's name as its attribute `fault` (the package names its own
// arguments in the message from it: rova/_errors.py).
//
// Ctrl-C: a long call (jacktau, jackrew, jackmulti, crossings) asks
// `interrupted` between its steps, on the calling thread, through its
// Execution; the check takes the interpreter lock for a moment and lets
// Python run its signal handlers, and a KeyboardInterrupt raised there ends
// the call (Fault::cancelled) and is raised once the call has returned.
// The same Execution carries the threads the caller allows.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "rova.h"

namespace py = pybind11;

void bind_stream(py::module_ &m);  // stream.cpp

namespace {

using Doubles = py::array_t<double, py::array::c_style>;

template <class T>
rova::Span<T> span(T *data, long count) {
  return {data, static_cast<std::size_t>(count)};
}

const char *fault_name(rova::Fault f) {
  switch (f) {
    case rova::Fault::none: return "none";
    case rova::Fault::settings: return "settings";
    case rova::Fault::too_few_pairs: return "too_few_pairs";
    case rova::Fault::no_memory: return "no_memory";
    case rova::Fault::read_error: return "read_error";
    case rova::Fault::write_error: return "write_error";
    case rova::Fault::bad_input: return "bad_input";
    case rova::Fault::cancelled: return "cancelled";
  }
  return "unknown";
}

// The exception made by `kind` from args, with `fault` set, as the
// pending Python error.
void set_error(PyObject *kind, const py::tuple &args, rova::Fault f) {
  py::object error = py::reinterpret_borrow<py::object>(kind)(*args);
  error.attr("fault") = fault_name(f);
  // OSError(errno, ...) makes the subclass of the errno (FileNotFoundError).
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
}

[[noreturn]] void raise(const rova::Status &st, const char *path = nullptr) {
  switch (st.fault) {
    case rova::Fault::cancelled:
      // The KeyboardInterrupt of the signal handler is pending already.
      if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
      break;
    case rova::Fault::no_memory:
      set_error(PyExc_MemoryError, py::make_tuple(st.text), st.fault);
      break;
    case rova::Fault::read_error:
    case rova::Fault::write_error:
      if (st.os_error != 0 && path != nullptr)
        set_error(PyExc_OSError, py::make_tuple(st.os_error, st.text, path), st.fault);
      else if (st.os_error != 0)
        set_error(PyExc_OSError, py::make_tuple(st.os_error, st.text), st.fault);
      else
        set_error(PyExc_OSError, py::make_tuple(st.text), st.fault);
      break;
    default:
      set_error(PyExc_ValueError, py::make_tuple(st.text), st.fault);
      break;
  }
  throw py::error_already_set();
}

// ---- Ctrl-C and threads ----
// The cancellation check of a call: at most every 10 ms (the lock is
// shared with the interpreter's other threads), the lock taken and the
// signal handlers run.  Only the main thread runs them; on another thread
// the check never stops the call.
struct Interrupt {
  std::chrono::steady_clock::time_point next{};
  bool raised = false;
};

bool interrupted(void *ctx) {
  auto *w = static_cast<Interrupt *>(ctx);
  if (w->raised) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < w->next) return false;
  w->next = now + std::chrono::milliseconds(10);
  py::gil_scoped_acquire hold;
  if (PyErr_CheckSignals() != 0) w->raised = true;
  return w->raised;
}

// What a call from Python asks of the core's Execution: its threads (0
// every core, as -t) and the check above.
struct Control {
  int threads;
  Interrupt watch;
  explicit Control(int t) : threads(t) {}
  rova::Execution execution() { return {threads, &interrupted, &watch}; }
  // After the call, the lock held again: a KeyboardInterrupt raised by the
  // check is raised, whether or not the call noticed it in time; with
  // fault "cancelled" when the call stopped for it before its end.
  void finish(const rova::Status &st, const char *path = nullptr) const {
    if (watch.raised) {
      if (st.fault == rova::Fault::cancelled && PyErr_Occurred() != nullptr) {
        py::error_already_set pending;
        pending.value().attr("fault") = fault_name(st.fault);
        pending.restore();
      }
      rova::Status stop;
      stop.fault = rova::Fault::cancelled;
      raise(stop);
    }
    if (!st.ok()) raise(st, path);
  }
};

// For the tests of the check itself: a call that raises SIGINT while the
// lock is released and then asks the check, as a long call would.
bool interrupt_probe(bool send) {
  Control c(1);
  bool stop = false;
  {
    py::gil_scoped_release unlocked;
    if (send) std::raise(SIGINT);
    stop = interrupted(&c.watch);
  }
  c.finish(rova::Status());
  return stop;
}

rova::Settings settings_of(int jack, double n, double m, double ne, double beta) {
  return {.JACK = jack, .N = n, .M = m, .NE = ne, .beta = beta};
}

long length_of(const Doubles &e, const Doubles &o) {
  if (e.ndim() != 1 || o.ndim() != 1 || e.shape(0) != o.shape(0))
    throw py::value_error("e and o must be one-dimensional arrays of the same length");
  return static_cast<long>(e.shape(0));
}

// Room for complement values of the given shape, or an empty span and
// None when they were not asked for.
struct Room {
  py::object array = py::none();
  rova::Span<double> span_ = {};
  Room(bool wanted, std::vector<py::ssize_t> shape) {
    if (!wanted) return;
    py::array_t<double> a(shape);
    span_ = rova::Span<double>(a.mutable_data(), static_cast<std::size_t>(a.size()));
    array = a;
  }
};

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
// The values and errors, and the counts ndat (given), nused, ncomp, binw.
py::tuple jackstat(const Doubles &e, const Doubles &o, int jack, double n, double m, double ne,
                   double beta, bool complements) {
  const long count = length_of(e, o);
  rova::JackstatResult r{};
  const rova::Settings s = settings_of(jack, n, m, ne, beta);
  const double *pe = e.data(), *po = o.data();
  const Room comp(complements && jack > 0, {jack, rova::nestimators});
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::jackstat(s, span(pe, count), span(po, count), &r, comp.span_);
  }
  if (!st.ok()) raise(st);
  return py::make_tuple(copy_of(r.value, rova::nestimators), copy_of(r.error, rova::nestimators),
                        r.counts.ndat, r.counts.nused, r.counts.ncomp, r.counts.binw, comp.array);
}

// jackstat's report of a result, from what the package's result keeps (so
// that a result pickled and read back prints the same report).
py::str report(const Doubles &values, const Doubles &errors, int jack, double n, double m,
               double ne, double beta, long binw, bool verbose) {
  if (values.ndim() != 1 || errors.ndim() != 1 || values.shape(0) != rova::nestimators ||
      errors.shape(0) != rova::nestimators)
    throw py::value_error("values and errors must hold ten numbers each");
  rova::JackstatResult r{};
  r.settings = settings_of(jack, n, m, ne, beta);
  r.settings.VERBOSE = verbose ? 1 : 0;
  r.estimates = rova::joined(values.data(), errors.data());
  r.counts.binw = binw;
  char buf[rova::report_size];
  std::size_t length = 0;
  const rova::Status st = rova::format_report(r, buf, sizeof buf, &length);
  if (!st.ok()) raise(st);
  return py::str(buf, length < sizeof buf ? length : sizeof buf - 1);
}

// jackrew's report of a result, from what the package's result keeps:
// the betas, the (nbeta, 10) values and errors, the peaks as the result's
// tuples (inside, lo, hi, at, dat, max, dmax, flat) or None.
py::str rew_report(const Doubles &betas, const Doubles &values, const Doubles &errors,
                   const py::object &peaks, int jack, double n, double m, double ne, double beta,
                   long binw, bool verbose) {
  const long nb = betas.ndim() == 1 ? static_cast<long>(betas.shape(0)) : -1;
  if (nb < 0 || values.ndim() != 2 || errors.ndim() != 2 || values.shape(0) != nb ||
      errors.shape(0) != nb || values.shape(1) != rova::nestimators ||
      errors.shape(1) != rova::nestimators)
    throw py::value_error("values and errors must hold ten numbers for each beta'");
  rova::Settings s = settings_of(jack, n, m, ne, beta);
  s.VERBOSE = verbose ? 1 : 0;
  rova::Counts counts{};
  counts.binw = binw;
  rova::RewPeak found[2] = {};
  const bool with_peaks = !peaks.is_none();
  if (with_peaks) {
    int k = 0;
    for (const py::handle p : peaks) {
      if (k == 2) throw py::value_error("two peaks, CV and CHI");
      const py::tuple t = py::reinterpret_borrow<py::tuple>(p);
      found[k++] = rova::RewPeak{t[0].cast<bool>(),   t[1].cast<double>(), t[2].cast<double>(),
                                 t[3].cast<double>(), t[4].cast<double>(), t[5].cast<double>(),
                                 t[6].cast<double>(), t[7].cast<bool>()};
    }
    if (k != 2) throw py::value_error("two peaks, CV and CHI");
  }
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *f = open_memstream(&text, &len);
  if (f == nullptr) throw std::bad_alloc();
  const rova::Status st =
      rova::write_jackrew(f, s, counts, span(betas.data(), nb),
                          span(values.data(), nb * rova::nestimators),
                          span(errors.data(), nb * rova::nestimators),
                          rova::Span<const rova::RewPeak>(found, with_peaks ? 2 : 0));
  const bool closed = std::fclose(f) == 0;
  std::string out(text != nullptr ? text : "", text != nullptr ? len : 0);
  std::free(text);
  if (!st.ok()) raise(st);
  if (!closed) throw std::bad_alloc();
  return py::str(out);
}

// jacktau's table of a result, from the package's result object (its
// attributes by name, so that a result pickled and read back prints the
// same table); the binning lines when verbose (the result's binning, or
// none).
py::str tau_report(const py::object &t, bool verbose) {
  auto item = [&](const char *name, int k) { return t.attr(name).attr("__getitem__")(k); };
  auto fields = std::make_unique<rova::TauFields>();
  rova::TauFields &f = *fields;
  f = rova::TauFields{};
  f.settings = settings_of(t.attr("jack").cast<int>(), t.attr("n").cast<double>(),
                           t.attr("m").cast<double>(), t.attr("ne").cast<double>(),
                           t.attr("beta").cast<double>());
  f.settings.VERBOSE = verbose ? 1 : 0;
  f.S = t.attr("S").cast<double>();
  f.counts.ndat = t.attr("ndat").cast<long>();
  f.counts.binw = t.attr("binw").cast<long>();
  f.suggested_jack = t.attr("suggested_jack").cast<int>();
  f.worst = t.attr("worst").cast<int>();
  if (f.suggested_jack < 1 || f.worst < -1 || f.worst >= rova::nestimators)
    throw py::value_error("not a jacktau result");
  for (int k = 0; k < rova::nestimators; ++k) {
    rova::TauRow &r = f.row[k];
    r.value = item("values", k).cast<double>();
    r.error = item("errors", k).cast<double>();
    r.derror = item("derror", k).cast<double>();
    r.tau_int = item("tau_int", k).cast<double>();
    r.dtau_int = item("dtau_int", k).cast<double>();
    r.window = item("window", k).cast<long>();
    r.jack_error = item("jack_error", k).cast<double>();
    r.finite = item("finite", k).cast<bool>();
    r.windowed = item("windowed", k).cast<bool>();
    r.bin = item("bin", k).cast<long>();
    r.geyer = item("geyer", k).cast<bool>();
  }
  const py::object b = t.attr("binning");
  if (verbose && !b.is_none()) {
    const long levels = py::len(b.attr("width"));
    if (levels > 64) throw py::value_error("not a jacktau result");
    f.binning.levels = static_cast<int>(levels);
    for (int j = 0; j < f.binning.levels; ++j) {
      f.binning.width[j] = b.attr("width").attr("__getitem__")(j).cast<long>();
      f.binning.bins[j] = b.attr("bins").attr("__getitem__")(j).cast<long>();
      const py::object row = b.attr("error").attr("__getitem__")(j);
      for (int k = 0; k < rova::nestimators; ++k)
        f.binning.error[j][k] = row.attr("__getitem__")(k).cast<double>();
    }
  }
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *out = open_memstream(&text, &len);
  if (out == nullptr) throw std::bad_alloc();
  // The writer takes a result (here without curves).
  rova::TauResult r;
  static_cast<rova::TauFields &>(r) = f;
  const rova::Status st = rova::write_jacktau(out, r);
  const bool closed = std::fclose(out) == 0;
  std::string s(text != nullptr ? text : "", text != nullptr ? len : 0);
  std::free(text);
  if (!st.ok()) raise(st);
  if (!closed) throw std::bad_alloc();
  return py::str(s);
}

// ---- jacktau ----
struct TauHolder {
  rova::TauResult r{};
  ~TauHolder() { rova::release(&r); }
};

// The notices as the package's SampleWarning takes them: (kind, text,
// ranges, set, ess, used, value, estimator), None where the kind has
// nothing; the text as the programs print it after their name.
py::list notices_of(const rova::Notices &n) {
  static const char *const kinds[] = {"thin",          "understated", "overlap",
                                      "outsized_pair", "no_window",   "short_run"};
  py::list list;
  const py::object none = py::none();
  for (std::size_t i = 0; i < n.list.size(); ++i) {
    const rova::Notice &x = n.list[i];
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    if (f == nullptr) throw std::bad_alloc();
    const bool written = rova::write_notice(f, nullptr, n, i) == 0;
    const bool closed = std::fclose(f) == 0;
    const std::string text = written && closed ? std::string(buf, len > 0 ? len - 1 : 0) : "";
    std::free(buf);
    if (!written || !closed) throw std::bad_alloc();
    py::list ranges;
    const char *kind = kinds[static_cast<int>(x.kind)];
    py::object set = x.set != '\0' ? py::object(py::str(std::string(1, x.set))) : none;
    py::object ess = none, used = none, value = none, estimator = none;
    if (x.estimator >= 0) estimator = py::str(rova::estimator_names[x.estimator]);
    switch (x.kind) {
      case rova::NoticeKind::thin_sample:
        ranges.append(py::make_tuple(x.lo, x.hi));
        ess = py::float_(x.value);
        used = py::int_(x.used);
        break;
      case rova::NoticeKind::understated:
        for (std::size_t r = x.first; r < x.first + x.count; ++r)
          ranges.append(py::make_tuple(n.ranges[r].lo, n.ranges[r].hi));
        used = py::int_(x.used);
        break;
      case rova::NoticeKind::overlap:
        ranges.append(py::make_tuple(x.lo, x.hi));
        value = py::float_(x.value);
        break;
      case rova::NoticeKind::outsized_pair:
        ranges.append(py::make_tuple(x.lo, x.hi));
        value = py::float_(x.value);
        break;
      case rova::NoticeKind::no_window:
        value = py::float_(static_cast<double>(x.used));
        break;
      case rova::NoticeKind::short_run:
        value = py::float_(x.value);
        break;
    }
    list.append(py::make_tuple(kind, text, py::tuple(ranges), set, ess, used, value, estimator));
  }
  return list;
}

void check(const rova::Status &st) {
  if (!st.ok()) raise(st);
}

py::dict jacktau(const Doubles &e, const Doubles &o, int jack, double n, double m, double ne,
                 double beta, double S, bool curves, bool binning, int threads) {
  const long count = length_of(e, o);
  auto held = std::make_unique<TauHolder>();
  const rova::Settings s = settings_of(jack, n, m, ne, beta);
  rova::TauOptions opt;
  opt.S = S;
  opt.curves = curves;
  opt.binning = binning;
  const double *pe = e.data(), *po = o.data();
  Control control(threads);
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::jacktau(s, span(pe, count), span(po, count), opt, &held->r, control.execution());
  }
  control.finish(st);
  const rova::TauResult &r = held->r;
  constexpr int K = rova::nestimators;
  py::array_t<double> value(K), error(K), derror(K), tau(K), dtau(K), jack_error(K);
  py::array_t<long> window(K), bin(K);
  py::array_t<bool> finite(K), windowed(K), geyer(K);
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
    geyer.mutable_at(k) = row.finite && row.geyer;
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
  d["geyer"] = geyer;
  d["suggested_jack"] = r.suggested_jack;
  d["worst"] = r.worst;
  rova::Notices notices;
  check(rova::jacktau_notices(r, &notices));
  d["notices"] = notices_of(notices);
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
    d["rho"] = py::tuple(rho);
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
    list.append(py::make_tuple(p.inside, p.lo, p.hi, p.at, p.dat, p.max, p.dmax, p.flat));
  }
  return list;
}

py::dict jackrew(const Doubles &e, const Doubles &o, int jack, double n, double m, double ne,
                 double beta, const Doubles &betas, bool peaks, int threads, bool complements) {
  const long count = length_of(e, o);
  if (betas.ndim() != 1) throw py::value_error("betas must be one-dimensional");
  const long nb = static_cast<long>(betas.shape(0));
  const rova::Settings s = settings_of(jack, n, m, ne, beta);
  py::array_t<double> value({static_cast<py::ssize_t>(nb), static_cast<py::ssize_t>(rova::nestimators)});
  py::array_t<double> error({static_cast<py::ssize_t>(nb), static_cast<py::ssize_t>(rova::nestimators)});
  py::array_t<double> ess(static_cast<py::ssize_t>(nb));
  rova::RewPeak found[2] = {};
  const bool wanted = complements && jack > 0;
  const Room comp(wanted, {jack, nb, rova::nestimators}), pc(wanted && peaks, {jack, 2, 2});
  const rova::RewBuffers out{span(value.mutable_data(), nb * rova::nestimators),
                             span(error.mutable_data(), nb * rova::nestimators),
                             span(ess.mutable_data(), nb),
                             span(found, peaks ? 2 : 0), comp.span_, pc.span_};
  rova::Counts counts{};
  const double *pe = e.data(), *po = o.data(), *pb = betas.data();
  Control control(threads);
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::jackrew(s, span(pe, count), span(po, count), span(pb, nb), out, &counts,
                       control.execution());
  }
  control.finish(st);
  py::dict d;
  d["values"] = value;
  d["errors"] = error;
  d["ess"] = ess;
  d["ndat"] = counts.ndat;
  d["binw"] = counts.binw;
  d["nused"] = counts.nused;
  d["ncomp"] = counts.ncomp;
  d["peaks"] = peaks_of(peaks, found);
  d["complements"] = comp.array;
  d["peak_complements"] = pc.array;
  rova::Notices notices;
  check(rova::jackrew_notices(span(pb, nb), span(ess.data(), nb), counts.nused, &notices));
  d["notices"] = notices_of(notices);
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
  rova::MultiRunBuffers room() {
    const auto R = static_cast<long>(f.size());
    return {span(f.mutable_data(), R), span(df.mutable_data(), R), span(g.mutable_data(), R),
            span(nused.mutable_data(), R), &overlap};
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
    d["ncomp"] = c.total.ncomp;
    d["largest"] = c.largest;
    return d;
  }
};

py::dict jackmulti(const py::list &run_list, const Doubles &betas, int jack, double n, double m,
                   double ne, bool peaks, bool weigh, int threads, bool complements) {
  const Runs runs = runs_of(run_list, "runs");
  if (betas.ndim() != 1) throw py::value_error("betas must be one-dimensional");
  const long nb = static_cast<long>(betas.shape(0));
  const rova::Settings s = settings_of(jack, n, m, ne, 1.0);
  const auto rows = static_cast<py::ssize_t>(nb), cols = static_cast<py::ssize_t>(rova::nestimators);
  py::array_t<double> value({rows, cols}), error({rows, cols});
  py::array_t<double> ess(rows);
  RunLines lines(runs.runs.size());
  rova::RewPeak found[2] = {};
  const bool wanted = complements && jack > 0;
  const Room comp(wanted, {jack, nb, rova::nestimators}), pc(wanted && peaks, {jack, 2, 2});
  const rova::MultiBuffers out{span(value.mutable_data(), nb * rova::nestimators),
                               span(error.mutable_data(), nb * rova::nestimators),
                               span(ess.mutable_data(), nb), span(found, peaks ? 2 : 0),
                               lines.room(), comp.span_, pc.span_};
  rova::MultiOptions opt;
  opt.peaks = peaks;
  opt.weigh = weigh;
  rova::MultiCounts counts{};
  const double *pb = betas.data();
  const rova::Span<const rova::MultiRun> given(runs.runs.data(), runs.runs.size());
  Control control(threads);
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::jackmulti(s, given, span(pb, nb), opt, out, &counts, control.execution());
  }
  control.finish(st);
  py::dict d = lines.dict(counts);
  d["values"] = value;
  d["errors"] = error;
  d["ess"] = ess;
  d["peaks"] = peaks_of(peaks, found);
  d["complements"] = comp.array;
  d["peak_complements"] = pc.array;
  // The overlap's notice, then those on thin samples against the largest
  // run.
  rova::Notices notices;
  check(rova::overlap_notices('\0', lines.overlap, given, &notices));
  check(rova::jackrew_notices(span(pb, nb), span(ess.data(), nb), counts.largest, &notices));
  d["notices"] = notices_of(notices);
  return d;
}

py::dict crossings(const py::list &list_a, const py::list &list_b, const Doubles &betas, int jack,
                   bool weigh, int threads, bool complements) {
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
  const auto room = static_cast<py::ssize_t>(nb > 1 ? nb - 1 : 1);  // the header's room
  const Room comp(complements && jack > 0, {jack, room, 2});
  const rova::CrossBuffers out{span(table.mutable_data(), nb * 6), span(ess_a.mutable_data(), nb),
                               span(ess_b.mutable_data(), nb),
                               span(found.data(), static_cast<long>(found.size())), &count,
                               la.room(), lb.room(), comp.span_};
  rova::MultiOptions opt;
  opt.weigh = weigh;
  rova::MultiCounts counts[2] = {};
  const double *pb = betas.data();
  const rova::Span<const rova::MultiRun> given_a(a.runs.data(), a.runs.size());
  const rova::Span<const rova::MultiRun> given_b(b.runs.data(), b.runs.size());
  Control control(threads);
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = rova::crossings(s, given_a, given_b, span(pb, nb), opt, out, counts,
                         control.execution());
  }
  control.finish(st);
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
  // complement k's crossings, the first count of the room
  d["complements"] = comp.array.is_none()
                         ? comp.array
                         : comp.array[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                     py::slice(0, count, 1))];
  d["a"] = la.dict(counts[0]);
  d["b"] = lb.dict(counts[1]);
  rova::Notices notices;
  check(rova::overlap_notices('A', la.overlap, given_a, &notices));
  check(rova::overlap_notices('B', lb.overlap, given_b, &notices));
  const long largest = counts[0].largest > counts[1].largest ? counts[0].largest : counts[1].largest;
  check(rova::crossings_notices(span(pb, nb), span(ess_a.data(), nb), span(ess_b.data(), nb),
                                largest, &notices));
  d["notices"] = notices_of(notices);
  return d;
}

std::string format_g3(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", x);
  return text;
}

py::tuple estimator_names() {
  py::tuple names(rova::nestimators);
  for (int k = 0; k < rova::nestimators; ++k) names[static_cast<std::size_t>(k)] = py::str(rova::estimator_names[k]);
  return names;
}

}  // namespace

void bind_fss(pybind11::module_ &m);  // fss.cpp

PYBIND11_MODULE(_rova, m) {
  m.doc() = "The C++ core of rova (rova.h); use the package rova.";
  m.attr("__version__") = ROVA_VERSION;
  m.attr("NAMES") = estimator_names();
  // jacktau, jackrew, jackmulti and crossings take the cancellation check.
  m.attr("cancellable") = true;
  bind_stream(m);
  m.def("read", &read_file, py::arg("path"), py::arg("maxdat"), py::arg("e_col"), py::arg("o_col"));
  m.def("jackstat", &jackstat, py::arg("e").noconvert(), py::arg("o").noconvert(), py::arg("jack"),
        py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("beta"), py::arg("complements") = false);
  m.def("report", &report, py::arg("values").noconvert(), py::arg("errors").noconvert(),
        py::arg("jack"), py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("beta"),
        py::arg("binw"), py::arg("verbose"));
  m.def("jacktau", &jacktau, py::arg("e").noconvert(), py::arg("o").noconvert(), py::arg("jack"),
        py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("beta"), py::arg("S"),
        py::arg("curves"), py::arg("binning"), py::arg("threads"));
  m.def("jackrew", &jackrew, py::arg("e").noconvert(), py::arg("o").noconvert(), py::arg("jack"),
        py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("beta"), py::arg("betas").noconvert(),
        py::arg("peaks"), py::arg("threads"), py::arg("complements") = false);
  m.def("tau_report", &tau_report, py::arg("result"), py::arg("verbose"));
  m.def("rew_report", &rew_report, py::arg("betas").noconvert(), py::arg("values").noconvert(),
        py::arg("errors").noconvert(), py::arg("peaks"), py::arg("jack"), py::arg("n"),
        py::arg("m"), py::arg("ne"), py::arg("beta"), py::arg("binw"), py::arg("verbose"));
  m.def("beta_list", &beta_list, py::arg("text"), py::arg("snap"));
  m.def("format_beta", &format_beta, py::arg("b"));
  m.def("format_g3", &format_g3, py::arg("x"));
  m.def("jackmulti", &jackmulti, py::arg("runs"), py::arg("betas").noconvert(), py::arg("jack"),
        py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("peaks"), py::arg("weigh"),
        py::arg("threads"), py::arg("complements") = false);
  m.def("crossings", &crossings, py::arg("runs_a"), py::arg("runs_b"), py::arg("betas").noconvert(),
        py::arg("jack"), py::arg("weigh"), py::arg("threads"), py::arg("complements") = false);
  m.def("_interrupt_probe", &interrupt_probe, py::arg("send"));
  bind_fss(m);
}
