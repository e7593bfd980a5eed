/* rova_stream_c.h - rova::Stream (rova_stream.h) for C callers: jackstat's
 * ten estimates with jackknife errors from pairs added as a simulation
 * makes them, in constant memory, mergeable across pieces and saved as
 * portable bytes.  The contract (widths, groups, exact complements, what
 * merging guarantees, the saved format) is that of rova_stream.h.
 *
 * A rova_stream is an opaque handle that the caller owns and gives back
 * with rova_stream_free.  Every call that can fail returns a status: 0
 * (ROVA_STREAM_OK) or one of the codes below, with the message of the
 * failure copied into `message` (at least ROVA_STREAM_MESSAGE_SIZE bytes;
 * may be NULL).  Nothing prints or ends the process.  Link with -lrova.
 * C99 and C++. */
#ifndef ROVA_STREAM_C_H
#define ROVA_STREAM_C_H

#include <stddef.h>

/* The routines librova exports (as rova_c.h's). */
#ifndef ROVA_C_API
#if defined(__GNUC__)
#define ROVA_C_API __attribute__((visibility("default")))
#else
#define ROVA_C_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ROVA_STREAM_OK = 0,
  ROVA_STREAM_SETTINGS = 1,       /* a setting out of its range, streams of different settings */
  ROVA_STREAM_TOO_FEW_PAIRS = 2,  /* fewer full bins than groups */
  ROVA_STREAM_NO_MEMORY = 3,
  ROVA_STREAM_READ_ERROR = 4,
  ROVA_STREAM_WRITE_ERROR = 5,
  ROVA_STREAM_BAD_INPUT = 6       /* a null handle, a short buffer, bytes that are no state */
};
#define ROVA_STREAM_MESSAGE_SIZE 256

typedef struct rova_stream rova_stream;

typedef struct {
  int JACK;           /* jackknife groups, at least 1 */
  double N, M, NE, beta;
  long binw;          /* pairs per bin; 0: automatic */
  int levels;         /* nonzero: keep the binning levels */
} rova_stream_settings;

/* The estimates in report order E CV O CHI BC BCD LO LOD EC COV, and with
 * levels the binning table (widths, bins, errors), the plateau width index
 * (-1: none), tau_int per estimator and the suggested JACK. */
typedef struct {
  double value[10], error[10];
  long long pairs, used, group_pairs;
  long binw, bins, bins_per_group, uneven_bins;
  int levels;
  long width[64], nbins[64];
  double level_error[64][10];
  int plateau[10];
  double tau[10];
  int suggested_jack;
} rova_stream_result;

/* jackstat's defaults: JACK 10, N = M = NE = beta = 1, automatic width,
 * levels kept. */
ROVA_C_API rova_stream_settings rova_stream_defaults(void);
ROVA_C_API int rova_stream_create(const rova_stream_settings *s, rova_stream **out, char *message);
ROVA_C_API void rova_stream_free(rova_stream *s);
/* Adds pairs in time order (see rova_stream_status for a stream that
 * stopped taking them). */
ROVA_C_API void rova_stream_add(rova_stream *s, double e, double o);
ROVA_C_API void rova_stream_add_array(rova_stream *s, const double *e, const double *o, long n);
ROVA_C_API int rova_stream_status(const rova_stream *s, char *message);
/* Appends b's bins after a's; b is unchanged. */
ROVA_C_API int rova_stream_merge(rova_stream *a, const rova_stream *b, char *message);
ROVA_C_API int rova_stream_result_of(const rova_stream *s, int levels, rova_stream_result *out, char *message);
/* jackstat's report of the stream's result now (verbose: the count
 * columns and the binning table) to `file`, a FILE *. */
ROVA_C_API int rova_stream_write_report(void *file, const rova_stream *s, int verbose, char *message);
ROVA_C_API size_t rova_stream_saved_size(const rova_stream *s);
ROVA_C_API int rova_stream_save(const rova_stream *s, unsigned char *buf, size_t size, char *message);
ROVA_C_API int rova_stream_load(const unsigned char *buf, size_t size, rova_stream **out, char *message);

#ifdef __cplusplus
}
#endif

#endif /* ROVA_STREAM_C_H */
