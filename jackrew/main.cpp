// jackrew: jackstat's report at a list of inverse temperatures beta' from
// one sample simulated at beta, and with -P the peaks of CV and CHI.
//
// jackstat's sequence (settings, input, the start of the run), then the
// table of the sample by group and energy, the header, one result line
// per beta' in the order of the list, and the peak lines.  At beta' equal
// to beta the line is jackstat's own computation on the unweighted
// complements, so that it has the bits of jackstat's result line.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli.h"
#include "jackrew.h"
#include "memory.h"
#include "narrow.h"
#include "rova-rar.h"

namespace {

// The options of jackrew beside jackstat's.
struct RewOptions {
  const char *list_text = nullptr;
  bool peaks_wanted = false;
  const char *complements = nullptr;  // -J FILE
  Columns columns;                     // -c
  int threads = 1;                    // -t
};

void take(void *ctx, int letter, const char *arg) {
  RewOptions &opt = *static_cast<RewOptions *>(ctx);
  if (letter == 'B') opt.list_text = arg;
  if (letter == 'P') opt.peaks_wanted = true;
  if (letter == 'J') opt.complements = arg;
  if (letter == 'c') opt.columns = parse_columns(arg);
  if (letter == 't') opt.threads = parse_threads(arg);
}

// The -d default shown is jackstat's constant.
[[noreturn]] void jackrew_usage() {
  namespace u = usage_line;
  static const char *const lines[] = {
      "Usage: %s  [options] -B LIST [-P] [-J FILE] [-t THREADS] [-c E,O] <file>\n",
      "       -B  : beta' values, comma-separated numbers or FROM:TO:STEP ranges\n",
      "       -P  : Prints the peaks of CV and CHI with their errors.\n",
      "       -J  : Writes the values of every jackknife complement to FILE.\n",
      "       -b  : beta the sample was simulated at.           Def. 1.0\n",
      u::t, u::c, u::j, u::n, u::m, u::v, u::d, u::e,
      "Computes jackstat's estimates at every beta' of LIST, each point of the\n",
      "sample weighted by exp(-(beta'-beta)*E), one result line per beta'.\n",
      "A range FROM:TO:STEP gives FROM + i*STEP up to TO within half a step.\n",
      u::rule, u::data, "\n"};
  print_usage(lines, static_cast<int>(sizeof lines / sizeof lines[0]));
}

[[noreturn]] void refuse_named(const char *format, const char *file) {
  char message[300];
  std::snprintf(message, sizeof message, format, file);
  locerr(message);
}

}  // namespace

