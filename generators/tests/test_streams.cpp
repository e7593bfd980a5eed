// The built stream programs, run as users run them, against output
// computed independently here: the states from std::minstd_rand0 (or a
// separate naive recurrence), the integers and deviates by their formulas,
// printed with printf. Each program is checked together with its printf
// twin <program>-plain.
#include "run-program.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string bin_dir = GEN_BIN_DIR;
const std::string plain_dir = GEN_PLAIN_DIR;

const char *const programs[] = {"deviates3", "pairs-naive-paced", "pairs-minstd-paced",
                                "pairs-naive", "pairs-minstd"};

std::vector<std::string> all_paths()
{
    std::vector<std::string> v;
    for (const char *p : programs) {
        v.push_back(bin_dir + "/" + p);
        v.push_back(plain_dir + "/" + p + "-plain");
    }
    return v;
}

std::string base(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

bool is_deviates3(const std::string &path)
{
    return base(path).rfind("deviates3", 0) == 0;
}

bool is_minstd(const std::string &path)
{
    return base(path).find("minstd") != std::string::npos;
}

constexpr std::uint64_t two30p1 = (1ull << 30) + 1;

long double deviate(std::uint64_t s)
{
    return static_cast<long double>((s - 1) * two30p1) * 0x1p-61L;
}

std::string pairs_expected(bool minstd, std::int64_t lines)
{
    __extension__ typedef unsigned __int128 u128;
    std::string out;
    char s[32];
    std::minstd_rand0 ref(323412);
    std::uint64_t ibm = 13337;
    auto next = [&]() -> int {
        if (minstd) {
            const u128 k = static_cast<u128>(ref() - 1) * two30p1 * 10000u;
            return static_cast<int>(k >> 61);
        }
        ibm = ibm * 1277 % 131072;
        return static_cast<int>(ibm * 10000 / 131072);
    };
    for (std::int64_t i = 0; i < lines; ++i) {
        const int a = next();
        const int b = next();
        std::snprintf(s, sizeof s, "%d %d\n", b, a);
        out += s;
    }
    return out;
}

std::string deviates3_expected(std::int64_t lines)
{
    std::string out;
    char s[1024];
    std::minstd_rand0 ref(323412);
    auto angle = [&]() { return static_cast<double>(deviate(ref()) * static_cast<long double>(6.283185307179586)); };
    bool have = false;
    double kept = 0;
    for (std::int64_t i = 0; i < lines; ++i) {
        const double cauchy = std::tan(angle());
        double normal;
        if (have) {
            normal = kept;
            have = false;
        } else {
            const double a = angle();
            double r = static_cast<double>(deviate(ref()));
            if (r == 0)
                r = static_cast<double>(deviate(ref()));
            const double rho = std::sqrt(std::log(r) * -2.0);
            kept = std::cos(a) * rho;
            normal = std::sin(a) * rho;
            have = true;
        }
        const double uniform = static_cast<double>(deviate(ref()));
        std::snprintf(s, sizeof s, "%f %f %f\n", uniform, normal, cauchy);
        out += s;
    }
    return out;
}

std::string expected(const std::string &path, std::int64_t lines)
{
    if (is_deviates3(path))
        return deviates3_expected(lines);
    return pairs_expected(is_minstd(path), lines);
}

// The oracle itself reproduces the published first lines.
TEST(StreamOracle, KnownLines)
{
    EXPECT_EQ(pairs_expected(false, 3), "9509 9388\n8748 3444\n7210 1509\n");
    EXPECT_EQ(pairs_expected(true, 3), "8991 5311\n9564 8284\n283 3177\n");
    EXPECT_EQ(deviates3_expected(4), "0.956466 -0.363280 0.198205\n"
                                     "0.028369 0.494365 -2.204187\n"
                                     "0.898862 -0.026196 -3.574155\n"
                                     "0.487723 0.995247 1.929085\n");
}

struct CountCase {
    std::optional<std::string> arg;  // none: no argument at all
    int lines;
    const char *extra = nullptr;     // a second argument, ignored
};

const CountCase count_cases[] = {
    {std::nullopt, 1000}, {"0", 0},     {"1", 1},  {"999", 999}, {"1000", 1000},
    {"1001", 1001},       {"2500", 2500}, {"12abc", 12}, {" 7", 7}, {"\t+5", 5},
    {"-3", 0},            {"x", 0},     {"-", 0},   {"-4294967295", 0},
    {"3", 3, "2500"},
};

// Every program and twin with every count, all started at once so that the
// paced runs pause side by side.
TEST(StreamPrograms, CountsAndBytes)
{
    struct Run {
        std::string path;
        const CountCase *c;
        Child child;
    };
    std::vector<Run> runs;
    for (const auto &path : all_paths()) {
        for (const auto &c : count_cases) {
            std::vector<std::string> args;
            if (c.arg)
                args.push_back(*c.arg);
            if (c.extra)
                args.push_back(c.extra);
            runs.push_back({path, &c, start_program(path, args)});
        }
    }
    for (auto &r : runs) {
        const Finished f = finish_program(r.child);
        const std::string what = base(r.path) + " [" + (r.c->arg ? *r.c->arg : "no argument") + "]";
        EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) << what << " status " << f.status;
        EXPECT_EQ(f.err, "") << what;
        const std::string want = expected(r.path, r.c->lines);
        EXPECT_EQ(f.out.size(), want.size()) << what;
        EXPECT_TRUE(f.out == want) << what << ": output differs";
        // A run of n lines is the prefix of every longer run.
        EXPECT_EQ(expected(r.path, 2500).compare(0, f.out.size(), f.out), 0) << what;
    }
}

