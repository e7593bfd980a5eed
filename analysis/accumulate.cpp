// Fast jackknife accumulation (placeholder: the plain loop).
#include "rova-rar.h"

void accumulate(const double *edat, const double *odat, int jack, int binw,
                const Moments &mom) {
  accumulate_plain(edat, odat, jack, binw, mom);
}
