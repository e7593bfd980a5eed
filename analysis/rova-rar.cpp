// jackstat: jackknife estimates with errors from a series of (E, O) pairs.
//
// One straight sequence: settings and input, the arrays, reading, the bin
// width, accumulation, estimators, report.  Every array lives until the
// process ends; nothing is freed and the input is never closed.
#include <cstdio>
#include <cstdlib>

#include "kalvoutil.h"
#include "rova-rar.h"

#ifdef JACKSTAT_PLAIN
#define READ_SAMPLE read_sample_plain
#define ACCUMULATE accumulate_plain
#else
#define READ_SAMPLE read_sample
#define ACCUMULATE accumulate
#endif

int main(int argc, char **argv) {
  set_prog(argc > 0 ? argv[0] : nullptr);
  set_defaults();
  get_the_options(argc, argv);
  apply_fixups();
  std::FILE *in = choose_input(argc, argv);
  // Below one group the bin width would be a division by zero and the
  // group arrays would have empty or reversed ranges.
  if (JACK < 1) locerr("JACK must be at least 1");

  // Static storage keeps the blocks reachable until the process ends, so
  // that a leak checker sees them as live rather than lost.
  static Moments mom;
  mom.O = cdvector(1, JACK);
  mom.O2 = cdvector(1, JACK);
  mom.O4 = cdvector(1, JACK);
  mom.OE = cdvector(1, JACK);
  mom.O2E = cdvector(1, JACK);
  mom.O4E = cdvector(1, JACK);
  mom.E = cdvector(1, JACK);
  mom.E2 = cdvector(1, JACK);
  mom.E4 = cdvector(1, JACK);
  static Estimators est;
  est.chiJ = cdvector(1, JACK);
  est.bcJ = cdvector(1, JACK);
  est.cvJ = cdvector(1, JACK);
  est.ecJ = cdvector(1, JACK);
  est.bcdJ = cdvector(1, JACK);
  est.loJ = cdvector(1, JACK);
  est.lodJ = cdvector(1, JACK);
  est.covJ = cdvector(1, JACK);
  static double *odat = dvector(1, maxdat);
  static double *edat = dvector(1, maxdat);

  const SampleRead got = READ_SAMPLE(in, edat, odat, maxdat);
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

  ACCUMULATE(edat, odat, JACK, binw, mom);
  const JackEstimates r = compute_estimates(binw, mom, est);
  const int written = print_report(stdout, binw, r);
  // A full disk or a closed pipe shows up at the latest when the buffer is
  // flushed.
  if (written != 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    locerr("Could not write the report");
  }
  return 0;
}
