// ising: a 2D Ising simulation printing one "E |M|" line per measurement.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // the GNU basename of <string.h>: never modifies its argument
#endif
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "ising.h"
#include "streamout.h"

namespace {

// Prefix of the error messages and the usage text. main replaces it before get_settings runs, so
// option errors already carry the name the program was started under.
const char *prog = "ising";

// get_settings checks -L against max_L but spells 4096 out in its message, so a changed bound
// stops the build until both agree.
static_assert(ising::max_L == 4096, "the -L message names the bound");

// The initialisers are the defaults: get_settings overwrites just the fields whose options appear.
// The Def. column of usage repeats them by hand and must change with them.
struct Settings {
    int L = 16;
    double beta = 0.44;
    std::int64_t measurements = 10000;
    std::int64_t sweeps = 1;
    std::int64_t thermalisation = 1000;
    std::uint64_t seed = 1;
    ising::Algorithm algorithm = ising::Algorithm::metropolis;
};

// Ends with status 1 even when -h asked for it. Being noreturn, it also lets case 'h' stand
// without a break.
[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "Usage: %s [options]\n"
                 "2D Ising model on a periodic L x L lattice, E = -sum over bonds of s_i s_j.\n"
                 "Prints one line \"E |M|\" (two integers) per measurement.\n"
                 "       -L  : lattice size, even, 2..%d                Def. 16\n"
                 "       -b  : inverse temperature beta >= 0              Def. 0.44\n"
                 "       -n  : number of measurements                     Def. 10000\n"
                 "       -s  : sweeps per measurement, >= 1               Def. 1\n"
                 "       -t  : thermalisation sweeps                      Def. 1000\n"
                 "       -r  : seed of std::mt19937_64, 0..2^64-1         Def. 1\n"
                 "       -a  : metropolis or wolff                        Def. metropolis\n"
                 "Starts with all spins +1. A Metropolis sweep visits every site once\n"
                 "(checkerboard order). A Wolff thermalisation sweep is single-cluster\n"
                 "updates until their sizes add up to at least L*L; every later sweep is\n"
                 "a fixed number of cluster updates, the clusters per L*L flipped sites\n"
                 "in the second half of the thermalisation (1 with -t 0), so that no\n"
                 "measurement time depends on cluster sizes.\n",
                 prog, ising::max_L);
    std::exit(1);
}

[[noreturn]] void bad(const char *what, const char *text)
{
    std::fprintf(stderr, "%s: %s, not '%s'\n", prog, what, text);
    std::exit(1);
}

// The whole text as a decimal integer: no sign for unsigned types, no
// white space, no trailing characters, no overflow.
template <class T>
bool whole_integer(const char *text, T &out)
{
    const char *const end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, out);
    // from_chars stops at the first character that doesn't fit, so "16x" leaves ptr short of end.
    // Too large a value is reported through ec.
    return ec == std::errc() && ptr == end && ptr != text;
}

// The whole text as a decimal or hexadecimal floating-point number in the C
// locale (strtod syntax without leading white space); an overflow fails.
bool whole_double(const char *text, double &out)
{
    // strtod would skip leading white space by itself, and for an empty text it would leave end at
    // the terminator, which the test below would accept as 0.
    if (text[0] == '\0' || std::strchr(" \t\n\v\f\r", text[0]) != nullptr)
        return false;
    char *end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old ERANGE could otherwise be
    // taken for this call's.
    errno = 0;
    out = std::strtod(text, &end);
    if (*end != '\0')
        return false;
    // ERANGE can also mean underflow: 1e-400 passes as a value at or near zero, while 1e400
    // becomes infinite and fails.
    return !(errno == ERANGE && std::isinf(out));
}

