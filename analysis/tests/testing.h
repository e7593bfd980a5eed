// testing.h - helpers shared by jackstat's tests: the bits of a double, its
// exact hexadecimal form for failure messages, and the report as text.
#ifndef JACKSTAT_TESTING_H
#define JACKSTAT_TESTING_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rova-rar.h"

inline std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// What print_report writes with the settings s.
inline std::string report_of(const Settings &set, int binw, const JackEstimates &r) {
  char *buf = nullptr;
  std::size_t len = 0;
  std::FILE *out = open_memstream(&buf, &len);
  EXPECT_EQ(print_report(set, out, binw, r), 0);
  std::fclose(out);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

#endif  // JACKSTAT_TESTING_H
