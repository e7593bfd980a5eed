// The plain sample reader against a bare "%lg%lg" loop over the same
// bytes: same pairs, same bits, same place to stop; and how it tells the
// ends of reading apart.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rova-rar.h"
#include "testing.h"

namespace {

// A read-only stream over text; an empty text gets a temporary file,
// which works whatever fmemopen makes of a zero-length buffer.
std::FILE *stream_of(const std::string &text) {
  if (text.empty()) return std::tmpfile();
  // The stream reads the caller's bytes in place, so text must outlive it. The const_cast is
  // harmless because mode "r" does not write to the buffer.
  return fmemopen(const_cast<char *>(text.data()), text.size(), "r");
}

// The pairs here count from 0, while read_sample_plain fills its arrays from index 1; the
// comparison below shifts by one.
struct Literal {
  std::vector<double> e, o;
  long stop;
};

Literal literal_loop(const std::string &text, int max_pairs) {
  Literal l;
  std::FILE *in = stream_of(text);
  double e, o;
  // A result of 2 means that both numbers converted. A last number without a partner gives 1 and
  // is dropped, so "1 2 3" yields one pair, yet its characters are consumed and count in stop.
  while (std::fscanf(in, "%lg%lg", &e, &o) == 2) {
    l.e.push_back(e);
    l.o.push_back(o);
    // The limit is tested after the pair is stored and before the next scan, so with a limit of 2
    // the "5 6" of "1 2 3 4 5 6" stays unread.
    if (static_cast<long>(l.e.size()) == max_pairs) break;
  }
  l.stop = std::ftell(in);
  std::fclose(in);
  return l;
}

struct Case {
  const char *text;
  int max_pairs;
  // ndat and end are written out by hand: the bare loop cannot tell why it stopped, and a stated
  // count also catches a mistake that both readers share.
  int ndat;
  ReadEnd end;
};

// Line breaks are plain white space, so two lines of three numbers make three pairs. A bad item
// outranks a missing partner: "1 2 3 x" is not_a_number, "1 2 3" is unpaired. The limit outranks
// both, since what follows the last allowed pair is not looked at: "1 2 3 4 x" with a limit of 2
// is maxdat_reached.
const Case cases[] = {
    {"", 100, 0, ReadEnd::end_of_stream},
    {" \t\n\r\n  ", 100, 0, ReadEnd::end_of_stream},
    {"1 2", 100, 1, ReadEnd::end_of_stream},
    {"1 2\n3 4\n", 100, 2, ReadEnd::end_of_stream},
    {"1 2\r\n3 4\r\n", 100, 2, ReadEnd::end_of_stream},
    {"1\v2\f3\r4\t", 100, 2, ReadEnd::end_of_stream},
    {"1 2 3\n4 5 6\n", 100, 3, ReadEnd::end_of_stream},
    {"-1.5e-3 +2E+4\n0x1.8p1 -0X10\n.5 5.\n", 100, 3, ReadEnd::end_of_stream},
    {"inf -INFINITY nan -NaN Inf 1\n", 100, 3, ReadEnd::end_of_stream},
    {"1e400 -1e-400 4.9e-324 2.4703282292062327e-324\n", 100, 2, ReadEnd::end_of_stream},
    {"0x1.fffffffffffffp1023 0x1p-1074 0.1 0.30000000000000004", 100, 2, ReadEnd::end_of_stream},
    {"2.47032822920623272088e-324 1.00000000000000011102230246251565404", 100, 1,
     ReadEnd::end_of_stream},
    {"1 2 3", 100, 1, ReadEnd::unpaired},
    {"1 2 3\n\n \t", 100, 1, ReadEnd::unpaired},
    {"7", 100, 0, ReadEnd::unpaired},
    {"1 2 1e", 100, 1, ReadEnd::unpaired},
    {"1 2 x", 100, 1, ReadEnd::not_a_number},
    {"1 2 3 x", 100, 1, ReadEnd::not_a_number},
    {"# E O\n1 2\n", 100, 0, ReadEnd::not_a_number},
    {"1.0,2.0\n3 4\n", 100, 0, ReadEnd::not_a_number},
    {"1 2 -", 100, 1, ReadEnd::not_a_number},
    {"1 2 3 -", 100, 1, ReadEnd::not_a_number},
    {"1 2 0x", 100, 1, ReadEnd::not_a_number},
    {"1 2 .", 100, 1, ReadEnd::not_a_number},
    {"1 2 nan(12) 3", 100, 1, ReadEnd::not_a_number},
    {"1 2 infx 3", 100, 1, ReadEnd::not_a_number},
    {"1 2 3 1.5e+x", 100, 2, ReadEnd::not_a_number},  // glibc takes "1.5e+" as 1.5
    {"1e5x 3", 100, 0, ReadEnd::not_a_number},
    {"1 2 3 4 5 6", 2, 2, ReadEnd::maxdat_reached},
    {"1 2 3 4", 2, 2, ReadEnd::maxdat_reached},
    {"1 2 3 4 x", 2, 2, ReadEnd::maxdat_reached},
    {"1 2 3", 1, 1, ReadEnd::maxdat_reached},
    {"1 2 3 4 5", INT_MAX, 2, ReadEnd::unpaired},
    {"1 2 3 4", INT_MAX, 2, ReadEnd::end_of_stream},
};

TEST(ReadSamplePlain, SamePairsBitsAndStopAsTheBareScanLoop) {
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("input \"") + c.text + "\" max " + std::to_string(c.max_pairs));
    const std::string text = c.text;
    const Literal want = literal_loop(text, c.max_pairs);

    // The limits passed, 100 or even INT_MAX, are larger than these arrays, so each case must hold
    // fewer than 64 pairs. Index 0 stays unused.
    std::vector<double> e(64, -99.0), o(64, -99.0);
    std::FILE *in = stream_of(text);
    const SampleRead got = read_sample_plain(in, e.data(), o.data(), c.max_pairs);
    // The position is part of the contract: a reader that looks ahead to classify the end must
    // still stop where the bare loop does.
    const long stop = std::ftell(in);
    std::fclose(in);

    EXPECT_EQ(got.ndat, c.ndat);
    EXPECT_EQ(static_cast<int>(got.end), static_cast<int>(c.end));
    // This has to be an ASSERT, because the loop below indexes want by got.ndat and would run past
    // its end if the counts differed.
    ASSERT_EQ(static_cast<std::size_t>(got.ndat), want.e.size());
    for (int i = 1; i <= got.ndat; ++i) {
      // Comparing bits lets equal NaNs match and tells -0 from 0, which "-1e-400" produces by
      // underflow; == would do neither.
      EXPECT_EQ(bits(e[i]), bits(want.e[i - 1])) << "E " << i << ": " << e[i];
      EXPECT_EQ(bits(o[i]), bits(want.o[i - 1])) << "O " << i << ": " << o[i];
    }
    EXPECT_EQ(stop, want.stop);
  }
}

// A directory opens for reading on Linux; the first read fails (EISDIR).
TEST(ReadSamplePlain, ReadErrorIsReported) {
  std::FILE *in = std::fopen(".", "r");
  ASSERT_NE(in, nullptr);
  // Four slots are enough for a limit of 100 only because the first read fails and no pair is
  // stored.
  std::vector<double> e(4), o(4);
  const SampleRead got = read_sample_plain(in, e.data(), o.data(), 100);
  EXPECT_EQ(got.ndat, 0);
  EXPECT_EQ(static_cast<int>(got.end), static_cast<int>(ReadEnd::read_error));
  std::fclose(in);
}

}  // namespace
