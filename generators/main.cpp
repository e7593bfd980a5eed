// Entry point of the four pair programs, built once per program:
//   PAIRS_MINSTD  1: draws from drandom, 0: from naiveran
//   PAIRS_PACED   1: sleeps one second after each flush
//   PAIRS_PLAIN   1: printf output (the reference), 0: hand-formatted
//                 output written with one write per flush
// Line i prints draw 2i first and draw 2i - 1 second, "%d %d\n", and after
// every 1000th line standard output is flushed (then paced programs pause).
#include "drandom.h"
#include "pairs.h"
#include "random.h"
#include "streamout.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

#ifndef PAIRS_MINSTD
#error "PAIRS_MINSTD must be defined"
#endif
#ifndef PAIRS_PACED
#error "PAIRS_PACED must be defined"
#endif
#ifndef PAIRS_PLAIN
#define PAIRS_PLAIN 0
#endif

namespace {

constexpr bool paced = PAIRS_PACED != 0;

int draw()
{
    if constexpr (PAIRS_MINSTD != 0)
        return minstd_int(drandom());
    else
        return naive_int(naiveran());
}

void pause_if_paced()
{
    if constexpr (paced)
        sleep(1);
}

void run_plain(std::int32_t n)
{
    // i runs up to n and never past it, so n = INT32_MAX cannot overflow.
    for (std::int32_t i = 0; i < n;) {
        ++i;
        const int a = draw();
        const int b = draw();
        check_printed(std::printf("%d %d\n", b, a));
        if (i % 1000 == 0) {
            flush_stdout();
            pause_if_paced();
        }
    }
    flush_stdout();
}

// A line is at most "9999 9999\n"; the buffer holds the 1000 lines between
// two flushes, so each flush is one write. The 2000 states of those lines
// are drawn in one go and turned into integers without floating point.
constexpr int block_lines = 1000;
// put_small stores 4 bytes wherever a number starts: 3 bytes of slack.
char buf[block_lines * 10 + 3];
std::int32_t states[2 * block_lines];

void draw_states(int count)
{
    if constexpr (PAIRS_MINSTD != 0)
        drandom_states(states, count);
    else
        naiveran_states(states, count);
}

int state_int(std::int32_t s)
{
    if constexpr (PAIRS_MINSTD != 0)
        return minstd_int_of_state(s);
    else
        return naive_int_of_state(s);
}

void run_fast(std::int32_t n)
{
    // Blocks of lines 1000k+1 .. 1000k+1000; every full block ends with the
    // flush (and the pause), the last partial one is written at the end.
    std::int32_t left = n > 0 ? n : 0;
    while (left > 0) {
        const int lines = left < block_lines ? left : block_lines;
        left -= lines;
        draw_states(2 * lines);
        char *p = buf;
        for (int l = 0; l < lines; ++l) {
            p = put_small(p, state_int(states[2 * l + 1]));
            *p++ = ' ';
            p = put_small(p, state_int(states[2 * l]));
            *p++ = '\n';
        }
        write_all(buf, static_cast<std::size_t>(p - buf));
        if (lines == block_lines)
            pause_if_paced();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    constexpr const char *own_name = PAIRS_MINSTD != 0
        ? (paced ? "pairs-minstd-paced" : "pairs-minstd")
        : (paced ? "pairs-naive-paced" : "pairs-naive");
    set_stream_prog(argc > 0 ? argv[0] : nullptr, own_name);
    const std::int32_t n = line_count(argc, argv);
    if (PAIRS_PLAIN != 0)  // a plain if: both are compiled in either build
        run_plain(n);
    else
        run_fast(n);
    return 0;
}