// A count beyond the 32-bit range saturates: 4294967296 prints (as good as)
// for ever instead of wrapping to 0. The reader takes a prefix and closes.
TEST(StreamPrograms, HugeCountSaturates)
{
    // All at once: a paced program dies only at its first write after the
    // pause that follows line 1000.
    std::vector<std::string> paths = all_paths();
    std::vector<Child> children;
    for (const auto &path : paths)
        children.push_back(start_program(path, {"4294967296"}));
    std::vector<std::string> got(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
        Child &c = children[k];
        char buf[4096];
        while (got[k].size() < 6000) {
            const ssize_t r = read(c.out, buf, sizeof buf);
            if (r <= 0)
                break;
            got[k].append(buf, static_cast<std::size_t>(r));
        }
        close(c.out);
        c.out = -1;
    }
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::string what = base(paths[k]);
        const Finished f = finish_program(children[k]);
        ASSERT_GE(got[k].size(), 6000u) << what;
        EXPECT_EQ(got[k].substr(0, 6000), expected(paths[k], 1000).substr(0, 6000)) << what;
        EXPECT_TRUE(WIFSIGNALED(f.status) && WTERMSIG(f.status) == SIGPIPE) << what;
    }
}

// A failed write or flush ends the run at once with one message and exit
// status 1; a closed pipe with SIGPIPE at its default still kills.
class WriteFailures : public ::testing::Test {
protected:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { std::signal(SIGPIPE, SIG_DFL); }
};

void expect_write_error(const std::string &path, const Finished &f, const char *reason,
                        const std::string &what)
{
    EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 1) << what << " status " << f.status;
    EXPECT_EQ(f.err, base(path) + ": write error: " + reason + "\n") << what;
}

TEST_F(WriteFailures, DevFull)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const auto &path : all_paths()) {
        // 5: only the final flush fails; none and 3000: a flush in the run
        // (or a full buffer before it).
        for (std::vector<std::string> args : {std::vector<std::string>{"5"}, {}, {"3000"}}) {
            const Finished f = run_program(path, args, full);
            expect_write_error(path, f, "No space left on device",
                               base(path) + " " + (args.empty() ? "" : args[0]));
        }
        // Nothing to write is no failure.
        const Finished f = run_program(path, {"0"}, full);
        EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) << base(path);
        EXPECT_EQ(f.err, "") << base(path);
    }
    close(full);
}

// A pipe with no reader at all: every write fails with EPIPE.
Finished run_into_closed_pipe(const std::string &path, const std::string &count, bool sigpipe_ignored)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    close(fds[0]);
    Child c = start_program(path, {count}, fds[1], sigpipe_ignored);
    close(fds[1]);
    return finish_program(c);
}

TEST_F(WriteFailures, ClosedPipe)
{
    for (const auto &path : all_paths()) {
        for (const char *count : {"5", "3000"}) {
            const std::string what = base(path) + " " + count;
            expect_write_error(path, run_into_closed_pipe(path, count, true), "Broken pipe",
                               what + " (SIGPIPE ignored)");
            const Finished f = run_into_closed_pipe(path, count, false);
            EXPECT_TRUE(WIFSIGNALED(f.status) && WTERMSIG(f.status) == SIGPIPE) << what;
            EXPECT_EQ(f.err, "") << what;
        }
    }
}

}  // namespace
