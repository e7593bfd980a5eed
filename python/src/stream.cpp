// _rova.Stream: rova::Stream (rova_stream.h) for Python, under the class
// rova.Stream of python/rova/_stream.py, which checks the arguments and
// shapes the results.  Arrays arrive as one-dimensional C-contiguous
// float64 arrays of equal length and are added with the interpreter lock
// released; a failed Status becomes ValueError, MemoryError or OSError
// with the message of the library.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdio>
#include <string>
#include <utility>

#include "rova_stream.h"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style>;

// Call only with a failed Status. std::bad_alloc is what pybind11 turns into MemoryError; every
// other fault leaves here as ValueError with the library's text.
[[noreturn]] void raise_status(const rova::Status &st) {
  if (st.fault == rova::Fault::no_memory) throw std::bad_alloc();
  throw py::value_error(st.text);
}

struct PyStream {
  rova::Stream s;
};

// The settings are filled by position, so their order must stay that of StreamSettings.
// rova::Stream can be moved but not copied, hence the return by value of a local.
PyStream make(int jack, double n, double m, double ne, double beta, long binw, bool levels) {
  PyStream p;
  const rova::Status st = rova::Stream::create({jack, n, m, ne, beta, binw, levels}, &p.s);
  if (!st.ok()) raise_status(st);
  return p;
}

void add_arrays(PyStream &p, const Doubles &e, const Doubles &o) {
  // The dimensions are tested first because shape(0) exists only for an array that has one; the
  // equal lengths let a single n bound the reads from both.
  if (e.ndim() != 1 || o.ndim() != 1 || e.shape(0) != o.shape(0))
    throw py::value_error("e and o must be one-dimensional arrays of the same length");
  const long n = static_cast<long>(e.shape(0));
  {
    py::gil_scoped_release unlocked;
    p.s.add(e.data(), o.data(), n);
  }
  // add() returns nothing: a failure stays in the stream, and status() reports it on this and
  // later calls.
  const rova::Status st = p.s.status();
  if (!st.ok()) raise_status(st);
}

void add_pair(PyStream &p, double e, double o) {
  p.s.add(e, o);
  // status() also flushes the waiting pairs, so a pair added here enters the bins at once and its
  // failure is raised by the call that caused it.
  const rova::Status st = p.s.status();
  if (!st.ok()) raise_status(st);
}

// Order matters: b's pairs follow a's. b keeps its contents, since the library works on a copy.
void merge(PyStream &a, const PyStream &b) {
  const rova::Status st = a.s.merge(b.s);
  if (!st.ok()) raise_status(st);
}

py::dict result(const PyStream &p, bool levels) {
  rova::StreamResult r;
  rova::Status st;
  {
    py::gil_scoped_release unlocked;
    st = p.s.result(&r, levels);
  }
  if (!st.ok()) raise_status(st);
  py::dict d;
  py::list value, error, plateau, tau;
  for (int k = 0; k < rova::nestimators; ++k) {
    value.append(r.value[k]);
    error.append(r.error[k]);
    // plateau holds an index into r.level, or -1 for none; Python gets that level's width in
    // pairs, or None.
    plateau.append(r.plateau[k] >= 0 ? py::object(py::int_(r.level[r.plateau[k]].width)) : py::object(py::none()));
    tau.append(r.tau[k]);
  }
  py::list widths, bins, level_errors;
  for (int l = 0; l < r.levels; ++l) {
    widths.append(r.level[l].width);
    bins.append(r.level[l].bins);
    py::list row;
    for (double x : r.level[l].error) row.append(x);
    level_errors.append(row);
  }
  d["values"] = value;
  d["errors"] = error;
  // pairs counts everything added, used only the bins in whole groups: with binw 10 and jack 10,
  // 1057 pairs make 105 full bins, 10 to a group, so used is 1000 and group_pairs 100.
  d["pairs"] = r.pairs;
  d["used"] = r.used;
  d["group_pairs"] = r.group_pairs;
  d["binw"] = r.binw;
  d["bins"] = r.bins;
  d["uneven_bins"] = r.uneven_bins;
  d["level_widths"] = widths;
  d["level_bins"] = bins;
  d["level_errors"] = level_errors;
  d["plateau"] = plateau;
  d["tau"] = tau;
  d["suggested_jack"] = r.suggested_jack;
  return d;
}

std::string report(const PyStream &p, bool verbose) {
  rova::StreamResult r;
  rova::Status st = p.s.result(&r, verbose);
  if (!st.ok()) raise_status(st);
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *mem = open_memstream(&text, &len);
  if (mem == nullptr) throw std::bad_alloc();
  st = rova::write_stream_report(mem, r, verbose);
  if (st.ok() && verbose) st = rova::write_stream_levels(mem, r);
  // Closing flushes the stream and settles text and len, so it must precede the copy; st is raised
  // only after the buffer is freed.
  std::fclose(mem);
  std::string out(text != nullptr ? text : "", len);
  std::free(text);
  if (!st.ok()) raise_status(st);
  return out;
}

py::bytes save(const PyStream &p) {
  // saved_size() runs the same writer without a buffer, so the size matches what save() writes.
  std::string bytes(p.s.saved_size(), '\0');
  const rova::Status st = p.s.save(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size());
  if (!st.ok()) raise_status(st);
  return py::bytes(bytes);
}

PyStream load(const py::bytes &b) {
  // The view borrows the bytes object's memory, which b keeps alive during the load.
  const std::string_view v = b;
  PyStream p;
  const rova::Status st =
      rova::Stream::load(reinterpret_cast<const unsigned char *>(v.data()), v.size(), &p.s);
  if (!st.ok()) raise_status(st);
  return p;
}

}  // namespace

void bind_stream(py::module_ &m) {
  // noconvert() makes a list or float32 array a TypeError instead of a silent converted copy.
  py::class_<PyStream>(m, "Stream")
      .def(py::init(&make), py::arg("jack"), py::arg("n"), py::arg("m"), py::arg("ne"), py::arg("beta"),
           py::arg("binw"), py::arg("levels"))
      .def("add_arrays", &add_arrays, py::arg("e").noconvert(), py::arg("o").noconvert())
      .def("add_pair", &add_pair, py::arg("e"), py::arg("o"))
      .def("merge", &merge, py::arg("other"))
      .def("result", &result, py::arg("levels"))
      .def("report", &report, py::arg("verbose"))
      .def("save", &save)
      .def_static("load", &load, py::arg("state"));
}
