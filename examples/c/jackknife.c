/* jackknife.c - the analyses of rova from C, through rova_c.h.
 *
 *   jackknife FILE [BETA]
 *
 * Reads the pairs "E O" of FILE (a series simulated at BETA, default
 * 0.44), prints jackstat's report for them with 10 groups (the bytes
 * `jackstat -b BETA -v < FILE` prints), then the specific heat reweighted
 * to three neighbouring beta', and the error of CV formed again from its
 * complement values, as a user would propagate the jackknife into a
 * quantity of their own.
 *
 * Build: cc jackknife.c $(pkg-config --cflags --libs rova) -lstdc++
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "rova_c.h"

#define MAXDAT 1000000
#define NBETA 3

static int failed(const char *what, const rova_status *st) {
  fprintf(stderr, "jackknife: %s: %s\n", what, st->text);
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: jackknife FILE [BETA]\n");
    return 2;
  }
  static double e[MAXDAT], o[MAXDAT];
  long n = 0;
  char notice[128];
  rova_status st;
  if (rova_read_pairs(argv[1], MAXDAT, e, o, MAXDAT, &n, notice, sizeof notice, &st) != ROVA_OK)
    return failed(argv[1], &st);

  rova_settings s;
  rova_settings_init(&s);
  s.beta = argc > 2 ? atof(argv[2]) : 0.44;
  s.verbose = 1;

  char report[4096];
  if (rova_jackstat_report(&s, e, o, n, report, sizeof report, NULL, &st) != ROVA_OK)
    return failed("jackstat", &st);
  fputs(report, stdout);

  /* CV at three beta' around the run's, with the complement values of
   * every estimator: complement k at beta'_i in [(k*NBETA + i)*10 + q]. */
  const double betas[NBETA] = {s.beta - 0.005, s.beta, s.beta + 0.005};
  double value[NBETA * ROVA_NESTIMATORS], error[NBETA * ROVA_NESTIMATORS];
  double *comp = malloc(sizeof(double) * (size_t)s.jack * NBETA * ROVA_NESTIMATORS);
  if (comp == NULL) return 1;
  if (rova_jackrew(&s, e, o, n, betas, NBETA, value, NBETA * ROVA_NESTIMATORS, error,
                   NBETA * ROVA_NESTIMATORS, NULL, 0, NULL, 0, comp,
                   (size_t)s.jack * NBETA * ROVA_NESTIMATORS, NULL, 0, NULL, &st) != ROVA_OK)
    return failed("jackrew", &st);
  const int CV = 1;
  for (int i = 0; i < NBETA; ++i) {
    /* The jackknife error of CV from its complements: the spread about
     * their mean, then the factor (beta'*NE)*beta' that CV carries. */
    double mean = 0.0, sum = 0.0;
    for (int k = 0; k < s.jack; ++k) mean += comp[(k * NBETA + i) * ROVA_NESTIMATORS + CV];
    mean /= s.jack;
    for (int k = 0; k < s.jack; ++k) {
      const double d = comp[(k * NBETA + i) * ROVA_NESTIMATORS + CV] - mean;
      sum += d * d;
    }
    const double factor = (betas[i] * s.ne) * betas[i];
    printf("beta'= %.3f  CV= %.6g +- %.3g  (from the complements: %.3g)\n", betas[i],
           value[i * ROVA_NESTIMATORS + CV], error[i * ROVA_NESTIMATORS + CV],
           sqrt(sum) * factor);
  }

  /* A buffer shorter than the call needs is refused, never overrun. */
  if (rova_jackrew(&s, e, o, n, betas, NBETA, value, 10, error, NBETA * ROVA_NESTIMATORS, NULL, 0,
                   NULL, 0, NULL, 0, NULL, 0, NULL, &st) == ROVA_BAD_INPUT)
    printf("refused: %s\n", st.text);
  free(comp);
  return 0;
}
