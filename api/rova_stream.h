// rova_stream.h - jackstat's ten estimates with jackknife errors from a
// series that is never held: a streaming, mergeable accumulator for a
// simulation that wants its errors while it runs, for series too long to
// keep, and for pieces of one series made on different MPI ranks or in
// checkpointed jobs.
//
// rova::Stream keeps bins of binw consecutive pairs, each with the nine
// moment sums of jackstat (the term products of jackstat: O, O^2, O^4, E,
// E^2, E^4, O E, O^2 E, O^4 E), and for every doubling level of the bin
// width below binw the mean and co-moments of the level's block means,
// for the binning analysis.  Memory does not grow with the number of
// pairs when the width is automatic.
//
// The width.  StreamSettings::binw 0 (automatic): the width starts at 1
// and doubles whenever the number of full bins reaches 2*JACK*16, adjacent
// bins being merged, so that there are from JACK*16 to 2*JACK*16 - 1 full
// bins once 2*JACK*16 pairs are in.  A bin of an automatic width holds
// the pairwise sums of its two halves, down to single pairs, so that its
// bits depend only on its pairs, whatever the width was when they came.
// binw > 0: fixed bins, each bin's sums formed in pair order, memory
// growing by one bin (80 bytes and 440 per level below binw) every binw
// pairs.  With binw = n / JACK on a series of n pairs the groups are
// jackstat's own.
//
// The result.  JACK groups of floor(nbins / JACK) consecutive full bins
// (bins beyond them, and the pairs of the partial bin, are not used, as
// jackstat leaves its rest); complement k holds the sums of every used bin
// outside group k, summed exactly (rova::exact, a superaccumulator) and
// rounded once, and the estimates follow with jackstat's formulas.  So a
// result depends only on the bins' contents, never on the order in which
// bins or pieces were combined.  It agrees with jackstat, which adds each
// complement in pair order, to rounding.
//
// Merging.  a.merge(b) appends b's bins after a's: b's pairs follow a's in
// time.  Where a's pair count is a whole number of bins of the common
// width, the merged stream equals, bit for bit in its saved state, one
// stream fed a's pairs then b's.  Otherwise a's partial bin becomes a bin
// of its own, shorter than binw, and the result counts it in uneven_bins.
// Merging independent chains of one temperature as consecutive pieces is
// sound when each chain is long against its autocorrelation time and
// equilibrated: the groups that straddle a seam then hold two independent
// stretches, whose mean is as good as one stretch's; with each piece a
// whole number of groups' bins no group straddles a seam at all.
//
// Saved states are a versioned byte format, the same on every machine
// (little-endian, IEEE doubles): "ROVASTRM", version, settings, counts,
// bins, partial bin.  load() refuses a short, long or foreign block with
// a Status, never reads outside it.
//
// Failures come back as rova::Status (rova.h); nothing throws, prints or
// ends the process.  A Stream owns its memory (from the allocation path
// of the analyses) and is move-only.  Not safe for concurrent use of one
// Stream, its const calls included (they first add the pairs that wait);
// different Streams are independent.
#ifndef ROVA_STREAM_H
#define ROVA_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "rova.h"