int main(int argc, char **argv) {
  set_prog(argc > 0 ? argv[0] : nullptr, "jackrew");
  set_defaults();
  RewOptions opt;
  const MoreOptions more{"B:PJ:t:c:", take, jackrew_usage, &opt};
  get_the_options(argc, argv, &more);
  apply_fixups();
  const Settings s = settings_from_options();
  if (opt.list_text == nullptr) locerr("Give the beta' values with -B LIST");
  Array<double> values;
  const Status listed = beta_values(opt.list_text, values, s.beta);
  if (!listed.ok()) fail(listed);

  std::FILE *in = choose_input(argc, argv);
  // The -J file is written beside its name and takes its place only once
  // everything is written, so that it cannot be the input it is made from.
  // The report goes to memory first: standard output gets it only after
  // the -J file is complete, and stays empty on every failure.
  static OutputFile jout;
  std::FILE *jfile = nullptr;
  if (opt.complements != nullptr) {
    if (same_file(opt.complements, in) ||
        (optind < argc && same_file(opt.complements, argv[optind])))
      refuse_named("The -J file %.200s is also the input", opt.complements);
    if (!open_output_file(opt.complements, &jout))
      refuse_named("Could not open the -J file %.200s", opt.complements);
    jfile = jout.f;
  }
  static char *report_text = nullptr;
  static std::size_t report_size = 0;
  std::FILE *report = open_memstream(&report_text, &report_size);
  if (report == nullptr) fail(rova::no_memory());
  // The sample kept as narrow as jackstat keeps it: integer samples touch
  // a quarter of the pages.  The table is counted from it, or, for other
  // energies, from the sample widened to doubles.
  static Analysis run;
  SampleRead got;
  const Status started = start_analysis_lines(s, in, opt.columns, &run, &got);
  say_how_reading_ended(got);
  if (!started.ok()) {
    if (started.fault == rova::Fault::bad_input)
      fail_reading(optind < argc ? argv[optind] : nullptr, started);
    fail(started);
  }
  rova::Execution exec;
  exec.threads = opt.threads;
  EnergyTable table;
  bool counted = false;
  Status built = build_table_narrow(run.edat, run.odat, run.width, s.JACK, run.binw, &table,
                                    &counted);
  if (built.ok() && !counted) {
    widen_sample(run.edat, run.odat, run.ndat, run.width);
    run.width = SampleWidth::f64;
    built = build_table(run.edat, run.odat, s.JACK, run.binw, &table, exec);
  }
  if (!built.ok()) fail(built);

  // jackstat's own computation for the line at beta; the sample is not
  // read after it (it may widen the sample in place).
  bool at_beta = false;
  for (const double v : values) at_beta = at_beta || v == s.beta;
  JackEstimates jackstat_line{};
  if (at_beta) {
    accumulate_narrow(run.edat, run.odat, run.width, s.JACK, run.binw, run.mom);
    jackstat_line = compute_estimates(s, run.binw, run.mom, run.est);
  }
  // From here on everything comes from the table: the sample's pages go
  // back before the reweighting holds its own.
  rova::release(run.edat);
  rova::release(run.odat);
  run.edat = run.odat = nullptr;

  Status st;
  PeakTrack track[2];
  if (opt.peaks_wanted && !(st = start_peaks(track, s.JACK)).ok()) fail(st);

  // The values go over the threads a batch at a time, each value an item
  // of its own, and are then printed in the order of the list.  Every
  // array of the loop is sized before anything is printed.  With -P the
  // lines are kept until the peaks are found, so that memory refused
  // there still leaves standard output empty.
  const long nvalues = static_cast<long>(values.size());
  // Eight values a thread at a time, fewer where the complements' sums of
  // a batch would pass 64 MB; one at a time on one thread.
  const long workers = rova::workers_for(exec, nvalues);
  const long slot_bytes = (2L * s.JACK + 1) * static_cast<long>(sizeof(WeightedSums));
  const long most = std::min(8 * workers, std::max(workers, (64L << 20) / slot_bytes));
  const long batch = workers == 1 ? 1 : std::min(nvalues, most);
  ValuesWork work;
  Array<Reweighted> rws;
  Array<JackEstimates> lines;
  Array<JackEstimates> kept;
  Array<unsigned char> thin;
  Notices notices;
  if (!(st = guard_memory([&] {
          rws.resize(static_cast<std::size_t>(batch));
          lines.resize(static_cast<std::size_t>(batch));
          if (opt.peaks_wanted) kept.resize(values.size());
          thin.assign(values.size(), 0);
          return prepare_values(table, batch, exec, work, rws.data());
        })).ok())
    fail(st);
  int bad_write = 0;
  auto print_line = [&](std::size_t i, const JackEstimates &r) {
    if (write_rew_line(report, s, run.binw, values[i], r) != 0) bad_write = -1;
  };
  if (!opt.peaks_wanted) bad_write = print_header(s, report, run.binw);
  bool bad_j = jfile != nullptr && print_complement_title(jfile) != 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double b = values[i];
    const std::size_t slot = i % static_cast<std::size_t>(batch);
    if (slot == 0 &&
        !(st = reweight_values(s, table, values.data() + i,
                               std::min(batch, nvalues - static_cast<long>(i)), jackstat_line,
                               exec, work, rws.data(), lines.data()))
             .ok())
      fail(st);
    const Reweighted &rw = rws[slot];
    const std::size_t due = notices.list.size();
    if (!(st = add_thin_sample(&notices, '\0', b, rw.ess, table.nused)).ok()) fail(st);
    write_notices(stderr, prog, notices, due);
    thin[i] = understated(rw.ess, table.nused);
    if (jfile != nullptr && print_complement_values(jfile, s, b, rw) != 0) bad_j = true;
    const JackEstimates &r = lines[slot];
    if (opt.peaks_wanted) {
      kept[i] = r;
      track_peaks(s, track, static_cast<long>(i), rw, b);
    } else {
      print_line(i, r);
    }
  }
  if (opt.peaks_wanted) {
    Peak peaks[2];
    PeakSlots slots;
    if (!(st = find_peaks(s, table, s.beta, values, track, peaks,
                          jfile != nullptr ? &slots : nullptr, exec)).ok())
      fail(st);
    bad_write = print_header(s, report, run.binw);
    for (std::size_t i = 0; i < values.size(); ++i) print_line(i, kept[i]);
    if (write_peak_lines(report, peaks) != 0) bad_write = -1;
    if (jfile != nullptr && print_complement_peaks(jfile, slots) != 0) bad_j = true;
  }
  const std::size_t due = notices.list.size();
  if (!(st = add_understated(&notices, values.data(), thin.data(), values.size(), table.nused))
           .ok())
    fail(st);
  write_notices(stderr, prog, notices, due);
  if (std::fclose(report) != 0 || bad_write != 0) fail(rova::no_memory());
  if (jfile != nullptr && !close_output_file(&jout, !bad_j))
    refuse_named("Could not write the -J file %.200s", opt.complements);
  // A full disk or a closed pipe shows up at the latest when the buffer is
  // flushed.
  if (std::fwrite(report_text, 1, report_size, stdout) != report_size ||
      std::fflush(stdout) != 0 || std::ferror(stdout)) {
    locerr("Could not write the report");
  }
  return 0;
}
