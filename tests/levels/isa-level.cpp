// isa-level LEVEL: exit 0 when the processor and the build have LEVEL
// (isa.h), 77 when not; prints the level the analyses run at, which is
// LEVEL when the environment's ROVA_ISA names it.
#include <cstdio>
#include <cstring>

#include "isa.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  for (int i = 0; i < rova::isa_levels; ++i) {
    const rova::Isa level = static_cast<rova::Isa>(i);
    if (std::strcmp(argv[1], rova::isa_name(level)) != 0) continue;
    std::printf("%s\n", rova::isa_name(rova::isa_active()));
    return rova::isa_supported(level) ? 0 : 77;
  }
  return 2;
}
