// The report of jackstat: fifteen header lines and the result line.
#include <cstdio>

#include "rova-rar.h"

namespace {

// Collects the outcome of a sequence of fprintf calls.
struct Writes {
  // Once set it is not cleared, so a later write that succeeds cannot hide an earlier one that
  // failed.
  int bad = 0;
  void operator()(int written) {
    if (written < 0) bad = 1;
  }
};

}  // namespace

// Every piece is its own fprintf, so that the format strings stay those of
// the report layout; the counts are formed and printed in long: the pairs
// of many runs together (jackmulti) pass 2^31.
int print_header(const Settings &s, std::FILE *out, long binw) {
  return print_header_lines(s, out, binw, 1, 15);
}

// A line is written when its number lies in first..last, both ends included. An empty range (first
// above last) writes nothing and returns 0.
int print_header_lines(const Settings &s, std::FILE *out, long binw, int first, int last) {
  // Points left over by the bin division are not counted: 103 pairs with JACK = 20 give binw = 5
  // and nused = 100.
  const long nused = static_cast<long>(s.JACK) * binw;
  Writes put;
  auto line = [&](int i) { return i >= first && i <= last; };
  if (line(1)) put(std::fprintf(out, "# N = %ld data. JACK = % d groups\n", nused, s.JACK));
  if (line(2)) put(std::fprintf(out, "# Normalizations: NE= %lg  beta= %lg NM= %lg M= %lg\n", s.NE, s.beta, s.N, s.M));
  if (line(3)) put(std::fprintf(out, "#  MONTE CARLO VALUES OF OBSERVABLES\n"));
  if (line(4)) put(std::fprintf(out, "#  E   = <E>/NE\n"));
  if (line(5)) put(std::fprintf(out, "#  CV  = beta*2*(<E^2>-<E>^2)/NE\n"));
  if (line(6)) put(std::fprintf(out, "#  O   = <|O|>/NM\n"));
  if (line(7)) put(std::fprintf(out, "#  CHI = (<O^2>-<|O|>^2)*M\n"));
  if (line(8)) put(std::fprintf(out, "#  BC  = <O^4>/<O^2>^2  = cumulant\n"));
  if (line(9))
    put(std::fprintf(out,
                     "#  BCD = (<O^2><O^4 E>+<O^4>(<O^2><E>-2*<O^2 E>))/(<O^2>^3*NE)=d/d beta BC \n"));
  if (line(10)) put(std::fprintf(out, "#  LO  = (<E>-<O   E>/<O  >)/NE = log of |O|\n"));
  if (line(11)) put(std::fprintf(out, "#  LOD = (<E>-<O^2 E>/<O^2>)/NE = log of  O^2\n"));
  if (line(12)) put(std::fprintf(out, "#  EC  = <E^4>/<E^2>^2 = Energy cumulant\n"));
  if (line(13)) put(std::fprintf(out, "#  COV = (<EO>-<E><O>)/sqrt((<E^2>-<E>^2)(<O^2>-<O>^2))\n"));
  if (line(14)) {
    // No newline yet: the VERBOSE branch below ends this line, either with four more column titles
    // or bare. Those titles must match what print_result_line appends under the same flag.
    put(std::fprintf(out, "#  beta   E dE  CV dCV  O dO  CHI dCHI  BC dBC   BCD dBCD  LO dLO  LOD dLOD  EC dEC  COV dCOV"));
    if (s.VERBOSE)
      put(std::fprintf(out, "            NDAT  NDATinBIN  BINWIDTH JACKGRPS\n"));
    else
      put(std::fprintf(out, "\n"));
  }
  if (line(15)) put(std::fprintf(out, "#  ==========================================\n"));
  return put.bad ? -1 : 0;
}

int print_result_line(const Settings &s, std::FILE *out, long binw, double beta_shown,
                      const JackEstimates &r) {
  char text[64];
  // Six significant digits, so 0.44068679 is shown as 0.440687. Pass the text form to show more.
  std::snprintf(text, sizeof text, "%lg", beta_shown);
  // text decays to a pointer, which selects the const char * overload below, not this one again.
  return print_result_line(s, out, binw, text, r);
}

int print_result_line(const Settings &s, std::FILE *out, long binw, const char *beta_text,
                      const JackEstimates &r) {
  const long nused = static_cast<long>(s.JACK) * binw;
  // The points in one group's complement: JACK = 20 and binw = 5 give 95, and JACK = 1 gives 0.
  const long ncomp = (static_cast<long>(s.JACK) - 1) * binw;
  Writes put;
  put(std::fprintf(out,
                   "%s  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg  %.20lg %.20lg  "
                   "%.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg  %.20lg %.20lg  %.20lg %.20lg",
                   beta_text, r.E, r.dE, r.CV, r.dCV, r.O, r.dO, r.CHI, r.dCHI, r.BC, r.dBC, r.BCD,
                   r.dBCD, r.LO, r.dLO, r.LOD, r.dLOD, r.EC, r.dEC, r.COV, r.dCOV));
  if (s.VERBOSE)
    put(std::fprintf(out, " %ld %ld %ld %d\n", nused, ncomp, binw, s.JACK));
  else
    put(std::fprintf(out, "\n"));
  return put.bad ? -1 : 0;
}

int print_report(const Settings &s, std::FILE *out, long binw, const JackEstimates &r) {
  // The result line is attempted even when the header failed; the two outcomes are combined only
  // at the end.
  const int head = print_header(s, out, binw);
  const int line = print_result_line(s, out, binw, s.beta, r);
  return head != 0 || line != 0 ? -1 : 0;
}
