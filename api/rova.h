// rova.h - the analyses of the rova suite as a library for C++ callers:
// jackstat's ten estimates with jackknife errors, jacktau's Gamma-method
// table and jackrew's reweighting to a list of beta' with the peaks of CV
// and CHI, on samples held in memory.
//
// Every routine takes its settings as an argument and returns a Status;
// none keeps state between calls, reads a process-wide setting, prints, or
// ends the process, so analyses of different samples can run one after
// the other or side by side in threads.  The numbers are those the
// programs print for the same pairs, bit for bit: the same code computes
// them, in the same order.
//
// Link with -lrova (pkg-config --cflags --libs rova, or the CMake package
// rova: rova::rova).  C++20.
#ifndef ROVA_H
#define ROVA_H

#include <cstddef>
#include <span>

namespace rova {

// The -d default of the programs: the largest number of pairs read from a
// stream when nothing else is asked for.
inline constexpr int default_maxdat = 100000;

// The settings of an analysis, with jackstat's names and meanings.  The
// defaults are jackstat's after its fix-ups (M = N).
struct Settings {
  int JACK = 10;                // jackknife groups, at least 1
  double N = 1.0;               // normalization of the observable (printed as NM)
  double M = 1.0;               // normalization of the fluctuations, the factor of CHI
  double NE = 1.0;              // normalization of the energy
  double beta = 1.0;            // inverse temperature: the factor of CV; the beta simulated at
  int maxdat = default_maxdat;  // largest number of pairs read from a stream
  int VERBOSE = 0;              // nonzero: the report has the four count columns
};

// What went wrong.
enum class Fault {
  none,
  settings,       // a setting out of its range (JACK below 1, ...)
  too_few_pairs,  // fewer pairs than jackknife groups
  no_memory,      // memory that could not be had
  read_error,     // the stream reported a read error
  write_error,    // the report could not be written
  bad_input,      // an argument that is not usable (arrays of different lengths, a bad list, ...)
};

// How the programs print the message of a Status: "prog: text",
// "prog: text Exiting....", or the array library's three lines
// "Kalvo run-time error...", text, "...now exiting to system...".
enum class Form { line, exiting, array_library };

// The outcome of a routine: ok(), or the fault and the message text the
// programs print for it (without the program name).
struct Status {
  Fault fault = Fault::none;
  Form form = Form::line;
  char text[256] = {};
  bool ok() const { return fault == Fault::none; }
};

// Ten estimates, each followed by its error, in report order: E, CV, O,
// CHI, BC, BCD, LO, LOD, EC, COV.  CV and dCV are scaled by beta*NE*beta,
// CHI and dCHI by M.
struct JackEstimates {
  double E, dE, CV, dCV, O, dO, CHI, dCHI, BC, dBC,
         BCD, dBCD, LO, dLO, LOD, dLOD, EC, dEC, COV, dCOV;
};

}  // namespace rova

#endif  // ROVA_H
