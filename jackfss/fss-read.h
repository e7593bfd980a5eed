// fss-read.h - the quantities of jackfss from the -J files of jackmulti
// and jackrew.
#ifndef ROVA_FSS_READ_H
#define ROVA_FSS_READ_H

#include <cstdio>

#include "jackrew.h"

namespace fss {

// cv-peak, chi-peak: the peak positions; cv-max, chi-max: the peak
// heights; crossing: the crossing beta' of BC; crossing-bc: BC there;
// slope: dBC/dbeta' there, or at a given beta' from the curve.
// curve: the curve of one column at every beta' (for a collapse).
enum class Quantity { cv_peak, chi_peak, cv_max, chi_max, crossing, crossing_bc, slope, curve };
bool quantity_from_name(const char *name, Quantity *q);
const char *quantity_name(Quantity q);

struct ReadSettings {
  Quantity q = Quantity::cv_peak;
  bool at_beta = false;  // slope: at `beta` from the curve of BC
  double beta = 0.0;
  int column = 6;  // the field of the curve lines (beta' k E CV O CHI BC ...): BC
};

// The value of the quantity for every slot of one -J file: out[k],
// k = 0..*jack (0 the whole sample).  Peaks come from the "# peak" lines,
// crossings from the "# crossing BC" lines (exactly one crossing), the
// slope at beta from the BC column of the first set of lines.  Fails
// (Fault::bad_input, the message without the file's name) on a line that
// is no line of such a file, groups of complements that do not run over
// k = 0..JACK with one JACK, JACK below 2, missing lines, and a value
// that is not a finite number (a peak outside the -B list).  With
// Quantity::curve, the curve of field `column` of the first set of lines
// in order of beta': beta->at(j) and out[j*(jack+1) + k].
Status read_slots(std::FILE *in, const ReadSettings &rs, Array<double> &out, int *jack,
                  Array<double> *beta = nullptr);

}  // namespace fss

#endif  // ROVA_FSS_READ_H
