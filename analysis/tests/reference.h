// reference.h - a plain, independent jackknife computation for the tests.
//
// Written from the description of the program, not from its sources, and
// kept as literal as possible: pairs are read with a bare "%lg%lg" loop,
// every group's complement is summed on its own (group by group, points
// in input order), the formulas are spelled out as they are documented,
// and the report is formatted with snprintf and the documented format
// strings.  The program's results must match it bit for bit.
#ifndef JACKSTAT_TEST_REFERENCE_H
#define JACKSTAT_TEST_REFERENCE_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace ref {

struct Settings {
  int jack = 10;
  double n = 1.0, m = 1.0, ne = 1.0, beta = 1.0;  // m after its fix-up
  int maxdat = 100000;
  int verbose = 0;
};

struct Sample {
  std::vector<double> e, o;
  bool hit_maxdat = false;
};

// The bare scan loop: "%lg%lg" until it does not give two numbers or
// maxdat pairs are stored.
inline Sample read_pairs(std::FILE *in, int maxdat) {
  Sample s;
  double e, o;
  while (std::fscanf(in, "%lg%lg", &e, &o) == 2) {
    s.e.push_back(e);
    s.o.push_back(o);
    if (static_cast<long>(s.e.size()) == maxdat) {
      s.hit_maxdat = true;
      break;
    }
  }
  return s;
}

// The twenty results in report order: E dE CV dCV O dO CHI dCHI BC dBC
// BCD dBCD LO dLO LOD dLOD EC dEC COV dCOV.
struct Result {
  int binw = 0;
  double v[20] = {};
};

// Needs jack >= 1 and at least jack points.
inline Result jackknife(const std::vector<double> &E, const std::vector<double> &O,
                        const Settings &s) {
  Result r;
  const int ndat = static_cast<int>(E.size());
  const int jack = s.jack;
  const int binw = ndat / jack;
  const int nused = jack * binw;
  const int ncomp = (jack - 1) * binw;
  r.binw = binw;

  // per group k (index k-1): the ten values E, CV, O, CHI, BC, BCD, LO,
  // LOD, EC, COV (CV and CHI unscaled)
  std::vector<std::vector<double>> val(10, std::vector<double>(jack));
  for (int k = 1; k <= jack; k++) {
    double sO = 0.0, sO2 = 0.0, sO4 = 0.0, sE = 0.0, sE2 = 0.0, sE4 = 0.0;
    double sOE = 0.0, sO2E = 0.0, sO4E = 0.0;
    for (int j = 1; j <= nused; j++) {
      int group = (j - 1) / binw + 1;
      if (group == k) continue;
      double e = E[j - 1];
      double o = O[j - 1];
      double o2 = o * o;
      double o4 = (o * o2) * o;
      double e2 = e * e;
      double e4 = (e2 * e) * e;
      sO = sO + o;
      sO2 = sO2 + o2;
      sO4 = sO4 + o4;
      sE = sE + e;
      sE2 = sE2 + e2;
      sE4 = sE4 + e4;
      sO4E = sO4E + o4 * e;
      sO2E = sO2E + o2 * e;
      sOE = sOE + o * e;
    }
    double c = ncomp;
    double O1 = sO / (c * s.n);
    double O2 = sO2 / (c * s.n * s.n);
    double O4 = sO4 / (c * s.n * s.n * s.n * s.n);
    double E1 = sE / (c * s.ne);
    double E2 = sE2 / (c * s.ne * s.ne);
    double E4 = sE4 / (c * s.ne * s.ne * s.ne * s.ne);
    double OE = sOE / (c * s.n * s.ne);
    double O2E = sO2E / (c * s.n * s.n * s.ne);
    double O4E = sO4E / (c * s.n * s.n * s.n * s.n * s.ne);

    double chi = O2 - O1 * O1;
    double cv = E2 - E1 * E1;
    double bc = O4 / (O2 * O2);
    double ec = E4 / (E2 * E2);
    double bcd = (O2 * O4E + O4 * (O2 * E1 + -2.0 * O2E)) / (O2 * O2 * O2);
    double lo = E1 - OE / O1;
    double lod = E1 - O2E / O2;
    double cov = (OE - E1 * O1) / std::sqrt(cv * chi);

    double v[10] = {E1, cv, O1, chi, bc, bcd, lo, lod, ec, cov};
    for (int q = 0; q < 10; q++) val[q][k - 1] = v[q];
  }

  for (int q = 0; q < 10; q++) {
    double sum = 0.0;
    for (int k = 0; k < jack; k++) sum = sum + val[q][k];
    double mean = sum / jack;
    double sq = 0.0;
    for (int k = 0; k < jack; k++) sq = sq + (val[q][k] - mean) * (val[q][k] - mean);
    r.v[2 * q] = mean;
    r.v[2 * q + 1] = std::sqrt(sq);
  }
  double f = s.beta * s.ne * s.beta;
  r.v[2] = f * r.v[2];
  r.v[3] = r.v[3] * f;
  r.v[6] = r.v[6] * s.m;
  r.v[7] = r.v[7] * s.m;
  return r;
}

inline std::string report(const Settings &s, const Result &r) {
  const int nused = s.jack * r.binw;
  const int ncomp = (s.jack - 1) * r.binw;
  std::string out;
  char buf[2048];
  std::snprintf(buf, sizeof buf, "# N = %d data. JACK = % d groups\n", nused, s.jack);
  out += buf;
  std::snprintf(buf, sizeof buf, "# Normalizations: NE= %lg  beta= %lg NM= %lg M= %lg\n", s.ne,
                s.beta, s.n, s.m);
  out += buf;
  out +=
      "#  MONTE CARLO VALUES OF OBSERVABLES\n"
      "#  E   = <E>/NE\n"
      "#  CV  = beta*2*(<E^2>-<E>^2)/NE\n"
      "#  O   = <|O|>/NM\n"
      "#  CHI = (<O^2>-<|O|>^2)*M\n"
      "#  BC  = <O^4>/<O^2>^2  = cumulant\n"
      "#  BCD = (<O^2><O^4 E>+<O^4>(<O^2><E>-2*<O^2 E>))/(<O^2>^3*NE)=d/d beta BC \n"
      "#  LO  = (<E>-<O   E>/<O  >)/NE = log of |O|\n"
      "#  LOD = (<E>-<O^2 E>/<O^2>)/NE = log of  O^2\n"
      "#  EC  = <E^4>/<E^2>^2 = Energy cumulant\n"
      "#  COV = (<EO>-<E><O>)/sqrt((<E^2>-<E>^2)(<O^2>-<O>^2))\n"
      "#  beta   E dE  CV dCV  O dO  CHI dCHI  BC dBC   BCD dBCD  LO dLO  LOD dLOD  EC dEC  COV "
      "dCOV";
  out += s.verbose ? "            NDAT  NDATinBIN  BINWIDTH JACKGRPS\n" : "\n";
  out += "#  ==========================================\n";
  const double *v = r.v;
  std::snprintf(buf, sizeof buf,
                "%lg  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg  %.20lg %.20lg  "
                "%.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg  %.20lg %.20lg  %.20lg %.20lg",
                s.beta, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19]);
  out += buf;
  if (s.verbose) {
    std::snprintf(buf, sizeof buf, " %d %d %d %d\n", nused, ncomp, r.binw, s.jack);
    out += buf;
  } else {
    out += "\n";
  }
  return out;
}

}  // namespace ref

#endif  // JACKSTAT_TEST_REFERENCE_H
