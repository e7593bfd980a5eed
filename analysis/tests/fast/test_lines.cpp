// The line reader against a plain one written from its rules: split into
// lines, split a line into items at blanks, pass over empty lines and
// lines starting with '#', strtod each item that is wanted.  Same pairs
// bit for bit, same count, same end, same line and item numbers, for
// every block size, narrow and wide, at every level of vector code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fastpaths.h"
#include "levels.h"
#include "narrow.h"
#include "rova-rar.h"
#include "../testing.h"

namespace {

// A test on this fixture runs the oracle plain_lines and the reader under test, fast_lines, on the
// same bytes, mostly through expect_like_plain, which compares the two outcomes.
class Lines : public AtLevels<rova::Isa::baseline, rova::Isa::avx2> {};
ROVA_AT_EVERY_LEVEL(Lines);

using std::string;

// Pairs are stored from index 0 by both readers, so e[i] and o[i] of one Got can be compared
// directly with those of another.
struct Got {
  SampleRead r;
  std::vector<double> e, o;
};

// Newline is missing because it ends lines before items are split. '\r' is a blank, so a CRLF
// ending leaves no item behind. NUL is not a blank and stays part of its item.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The oracle.
Got plain_lines(const string &data, int maxdat, Columns c) {
  Got g{{0, ReadEnd::end_of_stream}, {}, {}};
  // Without chosen columns a line must hold exactly two items. With them it must reach the larger
  // column, so Columns{3, 1} wants at least 3.
  const bool two = c.e == 0;
  const int want = two ? 2 : std::max(c.e, c.o);
  long line = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t nl = data.find('\n', at);
    // A last line without a newline still counts: "5" at the end of the data is read as a line,
    // and at then passes the size and ends the loop.
    if (nl == string::npos) nl = data.size();
    const string text = data.substr(at, nl - at);
    at = nl + 1;
    // Counted before the skip below, so empty lines and comments keep their numbers and a reported
    // line matches the one an editor shows.
    ++line;
    std::vector<string> items;
    for (std::size_t k = 0; k < text.size();) {
      while (k < text.size() && blank(text[k])) ++k;
      std::size_t j = k;
      while (j < text.size() && !blank(text[j])) ++j;
      // Trailing blanks leave j equal to k, so no empty item is stored and items[0][0] below
      // exists whenever items is not empty.
      if (j > k) items.push_back(text.substr(k, j - k));
      k = j;
    }
    if (items.empty() || items[0][0] == '#') continue;
    double v[2] = {0, 0};
    for (std::size_t k = 0; k < items.size(); ++k) {
      const int col = static_cast<int>(k) + 1;
      // Unwanted items are not converted. In "1 2 # note" the words after the pair give a wrong
      // count of 4, not a bad number.
      const bool wanted = two ? col <= 2 : col == c.e || col == c.o;
      if (!wanted) continue;
      const string &item = items[k];
      char *end = nullptr;
      const double x = std::strtod(item.c_str(), &end);
      // The whole item must be a number: strtod stops at the comma of "1,2" and at the second
      // minus of "1.0-2.0", so both are refused at column 1.
      if (end != item.c_str() + item.size() || item.find('\0') != string::npos) {
        // This comes before the count of items is checked, so a line holding just "x" is reported
        // as not a number. The pairs of earlier lines are kept.
        g.r = {static_cast<int>(g.e.size()), ReadEnd::line_not_a_number};
        g.r.line = line;
        g.r.column = col;
        return g;
      }
      if (two) v[k] = x;
      // Two separate tests, not an else, because Columns{2, 2} takes both values from one item.
      if (!two && col == c.e) v[0] = x;
      if (!two && col == c.o) v[1] = x;
      // Two numbers are a pair as soon as the second is read.
      if (two && col == 2) {
        g.e.push_back(v[0]);
        g.o.push_back(v[1]);
        // Returns without looking at the rest of the line. "1 2 3" with maxdat 1 ends as
        // maxdat_reached with one pair; with a larger maxdat it ends as line_items with none.
        if (static_cast<int>(g.e.size()) == maxdat) {
          g.r = {maxdat, ReadEnd::maxdat_reached};
          return g;
        }
      }
    }
    const int n = static_cast<int>(items.size());
    if (two ? n != 2 : n < want) {
      // A line of three or more items stored its pair at the second item, and that pair is
      // withdrawn here. A line of one item stored nothing, so there is nothing to pop.
      if (two && n > 2) {
        g.e.pop_back();
        g.o.pop_back();
      }
      g.r = {static_cast<int>(g.e.size()), ReadEnd::line_items};
      g.r.line = line;
      g.r.items = n;
      return g;
    }
    // Column pairs wait until the line is complete, since the columns may come in either order and
    // a short line must leave no pair.
    if (!two) {
      g.e.push_back(v[0]);
      g.o.push_back(v[1]);
      if (static_cast<int>(g.e.size()) == maxdat) {
        g.r = {maxdat, ReadEnd::maxdat_reached};
        return g;
      }
    }
  }
  g.r = {static_cast<int>(g.e.size()), ReadEnd::end_of_stream};
  return g;
}