namespace rova {
inline namespace v1 {

struct StreamSettings {
  int JACK = 10;      // jackknife groups, at least 1
  double N = 1.0;     // as Settings (rova.h): M is not made N here
  double M = 1.0;
  double NE = 1.0;
  double beta = 1.0;
  long binw = 0;      // pairs per bin; 0: automatic (doubling)
  // Keep the binning levels.  They cost most of the time of add() (about
  // 20 ns a pair against 2 without, on a 2020s x86-64 core) and 440 bytes
  // a bin per level; without them result() has no binning table.
  bool levels = true;
};

// One row of the binning table: the error of every estimator from the
// bins of `width` pairs, `bins` of them, each estimator linearised about
// the means of those bins (its gradient applied to the covariance of the
// bins' nine means, divided by their number).
struct StreamLevel {
  long width;
  long bins;
  double error[nestimators];
};

struct StreamResult {
  Settings settings;         // JACK, N, M, NE, beta of the stream (VERBOSE 0, maxdat unused)
  JackEstimates estimates;   // the ten estimates and errors, as jackstat reports them
  double value[nestimators];
  double error[nestimators];
  std::int64_t pairs;        // every pair added
  std::int64_t used;         // pairs in the used bins
  std::int64_t group_pairs;  // pairs of a group (bins per group * binw)
  long binw;                 // the current width
  long bins;                 // full bins
  long bins_per_group;
  long uneven_bins;          // used bins whose count is not binw (seams of uneven merges)
  // The binning table, widths 1, 2, 4, ... below binw, then binw, 2 binw,
  // 4 binw, ... while at least 20 bins remain (levels 0 unless asked for).
  int levels;
  StreamLevel level[64];
  // From the table, per estimator: the level at which the error stops
  // growing (-1: the errors still grow at the last level, and tau is a
  // lower bound from it), tau_int = (error there / error at width 1)^2 / 2,
  // and the JACK that jacktau suggests from the largest of them.
  int plateau[nestimators];
  double tau[nestimators];
  int suggested_jack;
};

class ROVA_API Stream {
 public:
  Stream() noexcept = default;  // holds nothing: create() or load() make a usable one
  ~Stream();
  Stream(Stream &&other) noexcept;
  Stream &operator=(Stream &&other) noexcept;
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  // A new stream.  Fault::settings: "JACK must be at least 1",
  // "The bin width must be from 0 to 2^62"; Fault::no_memory.
  [[nodiscard]] static Status create(const StreamSettings &s, Stream *out);

  // Adds pairs in time order: O(1) amortised per pair (O(log binw) work
  // for the levels), no allocation per pair.  Pairs added one at a time
  // wait in the stream (up to 128) until a block of them is in or the
  // stream is read (status, result, merge, save): the bits are those of
  // every pair added alone.  A stream needs memory for
  // its bins now and then: when it cannot be had the stream stops taking
  // pairs, and status() (and result, merge, save) report Fault::no_memory;
  // so does a count of pairs that would pass 2^63 - 1 (Fault::bad_input).
  void add(double e, double o) noexcept;
  void add(const double *e, const double *o, long n) noexcept;
  void add(Span<const double> e, Span<const double> o) noexcept;
  // ok(), or why the stream stopped; Fault::bad_input for a stream that
  // holds nothing.
  [[nodiscard]] Status status() const noexcept;
  [[nodiscard]] bool started() const noexcept { return st_ != nullptr; }

  // Appends b after *this (b is left as it was).  Fault::settings
  // "The streams have different settings" unless JACK, N, M, NE, beta,
  // the width setting and levels agree.
  [[nodiscard]] Status merge(const Stream &b) noexcept;

  // The estimates at this moment; with levels (of a stream that keeps
  // them), also the binning table, the plateaus, tau and the suggested
  // JACK.  Fault::too_few_pairs with jackstat's message when fewer full
  // bins than groups are in ("Only ndat= %d data read. JACK= %d,
  // binw=ndat/JACK= %d" for single-pair bins, "Only %ld full bins of %ld
  // pairs. JACK= %d" otherwise).
  [[nodiscard]] Status result(StreamResult *out, bool levels = false) const noexcept;

  // The saved state: saved_size() bytes, written by save() into buf
  // (Fault::bad_input when size is smaller); save() to a file writes the
  // same bytes (Fault::write_error "Could not write the state").
  [[nodiscard]] std::size_t saved_size() const noexcept;
  [[nodiscard]] Status save(unsigned char *buf, std::size_t size) const noexcept;
  [[nodiscard]] Status save(std::FILE *out) const noexcept;
  // A stream from saved bytes: Fault::bad_input with "Not a saved stream
  // state", "Saved stream state of an unknown version %u", "Truncated
  // saved stream state", "Inconsistent saved stream state"; Fault::no_memory.
  [[nodiscard]] static Status load(const unsigned char *buf, std::size_t size, Stream *out);
  // The same from a file; Fault::read_error "Could not read the state file".
  [[nodiscard]] static Status load(std::FILE *in, Stream *out);

  struct State;

 private:
  State *st_ = nullptr;
};

// The report of a result: jackstat's sixteen lines, byte for byte those
// jackstat prints for the same estimates, with the four count columns when
// verbose (NDAT the used pairs, NDATinBIN used minus one group, BINWIDTH
// the group's pairs, JACKGRPS); result_line alone is line 16.  With
// levels, the binning table follows as comment lines.  Fault::write_error
// "Could not write the report".
[[nodiscard]] ROVA_API Status write_stream_report(std::FILE *out, const StreamResult &r, bool verbose);
[[nodiscard]] ROVA_API Status write_stream_result_line(std::FILE *out, const StreamResult &r, bool verbose);
[[nodiscard]] ROVA_API Status write_stream_levels(std::FILE *out, const StreamResult &r);

}  // namespace v1
}  // namespace rova

#endif  // ROVA_STREAM_H
