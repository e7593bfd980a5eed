/* rova_c.h - the analyses of the rova suite for C and Fortran callers:
 * jackstat's ten estimates with jackknife errors (and their complement
 * values), jacktau's Gamma-method table, jackrew's reweighting to a list
 * of beta' with the peaks of CV and CHI, jackmulti's combination of
 * several runs and its crossings of the Binder ratio, and jackstat's
 * reader, over the same library as rova.h (the same numbers, bit for bit).
 *
 * Plain structs, pointers with lengths, and an int status: every routine
 * returns ROVA_OK (0) or one of the ROVA_FAULT values below, and, when
 * `status` is not null, fills it with the fault and the message text the
 * programs print (without the program name).  An output buffer whose
 * length is shorter than the call needs is ROVA_BAD_INPUT, never written
 * past.  Arrays are read, never kept; nothing is allocated for the caller.
 * The routines keep no state, so calls may run side by side in threads.
 *
 * Fortran: every struct is interoperable (bind(c) derived types with the
 * same members; int is c_int, long c_long, size_t c_size_t, double
 * c_double), and every routine takes its arguments by pointer or by value
 * as declared (examples/fortran shows the interface block).
 *
 * Link with -lrova and the C++ runtime (pkg-config --cflags --libs rova,
 * or the CMake package rova: rova::rova).  C99.
 */
#ifndef ROVA_C_H
#define ROVA_C_H

#include <stddef.h>

#if defined(__GNUC__)
#define ROVA_C_API __attribute__((visibility("default")))
#else
#define ROVA_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The faults, as rova.h's rova::Fault. */
enum {
  ROVA_OK = 0,
  ROVA_SETTINGS = 1,      /* a setting out of its range (jack below 1, ...) */
  ROVA_TOO_FEW_PAIRS = 2, /* fewer pairs than jackknife groups */
  ROVA_NO_MEMORY = 3,     /* memory that could not be had */
  ROVA_READ_ERROR = 4,    /* a file that could not be opened or read */
  ROVA_WRITE_ERROR = 5,   /* the report could not be written */
  ROVA_BAD_INPUT = 6,     /* an argument that is not usable, a buffer too short */
  ROVA_CANCELLED = 7      /* the caller's cancellation check asked to stop */
};

/* The outcome of a call: fault (as returned), the errno of a failed open
 * or read (else 0), and the message, NUL-terminated. */
typedef struct rova_status {
  int fault;
  int os_error;
  char text[256];
} rova_status;

/* The settings of an analysis, with jackstat's names and meanings;
 * rova_settings_init sets jackstat's defaults (jack 10, n = m = ne = beta =
 * 1, verbose 0; m is jackstat's M, which it makes N unless given). */
typedef struct rova_settings {
  int jack;
  double n, m, ne, beta;
  int verbose;
} rova_settings;

/* How a call may spend threads (1 the calling thread only, 0 every core;
 * the same bits for every count) and its cancellation check: cancelled
 * (when not null) is called with ctx on the calling thread between steps;
 * nonzero ends the call with ROVA_CANCELLED.  A null rova_execution is
 * one thread and no check. */
typedef struct rova_execution {
  int threads;
  int (*cancelled)(void *ctx);
  void *ctx;
} rova_execution;

/* How the sample was split: ndat pairs, binw = ndat / jack per group, the
 * first nused = jack * binw used, ncomp = (jack - 1) * binw in each
 * complement. */
typedef struct rova_counts {
  long ndat, binw, nused, ncomp;
} rova_counts;

/* The number of estimators (E, CV, O, CHI, BC, BCD, LO, LOD, EC, COV: the
 * order of every array of ten) and their names. */
#define ROVA_NESTIMATORS 10
ROVA_C_API const char *rova_estimator_name(int k);

/* The library's version (ROVA_VERSION_* of rova.h), any pointer may be
 * null. */
ROVA_C_API void rova_version(int *major, int *minor, int *patch);
ROVA_C_API void rova_settings_init(rova_settings *s);

/* jackstat on e[0..n), o[0..n): value and error get the ten estimates and
 * errors (each buffer at least 10 doubles); complements (jack * 10
 * doubles, or null with length 0) complement k's ten values at [10*k + q],
 * CV and CHI before their factor: with f = (beta*ne)*beta, CV = f * mean
 * and dCV = error * f of the complement values (mean and error as the
 * jackknife forms them: (sum_k x_k)/jack, sqrt(sum_k (x_k - mean)^2)), CHI
 * = mean * m, dCHI = error * m; the other eight are the mean and error
 * themselves.  counts may be null. */
ROVA_C_API int rova_jackstat(const rova_settings *s, const double *e, const double *o, long n,
                             double *value, size_t value_len, double *error, size_t error_len,
                             double *complements, size_t complements_len, rova_counts *counts,
                             rova_status *status);

/* jackstat's report for the sample, byte for byte, into buf as snprintf
 * puts it (at most size - 1 bytes and a NUL when size > 0); *length (when
 * not null) its whole length. */
