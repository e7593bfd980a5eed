// shell-output.h - for tests that run a pipeline of the built programs:
// what a shell command line prints on standard output, the command
// expected to end with status 0.
#ifndef ROVA_SHELL_OUTPUT_H
#define ROVA_SHELL_OUTPUT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

inline std::string shell_output(const std::string &command) {
  std::FILE *p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr) << command;
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}

#endif  // ROVA_SHELL_OUTPUT_H
