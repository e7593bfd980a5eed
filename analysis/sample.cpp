// The plain sample reader: the literal formatted scan.
#include <cstdio>

#include "rova-rar.h"

namespace {

// White space as the scan's own directive skips it (isspace in the C
// locale); returns the first other character, pushed back, or EOF.
int peek_past_space(std::FILE *in) {
  int c;
  do {
    c = std::getc(in);
  } while (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r');
  if (c != EOF) std::ungetc(c, in);
  return c;
}

}  // namespace

// Each pair is scanned as fscanf(in, "%lg%lg") would scan it, split into
// its two conversions: between them the white space is looked at first,
// so that a number without a partner at the end of the stream can be told
// from a partner that is not a number.  The two conversions consume
// exactly what the one two-conversion call consumes, and convert the same
// characters to the same bits.
SampleRead read_sample_plain(std::FILE *in, double *edat, double *odat, int max_pairs) {
  int i = 1;
  for (;;) {
    int r = std::fscanf(in, "%lg", &edat[i]);
    if (r != 1) {
      if (std::ferror(in)) return {i - 1, ReadEnd::read_error};
      return {i - 1, r == EOF ? ReadEnd::end_of_stream : ReadEnd::not_a_number};
    }
    if (peek_past_space(in) == EOF) {
      return {i - 1, std::ferror(in) ? ReadEnd::read_error : ReadEnd::unpaired};
    }
    r = std::fscanf(in, "%lg", &odat[i]);
    if (r != 1) {
      if (std::ferror(in)) return {i - 1, ReadEnd::read_error};
      return {i - 1, ReadEnd::not_a_number};
    }
    if (i == max_pairs) return {i, ReadEnd::maxdat_reached};
    ++i;
  }
}
