// jackref JACK N M NE BETA MAXDAT VERBOSE < data
//
// Prints the report that jackstat should print for the settings given
// (M after its fix-up), computed by the plain reference of reference.h.
// Used to write the expected output of golden cases; see golden/NOTES.
#include <cstdio>
#include <cstdlib>

#include "reference.h"

int main(int argc, char **argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: jackref JACK N M NE BETA MAXDAT VERBOSE < data\n");
    return 2;
  }
  ref::Settings s;
  s.jack = std::atoi(argv[1]);
  s.n = std::strtod(argv[2], nullptr);
  s.m = std::strtod(argv[3], nullptr);
  s.ne = std::strtod(argv[4], nullptr);
  s.beta = std::strtod(argv[5], nullptr);
  s.maxdat = std::atoi(argv[6]);
  s.verbose = std::atoi(argv[7]);
  const ref::Sample smp = ref::read_pairs(stdin, s.maxdat);
  if (s.jack < 1 || static_cast<long>(smp.e.size()) < s.jack) {
    std::fprintf(stderr, "jackref: %zu pairs, too few for %d groups\n", smp.e.size(), s.jack);
    return 1;
  }
  std::fputs(ref::report(s, ref::jackknife(smp.e, smp.o, s)).c_str(), stdout);
  return 0;
}
