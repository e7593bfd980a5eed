// Flushing and pacing, seen from a reader on a pipe: every 1000th line
// reaches the reader before the pause that follows it ends; paced runs
// pause after lines 1000 and 2000 of 2500 and nowhere else; unpaced runs
// never pause.
#include "run-program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct Timeline {
    std::vector<double> line_at;  // seconds from the start, per line
    double end_at = 0;            // end of output
    int status = -1;
};

Timeline watch(const std::string &path)
{
    Timeline t;
    const auto t0 = clock_type::now();
    Child c = start_program(path, {"2500"});
    char buf[65536];
    for (;;) {
        const ssize_t r = read(c.out, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        const double now = std::chrono::duration<double>(clock_type::now() - t0).count();
        for (ssize_t k = 0; k < r; ++k)
            if (buf[k] == '\n')
                t.line_at.push_back(now);
    }
    t.end_at = std::chrono::duration<double>(clock_type::now() - t0).count();
    close(c.out);
    c.out = -1;
    t.status = finish_program(c).status;
    return t;
}

// A pause is a gap of at least 0.9 s between two lines; anything else a
// busy machine may add stays far below that.
constexpr double pause_gap = 0.9;

TEST(Pacing, FlushBeforePauseOnlyAfterEveryThousandthLine)
{
    const std::string bin = GEN_BIN_DIR;
    const std::string plain = GEN_PLAIN_DIR;
    const std::vector<std::string> paced = {
        bin + "/pairs-minstd-paced", bin + "/pairs-naive-paced",
        plain + "/pairs-minstd-paced-plain", plain + "/pairs-naive-paced-plain"};
    const std::vector<std::string> unpaced = {
        bin + "/pairs-minstd", bin + "/pairs-naive",
        plain + "/pairs-minstd-plain", plain + "/pairs-naive-plain"};
    std::vector<std::string> paths = paced;
    paths.insert(paths.end(), unpaced.begin(), unpaced.end());

    std::vector<Timeline> got(paths.size());
    std::vector<std::thread> readers;
    for (std::size_t k = 0; k < paths.size(); ++k)
        readers.emplace_back([&, k] { got[k] = watch(paths[k]); });
    for (auto &r : readers)
        r.join();

    for (std::size_t k = 0; k < paths.size(); ++k) {
        const Timeline &t = got[k];
        const bool is_paced = k < paced.size();
        const std::string &what = paths[k];
        ASSERT_EQ(t.line_at.size(), 2500u) << what;
        EXPECT_TRUE(WIFEXITED(t.status) && WEXITSTATUS(t.status) == 0) << what;
        // Pauses, by the number of the line before them (0: before the first).
        std::vector<int> pauses_after;
        if (t.line_at.front() >= pause_gap)
            pauses_after.push_back(0);
        for (std::size_t i = 1; i < t.line_at.size(); ++i)
            if (t.line_at[i] - t.line_at[i - 1] >= pause_gap)
                pauses_after.push_back(static_cast<int>(i));
        if (t.end_at - t.line_at.back() >= pause_gap)
            pauses_after.push_back(2500);
        if (is_paced) {
            EXPECT_EQ(pauses_after, (std::vector<int>{1000, 2000})) << what;
            EXPECT_GE(t.end_at, 2.0) << what;
        } else {
            EXPECT_TRUE(pauses_after.empty()) << what;
        }
    }
}

}  // namespace
