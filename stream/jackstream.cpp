// jackstream: jackstat's report from a stream of pairs of any length, in
// constant memory, with a line of results every K pairs on request, the
// state saved for later and states of consecutive pieces merged.
//
// The options jackstat shares keep its parser and meanings; -M, which is
// jackstat's second name for -m, here names states to merge.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "cli.h"
#include "memory.h"
#include "narrow.h"
#include "rova-rar.h"
#include "rova_stream.h"

namespace {

struct StreamOptions {
  long binw = 0;
  bool binw_given = false;
  long every = 0;
  const char *state_out = nullptr;
  const char **states = nullptr;  // -M arguments, then the operands
  int nstates = 0;
};

[[noreturn]] void stream_usage() {
  namespace u = usage_line;
  static const char *const lines[] = {
      "Usage: %s  [options] [<file>]\n",
      "       %s  [options] -M STATE [STATE ...]\n",
      "jackstat's estimates from a stream of any length, in constant memory.\n",
      u::j, u::n,
      "       -m  : Normalization M of fluctuations             Def. N\n",
      u::e, u::b,
      "       -w  : Pairs per bin (0: automatic, doubling)      Def. 0\n",
      "       -i  : Also a result line every K pairs\n",
      "       -o  : Write the final state to STATE\n",
      "       -M  : Merge the saved states, in the order given, and report\n",
      "       -v  : Counts on the results line, and the binning table.\n",
      u::rule, u::data};
  print_usage(lines, static_cast<int>(sizeof lines / sizeof lines[0]));
}

// A whole number from lo up, else the message.
long whole(const char *arg, long lo, const char *message) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(arg, &end, 10);
  if (end == arg || *end != '\0' || errno != 0 || v < lo) locerr(message);
  return v;
}

void take(void *ctx, int letter, const char *arg) {
  StreamOptions &opt = *static_cast<StreamOptions *>(ctx);
  switch (letter) {
    case 'w':
      opt.binw = whole(arg, 0, "-w takes the pairs per bin, a whole number (0: automatic)");
      opt.binw_given = true;
      break;
    case 'i': opt.every = whole(arg, 1, "-i takes a number of pairs, a whole number from 1"); break;
    case 'o': opt.state_out = arg; break;
    case 'M': opt.states[opt.nstates++] = arg; break;
    default: break;
  }
}

// "prog: what: text" and exit status 1, for a failure tied to a file.
[[noreturn]] void fail_on(const char *what, const rova::Status &st) {
  std::fprintf(stderr, "%s: %s: %s\n", prog, what, st.text);
  std::exit(1);
}

struct Run {
  rova::Stream *stream;
  const double *edat, *odat;  // the reader's window, handles over [1..chunk]
  double *e, *o;              // its pairs as doubles, [0..chunk)
  long every;
  std::int64_t pairs;
};

// The pairs of the window, with a result line wherever the count passes a
// multiple of -i.
void take_pairs(void *ctx, int count, SampleWidth width) {
  Run &run = *static_cast<Run *>(ctx);
  sample_pairs(run.edat, run.odat, width, 1, count, run.e, run.o);
  long i = 1;
  while (i <= count) {
    long n = count - i + 1;
    if (run.every > 0) {
      const long to_next = run.every - static_cast<long>(run.pairs % run.every);
      if (to_next < n) n = to_next;
    }
    run.stream->add(run.e + i - 1, run.o + i - 1, n);
    run.pairs += n;
    i += n;
    if (run.every > 0 && run.pairs % run.every == 0) {
      rova::StreamResult r;
      if (run.stream->result(&r).ok()) {
        if (!rova::write_stream_result_line(stdout, r, VERBOSE != 0).ok() || std::fflush(stdout) != 0)
          locerr("Could not write the report");
      }
    }
  }
}

void write_state(const rova::Stream &s, const char *path) {
  std::FILE *f = std::fopen(path, "wb");
  if (f == nullptr) locerr("Could not write the state");
  const rova::Status st = s.save(f);
  if (std::fclose(f) != 0 || !st.ok()) locerr("Could not write the state");
}

rova::Stream merged_states(const StreamOptions &opt) {
  rova::Stream all;
  for (int i = 0; i < opt.nstates; ++i) {
    std::FILE *f = std::fopen(opt.states[i], "rb");
    if (f == nullptr)
      fail_on(opt.states[i], rova::make_status(rova::Fault::read_error, rova::Form::line,
                                               "Could not open the state file"));
    rova::Stream piece;
    const rova::Status loaded = rova::Stream::load(f, &piece);
    std::fclose(f);
    if (!loaded.ok()) fail_on(opt.states[i], loaded);
    if (i == 0) {
      all = static_cast<rova::Stream &&>(piece);
    } else {
      const rova::Status st = all.merge(piece);
      if (!st.ok()) fail_on(opt.states[i], st);
    }
  }
  return all;
}

}  // namespace