// Empty input goes through /dev/null because fmemopen may refuse a buffer of size zero. The stream
// reads the string's own bytes without a copy, so s must outlive it.
std::FILE *open_bytes(const string &s) {
  if (s.empty()) return std::fopen("/dev/null", "r");
  return fmemopen(const_cast<char *>(s.data()), s.size(), "r");
}

Got fast_lines(const string &data, int maxdat, Columns c, std::size_t block, bool narrow) {
  Got g{{0, ReadEnd::end_of_stream}, {}, {}};
  // Pairs are stored from slot 1, so slot 0 stays unused and maxdat pairs still leave one slot
  // spare.
  std::vector<double> e(static_cast<std::size_t>(maxdat) + 2), o(e.size());
  std::FILE *f = open_bytes(data);
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return g;
  // A null width pointer asks for plain doubles. With a pointer, the width left here after the
  // read is what widen_sample needs to turn the arrays back into doubles before they are copied
  // out.
  SampleWidth width = SampleWidth::f64;
  g.r = read_sample_lines_blocks(f, e.data(), o.data(), maxdat, c, narrow ? &width : nullptr,
                                 block);
  std::fclose(f);
  if (narrow) widen_sample(e.data(), o.data(), g.r.ndat, width);
  for (int i = 1; i <= g.r.ndat; ++i) {
    g.e.push_back(e[static_cast<std::size_t>(i)]);
    g.o.push_back(o[static_cast<std::size_t>(i)]);
  }
  return g;
}

// The smallest sizes put block boundaries inside numbers and between '\r' and '\n'; the last is
// the reader's own block size.
const std::size_t blocks[] = {1, 2, 3, 7, 64, 100, 4096, sample_block_bytes};

// The oracle runs once and is compared with 16 reads, 8 block sizes each wide and narrow. A fatal
// assertion leaves just this function, so callers that loop test HasFatalFailure themselves.
void expect_like_plain(const string &data, Columns c = {}, int maxdat = 100000) {
  const Got want = plain_lines(data, maxdat, c);
  for (const std::size_t block : blocks)
    for (const bool narrow : {false, true}) {
      const Got got = fast_lines(data, maxdat, c, block, narrow);
      const string what = "\"" + data.substr(0, 80) + "\" -c " + std::to_string(c.e) + "," +
                          std::to_string(c.o) + " block " + std::to_string(block) +
                          (narrow ? " narrow" : "");
      // Fatal, because the loop below indexes got by the oracle's number of pairs.
      ASSERT_EQ(got.r.ndat, want.r.ndat) << what;
      ASSERT_EQ(static_cast<int>(got.r.end), static_cast<int>(want.r.end)) << what;
      EXPECT_EQ(got.r.line, want.r.line) << what;
      EXPECT_EQ(got.r.items, want.r.items) << what;
      EXPECT_EQ(got.r.column, want.r.column) << what;
      // Comparing bits tells -0 from 0 and lets a NaN match itself, which == would not do.
      for (std::size_t i = 0; i < want.e.size(); ++i)
        if (bits(got.e[i]) != bits(want.e[i]) || bits(got.o[i]) != bits(want.o[i])) {
          ADD_FAILURE() << what << ": pair " << i + 1 << std::hexfloat << " got " << got.e[i]
                        << " " << got.o[i] << " want " << want.e[i] << " " << want.o[i];
          return;
        }
    }
}

