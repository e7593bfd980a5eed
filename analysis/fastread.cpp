// Fast block reader for the sample (placeholder: the plain reader).
#include "rova-rar.h"

SampleRead read_sample(std::FILE *in, double *edat, double *odat, int max_pairs) {
  return read_sample_plain(in, edat, odat, max_pairs);
}