ROVA_C_API int rova_jackstat_report(const rova_settings *s, const double *e, const double *o,
                                    long n, char *buf, size_t size, size_t *length,
                                    rova_status *status);

/* One estimator of jacktau's table (rova.h's TauRow): finite, windowed and
 * geyer are 0 or 1. */
typedef struct rova_tau_row {
  double value, error, derror, tau_int, dtau_int;
  long window;
  double jack_error;
  int finite, windowed;
  long bin;
  int geyer;
} rova_tau_row;

/* jacktau with window factor S (jacktau's -S, 1.5 its default): rows (at
 * least 10) the table, *suggested_jack (when not null) the -j it
 * suggests. */
ROVA_C_API int rova_jacktau(const rova_settings *s, const double *e, const double *o, long n,
                            double S, rova_tau_row *rows, size_t rows_len, int *suggested_jack,
                            const rova_execution *exec, rova_status *status);

/* A peak of CV or CHI (rova.h's RewPeak); inside and flat 0 or 1. */
typedef struct rova_peak {
  int inside;
  double lo, hi, at, dat, max, dmax;
  int flat;
} rova_peak;

/* jackrew: the estimates reweighted from s->beta to betas[0..nbeta):
 *   value, error       nbeta * 10 doubles each, row i at betas[i]
 *   ess                nbeta doubles, or null (length 0)
 *   peaks              2 (CV, CHI), or null
 *   complements        jack * nbeta * 10 doubles, or null: complement k at
 *                      betas[i] in [(k*nbeta + i)*10 + q], CV and CHI before
 *                      their factor (as rova_jackstat's, f with beta')
 *   peak_complements   jack * 4 doubles, or null (needs peaks): complement
 *                      k's peak of CV (c = 0) and CHI (c = 1), position then
 *                      maximum, at [(k*2 + c)*2] */
ROVA_C_API int rova_jackrew(const rova_settings *s, const double *e, const double *o, long n,
                            const double *betas, size_t nbeta, double *value, size_t value_len,
                            double *error, size_t error_len, double *ess, size_t ess_len,
                            rova_peak *peaks, size_t peaks_len, double *complements,
                            size_t complements_len, double *peak_complements,
                            size_t peak_complements_len, const rova_execution *exec,
                            rova_status *status);

/* A run of jackmulti: e[0..n), o[0..n) simulated at beta. */
typedef struct rova_run {
  double beta;
  const double *e, *o;
  long n;
} rova_run;

/* jackmulti on runs[0..nruns) at betas[0..nbeta) (s->beta is not used):
 * value, error nbeta * 10 each, ess nbeta or null, peaks 2 or null (when
 * not null the peaks are searched, jackmulti -P), f and df nruns each or
 * null (the free energy of each run and its error); weigh nonzero: -g;
 * complements and peak_complements as rova_jackrew's, complement k being
 * group k left out of every run. */
ROVA_C_API int rova_jackmulti(const rova_settings *s, const rova_run *runs, size_t nruns,
                              const double *betas, size_t nbeta, int weigh, double *value,
                              size_t value_len, double *error, size_t error_len, double *ess,
                              size_t ess_len, rova_peak *peaks, size_t peaks_len, double *f,
                              size_t f_len, double *df, size_t df_len, double *complements,
                              size_t complements_len, double *peak_complements,
                              size_t peak_complements_len, const rova_execution *exec,
                              rova_status *status);

/* A crossing of the Binder ratios of two sets (rova.h's BCCrossing). */
typedef struct rova_crossing {
  double at, dat, value, dvalue;
} rova_crossing;

/* jackmulti -X on set A and set B (the same jack): table nbeta * 6 (BC_A
 * dBC_A BC_B dBC_B diff ddiff per beta'), crossings at least room =
 * max(nbeta - 1, 1), *count how many were found; complements jack * room
 * * 2 doubles, or null: for the first *count crossings c, complement k's
 * crossing at [(k*room + c)*2], its beta' then BC_A there. */
ROVA_C_API int rova_crossings(const rova_settings *s, const rova_run *runs_a, size_t na,
                              const rova_run *runs_b, size_t nb, const double *betas,
                              size_t nbeta, int weigh, double *table, size_t table_len,
                              rova_crossing *crossings, size_t crossings_len, long *count,
                              double *complements, size_t complements_len,
                              const rova_execution *exec, rova_status *status);

/* jackstat's reader: at most min(maxdat, capacity) pairs of the file path
 * into e[0..*n), o[0..*n) (maxdat < 1: 100000, as jackstat's -d); notice
 * (when not null, notice_len bytes) what jackstat prints when the reading
 * ended early, else empty. */
ROVA_C_API int rova_read_pairs(const char *path, int maxdat, double *e, double *o,
                               size_t capacity, long *n, char *notice, size_t notice_len,
                               rova_status *status);

#ifdef __cplusplus
}
#endif

/* The streaming accumulator (rova_stream_*), for the same callers. */
#include "rova_stream_c.h"

#endif /* ROVA_C_H */