TEST_P(Lines, CasesLikeThePlainReader) {
  const char *const cases[] = {
      "", "\n\n  \t\n", "1 2", "1 2\n", "1 2\n3 4\n", "1 2\r\n3 4\r\n", "  1\t\t2  \n",
      "# E M\n1 2\n#\n  # indented\n3 4\n", "1 2\n\n\n3 4\n",
      "-1.5e-3 +2E+4\n0x1.8p1 -0X10\n.5 5.\n", "inf -nan\n", "1e400 -1e-400\n", "-0 0\n",
      "123456789012345678 1\n", "0.30000000000000004 0.1\n",
      // refused: one, three, words, glued numbers, a NUL
      "1 2\n3\n5 6\n", "1 2\n3 4 5\n", "1 2 3\n", "1 2\nx 4\n", "1 2\n3 y\n", "1.0-2.0 3\n",
      "1,2\n", "1 2 # note\n", "1 2\n3 4\n5", "1 2\n3 \x00 4\n", "1 2\n\x00\n",
      "1\n2\n", "12345678 12345678\n123456789 1\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"};
  for (const char *c : cases) expect_like_plain(c);
  // The length of 10 is given because a string built from a bare char pointer would end at the
  // NUL.
  expect_like_plain(string("1 2\n3 \0 4\n", 10));
  // Columns, as cut counts them.
  const string three = "# step E M\n1 -10 5\n2 -12 7\n3 -11.5 6e-1\n";
  for (const Columns c : {Columns{2, 3}, Columns{3, 2}, Columns{1, 3}, Columns{2, 2}})
    expect_like_plain(three, c);
  expect_like_plain(three);
  expect_like_plain(three, Columns{2, 4});
  expect_like_plain("1 2 3\n4 x 6\n", Columns{1, 3});
  expect_like_plain("1 2 3\n4 x 6\n", Columns{1, 2});
  // maxdat in the middle of a line, and at its end
  expect_like_plain("1 2\n3 4 5\n", {}, 1);
  expect_like_plain("1 2\n3 4\n5 6\n", {}, 2);
  expect_like_plain("1 2 3\n4 5 6\n7 8 9\n", Columns{3, 1}, 2);
}

// Files as simulations write them, with the faults of real ones at random
// places: short integers (the loop of whole windows), wider integers,
// decimals, blank lines and comments, and one line that breaks the rules.
TEST_P(Lines, RandomFilesLikeThePlainReader) {
  // A fixed seed gives the same files on every run, so a failing round can be repeated.
  std::mt19937_64 rng(20261225);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    string data;
    const int lines = 1 + pick(400);
    const int kind = pick(4);
    // About one file in three gets a bad line; -1 matches no line number.
    const int bad = pick(3) == 0 ? pick(lines) : -1;
    const int cols = pick(3) == 0 ? 3 : 2;
    for (int l = 0; l < lines; ++l) {
      if (pick(40) == 0) data += pick(2) ? "\n" : "# comment 1 2\n";
      int n = cols;
      if (l == bad) n = 1 + 2 * pick(2) + pick(2);  // 1 to 4 items
      // A draw equal to cols would be a good line, so it becomes 4 items. With three columns and
      // -c 2,3 a line of 4 still reads, while 1 or 2 items are refused.
      if (l == bad && n == cols) n = 4;
      for (int k = 0; k < n; ++k) {
        if (k > 0) data += pick(8) == 0 ? "\t " : " ";
        char item[64];
        switch (kind) {
          case 0: std::snprintf(item, sizeof item, "%d", pick(10000)); break;
          case 1: std::snprintf(item, sizeof item, "%d", pick(2000001) - 1000000); break;
          case 2: std::snprintf(item, sizeof item, "%.17g", (pick(2000) - 1000) / 7.0); break;
          // Values from -350 to 349, with one item in fifty set to 40000, beyond the signed 16-bit
          // limit of 32767.
          default:
            std::snprintf(item, sizeof item, "%d", pick(50) == 0 ? 40000 : pick(700) - 350);
        }
        data += item;
      }
      data += pick(30) == 0 ? "\r\n" : "\n";
    }
    if (pick(2)) expect_like_plain(data);
    if (cols == 3) expect_like_plain(data, Columns{2, 3});
    // The limit lies between 1 and the number of lines, so reading often stops inside the file,
    // before or after the bad line.
    if (pick(4) == 0) expect_like_plain(data, {}, 1 + pick(lines));
    if (HasFatalFailure()) return;
  }
}

