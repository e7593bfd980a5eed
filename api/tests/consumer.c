/* The C headers of librova compiled as C99 with a careful user's warnings
 * made errors; prints "ok" when the library answers. */
#include <stdio.h>

#include "rova_c.h"
#include "rova_stream_c.h"

int main(void) {
  int major = 0;
  rova_settings s;
  double e[4] = {1, 3, 2, 6}, o[4] = {1, 3, 2, 4}, value[10], error[10];
  rova_status st;
  rova_version(&major, NULL, NULL);
  rova_settings_init(&s);
  s.jack = 2;
  if (rova_jackstat(&s, e, o, 4, value, 10, error, 10, NULL, 0, NULL, &st) != ROVA_OK) {
    printf("%s\n", st.text);
    return 1;
  }
  printf("ok %d %g\n", major, value[0]);
  return 0;
}
