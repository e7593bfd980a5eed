// jackstat: jackknife estimates with errors from a series of (E, O) pairs.
//
// One straight sequence: settings and input, the arrays, reading, the bin
// width, accumulation, estimators, report.  Every array lives until the
// process ends; nothing is freed and the input is never closed.
#include <cstdio>

#include "cli.h"
#include "rova-rar.h"

int main(int argc, char **argv) {
  set_prog(argc > 0 ? argv[0] : nullptr);
  set_defaults();
  get_the_options(argc, argv);
  apply_fixups();
  const Settings s = settings_from_options();
  std::FILE *in = choose_input(argc, argv);
  static Analysis run;
  SampleRead got;
#ifdef JACKSTAT_PLAIN
  const Status st = start_analysis(s, in, &run, &got, true);
  say_how_reading_ended(got);
  if (!st.ok()) fail(st);
  accumulate_plain(run.edat, run.odat, s.JACK, run.binw, run.mom);
#else
  const Status st = start_and_accumulate(s, in, &run, &got);
  say_how_reading_ended(got);
  if (!st.ok()) fail(st);
#endif
  const JackEstimates r = compute_estimates(s, run.binw, run.mom, run.est);
  const int written = print_report(s, stdout, run.binw, r);
  // A full disk or a closed pipe shows up at the latest when the buffer is
  // flushed.
  if (written != 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    locerr("Could not write the report");
  }
  return 0;
}