// Byte soup of the characters the reader tells apart, in short files:
// every way a line can be broken, at every block boundary.
TEST_P(Lines, ByteSoupLikeThePlainReader) {
  std::mt19937_64 rng(7);
  // Repeats in the alphabet are weights: 40 of its 56 characters are digits and 5 are newlines,
  // which keeps numbers and short lines frequent.
  const char alphabet[] = "0123456789012345678901234567890123456789--.e+#x \t\v\r\n\n\n\n\n";
  const std::size_t na = sizeof alphabet - 1;
  for (int round = 0; round < 600; ++round) {
    string data;
    const std::size_t len = rng() % 200;
    for (std::size_t k = 0; k < len; ++k) {
      // One draw in 57 is the index na, one past the alphabet, and stands for a NUL byte.
      const std::size_t pick = rng() % (na + 1);
      data += pick == na ? '\0' : alphabet[pick];
    }
    expect_like_plain(data);
    expect_like_plain(data, Columns{2, 1});
    if (HasFatalFailure()) return;
  }
}

// Items wider than the buffer: a number of three million digits is the
// number strtod makes of it, and an unwanted column that wide is passed
// over.
TEST_P(Lines, ItemsWiderThanTheBuffer) {
  // Over three million sevens lie far beyond the largest double, so strtod returns HUGE_VAL, and
  // the narrow read must still deliver it.
  const string wide(3 * 1048576, '7');
  Got g = fast_lines("1 2\n" + wide + " 3\n", 100, {}, sample_block_bytes, true);
  EXPECT_EQ(static_cast<int>(g.r.end), static_cast<int>(ReadEnd::end_of_stream));
  ASSERT_EQ(g.r.ndat, 2);
  EXPECT_EQ(g.e[1], HUGE_VAL);
  EXPECT_EQ(g.o[1], 3.0);
  // The wide item is now column 2, which is not asked for; columns 3,4 give (2,3) and (6,7).
  g = fast_lines("1 " + wide + " 2 3\n4 5 6 7\n", 100, Columns{3, 4}, 4096, false);
  EXPECT_EQ(static_cast<int>(g.r.end), static_cast<int>(ReadEnd::end_of_stream));
  ASSERT_EQ(g.r.ndat, 2);
  EXPECT_EQ(g.e[0], 2.0);
  EXPECT_EQ(g.o[1], 7.0);
}

// One SampleRead is changed step by step. Without columns the message ends with the hint about -c;
// with columns it speaks of those columns instead.
TEST(LineMessage, NamesTheLineAndSuggestsColumns) {
  char text[200];
  SampleRead r{4, ReadEnd::line_items};
  r.line = 5;
  r.items = 3;
  ASSERT_TRUE(line_message(r, {}, text, sizeof text));
  EXPECT_STREQ(text, "line 5 holds 3 items, not two numbers (give the columns of E and O with -c I,J)");
  ASSERT_TRUE(line_message(r, Columns{2, 4}, text, sizeof text));
  EXPECT_STREQ(text, "line 5 holds 3 items, fewer than -c 2,4 asks for");
  r.end = ReadEnd::line_not_a_number;
  r.column = 2;
  ASSERT_TRUE(line_message(r, {}, text, sizeof text));
  EXPECT_STREQ(text, "line 5: item 2 is not a number (give the columns of E and O with -c I,J)");
  ASSERT_TRUE(line_message(r, Columns{1, 2}, text, sizeof text));
  EXPECT_STREQ(text, "line 5: column 2 is not a number");
  // An end that is no line fault returns false and must also clear the buffer, which still holds
  // the previous message.
  r.end = ReadEnd::maxdat_reached;
  EXPECT_FALSE(line_message(r, {}, text, sizeof text));
  EXPECT_STREQ(text, "");
}

}  // namespace