int main(int argc, char **argv) {
  set_prog(argc > 0 ? argv[0] : nullptr, "jackstream");
  set_defaults();
  // Which of jackstat's settings were given: -M takes them from the states.
  const double unset = -0x1.5p-1000;
  JACK = INT_MIN;
  N = NE = beta = unset;
  StreamOptions opt;
  opt.states = static_cast<const char **>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(char *)));
  if (opt.states == nullptr) locerr("Out of memory");
  const MoreOptions more{"w:i:o:M:", take, stream_usage, &opt, "M"};
  get_the_options(argc, argv, &more);
  const bool given = JACK != INT_MIN || N != unset || NE != unset || beta != unset || M != -1.0 ||
                     opt.binw_given;
  if (JACK == INT_MIN) JACK = 10;
  if (N == unset) N = 1.0;
  if (NE == unset) NE = 1.0;
  if (beta == unset) beta = 1.0;
  if (maxdat != -1) locerr("-d does not apply: jackstream reads every pair");
  apply_fixups();

  rova::Stream stream;
  if (opt.nstates > 0) {
    if (given) locerr("-M takes the settings of the states: -j, -w, -n, -m, -e and -b do not apply");
    if (opt.every > 0) locerr("-i does not apply to -M");
    for (int i = optind; i < argc; ++i) opt.states[opt.nstates++] = argv[i];
    stream = merged_states(opt);
  } else {
    if (JACK < 1) locerr("JACK must be at least 1");
    // The binning levels cost most of the time per pair: kept for -v only.
    const rova::StreamSettings ss{.JACK = JACK, .N = N, .M = M, .NE = NE, .beta = beta, .binw = opt.binw,
                                  .levels = VERBOSE != 0};
    const rova::Status made = rova::Stream::create(ss, &stream);
    if (!made.ok()) fail(made);
    std::FILE *in = choose_input(argc, argv);
    // With -i the pairs are taken in windows that end at the multiples of
    // K where K allows (K halved while even and above 4096 pairs, at most
    // 65536), and read in blocks of 4 KiB, so that each line comes as soon
    // as its pairs have been written.
    int chunk = 4096;
    std::size_t block = 0;
    if (opt.every > 0) {
      long w = opt.every;
      while (w > 4096 && w % 2 == 0) w /= 2;
      chunk = static_cast<int>(w <= 65536 ? w : 4096);
      block = 4096;
    }
    double *edat = rova::one_based(chunk, false);
    double *odat = rova::one_based(chunk, false);
    double *e = rova::allocate_array<double>(static_cast<std::size_t>(chunk));
    double *o = rova::allocate_array<double>(static_cast<std::size_t>(chunk));
    if (edat == nullptr || odat == nullptr || e == nullptr || o == nullptr) fail(rova::no_memory());
    Run run{&stream, edat, odat, e, o, opt.every, 0};
    SampleWidth width;
    const SampleRead got = read_sample_chunked(in, edat, odat, chunk, take_pairs, &run, &width, block);
    take_pairs(&run, got.ndat, width);
    rova::release(edat);
    rova::release(odat);
    rova::release(e);
    rova::release(o);
    if (got.end == ReadEnd::read_error) locerr("Could not read data file");
    const std::int64_t total = run.pairs;
    say_how_reading_ended(SampleRead{total > INT_MAX ? INT_MAX : static_cast<int>(total), got.end});
    const rova::Status st = stream.status();
    if (!st.ok()) fail(st);
  }

  // The state is kept even when it holds too few pairs for a report yet.
  if (opt.state_out != nullptr) write_state(stream, opt.state_out);
  rova::StreamResult r;
  const rova::Status done = stream.result(&r, VERBOSE != 0);
  if (!done.ok()) fail(done);
  if (r.uneven_bins > 0)
    std::fprintf(stderr, "%s: %ld used bin%s not of %ld pairs: the pieces merged did not end at bin boundaries.\n",
                 prog, r.uneven_bins, r.uneven_bins == 1 ? " is" : "s are", r.binw);
  rova::Status wrote = rova::write_stream_report(stdout, r, VERBOSE != 0);
  if (wrote.ok() && VERBOSE) wrote = rova::write_stream_levels(stdout, r);
  if (!wrote.ok() || std::fflush(stdout) != 0 || std::ferror(stdout)) locerr("Could not write the report");
  std::free(opt.states);
  return 0;
}
