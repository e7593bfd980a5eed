// jacktau: how long the memory of a Monte Carlo run is, and whether the
// jackknife errors of jackstat can be trusted.
//
// The input, the options it shares with jackstat and their messages are
// jackstat's own code; the jackknife column is jackstat's computation on
// the same arrays.  Then Wolff's Gamma method for each estimator, the
// suggested number of groups, and on request the binning table and the
// plot.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "jacktau.h"
#include "memory.h"
#include "narrow.h"
#include "notices.h"
#include "parallel.h"
#include "rova-rar.h"

namespace {

// The options of jacktau beside jackstat's.
struct TauOptions {
  double S = 1.5;
  const char *plot_path = nullptr;
  int threads = 1;  // -t
  Columns columns;  // -c
};

[[noreturn]] void tau_usage() {
  namespace u = usage_line;
  static const char *const lines[] = {
      u::title,
      "Autocorrelation times and Gamma-method errors of the ten estimators of jackstat.\n",
      "       -j  : No. jack groups of the jackknife column  Def. 10\n",
      u::n, u::m, u::d, u::e, u::b,
      "       -S  : Wolff's window factor S (0.2 to 20)         Def. 1.5\n",
      "       -p  : Write the plot to FILE (SVG)\n",
      "       -v  : Add the binning table.\n",
      u::t, u::c,
      "Prints per estimator (E CV O CHI BC BCD LO LOD EC COV):\n",
      "  name value error error_of_error tau_int d_tau_int W jackknife_error\n",
      "and the suggested -j for jackstat (groups of 20 tau_int, at most 100).\n",
      u::data};
  print_usage(lines, static_cast<int>(sizeof lines / sizeof lines[0]));
}

void take(void *ctx, int letter, const char *arg) {
  TauOptions &opt = *static_cast<TauOptions *>(ctx);
  if (letter == 'S') {
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(arg, &end);
    if (end == arg || *end != '\0' || errno == ERANGE) v = NAN;
    const Status checked = tau::check_window_factor(v);
    if (!checked.ok()) fail(checked);
    opt.S = v;
  } else if (letter == 'p') {
    opt.plot_path = arg;
  } else if (letter == 't') {
    opt.threads = parse_threads(arg);
  } else if (letter == 'c') {
    opt.columns = parse_columns(arg);
  }
}

}  // namespace

int main(int argc, char **argv) {
  set_prog(argc > 0 ? argv[0] : nullptr, "jacktau");
  set_defaults();
  TauOptions opt;
  const MoreOptions more{"S:p:t:c:", take, tau_usage, &opt};
  get_the_options(argc, argv, &more);
  apply_fixups();
  const Settings s = settings_from_options();
  std::FILE *in = choose_input(argc, argv);
  // The sample kept as narrow as jackstat keeps it, so that no more pages
  // are touched than there.
  static Analysis run;
  SampleRead got;
  const Status started = start_analysis_lines(s, in, opt.columns, &run, &got);
  say_how_reading_ended(got);
  if (!started.ok()) {
    if (started.fault == rova::Fault::bad_input)
      fail_reading(optind < argc ? argv[optind] : nullptr, started);
    fail(started);
  }

  const long n = run.ndat;
  const tau::Sample smp{run.edat, run.odat, n, run.width};
  static tau::Study st;
  // Two items: the Gamma method of the estimators (itself spread over the
  // threads) and the jackknife column, which only reads the sample here;
  // where its scratch memory is refused it is formed after the plot.
  rova::Execution x;
  x.threads = opt.threads;
  bool jack_done = false;
  const bool two = rova::workers_for(x, 2) > 1;
  const Status analysed = rova::for_each_item(x, two ? 2 : 1, [&](long item, const rova::Run &) {
    if (item == 1 || !two)
      jack_done = accumulate_narrow_reading(run.edat, run.odat, run.width, s.JACK, run.binw, run.mom);
    return item == 1 ? rova::ok_status() : tau::analyse(s, smp, opt.S, &st, x);
  });
  if (!analysed.ok()) fail(analysed);
  static tau::Binning bins;
  bins.levels = 0;
  if (s.VERBOSE || opt.plot_path != nullptr) {
    const Status binned = tau::binning(s, smp, &bins);
    if (!binned.ok()) fail(binned);
  }
  // The plot is drawn now, into memory: the accumulation may widen the
  // sample in place, after which smp no longer describes it.
  char *svg = nullptr;
  std::size_t svg_len = 0;
  if (opt.plot_path != nullptr) {
    std::FILE *mem = open_memstream(&svg, &svg_len);
    if (mem == nullptr) locerr("Could not draw the plot");
    const Status drawn = tau::write_plot(mem, st, bins, smp);
    if (std::fclose(mem) != 0 && drawn.ok()) locerr("Could not draw the plot");
    if (!drawn.ok()) fail(drawn);
  }

  if (!jack_done) accumulate_narrow(run.edat, run.odat, run.width, s.JACK, run.binw, run.mom);
  const JackEstimates jr = compute_estimates(s, run.binw, run.mom, run.est);

  {
    bool finite[tau::nest], windowed[tau::nest];
    for (int k = 0; k < tau::nest; ++k) {
      finite[k] = st.r[k].finite;
      windowed[k] = st.r[k].windowed;
    }
    int worst = -1;
    const int suggested = tau::suggested_groups(st.r, n, &worst);
    Notices notices;
    const Status added = add_tau_notices(&notices, finite, windowed, n, suggested, worst,
                                         worst >= 0 ? st.r[worst].tau : 0.0);
    if (!added.ok()) fail(added);
    write_notices(stderr, prog, notices);
  }

  // The table from the fields the library's callers get.
  static rova::TauFields table;
  table.settings = s;
  table.S = opt.S;
  table.counts.ndat = n;
  table.counts.binw = run.binw;
  const double jack[tau::nest] = {jr.dE,   jr.dCV, jr.dO,   jr.dCHI, jr.dBC,
                                  jr.dBCD, jr.dLO, jr.dLOD, jr.dEC,  jr.dCOV};
  for (int k = 0; k < tau::nest; ++k) {
    const tau::Result &r = st.r[k];
    table.row[k] = rova::TauRow{r.value, r.error,    r.derror, r.tau,  r.dtau, r.W,
                                jack[k], r.finite, r.windowed, r.bin, r.geyer};
  }
  table.suggested_jack = tau::suggested_groups(st.r, n, &table.worst);
  table.binning.levels = bins.levels;
  for (int j = 0; j < bins.levels; ++j) {
    table.binning.width[j] = bins.width[j];
    table.binning.bins[j] = n / bins.width[j];
    for (int k = 0; k < tau::nest; ++k) table.binning.error[j][k] = bins.error[j][k];
  }
  const int written = tau::write_table(stdout, table);
  if (written != 0 || std::fflush(stdout) != 0 || std::ferror(stdout))
    locerr("Could not write the report");

  if (opt.plot_path != nullptr) {
    std::FILE *pf = std::fopen(opt.plot_path, "w");
    int bad = pf == nullptr;
    int err = errno;
    if (!bad) {
      bad = std::fwrite(svg, 1, svg_len, pf) != svg_len;
      if (std::fflush(pf) != 0 || std::ferror(pf)) bad = 1;
      err = errno;
      if (std::fclose(pf) != 0) bad = 1;
    }
    if (bad) {
      char msg[512];
      std::snprintf(msg, sizeof msg, "Could not write the plot file %.300s: %s", opt.plot_path,
                    std::strerror(err));
      locerr(msg);
    }
    std::free(svg);
  }
  tau::release(&st);
  return 0;
}
