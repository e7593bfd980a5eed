// The start of a run: the arrays, the sample and the bin width, as
// jackstat has them before it accumulates.
#include <cstdio>
#include <cstdlib>

#include "fastpaths.h"
#include "kalvoutil.h"
#include "rova-rar.h"

namespace {

// The nineteen arrays in jackstat's order, after the check of JACK.
Analysis &allocate_arrays() {
  // Below one group the bin width would be a division by zero and the
  // group arrays would have empty or reversed ranges.
  if (JACK < 1) locerr("JACK must be at least 1");

  // Static storage keeps the blocks reachable until the process ends, so
  // that a leak checker sees them as live rather than lost.
  static Analysis run;
  Moments &mom = run.mom;
  mom.O = cdvector(1, JACK);
  mom.O2 = cdvector(1, JACK);
  mom.O4 = cdvector(1, JACK);
  mom.OE = cdvector(1, JACK);
  mom.O2E = cdvector(1, JACK);
  mom.O4E = cdvector(1, JACK);
  mom.E = cdvector(1, JACK);
  mom.E2 = cdvector(1, JACK);
  mom.E4 = cdvector(1, JACK);
  Estimators &est = run.est;
  est.chiJ = cdvector(1, JACK);
  est.bcJ = cdvector(1, JACK);
  est.cvJ = cdvector(1, JACK);
  est.ecJ = cdvector(1, JACK);
  est.bcdJ = cdvector(1, JACK);
  est.loJ = cdvector(1, JACK);
  est.lodJ = cdvector(1, JACK);
  est.covJ = cdvector(1, JACK);
  run.odat = dvector(1, maxdat);
  run.edat = dvector(1, maxdat);
  return run;
}

// The messages on how the reading ended, the bin width (the run ends when
// it is below one) and the rewind.
void finish_reading(Analysis &run, const SampleRead &got, std::FILE *in) {
  const int ndat = got.ndat;
  switch (got.end) {
    case ReadEnd::end_of_stream: break;
    case ReadEnd::maxdat_reached:
      std::fprintf(stderr, "%s: Only %d data read. Use -d option for more.\n", prog, ndat);
      break;
    case ReadEnd::not_a_number:
      std::fprintf(stderr, "%s: Reading stopped after %d data at an item that is not a number.\n",
                   prog, ndat);
      break;
    case ReadEnd::unpaired:
      std::fprintf(stderr, "%s: Reading stopped after %d data: the last number has no partner.\n",
                   prog, ndat);
      break;
    case ReadEnd::read_error: locerr("Could not read data file");
  }

  const int binw = ndat / JACK;
  if (binw < 1) {
    std::fprintf(stderr, "%s: Only ndat= %d data read. JACK= %d, binw=ndat/JACK= %d\n", prog, ndat,
                 JACK, binw);
    std::exit(1);
  }
  std::rewind(in);
  run.ndat = ndat;
  run.binw = binw;
}

}  // namespace

const Analysis &start_analysis(std::FILE *in, bool plain) {
  Analysis &run = allocate_arrays();
  const SampleRead got = plain ? read_sample_plain(in, run.edat, run.odat, maxdat)
                               : read_sample(in, run.edat, run.odat, maxdat);
  finish_reading(run, got, in);
  return run;
}

const Analysis &start_analysis_narrow(std::FILE *in, SampleWidth *width) {
  Analysis &run = allocate_arrays();
  *width = SampleWidth::f64;
  const SampleRead got = read_sample_narrow(in, run.edat, run.odat, maxdat, width);
  finish_reading(run, got, in);
  return run;
}

const Analysis &start_and_accumulate(std::FILE *in) {
  SampleWidth width;
  const Analysis &run = start_analysis_narrow(in, &width);
  accumulate_narrow(run.edat, run.odat, width, JACK, run.binw, run.mom);
  return run;
}