Settings get_settings(int argc, char **argv)
{
    Settings s;
    // Silences getopt's own messages. The leading ':' in the option string makes a missing value
    // return ':' instead of '?', so the two errors get separate texts.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, ":hL:b:n:s:t:r:a:")) != -1) {
        switch (c) {
        case 'L':
            if (!whole_integer(optarg, s.L) || s.L < 2 || s.L > ising::max_L)
                bad("-L wants an integer from 2 to 4096", optarg);
            // With odd L the periodic wrap joins sites of one checkerboard colour: for L = 5, x =
            // 4 and x = 0 are neighbours and both even.
            if (s.L % 2 != 0)
                bad("-L must be even for the checkerboard sweep", optarg);
            break;
        case 'b':
            // whole_double accepts the words "inf" and "nan", which strtod understands; isfinite
            // turns them away here.
            if (!whole_double(optarg, s.beta) || !std::isfinite(s.beta) || !(s.beta >= 0.0))
                bad("-b wants a finite number >= 0", optarg);
            break;
        case 'n':
            if (!whole_integer(optarg, s.measurements) || s.measurements < 0)
                bad("-n wants an integer >= 0", optarg);
            break;
        case 's':
            if (!whole_integer(optarg, s.sweeps) || s.sweeps < 1)
                bad("-s wants an integer >= 1", optarg);
            break;
        case 't':
            if (!whole_integer(optarg, s.thermalisation) || s.thermalisation < 0)
                bad("-t wants an integer >= 0", optarg);
            break;
        case 'r':
            // No range test is needed: the type spans exactly the allowed seeds, and 2^64 already
            // fails as an overflow.
            if (!whole_integer(optarg, s.seed))
                bad("-r wants an integer from 0 to 18446744073709551615", optarg);
            break;
        case 'a':
            if (std::strcmp(optarg, "metropolis") == 0)
                s.algorithm = ising::Algorithm::metropolis;
            else if (std::strcmp(optarg, "wolff") == 0)
                s.algorithm = ising::Algorithm::wolff;
            else
                bad("-a wants metropolis or wolff", optarg);
            break;
        case 'h':
            usage();
        case ':':
            std::fprintf(stderr, "%s: option -%c needs a value\n", prog, optopt);
            std::exit(1);
        default:
            std::fprintf(stderr, "%s: unknown option -%c\n", prog, optopt);
            std::exit(1);
        }
    }
    if (optind < argc)
        bad("takes no operands", argv[optind]);
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    // The GNU basename gives an empty string for a path ending in a slash, in which case the
    // default name stays.
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' && basename(argv[0])[0] != '\0')
        prog = basename(argv[0]);
    set_stream_prog(prog, "ising");
    const Settings set = get_settings(argc, argv);

    ising::Run run;
    ising::start(run, set.L, set.beta, set.algorithm, set.seed);
    // Must come before the first run_sweeps, and is called even for -t 0: as the usage text says,
    // the Wolff clusters per sweep are fixed from the thermalisation.
    ising::thermalise(run, set.thermalisation);

    // Lines of at most 2 * 11 + 2 bytes gather in buf and leave it by
    // write_all when less than a line's room is left.
    constexpr std::size_t buf_size = 1 << 16;
    // Also the flush threshold, so it must stay at least as long as the longest line.
    constexpr std::size_t line_max = 32;
    static char buf[buf_size];
    char *const end = buf + buf_size;
    char *p = buf;
    for (std::int64_t k = 0; k < set.measurements; ++k) {
        ising::run_sweeps(run, set.sweeps);
        const ising::Measurement m = ising::measure(run.spins, set.L);
        // At least line_max bytes are free from the start of the line.
        char *const line_end = p + line_max;
        // The error code is ignored because the number always fits: at L = 4096 the lowest energy
        // is -2 * 4096^2 = -33554432, nine characters.
        p = std::to_chars(p, line_end, m.energy).ptr;
        *p++ = ' ';
        p = std::to_chars(p, line_end, m.abs_magnetization).ptr;
        *p++ = '\n';
        // Keeps the loop's invariant that a whole line fits at p: the buffer is flushed once more
        // than 65536 - 32 = 65504 bytes are used.
        if (static_cast<std::size_t>(end - p) < line_max) {
            write_all(buf, static_cast<std::size_t>(p - buf));
            p = buf;
        }
    }
    // Writes the lines gathered since the last flush; the length is 0 after -n 0 or when the last
    // line triggered a flush.
    write_all(buf, static_cast<std::size_t>(p - buf));
    return 0;
}
