// The start of a run as a library routine: every way it can fail comes
// back as a status with the program's message, with nothing left
// allocated and the process still running.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "memory.h"
#include "rova-rar.h"

namespace {

std::FILE *stream_of(const char *text) {
  return fmemopen(const_cast<char *>(text), std::strlen(text), "r");
}

struct Failure {
  const char *what;
  int jack;
  const char *input;  // nullptr: a folder, which opens but cannot be read
  rova::Fault fault;
  rova::Form form;
  const char *text;
};

TEST(StartAnalysis, FailuresComeBackAsStatuses) {
  const Failure table[] = {
      {"JACK 0", 0, "1 2\n3 4\n", rova::Fault::settings, rova::Form::exiting,
       "JACK must be at least 1"},
      {"JACK negative", -5, "1 2\n", rova::Fault::settings, rova::Form::exiting,
       "JACK must be at least 1"},
      {"fewer pairs than groups", 10, "1 2\n3 4\n", rova::Fault::too_few_pairs, rova::Form::line,
       "Only ndat= 2 data read. JACK= 10, binw=ndat/JACK= 0"},
      {"empty input", 10, "", rova::Fault::too_few_pairs, rova::Form::line,
       "Only ndat= 0 data read. JACK= 10, binw=ndat/JACK= 0"},
      {"a folder as the data file", 2, nullptr, rova::Fault::read_error, rova::Form::exiting,
       "Could not read data file"},
  };
  for (const Failure &f : table) {
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(std::string(f.what) + ", way " + std::to_string(way));
      Settings s;
      s.JACK = f.jack;
      std::FILE *in = f.input != nullptr ? stream_of(f.input) : std::fopen("/", "r");
      ASSERT_NE(in, nullptr);
      Analysis run;
      SampleRead got{};
      const Status st = way == 0   ? start_analysis(s, in, &run, &got)
                        : way == 1 ? start_analysis_narrow(s, in, &run, &got)
                                   : start_and_accumulate(s, in, &run, &got);
      std::fclose(in);
      EXPECT_EQ(st.fault, f.fault);
      EXPECT_EQ(st.form, f.form);
      EXPECT_STREQ(st.text, f.text);
      EXPECT_EQ(run.mom.O, nullptr);
      EXPECT_EQ(run.edat, nullptr);
    }
  }
}

// Each of the nineteen blocks refused in turn: the same status as a
// refusal by the system, whichever block it is, and the blocks already
// had given back (the leak checker of the sanitizer build sees to that).
TEST(StartAnalysis, RefusedMemoryComesBackAsAStatus) {
  for (long after = 0; after < 19; ++after) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(after));
    Settings s;
    s.JACK = 2;
    std::FILE *in = stream_of("1 2\n3 4\n5 6\n7 8\n");
    Analysis run;
    SampleRead got{};
    rova::refuse_allocations(after);
    const Status st = start_analysis(s, in, &run, &got);
    rova::refuse_allocations(-1);
    std::fclose(in);
    EXPECT_EQ(st.fault, rova::Fault::no_memory);
    EXPECT_EQ(st.form, rova::Form::array_library);
    EXPECT_STREQ(st.text, "allocation failure in dvector()");
    EXPECT_EQ(run.mom.O, nullptr);
  }
  // With every block granted the same run works.
  Settings s;
  s.JACK = 2;
  std::FILE *in = stream_of("1 2\n3 4\n5 6\n7 8\n");
  Analysis run;
  SampleRead got{};
  const Status st = start_analysis(s, in, &run, &got);
  std::fclose(in);
  ASSERT_TRUE(st.ok()) << st.text;
  EXPECT_EQ(run.ndat, 4);
  EXPECT_EQ(run.binw, 2);
  free_analysis(&run);
}

// The notices on standard error that the programs print for the ends of
// reading, and a sample in memory analysed like the same pairs read.
TEST(StartAnalysis, NoticesAndSamplesInMemory) {
  const struct {
    SampleRead got;
    const char *text;
  } notices[] = {
      {{5, ReadEnd::maxdat_reached}, "Only 5 data read. Use -d option for more."},
      {{30, ReadEnd::not_a_number}, "Reading stopped after 30 data at an item that is not a number."},
      {{3, ReadEnd::unpaired}, "Reading stopped after 3 data: the last number has no partner."},
      {{7, ReadEnd::end_of_stream}, ""},
      {{0, ReadEnd::read_error}, ""},
  };
  for (const auto &n : notices) {
    char text[160];
    EXPECT_EQ(reading_notice(n.got, text, sizeof text), n.text[0] != '\0');
    EXPECT_STREQ(text, n.text);
  }

  Settings s;
  s.JACK = 2;
  const double e[] = {1, 3, 2, 6}, o[] = {1, 3, 2, 4};
  Analysis mem, read;
  ASSERT_TRUE(start_analysis_of(s, e, o, 4, &mem).ok());
  std::FILE *in = stream_of("1 1\n3 3\n2 2\n6 4\n");
  SampleRead got{};
  ASSERT_TRUE(start_analysis(s, in, &read, &got).ok());
  std::fclose(in);
  accumulate(mem.edat, mem.odat, s.JACK, mem.binw, mem.mom);
  accumulate(read.edat, read.odat, s.JACK, read.binw, read.mom);
  const JackEstimates a = compute_estimates(s, mem.binw, mem.mom, mem.est);
  const JackEstimates b = compute_estimates(s, read.binw, read.mom, read.est);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.E, 3.0);
  free_analysis(&mem);
  free_analysis(&read);
}

}  // namespace
