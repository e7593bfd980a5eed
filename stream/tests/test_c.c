/* The C interface from C: a stream fed in two pieces and merged reports
 * the bits of one stream fed every pair; its saved bytes load back; the
 * failures come back as codes with their messages. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rova_stream_c.h"

/* Feeds one generated series to a single stream and, split in two, to a pair that is then merged,
   and compares the two results. The merged stream is next saved and loaded, and then the refusals
   are tried. A failed CHECK prints its condition and counts in failures, and the run goes on; the
   exit code is 1 if any failed. */
static int failures = 0;
#define CHECK(c)                                            \
  do {                                                      \
    if (!(c)) {                                             \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c); \
      ++failures;                                           \
    }                                                       \
  } while (0)

int main(void) {
  enum { n = 20000 };
  static double e[n], o[n];
  unsigned long x = 12345;
  for (int i = 0; i < n; ++i) {
    /* Wraparound of the product does no harm, as 2^31 divides the range of unsigned long. The
       first x is 1406932606, giving e = 606 and o = 2 - 30 = -28. */
    x = (1103515245 * x + 12345) % 2147483648UL;
    e[i] = (double)(x % 1000);
    o[i] = (double)(x % 77) - 30.0;
  }
  char msg[ROVA_STREAM_MESSAGE_SIZE];
  rova_stream_settings s = rova_stream_defaults();
  rova_stream *whole, *a, *b, *back, *none;
  CHECK(rova_stream_create(&s, &whole, msg) == ROVA_STREAM_OK);
  CHECK(rova_stream_create(&s, &a, msg) == ROVA_STREAM_OK);
  CHECK(rova_stream_create(&s, &b, msg) == ROVA_STREAM_OK);
  rova_stream_add_array(whole, e, o, n);
  /* The cut must fall on a bin boundary for the bits to agree. With JACK 10 the automatic width
     keeps 160 to 319 bins, so 20000 pairs end at width 64 (312 bins), and 10240 is exactly 160 of
     those. */
  rova_stream_add_array(a, e, o, 10240);
  for (int i = 10240; i < n; ++i) rova_stream_add(b, e[i], o[i]);
  CHECK(rova_stream_merge(a, b, msg) == ROVA_STREAM_OK);
  rova_stream_result rw, ra;
  CHECK(rova_stream_result_of(whole, 1, &rw, msg) == ROVA_STREAM_OK);
  CHECK(rova_stream_result_of(a, 1, &ra, msg) == ROVA_STREAM_OK);
  CHECK(memcmp(rw.value, ra.value, sizeof rw.value) == 0);
  CHECK(memcmp(rw.error, ra.error, sizeof rw.error) == 0);
  CHECK(rw.pairs == n && rw.levels > 5);

  size_t size = rova_stream_saved_size(a);
  unsigned char *buf = malloc(size);
  CHECK(rova_stream_save(a, buf, size, msg) == ROVA_STREAM_OK);
  CHECK(rova_stream_load(buf, size, &back, msg) == ROVA_STREAM_OK);
  /* none was never set here, so the null comes from the load clearing it before it reads. */
  CHECK(rova_stream_load(buf, size - 1, &none, msg) == ROVA_STREAM_BAD_INPUT && none == NULL);
  CHECK(strcmp(msg, "Truncated saved stream state") == 0 || strcmp(msg, "Inconsistent saved stream state") == 0);
  free(buf);

  s.JACK = 0;
  rova_stream *bad;
  CHECK(rova_stream_create(&s, &bad, msg) == ROVA_STREAM_SETTINGS && bad == NULL);
  CHECK(strcmp(msg, "JACK must be at least 1") == 0);
  CHECK(rova_stream_status(NULL, msg) == ROVA_STREAM_BAD_INPUT);
  rova_stream_free(back);
  rova_stream_free(whole);
  rova_stream_free(a);
  rova_stream_free(b);
  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}
